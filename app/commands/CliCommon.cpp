#include "CliCommon.h"

#include "LocalLists.h"
#include "Workspace.h"
#include "qzSQL.h"

#include <QFileInfo>
#include <QIODevice>

#include <cstdio>

std::atomic<bool> interrupted = false;
static_assert(std::atomic<bool>::is_always_lock_free);

InterruptCancels::InterruptCancels()
{
    struct sigaction sa
    {
    };
    sa.sa_handler = [](int) { interrupted = true; };
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &m_oldInt);
    sigaction(SIGTERM, &sa, &m_oldTerm);
}

InterruptCancels::~InterruptCancels()
{
    sigaction(SIGINT, &m_oldInt, nullptr);
    sigaction(SIGTERM, &m_oldTerm, nullptr);
}

QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

// Standard error, also kept: a run that fails leaves its words in the log for support.
class ErrorChannel : public QIODevice
{
public:
    ErrorChannel() { open(QIODevice::WriteOnly); }
    QByteArray written;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        std::fwrite(data, 1, size_t(size), stderr);
        std::fflush(stderr);
        if (written.size() < 64 * 1024)
            written.append(data, size);
        return size;
    }
};

namespace {
ErrorChannel &errorChannel()
{
    static ErrorChannel c;
    return c;
}

} // namespace

QTextStream &err()
{
    static QTextStream s(&errorChannel());
    return s;
}

// A call that cannot be right: one line, and exit code 2.
int usageError(const QString &what)
{
    err() << "kestrun-cli: " << what << ". Try --help\n";
    err().flush();
    return 2;
}

const QByteArray &errorWritten()
{
    return errorChannel().written;
}

int cannotOpen(const QString &dbFileName)
{
    // A mistyped --db: say so, rather than suggest deleting a database.
    const QString folder = QFileInfo(dbFileName).absolutePath();
    if (!QFileInfo(folder).isDir())
        err() << "The folder " << folder
              << (QFileInfo::exists(folder) ? " is no folder.\n" : " does not exist.\n");
    else
        err() << databaseFailureText(dbFileName) << '\n';
    return 1;
}

// A store that opens but cannot be read whole: nothing of it is printed as if it were all.
int cannotRead(const QString &dbFileName, const QString &why)
{
    dbClose();
    err() << databaseReadFailureText(dbFileName, why) << '\n';
    return 1;
}

int reloadOrFail(Workspace &ws)
{
    QString why;
    switch (ws.reload(&why)) {
    case Workspace::ReloadStatus::Done:
        return 0;
    case Workspace::ReloadStatus::NotOpened:
        return cannotOpen(ws.dbFileName());
    case Workspace::ReloadStatus::ReadFailed:
        break;
    }
    return cannotRead(ws.dbFileName(), why);
}

// The pages' edits for scripts: the same stores, the same order, the same messages. Ctrl+C
// ends the wait for the cloud at once; the local store is then left as it was.
