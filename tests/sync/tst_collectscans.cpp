/*
 * Tests collecting from the cloud table service into the local store, through SyncWithAzure and
 * CollectScans in the test process and through the command-line program in child processes. init
 * makes a fresh home, default settings with a unique account, and loads the store's lists into
 * m_sessions and m_lookups, which each sync updates in place; cleanup frees them and points the
 * client back at the shared service. Fault cases put a FaultServer in front of the service, or in
 * its place, by giving its address to useEndpoint, which restarts the client. Checks go through
 * the result line, the outcome's counters, rows left in the store and the saved settings.
 */
#include "AccountServiceFixture.h"
#include "CollectScans.h"
#include "DamagedStore.h"
#include "FaultServer.h"
#include "ProgramState.h"
#include "SyncFixture.h"
#include "qzBackendless.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLockFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QUrl>

#include <csignal>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

using namespace SyncFixture;

namespace {
// Filled by collectDebugLines only while tolerance has it installed as the message handler.
QStringList g_debugLines;
void collectDebugLines(QtMsgType, const QMessageLogContext &ctx, const QString &msg)
{
    // Keeps messages of the debug logging category only; every other message is dropped while the
    // handler is installed.
    if (ctx.category && QByteArray(ctx.category) == "kestrun.debug")
        g_debugLines << msg;
}
} // namespace

class TestCollectScans : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyStoreInsertsEverything();
    void tolerance_data();
    void tolerance();
    void earlierCloudStampUntouched();
    void secondRunChangesNothingButLookups();
    void changedSessionGetsExactlyCloudScans_data();
    void changedSessionGetsExactlyCloudScans();
    void oldScansWrittenNotCounted();
    void onlyChangeWithoutNewStampSetsNullDate();
    void lookupMerge();
    void localOnlyRecordsStay();
    void progressReported();

    void sessionQueryFailureChangesNothing();
    void scanQueryFailureKeepsSession();
    void localWriteFailureRollsBack();
    void unopenableDatabaseReadsNoCloud();

    void flowWithoutAccount();
    void flowLoginRefusedAndAccepted();

    // Two writers, odd cloud data, a damaged store.
    void staleListsAddNoSecondRow();
    void twoCliCollectsStoreOnce();
    void runningCollectKeepsTheNextOut();
    void changeWithinSecondsCollected();
    void sessionWithoutUidSkipped();
    void damagedStoreStopsCollect();
    void parallelReadStoresWhatSequentialDid();
    void unreachableServiceIsAskedNoMore();
    void incrementalLookupsEqualAFullRead();
    void cancelLeavesSessionsWholeAndNextRunCompletes();
    void cancelEndsAStalledWaitAtOnce();
    void interruptedCliCollectEndsAtOnce();

    // Scans written after their session, a service clock that runs ahead, a check of all.
    void lateScansCollected_data();
    void lateScansCollected();
    void serviceDateAheadLosesNoLookup();
    void checkEverythingRepairsTheStore();

private:
    void loadLocal();
    SyncOutcome sync();
    void useEndpoint(const QString &endpoint);

    // The static service from initTestCase, kept so any test can return the client to its
    // endpoint.
    AzuriteFixture *m_azurite = nullptr;
    std::unique_ptr<TestHome> m_home;
    QString m_db;
    QString m_email;
    // The lists a window would hold; each sync fills them in place and cleanup frees them.
    TScanSessionList m_sessions;
    TVisIDLookupList m_lookups;
};

void TestCollectScans::initTestCase()
{
    // Static, so one service lasts the whole run and is shut down when the process exits.
    static AzuriteFixture azurite;
    QVERIFY2(azurite.ok(), qPrintable(azurite.error()));
    m_azurite = &azurite;
    useEndpoint(azurite.endpoint());
    CloudError error;
    QVERIFY2(AzureCreateTables(&error), qPrintable(error.message));
}

// Takes the account settings from the shared service and then sets the endpoint to the given
// address, so a fault server receives the same credentials; the restart makes the client read
// them.
void TestCollectScans::useEndpoint(const QString &endpoint)
{
    m_azurite->exportEnv();
    qputenv("KESTRUN_TABLE_ENDPOINT", endpoint.toUtf8());
    AzureStop();
    AzureStart('S');
}

void TestCollectScans::init()
{
    m_home = std::make_unique<TestHome>();
    resetProgramState();
    testSettings.Load(); // the defaults: LastSync 2017-12-31
    m_email = unique(QStringLiteral("farmer.")) + QStringLiteral("@example.com");
    testSettings.Email = m_email;
    testSettings.Password = QStringLiteral("pw");
    testSettings.NewUser = false;
    m_db = m_home->file(QStringLiteral("scans.db"));
    loadLocal();
}

void TestCollectScans::cleanup()
{
    dbClose();
    // Puts the client back on the real service, in case a test left it on a fault server.
    useEndpoint(m_azurite->endpoint());
    FreeScanSessionList(m_sessions);
    FreeLookupList(m_lookups);
    OrvaloPath.clear();
    m_home.reset();
}

void TestCollectScans::loadLocal()
{
    // Loads the store's sessions and lookups into the lists, as a window would before a collect,
    // and closes it again because the sync opens the store from its path.
    QVERIFY(dbOpenScans(m_db));
    m_sessions = QueryScanSessions();
    m_lookups = QueryLookups();
    dbClose();
}

SyncOutcome TestCollectScans::sync()
{
    return SyncWithAzure(testSettings, m_sessions, m_lookups, m_db);
}

void TestCollectScans::emptyStoreInsertsEverything()
{
    const TScanSession a = storeSession(makeSession(m_email, unique("a"), "Weaning"), 3);
    const TScanSession b = storeSession(makeSession(m_email, unique("b"), "Preg test"), 2);
    QVERIFY(AzureStore(makeLookup(m_email, "982000420100001", "17")));
    const SyncOutcome r = sync();
    // Two sessions with 3 + 2 scans; the lookup read does not count in the line.
    QCOMPARE(r.resultLine, QStringLiteral("Updated 2 sessions and 5 scans"));
    QVERIFY(!r.failed());
    QCOMPARE(m_sessions.size(), size_t(2));
    QCOMPARE(m_lookups.size(), size_t(1));
    QCOMPARE(m_lookups[0]->VisibleID, QStringLiteral("17"));
    QVERIFY(dbOpenScans(m_db));
    QCOMPARE(localScans(a.Uid), expectedScans(a, 3, "v1"));
    QCOMPARE(localScans(b.Uid), expectedScans(b, 2, "v1"));
    dbClose();
    // The newest change seen becomes LastSync, and is saved.
    QVERIFY(testSettings.LastSync >= std::max(a.TimeStamp, b.TimeStamp));
    // Reloading from disk must give back LastSync within one second, which shows it was saved.
    const TDateTime saved = testSettings.LastSync;
    testSettings.Load();
    QVERIFY(qAbs(testSettings.LastSync - saved) < 1.0 / 86400);
}

void TestCollectScans::tolerance_data()
{
    // Each row gives how much older the local stamp is and whether the sync must rewrite the
    // session: 2.9 s older keeps the local one, 3 s older takes the cloud's.
    QTest::addColumn<double>("secondsOlder");
    QTest::addColumn<bool>("updated");
    QTest::newRow("2.9 s") << 2.9 << false;
    QTest::newRow("3 s") << 3.0 << true;
}

void TestCollectScans::tolerance()
{
    QFETCH(double, secondsOlder);
    QFETCH(bool, updated);
    const TScanSession cloud = storeSession(makeSession(m_email, unique("t"), "Cloud name"), 2);
    TScanSession local = cloud;
    local.Name = QStringLiteral("Local name");
    // Seconds turned into a fraction of a day, the unit of TDateTime: 3 s is 3/86400.
    local.TimeStamp = cloud.TimeStamp - secondsOlder / 86400.0;
    QVERIFY(dbOpenScans(m_db));
    QVERIFY(dbInsert(local));
    // As many as the session's Count: a store short of it would be read again anyway.
    QVERIFY(dbInsert(makeScan(local, 50, "local")));
    QVERIFY(dbInsert(makeScan(local, 51, "local")));
    dbClose();
    loadLocal();
    // Debug output is switched on and captured only around the sync, and the previous handler and
    // rules are restored so later tests log as usual.
    QLoggingCategory::setFilterRules(QStringLiteral("kestrun.debug.debug=true"));
    g_debugLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectDebugLines);
    const SyncOutcome r = sync();
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    const QString when = toQDateTime(cloud.TimeStamp, Qt::UTC).toString("yyyy-MM-dd HH:mm:ss");
    // The first debug line names the session and gives its cloud stamp to the second.
    QCOMPARE(g_debugLines.value(0), QStringLiteral("Cloud name  %1 ").arg(when));
    // When updated, the log shows the cloud as newer, both stamps to the millisecond and action U;
    // otherwise the action printed is a NUL character.
    if (updated)
        QCOMPARE(g_debugLines.mid(1),
            (QStringList {"Azure Is Newer", "A " + when + ":000",
                "L " + toQDateTime(local.TimeStamp, Qt::UTC).toString("yyyy-MM-dd HH:mm:ss:zzz"),
                "Action : U"}));
    else
        QCOMPARE(g_debugLines.mid(1), QStringList {QStringLiteral("Action : ") + QChar(0)});
    QVERIFY(dbOpenScans(m_db));
    if (updated) {
        QCOMPARE(r.resultLine, QStringLiteral("Updated 1 sessions and 2 scans"));
        // The cloud's session name replaced the local one.
        QCOMPARE(m_sessions[0]->Name, QStringLiteral("Cloud name"));
        QCOMPARE(localScans(cloud.Uid), expectedScans(cloud, 2, "v1"));
    } else {
        QCOMPARE(r.resultLine, QStringLiteral("No new scans"));
        QCOMPARE(m_sessions[0]->Name, QStringLiteral("Local name"));
        // The two local scans, indexes 50 and 51 with Value1 "local", survive untouched.
        QCOMPARE(localScans(cloud.Uid), expectedScans(cloud, 2, "local", 50));
    }
}

void TestCollectScans::earlierCloudStampUntouched()
{
    const TScanSession cloud = storeSession(makeSession(m_email, unique("e"), "Cloud"), 1);
    TScanSession local = cloud;
    local.Name = QStringLiteral("Newer here");
    // A local stamp a whole day newer than the cloud's keeps the local session.
    local.TimeStamp = cloud.TimeStamp + 1.0;
    QVERIFY(dbOpenScans(m_db));
    QVERIFY(dbInsert(local));
    QVERIFY(dbInsert(makeScan(local, 0, "local")));
    dbClose();
    loadLocal();
    QCOMPARE(sync().resultLine, QStringLiteral("No new scans"));
    QCOMPARE(m_sessions.size(), size_t(1));
    QCOMPARE(m_sessions[0]->Name, QStringLiteral("Newer here"));
}

void TestCollectScans::secondRunChangesNothingButLookups()
{
    storeSession(makeSession(m_email, unique("s"), "Weaning"), 2);
    QVERIFY(AzureStore(makeLookup(m_email, "982000420100001", "cloud")));
    QCOMPARE(sync().resultLine, QStringLiteral("Updated 1 sessions and 2 scans"));
    // The user's local edit of a lookup is rewritten from the cloud on every run.
    QVERIFY(dbOpenScans(m_db));
    // Edits the lookup's visible ID in the store only, so the next run has something to overwrite.
    TVisIDLookup edited = *m_lookups[0];
    edited.VisibleID = QStringLiteral("local edit");
    QVERIFY(dbUpdate(edited));
    dbClose();
    loadLocal();
    // Settings text, LastSync and the file's modified time are captured to show the second run
    // writes no settings.
    const QString settingsBefore = [] {
        QFile f(tagSettingsFileName());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }();
    const TDateTime lastSync = testSettings.LastSync;
    const QDateTime modified = QFileInfo(tagSettingsFileName()).lastModified();
    // 20 ms pass so that a rewrite would show a later modified time.
    QTest::qWait(20);
    QCOMPARE(sync().resultLine, QStringLiteral("No new scans"));
    QCOMPARE(testSettings.LastSync, lastSync);
    QCOMPARE(QFileInfo(tagSettingsFileName()).lastModified(), modified);
    QFile f(tagSettingsFileName());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(f.readAll()), settingsBefore);
    QCOMPARE(m_lookups.size(), size_t(1));
    // The local edit was replaced by the cloud's value again.
    QCOMPARE(m_lookups[0]->VisibleID, QStringLiteral("cloud"));
}

void TestCollectScans::changedSessionGetsExactlyCloudScans_data()
{
    QTest::addColumn<int>("cloudScans");
    QTest::newRow("fewer") << 2;
    QTest::newRow("none") << 0;
}

void TestCollectScans::changedSessionGetsExactlyCloudScans()
{
    QFETCH(int, cloudScans);
    const TScanSession cloud
        = storeSession(makeSession(m_email, unique("f"), "Weaning"), cloudScans);
    TScanSession local = cloud;
    // One day older locally, so the cloud's session counts as newer.
    local.TimeStamp = cloud.TimeStamp - 1.0;
    QVERIFY(dbOpenScans(m_db));
    QVERIFY(dbInsert(local));
    // Five local scans, indexes 100 to 104, that the cloud does not have; all of them must go.
    for (int i = 0; i < 5; ++i)
        QVERIFY(dbInsert(makeScan(local, 100 + i, "old")));
    dbClose();
    loadLocal();
    const SyncOutcome r = sync();
    QCOMPARE(r.NewSessions, 1);
    QVERIFY(dbOpenScans(m_db));
    // The store ends with exactly the cloud's scans: two for the "fewer" row, none for "none".
    QCOMPARE(localScans(cloud.Uid), expectedScans(cloud, cloudScans, "v1"));
    // Still one session: it was replaced, not added a second time.
    QCOMPARE(QueryScanSessions().size(), size_t(1));
}

void TestCollectScans::oldScansWrittenNotCounted()
{
    const TScanSession cloud = storeSession(makeSession(m_email, unique("o"), "Old"), 3);
    testSettings.LastSync = cloud.TimeStamp + 1.0; // every cloud stamp is older
    // The session is new locally, so it and its three scans are written, but scans older than
    // LastSync are not counted in the line.
    QCOMPARE(sync().resultLine, QStringLiteral("Updated 1 sessions and 0 scans"));
    QVERIFY(dbOpenScans(m_db));
    QCOMPARE(localScans(cloud.Uid).size(), 3);
}

void TestCollectScans::onlyChangeWithoutNewStampSetsNullDate()
{
    // A session with no scans whose stamp is older than LastSync.
    const TScanSession cloud = storeSession(makeSession(m_email, unique("n"), "Empty"), 0);
    testSettings.LastSync = cloud.TimeStamp + 1.0;
    QCOMPARE(sync().resultLine, QStringLiteral("Updated 1 sessions and 0 scans"));
    // With no newer stamp seen, LastSync becomes NullDate instead of keeping its earlier value.
    QCOMPARE(testSettings.LastSync, NullDate);
}

void TestCollectScans::lookupMerge()
{
    const QString eid = QStringLiteral("982000420100042");
    QVERIFY(AzureStore(makeLookup(m_email, eid, "cloud")));
    QVERIFY(dbOpenScans(m_db));
    // Two local copies of the same lookup, and another account's lookup of the same animal.
    QVERIFY(dbInsert(makeLookup(m_email, eid, "a")));
    QVERIFY(dbInsert(makeLookup(m_email, eid, "b")));
    QVERIFY(dbInsert(makeLookup(QStringLiteral("neighbour@example.com"), eid, "theirs")));
    dbClose();
    loadLocal();
    const SyncOutcome r = sync();
    QCOMPARE(r.resultLine, QStringLiteral("No new scans")); // lookups are not counted
    // Both local copies for this account take the cloud's value, and the neighbour's row with
    // another Creator keeps its own; the list keeps its order.
    QCOMPARE(m_lookups.size(), size_t(3));
    QCOMPARE(m_lookups[0]->VisibleID, QStringLiteral("cloud"));
    QCOMPARE(m_lookups[1]->VisibleID, QStringLiteral("cloud"));
    QCOMPARE(m_lookups[2]->VisibleID, QStringLiteral("theirs"));

    // A cloud lookup with a new Creator for a known Eid is one more row.
    const QString other = unique(QStringLiteral("other.")) + QStringLiteral("@example.com");
    QVERIFY(AzureStore(makeLookup(other, eid, "other")));
    // Syncing as the other account reads its lookup, which becomes a fourth row and overwrites
    // none of the rows for the same Eid.
    testSettings.Email = other;
    sync();
    QCOMPARE(m_lookups.size(), size_t(4));
    QCOMPARE(m_lookups[3]->Creator, other);
}

void TestCollectScans::localOnlyRecordsStay()
{
    TScanSession gone = makeSession(m_email, unique("gone"), "Deleted in the cloud");
    QVERIFY(dbOpenScans(m_db));
    QVERIFY(dbInsert(gone));
    QVERIFY(dbInsert(makeScan(gone, 1)));
    QVERIFY(dbInsert(makeLookup(m_email, "982000420100077", "kept")));
    dbClose();
    loadLocal();
    // Records the cloud does not have are neither deleted nor counted.
    QCOMPARE(sync().resultLine, QStringLiteral("No new scans"));
    QCOMPARE(m_sessions.size(), size_t(1));
    QCOMPARE(m_lookups.size(), size_t(1));
    QVERIFY(dbOpenScans(m_db));
    QCOMPARE(localScans(gone.Uid).size(), 1);
}

void TestCollectScans::progressReported()
{
    storeSession(makeSession(m_email, unique("p1"), "One"), 2);
    storeSession(makeSession(m_email, unique("p2"), "Two"), 3);
    QList<SyncProgress> steps;
    // The callback records every progress report.
    SyncWithAzure(
        testSettings, m_sessions, m_lookups, m_db, [&](const SyncProgress &p) { steps.append(p); });
    // One report per session written: two, the last showing 2 of 2 sessions and 2 + 3 = 5 scans.
    QCOMPARE(steps.size(), 2);
    QCOMPARE(steps[0].sessionsDone, 1);
    QCOMPARE(steps[1].sessionsDone, 2);
    QCOMPARE(steps[1].sessionsTotal, 2);
    QCOMPARE(steps[1].scansWritten, 5);
}

void TestCollectScans::sessionQueryFailureChangesNothing()
{
    QVERIFY(dbOpenScans(m_db));
    TScanSession kept = makeSession(m_email, unique("k"), "Kept");
    QVERIFY(dbInsert(kept));
    dbClose();
    loadLocal();
    FaultServer server;
    // Every request gets a 403 authentication error in the service's error format.
    server.setHandler(FaultServer::status(
        403, R"({"odata.error":{"code":"AuthenticationFailed","message":{"value":"no"}}})"));
    useEndpoint(QString::fromLatin1(server.url()) + QStringLiteral("/devstoreaccount1"));
    const TDateTime lastSync = testSettings.LastSync;
    const SyncOutcome r = sync();
    QVERIFY(r.failed());
    QVERIFY(r.resultLine.contains(QStringLiteral("Your sessions could not be read")));
    // The failure must not read like an ordinary run that found nothing.
    QVERIFY(r.resultLine != QStringLiteral("No new scans"));
    QCOMPARE(testSettings.LastSync, lastSync);
    QCOMPARE(m_sessions.size(), size_t(1));
    // The home is new, so a missing settings file shows the failed run saved nothing.
    QVERIFY(!QFile::exists(tagSettingsFileName()));
}

void TestCollectScans::scanQueryFailureKeepsSession()
{
    // Sessions come from a stand-in whose scans query fails for one session.
    const QString bad = unique("bad"), good = unique("good");
    // A Timestamp with seven fraction digits, as the service writes them.
    const QByteArray stamp = "2026-12-11T10:00:00.1234567Z";
    // Session list with the bad and the good Uid as row keys, both with one scan and the same
    // stamp.
    const QByteArray sessions = R"({"value":[{"PartitionKey":")" + m_email.toUtf8()
        + R"(","RowKey":")" + bad.toUtf8() + R"(","Timestamp":")" + stamp
        + R"(","Name":"Bad","Count":1},{"PartitionKey":")" + m_email.toUtf8() + R"(","RowKey":")"
        + good.toUtf8() + R"(","Timestamp":")" + stamp + R"(","Name":"Good","Count":1}]})";
    FaultServer server;
    server.setHandler([&](const httplib::Request &req, httplib::Response &res) {
        const std::string filter = req.get_param_value("$filter");
        // The sessions path gets the list, the bad session's scans read gets a 403, the good one's
        // gets one scan x1 without Value1, and everything else an empty list.
        if (req.path.find("/sessions") != std::string::npos) {
            res.set_content(sessions.toStdString(), "application/json");
        } else if (req.path.find("/scans") != std::string::npos
            && filter.find(bad.toStdString()) != std::string::npos) {
            res.status = 403;
            res.set_content(R"({"odata.error":{"code":"Denied","message":{"value":"no"}}})",
                "application/json");
        } else if (req.path.find("/scans") != std::string::npos) {
            res.set_content(R"({"value":[{"PartitionKey":")" + good.toStdString()
                    + R"(","RowKey":"x1","Timestamp":"2026-12-11T10:00:00Z",)"
                    + R"("Eid":"982000420100001"}]})",
                "application/json");
        } else {
            res.set_content(R"({"value":[]})", "application/json");
        }
    });
    TScanSession local = makeSession(m_email, bad, "Bad, as stored");
    // An old local stamp, so the cloud's copy of the bad session looks newer and the sync tries to
    // fetch its scans.
    local.TimeStamp = 40000;
    QVERIFY(dbOpenScans(m_db));
    QVERIFY(dbInsert(local));
    QVERIFY(dbInsert(makeScan(local, 1, "precious")));
    dbClose();
    loadLocal();
    useEndpoint(QString::fromLatin1(server.url()) + QStringLiteral("/devstoreaccount1"));
    const TDateTime lastSync = testSettings.LastSync;
    const SyncOutcome r = sync();
    QVERIFY(r.failed());
    // Only the good session was written.
    QCOMPARE(r.NewSessions, 1);
    // Moved to the good session's stamp, LastSync would hide the bad one's scans next time.
    QCOMPARE(testSettings.LastSync, lastSync);
    QVERIFY(r.resultLine.startsWith(QStringLiteral("Updated 1 sessions and 1 scans. 1 changed "
                                                   "sessions could not be collected and will be "
                                                   "tried again next time: ")));
    QVERIFY(dbOpenScans(m_db));
    // The bad session's one local scan, index 1 with Value1 "precious", is still there.
    QCOMPARE(localScans(bad), expectedScans(local, 1, "precious", 1));
    // The good session's scan has no Value1, so its row reads "x1=".
    QCOMPARE(localScans(good), QStringList {QStringLiteral("x1=")});
    for (const auto &s : m_sessions)
        if (s->Uid == bad) {
            QCOMPARE(s->TimeStamp, 40000.0); // so the next run tries again
            QCOMPARE(s->Name, QStringLiteral("Bad, as stored"));
        }
}

void TestCollectScans::localWriteFailureRollsBack()
{
    const TScanSession cloud = storeSession(makeSession(m_email, unique("w"), "Cloud"), 3);
    TScanSession local = cloud;
    local.Name = QStringLiteral("Local");
    local.TimeStamp = cloud.TimeStamp - 1.0;
    QVERIFY(dbOpenScans(m_db));
    QVERIFY(dbInsert(local));
    QVERIFY(dbInsert(makeScan(local, 7, "kept")));
    // The store refuses the second cloud scan.
    QVERIFY(DoSQL(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Scan WHEN NEW.Uid LIKE "
                                 "'%-00001' BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    dbClose();
    loadLocal();
    const SyncOutcome r = sync();
    QVERIFY(r.failed());
    // No new session: what was written for it was undone.
    QCOMPARE(r.NewSessions, 0);
    QVERIFY(r.resultLine.contains(QStringLiteral("writing to the local database failed")));
    QVERIFY(dbOpenScans(m_db));
    // Only the original local scan, index 7, remains, and the session keeps its local name.
    QCOMPARE(localScans(cloud.Uid), expectedScans(local, 1, "kept", 7));
    QCOMPARE(QueryScanSessions()[0]->Name, QStringLiteral("Local"));
}

void TestCollectScans::unopenableDatabaseReadsNoCloud()
{
    FaultServer server;
    // A server that would answer any request, kept to count the requests it gets.
    server.setHandler(FaultServer::status(200, R"({"value":[]})"));
    useEndpoint(QString::fromLatin1(server.url()) + QStringLiteral("/devstoreaccount1"));
    // A path inside folders that do not exist.
    const QString nowhere = m_home->file(QStringLiteral("missing/folder/scans.db"));
    const SyncOutcome r = SyncWithAzure(testSettings, m_sessions, m_lookups, nowhere);
    QVERIFY(r.failed());
    QCOMPARE(r.resultLine, QStringLiteral("The local database %1 cannot be opened.").arg(nowhere));
    // The store is opened before any cloud request, so a store that cannot be opened sends none.
    QVERIFY(server.requests().empty());
}

void TestCollectScans::flowWithoutAccount()
{
    testSettings.Email.clear();
    testSettings.NewUser = true;
    bool asked = false;
    // With no address and NewUser set, CollectScans calls the given function and returns NoAccount
    // with no text.
    const CollectResult r
        = CollectScans(testSettings, m_sessions, m_lookups, m_db, [&] { asked = true; });
    QVERIFY(asked);
    QCOMPARE(r.status, CollectStatus::NoAccount);
    QVERIFY(r.text.isEmpty());
}

void TestCollectScans::flowLoginRefusedAndAccepted()
{
    AccountService accounts;
    QVERIFY2(accounts.ok(), qPrintable(accounts.error()));
    // Points the client at this local account service for this test; it is unset at the end.
    qputenv("KESTRUN_ACCOUNTS_URL", accounts.baseUrl().toUtf8());
    QCOMPARE(BackendlessRegister(m_email, QStringLiteral("right"), QStringLiteral("Jo Farmer"),
                 QStringLiteral("tag")),
        QString());
    storeSession(makeSession(m_email, unique("l"), "Weaning"), 1);

    testSettings.Password = QStringLiteral("wrong");
    // A refused log-in returns LoginRefused with a message and collects nothing.
    CollectResult r = CollectScans(testSettings, m_sessions, m_lookups, m_db);
    QCOMPARE(r.status, CollectStatus::LoginRefused);
    QVERIFY(!r.text.isEmpty());
    QVERIFY(m_sessions.empty());

    testSettings.Password = QStringLiteral("right");
    r = CollectScans(testSettings, m_sessions, m_lookups, m_db);
    QCOMPARE(r.status, CollectStatus::Done);
    QCOMPARE(r.text, QStringLiteral("Updated 1 sessions and 1 scans"));
    // A successful log-in stores the account's name in the settings.
    QCOMPARE(testSettings.Name, QStringLiteral("Jo Farmer"));
    qunsetenv("KESTRUN_ACCOUNTS_URL");
}

namespace {
// Counts rows of a table in the open store, or -1 when the query fails; the name is pasted into
// the SQL, and only literal names are passed.
int rowCount(const char *table)
{
    TSQLQuery q;
    if (!DoQuery(q, QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))))
        return -1;
    return q.asInteger(0);
}

QByteArray fileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}
} // namespace

// A window that loaded its lists before a kestrun-cli collect passes lists that miss what that
// collect stored: the store, not the lists, says what is new.
void TestCollectScans::staleListsAddNoSecondRow()
{
    const TScanSession a = storeSession(makeSession(m_email, unique("a"), "Weaning"), 3);
    QVERIFY(AzureStore(makeLookup(m_email, "982000420100001", "17")));
    // Empty lists stand for a window that loaded before the first sync; the second sync gets them
    // and must find the store already up to date.
    TScanSessionList staleSessions;
    TVisIDLookupList staleLookups;
    QCOMPARE(sync().resultLine, QStringLiteral("Updated 1 sessions and 3 scans"));
    const SyncOutcome again = SyncWithAzure(testSettings, staleSessions, staleLookups, m_db);
    QCOMPARE(again.resultLine, QStringLiteral("No new scans"));
    // The stale lists end filled from the store, one session and one lookup.
    QCOMPARE(staleSessions.size(), size_t(1));
    QCOMPARE(staleLookups.size(), size_t(1));
    QVERIFY(dbOpenScans(m_db));
    // No second row was added for either.
    QCOMPARE(rowCount("ScanSession"), 1);
    QCOMPARE(rowCount("Lookup"), 1);
    QCOMPARE(localScans(a.Uid), expectedScans(a, 3, "v1"));
    dbClose();
    FreeScanSessionList(staleSessions);
    FreeLookupList(staleLookups);
}

void TestCollectScans::twoCliCollectsStoreOnce()
{
    AccountService accounts;
    QVERIFY2(accounts.ok(), qPrintable(accounts.error()));
    qputenv("KESTRUN_ACCOUNTS_URL", accounts.baseUrl().toUtf8());
    QCOMPARE(BackendlessRegister(
                 m_email, QStringLiteral("pw"), QStringLiteral("Jo Two"), QStringLiteral("tag")),
        QString());
    testSettings.Save(); // the account both processes collect for
    // Eight sessions of 25 scans and 20 lookups, so both processes have enough writing to overlap.
    for (int i = 0; i < 8; ++i)
        storeSession(makeSession(m_email, unique("r"), QStringLiteral("Pen %1").arg(i)), 25);
    for (int i = 0; i < 20; ++i)
        QVERIFY(AzureStore(makeLookup(m_email, QString::number(982000420100000LL + i), "7")));

    QProcess first, second;
    // Both processes start before either is waited for, so they run at the same time on one store.
    for (QProcess *p : {&first, &second}) {
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(
            QStringLiteral(KESTRUN_CLI), {QStringLiteral("--db"), m_db, QStringLiteral("collect")});
    }
    for (QProcess *p : {&first, &second}) {
        QVERIFY(p->waitForFinished(120000));
        const QByteArray said = p->readAll();
        // Either run waited for the other and found nothing new, or it said why it did not run.
        QVERIFY2(p->exitCode() == 0 || said.contains("Another Collect Scans is running"),
            said.constData());
    }
    qunsetenv("KESTRUN_ACCOUNTS_URL");
    QVERIFY(dbOpenScans(m_db));
    // Each row written once: 8 sessions, 8 × 25 = 200 scans and 20 lookups.
    QCOMPARE(rowCount("ScanSession"), 8);
    QCOMPARE(rowCount("Scan"), 200);
    QCOMPARE(rowCount("Lookup"), 20);
    dbClose();
}

void TestCollectScans::runningCollectKeepsTheNextOut()
{
    storeSession(makeSession(m_email, unique("k"), "Weaning"), 2);
    // Holds the lock file a running collect uses, the store's path with ".collect-lock" added.
    QLockFile running(m_db + QStringLiteral(".collect-lock"));
    QVERIFY(running.tryLock());
    QElapsedTimer t;
    t.start();
    const SyncOutcome r = sync();
    QVERIFY(r.failed());
    QVERIFY2(r.resultLine.startsWith(QStringLiteral("Another Collect Scans is running")),
        qPrintable(r.resultLine));
    // The refusal must come within 20 s instead of waiting for the lock.
    QVERIFY(t.elapsed() < 20000);
    QVERIFY(dbOpenScans(m_db));
    // Nothing was written while the lock was held.
    QCOMPARE(rowCount("ScanSession"), 0);
    dbClose();
    running.unlock();
    // Once the lock is released the next run collects as usual.
    QCOMPARE(sync().resultLine, QStringLiteral("Updated 1 sessions and 2 scans"));
}

// The phone adds a scan a second after a collect: the session's stamp moves by less than the
// tolerance, and still the change arrives.
void TestCollectScans::changeWithinSecondsCollected()
{
    TScanSession a = storeSession(makeSession(m_email, unique("w"), "Weaning"), 2);
    QCOMPARE(sync().resultLine, QStringLiteral("Updated 1 sessions and 2 scans"));
    // 1.1 s passes so the new scan's stamp falls in a later second than the first collect's.
    QTest::qWait(1100);
    // Stores scan index 2 and the session again; storeSession sets its Count to 1.
    a = storeSession(a, 1, QStringLiteral("v1"), 2);
    QVERIFY(dbOpenScans(m_db));
    const TScanSessionList local = QueryScanSessions();
    dbClose();
    // The new cloud stamp is within two seconds of the stored one, so a stamp comparison alone
    // would miss the change.
    QVERIFY(!laterByMoreThanTwoSeconds(a.TimeStamp, local.front()->TimeStamp));
    QCOMPARE(sync().resultLine, QStringLiteral("Updated 1 sessions and 1 scans"));
    QVERIFY(dbOpenScans(m_db));
    QCOMPARE(localScans(a.Uid).size(), 3);
    dbClose();
    // A third run finds nothing more.
    QCOMPARE(sync().resultLine, QStringLiteral("No new scans"));
}

// A session without a Uid would make its scans a query without a partition: every account's.
void TestCollectScans::sessionWithoutUidSkipped()
{
    const QString other = unique(QStringLiteral("other.")) + QStringLiteral("@example.com");
    // Another account's session with three scans, none of which may reach this store.
    storeSession(makeSession(other, unique("o"), "Not yours"), 3);
    const TScanSession a = storeSession(makeSession(m_email, unique("u"), "Weaning"), 2);
    TScanSession blank = makeSession(m_email, QString(), QStringLiteral("Blank"));
    CloudError error;
    QVERIFY2(AzureStore(blank, &error), qPrintable(error.message));
    const SyncOutcome r = sync();
    // The blank session is skipped with a note in the line, and the run does not count as failed.
    QCOMPARE(r.resultLine,
        QStringLiteral("Updated 1 sessions and 2 scans. The cloud session \"Blank\" has no Uid "
                       "and was skipped."));
    QVERIFY(!r.failed());
    QVERIFY(dbOpenScans(m_db));
    // Only this account's session and its two scans are stored.
    QCOMPARE(rowCount("ScanSession"), 1);
    QCOMPARE(rowCount("Scan"), 2);
    dbClose();
    // And an empty address reads nothing at all.
    QVERIFY(AzureQueryScanSessions(QString(), &error).empty());
    QVERIFY(error.isEmpty());
}

// A damaged page: nothing read of the store counts as the whole, and nothing is written.
void TestCollectScans::damagedStoreStopsCollect()
{
    QVERIFY(makeDamagedStore(m_db, m_email));
    QVERIFY(dbOpenScans(m_db));
    QString why;
    // Reading lookups from the damaged store gives a reason and no partial list.
    const TVisIDLookupList partial = QueryLookups(&why);
    dbClose();
    QVERIFY2(!why.isEmpty(), "the damage was not seen");
    QVERIFY(partial.empty());

    storeSession(makeSession(m_email, unique("d"), "Weaning"), 2);
    // Hash taken before the sync, to show no byte of the store changes.
    const QByteArray before = fileHash(m_db);
    const SyncOutcome r = sync();
    QVERIFY(r.failed());
    QVERIFY2(r.resultLine.contains(QStringLiteral("could not be read")), qPrintable(r.resultLine));
    QCOMPARE(r.NewSessions, 0);
    QCOMPARE(fileHash(m_db), before);

    // The program's lookups command on the same store exits 1, says the store could not be read
    // completely, and prints none of its lookups.
    QProcess cli;
    cli.setProcessChannelMode(QProcess::MergedChannels);
    cli.start(
        QStringLiteral(KESTRUN_CLI), {QStringLiteral("--db"), m_db, QStringLiteral("lookups")});
    QVERIFY(cli.waitForFinished(60000));
    const QByteArray said = cli.readAll();
    QCOMPARE(cli.exitCode(), 1);
    QVERIFY2(said.contains("could not be read completely"), said.constData());
    QVERIFY2(!said.contains("982000420200000"), said.constData());
}

// Several sessions' scans read at once store exactly what one read after the other stored, the
// same result line too, also when one session's read fails in the middle.
void TestCollectScans::parallelReadStoresWhatSequentialDid()
{
    std::vector<TScanSession> cloud;
    // Twelve sessions of 5, 6 or 7 scans, from adding i % 3, so sessions differ in size.
    for (int i = 0; i < 12; ++i)
        cloud.push_back(storeSession(makeSession(m_email, unique(QStringLiteral("p%1-").arg(i)),
                                         QStringLiteral("Pen %1").arg(i)),
            5 + i % 3));
    QVERIFY(AzureStore(makeLookup(m_email, "982000420100001", "17")));
    // The sixth session is the one whose scans read fails.
    const QString failing = cloud[5].Uid;
    // In front of the table service: the scans of one session answer 500, all else passes.
    const QUrl target(m_azurite->endpoint());
    FaultServer proxy;
    proxy.setHandler([&](const httplib::Request &req, httplib::Response &res) {
        // Any request whose $filter names the failing Uid gets a 500 in the service's error
        // format.
        if (QString::fromStdString(req.get_param_value("$filter")).contains(failing)) {
            res.status = 500;
            res.set_content(
                R"({"odata.error":{"code":"InternalError","message":{"value":"Broken."}}})",
                "application/json");
            return;
        }
        if (!FaultServer::forward(target.port(), req, res))
            res.status = 502;
    });
    // The proxy's address with the service's path, so the client's request paths are the ones the
    // service expects.
    qputenv("KESTRUN_TABLE_ENDPOINT", proxy.url() + QByteArray(target.path().toUtf8()));
    AzureStop();
    AzureStart('S');
    // A short retry policy, so the failing session does not hold up the run.
    TableService->http().setRetryPolicy({1, 10ms, 2.0});

    QStringList dumps, lines;
    // The same sync with one reader and with eight, each into a new store of its own.
    for (const int readers : {1, 8}) {
        setSyncReadConcurrency(readers);
        const QString db = m_home->file(QStringLiteral("readers-%1.db").arg(readers));
        TScanSessionList sessions;
        TVisIDLookupList lookups;
        const SyncOutcome r = SyncWithAzure(testSettings, sessions, lookups, db);
        lines << r.resultLine;
        QVERIFY(dbOpenScans(db));
        QStringList rows;
        // Each dump lists every session's scan rows in the cloud list's order, then the session
        // and lookup counts.
        for (const TScanSession &c : cloud)
            rows << c.Uid + QLatin1Char(':') + localScans(c.Uid).join(QLatin1Char(','));
        rows << QString::number(rowCount("ScanSession")) << QString::number(rowCount("Lookup"));
        dumps << rows.join(QLatin1Char('\n'));
        dbClose();
        FreeScanSessionList(sessions);
        FreeLookupList(lookups);
    }
    setSyncReadConcurrency(8);
    // Both runs must give the same line and the same rows.
    QCOMPARE(lines[1], lines[0]);
    // Eleven of the twelve sessions are updated.
    QVERIFY2(lines[0].startsWith(QStringLiteral("Updated 11 sessions and ")), qPrintable(lines[0]));
    QVERIFY2(lines[0].contains(QStringLiteral("1 changed sessions could not be collected")),
        qPrintable(lines[0]));
    QCOMPARE(dumps[1], dumps[0]);
    // The failing session has no scans, so its line is its Uid and a colon with nothing after.
    QVERIFY(dumps[0].contains(failing + QLatin1Char(':') + QLatin1Char('\n')));
}

// Once the service cannot be reached, the rest of the changed sessions are not asked for: a
// run over a dead link ends after one wait, not one per session, and what it left waits for
// the next run.
void TestCollectScans::unreachableServiceIsAskedNoMore()
{
    for (int i = 0; i < 6; ++i)
        storeSession(makeSession(m_email, unique(QStringLiteral("u%1-").arg(i)),
                         QStringLiteral("Pen %1").arg(i)),
            2);
    // In front of the table service: the sessions and lookups pass, a scans read gets no answer
    // before the client gives up.
    const QUrl target(m_azurite->endpoint());
    // The proxy answers on its own threads, so the set of filters asked for is guarded by this
    // mutex.
    std::mutex asked;
    QSet<QString> scansAskedFor;
    FaultServer proxy;
    proxy.setHandler([&](const httplib::Request &req, httplib::Response &res) {
        if (req.path.find("/scans") != std::string::npos) {
            {
                std::lock_guard lock(asked);
                scansAskedFor.insert(QString::fromStdString(req.get_param_value("$filter")));
            }
            // Waits 800 ms, longer than the 300 ms given to setTimeouts below, then answers 500.
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            res.status = 500;
            return;
        }
        if (!FaultServer::forward(target.port(), req, res))
            res.status = 502;
    });
    qputenv("KESTRUN_TABLE_ENDPOINT", proxy.url() + QByteArray(target.path().toUtf8()));
    AzureStop();
    AzureStart('S');
    TableService->http().setRetryPolicy({1, 10ms, 2.0});
    TableService->http().setTimeouts(
        std::chrono::milliseconds(2000), std::chrono::milliseconds(300));
    setSyncReadConcurrency(1);
    // Puts the reader count and the real endpoint back even if a check fails, since QVERIFY
    // returns early.
    const auto restore = qScopeGuard([this] {
        setSyncReadConcurrency(8);
        m_azurite->exportEnv();
        AzureStart('S');
    });
    const SyncOutcome r = SyncWithAzure(testSettings, m_sessions, m_lookups, m_db);
    QVERIFY2(r.failed(), qPrintable(r.resultLine));
    // One reader keeps at most two reads ahead of the writes; none starts after the failure.
    QVERIFY2(scansAskedFor.size() <= 2, qPrintable(QString::number(scansAskedFor.size())));
    // No session was written, so the list stays empty.
    QVERIFY(m_sessions.empty());
}

// After a complete read, a run reads only the lookups changed since, and the store ends as a
// full read would leave it: after a phone's edit, a desktop edit, an import, and in a new store.
void TestCollectScans::incrementalLookupsEqualAFullRead()
{
    for (int i = 0; i < 30; ++i)
        QVERIFY(AzureStore(makeLookup(m_email, QString::number(982000420300000LL + i), "1")));
    // Collected some seconds after they were written, as a farmer's runs are: the mark's
    // margin lies behind them.
    QTest::qWait(6500);
    // The first run reads all 30 lookups, the next reads none.
    SyncOutcome r = sync();
    QCOMPARE(r.lookupsRead, 30);
    r = sync();
    QCOMPARE(r.lookupsRead, 0);

    // The phone changes one, the desktop edits another, an import adds a third.
    QVERIFY(AzureStore(makeLookup(m_email, QStringLiteral("982000420300003"), "phone")));
    QVERIFY(AzureMergeVisibleId(makeLookup(m_email, QStringLiteral("982000420300004"), "desk")));
    QVERIFY(AzureImportLookup(makeLookup(m_email, QStringLiteral("982000420399999"), "dnl")));
    r = sync();
    // The next run reads exactly those three.
    QCOMPARE(r.lookupsRead, 3);

    // Sorted Creator/Eid=VisibleID rows of a store, or a marker when it cannot be opened.
    auto dump = [](const QString &db) {
        QStringList rows;
        if (!dbOpenScans(db))
            return QStringList {QStringLiteral("<no store>")};
        for (const auto &l : QueryLookups())
            rows << l->Creator + QLatin1Char('/') + l->Eid + QLatin1Char('=') + l->VisibleID;
        dbClose();
        rows.sort();
        return rows;
    };
    // A new store reads all, and ends the same.
    const QString fresh = m_home->file(QStringLiteral("replaced.db"));
    TScanSessionList sessions;
    TVisIDLookupList lookups;
    const SyncOutcome full = SyncWithAzure(testSettings, sessions, lookups, fresh);
    // A new store reads all 31: the 30 plus the imported one.
    QCOMPARE(full.lookupsRead, 31);
    QCOMPARE(dump(m_db), dump(fresh));
    QVERIFY(dump(m_db).contains(m_email + QStringLiteral("/982000420300003=phone")));
    FreeScanSessionList(sessions);
    FreeLookupList(lookups);
}

// Cancelled after the second session was written: those two are whole, nothing else was
// written, LastSync stays, and the next run collects the rest as if nothing had happened.
void TestCollectScans::cancelLeavesSessionsWholeAndNextRunCompletes()
{
    std::vector<TScanSession> cloud;
    for (int i = 0; i < 6; ++i)
        cloud.push_back(storeSession(makeSession(m_email, unique(QStringLiteral("c%1-").arg(i)),
                                         QStringLiteral("S%1").arg(i)),
            4));
    QVERIFY(AzureStore(makeLookup(m_email, "982000420500001", "5")));
    const TDateTime lastSync = testSettings.LastSync;
    std::atomic<bool> cancel = false;
    // The progress callback sets the flag once two sessions are done, and the sync gets the flag's
    // address to check.
    SyncOutcome r = SyncWithAzure(
        testSettings, m_sessions, m_lookups, m_db,
        [&](const SyncProgress &p) {
            if (p.sessionsDone == 2)
                cancel = true;
        },
        &cancel);
    QVERIFY(r.cancelled);
    QVERIFY(!r.failed());
    QCOMPARE(r.NewSessions, 2);
    // 2 sessions × 4 scans; the other four sessions and the lookups wait.
    QCOMPARE(r.resultLine,
        QStringLiteral("Updated 2 sessions and 8 scans. Cancelled: 4 changed sessions and your "
                       "visible IDs wait for the next Collect Scans."));
    QCOMPARE(testSettings.LastSync, lastSync);
    QVERIFY(dbOpenScans(m_db));
    QCOMPARE(rowCount("ScanSession"), 2);
    QCOMPARE(rowCount("Scan"), 8);
    // No lookup was read after the cancel.
    QCOMPARE(rowCount("Lookup"), 0);
    for (const TScanSession &c : cloud) {
        const QStringList scans = localScans(c.Uid);
        // Each session is either absent or whole.
        QVERIFY(scans.isEmpty() || scans == expectedScans(c, 4, "v1"));
    }
    dbClose();

    r = sync();
    QVERIFY(!r.cancelled);
    // The next run collects the remaining 4 × 4 = 16 scans and moves LastSync on.
    QCOMPARE(r.resultLine, QStringLiteral("Updated 4 sessions and 16 scans"));
    QVERIFY(testSettings.LastSync > lastSync);
    QVERIFY(dbOpenScans(m_db));
    for (const TScanSession &c : cloud)
        QCOMPARE(localScans(c.Uid), expectedScans(c, 4, "v1"));
    QCOMPARE(rowCount("Lookup"), 1);
    dbClose();
}

namespace {
// A table service that takes the connection and answers nothing for a minute.
class StalledService
{
public:
    StalledService()
    {
        m_server.setHandler([this](const httplib::Request &, httplib::Response &res) {
            // Holds each request up to 6000 × 10 ms, a minute, unless released, then answers 503.
            for (int i = 0; i < 6000 && !m_release; ++i)
                std::this_thread::sleep_for(10ms);
            res.status = 503;
        });
    }
    // Set in the destructor body, before m_server is destroyed, so held handlers return at once
    // instead of after the full minute.
    ~StalledService() { m_release = true; }
    QString endpoint() const
    {
        return QString::fromLatin1(m_server.url()) + QStringLiteral("/devstoreaccount1");
    }

private:
    // Atomic because handler threads read it while the destructor writes it.
    std::atomic<bool> m_release = false;
    FaultServer m_server;
};
} // namespace

// A service that takes the connection and never answers: a cancel ends the run at once, not
// after the time-outs and retries.
void TestCollectScans::cancelEndsAStalledWaitAtOnce()
{
    StalledService server;
    useEndpoint(server.endpoint());
    std::atomic<bool> cancel = false;
    // Another thread cancels after 300 ms, while the sync waits on the stalled server.
    std::thread user([&] {
        std::this_thread::sleep_for(300ms);
        cancel = true;
    });
    QElapsedTimer t;
    t.start();
    const SyncOutcome r = SyncWithAzure(testSettings, m_sessions, m_lookups, m_db, {}, &cancel);
    const qint64 ms = t.elapsed();
    user.join();
    // The run must end within 3 s, far short of the minute the server stalls.
    QVERIFY2(ms < 3000, qPrintable(QString::number(ms)));
    QVERIFY(r.cancelled);
    QVERIFY(!r.failed());
    // Nothing was collected, and the line says so.
    QCOMPARE(r.resultLine, QStringLiteral("Cancelled: nothing was collected."));
}

// Ctrl+C in a terminal, or a scheduler's SIGTERM, cancels kestrun-cli collect like the
// window's Cancel: at once, saying so, with the shell's exit code for an interrupt.
void TestCollectScans::interruptedCliCollectEndsAtOnce()
{
    AccountService accounts;
    QVERIFY2(accounts.ok(), qPrintable(accounts.error()));
    qputenv("KESTRUN_ACCOUNTS_URL", accounts.baseUrl().toUtf8());
    const auto unset = qScopeGuard([] { qunsetenv("KESTRUN_ACCOUNTS_URL"); });
    QCOMPARE(BackendlessRegister(
                 m_email, QStringLiteral("pw"), QStringLiteral("Jo"), QStringLiteral("tag")),
        QString());
    testSettings.Save();
    StalledService server;
    useEndpoint(server.endpoint());

    QProcess cli;
    cli.setProcessChannelMode(QProcess::MergedChannels);
    cli.start(
        QStringLiteral(KESTRUN_CLI), {QStringLiteral("--db"), m_db, QStringLiteral("collect")});
    QVERIFY(cli.waitForStarted());
    // Gives the program 1.5 s to start its run before the interrupt.
    QTest::qWait(1500);
    QElapsedTimer t;
    t.start();
    ::kill(pid_t(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(10000));
    const QByteArray said = cli.readAll();
    QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    // 130 is 128 plus SIGINT's number 2, the shell's code for an interrupted program; the process
    // still exits normally.
    QCOMPARE(cli.exitCode(), 130);
    QVERIFY2(said.contains("Cancelled: nothing was collected."), said.constData());
}

// A phone writes a session with its Count first and its scans after it, without touching the
// session again: the scans still arrive, and once the store holds them all, nothing more is said.
void TestCollectScans::lateScansCollected_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("first"); // scans in the cloud at the first collect
    QTest::addColumn<int>("late"); // scans written after it
    // Rows: Count 20 with no scans at first and 20 late; Count 5 with 3 then 2; Count 5 with 3 and
    // the other 2 never written.
    QTest::newRow("all after the session") << 20 << 0 << 20;
    QTest::newRow("some after the session") << 5 << 3 << 2;
    QTest::newRow("never all of them") << 5 << 3 << 0;
}

void TestCollectScans::lateScansCollected()
{
    QFETCH(int, count);
    QFETCH(int, first);
    QFETCH(int, late);
    TScanSession session = makeSession(m_email, unique("late"), "Weaning");
    session.Count = count;
    // Scans first, then the session with its full Count, so the store is short of scans after the
    // first collect.
    for (int i = 0; i < first; ++i)
        QVERIFY(AzureStore(makeScan(session, i)));
    QVERIFY(AzureStore(session));
    QCOMPARE(sync().resultLine, QStringLiteral("Updated 1 sessions and %1 scans").arg(first));
    QTest::qWait(1100); // the late scans' Timestamps are later than LastSync's second
    for (int i = first; i < first + late; ++i)
        QVERIFY(AzureStore(makeScan(session, i)));
    // The second run reports only the late scans, or nothing new when there were none.
    QCOMPARE(sync().resultLine,
        late ? QStringLiteral("Updated 1 sessions and %1 scans").arg(late)
             : QStringLiteral("No new scans"));
    QVERIFY(dbOpenScans(m_db));
    QCOMPARE(localScans(session.Uid), expectedScans(session, first + late, "v1"));
    dbClose();
    // A further run reports nothing new, also for the row whose store stays short of Count.
    QCOMPARE(sync().resultLine, QStringLiteral("No new scans"));
}

// In front of the table service, a proxy whose Date header runs ten minutes ahead: a lookup
// added and a visible ID changed after a collect through it still arrive.
void TestCollectScans::serviceDateAheadLosesNoLookup()
{
    QVERIFY(AzureStore(makeLookup(m_email, "982000420600001", "1")));
    QVERIFY(AzureStore(makeLookup(m_email, "982000420600002", "2")));
    const QUrl target(m_azurite->endpoint());
    FaultServer proxy;
    proxy.setHandler([&](const httplib::Request &req, httplib::Response &res) {
        if (!FaultServer::forward(target.port(), req, res)) {
            res.status = 502;
            return;
        }
        // Replaces the Date header with the current time plus 600 seconds, in HTTP date form.
        res.headers.erase("Date");
        res.set_header("Date",
            TableProtocol::httpDate(QDateTime::currentDateTimeUtc().addSecs(600)).toStdString());
    });
    useEndpoint(QString::fromLatin1(proxy.url()) + target.path());
    // The first run through the proxy reads both lookups.
    QCOMPARE(sync().lookupsRead, 2);
    QTest::qWait(1100);
    useEndpoint(m_azurite->endpoint()); // the phone writes to the service itself
    QVERIFY(AzureStore(makeLookup(m_email, "982000420600003", "3")));
    QVERIFY(AzureMergeVisibleId(makeLookup(m_email, "982000420600001", "changed")));
    // Back through the proxy for the second run.
    useEndpoint(QString::fromLatin1(proxy.url()) + target.path());
    QVERIFY(!sync().failed());
    QVERIFY(dbOpenScans(m_db));
    QStringList rows;
    for (const auto &l : QueryLookups())
        rows << l->Eid + QLatin1Char('=') + l->VisibleID;
    dbClose();
    rows.sort();
    // The added lookup and the changed visible ID both arrived, and the untouched lookup kept its
    // value.
    QCOMPARE(
        rows, (QStringList {"982000420600001=changed", "982000420600002=2", "982000420600003=3"}));
}

// The store drifts from the cloud where no stamp shows it (a scan's value, a session's name, a
// stray scan, visible IDs): an ordinary collect does not see it, collect --full repairs it and
// says what it changed, and a second check finds the two alike.
void TestCollectScans::checkEverythingRepairsTheStore()
{
    AccountService accounts;
    QVERIFY2(accounts.ok(), qPrintable(accounts.error()));
    qputenv("KESTRUN_ACCOUNTS_URL", accounts.baseUrl().toUtf8());
    const auto unsetUrl = qScopeGuard([] { qunsetenv("KESTRUN_ACCOUNTS_URL"); });
    QCOMPARE(BackendlessRegister(
                 m_email, QStringLiteral("pw"), QStringLiteral("Jo Full"), QStringLiteral("tag")),
        QString());
    testSettings.Save();
    const TScanSession a = storeSession(makeSession(m_email, unique("fa"), "Weaning"), 4);
    const TScanSession b = storeSession(makeSession(m_email, unique("fb"), "Drench"), 2);
    for (int i = 0; i < 3; ++i)
        QVERIFY(AzureStore(makeLookup(m_email, QString::number(982000420700000LL + i), "7")));
    QCOMPARE(sync().resultLine, QStringLiteral("Updated 2 sessions and 6 scans"));

    QVERIFY(dbOpenScans(m_db));
    // Drift no stamp shows: a stray scan, index 99, a changed session name and a changed Value1 on
    // scan index 1.
    TScan stray = makeScan(a, 99, "stray");
    QVERIFY(dbInsert(stray));
    const SqlParam uid[] = {a.Uid}, scanUid[] = {makeScan(a, 1).Uid};
    QVERIFY(DoSQL(QStringLiteral("UPDATE ScanSession SET Name='Old name' WHERE Uid=?1"), uid));
    QVERIFY(DoSQL(QStringLiteral("UPDATE Scan SET Value1='edited' WHERE Uid=?1"), scanUid));
    dbClose();
    // An ordinary collect sees none of it.
    QCOMPARE(sync().resultLine, QStringLiteral("No new scans"));
    QVERIFY(dbOpenScans(m_db));
    // Lookup drift: one row deleted and one visible ID changed.
    QVERIFY(DoSQL(QStringLiteral("DELETE FROM Lookup WHERE Eid='982000420700000'")));
    QVERIFY(DoSQL(QStringLiteral("UPDATE Lookup SET VisibleID='9' WHERE Eid='982000420700001'")));
    dbClose();

    // Runs collect --full in a child process; a timeout or non-zero exit returns its error output
    // after "failed: ", so the comparison shows it.
    auto full = [&] {
        QProcess cli;
        cli.start(QStringLiteral(KESTRUN_CLI),
            {QStringLiteral("--db"), m_db, QStringLiteral("collect"), QStringLiteral("--full")});
        if (!cli.waitForFinished(120000) || cli.exitCode() != 0)
            return QString::fromUtf8("failed: " + cli.readAllStandardError());
        return QString::fromUtf8(cli.readAllStandardOutput());
    };
    // One session repaired: its name put back, the edited scan changed and the stray removed, 2
    // scans in all; and 2 visible IDs added or changed back.
    QCOMPARE(full(),
        QStringLiteral("Checked 2 sessions and 3 visible IDs: repaired 1 sessions (2 scans) and 2 "
                       "visible IDs\n"
                       "  Session \"Weaning\" (%1): its details updated, 1 scans changed, 1 scans "
                       "removed\n"
                       "  Visible IDs: 2 added or changed\n")
            .arg(a.Uid));
    QVERIFY(dbOpenScans(m_db));
    // Both sessions again hold exactly the cloud's scans.
    QCOMPARE(localScans(a.Uid), expectedScans(a, 4, "v1"));
    QCOMPARE(localScans(b.Uid), expectedScans(b, 2, "v1"));
    QStringList names, lookups;
    for (const auto &s : QueryScanSessions())
        names << s->Name;
    for (const auto &l : QueryLookups())
        lookups << l->Eid + QLatin1Char('=') + l->VisibleID;
    dbClose();
    names.sort();
    lookups.sort();
    // Names and visible IDs match the cloud again.
    QCOMPARE(names, (QStringList {"Drench", "Weaning"}));
    QCOMPARE(
        lookups, (QStringList {"982000420700000=7", "982000420700001=7", "982000420700002=7"}));
    // A second check finds nothing to repair.
    QCOMPARE(full(),
        QStringLiteral(
            "Checked 2 sessions and 3 visible IDs: the local store matches the cloud\n"));
}

QTEST_GUILESS_MAIN(TestCollectScans)
#include "tst_collectscans.moc"
