/*
 * Reads a file that pairs EIDs with visible IDs (delimited text, an Excel workbook or a DNL file)
 * into a TIdFile of accepted rows and refused lines, then prepares and applies the import. Text
 * and workbooks are first turned into CellRow lists, and rowsToIds then finds the EID and
 * visible-ID columns and settles duplicates. A DNL file skips the cells and comes as lookups from
 * VisIdsFromDNL. previewIdImport compares the rows with the lookups held for one creator, and
 * applyIdImport takes that preview, writes it to the cloud and only then to the local database.
 */
#include "VisIdImport.h"

#include "EidText.h"
#include "dbWriters.h"
#include "qzSQL.h"
#include "qzUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <unzip.h>

#include <algorithm>
#include <cmath>

namespace {
// One row of cells and the line it started on.
struct CellRow
{
    // 1-based: the line in the text (blank lines count), or the sheet's row number from its r
    // attribute.
    int line = 0;
    // Cells as read, untrimmed; a workbook row is padded with empty cells up to the highest column
    // it uses.
    QStringList cells;
};

// A workbook part larger than this is not read: no sheet of visible IDs comes near it.
constexpr qint64 kMaxPartBytes = 256LL << 20;
// The whole file's limit, checked before any reading; the error message at the size check states
// it as 512 MiB.
constexpr qint64 kMaxFileBytes = 512LL << 20;

QString cannotRead(const QString &fileName, const QString &why)
{
    return QStringLiteral("Cannot read %1: %2").arg(fileName, why);
}

// Splits one line at the delimiter; fields may be in double quotes (inner ones doubled).
QStringList splitLine(QStringView line, QChar delimiter)
{
    // A quote opens a quoted field only when the field so far is blank, and that blank is dropped.
    // A quote later in an unquoted field is kept as a character, and text after a closing quote is
    // appended: "ab"c gives abc.
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < line.size() && line[i + 1] == u'"') {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == u'"' && field.trimmed().isEmpty()) {
            field.clear();
            quoted = true;
        } else if (c == delimiter) {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field is always added, so a line without the delimiter gives one field and "a,"
    // gives two.
    fields << field;
    return fields;
}

// The delimiter most lines agree on: the one that gives the same count of two or more fields
// to the most of the first lines.
QChar findDelimiter(const QStringList &lines)
{
    QChar best;
    int bestScore = 0;
    // Candidates are tried in this order and a later one must score strictly higher, so ties go to
    // tab, then semicolon.
    for (const QChar d : {QChar(u'\t'), QChar(u';'), QChar(u',')}) {
        QHash<qsizetype, int> counts;
        int looked = 0;
        for (const QString &line : lines) {
            if (line.trimmed().isEmpty())
                continue;
            // Only the first 50 non-blank lines vote, so a large file costs no more to sniff.
            if (++looked > 50)
                break;
            const qsizetype n = splitLine(line, d).size();
            if (n >= 2)
                ++counts[n];
        }
        // Score is the size of the largest group of lines sharing one field count. Example: "a,b",
        // "c,d", "e;f,g" gives comma 3 (every line has 2 fields) and semicolon 1, so comma wins.
        int score = 0;
        for (int c : counts)
            score = std::max(score, c);
        if (score > bestScore) {
            bestScore = score;
            best = d;
        }
    }
    // Null when no candidate splits any line into two or more fields; readCsv reports that as a
    // single column.
    return best;
}

QString decodeText(const QByteArray &bytes)
{
    // UTF-8 without a byte-order mark is taken when it is valid UTF-8; code page 1252 otherwise.
    if (!bytes.startsWith("\xEF\xBB\xBF") && !bytes.startsWith("\xFF\xFE")
        && !bytes.startsWith("\xFE\xFF")) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8.decode(bytes);
        if (!utf8.hasError())
            return text;
    }
    // Text with any of these byte-order marks, or invalid UTF-8, goes to dnlLines, and its lines
    // are joined back with \n.
    return dnlLines(bytes).join(QLatin1Char('\n'));
}

bool readCsv(const QByteArray &bytes, std::vector<CellRow> &rows, QString &error)
{
    const QString text = decodeText(bytes);
    QStringList lines;
    qsizetype start = 0;
    // Runs one past the end so the last segment is added even without a final line break; \r\n
    // counts as one break and a lone \r as one.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u'\n' && text[i] != u'\r')
            continue;
        lines << text.mid(start, i - start);
        if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    const QChar delimiter = findDelimiter(lines);
    if (delimiter.isNull()) {
        error = QStringLiteral("it has one column; it needs a column of EIDs and one of visible "
                               "IDs, separated by commas, semicolons or tabs");
        return false;
    }
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (!lines[i].trimmed().isEmpty())
            rows.push_back({int(i + 1), splitLine(lines[i], delimiter)});
    return true;
}

// --- Excel workbooks: the zip archive through minizip, its XML through QXmlStreamReader ---

bool readPart(unzFile zip, const char *name, QByteArray &data, QString &error)
{
    // An absent part returns false with error left empty; callers use that to tell a missing
    // optional part from a damaged one.
    if (unzLocateFile(zip, name, 0) != UNZ_OK)
        return false;
    unz_file_info64 info {};
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK
        || qint64(info.uncompressed_size) > kMaxPartBytes) {
        error = QStringLiteral("its part %1 is damaged or too large").arg(QLatin1String(name));
        return false;
    }
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        error = QStringLiteral("its part %1 cannot be opened").arg(QLatin1String(name));
        return false;
    }
    data.clear();
    char buffer[1 << 16];
    int n = 0;
    while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) {
        data.append(buffer, n);
        if (data.size() > kMaxPartBytes) {
            n = -1;
            break;
        }
    }
    // A half-written or damaged archive fails here: a short part or a wrong checksum.
    const int closed = unzCloseCurrentFile(zip);
    if (n < 0 || closed != UNZ_OK) {
        error = QStringLiteral("it is not a complete Excel workbook (part %1 is damaged)")
                    .arg(QLatin1String(name));
        return false;
    }
    return true;
}

int columnOf(QStringView ref)
{
    int column = 0;
    for (QChar c : ref) {
        const char16_t u = c.toUpper().unicode();
        if (u < 'A' || u > 'Z')
            break;
        column = column * 26 + (u - 'A' + 1);
        if (column > 16384)
            return -1;
    }
    // Letters before the digits give the 1-based column, returned 0-based: "B12" gives 1, "AA3"
    // gives 26 (1*26+1-1). No letters, or more than 16384 columns, gives -1.
    return column - 1;
}

// The text of a <si> or <is>: its <t>, or the <t> of each of its runs, joined.
QString innerText(QXmlStreamReader &xml)
{
    QString text;
    const QString end = xml.name().toString();
    // Descends into <r> runs, skips other children such as run properties, and stops at the end
    // tag named like the element it started in.
    while (xml.readNextStartElement() || (xml.isEndElement() && xml.name() != end)) {
        if (xml.isStartElement() && xml.name() == u"t")
            text += xml.readElementText();
        else if (xml.isStartElement() && xml.name() != u"r")
            xml.skipCurrentElement();
        if (xml.hasError())
            break;
    }
    return text;
}

// A number cell as its digits when it is a whole number (an EID kept as a number), else as
// written.
QString numberText(const QString &v)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    // The limit is 1e16; an EID stored as a number, even shown as 9.82E+14, becomes its plain
    // digits "982000000000000" rather than scientific text.
    if (ok && std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15 * 10)
        return QString::number(qint64(d));
    return v;
}

bool readXlsx(const QString &fileName, std::vector<CellRow> &rows, QString &error)
{
    unzFile zip = unzOpen64(QFile::encodeName(fileName).constData());
    if (!zip) {
        error = QStringLiteral("it is not a complete Excel workbook (it may still be written, or "
                               "damaged)");
        return false;
    }
    const auto closeZip = qScopeGuard([&] { unzClose(zip); });
    QByteArray workbook, rels, shared, sheet;
    if (!readPart(zip, "xl/workbook.xml", workbook, error)) {
        if (error.isEmpty())
            error = QStringLiteral("it is not an Excel workbook (no xl/workbook.xml)");
        return false;
    }
    // The first sheet in the workbook's order, found through its relationship.
    QString firstId;
    {
        QXmlStreamReader xml(workbook);
        // Only the first <sheet> is used; its attribute with the local name "id" is the
        // relationship id, whatever its namespace prefix.
        while (!xml.atEnd() && firstId.isEmpty())
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"sheet")
                for (const QXmlStreamAttribute &a : xml.attributes())
                    if (a.name() == u"id")
                        firstId = a.value().toString();
    }
    // Used when the relationships part is missing or names no target for that id.
    QString target = QStringLiteral("worksheets/sheet1.xml");
    // A missing relationships part leaves error empty and keeps the default; a damaged one sets
    // error, which the check below returns.
    if (readPart(zip, "xl/_rels/workbook.xml.rels", rels, error) && !firstId.isEmpty()) {
        QXmlStreamReader xml(rels);
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"Relationship"
                && xml.attributes().value(QStringLiteral("Id")) == firstId)
                target = xml.attributes().value(QStringLiteral("Target")).toString();
    }
    if (!error.isEmpty())
        return false;
    // Targets are relative to xl/ unless they start with a slash, which makes them relative to the
    // archive's root.
    if (target.startsWith(QLatin1Char('/')))
        target = target.mid(1);
    else
        target.prepend(QStringLiteral("xl/"));
    QStringList strings;
    // Shared strings are optional: a workbook with only inline or number cells has no such part.
    if (readPart(zip, "xl/sharedStrings.xml", shared, error)) {
        QXmlStreamReader xml(shared);
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"si")
                strings << innerText(xml);
        if (xml.hasError()) {
            error
                = QStringLiteral("it is not a complete Excel workbook (%1)").arg(xml.errorString());
            return false;
        }
    }
    if (!error.isEmpty())
        return false;
    if (!readPart(zip, target.toUtf8().constData(), sheet, error)) {
        if (error.isEmpty())
            error = QStringLiteral("its first sheet is missing");
        return false;
    }
    QXmlStreamReader xml(sheet);
    CellRow row;
    int nextRow = 1;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"row") {
            bool ok = false;
            const int r = xml.attributes().value(QStringLiteral("r")).toInt(&ok);
            // A row without a usable r number follows the previous one, so line numbers stay in
            // order.
            row = {ok ? r : nextRow, {}};
            nextRow = row.line + 1;
        } else if (xml.isEndElement() && xml.name() == u"row") {
            // Rows whose cells are all blank are dropped, as blank lines are in text.
            if (std::any_of(row.cells.cbegin(), row.cells.cend(),
                    [](const QString &c) { return !c.trimmed().isEmpty(); }))
                rows.push_back(row);
        } else if (xml.isStartElement() && xml.name() == u"c") {
            const QString type = xml.attributes().value(QStringLiteral("t")).toString();
            int column = columnOf(xml.attributes().value(QStringLiteral("r")));
            if (column < 0)
                column = int(row.cells.size());
            QString value;
            while (xml.readNextStartElement()) {
                if (xml.name() == u"v")
                    value = xml.readElementText();
                else if (xml.name() == u"is")
                    value = innerText(xml);
                else
                    xml.skipCurrentElement();
            }
            if (type == u"s") {
                bool ok = false;
                const int i = value.toInt(&ok);
                // A shared-string index outside the table gives an empty cell instead of a
                // failure.
                value = ok && i >= 0 && i < strings.size() ? strings[i] : QString();
            } else if (type.isEmpty() || type == u"n") {
                value = numberText(value);
            }
            while (row.cells.size() <= column)
                row.cells << QString();
            row.cells[column] = value;
        }
    }
    if (xml.hasError()) {
        error = QStringLiteral("it is not a complete Excel workbook (%1)").arg(xml.errorString());
        return false;
    }
    return true;
}

// --- the columns ---

QString cellText(QString text)
{
    // Also strips the ="..." wrapper with which spreadsheets are told to keep a value as text:
    // ="0012" gives 0012. The size check keeps a bare =" from being cut to a negative length.
    text = text.trimmed();
    if (text.startsWith(QLatin1String("=\"")) && text.endsWith(QLatin1Char('"'))
        && text.size() >= 3)
        text = text.mid(2, text.size() - 3).trimmed();
    return text;
}

bool looksLikeEid(const QString &text)
{
    const EidReading r = readEid(text);
    // A rounded reading counts here so that a column of EIDs mangled by a spreadsheet is still
    // found; rowsToIds then refuses those rows with readEid's problem.
    return r.ok || r.rounded;
}

int headingColumn(const QStringList &headings, std::initializer_list<const char *> words, int not_)
{
    // Words are tried in order, so an earlier word wins over an earlier column; not_ keeps the EID
    // column from also being taken for the visible one (a heading such as "EID tag").
    for (const char *w : words)
        for (int c = 0; c < headings.size(); ++c)
            if (c != not_ && headings[c].contains(QLatin1String(w), Qt::CaseInsensitive))
                return c;
    return -1;
}

bool rowsToIds(std::vector<CellRow> &rows, TIdFile &file)
{
    if (rows.empty()) {
        file.error = QStringLiteral("it holds no lines");
        return false;
    }
    qsizetype width = 0;
    // The widest row sets the number of columns, so short rows do not hide a column.
    for (const CellRow &r : rows)
        width = std::max(width, r.cells.size());
    if (width < 2) {
        file.error = QStringLiteral("it has one column; it needs a column of EIDs and one of "
                                    "visible IDs");
        return false;
    }
    // A header: a first row with no EID in it and some text in it.
    const QStringList &first = rows.front().cells;
    // A header has no EID-looking cell and at least one non-blank cell that is not a number; a
    // first row of only numbers is read as data.
    const bool header = std::none_of(first.cbegin(), first.cend(), looksLikeEid)
        && std::any_of(first.cbegin(), first.cend(), [](const QString &c) {
               bool number = false;
               c.trimmed().toDouble(&number);
               return !c.trimmed().isEmpty() && !number;
           });
    int eidColumn = -1;
    int visibleColumn = -1;
    if (header) {
        eidColumn = headingColumn(first, {"rfid", "eid", "electronic"}, -1);
        visibleColumn = headingColumn(first,
            {"visible", "visual", "vid", "tag number", "tag no", "management", "tag"}, eidColumn);
    }
    // The header, when there is one, is not counted and not imported.
    const size_t from = header ? 1 : 0;
    if (eidColumn < 0) {
        std::vector<int> eids(size_t(width), 0);
        for (size_t i = from; i < rows.size(); ++i)
            for (int c = 0; c < rows[i].cells.size(); ++c)
                if (looksLikeEid(cellText(rows[i].cells[c])))
                    ++eids[size_t(c)];
        // max_element takes the first of equal counts, so the leftmost column wins a tie.
        const auto most = std::max_element(eids.begin(), eids.end());
        if (*most > 0)
            eidColumn = int(most - eids.begin());
    }
    if (eidColumn < 0) {
        file.error = QStringLiteral("no column of it holds EIDs");
        return false;
    }
    if (visibleColumn < 0) {
        std::vector<int> filled(size_t(width), 0);
        for (size_t i = from; i < rows.size(); ++i)
            for (int c = 0; c < rows[i].cells.size(); ++c)
                if (c != eidColumn && !cellText(rows[i].cells[c]).isEmpty()
                    && !looksLikeEid(cellText(rows[i].cells[c])))
                    ++filled[size_t(c)];
        const auto most = std::max_element(filled.begin(), filled.end());
        if (*most > 0)
            visibleColumn = int(most - filled.begin());
    }
    if (visibleColumn < 0) {
        file.error = QStringLiteral("no column of it holds visible IDs");
        return false;
    }

    QHash<QString, size_t> at; // EID -> its row in file.rows
    QHash<QString, bool> conflicting;
    for (size_t i = from; i < rows.size(); ++i) {
        const CellRow &r = rows[i];
        // The EID cell goes to readEid as read, while the visible ID is cleaned by cellText.
        const QString eidText = eidColumn < r.cells.size() ? r.cells[eidColumn] : QString();
        const QString visible
            = cellText(visibleColumn < r.cells.size() ? r.cells[visibleColumn] : QString());
        const EidReading eid = readEid(eidText);
        if (!eid.ok) {
            file.refused.push_back({r.line, eid.problem});
            continue;
        }
        if (visible.isEmpty()) {
            file.refused.push_back(
                {r.line, QStringLiteral("EID %1 has no visible ID").arg(eid.eid)});
            continue;
        }
        const auto found = at.constFind(eid.eid);
        if (found == at.cend()) {
            at.insert(eid.eid, file.rows.size());
            file.rows.push_back({r.line, eid.eid, visible});
            continue;
        }
        const TIdRow &earlier = file.rows[*found];
        if (earlier.visibleId == visible)
            continue; // the same pair twice
        // The later, conflicting line is refused now; the earlier line stays in file.rows until
        // the removal below refuses it too.
        conflicting.insert(eid.eid, true);
        file.refused.push_back({r.line,
            QStringLiteral("EID %1 has the visible ID %2 here and %3 on line %4")
                .arg(eid.eid, visible, earlier.visibleId)
                .arg(earlier.line)});
    }
    // An EID given two visible IDs is not imported at all: which one is right is for the user.
    if (!conflicting.isEmpty()) {
        std::vector<TIdRow> kept;
        for (const TIdRow &r : file.rows) {
            if (!conflicting.contains(r.eid)) {
                kept.push_back(r);
                continue;
            }
            file.refused.push_back({r.line,
                QStringLiteral("EID %1 has another visible ID on a later line").arg(r.eid)});
        }
        file.rows = std::move(kept);
    }
    // Stable, so refusals for one line keep the order in which they were found.
    std::stable_sort(file.refused.begin(), file.refused.end(),
        [](const TIdRefusal &a, const TIdRefusal &b) { return a.line < b.line; });
    return true;
}

bool readDnl(const QString &fileName, TIdFile &file)
{
    TVisIDLookupList lookups;
    try {
        // Errors other than EConvertError are not caught here.
        lookups = VisIdsFromDNL(fileName, QString());
    } catch (const EConvertError &e) {
        file.error = dnlBadDateText(fileName, QString::fromUtf8(e.what()));
        return false;
    }
    if (lookups.empty()) {
        file.error = dnlNoEidsText(fileName);
        return false;
    }
    // The whole DNL file takes the first lookup's date, replacing the time readIdFile set.
    file.date = lookups.front()->Date;
    QHash<QString, size_t> at;
    QHash<QString, bool> conflicting;
    for (const auto &l : lookups) {
        const auto found = at.constFind(l->Eid);
        if (found == at.cend()) {
            at.insert(l->Eid, file.rows.size());
            file.rows.push_back({0, l->Eid, l->VisibleID});
        } else if (file.rows[*found].visibleId != l->VisibleID) {
            conflicting.insert(l->Eid, true);
        }
    }
    std::vector<TIdRow> kept;
    for (const TIdRow &r : file.rows) {
        if (conflicting.contains(r.eid))
            file.refused.push_back(
                {0, QStringLiteral("EID %1 has more than one visible ID in the file").arg(r.eid)});
        else
            kept.push_back(r);
    }
    file.rows = std::move(kept);
    FreeLookupList(lookups);
    return true;
}
} // namespace

TIdFile readIdFile(const QString &fileName)
{
    TIdFile file;
    const QString shown = QFileInfo(fileName).fileName();
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    QFile f(fileName);
    // Opened only to check that it can be read and to look at its size and first bytes; readers
    // that need the file name reopen it.
    if (!f.open(QIODevice::ReadOnly)) {
        file.error = cannotRead(fileName, f.errorString());
        return file;
    }
    if (f.size() == 0) {
        file.error = QStringLiteral("%1 is empty.").arg(fileName);
        return file;
    }
    if (f.size() > kMaxFileBytes) {
        file.error = cannotRead(fileName, QStringLiteral("it is larger than 512 MiB"));
        return file;
    }
    // A zip signature makes the file a workbook whatever its suffix; a DNL is only known by its
    // suffix.
    const QByteArray head = f.peek(4);
    // The date given to imported rows, unless the DNL reader replaces it.
    file.date = nowLocal();
    bool ok = false;
    std::vector<CellRow> rows;
    if (suffix == u"dnl") {
        file.kind = TIdFileKind::Dnl;
        f.close();
        ok = readDnl(fileName, file);
        file.ok = ok;
        return file;
    }
    if (suffix == u"xlsx" || head == QByteArray("PK\x03\x04", 4)) {
        file.kind = TIdFileKind::Xlsx;
        f.close();
        ok = readXlsx(fileName, rows, file.error);
    } else {
        file.kind = TIdFileKind::Csv;
        const QByteArray bytes = f.readAll();
        if (f.error() != QFileDevice::NoError) {
            file.error = cannotRead(fileName, f.errorString());
            return file;
        }
        // A file of only whitespace, or only the UTF-8 byte-order mark, is reported as empty
        // rather than as one column.
        if (bytes.trimmed().isEmpty() || bytes == "\xEF\xBB\xBF") {
            file.error = QStringLiteral("%1 is empty.").arg(fileName);
            return file;
        }
        ok = readCsv(bytes, rows, file.error);
    }
    if (ok)
        ok = rowsToIds(rows, file);
    // Errors ending in a full stop are already whole sentences and are left as they are; the rest
    // are reasons, wrapped with the file's name without its folder. The DNL path returned earlier,
    // so its messages are never wrapped.
    if (!ok && !file.error.endsWith(QLatin1Char('.')))
        file.error = QStringLiteral("Cannot import %1: %2.").arg(shown, file.error);
    file.ok = ok;
    return file;
}

TIdPreview previewIdImport(
    const TIdFile &file, const TVisIDLookupList &lookups, const QString &creator)
{
    TIdPreview p;
    p.refused = file.refused;
    p.date = file.date;
    // Only this creator's lookups are compared, so an EID held only by another creator counts as
    // added. If the list holds an EID twice for the creator, the later one is used.
    QHash<QString, const TVisIDLookup *> held;
    for (const auto &l : lookups)
        if (l->Creator == creator)
            held.insert(l->Eid, l.get());
    for (const TIdRow &r : file.rows) {
        const TVisIDLookup *l = held.value(r.eid, nullptr);
        if (!l)
            p.added.push_back(r);
        else if (l->VisibleID != r.visibleId)
            p.changed.push_back({r, l->VisibleID});
        else
            ++p.unchanged;
    }
    return p;
}

QJsonObject previewJson(const TIdPreview &preview)
{
    QJsonArray refused;
    for (const TIdRefusal &r : preview.refused)
        refused.append(
            QJsonObject {{QStringLiteral("Line"), r.line}, {QStringLiteral("Reason"), r.reason}});
    // Counts only for added, changed and unchanged; each refusal is listed with its line and
    // reason.
    return {{QStringLiteral("Added"), qint64(preview.added.size())},
        {QStringLiteral("Changed"), qint64(preview.changed.size())},
        {QStringLiteral("Unchanged"), qint64(preview.unchanged)},
        {QStringLiteral("Refused"), refused}};
}

QString previewText(const TIdPreview &preview, const QString &fileName)
{
    QString text = QStringLiteral("%1: Added %2, Changed %3, Unchanged %4, Refused %5\n")
                       .arg(fileName)
                       .arg(preview.added.size())
                       .arg(preview.changed.size())
                       .arg(preview.unchanged)
                       .arg(preview.refused.size());
    // Each change is listed with its old and new visible ID; added and unchanged rows are only
    // counted.
    for (const TIdChange &c : preview.changed)
        text += QStringLiteral("Changed %1: %2 -> %3\n")
                    .arg(c.row.eid, c.oldVisibleId, c.row.visibleId);
    for (const TIdRefusal &r : preview.refused)
        text += r.line > 0 ? QStringLiteral("Refused line %1: %2\n").arg(r.line).arg(r.reason)
                           : QStringLiteral("Refused: %1\n").arg(r.reason);
    return text;
}

TIdImportResult applyIdImport(const TIdPreview &preview, const QString &creator,
    const QString &dbFileName, const std::function<void(int, int)> &progress,
    const std::atomic<bool> *cancel)
{
    TIdImportResult result;
    // The store must open before the cloud is changed.
    if (!dbOpenScans(dbFileName)) {
        result.storeError = QStringLiteral("the database cannot be opened");
        return result;
    }
    dbClose();
    TVisIDLookupList lookups;
    const auto add = [&](const TIdRow &r) {
        auto l = std::make_unique<TVisIDLookup>();
        l->Creator = creator;
        l->Eid = r.eid;
        l->VisibleID = r.visibleId;
        l->Date = preview.date;
        lookups.push_back(std::move(l));
    };
    // Added and changed rows are written alike; each takes the preview's date.
    for (const TIdRow &r : preview.added)
        add(r);
    for (const TIdChange &c : preview.changed)
        add(c.row);
    result.cloud = storeDnlLookups(lookups, progress, cancel);
    // Any cloud failure, cancel or short count leaves the local database untouched; the result
    // text then tells the user the cloud's rows arrive with the next Collect Scans.
    if (result.cloud.failed > 0 || result.cloud.cancelled > 0
        || result.cloud.stored != int(lookups.size())) {
        FreeLookupList(lookups);
        return result;
    }
    if (!dbOpenScans(dbFileName)) {
        result.storeError = QStringLiteral("the database cannot be opened");
        FreeLookupList(lookups);
        return result;
    }
    {
        DbTransaction transaction;
        bool ok = transaction.active();
        // The loop stops at the first failure, and commit is then skipped.
        for (size_t i = 0; ok && i < lookups.size(); ++i) {
            const TVisIDLookup &l = *lookups[i];
            // A lookup the store holds keeps its other columns; a new one is written whole.
            ok = dbUpdateVisibleId(l.Creator, l.Eid, l.VisibleID, l.Date)
                && (dbChanges() > 0 || dbInsert(l));
        }
        if (ok)
            ok = transaction.commit();
        if (!ok)
            result.storeError = dbLastError();
        // True only when every write and the commit succeeded.
        result.storeWritten = ok;
    }
    dbClose();
    FreeLookupList(lookups);
    return result;
}

QString idImportResultText(const TIdImportResult &result, const QString &fileName)
{
    // Nothing reached the cloud and the store failed, as when the database could not be opened
    // before the cloud was touched.
    if (result.cloud.stored == 0 && result.cloud.failed == 0 && result.cloud.cancelled == 0
        && !result.storeError.isEmpty())
        return QStringLiteral("Nothing was imported from %1: %2.").arg(fileName, result.storeError);
    if (result.cloud.failed > 0 || result.cloud.cancelled > 0) {
        QString text = dnlImportSummary(fileName, result.cloud);
        // The summary's closing sentence is replaced, because here the local database was
        // deliberately left as it was.
        text.replace(
            QStringLiteral(" They reach this computer with the next Collect Scans."), QString());
        return text
            + QStringLiteral(" This computer's visible IDs were left as they were; those the "
                             "cloud took arrive with the next Collect Scans.");
    }
    // The cloud took everything but the local write failed, so the cloud and this computer
    // disagree until the next Collect Scans.
    if (!result.storeWritten)
        return QStringLiteral("Stored %1 visible IDs from %2 in the cloud, but this computer's "
                              "database did not take them: %3. They arrive with the next "
                              "Collect Scans.")
            .arg(result.cloud.stored)
            .arg(fileName, result.storeError);
    return QStringLiteral("Imported %1 visible IDs from %2.")
        .arg(result.cloud.stored)
        .arg(fileName);
}
