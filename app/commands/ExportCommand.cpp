/*
 * Runs the export command. The nait and eids types are passed to movementExportCommand; every
 * other type writes scans as csv, xlsx, geojson or kml, either to --out or to standard output. All
 * options are checked first, and any problem there is a usage error. The store is then opened, the
 * scans, sessions and lookups are read, and the store is closed before any output starts. Non-csv
 * output comes from writeScanTable. Csv is built here, block by block, in UTF-8 or code page 1252,
 * and characters that code page 1252 cannot hold are counted and reported.
 */
#include "CliCommon.h"

#include "ScanCsv.h"
#include "ScanFiles.h"
#include "qzSQL.h"
#include "qzTagSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {
// Splits a comma-separated list of field names into fields, keeping their order. Text that is
// empty or only whitespace gives an empty list and true. An unknown or repeated name sets problem
// and returns false; for example, "Eid, Eid" fails at the second entry.
bool parseFieldList(const QString &text, std::vector<TScanField> &fields, QString &problem)
{
    fields.clear();
    if (text.trimmed().isEmpty())
        return true;
    for (const QString &part : text.split(QLatin1Char(','))) {
        TScanField f {};
        if (!scanFieldFromName(part.trimmed(), f)) {
            problem = QStringLiteral("unknown field ") + part.trimmed();
            return false;
        }
        if (std::find(fields.begin(), fields.end(), f) != fields.end()) {
            problem = QStringLiteral("field given twice: ") + part.trimmed();
            return false;
        }
        fields.push_back(f);
    }
    return true;
}

// The raw option values. The two *Set flags separate an option given with an empty value from one
// not given at all. An empty --fields selects no columns, while a missing --fields selects the
// default columns.
struct ExportOptions
{
    QString session;
    QString eid;
    bool fieldsSet = false;
    QString fields;
    QString quoted;
    QString text;
    QString type;
    bool dateFormatSet = false;
    QString dateFormat;
    QString encoding;
    bool header = false;
    QString out;
};

// "U+4E2D": the code point of one character.
QString codePoint(const QString &character)
{
    // toUcs4 joins a surrogate pair into one code point, so a character above U+FFFF prints with
    // five or more hex digits. An empty string gives U+0000, and toUpper capitalises only the hex
    // digits.
    const QList<uint> ucs4 = character.toUcs4();
    return QStringLiteral("U+%1")
        .arg(ucs4.isEmpty() ? 0u : ucs4.first(), 4, 16, QLatin1Char('0'))
        .toUpper();
}

} // namespace

int exportCommand(const Call &c)
{
    // The type is checked before anything else, so nait and eids exports follow their own option
    // rules and skip all the checks below.
    if (const QString t = c.parser.value(c.opt.type).toLower(); t == u"nait" || t == u"eids")
        return movementExportCommand(c, t == u"nait");
    ExportOptions o;
    o.session = c.parser.value(c.opt.session);
    o.eid = c.parser.value(c.opt.eid);
    o.fieldsSet = c.parser.isSet(c.opt.fields);
    o.fields = c.parser.value(c.opt.fields);
    o.quoted = c.parser.value(c.opt.quoted);
    o.text = c.parser.value(c.opt.text);
    o.type = c.parser.value(c.opt.type);
    o.dateFormatSet = c.parser.isSet(c.opt.dateFormat);
    o.dateFormat = c.parser.value(c.opt.dateFormat);
    o.encoding = c.parser.value(c.opt.encoding);
    o.header = c.parser.isSet(c.opt.header);
    o.out = c.parser.value(c.opt.out);
    const QString &dbFileName = c.dbFileName;
    QString problem;
    std::vector<TScanField> fields;
    std::vector<TScanField> quoted;
    std::vector<TScanField> asText;
    // --fields is parsed only when it is given. --quoted and --text are always parsed, and a blank
    // value gives an empty list.
    if (!parseFieldList(o.fieldsSet ? o.fields : QString(), fields, problem)
        || !parseFieldList(o.quoted, quoted, problem) || !parseFieldList(o.text, asText, problem))
        return usageError(problem);
    if (c.parser.isSet(c.opt.sender) || c.parser.isSet(c.opt.receiver)
        || c.parser.isSet(c.opt.date))
        return usageError(QStringLiteral("--sender, --receiver and --date are for a nait file"));
    // values() counts repeated options, so "--session A --session B" fails here.
    if (c.parser.values(c.opt.session).size() > 1)
        return usageError(QStringLiteral("one --session only, but for a nait or eids file"));
    // The type comes from the extension of --out unless --type names one explicitly.
    TExportType type = exportTypeOfFileName(o.out);
    if (!o.type.isEmpty() && !exportTypeFromName(o.type, type))
        return usageError(
            QStringLiteral("unknown type %1 (csv, xlsx, geojson, kml, nait or eids)").arg(o.type));
    if (type == TExportType::Xlsx && o.out.isEmpty())
        return usageError(QStringLiteral("an xlsx file needs --out FILE"));
    // These options shape only the csv bytes built in this function, so they are refused for every
    // other type.
    if (type != TExportType::Csv
        && (!o.quoted.isEmpty() || !o.text.isEmpty() || !o.encoding.isEmpty() || o.header))
        return usageError(QStringLiteral("--quoted, --text, --encoding and --header are for "
                                         "csv only; a %1 file has its own header and is UTF-8")
                              .arg(exportTypeName(type)));
    const QString encoding = o.encoding.toLower();
    // Encoding names are matched case-insensitively: utf-8 or utf8 selects UTF-8, and empty,
    // cp1252 or windows-1252 selects code page 1252.
    const bool utf8 = encoding == u"utf-8" || encoding == u"utf8";
    if (!utf8 && !encoding.isEmpty() && encoding != u"cp1252" && encoding != u"windows-1252")
        return usageError(QStringLiteral("unknown encoding %1 (cp1252 or utf-8)").arg(o.encoding));
    TExportColumns columns;
    if (!o.fieldsSet) {
        columns = defaultExportColumns();
    } else {
        for (TScanField f : fields)
            columns.push_back({f, true, false});
    }
    // The quoted and text flags of every column are set again from the two lists, overriding
    // whatever the default columns carried. A listed field that is not among the columns has no
    // effect.
    for (TExportColumn &column : columns) {
        column.Quoted = std::find(quoted.begin(), quoted.end(), column.Field) != quoted.end();
        column.Text = std::find(asText.begin(), asText.end(), column.Field) != asText.end();
    }

    // As the dialog opens: the stored pattern when it is one of the list, else the first.
    TTagSettings settings;
    settings.Load();
    int format = scanDateFormatIndex(o.dateFormatSet ? o.dateFormat : settings.ScanDateFormat);
    // A stored pattern that is unknown falls back to the first format without comment, but an
    // unknown pattern given with --date-format is a usage error.
    if (format < 0 && o.dateFormatSet)
        return usageError(QStringLiteral("unknown date format ") + o.dateFormat);
    if (format < 0)
        format = 0;

    if (!dbOpenScans(dbFileName))
        return cannotOpen(dbFileName);
    QString why;
    TScanList scans = QueryScans(o.session, o.eid, &why);
    // A non-empty why means the read failed, and nothing is printed even if some scans came back.
    if (!why.isEmpty())
        return cannotRead(dbFileName, why);
    // The header names the values as the dialog does: by the session shown, and for all
    // scans or an animal's by the All Scans view's names.
    TScanSession named;
    named.Name = o.eid.isEmpty() ? QStringLiteral("All Scans") : o.eid;
    named.Value1Name = QStringLiteral("Value 1");
    named.Value2Name = QStringLiteral("Value 2");
    named.Value3Name = QStringLiteral("Value 3");
    // The sessions give the Session and SessionDate fields, and the names of one session's
    // values.
    const TScanSessionList sessions = QueryScanSessions(&why);
    if (!why.isEmpty())
        return cannotRead(dbFileName, why);
    const TSessionIndex index = sessionIndex(sessions);
    const TVisIDLookupList lookups = QueryLookups(&why);
    if (!why.isEmpty())
        return cannotRead(dbFileName, why);
    const TCurrentVisIds current = currentVisIds(lookups, c.parser.isSet(c.opt.currentVisibleIds));
    // The session's own value names are used only when there is no --eid and the given session
    // exists; otherwise the header uses "All Scans" or the EID.
    if (o.eid.isEmpty() && !o.session.isEmpty())
        if (const TScanSession *s = index.value(o.session, nullptr))
            named = *s;
    // The store is closed before any output is made, so it is not held open while the file is
    // written.
    dbClose();
    if (scans.empty()) {
        err() << "No scans to export\n";
        return 1;
    }
    // refs points into scans, which owns the records and lives until the function returns.
    TScanRefs refs;
    refs.reserve(scans.size());
    for (const auto &s : scans)
        refs.push_back(s.get());
    if (type != TExportType::Csv) {
        // For standard output the file is made whole first, so a failure prints nothing.
        QTemporaryDir scratch;
        // The scratch folder is removed when it goes out of scope, which takes the staged file
        // with it after it has been copied to standard output.
        const QString target = o.out.isEmpty()
            ? scratch.filePath(QStringLiteral("scans.") + exportTypeName(type))
            : o.out;
        const TScanFileResult r = writeScanTable(
            target, type, refs, columns, ScanDateFormats()[format], named, index, {}, &current);
        // Scans left out are reported even when the write succeeds.
        if (r.leftOut > 0)
            err() << leftOutText(r.leftOut) << '\n';
        if (!r.ok) {
            err() << r.error << '\n';
            return 1;
        }
        if (o.out.isEmpty()) {
            QFile made(target);
            QFile stdOut;
            if (!made.open(QIODevice::ReadOnly) || !stdOut.open(stdout, QIODevice::WriteOnly)) {
                err() << "Cannot write to standard output. " << made.errorString() << '\n';
                return 1;
            }
            // The staged file is copied in 1 MiB reads.
            while (!made.atEnd())
                stdOut.write(made.read(1 << 20));
        }
        return 0;
    }
    const TScanDatePattern pattern(ScanDateFormats()[format], regionalSeparators());
    // The export dialog's bytes for the same choice, made a block of scans at a time so that
    // the whole text never stands beside the scans and the bytes. A block's text ends with its
    // last line's break, so its lines are those the whole text would have.
    QByteArray bytes
        = csvEncode(QStringView(), utf8 ? TCsvEncoding::Utf8 : TCsvEncoding::CodePage1252);
    Cp1252Unencodable lost;
    // Adds each piece of text to bytes in the chosen encoding. For code page 1252 it also counts
    // the characters that cannot be encoded, and it keeps the first such character from the first
    // piece that has any, since lost.first changes only while the count is still zero.
    const auto add = [&](QStringView text) {
        if (utf8) {
            bytes += text.toUtf8();
            return;
        }
        bytes += toCodePage1252(text);
        const Cp1252Unencodable here = cp1252Unencodable(text);
        if (lost.count == 0)
            lost.first = here.first;
        lost.count += here.count;
    };
    if (o.header)
        add(exportHeaderLine(columns, named) + QLatin1String("\r\n"));
    // A list of 10000 scans, for example, is processed as blocks 0–4095, 4096–8191 and 8192–9999.
    constexpr size_t kBlock = 4096;
    for (size_t from = 0; from < refs.size(); from += kBlock) {
        const TScanRefs block(refs.begin() + qsizetype(from),
            refs.begin() + qsizetype(std::min(refs.size(), from + kBlock)));
        add(crlfLines(exportText(block, columns, pattern, &index, &current)));
    }
    if (!utf8) {
        // Written as before, so scripts go on working, but not silently.
        if (lost.count > 0) {
            err() << "kestrun-cli: " << lost.count
                  << (lost.count == 1 ? " character cannot" : " characters cannot")
                  << " be written in code page 1252 and " << (lost.count == 1 ? "was" : "were")
                  << " written as \"?\"; the first is \"" << lost.first << "\" ("
                  << codePoint(lost.first) << "). Give --encoding utf-8 to keep them.\n";
            err().flush();
        }
    }
    if (o.out.isEmpty()) {
        // The encoded bytes are written straight to stdout, bypassing the out() text stream, so
        // the chosen encoding is kept.
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (!writeCsvFile(o.out, bytes, &problem)) {
        err() << problem << '\n';
        return 1;
    }
    return 0;
}
