// Faults of the services, the database file and the disk, met by every action that writes:
// each ends with a clear message, no crash, and nothing stored lost or half-written.
#include "AccountServiceFixture.h"
#include "CollectScans.h"
#include "DemoScans.h"
#include "FaultServer.h"
#include "ProgramState.h"
#include "RecordEdits.h"
#include "ScanCsv.h"
#include "SyncFixture.h"
#include "Workspace.h"
#include "qzBackendless.h"
#include "qzDNL.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <csignal>
#include <sys/resource.h>

using namespace std::chrono_literals;
using namespace SyncFixture;

namespace {

// Body of the busy answer; the Busy rows of tableService expect its inner message text, "The
// server is busy.", to reach the user's message unchanged.
const char *kBusy
    = R"({"odata.error":{"code":"ServerBusy","message":{"value":"The server is busy."}}})";

// The five writing actions that run() can drive; every test picks its actions from these.
enum class Op { Collect, Archive, VisibleId, DnlImport, DemoData };
// Ways the fake table server misbehaves in tableService; Stopped is made by destroying the server,
// so nothing answers on its port.
enum class Fault { Stopped, Busy, Slow, DropMidAnswer };

// What the local store holds, as text, to compare before and after.
QStringList storeDump(const QString &db)
{
    // Each row of the three tables becomes one line of six '|'-joined columns tagged with its
    // table, so two dumps compare equal only when every stored row matches.
    QStringList rows;
    // A store that cannot be opened yields a single marker line, which differs from any dump of a
    // real store.
    if (!dbOpenScans(db))
        return {QStringLiteral("<cannot open>")};
    // Lookup has five real columns; the empty literal pads it to six so the fixed six-column loop
    // reads every table the same way.
    const char *queries[]
        = {"SELECT 'session', Uid, Name, DStatus, TimeStamp, Count FROM ScanSession",
            "SELECT 'scan', Uid, SessionUid, Eid, Value1, Date FROM Scan",
            "SELECT 'lookup', Creator, Eid, VisibleID, Date, '' FROM Lookup"};
    for (const char *sql : queries) {
        TSQLQuery q;
        if (!DoQuery(q, QString::fromLatin1(sql)))
            rows << QStringLiteral("<query failed>");
        for (; !q.eof(); q.next()) {
            QStringList cols;
            for (int i = 0; i < 6; ++i)
                cols << q.asString(i);
            rows << cols.join(u'|');
        }
    }
    // Closed before returning so the action under test opens the store itself, as it would in use.
    dbClose();
    // Sorting removes any dependence on the order in which the database returns rows.
    rows.sort();
    return rows;
}

// A folder that holds only a few kilobytes: a small tmpfs where mounting is allowed.
class SmallDisk
{
public:
    // Mounts a 64 KiB tmpfs, readable only by its owner, over the folder; mounting needs
    // privileges, so a refused mount leaves m_mounted false and the calling test skips.
    explicit SmallDisk(const QString &dir) : m_dir(dir)
    {
        QDir().mkpath(dir);
        m_mounted = QProcess::execute(QStringLiteral("mount"),
                        {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                            QStringLiteral("size=64k,mode=0700"), QStringLiteral("tmpfs"), dir})
            == 0;
    }
    // The lazy unmount detaches the file system even if a file inside is still open.
    ~SmallDisk()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_dir});
    }
    bool mounted() const { return m_mounted; }
    // Takes up every free byte.
    void fill()
    {
        // The filler's open result is not checked; the write loop simply stops at the first short
        // write or failed flush.
        QFile f(m_dir + QStringLiteral("/filler"));
        f.open(QIODevice::WriteOnly);
        const QByteArray block(4096, 'x');
        // The flush forces each block to disk, since a write into QFile's buffer alone would
        // succeed even with no space left.
        while (f.write(block) == block.size() && f.flush()) { }
        f.close();
        // Tmpfs takes a partial page; a second file takes the rest.
        QFile g(m_dir + QStringLiteral("/filler2"));
        g.open(QIODevice::WriteOnly);
        // Writing one byte at a time uses up whatever the 4096-byte blocks could not.
        while (g.write("x", 1) == 1 && g.flush()) { }
    }
    // Switches the mount between read-only and read-write in place; true when the mount command
    // exits with 0.
    bool remountReadOnly(bool ro)
    {
        return QProcess::execute(QStringLiteral("mount"),
                   {QStringLiteral("-o"),
                       ro ? QStringLiteral("remount,ro") : QStringLiteral("remount,rw"), m_dir})
            == 0;
    }

private:
    QString m_dir;
    bool m_mounted = false;
};

// A missing file reads as a marker rather than as empty, so a deleted file does not compare equal
// to an empty one.
QByteArray fileBytes(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

// Registers the enums with Qt's meta-type system so QTest::addColumn and QFETCH can carry them in
// data rows.
Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(Fault)

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tableService_data();
    void tableService();
    void accountService_data();
    void accountService();
    void databaseLocked_data();
    void databaseLocked();
    void databaseReadOnly();
    void databaseDeleted();
    void diskFullSettings();
    void diskFullExport();

private:
    void useAzurite();
    void seed();
    // Runs one action; true when it reported a failure, with its message.
    bool run(Op op, QString *message);
    // Each test's store lives inside its own fresh home, created in init and removed in cleanup.
    QString db() const { return m_home->file(QStringLiteral("scans.db")); }
    // The session's scans in the local store.
    int localCount()
    {
        // -1 for a store that cannot be opened, so a QCOMPARE against 4 fails instead of counting
        // zero.
        if (!dbOpenScans(db()))
            return -1;
        const int n = int(localScans(m_session.Uid).size());
        dbClose();
        return n;
    }

    // Points at the static fixture made in initTestCase, which lives until the program ends.
    AzuriteFixture *m_azurite = nullptr;
    std::unique_ptr<AccountService> m_accounts;
    std::unique_ptr<TestHome> m_home;
    QString m_email;
    TScanSession m_session;
    // The one lookup that seed puts in the cloud; databaseDeleted expects exactly this single
    // lookup row after recovery.
    const QString m_eid = QStringLiteral("982000420100001");
};

void TestFaults::initTestCase()
{
    // Static, so the emulator starts once and stays up for every test function and data row.
    static AzuriteFixture azurite;
    QVERIFY2(azurite.ok(), qPrintable(azurite.error()));
    m_azurite = &azurite;
    // Pointing the table client at the emulator first makes AzureCreateTables create its tables
    // there.
    useAzurite();
    CloudError error;
    QVERIFY2(AzureCreateTables(&error), qPrintable(error.message));
    m_accounts = std::make_unique<AccountService>();
    QVERIFY2(m_accounts->ok(), qPrintable(m_accounts->error()));
}

void TestFaults::useAzurite()
{
    // Restarting the table client after exporting the emulator's settings points it back at the
    // emulator, undoing any endpoint a test redirected.
    m_azurite->exportEnv();
    AzureStop();
    AzureStart('S');
}

// A store that agrees with the cloud, then a newer session in the cloud for Collect Scans.
void TestFaults::init()
{
    // Each test gets a new home, cleared program state and a unique account, so nothing from a
    // previous test's store or settings carries over.
    m_home = std::make_unique<TestHome>();
    resetProgramState();
    SetOrvaloPath();
    m_email = unique(QStringLiteral("faults-")) + QStringLiteral("@example.com");
    // accountService redirects this variable to a fault server; setting it here and resetting the
    // connection makes every test log in against the real fixture.
    qputenv("KESTRUN_ACCOUNTS_URL", m_accounts->baseUrl().toUtf8());
    resetBackendlessConnection();
    // Register and log-on return an empty string on success.
    QCOMPARE(BackendlessRegister(m_email, QStringLiteral("pw-faults-1"),
                 QStringLiteral("Fay Faults"), QStringLiteral("tag")),
        QString());
    QCOMPARE(BackendlessLogon(testSettings, m_email, QStringLiteral("pw-faults-1")), QString());
    useAzurite();
    seed();
}

void TestFaults::cleanup()
{
    // Closes any store a failed check left open, then restores the emulator endpoint before the
    // home and its files are deleted.
    dbClose();
    useAzurite();
    m_home.reset();
}

void TestFaults::seed()
{
    // A session with three scans and one lookup go to the cloud, and a first sync must copy
    // exactly that one session into the local store.
    m_session = storeSession(
        makeSession(m_email, unique(QStringLiteral("s-")), QStringLiteral("Pen 4")), 3);
    CloudError error;
    QVERIFY2(AzureStore(makeLookup(m_email, m_eid, QStringLiteral("V1")), &error),
        qPrintable(error.message));
    TScanSessionList sessions;
    TVisIDLookupList lookups;
    const SyncOutcome first = SyncWithAzure(testSettings, sessions, lookups, db());
    QVERIFY2(!first.failed(), qPrintable(first.resultLine));
    QCOMPARE(sessions.size(), size_t(1));
    FreeScanSessionList(sessions);
    FreeLookupList(lookups);
    // The local copy is made older than the cloud's by more than the two-second tolerance,
    // so the changed cloud session is collected again without waiting.
    QVERIFY(dbOpenScans(db()));
    // TimeStamp counts days, so 10.0 / 86400 is ten seconds, five times the two-second tolerance.
    QVERIFY(DoSQL(QStringLiteral("UPDATE ScanSession SET TimeStamp = TimeStamp - 10.0 / 86400")));
    dbClose();
    // The cloud copy now has four scans, which is why every successful Collect afterwards leaves
    // localCount at 4.
    storeSession(m_session, 4, QStringLiteral("v2"));
}

bool TestFaults::run(Op op, QString *message)
{
    TScanSessionList sessions;
    TVisIDLookupList lookups;
    // The lists come from the local store; if it cannot be opened they stay empty, and Archive and
    // VisibleId then return false, making the caller's check fail with a marker.
    if (dbOpenScans(db())) {
        sessions = QueryScanSessions();
        lookups = QueryLookups();
        dbClose();
    }
    bool failed = false;
    switch (op) {
    case Op::Collect: {
        const SyncOutcome out = SyncWithAzure(testSettings, sessions, lookups, db());
        failed = out.failed();
        *message = out.resultLine;
        break;
    }
    case Op::Archive: {
        if (sessions.empty()) {
            *message = QStringLiteral("<no session>");
            return false;
        }
        // The archive gets its own copy of the first session; only the name is kept for the
        // message, so the text does not depend on what the edit did to the copy.
        const TScanSession s = *sessions.front();
        const QString name = s.Name;
        Workspace ws(db());
        const EditResult r = ws.archive(s);
        failed = r.status != EditStatus::Done;
        TScanSession shown;
        shown.Name = name;
        *message = r.status == EditStatus::CloudFailed ? archiveFailedText(shown, r.error)
                                                       : archiveLocalFailedText(shown, r.error);
        break;
    }
    case Op::VisibleId: {
        if (lookups.empty()) {
            *message = QStringLiteral("<no lookup>");
            return false;
        }
        TVisIDLookup shown = *lookups.front();
        Workspace ws(db());
        const EditResult r = ws.setVisibleId(shown, QStringLiteral("NEW"));
        failed = r.status != EditStatus::Done;
        *message = r.status == EditStatus::CloudFailed ? visibleIdFailedText(shown, r.error)
            : r.status == EditStatus::LocalStoreClosed ? editDatabaseClosedText(db(), r.error)
                                                       : visibleIdLocalFailedText(shown, r.error);
        break;
    }
    case Op::DnlImport: {
        // Three new lookups, with EIDs ending 9000 to 9002 and visible ID "9", independent of
        // anything already stored.
        TVisIDLookupList list;
        for (int i = 0; i < 3; ++i)
            list.push_back(std::make_unique<TVisIDLookup>(
                makeLookup(m_email, QString::number(982000420109000LL + i), QStringLiteral("9"))));
        const DnlImportResult r = storeDnlLookups(list);
        FreeLookupList(list);
        // Counted as failed as soon as any lookup could not be stored.
        failed = r.failed > 0;
        *message = dnlImportSummary(QStringLiteral("herd.dnl"), r);
        break;
    }
    case Op::DemoData: {
        const DemoResult r = CreateDemoScans();
        failed = r.failed > 0;
        *message = demoFailureText(r);
        break;
    }
    }
    // Frees the lists for every action that reaches the end; the early returns only happen when
    // both lists are already empty.
    FreeScanSessionList(sessions);
    FreeLookupList(lookups);
    return failed;
}

void TestFaults::tableService_data()
{
    // clang-format off
    QTest::addColumn<Op>("op");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("says");
    const QList<QPair<const char *, Op>> ops {{"collect", Op::Collect}, {"archive", Op::Archive},
        {"visible ID", Op::VisibleId}, {"DNL import", Op::DnlImport}, {"demo data", Op::DemoData}};
    const QList<QPair<const char *, Fault>> faults {{"stopped", Fault::Stopped},
        {"503", Fault::Busy}, {"slow", Fault::Slow}, {"dropped", Fault::DropMidAnswer}};
    for (const auto &[opName, op] : ops)
        for (const auto &[faultName, fault] : faults)
            QTest::addRow("%s, %s", opName, faultName) << op << fault << (fault == Fault::Busy ? QStringLiteral("The server is busy.") : QStringLiteral("No connection to the table service"));
    // clang-format on
}

void TestFaults::tableService()
{
    QFETCH(Op, op);
    QFETCH(Fault, fault);
    QFETCH(QString, says);
    const QStringList before = storeDump(db());
    const TTagSettings settingsBefore = testSettings;

    auto server = std::make_unique<FaultServer>();
    // The port is read before Stopped destroys the server, so the client is sent to a port where
    // nothing listens any more.
    int port = server->port();
    switch (fault) {
    case Fault::Stopped:
        server.reset(); // nothing listens on its port any more
        break;
    case Fault::Busy:
        server->setHandler(FaultServer::status(503, kBusy));
        break;
    case Fault::Slow:
        server->setHandler(FaultServer::slow(1500ms));
        break;
    case Fault::DropMidAnswer:
        server->setHandler(FaultServer::dropMidAnswer());
        break;
    }
    qputenv("KESTRUN_TABLE_ENDPOINT",
        QByteArray("http://127.0.0.1:") + QByteArray::number(port) + "/devstoreaccount1");
    // Restarting the table client makes it use the redirected endpoint.
    AzureStop();
    AzureStart('S');
    // Short limits keep a failing row well under the 20-second bound checked below; the slow
    // handler's 1500 ms wait is longer than either timeout.
    TableService->http().setTimeouts(1000ms, 500ms);
    TableService->http().setRetryPolicy({2, 10ms, 2.0});

    QElapsedTimer t;
    t.start();
    QString message;
    QVERIFY2(run(op, &message), qPrintable(message));
    QVERIFY2(message.contains(says), qPrintable(message));
    QVERIFY2(t.elapsed() < 20000, qPrintable(QString::number(t.elapsed())));
    // A failed action must leave every stored row as it was and must not move the last-sync time.
    QCOMPARE(storeDump(db()), before);
    QCOMPARE(testSettings.LastSync, settingsBefore.LastSync);

    // Once the service is back, the same action goes through and the stores agree.
    server.reset();
    useAzurite();
    if (op == Op::DemoData)
        return; // the demo partition belongs to the maintenance page's tests
    // The same action must now succeed, showing the failure left nothing that blocks a retry.
    QVERIFY2(!run(op, &message), qPrintable(message));
    if (op == Op::Collect)
        QCOMPARE(localCount(), 4);
}

void TestFaults::accountService_data()
{
    QTest::addColumn<bool>("collect"); // else a log-in alone
    QTest::addColumn<int>("mode"); // 0 down, 1 garbage 200, 2 HTML 500, 3 dropped, 4 slow
    // Ten rows: each of the five server behaviours met by a log-in alone and by Collect Scans.
    for (bool collect : {false, true})
        for (int mode = 0; mode < 5; ++mode) {
            const char *names[] = {"down", "garbage", "HTML 500", "dropped", "slow"};
            QTest::addRow("%s, %s", collect ? "collect" : "log-in", names[mode]) << collect << mode;
        }
}

void TestFaults::accountService()
{
    QFETCH(bool, collect);
    QFETCH(int, mode);
    const QStringList before = storeDump(db());
    // The settings file's bytes are kept so the test can show no failed log-in rewrote it.
    const QByteArray settingsFile = fileBytes(tagSettingsFileName());
    const TTagSettings settingsBefore = testSettings;

    auto server = std::make_unique<FaultServer>();
    const int port = server->port();
    switch (mode) {
    case 0:
        server.reset();
        break;
    case 1:
        // Status 200 with a body that is not valid JSON, so success cannot be judged by the status
        // code alone.
        server->setHandler(FaultServer::status(200, "\x01garbage{{", "application/json"));
        break;
    case 2:
        server->setHandler(FaultServer::status(500, "<html>Internal error</html>", "text/html"));
        break;
    case 3:
        // The connection drops after a partial JSON body.
        server->setHandler(FaultServer::dropMidAnswer("{\"name\":\"Fa"));
        break;
    case 4:
        server->setHandler(FaultServer::slow(1500ms));
        break;
    }
    // The URL's path ends in KEY, so the check below can see whether the message quotes the
    // request address.
    qputenv("KESTRUN_ACCOUNTS_URL", "http://127.0.0.1:" + QByteArray::number(port) + "/APP/KEY");
    resetBackendlessConnection();
    setBackendlessTimeouts(1000ms, 500ms);

    QString message;
    if (collect) {
        TScanSessionList sessions;
        TVisIDLookupList lookups;
        const CollectResult r = CollectScans(testSettings, sessions, lookups, db());
        // Every server behaviour must end Collect Scans at the log-in step, before the store is
        // touched.
        QCOMPARE(r.status, CollectStatus::LoginRefused);
        message = r.text;
        FreeScanSessionList(sessions);
        FreeLookupList(lookups);
    } else {
        message = BackendlessLogon(testSettings, m_email, QStringLiteral("pw-faults-1"));
    }
    // The normal limits and endpoint are restored before any check, so a failing check cannot
    // leave the client on the fault server.
    setBackendlessTimeouts(10000ms, 60000ms);
    qputenv("KESTRUN_ACCOUNTS_URL", m_accounts->baseUrl().toUtf8());
    resetBackendlessConnection();
    QVERIFY2(!message.trimmed().isEmpty(), "a failure needs words");
    // The message must not repeat the address or the raw HTML error page.
    QVERIFY2(!message.contains(QLatin1String("KEY")) && !message.contains(QLatin1String("<html")),
        qPrintable(message));
    QCOMPARE(storeDump(db()), before);
    QCOMPARE(fileBytes(tagSettingsFileName()), settingsFile);
    QCOMPARE(testSettings.Email, settingsBefore.Email);
    QCOMPARE(testSettings.Name, settingsBefore.Name);
}

// Another program holds the database's write lock while an action runs.
void TestFaults::databaseLocked_data()
{
    QTest::addColumn<Op>("op");
    QTest::newRow("collect") << Op::Collect;
    QTest::newRow("archive") << Op::Archive;
    QTest::newRow("visible ID") << Op::VisibleId;
}

void TestFaults::databaseLocked()
{
    QFETCH(Op, op);
    const QStringList before = storeDump(db());
    QProcess locker;
    // The helper program gets the store's path and prints "locked" once it holds the write lock,
    // so the action only starts while the lock is held.
    locker.start(QStringLiteral(KESTRUN_DBLOCKER), {db()});
    QVERIFY(locker.waitForReadyRead(10000));
    QCOMPARE(locker.readLine().trimmed(), QByteArray("locked"));

    QString message;
    QVERIFY2(run(op, &message), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("database is locked")), qPrintable(message));
    QCOMPARE(storeDump(db()), before);
    // The helper is expected to exit once its input closes; the wait checks that it did within ten
    // seconds.
    locker.closeWriteChannel();
    QVERIFY(locker.waitForFinished(10000));

    // Free again: Collect Scans brings what the cloud took and the stores agree.
    QVERIFY2(!run(Op::Collect, &message), qPrintable(message));
    QCOMPARE(localCount(), 4);
    if (op == Op::Archive) {
        QVERIFY(dbOpenScans(db()));
        TScanSessionList s = QueryScanSessions();
        // The archive reached the cloud during the locked run, and Collect brings that archived
        // status back as "D".
        QCOMPARE(s.front()->DStatus, QStringLiteral("D"));
        FreeScanSessionList(s);
        dbClose();
    }
}

void TestFaults::databaseReadOnly()
{
    SmallDisk disk(m_home->file(QStringLiteral("ro")));
    if (!disk.mounted())
        QSKIP("mounting a file system is not allowed here");
    // The copy sits on the small disk, so remounting it read-only makes the whole store file
    // unwritable.
    const QString name = m_home->file(QStringLiteral("ro/scans.db"));
    QVERIFY(QFile::copy(db(), name));
    const QByteArray bytes = fileBytes(name);
    QVERIFY(disk.remountReadOnly(true));
    for (Op op : {Op::Collect, Op::Archive, Op::VisibleId}) {
        TScanSessionList sessions;
        TVisIDLookupList lookups;
        QString message;
        if (op == Op::Collect) {
            const SyncOutcome out = SyncWithAzure(testSettings, sessions, lookups, name);
            QVERIFY2(out.failed(), qPrintable(out.resultLine));
            message = out.resultLine;
        } else {
            // Sessions and lookups are read from the writable original, whose contents match the
            // copy.
            QVERIFY(dbOpenScans(db()));
            sessions = QueryScanSessions();
            lookups = QueryLookups();
            dbClose();
            Workspace ws(name);
            const EditResult r = op == Op::Archive
                ? ws.archive(*sessions.front())
                : ws.setVisibleId(*lookups.front(), QStringLiteral("RO"));
            QVERIFY(r.status != EditStatus::Done);
            message = r.error;
        }
        QVERIFY2(!message.isEmpty(), "a failure needs words");
        // The message is logged so each action's wording can be seen in the test output.
        qInfo("%s", qPrintable(message));
        FreeScanSessionList(sessions);
        FreeLookupList(lookups);
    }
    // Closes any store an action left open before the disk is made writable again.
    dbClose();
    QVERIFY(disk.remountReadOnly(false));
    // After all three failed actions the copy must be byte-for-byte unchanged.
    QCOMPARE(fileBytes(name), bytes);
}

// The file is deleted between two actions: the cloud still holds everything, and the next
// Collect Scans brings it all back into a new database.
void TestFaults::databaseDeleted()
{
    // The write-ahead log and shared-memory files go too, so the next open finds no leftover store
    // at all.
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(db() + QLatin1String(suffix));
    QString message;
    QVERIFY2(!run(Op::Collect, &message), qPrintable(message));
    QCOMPARE(localCount(), 4);
    const QStringList rows = storeDump(db());
    // Exactly one lookup comes back, the one seed put in the cloud.
    QCOMPARE(rows.filter(QStringLiteral("lookup|")).size(), 1);
    // The recreated file must not be readable by group or others.
    QCOMPARE(
        QFile(db()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

void TestFaults::diskFullSettings()
{
    // The settings folder on a full disk: a log-in cannot save, says so, and keeps the file.
    const QString folder = QFileInfo(tagSettingsFileName()).absolutePath();
    const QByteArray bytes = fileBytes(tagSettingsFileName());
    // The folder is emptied so the small disk can be mounted over it, and the settings file is
    // written back inside it.
    QDir(folder).removeRecursively();
    SmallDisk disk(folder);
    if (!disk.mounted())
        QSKIP("mounting a file system is not allowed here");
    {
        QFile f(tagSettingsFileName());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    disk.fill();
    const TTagSettings before = testSettings;
    const QString message = BackendlessLogon(testSettings, m_email, QStringLiteral("pw-faults-1"));
    QVERIFY2(message.contains(QStringLiteral("No space left on device")), qPrintable(message));
    QCOMPARE(fileBytes(tagSettingsFileName()), bytes);
    // Nothing the log-on learned is kept in memory when it could not be saved.
    QCOMPARE(testSettings.LastLogin, before.LastLogin);
    // Only the settings file and the two fillers remain, so a failed save leaves no extra file
    // behind.
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 3); // settings and the two fillers
}

void TestFaults::diskFullExport()
{
    SmallDisk disk(m_home->file(QStringLiteral("export")));
    if (!disk.mounted())
        QSKIP("mounting a file system is not allowed here");
    const QString name = m_home->file(QStringLiteral("export/scans.csv"));
    QString error;
    // An earlier export exists before the disk fills, so each failed write can be checked against
    // it.
    QVERIFY2(writeCsvFile(name, "earlier export\r\n", &error), qPrintable(error));
    disk.fill();
    // A small file fails in the write, a large one in its buffer's first flush.
    for (const QByteArray &bytes : {QByteArray("new\r\n"), QByteArray(100000, 'x')}) {
        QVERIFY(!writeCsvFile(name, bytes, &error));
        QVERIFY2(error.contains(QStringLiteral("No space left on device")), qPrintable(error));
        // Each failed export must leave the earlier file's contents in place.
        QCOMPARE(fileBytes(name), QByteArray("earlier export\r\n"));
    }
    // The CSV and the two fillers only: neither failed export leaves another file behind.
    QCOMPARE(QDir(m_home->file(QStringLiteral("export"))).entryList(QDir::Files).size(), 3);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
