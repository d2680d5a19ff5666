/*
 * Reads and writes the export folder in the user preferences, and builds a file name for an
 * exported session that common file systems accept.
 */
#include "UiState.h"

#include "qzUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString exportFolder()
{
    const QString last = userPreferences()->value(UiKey::ExportFolder).toString();
    // A saved folder that has since been deleted or renamed is passed over for Documents.
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void setExportFolder(const QString &folder)
{
    userPreferences()->setValue(UiKey::ExportFolder, QDir::cleanPath(folder));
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
    // A name with nothing left, such as "..." or all blanks, falls back to "scans".
    if (name.isEmpty())
        name = QStringLiteral("scans");
    return name + QLatin1Char(' ') + date.toString(Qt::ISODate) + QStringLiteral(".csv");
}
