#pragma once

#include "Animals.h"
#include "ScanRecords.h"

#include <QString>
#include <QStringList>

#include <vector>

// How kestrun-cli prints records: a header of field names, then one record per line.
enum class CliFormat {
    Tsv, // tab-separated; date-times as day counts; control characters escaped
    Csv, // RFC 4180: quoted where needed, CR LF line ends; date-times in ISO 8601
    Json, // an array of objects keyed by field name; numbers as numbers, date-times in ISO 8601
};
// "tsv", "csv" or "json", in any letter case; false for anything else.
bool cliFormatFromName(const QString &name, CliFormat &format);

// One field of a record.
struct CliCell
{
    enum class Kind { Text, Integer, Real, LocalTime, UtcTime, Null }; // Null: empty, JSON null
    Kind kind = Kind::Text;
    QString text;
    double number = 0; // numbers, and date-times as day counts
};
struct CliTable
{
    QStringList columns;
    std::vector<std::vector<CliCell>> rows;
};

CliTable sessionsTable(const TScanSessionList &list);
CliTable scansTable(const TScanList &list);
CliTable lookupsTable(const TVisIDLookupList &list);
// The animal views (ops/Animals): weights in kg, gains in kg and kg/day, unrounded.
CliTable traitsTable(const std::vector<CaptionTrait> &list);
CliTable animalsTable(const std::vector<AnimalRow> &list);
CliTable weightsTable(const std::vector<Weighing> &list);
CliTable compareTable(const std::vector<CompareRow> &list);
// The whole text to print, ending in a line break.
QString formatTable(const CliTable &table, CliFormat format);

// A date-time as ISO 8601 with milliseconds and the local offset (never "Z"): UTC ones shown
// in local time; empty for no date (0, NullDate, out of range).
QString isoDateTime(TDateTime dt, bool utc);

QString tsvEscape(const QString &value);
