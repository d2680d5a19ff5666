#pragma once

// The text of a CSV export, without any window: field choice, quoting, order and date
// patterns, and the bytes of the file. The export dialog and kestrun-cli share it.

#include "ScanRecords.h"

#include <QByteArray>
#include <QChar>
#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <vector>

// The scan fields a line can hold, in their default order: the first eight are exported unless
// unticked, the rest only when ticked.
enum class TScanField {
    VisibleID,
    EID,
    Date,
    Value1,
    Value2,
    Value3,
    Sequence,
    PremiseID,
    Latitude,
    Longitude,
    Session,
    SessionDate,
    Herdcode,
    Creator,
    CurrentVisibleID
};
constexpr int ScanFieldCount = 15;
constexpr int ScanFieldDefaultCount = 8;

// The sessions by Uid, for the fields a scan takes from its session (Session, SessionDate).
using TSessionIndex = QHash<QString, const TScanSession *>;
TSessionIndex sessionIndex(const TScanSessionList &sessions);

// The visible ID each EID has now on the Visible IDs page (edited or imported since the scan,
// maybe), for the CurrentVisibleID field; with inVisibleId set the VisibleID field writes it too
// wherever there is one.
struct TCurrentVisIds
{
    QHash<QString, QString> byEid;
    bool inVisibleId = false;
};
// Of several lookups of one EID (other accounts'), the newest; empty visible IDs left out.
TCurrentVisIds currentVisIds(const TVisIDLookupList &lookups, bool inVisibleId = false);

// The field's name in the grid, with the session's value names standing in for the values
// ("Value3" when the third is empty).
QString scanFieldCaption(TScanField field, const TScanSession &session);
// The fixed name of a field, as kestrun-cli takes it: "VisibleID", "EID", "Date", "Value1",
// "Value2", "Value3", "Sequence", "PremiseID", "Latitude", "Longitude", "Session",
// "SessionDate", "Herdcode", "Creator", "CurrentVisibleID".
QString scanFieldName(TScanField field);
// The field of a fixed name, ignoring letter case; false when there is none.
bool scanFieldFromName(const QString &name, TScanField &field);

// The 14 date patterns of the export, in list order.
const QStringList &ScanDateFormats();
// The position of the pattern among them, ignoring letter case; -1 when it is none of them.
int scanDateFormatIndex(const QString &pattern);

// The regional separators that "/" and ":" of a pattern stand for.
struct TDateSeparators
{
    QChar date = QLatin1Char('/');
    QChar time = QLatin1Char(':');
};
TDateSeparators regionalSeparators(const QLocale &locale = QLocale());

// A date pattern read once and applied to many dates. Letters in any case: YYYY, YY, MM (the
// minute when it follows an HH with only non-letters between), DD, HH, SS; "/" and ":" become
// the regional separators; everything else is copied.
class TScanDatePattern
{
public:
    explicit TScanDatePattern(const QString &pattern, TDateSeparators separators = {});
    void appendTo(QString &out, TDateTime dt) const;
    QString format(TDateTime dt) const;

private:
    enum class Part { Literal, Year4, Year2, Month, Day, Hour, Minute, Second };
    struct Token
    {
        Part part;
        QString text;
    };
    std::vector<Token> m_tokens;
};

// One field row of the export: which field, its two check boxes, and whether a CSV writes it
// as ="..." so that a spreadsheet keeps it as text (every digit of an EID).
struct TExportColumn
{
    TScanField Field = TScanField::VisibleID;
    bool Export = true;
    bool Quoted = false;
    bool Text = false;
};
using TExportColumns = std::vector<TExportColumn>;

// Every field in its default order, the first eight exported, none quoted.
TExportColumns defaultExportColumns();

// A position as stored, in as few digits as read back to the same double.
QString degreesText(double degrees);
// The text a field gives for a scan; the session fields are empty without an index or when
// the scan's session is not in it, CurrentVisibleID without current visible IDs.
QString scanFieldText(const TScan &scan, TScanField field, const TScanDatePattern &pattern,
    const TSessionIndex *sessions = nullptr, const TCurrentVisIds *current = nullptr);
// One scan's line: the exported fields joined by ",", text ones as ="..." (inner double quotes
// doubled), quoted ones in double quotes with every double quote inside doubled; empty when no
// field is exported.
void appendScanLine(QString &out, const TScan &scan, const TExportColumns &columns,
    const TScanDatePattern &pattern, const TSessionIndex *sessions = nullptr,
    const TCurrentVisIds *current = nullptr);
QString scanLine(const TScan &scan, const TExportColumns &columns, const TScanDatePattern &pattern,
    const TSessionIndex *sessions = nullptr, const TCurrentVisIds *current = nullptr);
// The header line: the exported fields' names (the session's value names, a field's fixed name
// where that is empty), quoted as the lines quote them and wherever a name holds a comma, a
// double quote or a line break.
QString exportHeaderLine(const TExportColumns &columns, const TScanSession &session);
// A field as RFC 4180 writes it: in double quotes, inner ones doubled, when always is set or
// it holds a comma, a double quote, CR or LF.
QString csvField(const QString &value, bool always = false);
// Every scan's line, in list order, each followed by a line feed: the preview's text.
QString exportText(const TScanRefs &scans, const TExportColumns &columns,
    const TScanDatePattern &pattern, const TSessionIndex *sessions = nullptr,
    const TCurrentVisIds *current = nullptr);

// The lines of a text as a multi-line text box holds them: split at CR LF, CR, LF and the
// Unicode line and paragraph separators; a last empty line (after a final break) is not one.
QStringList textLines(const QString &text);
// The text's lines (as textLines splits them), each followed by CR LF: the file's text in one
// pass, without a list of lines.
QString crlfLines(QStringView text);
// Code page 1252; a character it lacks becomes "?".
QByteArray toCodePage1252(QStringView text);
// The characters code page 1252 lacks (each written as one "?"): how many, and the first.
struct Cp1252Unencodable
{
    int count = 0;
    QString first; // one character: two UTF-16 units outside the basic plane
};
Cp1252Unencodable cp1252Unencodable(QStringView text);
enum class TCsvEncoding { CodePage1252, Utf8 };
// The file's bytes of a text whose lines end in CR LF: code page 1252 without a byte-order
// mark, or UTF-8 with one, by which spreadsheets know it.
QByteArray csvEncode(QStringView fileText, TCsvEncoding encoding);
// The file of these lines: each followed by CR LF, then csvEncode.
QByteArray csvFileBytes(
    const QStringList &lines, TCsvEncoding encoding = TCsvEncoding::CodePage1252);
// Writes the bytes, replacing the file; false with the system's reason when it cannot.
bool writeCsvFile(const QString &fileName, const QByteArray &bytes, QString *error);
