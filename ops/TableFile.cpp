#include "TableFile.h"

#include "ScanCsv.h"
#include "qzUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

#include <xlsxwriter.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString systemReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// The process's umask, read without changing it (umask() would race other threads' files).
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("Umask:"))
                return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
    }
    return 022;
}

// The bytes of a file, written beside its target and put in its place only when complete.
class AtomicFile
{
public:
    ~AtomicFile() { discard(); }

    bool open(const QString &target, QString &error)
    {
        m_target = target;
        const QFileInfo info(target);
        const QString folder = info.absolutePath();
        if (info.isDir()) {
            error = QStringLiteral("Cannot create file \"%1\". It is a folder.").arg(target);
            return false;
        }
        if (!QFileInfo(folder).isDir()) {
            error = QStringLiteral("Cannot create file \"%1\". The folder %2 does not exist.")
                        .arg(target, folder);
            return false;
        }
        // A pipe or device is written into, as any Unix tool does: a rename would replace it.
        m_intoExisting = info.exists() && !info.isFile();
        const QString tempFolder = m_intoExisting ? QDir::tempPath() : folder;
        m_tempFolder = QFile::encodeName(tempFolder);
        QByteArray pattern = QFile::encodeName(
            QDir(tempFolder).filePath(QLatin1Char('.') + info.fileName() + ".XXXXXX"));
        m_fd = ::mkstemp(pattern.data());
        if (m_fd < 0) {
            error
                = QStringLiteral("Cannot create file \"%1\". %2").arg(target, systemReason(errno));
            return false;
        }
        m_temp = pattern;
        // As a file made in place would be: the old file's mode, else the umask's.
        struct stat st
        {
        };
        const mode_t mode
            = !m_intoExisting && ::stat(QFile::encodeName(target).constData(), &st) == 0
            ? (st.st_mode & 07777)
            : (0666 & ~currentUmask());
        ::fchmod(m_fd, mode);
        return true;
    }

    // Where a library that opens files by name writes (it truncates what is there).
    const QByteArray &tempPath() const { return m_temp; }
    // A folder beside the target for a library's own scratch files.
    const QByteArray &tempFolder() const { return m_tempFolder; }

    bool write(const char *data, size_t size)
    {
        if (m_failed)
            return false;
        m_buffer.append(data, qsizetype(size));
        return m_buffer.size() < kBufferSize || flush();
    }

    bool commit(QString &error)
    {
        if (!flush() || ::fsync(m_fd) != 0 || (m_failed = true, ::close(m_fd) != 0)) {
            error = writeError(m_errno ? m_errno : errno);
            m_fd = -1;
            return false;
        }
        m_fd = -1;
        m_failed = false;
        if (m_intoExisting) {
            if (!copyInto(error))
                return false;
            discard();
            return true;
        }
        if (::rename(m_temp.constData(), QFile::encodeName(m_target).constData()) != 0) {
            error = writeError(errno);
            return false;
        }
        m_temp.clear();
        return true;
    }

    void discard()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        if (!m_temp.isEmpty())
            ::unlink(m_temp.constData());
        m_temp.clear();
    }

    QString writeError(int err) const
    {
        return QStringLiteral("Cannot write file \"%1\". %2").arg(m_target, systemReason(err));
    }
    QString failure() const { return writeError(m_errno); }

private:
    static constexpr qsizetype kBufferSize = 1 << 20;

    bool flush()
    {
        const char *p = m_buffer.constData();
        qsizetype left = m_buffer.size();
        while (left > 0 && !m_failed) {
            const ssize_t n = ::write(m_fd, p, size_t(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_errno = n < 0 ? errno : ENOSPC;
                m_failed = true;
                break;
            }
            p += n;
            left -= n;
        }
        m_buffer.clear();
        return !m_failed;
    }

    bool copyInto(QString &error)
    {
        QFile from(QFile::decodeName(m_temp));
        QFile to(m_target);
        if (!from.open(QIODevice::ReadOnly)
            || !to.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            error = QStringLiteral("Cannot create file \"%1\". %2").arg(m_target, to.errorString());
            return false;
        }
        while (!from.atEnd()) {
            const QByteArray chunk = from.read(kBufferSize);
            if (to.write(chunk) != chunk.size()) {
                error = QStringLiteral("Cannot write file \"%1\". %2")
                            .arg(m_target, to.errorString());
                return false;
            }
        }
        return true;
    }

    QString m_target;
    QByteArray m_temp;
    QByteArray m_tempFolder;
    QByteArray m_buffer;
    int m_fd = -1;
    int m_errno = 0;
    bool m_failed = false;
    bool m_intoExisting = false;
};

bool validPoint(const TTableRow &row)
{
    return row.hasPoint && std::isfinite(row.latitude) && std::isfinite(row.longitude)
        && !(row.latitude == 0.0 && row.longitude == 0.0) && std::abs(row.latitude) <= 90.0
        && std::abs(row.longitude) <= 180.0;
}

QString numberText(double v)
{
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}
} // namespace

// --- helpers -------------------------------------------------------------------------------

QString excelSheetName(const QString &title)
{
    QString name;
    for (const QChar c : title) {
        const bool forbidden = QStringView(u"[]:*?/\\").contains(c) || c.unicode() < 0x20;
        name += forbidden ? QLatin1Char(' ') : c;
    }
    name = name.trimmed();
    while (name.startsWith(QLatin1Char('\'')))
        name.remove(0, 1);
    if (name.size() > 31)
        name.truncate(QChar::isHighSurrogate(name[30].unicode()) ? 30 : 31);
    while (name.endsWith(QLatin1Char('\'')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    // Excel keeps "History" for itself.
    if (name.isEmpty() || name.compare(QLatin1String("History"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Scans");
    return name;
}

QString excelDateFormat(const QString &pattern)
{
    static const QStringList parts {QStringLiteral("YYYY"), QStringLiteral("YY"),
        QStringLiteral("MM"), QStringLiteral("DD"), QStringLiteral("HH"), QStringLiteral("SS")};
    const QString iso = QStringLiteral("yyyy-mm-dd hh:mm:ss");
    const QString upper = pattern.toUpper();
    for (qsizetype i = 0; i < upper.size();) {
        const QChar c = upper[i];
        if (!c.isLetter()) {
            if (!QStringView(u"/:- ").contains(c))
                return iso;
            ++i;
            continue;
        }
        qsizetype n = 1;
        while (i + n < upper.size() && upper[i + n] == c)
            ++n;
        if (!parts.contains(upper.mid(i, n)))
            return iso;
        i += n;
    }
    // Excel reads "mm" after "hh" as minutes, as the export's patterns do.
    return pattern.isEmpty() ? iso : pattern.toLower();
}

bool isPlainNumber(QStringView text)
{
    qsizetype i = 0;
    if (i < text.size() && text[i] == u'-')
        ++i;
    const qsizetype intStart = i;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
        ++i;
    const qsizetype intDigits = i - intStart;
    if (intDigits == 0 || (intDigits > 1 && text[intStart] == u'0'))
        return false;
    qsizetype fracDigits = 0;
    if (i < text.size() && text[i] == u'.') {
        ++i;
        const qsizetype fracStart = i;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
            ++i;
        fracDigits = i - fracStart;
        // "5." or "5.10" would not read back as written.
        if (fracDigits == 0 || text[i - 1] == u'0')
            return false;
    }
    // "-0" reads back as 0.
    if (text[0] == u'-' && intDigits == 1 && text[intStart] == u'0' && fracDigits == 0)
        return false;
    return i == text.size() && intDigits + fracDigits <= 15;
}

QString isoLocalDateTime(TDateTime dt)
{
    if (!std::isfinite(dt))
        return {};
    // The offset changes at most at whole hours: one look-up per hour of scans.
    static thread_local double cachedHour = std::nan("");
    static thread_local int cachedOffset = 0;
    const double hour = std::floor(dt * 24.0);
    if (hour != cachedHour) {
        try {
            cachedOffset = localOffsetAt(dt);
        } catch (const std::exception &) {
            // Inside the hour a clock change skips: the standard offset.
            cachedOffset = QTimeZone::systemTimeZone().standardTimeOffset(toQDateTime(dt, Qt::UTC));
        }
        cachedHour = hour;
    }
    static const TScanDatePattern pattern(QStringLiteral("YYYY-MM-DDTHH:MM:SS"));
    QString out;
    out.reserve(25);
    pattern.appendTo(out, dt);
    const int minutes = std::abs(cachedOffset) / 60;
    out += QLatin1Char(cachedOffset < 0 ? '-' : '+');
    out += QChar(u'0' + minutes / 600);
    out += QChar(u'0' + minutes / 60 % 10);
    out += QLatin1Char(':');
    out += QChar(u'0' + minutes % 60 / 10);
    out += QChar(u'0' + minutes % 10);
    return out;
}

// --- the writers ---------------------------------------------------------------------------

class TTableFile::Writer
{
public:
    virtual ~Writer() = default;
    virtual bool begin(const QString &fileName, const std::vector<TTableColumn> &columns) = 0;
    virtual bool row(const TTableRow &row) = 0;
    virtual bool finish() = 0;
    virtual void cancel() { file.discard(); }

    AtomicFile file;
    QString error;
    qint64 rows = 0;
    qint64 leftOut = 0;
};

namespace {
// Writers of text: rows are formatted into a buffer that goes to the file in large pieces.
class TextWriter : public TTableFile::Writer
{
protected:
    bool put()
    {
        if (m_text.size() < 1 << 17)
            return true;
        return drain();
    }
    bool drain()
    {
        const QByteArray bytes = m_text.toUtf8();
        m_text.clear();
        if (!file.write(bytes.constData(), size_t(bytes.size()))) {
            error = file.failure();
            return false;
        }
        return true;
    }
    bool close() { return drain() && file.commit(error); }
    QString m_text;
};

class CsvWriter : public TextWriter
{
public:
    CsvWriter(bool header, bool byteOrderMark)
        : m_header(header), m_byteOrderMark(byteOrderMark) { }

    bool begin(const QString &fileName, const std::vector<TTableColumn> &columns) override
    {
        m_columns = columns;
        if (!file.open(fileName, error))
            return false;
        // The byte-order mark by which spreadsheets know UTF-8.
        m_text = m_byteOrderMark ? QStringLiteral("\uFEFF") : QString();
        if (m_header) {
            for (size_t c = 0; c < columns.size(); ++c) {
                if (c)
                    m_text += QLatin1Char(',');
                m_text += csvField(columns[c].caption, columns[c].quoted);
            }
            m_text += QLatin1String("\r\n");
        }
        return true;
    }

    bool row(const TTableRow &row) override
    {
        for (size_t c = 0; c < m_columns.size(); ++c) {
            if (c)
                m_text += QLatin1Char(',');
            const QString &text = row.cells[c].text;
            if (m_columns[c].asText && text.size() <= 255)
                m_text += csvField(QStringLiteral("=") + csvField(text, true), true);
            else
                m_text += csvField(text, m_columns[c].quoted);
        }
        m_text += QLatin1String("\r\n");
        return put();
    }

    bool finish() override { return close(); }

private:
    bool m_header;
    bool m_byteOrderMark;
    std::vector<TTableColumn> m_columns;
};

// JSON string contents: quotes, backslashes and control characters escaped; a lone surrogate
// (no character at all) becomes U+FFFD.
void appendJsonString(QString &out, QStringView s)
{
    out += QLatin1Char('"');
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c == u'"' || c == u'\\') {
            out += QLatin1Char('\\');
            out += QChar(c);
        } else if (c < 0x20 || c == 0x7f) {
            out += QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0'));
        } else if (QChar::isHighSurrogate(c) && i + 1 < s.size()
            && QChar::isLowSurrogate(s[i + 1].unicode())) {
            out += s[i];
            out += s[++i];
        } else if (QChar::isSurrogate(c)) {
            out += QChar(0xFFFD);
        } else {
            out += QChar(c);
        }
    }
    out += QLatin1Char('"');
}

// XML 1.0 text: markup characters as entities, CR kept as a reference (a reader would turn it
// into LF), characters XML cannot hold at all as U+FFFD.
void appendXmlText(QString &out, QStringView s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        switch (c) {
        case u'&':
            out += QLatin1String("&amp;");
            continue;
        case u'<':
            out += QLatin1String("&lt;");
            continue;
        case u'>':
            out += QLatin1String("&gt;");
            continue;
        case u'"':
            out += QLatin1String("&quot;");
            continue;
        case u'\r':
            out += QLatin1String("&#13;");
            continue;
        default:
            break;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < s.size()
            && QChar::isLowSurrogate(s[i + 1].unicode())) {
            out += s[i];
            out += s[++i];
        } else if ((c < 0x20 && c != u'\t' && c != u'\n') || QChar::isSurrogate(c) || c == 0xFFFE
            || c == 0xFFFF) {
            out += QChar(0xFFFD);
        } else {
            out += QChar(c);
        }
    }
}

// Property and data names unique within a feature: a repeated caption gets " (2)" and so on.
std::vector<QString> uniqueNames(const std::vector<TTableColumn> &columns)
{
    std::vector<QString> names;
    for (const TTableColumn &c : columns) {
        QString name
            = c.caption.isEmpty() ? QStringLiteral("Column %1").arg(names.size() + 1) : c.caption;
        const QString base = name;
        for (int n = 2; std::find(names.begin(), names.end(), name) != names.end(); ++n)
            name = QStringLiteral("%1 (%2)").arg(base).arg(n);
        names.push_back(name);
    }
    return names;
}

// RFC 7946: a FeatureCollection of points, [longitude, latitude] in WGS 84.
class GeoJsonWriter : public TextWriter
{
public:
    bool begin(const QString &fileName, const std::vector<TTableColumn> &columns) override
    {
        m_columns = columns;
        for (const QString &name : uniqueNames(columns)) {
            QString key;
            appendJsonString(key, name);
            m_keys.push_back(key + QLatin1Char(':'));
        }
        if (!file.open(fileName, error))
            return false;
        m_text = QStringLiteral("{\"type\":\"FeatureCollection\",\"features\":[");
        return true;
    }

    bool row(const TTableRow &row) override
    {
        if (!validPoint(row)) {
            ++leftOut;
            return true;
        }
        m_text += rows ? QLatin1String(",\n") : QLatin1String("\n");
        m_text += QLatin1String("{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\","
                                "\"coordinates\":[");
        m_text += numberText(row.longitude);
        m_text += QLatin1Char(',');
        m_text += numberText(row.latitude);
        m_text += QLatin1String("]},\"properties\":{");
        for (size_t c = 0; c < m_columns.size(); ++c) {
            if (c)
                m_text += QLatin1Char(',');
            m_text += m_keys[c];
            const TTableCell &cell = row.cells[c];
            switch (m_columns[c].kind) {
            case TCellKind::Number:
                if (std::isfinite(cell.number))
                    m_text += numberText(cell.number);
                else
                    m_text += QLatin1String("null");
                break;
            case TCellKind::Date: {
                const QString iso = isoLocalDateTime(cell.number);
                if (iso.isEmpty())
                    m_text += QLatin1String("null");
                else
                    appendJsonString(m_text, iso);
                break;
            }
            default:
                // Values stay strings: a property of one type in every feature, as GIS
                // programs expect, and every character kept.
                appendJsonString(m_text, cell.text);
                break;
            }
        }
        m_text += QLatin1String("}}");
        ++rows;
        return put();
    }

    bool finish() override
    {
        m_text += QLatin1String("\n]}\n");
        return close();
    }

private:
    std::vector<TTableColumn> m_columns;
    std::vector<QString> m_keys;
};

// KML 2.2: a Document of Placemarks, each with its time, its data and its point.
class KmlWriter : public TextWriter
{
public:
    explicit KmlWriter(QString title) : m_title(std::move(title)) { }

    bool begin(const QString &fileName, const std::vector<TTableColumn> &columns) override
    {
        m_columns = columns;
        for (const QString &name : uniqueNames(columns)) {
            QString open = QStringLiteral("<Data name=\"");
            appendXmlText(open, name);
            open += QLatin1String("\"><value>");
            m_open.push_back(open);
        }
        if (!file.open(fileName, error))
            return false;
        m_text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n"
                                "<name>");
        appendXmlText(m_text, m_title);
        m_text += QLatin1String("</name>\n");
        return true;
    }

    bool row(const TTableRow &row) override
    {
        if (!validPoint(row)) {
            ++leftOut;
            return true;
        }
        m_text += QLatin1String("<Placemark><name>");
        appendXmlText(m_text, row.name);
        m_text += QLatin1String("</name>");
        // The first date is the scan's time, for the time slider of Google Earth.
        for (size_t c = 0; c < m_columns.size(); ++c) {
            if (m_columns[c].kind != TCellKind::Date)
                continue;
            const QString iso = isoLocalDateTime(row.cells[c].number);
            if (!iso.isEmpty())
                m_text += QLatin1String("<TimeStamp><when>") + iso
                    + QLatin1String("</when></TimeStamp>");
            break;
        }
        m_text += QLatin1String("<ExtendedData>");
        for (size_t c = 0; c < m_columns.size(); ++c) {
            m_text += m_open[c];
            const TTableCell &cell = row.cells[c];
            if (m_columns[c].kind == TCellKind::Date)
                m_text += isoLocalDateTime(cell.number);
            else if (m_columns[c].kind == TCellKind::Number)
                m_text += numberText(cell.number);
            else
                appendXmlText(m_text, cell.text);
            m_text += QLatin1String("</value></Data>");
        }
        m_text += QLatin1String("</ExtendedData><Point><coordinates>");
        m_text += numberText(row.longitude);
        m_text += QLatin1Char(',');
        m_text += numberText(row.latitude);
        m_text += QLatin1String("</coordinates></Point></Placemark>\n");
        ++rows;
        return put();
    }

    bool finish() override
    {
        m_text += QLatin1String("</Document>\n</kml>\n");
        return close();
    }

private:
    QString m_title;
    std::vector<TTableColumn> m_columns;
    std::vector<QString> m_open;
};

// An Excel workbook of one sheet, written row by row (libxlsxwriter's constant-memory mode:
// each row leaves memory once the next begins).
class XlsxWriter : public TTableFile::Writer
{
public:
    explicit XlsxWriter(const TTableOptions &options) : m_options(options) { }
    ~XlsxWriter() override { abandon(); }

    bool begin(const QString &fileName, const std::vector<TTableColumn> &columns) override
    {
        m_columns = columns;
        m_target = fileName;
        if (columns.size() > LXW_COL_MAX) {
            error = QStringLiteral("A sheet holds at most %1 columns.").arg(LXW_COL_MAX);
            return false;
        }
        if (!file.open(fileName, error))
            return false;
        lxw_workbook_options opt {};
        opt.constant_memory = LXW_TRUE;
        // Scratch files beside the target, not in a /tmp that may be memory.
        opt.tmpdir = const_cast<char *>(file.tempFolder().constData());
        opt.use_zip64 = LXW_TRUE;
        m_book = workbook_new_opt(file.tempPath().constData(), &opt);
        if (!m_book) {
            error = file.writeError(errno ? errno : EIO);
            return false;
        }
        const QByteArray sheetName = excelSheetName(m_options.title).toUtf8();
        m_sheet = workbook_add_worksheet(m_book, sheetName.constData());
        m_bold = workbook_add_format(m_book);
        format_set_bold(m_bold);
        m_date = workbook_add_format(m_book);
        format_set_num_format(m_date, m_options.excelDateFormat.toUtf8().constData());
        m_textFormat = workbook_add_format(m_book);
        format_set_num_format(m_textFormat, "@");
        if (!m_sheet) {
            error = QStringLiteral("Cannot write file \"%1\". The sheet cannot be made.")
                        .arg(fileName);
            return false;
        }
        m_widths.assign(columns.size(), 8);
        for (size_t c = 0; c < columns.size(); ++c) {
            if (!string(0, c, columns[c].caption, m_bold))
                return false;
            if (columns[c].kind == TCellKind::Date)
                widen(c, m_options.excelDateFormat.size());
        }
        worksheet_freeze_panes(m_sheet, 1, 0);
        return true;
    }

    bool row(const TTableRow &row) override
    {
        if (rows >= kXlsxMaxDataRows) {
            error = QStringLiteral("Cannot write file \"%1\". A sheet holds at most 1,048,575 rows "
                                   "after its header; nothing was written.")
                        .arg(m_target);
            return false;
        }
        const lxw_row_t r = lxw_row_t(rows + 1);
        for (size_t c = 0; c < m_columns.size(); ++c) {
            const TTableCell &cell = row.cells[c];
            bool ok = true;
            switch (m_columns[c].kind) {
            case TCellKind::Text:
                ok = string(r, c, cell.text, nullptr);
                break;
            case TCellKind::Number:
                ok = number(r, c, cell.number, nullptr, numberText(cell.number).size());
                break;
            case TCellKind::Date:
                // Before 1900 a spreadsheet has no date: the text then.
                ok = cell.number >= 1.0 ? number(r, c, cell.number, m_date, 0)
                                        : string(r, c, cell.text, nullptr);
                break;
            case TCellKind::Value:
                ok = isPlainNumber(cell.text)
                    ? number(r, c, cell.text.toDouble(), nullptr, cell.text.size())
                    : string(r, c, cell.text, nullptr);
                break;
            }
            if (!ok)
                return false;
        }
        ++rows;
        return true;
    }

    void cancel() override
    {
        abandon();
        file.discard();
    }

    bool finish() override
    {
        // The library does not look at its scratch file's writes: a full disk there would
        // give a workbook with rows missing.
        if (FILE *rowsFile = m_sheet->optimize_tmpfile;
            rowsFile && (std::fflush(rowsFile) != 0 || std::ferror(rowsFile))) {
            error = file.writeError(errno ? errno : ENOSPC);
            return false;
        }
        const lxw_col_t last = lxw_col_t(m_columns.empty() ? 0 : m_columns.size() - 1);
        if (!m_columns.empty())
            worksheet_autofilter(m_sheet, 0, 0, lxw_row_t(rows), last);
        for (size_t c = 0; c < m_columns.size(); ++c)
            worksheet_set_column(m_sheet, lxw_col_t(c), lxw_col_t(c), m_widths[c] + 2.0,
                m_columns[c].kind == TCellKind::Text ? m_textFormat : nullptr);
        const lxw_error e = workbook_close(m_book);
        m_book = nullptr;
        if (e != LXW_NO_ERROR) {
            error = QStringLiteral("Cannot write file \"%1\". %2")
                        .arg(m_target, QString::fromUtf8(lxw_strerror(e)));
            return false;
        }
        if (!wholeZip(file.tempPath())) {
            error = file.writeError(ENOSPC);
            return false;
        }
        return file.commit(error);
    }

private:
    void abandon()
    {
        if (!m_book)
            return;
        // Closing is the only way to free a workbook; what it writes is discarded.
        workbook_close(m_book);
        m_book = nullptr;
    }

    void widen(size_t c, qsizetype chars)
    {
        m_widths[c] = std::max(m_widths[c], double(std::min<qsizetype>(chars, 50)));
    }

    bool number(lxw_row_t r, size_t c, double v, lxw_format *format, qsizetype chars)
    {
        widen(c, chars);
        if (!std::isfinite(v))
            return check(worksheet_write_blank(m_sheet, r, lxw_col_t(c), format));
        return check(worksheet_write_number(m_sheet, r, lxw_col_t(c), v, format));
    }

    // The zip's end record closes the file: a write cut short lacks it.
    static bool wholeZip(const QByteArray &path)
    {
        QFile f(QFile::decodeName(path));
        if (!f.open(QIODevice::ReadOnly) || f.size() < 22 || !f.seek(f.size() - 22))
            return false;
        return f.read(4) == QByteArrayLiteral("PK\x05\x06");
    }

    bool string(lxw_row_t r, size_t c, const QString &text, lxw_format *format)
    {
        widen(c, text.size());
        if (text.isEmpty())
            return true;
        if (text.size() > 32767) {
            error = QStringLiteral("Cannot write file \"%1\". A cell holds at most 32,767 "
                                   "characters; one text has %2.")
                        .arg(m_target)
                        .arg(text.size());
            return false;
        }
        // A NUL would end the C string: it becomes U+FFFD like the other unwritable ones.
        // Excel reads "_xHHHH_" as an escaped character; such a text is kept by escaping its
        // underscore (the library escapes only the control characters).
        QByteArray utf8
            = text.contains(QLatin1String("_x")) ? escapeUnderscores(text).toUtf8() : text.toUtf8();
        if (utf8.contains('\0'))
            utf8.replace('\0', "\xEF\xBF\xBD");
        // Always a string cell: a text that starts with "=" is never a formula here.
        return check(worksheet_write_string(m_sheet, r, lxw_col_t(c), utf8.constData(), format));
    }

    static QString escapeUnderscores(const QString &text)
    {
        static const QRegularExpression escape(QStringLiteral("_(x[0-9A-Fa-f]{4}_)"));
        return QString(text).replace(escape, QStringLiteral("_x005F_\\1"));
    }

    bool check(lxw_error e)
    {
        if (e == LXW_NO_ERROR)
            return true;
        error = QStringLiteral("Cannot write file \"%1\". %2")
                    .arg(m_target, QString::fromUtf8(lxw_strerror(e)));
        return false;
    }

    TTableOptions m_options;
    std::vector<TTableColumn> m_columns;
    std::vector<double> m_widths;
    QString m_target;
    lxw_workbook *m_book = nullptr;
    lxw_worksheet *m_sheet = nullptr;
    lxw_format *m_bold = nullptr;
    lxw_format *m_date = nullptr;
    lxw_format *m_textFormat = nullptr;
};
} // namespace

// --- the file ------------------------------------------------------------------------------

TTableFile::TTableFile(TTableOptions options) : m_options(std::move(options)) { }

TTableFile::~TTableFile()
{
    cancel();
}

bool TTableFile::open(const QString &fileName, const std::vector<TTableColumn> &columns)
{
    switch (m_options.type) {
    case TTableType::Csv:
        m_writer = std::make_unique<CsvWriter>(m_options.csvHeader, m_options.csvByteOrderMark);
        break;
    case TTableType::Xlsx:
        m_writer = std::make_unique<XlsxWriter>(m_options);
        break;
    case TTableType::GeoJson:
        m_writer = std::make_unique<GeoJsonWriter>();
        break;
    case TTableType::Kml:
        m_writer = std::make_unique<KmlWriter>(m_options.title);
        break;
    }
    if (m_writer->begin(fileName, columns))
        return true;
    m_error = m_writer->error;
    cancel();
    return false;
}

bool TTableFile::add(const TTableRow &row)
{
    if (!m_writer)
        return false;
    if (m_writer->row(row))
        return true;
    m_error = m_writer->error;
    cancel();
    return false;
}

bool TTableFile::commit()
{
    if (!m_writer)
        return false;
    const bool ok = m_writer->finish();
    if (!ok)
        m_error = m_writer->error;
    // Kept for the counts; a failed commit has removed nothing of the target.
    m_writer->cancel();
    return ok;
}

void TTableFile::cancel()
{
    if (!m_writer)
        return;
    m_writer->cancel();
}

QString TTableFile::error() const
{
    return m_error;
}

qint64 TTableFile::rowsWritten() const
{
    return m_writer ? m_writer->rows : 0;
}

qint64 TTableFile::leftOut() const
{
    return m_writer ? m_writer->leftOut : 0;
}
