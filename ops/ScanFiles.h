#pragma once

// Scans written as an Excel workbook, GeoJSON or KML through TTableFile, with the export's
// fields, captions and date pattern; the CSV stays the export text of ScanCsv.

#include "ScanCsv.h"
#include "TableFile.h"

#include <functional>

enum class TExportType { Csv, Xlsx, GeoJson, Kml };
constexpr int ExportTypeCount = 4;

// "csv", "xlsx", "geojson", "kml": the name kestrun-cli takes and the file name's suffix.
QString exportTypeName(TExportType type);
// The name shown in the dialog: "CSV", "Excel workbook", ...
QString exportTypeCaption(TExportType type);
bool exportTypeFromName(const QString &name, TExportType &type);
// The type a file name's suffix stands for (any letter case); CSV for any other.
TExportType exportTypeOfFileName(const QString &fileName);
// The file name with the type's suffix in place of a suffix of another type (or added).
QString withExportSuffix(const QString &fileName, TExportType type);

// The columns a file of the type gets for the ticked fields: captions from the session's value
// names, each field's cell kind; a map file always names the session.
std::vector<TTableColumn> scanTableColumns(
    TExportType type, const TExportColumns &columns, const TScanSession &named);

struct TScanFileResult
{
    bool ok = false;
    QString error;
    qint64 written = 0;
    qint64 leftOut = 0; // scans a map file left out for having no position
};

// Writes the scans as a workbook, GeoJSON or KML to the file, replacing it only when complete.
// cancelled is asked now and then; when it says yes the target is left as it was.
TScanFileResult writeScanTable(const QString &fileName, TExportType type, const TScanRefs &scans,
    const TExportColumns &columns, const QString &datePattern, const TScanSession &named,
    const TSessionIndex &sessions, const std::function<bool()> &cancelled = {},
    const TCurrentVisIds *current = nullptr);

// "2 scans have no position and were left out" (one scan "has").
QString leftOutText(qint64 count);
