#pragma once

#include <QDate>
#include <QSettings>
#include <QString>

#include <memory>

// What the windows keep between runs for the user's comfort (window place, compact pane,
// "Active Sessions Only", the last export folder): in the user's configuration folder
// ($XDG_CONFIG_HOME/Kestrun/Kestrun.conf), apart from the program's own settings file.
// The path is looked up at each use, so a changed home is followed.
std::unique_ptr<QSettings> uiState();

namespace UiKey {
inline const QString Geometry = QStringLiteral("window/geometry");
inline const QString CompactPane = QStringLiteral("window/compactPane");
inline const QString ActiveOnly = QStringLiteral("sessions/activeOnly");
inline const QString ExportFolder = QStringLiteral("export/folder");
} // namespace UiKey

// The folder the export's save dialog starts in: the last one saved to while it exists, else
// the Documents folder.
QString exportFolder();
void setExportFolder(const QString &folder);
// "<session name> <yyyy-MM-dd>.csv", with the characters that file names cannot hold on
// common systems replaced by "_".
QString exportFileName(const QString &sessionName, const QDate &date);
