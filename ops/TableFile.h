#pragma once

// Rows of cells written to a file as CSV, an Excel workbook, GeoJSON or KML, without any
// window. The file is written beside the target and renamed over it only when complete, so a
// failed or cancelled write leaves an earlier file as it was. Scan exports use it, and any
// later table (animal lists, movement files) can.

#include "ScanRecords.h"

#include <QString>

#include <memory>
#include <vector>

enum class TTableType { Csv, Xlsx, GeoJson, Kml };

// How a column's cells are written where the type can tell kinds apart (a workbook, GeoJSON).
enum class TCellKind {
    Text, // always text, every character kept (EIDs, tags, names)
    Number, // the cell's number
    Date, // the cell's number is a local TDateTime; the text is how CSV writes it
    Value, // a number when the whole text is a plain number, else text
};

struct TTableColumn
{
    QString caption;
    TCellKind kind = TCellKind::Text;
    // CSV only: in double quotes (inner ones doubled); as ="..." so spreadsheets keep it text.
    bool quoted = false;
    bool asText = false;
};

struct TTableCell
{
    QString text;
    double number = 0.0;
};

struct TTableRow
{
    std::vector<TTableCell> cells; // one per column
    // Map files: the point, and the feature's name; a row without a point is left out there.
    bool hasPoint = false;
    double latitude = 0.0;
    double longitude = 0.0;
    QString name;
};

struct TTableOptions
{
    TTableType type = TTableType::Csv;
    QString title; // the sheet's name (cleaned to what Excel allows), the KML document's name
    bool csvHeader = true;
    // CSV: starts with the UTF-8 byte-order mark by which spreadsheets know UTF-8. Off for files
    // other programs read line by line (an EID list, a NAIT upload), where it would be text.
    bool csvByteOrderMark = true;
    QString excelDateFormat = QStringLiteral("yyyy-mm-dd hh:mm:ss"); // number format of dates
};

// The most data rows a sheet holds after its header row.
constexpr qint64 kXlsxMaxDataRows = 1048575;

// A sheet name Excel takes: []:*?/\ become blanks, no apostrophe at either end, at most 31
// characters (a character outside the basic plane is never split), "Scans" when nothing is left.
QString excelSheetName(const QString &title);
// The Excel number format of an export date pattern ("DD/MM/YYYY HH:MM" -> "dd/mm/yyyy hh:mm");
// ISO's when the pattern holds anything else.
QString excelDateFormat(const QString &pattern);
// Whether the whole text is a plain decimal number that reads back as the same text: an
// optional "-", no leading zeros, at most 15 digits.
bool isPlainNumber(QStringView text);
// A number as QString::number(v, 'g', QLocale::FloatingPointShortest) writes it, without a
// QString: into out (32 bytes at least); its length.
int shortestNumber(double v, char *out);
// A local date-time as ISO 8601 with the local offset, to the second ("2019-03-07T14:05:09+13:00").
QString isoLocalDateTime(TDateTime dt);

class TTableFile
{
public:
    explicit TTableFile(TTableOptions options);
    ~TTableFile(); // a file not committed is removed; the target stays as it was
    TTableFile(const TTableFile &) = delete;
    TTableFile &operator=(const TTableFile &) = delete;

    // Starts the file beside the target; false with the reason (a missing folder, a target that
    // is a folder, no room).
    bool open(const QString &fileName, const std::vector<TTableColumn> &columns);
    // Adds a row; false once anything failed (error() says why), then nothing more is written.
    bool add(const TTableRow &row);
    // Completes the file and puts it in the target's place; false with the reason.
    bool commit();
    // Drops what was written; the target stays as it was.
    void cancel();

    QString error() const;
    qint64 rowsWritten() const;
    // Rows a map file left out for having no position.
    qint64 leftOut() const;

    class Writer;

private:
    TTableOptions m_options;
    std::unique_ptr<Writer> m_writer;
    QString m_error;
};
