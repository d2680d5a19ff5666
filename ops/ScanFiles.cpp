/*
 * Names the export file types and writes scans into a table file of one of them. The name
 * functions map TExportType to a lowercase suffix and a caption and back, and those names also fix
 * a file name's suffix. writeScanTable drives a TTableFile: it opens the file with the columns
 * from scanTableColumns, adds one reused row per scan, and commits. An Xlsx export above
 * kXlsxMaxDataRows is refused before anything is opened. scanTableColumns and writeScanTable both
 * call tableFields, so the header and the cells stay in step.
 */
#include "ScanFiles.h"

#include <QFileInfo>

#include <algorithm>

QString exportTypeName(TExportType type)
{
    switch (type) {
    case TExportType::Csv:
        return QStringLiteral("csv");
    case TExportType::Xlsx:
        return QStringLiteral("xlsx");
    case TExportType::GeoJson:
        return QStringLiteral("geojson");
    case TExportType::Kml:
        return QStringLiteral("kml");
    }
    return {};
}

QString exportTypeCaption(TExportType type)
{
    switch (type) {
    case TExportType::Csv:
        return QStringLiteral("CSV");
    case TExportType::Xlsx:
        return QStringLiteral("Excel workbook");
    case TExportType::GeoJson:
        return QStringLiteral("GeoJSON");
    case TExportType::Kml:
        return QStringLiteral("KML (Google Earth)");
    }
    return {};
}

// Relies on the enum running from 0 to ExportTypeCount-1; type is left unchanged when nothing
// matches.
bool exportTypeFromName(const QString &name, TExportType &type)
{
    for (int i = 0; i < ExportTypeCount; ++i) {
        if (exportTypeName(TExportType(i)).compare(name, Qt::CaseInsensitive) == 0) {
            type = TExportType(i);
            return true;
        }
    }
    return false;
}

// A suffix that names no type, or no suffix at all, leaves the Csv default: "scans.KML" gives Kml,
// and "scans.txt" gives Csv.
TExportType exportTypeOfFileName(const QString &fileName)
{
    TExportType type = TExportType::Csv;
    exportTypeFromName(QFileInfo(fileName).suffix(), type);
    return type;
}

// Only a known suffix is replaced. With Kml, "scans.csv" gives "scans.kml", but "scans.txt" gives
// "scans.txt.kml" and "scans" gives "scans.kml".
QString withExportSuffix(const QString &fileName, TExportType type)
{
    const QString suffix = QFileInfo(fileName).suffix();
    TExportType known {};
    QString base = fileName;
    if (!suffix.isEmpty() && exportTypeFromName(suffix, known))
        base.chop(suffix.size() + 1);
    return base + QLatin1Char('.') + exportTypeName(type);
}

namespace {
// The type of a field's cell in the table file; fields not listed here are text.
TCellKind cellKind(TScanField field)
{
    switch (field) {
    case TScanField::Date:
    case TScanField::SessionDate:
        return TCellKind::Date;
    case TScanField::Sequence:
    case TScanField::Latitude:
    case TScanField::Longitude:
        return TCellKind::Number;
    case TScanField::Value1:
    case TScanField::Value2:
    case TScanField::Value3:
        return TCellKind::Value;
    default:
        return TCellKind::Text;
    }
}

// The ticked fields, and for a map file the session's name where it is not ticked.
std::vector<TScanField> tableFields(TExportType type, const TExportColumns &columns)
{
    std::vector<TScanField> fields;
    for (const TExportColumn &c : columns)
        if (c.Export)
            fields.push_back(c.Field);
    const bool map = type == TExportType::GeoJson || type == TExportType::Kml;
    if (map && std::find(fields.begin(), fields.end(), TScanField::Session) == fields.end())
        fields.push_back(TScanField::Session);
    return fields;
}
} // namespace

// Uses the same fields in the same order as tableFields, so column c matches cell c of
// writeScanTable's rows. An empty caption falls back to the fixed name.
std::vector<TTableColumn> scanTableColumns(
    TExportType type, const TExportColumns &columns, const TScanSession &named)
{
    std::vector<TTableColumn> out;
    for (TScanField f : tableFields(type, columns)) {
        TTableColumn c;
        c.caption = scanFieldCaption(f, named);
        if (c.caption.isEmpty())
            c.caption = scanFieldName(f);
        c.kind = cellKind(f);
        out.push_back(c);
    }
    return out;
}

TScanFileResult writeScanTable(const QString &fileName, TExportType type, const TScanRefs &scans,
    const TExportColumns &columns, const QString &datePattern, const TScanSession &named,
    const TSessionIndex &sessions, const std::function<bool()> &cancelled,
    const TCurrentVisIds *current)
{
    TScanFileResult result;
    // Checked before opening, so a too-large export writes nothing.
    if (type == TExportType::Xlsx && qint64(scans.size()) > kXlsxMaxDataRows) {
        result.error = QStringLiteral("%1 scans are more than one sheet holds (1,048,575 after "
                                      "the header); nothing was written. Export fewer scans.")
                           .arg(qint64(scans.size()));
        return result;
    }
    TTableOptions options;
    options.type = type == TExportType::Xlsx ? TTableType::Xlsx
        : type == TExportType::GeoJson       ? TTableType::GeoJson
        : type == TExportType::Kml           ? TTableType::Kml
                                             : TTableType::Csv;
    options.title = named.Name;
    options.excelDateFormat = excelDateFormat(datePattern);
    const std::vector<TScanField> fields = tableFields(type, columns);
    TTableFile file(options);
    if (!file.open(fileName, scanTableColumns(type, columns, named))) {
        result.error = file.error();
        return result;
    }
    // Built once for all rows, with the separators of the system locale.
    const TScanDatePattern pattern(datePattern, regionalSeparators());
    // A map file writes a date from its number alone.
    const bool dateText = type == TExportType::Xlsx || type == TExportType::Csv;
    TTableRow row;
    row.cells.resize(fields.size());
    qint64 done = 0;
    for (const TScan *s : scans) {
        // done counts only when a callback is given. cancelled() is asked once every 1024 scans,
        // so a cancel takes effect within 1024 rows.
        if (cancelled && ++done % 1024 == 0 && cancelled()) {
            file.cancel();
            result.error = QStringLiteral("Cancelled; %1 was left as it was.").arg(fileName);
            return result;
        }
        for (size_t c = 0; c < fields.size(); ++c) {
            TTableCell &cell = row.cells[c];
            // Every cell is reset on each row, because the row and its cells are reused from scan
            // to scan.
            cell.number = 0.0;
            // A date's text keeps its buffer from row to row; other texts are the scan's own.
            if (fields[c] == TScanField::Date || fields[c] == TScanField::SessionDate)
                cell.text.resize(0);
            else
                cell.text.clear();
            switch (fields[c]) {
            case TScanField::Date:
                cell.number = s->Date;
                if (dateText)
                    pattern.appendTo(cell.text, s->Date);
                break;
            case TScanField::SessionDate:
                if (const TScanSession *session = sessions.value(s->SessionUid, nullptr)) {
                    cell.number = session->Date;
                    if (dateText)
                        pattern.appendTo(cell.text, session->Date);
                } else {
                    // NaN marks a scan whose session is not in the index; its text stays empty.
                    cell.number = std::nan("");
                }
                break;
            case TScanField::Sequence:
                cell.number = s->Sequence;
                break;
            case TScanField::Latitude:
                cell.number = s->Latitude;
                break;
            case TScanField::Longitude:
                cell.number = s->Longitude;
                break;
            default:
                // Number fields leave their text empty; every other field takes scanFieldText's
                // string.
                cell.text = scanFieldText(*s, fields[c], pattern, &sessions, current);
                break;
            }
        }
        row.hasPoint = true;
        row.latitude = s->Latitude;
        row.longitude = s->Longitude;
        // The row's name is the visible ID, or the EID when the visible ID is empty.
        row.name = s->VisibleID.isEmpty() ? s->Eid : s->VisibleID;
        if (!file.add(row)) {
            result.error = file.error();
            return result;
        }
    }
    if (!file.commit()) {
        result.error = file.error();
        return result;
    }
    result.ok = true;
    // Both counts come from the table file; leftOut is the count that leftOutText puts into words.
    result.written = file.rowsWritten();
    result.leftOut = file.leftOut();
    return result;
}

QString leftOutText(qint64 count)
{
    // Singular only for exactly one, so 0 reads "0 scans have no position and were left out".
    return count == 1 ? QStringLiteral("1 scan has no position and was left out")
                      : QStringLiteral("%1 scans have no position and were left out").arg(count);
}
