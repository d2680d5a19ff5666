/*
 * Turns scans into the text and bytes of a CSV export. A TScanDatePattern is parsed once from a
 * pattern and the regional separators, and its appendTo then writes each date from its day count.
 * appendFieldText gives the text of one field. appendScanLine joins the ticked columns, with
 * optional ="..." wrapping and quoting, and exportText stacks those lines for the preview. The
 * file path runs through crlfLines or csvFileBytes for CR LF endings, then csvEncode for UTF-8
 * with a byte-order mark or for code page 1252, then writeCsvFile to put the bytes on disk. The
 * session index and current visible IDs are optional lookups that every level passes down
 * unchanged.
 */
#include "ScanCsv.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace {
// Milliseconds in a day; the fraction of a TDateTime times this gives the time of day.
constexpr qint64 kMsPerDay = 86400000;

// Writes the last two decimal digits of n, zero-padded: 7 gives "07" and 2024 gives "24". Callers
// pass only values that are zero or more.
void append2(QString &out, int n)
{
    out += QChar(u'0' + (n / 10) % 10);
    out += QChar(u'0' + n % 10);
}

// Writes the last four digits, zero-padded: 987 gives "0987", and a five-digit year keeps only its
// last four.
void append4(QString &out, int n)
{
    out += QChar(u'0' + (n / 1000) % 10);
    out += QChar(u'0' + (n / 100) % 10);
    append2(out, n % 100);
}

// The first punctuation between the fields of a Qt date or time format, quoted parts skipped.
QChar separatorOf(const QString &format, QChar fallback)
{
    // Text between single quotes is literal in a Qt format, so it is skipped. A letter marks a
    // field, and the first character after one that is neither a letter nor a space is the
    // separator. Example: "dd.MM.yyyy" gives ".", while "d MMM yyyy" has only spaces between
    // fields and gives the fallback.
    bool inQuote = false;
    bool seenField = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\'')) {
            inQuote = !inQuote;
            continue;
        }
        if (inQuote)
            continue;
        if (c.isLetter()) {
            seenField = true;
            continue;
        }
        if (seenField && !c.isSpace())
            return c;
    }
    return fallback;
}
} // namespace

QString scanFieldName(TScanField field)
{
    switch (field) {
    case TScanField::VisibleID:
        return QStringLiteral("VisibleID");
    case TScanField::EID:
        return QStringLiteral("EID");
    case TScanField::Date:
        return QStringLiteral("Date");
    case TScanField::Value1:
        return QStringLiteral("Value1");
    case TScanField::Value2:
        return QStringLiteral("Value2");
    case TScanField::Value3:
        return QStringLiteral("Value3");
    case TScanField::Sequence:
        return QStringLiteral("Sequence");
    case TScanField::PremiseID:
        return QStringLiteral("PremiseID");
    case TScanField::Latitude:
        return QStringLiteral("Latitude");
    case TScanField::Longitude:
        return QStringLiteral("Longitude");
    case TScanField::Session:
        return QStringLiteral("Session");
    case TScanField::SessionDate:
        return QStringLiteral("SessionDate");
    case TScanField::Herdcode:
        return QStringLiteral("Herdcode");
    case TScanField::Creator:
        return QStringLiteral("Creator");
    case TScanField::CurrentVisibleID:
        return QStringLiteral("CurrentVisibleID");
    }
    // Reached only for a value outside the enumerators, such as a cast from an out-of-range
    // integer; it gives an empty name.
    return {};
}

// Value1 and Value2 return the session's names even when they are empty; exportHeaderLine and
// scanTableColumns then fall back to the fixed name.
QString scanFieldCaption(TScanField field, const TScanSession &session)
{
    switch (field) {
    case TScanField::Value1:
        return session.Value1Name;
    case TScanField::Value2:
        return session.Value2Name;
    case TScanField::Value3:
        return session.Value3Name.isEmpty() ? QStringLiteral("Value3") : session.Value3Name;
    default:
        return scanFieldName(field);
    }
}

// A linear search over 0 to ScanFieldCount-1, so it relies on the enum's values running from 0
// without gaps. field is left unchanged when nothing matches.
bool scanFieldFromName(const QString &name, TScanField &field)
{
    for (int i = 0; i < ScanFieldCount; ++i) {
        if (scanFieldName(TScanField(i)).compare(name, Qt::CaseInsensitive) == 0) {
            field = TScanField(i);
            return true;
        }
    }
    return false;
}

// Built once on the first call and shared afterwards. Reordering it changes which pattern each
// index from scanDateFormatIndex names.
const QStringList &ScanDateFormats()
{
    static const QStringList formats {
        QStringLiteral("YYYY-MM-DD HH:MM:SS"),
        QStringLiteral("YYYY-MM-DD HH:MM"),
        QStringLiteral("MM/DD/YY HH:MM:SS"),
        QStringLiteral("MM/DD/YY HH:MM"),
        QStringLiteral("MM/DD/YY"),
        QStringLiteral("MM/DD/YYYY HH:MM:SS"),
        QStringLiteral("MM/DD/YYYY HH:MM"),
        QStringLiteral("MM/DD/YYYY"),
        QStringLiteral("DD/MM/YY HH:MM:SS"),
        QStringLiteral("DD/MM/YY HH:MM"),
        QStringLiteral("DD/MM/YY"),
        QStringLiteral("DD/MM/YYYY HH:MM:SS"),
        QStringLiteral("DD/MM/YYYY HH:MM"),
        QStringLiteral("DD/MM/YYYY"),
    };
    return formats;
}

int scanDateFormatIndex(const QString &pattern)
{
    const QStringList &formats = ScanDateFormats();
    for (int i = 0; i < formats.size(); ++i)
        if (formats[i].compare(pattern, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Reads the locale's short date and time formats. A format with no punctuation between its fields
// keeps "/" or ":".
TDateSeparators regionalSeparators(const QLocale &locale)
{
    TDateSeparators s;
    s.date = separatorOf(locale.dateFormat(QLocale::ShortFormat), QLatin1Char('/'));
    s.time = separatorOf(locale.timeFormat(QLocale::ShortFormat), QLatin1Char(':'));
    return s;
}

// Parses the pattern into tokens. Each run of one letter, in any mix of case, becomes a field
// token when it is a known run; otherwise its text is kept as a literal. Non-letters become
// literals, with "/" and ":" swapped for the separators. Example with separators '.' and ':':
// "DD/MM/YY HH:MM" gives Day, ".", Month, ".", Year2, " ", Hour, ":", Minute.
TScanDatePattern::TScanDatePattern(const QString &pattern, TDateSeparators separators)
{
    // True right after an HH token. Non-letter characters leave it set, so the MM in "HH:MM" is a
    // minute, while any letter run in between clears it.
    bool afterHour = false;
    // Joins consecutive literal text into one token, so appendTo appends it in one step.
    auto literal = [this](const QString &text) {
        if (!m_tokens.empty() && m_tokens.back().part == Part::Literal)
            m_tokens.back().text += text;
        else
            m_tokens.push_back({Part::Literal, text});
    };
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern[i];
        if (!c.isLetter()) {
            if (c == QLatin1Char('/'))
                literal(QString(separators.date));
            else if (c == QLatin1Char(':'))
                literal(QString(separators.time));
            else
                literal(QString(c));
            ++i;
            continue;
        }
        qsizetype n = 1;
        // A run ends at the first character that differs when case is ignored. So "Mm" is one run,
        // and "MMM" is a run of three that matches nothing and is copied as it is.
        while (i + n < pattern.size() && pattern[i + n].toUpper() == c.toUpper())
            ++n;
        const QString run = pattern.mid(i, n);
        const QString upper = run.toUpper();
        Part part = Part::Literal;
        if (upper == QLatin1String("YYYY"))
            part = Part::Year4;
        else if (upper == QLatin1String("YY"))
            part = Part::Year2;
        else if (upper == QLatin1String("MM"))
            part = afterHour ? Part::Minute : Part::Month;
        else if (upper == QLatin1String("DD"))
            part = Part::Day;
        else if (upper == QLatin1String("HH"))
            part = Part::Hour;
        else if (upper == QLatin1String("SS"))
            part = Part::Second;
        if (part == Part::Literal)
            literal(run);
        else
            m_tokens.push_back({part, {}});
        afterHour = part == Part::Hour;
        i += n;
    }
}

// Rounds to whole milliseconds before splitting, so a time a hair under a second boundary is
// written as the next second rather than cut down. Worked: 1.75 days gives 151200000 ms, which is
// day 1 and 64800000 ms, written as 1899-12-31 18:00:00.
void TScanDatePattern::appendTo(QString &out, TDateTime dt) const
{
    // To the millisecond first, as the day counts are everywhere else.
    const qint64 total = std::llround(dt * double(kMsPerDay));
    // Division truncates toward zero, so a negative total gives a negative remainder, and the step
    // below turns this into floor division. Worked: -0.25 gives -21600000 ms, that is days 0 and
    // rest -21600000. It is adjusted to day -1 and 64800000 ms, written as 1899-12-29 18:00.
    qint64 days = total / kMsPerDay;
    qint64 rest = total % kMsPerDay;
    if (rest < 0) {
        rest += kMsPerDay;
        --days;
    }
    int year = 0, month = 0, day = 0;
    // Day 0 is 1899-12-30, so adding the day count lands on the calendar date.
    QDate(1899, 12, 30).addDays(days).getDate(&year, &month, &day);
    // Seconds of the day, from 0 to 86399; the milliseconds are dropped here, and the hour stays
    // below 24.
    const int secs = int(rest / 1000);
    for (const Token &t : m_tokens) {
        switch (t.part) {
        case Part::Literal:
            out += t.text;
            break;
        case Part::Year4:
            // The absolute value keeps append4's digit arithmetic away from a negative year.
            append4(out, std::abs(year));
            break;
        case Part::Year2:
            append2(out, std::abs(year) % 100);
            break;
        case Part::Month:
            append2(out, month);
            break;
        case Part::Day:
            append2(out, day);
            break;
        case Part::Hour:
            append2(out, secs / 3600);
            break;
        case Part::Minute:
            append2(out, secs / 60 % 60);
            break;
        case Part::Second:
            append2(out, secs % 60);
            break;
        }
    }
}

QString TScanDatePattern::format(TDateTime dt) const
{
    QString out;
    appendTo(out, dt);
    return out;
}

// Columns follow the enum's order. Only the first ScanFieldDefaultCount have Export set, and
// Quoted and Text start false.
TExportColumns defaultExportColumns()
{
    TExportColumns columns;
    for (int i = 0; i < ScanFieldCount; ++i)
        columns.push_back({TScanField(i), i < ScanFieldDefaultCount, false, false});
    return columns;
}

// Holds pointers into the list's objects, so the index is usable only while sessions lives and is
// unchanged. A repeated Uid keeps the last session inserted.
TSessionIndex sessionIndex(const TScanSessionList &sessions)
{
    TSessionIndex index;
    index.reserve(qsizetype(sessions.size()));
    for (const auto &s : sessions)
        index.insert(s->Uid, s.get());
    return index;
}

// Keeps, for each EID, the lookup with the newest TimeStamp. On equal stamps the one met first
// stays, since >= skips later ties. Example: lookups (E1, "A", t=2) then (E1, "B", t=5) give E1 →
// "B".
TCurrentVisIds currentVisIds(const TVisIDLookupList &lookups, bool inVisibleId)
{
    TCurrentVisIds current;
    current.inVisibleId = inVisibleId;
    QHash<QString, TDateTime> stamps;
    for (const auto &l : lookups) {
        // Empty visible IDs are skipped before the stamp check, so they never hide an older
        // non-empty one.
        if (l->VisibleID.isEmpty())
            continue;
        const auto seen = stamps.constFind(l->Eid);
        if (seen != stamps.constEnd() && *seen >= l->TimeStamp)
            continue;
        stamps.insert(l->Eid, l->TimeStamp);
        current.byEid.insert(l->Eid, l->VisibleID);
    }
    return current;
}

QString degreesText(double degrees)
{
    // Writes the shortest digits that read back to the same double, with "." as the decimal point:
    // 51.5 gives "51.5", not "51.500000".
    return QString::number(degrees, 'g', QLocale::FloatingPointShortest);
}

namespace {
// Appends rather than returns, so appendScanLine can write into the line directly. Both optional
// lookups may be null, and then their fields stay empty; VisibleID is the exception and falls back
// to the scan's own.
void appendFieldText(QString &out, const TScan &scan, TScanField field,
    const TScanDatePattern &pattern, const TSessionIndex *sessions, const TCurrentVisIds *current)
{
    // Looked up only for the two session fields, not for every field of every scan.
    const auto session = [&]() -> const TScanSession * {
        return sessions ? sessions->value(scan.SessionUid, nullptr) : nullptr;
    };
    switch (field) {
    case TScanField::VisibleID:
        if (current && current->inVisibleId) {
            const auto now = current->byEid.constFind(scan.Eid);
            // An EID with no current visible ID keeps the scan's own visible ID.
            out += now != current->byEid.constEnd() ? *now : scan.VisibleID;
        } else {
            out += scan.VisibleID;
        }
        break;
    case TScanField::EID:
        out += scan.Eid;
        break;
    case TScanField::Date:
        pattern.appendTo(out, scan.Date);
        break;
    case TScanField::Value1:
        out += scan.Value1;
        break;
    case TScanField::Value2:
        out += scan.Value2;
        break;
    case TScanField::Value3:
        out += scan.Value3;
        break;
    case TScanField::Sequence:
        out += QString::number(scan.Sequence);
        break;
    case TScanField::PremiseID:
        out += scan.PremiseId;
        break;
    case TScanField::Latitude:
        out += degreesText(scan.Latitude);
        break;
    case TScanField::Longitude:
        out += degreesText(scan.Longitude);
        break;
    case TScanField::Session:
        if (const TScanSession *s = session())
            out += s->Name;
        break;
    case TScanField::SessionDate:
        if (const TScanSession *s = session())
            pattern.appendTo(out, s->Date);
        break;
    case TScanField::Herdcode:
        out += scan.Herdcode;
        break;
    case TScanField::Creator:
        out += scan.Creator;
        break;
    case TScanField::CurrentVisibleID:
        if (current)
            out += current->byEid.value(scan.Eid);
        break;
    }
}

// A formula's text literal holds at most 255 characters: a longer value is written plainly.
constexpr qsizetype kFormulaTextMax = 255;

// Doubles inner quotes only when there is one, so most values go in without an extra copy.
void appendQuoted(QString &out, QStringView value)
{
    out += QLatin1Char('"');
    if (value.contains(QLatin1Char('"')))
        out += value.toString().replace(QLatin1String("\""), QLatin1String("\"\""));
    else
        out += value;
    out += QLatin1Char('"');
}
} // namespace

QString scanFieldText(const TScan &scan, TScanField field, const TScanDatePattern &pattern,
    const TSessionIndex *sessions, const TCurrentVisIds *current)
{
    QString out;
    appendFieldText(out, scan, field, pattern, sessions, current);
    return out;
}

// Unticked columns add neither text nor a comma, so a line with no ticked column is empty.
void appendScanLine(QString &out, const TScan &scan, const TExportColumns &columns,
    const TScanDatePattern &pattern, const TSessionIndex *sessions, const TCurrentVisIds *current)
{
    bool first = true;
    for (const TExportColumn &c : columns) {
        if (!c.Export)
            continue;
        if (!first)
            out += QLatin1Char(',');
        first = false;
        // Plain columns go straight into out; only Text or Quoted columns need the value built on
        // its own first.
        if (!c.Quoted && !c.Text) {
            appendFieldText(out, scan, c.Field, pattern, sessions, current);
            continue;
        }
        QString value;
        appendFieldText(value, scan, c.Field, pattern, sessions, current);
        // A spreadsheet reads ="..." as a formula giving that text, so no digit is lost.
        if (c.Text && value.size() <= kFormulaTextMax) {
            QString formula = QStringLiteral("=");
            appendQuoted(formula, value);
            value = formula;
        }
        // A quoted value must read back as one field with its exact text: inner quotes doubled.
        if (c.Quoted)
            appendQuoted(out, value);
        else
            out += value;
    }
}

QString scanLine(const TScan &scan, const TExportColumns &columns, const TScanDatePattern &pattern,
    const TSessionIndex *sessions, const TCurrentVisIds *current)
{
    QString out;
    appendScanLine(out, scan, columns, pattern, sessions, current);
    return out;
}

// Every pointer in scans is dereferenced, so none may be null. Each line ends in LF, not CR LF,
// and the reserve is an estimate of 96 characters a line.
QString exportText(const TScanRefs &scans, const TExportColumns &columns,
    const TScanDatePattern &pattern, const TSessionIndex *sessions, const TCurrentVisIds *current)
{
    QString out;
    out.reserve(qsizetype(scans.size()) * 96);
    for (const TScan *s : scans) {
        appendScanLine(out, *s, columns, pattern, sessions, current);
        out += QLatin1Char('\n');
    }
    return out;
}

// Names go through csvField with Quoted as always, so a name holding a comma, a quote or a line
// break is quoted even in an unquoted column. Text columns' names are not written as formulas.
QString exportHeaderLine(const TExportColumns &columns, const TScanSession &session)
{
    QString out;
    bool first = true;
    for (const TExportColumn &c : columns) {
        if (!c.Export)
            continue;
        if (!first)
            out += QLatin1Char(',');
        first = false;
        QString name = scanFieldCaption(c.Field, session);
        if (name.isEmpty())
            name = scanFieldName(c.Field);
        out += csvField(name, c.Quoted);
    }
    return out;
}

// Example: a"b gives "a""b", and abc stays abc unless always is set. An empty value with always
// set becomes two double quotes.
QString csvField(const QString &value, bool always)
{
    const bool quote = always || std::any_of(value.cbegin(), value.cend(), [](QChar c) {
        return c == u',' || c == u'"' || c == u'\r' || c == u'\n';
    });
    if (!quote)
        return value;
    return QLatin1Char('"') + QString(value).replace(QLatin1Char('"'), QLatin1String("\"\""))
        + QLatin1Char('"');
}

namespace {
// Calls line(text of the line) for each line of a text as a multi-line text box splits it.
template<typename Fn> void forEachLine(QStringView text, Fn line)
{
    // Each break character ends a line, and a CR directly followed by LF counts as one break, so
    // "a\r\nb" is two lines. Text after the last break is a line, but a final break adds no empty
    // line: "a\n\nb" gives "a", "", "b", while "a\n" gives only "a" and an empty text gives none.
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c != u'\n' && c != u'\r' && c != 0x2028 && c != 0x2029)
            continue;
        line(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < n)
        line(text.mid(start));
}
} // namespace

QStringList textLines(const QString &text)
{
    QStringList lines;
    forEachLine(text, [&](QStringView l) { lines << l.toString(); });
    return lines;
}

// Splits as textLines does, without building a list: "a\rb" gives "a\r\nb\r\n". The reserve
// estimates one extra character for every 32.
QString crlfLines(QStringView text)
{
    QString out;
    out.reserve(text.size() + text.size() / 32 + 2);
    forEachLine(text, [&](QStringView l) {
        out += l;
        out += QLatin1String("\r\n");
    });
    return out;
}

namespace {
// The byte of a UTF-16 unit in code page 1252; -1 when the page lacks it.
int cp1252Byte(char16_t c)
{
    // 0x80..0x9F of code page 1252; 0 where the page has no character (those bytes keep
    // their C1 control code point, as the system's conversion does).
    static const char16_t high[32]
        = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
            0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
            0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // ASCII and 0xA0..0xFF have the same code points in the page. Only 0x80..0x9F needs the table,
    // which is searched linearly, and the matching index gives the byte.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    for (int k = 0; k < 32; ++k)
        if (high[k] == c)
            return 0x80 + k;
    return -1;
}

// The length of the character at i: 2 for a surrogate pair, else 1.
qsizetype charLength(QStringView text, qsizetype i)
{
    // A high surrogate at the end of the text, or one without a low surrogate after it, counts as
    // a single unit.
    return QChar::isHighSurrogate(text[i].unicode()) && i + 1 < text.size()
            && text[i + 1].isLowSurrogate()
        ? 2
        : 1;
}
} // namespace

// Each UTF-16 unit gives at most one byte, so the buffer starts at text.size() and is truncated to
// what was written.
QByteArray toCodePage1252(QStringView text)
{
    QByteArray out;
    out.resize(text.size());
    char *p = out.data();
    qsizetype len = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int b = cp1252Byte(text[i].unicode());
        // A character outside the basic plane is one "?", not two.
        if (b < 0)
            i += charLength(text, i) - 1;
        p[len++] = b < 0 ? '?' : char(b);
    }
    out.truncate(len);
    return out;
}

// Counts the way toCodePage1252 writes "?", so a surrogate pair counts once. first holds the first
// such character and is empty when count is 0.
Cp1252Unencodable cp1252Unencodable(QStringView text)
{
    Cp1252Unencodable u;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (cp1252Byte(text[i].unicode()) >= 0)
            continue;
        const qsizetype n = charLength(text, i);
        if (u.count++ == 0)
            u.first = text.mid(i, n).toString();
        i += n - 1;
    }
    return u;
}

QByteArray csvEncode(QStringView fileText, TCsvEncoding encoding)
{
    // EF BB BF is the UTF-8 byte-order mark.
    if (encoding == TCsvEncoding::Utf8)
        return QByteArrayLiteral("\xEF\xBB\xBF") + fileText.toUtf8();
    return toCodePage1252(fileText);
}

// Every line, the last included, ends in CR LF. An empty list gives an empty code page 1252 file,
// or only the mark in UTF-8.
QByteArray csvFileBytes(const QStringList &lines, TCsvEncoding encoding)
{
    QString text;
    for (const QString &l : lines) {
        text += l;
        text += QLatin1String("\r\n");
    }
    return csvEncode(text, encoding);
}

namespace {
// A target that is there and is no regular file (a FIFO, /dev/null, a terminal, /dev/stdout
// into a pipe) is written into, as any Unix tool does: renaming a file over it would replace
// the device or pipe with a plain file.
bool writeIntoExisting(const QString &fileName, const QByteArray &bytes, QString *error)
{
    // Opening WriteOnly truncates a regular file, and unbuffered output makes a short write show
    // in write's return value.
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, f.errorString());
        return false;
    }
    if (f.write(bytes) != bytes.size()) {
        if (error)
            *error = QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, f.errorString());
        return false;
    }
    return true;
}
} // namespace

bool writeCsvFile(const QString &fileName, const QByteArray &bytes, QString *error)
{
    // Three cases. Nothing there or a regular file goes through QSaveFile; a folder fails with a
    // message; any other existing thing, such as a pipe or a device, is written into directly.
    const QFileInfo target(fileName);
    if (target.exists() && !target.isFile()) {
        if (target.isDir()) {
            if (error)
                *error = QStringLiteral("Cannot create file \"%1\". It is a folder.").arg(fileName);
            return false;
        }
        return writeIntoExisting(fileName, bytes, error);
    }
    // Written beside the target and renamed over it, so a full disk or a failed write never
    // leaves a half-written file in place of an earlier export.
    QSaveFile f(fileName);
    // Where no file can be made beside it (a device, a folder without write access), the
    // file is written in place.
    f.setDirectWriteFallback(true);
    // Unbuffered, so that a full disk shows in the write itself (see IniFile::save).
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, f.errorString());
        return false;
    }
    // A short write and a failed commit both report here. error is filled before cancelWriting, so
    // it carries the failing call's reason.
    if (f.write(bytes) != bytes.size() || !f.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, f.errorString());
        f.cancelWriting();
        return false;
    }
    return true;
}
