/*
 * Writes a table of rows to a CSV, Excel workbook, GeoJSON or KML file through one front,
 * TTableFile, which picks a Writer subclass by the options' type. The order of calls is open
 * (which begins the writer), then add for each row, then commit or cancel; any failure copies the
 * writer's message into the file's error and cancels. Every writer writes through an AtomicFile:
 * the bytes go to a temporary file, which replaces the target only when it is complete, so a
 * failure or cancel leaves the target as it was. The text writers build UTF-8 in a Bytes buffer
 * that goes to the file in 1 MiB blocks, while the workbook writer has libxlsxwriter write to the
 * temporary file by name. The map writers skip rows without a usable position and count them.
 */
#include "TableFile.h"

#include "ScanCsv.h"
#include "qzUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The message strerror gives for an errno value, in the local 8-bit encoding, appended to the file
// errors below.
QString systemReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// The process's umask, read without changing it (umask() would race other threads' files).
mode_t currentUmask()
{
    // Linux shows the umask in this file as an octal field; the text after the six-character
    // "Umask:" tag is parsed in base 8, so "0022" gives 022.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("Umask:"))
                return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
    }
    // When the file cannot be read or has no Umask line, 022 is assumed, so a new file gets 0666 &
    // ~022 = 0644.
    return 022;
}

// The bytes of a file, written beside its target and put in its place only when complete.
class AtomicFile
{
public:
    // Destruction without a commit closes and unlinks the temporary file, so an abandoned write
    // leaves the target untouched.
    ~AtomicFile() { discard(); }

    // Must come first. It records the target, refuses a folder or a missing parent folder, and
    // creates a uniquely named hidden temporary file. On any failure it returns false with a
    // message in error, and no file is left behind.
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
        // A device or pipe may sit in a folder such as /dev, so its temporary file goes to the
        // system temp folder. A regular target's temporary file goes beside it, so that the final
        // rename stays within one file system.
        const QString tempFolder = m_intoExisting ? QDir::tempPath() : folder;
        m_tempFolder = QFile::encodeName(tempFolder);
        // For the target /data/out.kml the pattern is /data/.out.kml.XXXXXX. mkstemp replaces the
        // six X's in this buffer in place, which is why the buffer is mutable and is then kept as
        // the temporary path.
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
        // mkstemp creates the file with mode 0600, so without this step the result would lose its
        // permissions. An existing regular target keeps its permission bits (0640 stays 0640). A
        // new target, or the copy for a pipe, gets 0666 less the umask.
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

    // Appends to a buffer and writes the buffer out once it reaches 1 MiB. After any failure every
    // later call returns false at once, and the first errno stays in m_errno.
    bool write(const char *data, size_t size)
    {
        if (m_failed)
            return false;
        // A large block goes to the file as it is, without a copy.
        if (m_buffer.isEmpty() && qsizetype(size) >= kBufferSize)
            return writeAll(data, size);
        m_buffer.append(data, qsizetype(size));
        // True while the buffer is still below 1 MiB; at or above it, the whole buffer is written
        // and that write's result is returned.
        return m_buffer.size() < kBufferSize || flush();
    }

    // Writes out the buffer, then syncs and closes the temporary file. It then renames that file
    // over the target, or, for a pipe or device, copies it in and removes it. On a failure, error
    // holds the message and the target is unchanged; the temporary file stays until discard() or
    // the destructor removes it.
    bool commit(QString &error)
    {
        // The comma sets m_failed before close, so a later write() on the closed descriptor
        // returns false. An errno saved by a failed write comes before the errno of fsync or
        // close.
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
            // The data is now in the pipe or device; only the temporary copy is removed.
            discard();
            return true;
        }
        // rename replaces the target in one step: a reader sees either the old file or the
        // complete new one.
        if (::rename(m_temp.constData(), QFile::encodeName(m_target).constData()) != 0) {
            error = writeError(errno);
            return false;
        }
        // Cleared so that discard() and the destructor do not unlink this name, which is now the
        // target.
        m_temp.clear();
        return true;
    }

    // Closes the descriptor if it is still open and unlinks the temporary file. A second call, or
    // a call after a successful commit, does nothing.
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
    // The message for the errno saved by the first failing write, for callers that only got false
    // from write().
    QString failure() const { return writeError(m_errno); }

private:
    // 1 MiB: the buffer size at which bytes are written out, and the block size that skips the
    // buffer.
    static constexpr qsizetype kBufferSize = 1 << 20;
    // 8 MiB of written data between requests to start writeback.
    static constexpr off_t kWritebackStep = off_t(8) << 20;

    // Writes out and empties the buffer even when the write fails. With an empty buffer it writes
    // nothing and returns false only if a failure is already recorded.
    bool flush()
    {
        const bool ok = writeAll(m_buffer.constData(), size_t(m_buffer.size()));
        m_buffer.clear();
        return ok;
    }

    // Loops because write() may take fewer bytes than offered, and retries a call cut short by a
    // signal. A return of 0 makes no progress, so it is recorded as a full disk (ENOSPC).
    bool writeAll(const char *p, size_t left)
    {
        while (left > 0 && !m_failed) {
            const ssize_t n = ::write(m_fd, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_errno = n < 0 ? errno : ENOSPC;
                m_failed = true;
                break;
            }
            p += n;
            left -= size_t(n);
            m_written += n;
        }
        // The disk starts on what is written while the rest is made, so that the sync at the
        // end has less to wait for.
        if (!m_failed && m_written - m_started >= kWritebackStep) {
            ::sync_file_range(m_fd, m_started, m_written - m_started, SYNC_FILE_RANGE_WRITE);
            // After 20 MiB written in 1 MiB blocks, writeback has been started at 8 and at 16 MiB,
            // each time for the 8 MiB since the previous start.
            m_started = m_written;
        }
        return !m_failed;
    }

    // Runs after the temporary file has been synced and closed, reopening it by name. The target
    // is opened unbuffered, so each chunk of up to 1 MiB goes straight through.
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

    // The path the finished file replaces or is copied into.
    QString m_target;
    // The temporary file's path. It is empty once renamed or removed, which is what discard()
    // tests.
    QByteArray m_temp;
    // Encoded path of the folder that holds the temporary file.
    QByteArray m_tempFolder;
    // Bytes not yet written; below 1 MiB whenever write() returns.
    QByteArray m_buffer;
    // -1 when no descriptor is open.
    int m_fd = -1;
    off_t m_written = 0; // bytes written to the file
    off_t m_started = 0; // bytes whose writeback was started
    // errno of the first failed write; 0 when there was none.
    int m_errno = 0;
    // Set by a failed write and during commit; while set, every write is refused.
    bool m_failed = false;
    // True when the target exists but is not a regular file, such as a pipe.
    bool m_intoExisting = false;
};

// A row is placed only when its flag is set and its coordinates are finite, within ±90 and ±180,
// and not exactly 0,0, which counts as no position. A latitude of 91, or 0,0, leaves the row out
// of a map file.
bool validPoint(const TTableRow &row)
{
    return row.hasPoint && std::isfinite(row.latitude) && std::isfinite(row.longitude)
        && !(row.latitude == 0.0 && row.longitude == 0.0) && std::abs(row.latitude) <= 90.0
        && std::abs(row.longitude) <= 180.0;
}

} // namespace

// The shortest digits come from to_chars; the choice between decimal and exponent form is
// Qt's, so files keep the bytes they always had.
int shortestNumber(double v, char *out)
{
    // out never gets a terminating NUL; callers use the returned length. NaN is written without a
    // sign.
    if (std::isnan(v)) {
        std::memcpy(out, "nan", 3);
        return 3;
    }
    if (v == 0.0) {
        // Also -0, as Qt writes it.
        *out = '0';
        return 1;
    }
    char *p = out;
    if (std::signbit(v)) {
        *p++ = '-';
        v = -v;
    }
    if (std::isinf(v)) {
        std::memcpy(p, "inf", 3);
        return int(p + 3 - out);
    }
    // Scientific to_chars without a precision gives the fewest significant digits that read back
    // as the same double: 1234.5 gives "1.2345e+03".
    char sci[40];
    const auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    // "d.ddde+XX": the digits without the point, and the exponent.
    char digits[24];
    int n = 0;
    const char *q = sci;
    for (; q < res.ptr && *q != 'e'; ++q)
        if (*q != '.')
            digits[n++] = *q;
    int exponent = 0;
    // from_chars does not accept a leading '+', so it is skipped: "e+03" yields 3 and "e-05"
    // yields -5.
    std::from_chars(q + 1 + (q[1] == '+'), res.ptr, exponent);
    // decpt is the count of digits before the decimal point, e.g. 4 for 1.2345e+03.
    const int decpt = exponent + 1;
    // Qt's rule: the decimal form when it is no longer than the exponent form would be.
    const int decimalLength = decpt <= 0 ? 2 - decpt + n : decpt >= n ? decpt : n + 1;
    const int exponentLength = n + (n > 1) + 2 + (std::abs(exponent) >= 100 ? 3 : 2);
    const bool decimal = decimalLength <= exponentLength;
    if (decimal) {
        // Leading zeros: decpt -4 gives "0.", then four zeros, then the digits.
        if (decpt <= 0) {
            *p++ = '0';
            *p++ = '.';
            std::memset(p, '0', size_t(-decpt));
            p += -decpt;
            std::memcpy(p, digits, size_t(n));
            p += n;
        } else if (decpt >= n) {
            std::memcpy(p, digits, size_t(n));
            p += n;
            std::memset(p, '0', size_t(decpt - n));
            p += decpt - n;
        } else {
            std::memcpy(p, digits, size_t(decpt));
            p += decpt;
            *p++ = '.';
            std::memcpy(p, digits + decpt, size_t(n - decpt));
            p += n - decpt;
        }
        return int(p - out);
    }
    *p++ = digits[0];
    if (n > 1) {
        *p++ = '.';
        std::memcpy(p, digits + 1, size_t(n - 1));
        p += n - 1;
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    // The exponent gets at least two digits, and three from 100 up: "1e-05", "1e+300".
    const int e = std::abs(exponent);
    if (e >= 100)
        *p++ = char('0' + e / 100);
    *p++ = char('0' + e / 10 % 10);
    *p++ = char('0' + e % 10);
    return int(p - out);
}

namespace {
// The bytes of a text file, built in one buffer that goes to the file in large blocks.
class Bytes
{
public:
    // Room for n more bytes at the end; setEnd() says how many were used.
    char *tail(size_t n)
    {
        // Growth at least doubles the capacity, so appends cost amortized constant time. A pointer
        // from tail() stays valid only until the next growth.
        if (m_size + n > m_capacity)
            grow(m_size + n);
        return m_data.get() + m_size;
    }
    // The end must lie within the room given by the last tail() call.
    void setEnd(const char *end) { m_size = size_t(end - m_data.get()); }
    void append(const char *s, size_t n)
    {
        std::memcpy(tail(n), s, n);
        m_size += n;
    }
    void append(std::string_view s) { append(s.data(), s.size()); }
    void append(char c)
    {
        *tail(1) = c;
        ++m_size;
    }
    // 32 bytes is more than shortestNumber's longest output, a signed exponent form of 17 digits.
    void appendNumber(double v)
    {
        char *p = tail(32);
        m_size += size_t(shortestNumber(v, p));
    }
    // Latin-1 text (dates, numbers) as it is: every character is ASCII.
    void appendAscii(QStringView s)
    {
        // Each UTF-16 unit is cut to its low byte, so only text known to be ASCII may come here.
        char *p = tail(size_t(s.size()));
        for (const QChar c : s)
            *p++ = char(c.unicode());
        setEnd(p);
    }
    // UTF-8 as QString::toUtf8() gives it.
    void appendUtf8(QStringView s)
    {
        // Room of one byte per unit is enough for an ASCII prefix. From the first non-ASCII unit
        // on, toUtf8() converts the rest, and appending it may grow the buffer.
        char *p = tail(size_t(s.size()));
        qsizetype i = 0;
        for (; i < s.size() && s[i].unicode() < 0x80; ++i)
            *p++ = char(s[i].unicode());
        setEnd(p);
        if (i < s.size()) {
            const QByteArray rest = s.mid(i).toUtf8();
            append(rest.constData(), size_t(rest.size()));
        }
    }
    const char *data() const { return m_data.get(); }
    size_t size() const { return m_size; }
    // Keeps the allocation, so the buffer is reused block after block.
    void clear() { m_size = 0; }

private:
    void grow(size_t needed)
    {
        // A full 1 MiB buffer that needs 100 more bytes grows to 2 MiB.
        const size_t capacity = std::max(needed, m_capacity * 2);
        std::unique_ptr<char[]> data(new char[capacity]);
        if (m_size)
            std::memcpy(data.get(), m_data.get(), m_size);
        m_data = std::move(data);
        m_capacity = capacity;
    }
    std::unique_ptr<char[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Four bytes of UTF-8 at most for a character; a lone surrogate is U+FFFD.
char *putUtf8(char *p, char32_t c)
{
    // Returns the position after the bytes written: U+00E9 gives C3 A9, and U+1F600 gives F0 9F 98
    // 80. Callers replace lone surrogates before the call.
    if (c < 0x80) {
        *p++ = char(c);
    } else if (c < 0x800) {
        *p++ = char(0xC0 | (c >> 6));
        *p++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *p++ = char(0xE0 | (c >> 12));
        *p++ = char(0x80 | ((c >> 6) & 0x3F));
        *p++ = char(0x80 | (c & 0x3F));
    } else {
        *p++ = char(0xF0 | (c >> 18));
        *p++ = char(0x80 | ((c >> 12) & 0x3F));
        *p++ = char(0x80 | ((c >> 6) & 0x3F));
        *p++ = char(0x80 | (c & 0x3F));
    }
    return p;
}
} // namespace

// --- helpers -------------------------------------------------------------------------------

QString excelSheetName(const QString &title)
{
    // Each forbidden or control character becomes a space, so "Scan 1/2" becomes "Scan 1 2". Then
    // the ends are trimmed and leading apostrophes removed.
    QString name;
    for (const QChar c : title) {
        const bool forbidden = QStringView(u"[]:*?/\\").contains(c) || c.unicode() < 0x20;
        name += forbidden ? QLatin1Char(' ') : c;
    }
    name = name.trimmed();
    while (name.startsWith(QLatin1Char('\'')))
        name.remove(0, 1);
    // The cut keeps 31 units, or 30 when unit 30 is a high surrogate, so a character is never
    // split. Trailing apostrophes and spaces are removed after the cut.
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
    // A pattern may hold only these letter runs and the separators / : - and space, as in
    // "DD/MM/YYYY HH:MM:SS". Anything else, such as "D.M.YYYY" or "MMM", falls back to the ISO
    // format.
    static const QStringList parts {QStringLiteral("YYYY"), QStringLiteral("YY"),
        QStringLiteral("MM"), QStringLiteral("DD"), QStringLiteral("HH"), QStringLiteral("SS")};
    const QString iso = QStringLiteral("yyyy-mm-dd hh:mm:ss");
    // Letters are compared upper-cased, so "dd/mm/yyyy" passes as well.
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
    // Decides whether a text can become a number cell that shows exactly as written. It allows an
    // optional minus, integer digits without a leading zero (a lone 0 is allowed), an optional
    // fraction without a trailing zero, and at most 15 digits. "12.5" passes; "012", "+1", "1e3",
    // "12.50" and a 16-digit id do not. An empty text fails before any index is read.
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
    // A non-finite date gives an empty string: GeoJSON writes null for it, and KML an empty value.
    if (!std::isfinite(dt))
        return {};
    // The offset changes at most at whole hours: one look-up per hour of scans.
    static thread_local double cachedHour = std::nan("");
    // thread_local, so each thread keeps its own cached hour and offset.
    static thread_local int cachedOffset = 0;
    // Dates count days, so floor(dt × 24) numbers the hour. 45000.5 and 45000.51 both give hour
    // 1080012 and share one look-up.
    const double hour = std::floor(dt * 24.0);
    if (hour != cachedHour) {
        try {
            // The offset is in seconds east of UTC, the unit standardTimeOffset also gives.
            cachedOffset = localOffsetAt(dt);
        } catch (const std::exception &) {
            // Inside the hour a clock change skips: the standard offset.
            cachedOffset = QTimeZone::systemTimeZone().standardTimeOffset(toQDateTime(dt, Qt::UTC));
        }
        cachedHour = hour;
    }
    // Built once; it writes the local date and time joined by T, and the offset is appended after
    // it.
    static const TScanDatePattern pattern(QStringLiteral("YYYY-MM-DDTHH:MM:SS"));
    QString out;
    out.reserve(25);
    pattern.appendTo(out, dt);
    // An offset of -16200 s is 270 minutes and is written "-04:30"; 3600 s gives "+01:00".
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
    // Each writer is used in the order begin, row for each row, then finish or cancel. A false
    // return leaves the message in error.
    virtual ~Writer() = default;
    virtual bool begin(const QString &fileName, const std::vector<TTableColumn> &columns) = 0;
    virtual bool row(const TTableRow &row) = 0;
    virtual bool finish() = 0;
    // Removes an unfinished temporary file; after a successful commit there is nothing left to
    // remove.
    virtual void cancel() { file.discard(); }

    // The temporary file all output goes into, shared by every writer.
    AtomicFile file;
    QString error;
    // Rows written, counting neither the header nor rows left out.
    qint64 rows = 0;
    // Rows a map writer skipped for lacking a valid position.
    qint64 leftOut = 0;
};

namespace {
// Writers of text: each row is formatted as UTF-8 into one buffer that goes to the file in
// large blocks.
class TextWriter : public TTableFile::Writer
{
protected:
    // Called after each row. The buffer goes to the file only once it holds 1 MiB, so the file
    // sees few, large writes.
    bool put()
    {
        if (m_out.size() < kBlock)
            return true;
        return drain();
    }
    // Writes the whole buffer and empties it. On a failed write, AtomicFile's message is copied
    // into error.
    bool drain()
    {
        const bool ok = file.write(m_out.data(), m_out.size());
        m_out.clear();
        if (!ok)
            error = file.failure();
        return ok;
    }
    // Writes what is left, then commits; the commit runs only if that write succeeded.
    bool close() { return drain() && file.commit(error); }

    // Equal to AtomicFile's buffer size, so a drained block of 1 MiB or more goes to the file
    // directly, without a second copy.
    static constexpr size_t kBlock = size_t(1) << 20;
    Bytes m_out;
};

class CsvWriter : public TextWriter
{
public:
    CsvWriter(bool header, bool byteOrderMark)
        : m_header(header), m_byteOrderMark(byteOrderMark) { }

    // Columns are kept for the rows; the header line is built as one QString and converted once,
    // honouring each column's quoted flag.
    bool begin(const QString &fileName, const std::vector<TTableColumn> &columns) override
    {
        m_columns = columns;
        if (!file.open(fileName, error))
            return false;
        // The byte-order mark by which spreadsheets know UTF-8.
        if (m_byteOrderMark)
            m_out.append("\xEF\xBB\xBF");
        if (m_header) {
            QString line;
            for (size_t c = 0; c < columns.size(); ++c) {
                if (c)
                    line += QLatin1Char(',');
                line += csvField(columns[c].caption, columns[c].quoted);
            }
            line += QLatin1String("\r\n");
            m_out.appendUtf8(line);
        }
        return true;
    }

    // Cells are read by column index, so each row must carry one cell per column.
    bool row(const TTableRow &row) override
    {
        // A line at a time, so a character is never split between two conversions.
        m_line.resize(0);
        for (size_t c = 0; c < m_columns.size(); ++c) {
            if (c)
                m_line += QLatin1Char(',');
            const QString &text = row.cells[c].text;
            // A text column's value of up to 255 characters is quoted, prefixed with "=" and
            // quoted again, which makes a formula that yields the text as it stands. Longer values
            // are written as plain fields.
            if (m_columns[c].asText && text.size() <= 255)
                m_line += csvField(QStringLiteral("=") + csvField(text, true), true);
            else
                m_line += csvField(text, m_columns[c].quoted);
        }
        m_line += QLatin1String("\r\n");
        m_out.appendUtf8(m_line);
        return put();
    }

    bool finish() override { return close(); }

private:
    bool m_header;
    bool m_byteOrderMark;
    std::vector<TTableColumn> m_columns;
    QString m_line;
};

// JSON string contents: quotes, backslashes and control characters escaped; a lone surrogate
// (no character at all) becomes U+FFFD.
void appendJsonString(Bytes &out, QStringView s)
{
    static const char hex[] = "0123456789abcdef";
    // Room for the worst case: six bytes per UTF-16 unit for an escape, plus the two quotes. A
    // surrogate pair takes 12 bytes of room for its 4 bytes of UTF-8.
    char *p = out.tail(size_t(s.size()) * 6 + 2);
    *p++ = '"';
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < 0x80) {
            if (c == u'"' || c == u'\\') {
                *p++ = '\\';
                *p++ = char(c);
            } else if (c < 0x20 || c == 0x7f) {
                std::memcpy(p, "\\u00", 4);
                p[4] = hex[c >> 4];
                p[5] = hex[c & 0xF];
                p += 6;
            } else {
                *p++ = char(c);
            }
        } else if (QChar::isHighSurrogate(c) && i + 1 < s.size()
            && QChar::isLowSurrogate(s[i + 1].unicode())) {
            // A valid surrogate pair becomes one four-byte character, and its second unit is
            // skipped.
            p = putUtf8(p, QChar::surrogateToUcs4(c, s[i + 1].unicode()));
            ++i;
        } else {
            // A character of the basic plane is encoded as is; a lone surrogate becomes U+FFFD,
            // the bytes EF BF BD.
            p = putUtf8(p, QChar::isSurrogate(c) ? 0xFFFD : c);
        }
    }
    *p++ = '"';
    out.setEnd(p);
}

// XML 1.0 text: markup characters as entities, CR kept as a reference (a reader would turn it
// into LF), characters XML cannot hold at all as U+FFFD.
void appendXmlText(Bytes &out, QStringView s)
{
    // Six bytes per unit cover the longest entity, "&quot;", and a surrogate pair's four bytes.
    // The apostrophe needs no entity, since values go in double-quoted attributes or element text.
    char *p = out.tail(size_t(s.size()) * 6);
    const auto put = [&p](std::string_view text) {
        std::memcpy(p, text.data(), text.size());
        p += text.size();
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        switch (c) {
        case u'&':
            put("&amp;");
            continue;
        case u'<':
            put("&lt;");
            continue;
        case u'>':
            put("&gt;");
            continue;
        case u'"':
            put("&quot;");
            continue;
        case u'\r':
            put("&#13;");
            continue;
        default:
            break;
        }
        // Printable ASCII and DEL are copied byte for byte.
        if (c >= 0x20 && c < 0x80) {
            *p++ = char(c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < s.size()
            && QChar::isLowSurrogate(s[i + 1].unicode())) {
            p = putUtf8(p, QChar::surrogateToUcs4(c, s[i + 1].unicode()));
            ++i;
        } else if ((c < 0x20 && c != u'\t' && c != u'\n') || QChar::isSurrogate(c) || c == 0xFFFE
            || c == 0xFFFF) {
            // Tab and LF passed the test above and are encoded as themselves below.
            p = putUtf8(p, 0xFFFD);
        } else {
            p = putUtf8(p, c);
        }
    }
    out.setEnd(p);
}

// Property and data names unique within a feature: a repeated caption gets " (2)" and so on.
std::vector<QString> uniqueNames(const std::vector<TTableColumn> &columns)
{
    // The captions "Time", "", "Time", "Time" give "Time", "Column 2", "Time (2)", "Time (3)".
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

// A copy of the buffer's bytes, used to keep a prebuilt key or tag for each column.
std::string bytesOf(const Bytes &b)
{
    return std::string(b.data(), b.size());
}

// RFC 7946: a FeatureCollection of points, [longitude, latitude] in WGS 84.
class GeoJsonWriter : public TextWriter
{
public:
    // Each column's key, such as "Time": with its quotes and colon, is escaped once here and
    // reused for every feature.
    bool begin(const QString &fileName, const std::vector<TTableColumn> &columns) override
    {
        m_columns = columns;
        for (const QString &name : uniqueNames(columns)) {
            Bytes key;
            appendJsonString(key, name);
            key.append(':');
            m_keys.push_back(bytesOf(key));
        }
        if (!file.open(fileName, error))
            return false;
        m_out.append("{\"type\":\"FeatureCollection\",\"features\":[");
        return true;
    }

    bool row(const TTableRow &row) override
    {
        // A row without a usable position is counted and skipped; returning true lets the export
        // go on.
        if (!validPoint(row)) {
            ++leftOut;
            return true;
        }
        // rows counts only written features, so a first row that is left out leaves no stray
        // comma.
        m_out.append(rows ? std::string_view(",\n") : std::string_view("\n"));
        m_out.append("{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[");
        m_out.appendNumber(row.longitude);
        m_out.append(',');
        m_out.appendNumber(row.latitude);
        m_out.append("]},\"properties\":{");
        for (size_t c = 0; c < m_columns.size(); ++c) {
            if (c)
                m_out.append(',');
            m_out.append(m_keys[c]);
            const TTableCell &cell = row.cells[c];
            switch (m_columns[c].kind) {
            case TCellKind::Number:
                // NaN and infinity have no JSON form, so they become null.
                if (std::isfinite(cell.number))
                    m_out.appendNumber(cell.number);
                else
                    m_out.append("null");
                break;
            case TCellKind::Date: {
                const QString iso = isoLocalDateTime(cell.number);
                if (iso.isEmpty()) {
                    m_out.append("null");
                } else {
                    m_out.append('"');
                    m_out.appendAscii(iso);
                    m_out.append('"');
                }
                break;
            }
            default:
                // Values stay strings: a property of one type in every feature, as GIS
                // programs expect, and every character kept.
                appendJsonString(m_out, cell.text);
                break;
            }
        }
        m_out.append("}}");
        ++rows;
        return put();
    }

    bool finish() override
    {
        // With no features the result is an empty features array, still a complete document.
        m_out.append("\n]}\n");
        return close();
    }

private:
    std::vector<TTableColumn> m_columns;
    std::vector<std::string> m_keys;
};

// KML 2.2: a Document of Placemarks, each with its time, its data and its point.
class KmlWriter : public TextWriter
{
public:
    explicit KmlWriter(QString title) : m_title(std::move(title)) { }

    // Each column's opening <Data name="…"><value> tag is escaped once here. m_iso gets one slot
    // per column, filled for each row only in date columns.
    bool begin(const QString &fileName, const std::vector<TTableColumn> &columns) override
    {
        m_columns = columns;
        for (const QString &name : uniqueNames(columns)) {
            Bytes open;
            open.append("<Data name=\"");
            appendXmlText(open, name);
            open.append("\"><value>");
            m_open.push_back(bytesOf(open));
        }
        m_iso.resize(columns.size());
        if (!file.open(fileName, error))
            return false;
        m_out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n"
                     "<name>");
        // The title goes into the document's name, escaped like any text.
        appendXmlText(m_out, m_title);
        m_out.append("</name>\n");
        return true;
    }

    bool row(const TTableRow &row) override
    {
        // As in GeoJSON, a row without a usable position is counted and skipped.
        if (!validPoint(row)) {
            ++leftOut;
            return true;
        }
        m_out.append("<Placemark><name>");
        appendXmlText(m_out, row.name);
        m_out.append("</name>");
        // Each date once, for the time stamp and the data.
        for (size_t c = 0; c < m_columns.size(); ++c)
            if (m_columns[c].kind == TCellKind::Date)
                m_iso[c] = isoLocalDateTime(row.cells[c].number);
        // The first date is the scan's time, for the time slider of Google Earth.
        for (size_t c = 0; c < m_columns.size(); ++c) {
            // Only the first date column decides: when its value is empty, no time stamp is
            // written, even if a later date column has one.
            if (m_columns[c].kind != TCellKind::Date)
                continue;
            if (!m_iso[c].isEmpty()) {
                m_out.append("<TimeStamp><when>");
                m_out.appendAscii(m_iso[c]);
                m_out.append("</when></TimeStamp>");
            }
            break;
        }
        m_out.append("<ExtendedData>");
        for (size_t c = 0; c < m_columns.size(); ++c) {
            m_out.append(m_open[c]);
            const TTableCell &cell = row.cells[c];
            // A date column gives its ISO text, which is empty when the date is missing. A number
            // column gets the same shortest form as the coordinates.
            if (m_columns[c].kind == TCellKind::Date)
                m_out.appendAscii(m_iso[c]);
            else if (m_columns[c].kind == TCellKind::Number)
                m_out.appendNumber(cell.number);
            else
                appendXmlText(m_out, cell.text);
            m_out.append("</value></Data>");
        }
        m_out.append("</ExtendedData><Point><coordinates>");
        // KML also puts longitude before latitude.
        m_out.appendNumber(row.longitude);
        m_out.append(',');
        m_out.appendNumber(row.latitude);
        m_out.append("</coordinates></Point></Placemark>\n");
        ++rows;
        return put();
    }

    bool finish() override
    {
        m_out.append("</Document>\n</kml>\n");
        return close();
    }

private:
    QString m_title;
    std::vector<TTableColumn> m_columns;
    std::vector<std::string> m_open;
    std::vector<QString> m_iso; // the row's dates as ISO 8601
};

// An Excel workbook of one sheet, written row by row (libxlsxwriter's constant-memory mode:
// each row leaves memory once the next begins).
class XlsxWriter : public TTableFile::Writer
{
public:
    explicit XlsxWriter(const TTableOptions &options) : m_options(options) { }
    // A writer destroyed before finish still closes its workbook, so the library frees it.
    ~XlsxWriter() override { abandon(); }

    // Checks the column limit, opens the temporary file, creates the workbook on it and writes the
    // bold header row. Any failure returns false, and cancel or the destructor frees what was
    // made.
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
        // Zip64 lets the package grow beyond 4 GiB.
        opt.use_zip64 = LXW_TRUE;
        // The library opens the temporary file by name and writes the package into it. fsync at
        // commit acts on the file, so it still syncs these bytes through AtomicFile's descriptor.
        m_book = workbook_new_opt(file.tempPath().constData(), &opt);
        if (!m_book) {
            // Some failures may leave errno at 0, so EIO stands in for a reason.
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
        // Checked after the formats are added; on failure the workbook is freed later by
        // abandon().
        if (!m_sheet) {
            error = QStringLiteral("Cannot write file \"%1\". The sheet cannot be made.")
                        .arg(fileName);
            return false;
        }
        // Widths start at 8 characters and only grow, at most to 50.
        m_widths.assign(columns.size(), 8);
        for (size_t c = 0; c < columns.size(); ++c) {
            if (!string(0, c, columns[c].caption, m_bold))
                return false;
            // A date column is at least as wide as its format pattern.
            if (columns[c].kind == TCellKind::Date)
                widen(c, m_options.excelDateFormat.size());
        }
        // The header row stays in view while scrolling.
        worksheet_freeze_panes(m_sheet, 1, 0);
        return true;
    }

    bool row(const TTableRow &row) override
    {
        // Reaching the row limit fails the whole export, so the caller's cancel leaves the target
        // as it was.
        if (rows >= kXlsxMaxDataRows) {
            error = QStringLiteral("Cannot write file \"%1\". A sheet holds at most 1,048,575 rows "
                                   "after its header; nothing was written.")
                        .arg(m_target);
            return false;
        }
        // Row 0 is the header, so the data row with index rows goes one row down.
        const lxw_row_t r = lxw_row_t(rows + 1);
        for (size_t c = 0; c < m_columns.size(); ++c) {
            const TTableCell &cell = row.cells[c];
            bool ok = true;
            switch (m_columns[c].kind) {
            case TCellKind::Text:
                ok = string(r, c, cell.text, nullptr);
                break;
            case TCellKind::Number:
                // m_digits is scratch space: only the length of the shortest form counts, so
                // 1234.5 widens its column to 6.
                ok = number(r, c, cell.number, nullptr, shortestNumber(cell.number, m_digits));
                break;
            // NaN fails the test as well, so a missing date is written as the row's text.
            case TCellKind::Date:
                // Before 1900 a spreadsheet has no date: the text then.
                ok = cell.number >= 1.0 ? number(r, c, cell.number, m_date, 0)
                                        : string(r, c, cell.text, nullptr);
                break;
            case TCellKind::Value:
                // "42" becomes the number 42, but "007" or "1.50" stays text. The width is the
                // text's own length.
                ok = isPlainNumber(cell.text)
                    ? number(r, c, cell.text.toDouble(), nullptr, cell.text.size())
                    : string(r, c, cell.text, nullptr);
                break;
            }
            if (!ok)
                return false;
        }
        // Counted only after every cell of the row succeeded.
        ++rows;
        return true;
    }

    // The workbook is closed first, which writes into the temporary file; discard() then removes
    // that file.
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
        // The filter spans the header and every data row, from column 0 to the last; with no
        // columns none is set.
        const lxw_col_t last = lxw_col_t(m_columns.empty() ? 0 : m_columns.size() - 1);
        if (!m_columns.empty())
            worksheet_autofilter(m_sheet, 0, 0, lxw_row_t(rows), last);
        // Each width gets two characters of margin. Text columns also get the "@" format, so later
        // entries in them stay text.
        for (size_t c = 0; c < m_columns.size(); ++c)
            worksheet_set_column(m_sheet, lxw_col_t(c), lxw_col_t(c), m_widths[c] + 2.0,
                m_columns[c].kind == TCellKind::Text ? m_textFormat : nullptr);
        // Closing writes the whole package into the temporary file.
        const lxw_error e = workbook_close(m_book);
        // Nulled even on error, so abandon() never closes the workbook twice.
        m_book = nullptr;
        if (e != LXW_NO_ERROR) {
            error = QStringLiteral("Cannot write file \"%1\". %2")
                        .arg(m_target, QString::fromUtf8(lxw_strerror(e)));
            return false;
        }
        // A package without its end record counts as a full disk, and the target is left as it
        // was.
        if (!wholeZip(file.tempPath())) {
            error = file.writeError(ENOSPC);
            return false;
        }
        // Syncs the finished package and puts it in place of the target.
        return file.commit(error);
    }

private:
    // Frees the workbook when it is still open; it does nothing after finish or a second call.
    void abandon()
    {
        if (!m_book)
            return;
        // Closing is the only way to free a workbook; what it writes is discarded.
        workbook_close(m_book);
        m_book = nullptr;
    }

    // A cell of 80 characters counts as 50.
    void widen(size_t c, qsizetype chars)
    {
        m_widths[c] = std::max(m_widths[c], double(std::min<qsizetype>(chars, 50)));
    }

    bool number(lxw_row_t r, size_t c, double v, lxw_format *format, qsizetype chars)
    {
        widen(c, chars);
        // NaN and infinity become blank cells that keep the format.
        if (!std::isfinite(v))
            return check(worksheet_write_blank(m_sheet, r, lxw_col_t(c), format));
        return check(worksheet_write_number(m_sheet, r, lxw_col_t(c), v, format));
    }

    // The zip's end record closes the file: a write cut short lacks it.
    static bool wholeZip(const QByteArray &path)
    {
        // Checks the four bytes 22 from the end. A file shorter than 22 bytes, or one that cannot
        // be read, counts as cut short.
        QFile f(QFile::decodeName(path));
        if (!f.open(QIODevice::ReadOnly) || f.size() < 22 || !f.seek(f.size() - 22))
            return false;
        return f.read(4) == QByteArrayLiteral("PK\x05\x06");
    }

    bool string(lxw_row_t r, size_t c, const QString &text, lxw_format *format)
    {
        widen(c, text.size());
        // An empty text writes no cell, so the cell stays blank.
        if (text.isEmpty())
            return true;
        // One text that is too long fails the whole export, and the message names its length.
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
        m_utf8.clear();
        // Only texts that hold "_x" take the slower path through the regular expression.
        if (text.contains(QLatin1String("_x"))) {
            const QByteArray escaped = escapeUnderscores(text).toUtf8();
            m_utf8.append(escaped.constData(), size_t(escaped.size()));
        } else {
            // Most cells are ASCII: copied as they are, the rest as toUtf8() gives it.
            qsizetype i = 0;
            for (; i < text.size() && text[i].unicode() < 0x80; ++i)
                m_utf8.push_back(char(text[i].unicode()));
            if (i < text.size()) {
                const QByteArray rest = QStringView(text).mid(i).toUtf8();
                m_utf8.append(rest.constData(), size_t(rest.size()));
            }
        }
        // Each NUL becomes the three bytes of U+FFFD. The search resumes at the replacement, which
        // holds no NUL.
        for (size_t at = m_utf8.find('\0'); at != std::string::npos; at = m_utf8.find('\0', at))
            m_utf8.replace(at, 1, "\xEF\xBF\xBD");
        // Always a string cell: a text that starts with "=" is never a formula here.
        return check(worksheet_write_string(m_sheet, r, lxw_col_t(c), m_utf8.c_str(), format));
    }

    static QString escapeUnderscores(const QString &text)
    {
        static const QRegularExpression escape(QStringLiteral("_(x[0-9A-Fa-f]{4}_)"));
        // "_x0041_" becomes "_x005F_x0041_", which a reader shows as the text it was.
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
    // Character counts per column, before the two-character margin.
    std::vector<double> m_widths;
    QString m_target;
    // Null before begin and after finish or abandon().
    lxw_workbook *m_book = nullptr;
    lxw_worksheet *m_sheet = nullptr;
    lxw_format *m_bold = nullptr;
    lxw_format *m_date = nullptr;
    lxw_format *m_textFormat = nullptr;
    // Reusing the string saves an allocation for each cell.
    std::string m_utf8; // a cell's text, reused from cell to cell
    // Scratch space for shortestNumber when only the length of its output is needed.
    char m_digits[32] {};
};
} // namespace

// --- the file ------------------------------------------------------------------------------

TTableFile::TTableFile(TTableOptions options) : m_options(std::move(options)) { }

// Cancels, so a file destroyed without a commit leaves its target untouched.
TTableFile::~TTableFile()
{
    cancel();
}

// Makes a new writer for the options' type, replacing any earlier one, and begins it. On failure
// the message is copied and the half-made file removed; the writer is kept, so the counts still
// answer.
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

// Returns false before open. A failing row copies the writer's message, then cancels the whole
// file.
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

// finish either puts the complete file in place or fails; the cancel afterwards only removes a
// temporary file that a failure left behind.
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

// Leaves the writer in place, so the counts and the error survive a cancel.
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

// Zero before open; after a commit or cancel it is the count of the last writer.
qint64 TTableFile::rowsWritten() const
{
    return m_writer ? m_writer->rows : 0;
}

qint64 TTableFile::leftOut() const
{
    return m_writer ? m_writer->leftOut : 0;
}
