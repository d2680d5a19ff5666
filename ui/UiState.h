#pragma once

#include <QDate>
#include <QString>

// What the windows keep between runs (window place, compact pane, "Active Sessions Only",
// the last export folder), under these keys of userPreferences().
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
