/*
 * Turns the command-line tool's record lists into tables of typed cells, and prints a table as
 * tab-separated, CSV or JSON text. Each table builder fixes a column list and wraps every field in
 * a cell whose kind decides how it is written. formatTable walks the rows and asks tsvText,
 * csvText or jsonValue for each cell. Date-time cells carry a day count: TSV prints that count as
 * it is, while CSV and JSON turn it into ISO 8601 text through isoDateTime. TSV text and JSON
 * output are escaped so that control characters reach a terminal only as visible escapes.
 */
#include "cliFormat.h"

#include "ScanCsv.h"
#include "qzUtils.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <charconv>
#include <cmath>

namespace {
// Formats like printf's %.15g and does not depend on the locale, so the decimal point is always a
// dot. For example, 0.1 gives "0.1" and 1e20 gives "1e+20"; NaN and infinity come out as "nan" and
// "inf".
QString num(double v)
{
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    // to_chars writes no terminating zero, so the length is taken from the end pointer it returns.
    return QString::fromLatin1(buf, res.ptr - buf);
}

// One maker for each cell kind; number stays 0 wherever the kind does not use it.
CliCell text(const QString &v)
{
    return {CliCell::Kind::Text, v, 0};
}
CliCell integer(int v)
{
    return {CliCell::Kind::Integer, {}, double(v)};
}
CliCell real(double v)
{
    return {CliCell::Kind::Real, {}, v};
}
// Date-times keep the day count in number. The kind only records whether the stored value is local
// or UTC, which matters once isoDateTime renders it.
CliCell local(TDateTime v)
{
    return {CliCell::Kind::LocalTime, {}, v};
}
CliCell utc(TDateTime v)
{
    return {CliCell::Kind::UtcTime, {}, v};
}
CliCell none()
{
    return {CliCell::Kind::Null, {}, 0};
}
// An empty optional becomes a Null cell, which is empty in TSV and CSV and null in JSON.
CliCell real(const std::optional<double> &v)
{
    return v ? real(*v) : none();
}

bool isDate(const CliCell &c)
{
    return c.kind == CliCell::Kind::LocalTime || c.kind == CliCell::Kind::UtcTime;
}

// The text of a cell in the tab-separated form: the form scripts have read all along.
QString tsvText(const CliCell &c)
{
    // The default branch covers Real and both time kinds, so a date-time is printed as its raw day
    // count through num, with no ISO conversion.
    switch (c.kind) {
    case CliCell::Kind::Text:
        return tsvEscape(c.text);
    case CliCell::Kind::Integer:
        // Integer cells are only made from whole numbers, so the cast to qint64 loses nothing.
        return QString::number(qint64(c.number));
    case CliCell::Kind::Null:
        return {};
    default:
        return num(c.number);
    }
}

// Real values go through num, so a non-finite value prints as "nan" or "inf". The default branch
// is the two time kinds, and a date that isoDateTime treats as none gives an empty field.
QString csvText(const CliCell &c)
{
    switch (c.kind) {
    case CliCell::Kind::Text:
        return csvField(c.text);
    case CliCell::Kind::Integer:
        return QString::number(qint64(c.number));
    case CliCell::Kind::Real:
        return num(c.number);
    case CliCell::Kind::Null:
        return {};
    default:
        return isoDateTime(c.number, c.kind == CliCell::Kind::UtcTime);
    }
}

QJsonValue jsonValue(const CliCell &c)
{
    // A missing date becomes JSON null rather than an empty string.
    if (isDate(c)) {
        const QString iso = isoDateTime(c.number, c.kind == CliCell::Kind::UtcTime);
        return iso.isEmpty() ? QJsonValue() : QJsonValue(iso);
    }
    switch (c.kind) {
    case CliCell::Kind::Text:
        return c.text;
    case CliCell::Kind::Integer:
        return qint64(c.number);
    case CliCell::Kind::Null:
        return QJsonValue();
    default:
        // JSON has no NaN or infinity, so non-finite reals are written as null.
        return std::isfinite(c.number) ? QJsonValue(c.number) : QJsonValue();
    }
}

// DEL and the C1 controls are valid JSON inside strings, but a terminal obeys them; they can
// only be inside strings, so escaping them leaves the same data.
QByteArray escapeControls(const QByteArray &json)
{
    QByteArray out;
    out.reserve(json.size());
    for (qsizetype i = 0; i < json.size(); ++i) {
        // The input is UTF-8, in which 0x7F is only ever DEL and 0xC2 is only ever a lead byte.
        // Matching these bytes therefore never splits another character.
        const auto b = uchar(json[i]);
        if (b == 0x7f) {
            out += "\\u007f";
        } else if (b == 0xc2 && i + 1 < json.size() && uchar(json[i + 1]) >= 0x80
            && uchar(json[i + 1]) <= 0x9f) {
            out += "\\u00" + QByteArray::number(uchar(json[i + 1]), 16);
            ++i;
        } else {
            out += char(b);
        }
    }
    return out;
}
} // namespace

// Lower-casing the name lets "CSV" and "Json" match. On false, format is left as it was.
bool cliFormatFromName(const QString &name, CliFormat &format)
{
    const QString n = name.toLower();
    if (n == u"tsv")
        format = CliFormat::Tsv;
    else if (n == u"csv")
        format = CliFormat::Csv;
    else if (n == u"json")
        format = CliFormat::Json;
    else
        return false;
    return true;
}

QString isoDateTime(TDateTime dt, bool utc)
{
    // Half a millisecond: the day count's own precision.
    const double halfMs = 0.5 / 86400000.0;
    // Day counts within half a millisecond of 0 or of NullDate count as no date, as do those that
    // isRealDateTime rejects; all of these give empty text.
    if (!isRealDateTime(dt) || std::abs(dt) < halfMs || std::abs(dt - NullDate) < halfMs)
        return {};
    // A UTC value is converted to local time at the next step, so the printed wall clock and its
    // offset are always local.
    QDateTime at = toQDateTime(dt, utc ? Qt::UTC : Qt::LocalTime);
    QString wall;
    int offset = 0;
    // The QDateTime is invalid for a local time that falls in a daylight-saving gap.
    if (at.isValid()) {
        at = at.toLocalTime();
        wall = at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        offset = at.offsetFromUtc();
    } else {
        // A local time inside the hour skipped by daylight-saving time: the clock as stored,
        // with the standard offset it was read under.
        const QDateTime asUtc = toQDateTime(dt, Qt::UTC);
        wall = asUtc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        offset = QTimeZone::systemTimeZone().standardTimeOffset(asUtc);
    }
    // The offset is in seconds. For example, 45000 s is 750 minutes and prints "+12:30", and
    // -18000 prints "-05:00". An offset of 0 prints "+00:00", never "Z".
    const int minutes = std::abs(offset) / 60;
    return wall + QLatin1Char(offset < 0 ? '-' : '+')
        + QStringLiteral("%1:%2")
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString tsvEscape(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (QChar c : value) {
        switch (c.unicode()) {
        // The backslash is escaped too, so the output can be read back unambiguously. A literal
        // backslash followed by t comes out as "\\t", while a tab comes out as "\t".
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        // Tab, CR and LF were already handled above, so this branch catches the remaining C0
        // controls, DEL and the C1 range.
        default:
            // Escape sequences from the cloud must not reach the terminal as such: a session
            // name could retitle or clear it.
            if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f))
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

CliTable sessionsTable(const TScanSessionList &list)
{
    CliTable t;
    // Columns are paired with cells by position, so the order of this list must match the order of
    // the cells in every row below. The same rule holds for each table builder.
    t.columns = QStringList {QStringLiteral("Id"), QStringLiteral("Date"),
        QStringLiteral("TimeStamp"), QStringLiteral("Name"), QStringLiteral("Uid"),
        QStringLiteral("Count"), QStringLiteral("Creator"), QStringLiteral("PromptOption"),
        QStringLiteral("Value1Name"), QStringLiteral("Value1Format"),
        QStringLiteral("Value1Default"), QStringLiteral("Value2Name"),
        QStringLiteral("Value2Format"), QStringLiteral("Value2Default"),
        QStringLiteral("Value3Name"), QStringLiteral("Value3Format"),
        QStringLiteral("Value3Default"), QStringLiteral("MStatus"), QStringLiteral("DStatus")};
    t.rows.reserve(list.size());
    // Date is a local wall time and TimeStamp is UTC, so isoDateTime converts only TimeStamp.
    for (const auto &s : list)
        t.rows.push_back({integer(s->Id), local(s->Date), utc(s->TimeStamp), text(s->Name),
            text(s->Uid), integer(s->Count), text(s->Creator), text(s->PromptOption),
            text(s->Value1Name), text(s->Value1Format), text(s->Value1Default), text(s->Value2Name),
            text(s->Value2Format), text(s->Value2Default), text(s->Value3Name),
            text(s->Value3Format), text(s->Value3Default), text(s->MStatus), text(s->DStatus)});
    return t;
}

CliTable scansTable(const TScanList &list)
{
    CliTable t;
    t.columns
        = QStringList {QStringLiteral("Id"), QStringLiteral("TimeStamp"), QStringLiteral("Eid"),
            QStringLiteral("VisibleID"), QStringLiteral("SessionUid"), QStringLiteral("Uid"),
            QStringLiteral("Date"), QStringLiteral("Latitude"), QStringLiteral("Longitude"),
            QStringLiteral("Value1"), QStringLiteral("Value2"), QStringLiteral("Value3"),
            QStringLiteral("PremiseId"), QStringLiteral("Creator"), QStringLiteral("Sequence"),
            QStringLiteral("MStatus"), QStringLiteral("DStatus"), QStringLiteral("Herdcode")};
    t.rows.reserve(list.size());
    for (const auto &s : list)
        t.rows.push_back({integer(s->Id), utc(s->TimeStamp), text(s->Eid), text(s->VisibleID),
            text(s->SessionUid), text(s->Uid), local(s->Date), real(s->Latitude),
            real(s->Longitude), text(s->Value1), text(s->Value2), text(s->Value3),
            text(s->PremiseId), text(s->Creator), integer(s->Sequence), text(s->MStatus),
            text(s->DStatus), text(s->Herdcode)});
    return t;
}

CliTable lookupsTable(const TVisIDLookupList &list)
{
    CliTable t;
    t.columns = QStringList {QStringLiteral("Id"), QStringLiteral("Creator"), QStringLiteral("Eid"),
        QStringLiteral("Name"), QStringLiteral("TimeStamp"), QStringLiteral("Date"),
        QStringLiteral("VisibleID"), QStringLiteral("MStatus"), QStringLiteral("DStatus")};
    t.rows.reserve(list.size());
    for (const auto &l : list)
        t.rows.push_back(
            {integer(l->Id), text(l->Creator), text(l->Eid), text(l->Name), utc(l->TimeStamp),
                local(l->Date), text(l->VisibleID), text(l->MStatus), text(l->DStatus)});
    return t;
}

CliTable traitsTable(const std::vector<CaptionTrait> &list)
{
    CliTable t;
    t.columns
        = QStringList {QStringLiteral("Caption"), QStringLiteral("Scans"), QStringLiteral("Trait")};
    // Scans is built as an Integer cell directly from its own value, so it is not passed through
    // integer(int).
    for (const CaptionTrait &c : list)
        t.rows.push_back({text(c.caption), {CliCell::Kind::Integer, {}, double(c.scans)},
            text(traitName(c.trait))});
    return t;
}

CliTable animalsTable(const std::vector<AnimalRow> &list)
{
    CliTable t;
    t.columns = QStringList {QStringLiteral("EID"), QStringLiteral("VisibleID"),
        QStringLiteral("FirstSeen"), QStringLiteral("LastSeen"), QStringLiteral("Sessions"),
        QStringLiteral("Scans"), QStringLiteral("LastWeight"), QStringLiteral("LastWeighed"),
        QStringLiteral("Gain"), QStringLiteral("DailyGain")};
    t.rows.reserve(list.size());
    // LastWeighed is Null whenever there is no last weight, so a date never stands next to an
    // empty weight.
    for (const AnimalRow &a : list)
        t.rows.push_back({text(a.eid), text(a.visibleId), local(a.firstSeen), local(a.lastSeen),
            integer(a.sessions), integer(a.scans), real(a.lastWeight),
            a.lastWeight ? local(a.lastWeighed) : none(), real(a.gain), real(a.dailyGain)});
    return t;
}

CliTable weightsTable(const std::vector<Weighing> &list)
{
    CliTable t;
    t.columns
        = QStringList {QStringLiteral("Date"), QStringLiteral("Session"), QStringLiteral("Weight")};
    // The session is named by its Name, falling back to its Uid when the name is empty.
    for (const Weighing &w : list)
        t.rows.push_back({local(w.date),
            text(w.sessionName.isEmpty() ? w.sessionUid : w.sessionName), real(w.kg)});
    return t;
}

CliTable compareTable(const std::vector<CompareRow> &list)
{
    CliTable t;
    t.columns = QStringList {QStringLiteral("Status"), QStringLiteral("EID"),
        QStringLiteral("VisibleID"), QStringLiteral("FromWeight"), QStringLiteral("ToWeight"),
        QStringLiteral("Days"), QStringLiteral("Gain"), QStringLiteral("DailyGain")};
    t.rows.reserve(list.size());
    // Days becomes Null when there is no day count; otherwise it is an Integer cell taken from the
    // stored value.
    for (const CompareRow &r : list)
        t.rows.push_back({text(statusName(r.status)), text(r.eid), text(r.visibleId),
            real(r.fromWeight), real(r.toWeight),
            r.days ? CliCell {CliCell::Kind::Integer, {}, double(*r.days)} : none(), real(r.gain),
            real(r.dailyGain)});
    return t;
}

QString formatTable(const CliTable &table, CliFormat format)
{
    QString out;
    if (format == CliFormat::Json) {
        // The JSON is one compact object per line inside the brackets, for example
        // "[\n{...},\n{...}\n]\n". A table with no rows gives "[\n]\n".
        QByteArray json = "[";
        for (size_t r = 0; r < table.rows.size(); ++r) {
            QJsonObject o;
            // Every row must have a cell for each column. QJsonObject keeps its keys sorted, so
            // each object lists its fields in key order rather than column order.
            for (qsizetype c = 0; c < table.columns.size(); ++c)
                o.insert(table.columns[c], jsonValue(table.rows[r][size_t(c)]));
            json += (r == 0 ? "\n" : ",\n") + QJsonDocument(o).toJson(QJsonDocument::Compact);
        }
        json += "\n]\n";
        // The control escaping works on the finished UTF-8 bytes, and the result is then decoded
        // back into a QString.
        return QString::fromUtf8(escapeControls(json));
    }
    // CSV ends each line with CR LF and TSV with LF. The header line joins the column names
    // without escaping, and a table with no rows prints only that header.
    const bool csv = format == CliFormat::Csv;
    const QLatin1String separator(csv ? "," : "\t");
    const QLatin1String end(csv ? "\r\n" : "\n");
    out += table.columns.join(separator) + end;
    for (const auto &row : table.rows) {
        // The loop runs over the cells of the row, not over the column list.
        for (size_t c = 0; c < row.size(); ++c) {
            if (c > 0)
                out += separator;
            out += csv ? csvText(row[c]) : tsvText(row[c]);
        }
        out += end;
    }
    return out;
}
