#include "UiState.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

std::unique_ptr<QSettings> uiState()
{
    // Not QSettings' own user path: it is found once per process and would miss a new home.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return std::make_unique<QSettings>(
        dir + QStringLiteral("/Kestrun/Kestrun.conf"), QSettings::IniFormat);
}

QString exportFolder()
{
    const QString last = uiState()->value(UiKey::ExportFolder).toString();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void setExportFolder(const QString &folder)
{
    uiState()->setValue(UiKey::ExportFolder, QDir::cleanPath(folder));
}

QString exportFileName(const QString &sessionName, const QDate &date)
{
    QString name = sessionName.trimmed();
    for (QChar &c : name)
        if (c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c))
            c = QLatin1Char('_');
    // A name of dots alone would name a folder.
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    if (name.isEmpty())
        name = QStringLiteral("scans");
    return name + QLatin1Char(' ') + date.toString(Qt::ISODate) + QStringLiteral(".csv");
}
