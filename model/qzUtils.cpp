/*
 * Converts between day counts (TDateTime, where 25569 is 1970-01-01 00:00), milliseconds, Qt
 * date-times and cloud UTC text. It also provides text helpers, a keyed hex scrambling of strings,
 * a clock-seeded random generator, and folders and files private to the user. Day counts pass
 * through toMs, which rounds to the millisecond and gives 0 outside the years 1 to 9999.
 * toQDateTime and fromQDateTime build on toMs, and localOffsetAt and GetUTCTimeStr build on those
 * two. OrvaloPath is shared state that stays empty until SetOrvaloPath fills it.
 */
#include "qzUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimeZone>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The upper bound is the day after 9999-12-31, so every time of that last day passes, such as
// 2958465.5 (noon).
bool isRealDateTime(TDateTime dt)
{
    // 0001-01-01 is -693593, 9999-12-31 is 2958465.
    return std::isfinite(dt) && dt >= -693593.0 && dt < 2958466.0;
}

namespace {
constexpr double kUnixEpochDays = 25569.0; // 1970-01-01 as a day count
constexpr qint64 kMsPerDay = 86400000;

// A function-local static, so it is made on first use. RandomInt called before seedRandom draws
// from the clock seed, and seedRandom restarts the sequence for repeatable runs.
std::mt19937 &generator()
{
    static std::mt19937 gen(
        static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    return gen;
}

// Rounds to the nearest millisecond. For example, 25570.5 (1970-01-02 12:00) gives 1.5 × 86400000
// = 129600000.
qint64 toMs(TDateTime dt)
{
    // Outside the years 1 to 9999 (infinity, NaN, a stray huge REAL) there is no time to give;
    // the conversion to an integer would be undefined.
    if (!isRealDateTime(dt))
        return 0;
    return std::llround((dt - kUnixEpochDays) * double(kMsPerDay));
}

// No range check: this is the inverse of toMs only for counts inside the years 1 to 9999.
TDateTime fromMs(qint64 ms)
{
    return kUnixEpochDays + double(ms) / double(kMsPerDay);
}

// Counts every code unit up to U+0020, meaning space and the ASCII controls, but not other Unicode
// blanks.
bool isBlankOrControl(QChar c)
{
    return c.unicode() <= 32;
}

QString trimControl(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isBlankOrControl(s[b]))
        ++b;
    while (e > b && isBlankOrControl(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

bool checkAllowed(const QString &s)
{
    for (QChar c : s) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')
            || u == '-' || u == '.' || u == '_';
        if (!ok)
            return false;
    }
    return true;
}

// Empty, non-digit and overflowing texts all give 0, so they cannot be told apart from a real "0".
int intOrZero(const QString &s)
{
    int v = 0;
    return parseStrictInt(s, v) ? v : 0;
}

// Qt strings count from 0; these routines' positions count from 1.
QString copy(const QString &s, int pos1, int len)
{
    // For example, copy("123456", 5, 2) is "56". A len past the end gives the rest of the text,
    // and a start below 1 is moved to 1.
    if (len <= 0)
        return {};
    if (pos1 < 1)
        pos1 = 1;
    if (pos1 > s.size())
        return {};
    return s.mid(pos1 - 1, len);
}

// EncryptStr and DecryptStr both feed this the scrambled byte, so both walk the same key sequence.
// The cast keeps the low 16 bits.
uint16_t nextKey(uint8_t c, uint16_t key)
{
    return static_cast<uint16_t>((uint32_t(c) + key) * 90617u + 93921u);
}

// Returns -1 for anything else, which DecryptStr treats as an unreadable text.
int hexDigit(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
} // namespace

TDateTime NullDate = kUnixEpochDays + 3661.001 / 86400.0;
QString OrvaloPath;

// No blanks are allowed, and out is left untouched on failure. The limit during the loop is max+1
// so that "-2147483648" passes, and it stops the sum long before int64 could overflow. A lone sign
// or an empty text is false.
bool parseStrictInt(const QString &s, int &out)
{
    qsizetype i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        neg = s[i] == u'-';
        ++i;
    }
    if (i == s.size())
        return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
        if (v > int64_t(std::numeric_limits<int>::max()) + 1)
            return false;
    }
    if (neg)
        v = -v;
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
        return false;
    out = int(v);
    return true;
}

// Integer division truncates toward zero, so a negative remainder is moved up a day. For example,
// -1 ms gives days -1 and rest 86399999, which is 1969-12-31 23:59:59.999. With Qt::LocalTime, a
// wall-clock time inside a skipped hour yields an invalid QDateTime.
QDateTime toQDateTime(TDateTime dt, Qt::TimeSpec spec)
{
    if (!isRealDateTime(dt))
        return {};
    const qint64 ms = toMs(dt);
    qint64 days = ms / kMsPerDay;
    qint64 rest = ms % kMsPerDay;
    if (rest < 0) {
        rest += kMsPerDay;
        --days;
    }
    const QDate date = QDate(1970, 1, 1).addDays(days);
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(rest)), spec);
}

// Reads the date and time of day as they stand and ignores the spec and offset, so UTC and local
// QDateTimes showing the same wall clock give the same count.
TDateTime fromQDateTime(const QDateTime &qdt)
{
    const qint64 days = QDate(1970, 1, 1).daysTo(qdt.date());
    return fromMs(days * kMsPerDay + qdt.time().msecsSinceStartOfDay());
}

// The year check matches isRealDateTime's range. For example, encodeDate(1970, 1, 1) is 25569.
TDateTime encodeDate(int year, int month, int day)
{
    const QDate d(year, month, day);
    if (!d.isValid() || year < 1 || year > 9999)
        throw EConvertError(QStringLiteral("'%1-%2-%3' is not a valid date")
                                .arg(year)
                                .arg(month)
                                .arg(day)
                                .toStdString());
    return kUnixEpochDays + double(QDate(1970, 1, 1).daysTo(d));
}

TDateTime nowLocal()
{
    return fromQDateTime(QDateTime::currentDateTime());
}

// Rounds toward the earlier second. For example, -1500 ms gives -1 by truncation, and the -500
// remainder moves it to -2, so the result is -2000 ms.
TDateTime truncateToSecond(TDateTime dt)
{
    const qint64 ms = toMs(dt);
    qint64 s = ms / 1000;
    if (ms % 1000 < 0)
        --s;
    return fromMs(s * 1000);
}

// Probes the offsets in force three hours before and after the first reading. An offset is kept
// only if wall time minus that offset maps back to the same offset, so it names this same
// wall-clock time. For example, 02:30 in a repeated hour going from +7200 to +3600 first reads
// 7200, the later probe gives 3600 and checks out, and 3600 wins.
int localOffsetAt(TDateTime dt)
{
    const QDateTime local = toQDateTime(dt, Qt::LocalTime);
    // A local time inside the hour skipped by daylight-saving time does not exist.
    if (!local.isValid())
        throw EConvertError("local time does not exist (daylight-saving gap)");
    const int first = local.offsetFromUtc();
    // A repeated hour has two readings; the standard-time one is the later instant, so the
    // smallest offset that maps back to this wall-clock time wins.
    const qint64 wall = toMs(dt);
    auto offsetAtInstant = [](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).offsetFromUtc();
    };
    constexpr qint64 threeHours = 3 * 3600 * 1000;
    int best = first;
    for (int o : {offsetAtInstant(wall - first * 1000LL - threeHours),
             offsetAtInstant(wall - first * 1000LL + threeHours)})
        if (o < best && offsetAtInstant(wall - o * 1000LL) == o)
            best = o;
    return best;
}

// Subtracts the local offset in days, and the format then drops any milliseconds without rounding.
// For example, local 12:00:00.900 at +3600 gives "…T11:00:00".
QString GetUTCTimeStr(TDateTime dt)
{
    // This text goes to the cloud: a value that is no time at all is never sent.
    if (!isRealDateTime(dt))
        throw EConvertError(QStringLiteral("%1 is no date and time between the years 1 and 9999")
                                .arg(dt)
                                .toStdString());
    const int offset = localOffsetAt(dt);
    const QDateTime utc = toQDateTime(dt - offset / 86400.0, Qt::UTC);
    // Always ':' and '-': this text is a cloud value, not a display string.
    const QDate d = utc.date();
    const QTime t = utc.time();
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d", d.year(), d.month(), d.day(),
        t.hour(), t.minute(), t.second());
}

TDateTime GetLocalTime(TDateTime UTCDate)
{
    return fromQDateTime(toQDateTime(UTCDate, Qt::UTC).toLocalTime());
}

QString DeQuote(const QString &S)
{
    QString r = S;
    r.remove(QLatin1Char('"'));
    return r;
}

bool IsValidEmail(const QString &Value)
{
    const qsizetype at = Value.indexOf(QLatin1Char('@'));
    if (at < 0)
        return false;
    const QString namePart = Value.left(at);
    const QString serverPart = Value.mid(at + 1);
    if (namePart.isEmpty() || serverPart.size() < 5)
        return false;
    const qsizetype dot = serverPart.indexOf(QLatin1Char('.'));
    if (dot < 0 || dot + 1 > serverPart.size() - 2)
        return false;
    return checkAllowed(namePart) && checkAllowed(serverPart);
}

// Collapses runs of blanks to one before counting, and empty text counts as one token. Each
// separator found adds one. The search resumes one past a match, so overlapping separators of
// several characters each count. For example, "a  b" with " " becomes "a b", giving 2.
int GetTokenCount(const QString &aString, const QString &SepChar)
{
    QString s = trimControl(aString);
    const QString twoBlanks(QStringLiteral("  "));
    qsizetype p;
    while ((p = s.indexOf(twoBlanks)) >= 0)
        s.remove(p, 1);
    if (s.isEmpty())
        return 1;
    int count = 1;
    if (SepChar.isEmpty())
        return count;
    qsizetype from = 0;
    while ((p = s.indexOf(SepChar, from)) >= 0) {
        ++count;
        from = p + 1;
    }
    return count;
}

bool ValidEID(const QString &Eid)
{
    if (Eid.size() != 15)
        return false;
    for (QChar c : Eid)
        if (c.unicode() < '0' || c.unicode() > '9')
            return false;
    return true;
}

QString FakeEID()
{
    // RandomInt(100) adds 0 to 99.
    return QString::number(982000420103750LL + RandomInt(100));
}

int RandomInt(int n)
{
    if (n <= 0)
        return 0;
    return std::uniform_int_distribution<int>(0, n - 1)(generator());
}

void seedRandom(uint32_t seed)
{
    generator().seed(seed);
}

// For example, "031524" with 1 reads year 24, month 03 and day 15, giving "2024-03-16". Year 00 or
// an unreadable part gives an empty text, and month 13 raises EConvertError from encodeDate.
QString MMDDYYToSQLDateStr(const QString &S, int DaysToAdd)
{
    const int year = intOrZero(copy(S, 5, 2));
    const int month = intOrZero(copy(S, 1, 2));
    const int day = intOrZero(copy(S, 3, 2));
    if (year == 0 || month == 0 || day == 0)
        return {};
    const TDateTime d = encodeDate(2000 + year, month, day) + DaysToAdd;
    return toQDateTime(d, Qt::UTC).date().toString(QStringLiteral("yyyy-MM-dd"));
}

TDateTime SqlDateToDate(const QString &S)
{
    // Reads "yyyy-mm-dd" at positions 1, 6 and 9. Any part that is 0 or unreadable gives 0.0.
    const int year = intOrZero(copy(S, 1, 4));
    const int month = intOrZero(copy(S, 6, 2));
    const int day = intOrZero(copy(S, 9, 2));
    if (year == 0 || month == 0 || day == 0)
        return 0.0;
    return encodeDate(year, month, day);
}

int StripInt(const QString &Line, int Col, int Len)
{
    return intOrZero(trimControl(copy(Line, Col, Len)));
}

int GetFileSize(const QString &FileName)
{
    QFile f(FileName);
    if (!f.exists())
        return 0;
    // Read access is enough to learn the size; a read-only file has one too.
    if (!f.open(QIODevice::ReadOnly))
        throw EInOutError(
            QStringLiteral("cannot open %1: %2").arg(FileName, f.errorString()).toStdString());
    const qint64 size = f.size();
    f.close();
    // Sizes above the int range are clamped to its maximum.
    return size > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : int(size);
}

// XORs each UTF-8 byte with the key's high byte and advances the key from the result. Each byte
// becomes two upper-case hex digits, so the output is twice the UTF-8 length.
QString EncryptStr(const QString &S, uint16_t Key)
{
    const QByteArray bytes = S.toUtf8();
    QString out;
    out.reserve(bytes.size() * 2);
    static const char hex[] = "0123456789ABCDEF";
    for (char ch : bytes) {
        const uint8_t c = uint8_t(ch) ^ uint8_t(Key >> 8);
        Key = nextKey(c, Key);
        out.append(QLatin1Char(hex[c >> 4]));
        out.append(QLatin1Char(hex[c & 15]));
    }
    return out;
}

QString DecryptStr(const QString &S, uint16_t Key)
{
    // Digits of either case, read in place: a Unicode upper-casing would turn other
    // characters into digits ("\uFB00" into "FF") and shift the pairs.
    const qsizetype n = S.size() / 2;
    QByteArray bytes;
    bytes.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const int hi = hexDigit(S[2 * i].unicode());
        const int lo = hexDigit(S[2 * i + 1].unicode());
        if (hi < 0 || lo < 0)
            return {};
        const uint8_t c = uint8_t(hi * 16 + lo);
        bytes.append(char(c ^ uint8_t(Key >> 8)));
        Key = nextKey(c, Key);
    }
    // Bytes that are not UTF-8 (a wrong key) come back with replacement characters.
    return QString::fromUtf8(bytes);
}

void SetOrvaloPath()
{
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString path = docs + QDir::separator() + QStringLiteral("orvalo");
    // The Documents folder itself may be missing on a fresh desktop; a failure shows up when
    // the settings file is written.
    makePrivatePath(path);
    OrvaloPath = path + QDir::separator();
}

std::unique_ptr<QSettings> userPreferences()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return std::make_unique<QSettings>(
        dir + QStringLiteral("/Kestrun/Kestrun.conf"), QSettings::IniFormat);
}

// Walks from the root one component at a time. EEXIST is tolerated for a folder made by another
// process between the check and mkdir, and the final isDir catches a component that exists as a
// plain file.
bool makePrivatePath(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString at;
    for (const QString &part : parts) {
        at += QLatin1Char('/') + part;
        if (QFileInfo(at).isDir())
            continue;
        // mkdir, not QDir::mkpath: that makes 0777 less the umask, and a chmod after it leaves
        // a moment in which others could put their own files inside.
        if (::mkdir(QFile::encodeName(at).constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return QFileInfo(clean).isDir();
}

bool makePrivateFile(const QString &path)
{
    // O_EXCL makes this fail when anything, a link included, already stands at the path.
    const int fd = ::open(
        QFile::encodeName(path).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}
