#include "qzLogFile.h"

#include "qzLog.h"
#include "qzUtils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QMutex g_mutex; // cloud reads log from helper threads
QString g_path; // empty while no log is started
qint64 g_cap = 0;
int g_keep = 3;
QByteArray g_program;
std::atomic<bool> g_debug {false};
// Whether kestrun.debug lines were shown before the log asked for them (QT_LOGGING_RULES): the
// log's choice alone puts them in the file, not on a script's standard error.
std::atomic<bool> g_debugShown {false};
QtMessageHandler g_previous = nullptr;
bool g_installed = false;
thread_local bool t_inHandler = false;

QByteArray stamp()
{
    const QDateTime now = QDateTime::currentDateTime();
    const int offset = now.offsetFromUtc() / 60;
    const int a = qAbs(offset);
    return (now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
        + QLatin1Char(offset < 0 ? '-' : '+')
        + QStringLiteral("%1:%2")
              .arg(a / 60, 2, 10, QLatin1Char('0'))
              .arg(a % 60, 2, 10, QLatin1Char('0')))
        .toLatin1();
}

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "message";
}

QByteArray formatLine(const char *level, const char *category, const QString &text)
{
    QByteArray line
        = stamp() + ' ' + g_program + '[' + QByteArray::number(qint64(::getpid())) + "] " + level;
    if (category && qstrcmp(category, "default") != 0)
        line += QByteArray(" ") + category;
    return line + ": " + text.toUtf8() + '\n';
}

// For appending; -1 when it cannot be opened. O_NOFOLLOW: a link put in its place is not
// followed to a file of someone else's choice.
int openLog(const QByteArray &path)
{
    int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == ENOENT && makePrivatePath(QFileInfo(QFile::decodeName(path)).path()))
        fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        ::fchmod(fd, 0600); // one made by hand or under a looser umask
    return fd;
}

void rotate(const QByteArray &path)
{
    for (int i = g_keep; i >= 1; --i) {
        const QByteArray from = i == 1 ? path : path + '.' + QByteArray::number(i - 1);
        ::rename(from.constData(), (path + '.' + QByteArray::number(i)).constData());
    }
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

void writeLine(const QByteArray &line)
{
    QMutexLocker lock(&g_mutex);
    if (g_path.isEmpty())
        return;
    const QByteArray path = QFile::encodeName(g_path);
    // The window and kestrun-cli share the file: the lock keeps one's rotation from cutting
    // into the other's line, and a file renamed away meanwhile is opened again by its name.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = openLog(path);
        if (fd < 0)
            return;
        ::flock(fd, LOCK_EX);
        struct stat byFd
        {
        };
        struct stat byPath
        {
        };
        if (::fstat(fd, &byFd) != 0 || ::lstat(path.constData(), &byPath) != 0
            || byFd.st_ino != byPath.st_ino || byFd.st_dev != byPath.st_dev) {
            ::close(fd);
            continue;
        }
        if (byFd.st_size > 0 && byFd.st_size + line.size() > g_cap) {
            rotate(path);
            ::close(fd);
            continue;
        }
        writeAll(fd, line);
        ::close(fd);
        return;
    }
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // A message raised while writing one goes to standard error only.
    const bool nested = t_inHandler;
    t_inHandler = true;
    const QString masked = withoutSecrets(message);
    if (!nested && (type != QtDebugMsg || g_debug))
        writeLine(formatLine(levelName(type), context.category, masked));
    t_inHandler = nested;
    if (type == QtDebugMsg && g_debug && !g_debugShown
        && qstrcmp(context.category, kestrunDebug().categoryName()) == 0)
        return;
    if (g_previous) {
        g_previous(type, context, masked);
    } else {
        const QByteArray text = qFormatLogMessage(type, context, masked).toLocal8Bit() + '\n';
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        std::fflush(stderr);
    }
}
} // namespace

QString defaultLogFilePath()
{
    // The XDG rule: a relative XDG_STATE_HOME is ignored.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QFileInfo(state).isAbsolute())
        state = qEnvironmentVariable("HOME") + QStringLiteral("/.local/state");
    return state + QStringLiteral("/Kestrun/kestrun.log");
}

void startLogFile(const QString &path, qint64 cap, int keep)
{
    {
        QMutexLocker lock(&g_mutex);
        g_path = path;
        g_cap = cap;
        g_keep = qMax(1, keep);
        const QString program = QCoreApplication::instance()
            ? QFileInfo(QCoreApplication::applicationFilePath()).fileName()
            : QString();
        g_program = program.isEmpty() ? QByteArrayLiteral("kestrun") : program.toUtf8();
    }
    if (!g_installed) {
        g_previous = qInstallMessageHandler(handler);
        g_installed = true;
    }
}

void stopLogFile()
{
    if (g_installed) {
        qInstallMessageHandler(g_previous);
        g_previous = nullptr;
        g_installed = false;
    }
    QMutexLocker lock(&g_mutex);
    g_path.clear();
}

void setLogDebugLines(bool on)
{
    if (!g_debug)
        g_debugShown = kestrunDebug().isDebugEnabled();
    g_debug = on;
    // Off, the category's own default (and QT_LOGGING_RULES) decide again.
    QLoggingCategory::setFilterRules(on ? QStringLiteral("kestrun.debug.debug=true") : QString());
}

bool logDebugLines()
{
    return g_debug;
}

void logFailure(const QString &text)
{
    writeLine(formatLine("failure", nullptr, withoutSecrets(text)));
}

namespace {
const char *const kDebugLinesKey = "Log/DebugLines";
} // namespace

bool savedLogDebugLines()
{
    return userPreferences()->value(QLatin1String(kDebugLinesKey), false).toBool();
}

void saveLogDebugLines(bool on)
{
    const auto s = userPreferences();
    s->setValue(QLatin1String(kDebugLinesKey), on);
    s->sync();
}
