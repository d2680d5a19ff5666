// The workspace's record edits against the local table service: the phone's data stays the
// phone's, and what a Collect Scans wrote meanwhile stays in the store.
#include "AzuriteFixture.h"
#include "ProgramState.h"
#include "RecordEdits.h"
#include "TestHome.h"
#include "Workspace.h"
#include "dbWriters.h"
#include "qzCloud.h"
#include "qzSQL.h"

#include <QTest>
#include <QUuid>

namespace {
// Appends the first 8 characters of a new UUID to the prefix, for example "s-" becomes
// "s-3f2a9c1b". Cloud rows are not removed between tests, so each test needs its own Creator and
// Uid to see only its own rows.
QString unique(const QString &prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
}
} // namespace

// Each test gets a fresh home folder, a fresh program state and a new e-mail. The local table
// service and its tables are set up once for the whole run.
class TestRecordEdits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void archiveKeepsThePhonesChanges();
    void goneFromCloudChangesNothing();
    void editsKeepWhatACollectWroteMeanwhile();

private:
    // Held for the whole run, because the tables made in initTestCase serve every test.
    std::unique_ptr<AzuriteFixture> m_azurite;
    std::unique_ptr<TestHome> m_home;
    QString m_db;
    QString m_email;
};

void TestRecordEdits::initTestCase()
{
    // The fixture's environment is exported before AzureStart and the table creation that follow
    // it. A failed start ends the run here, before any test.
    m_azurite = std::make_unique<AzuriteFixture>();
    QVERIFY2(m_azurite->ok(), qPrintable(m_azurite->error()));
    m_azurite->exportEnv();
    AzureStart('S');
    CloudError error;
    QVERIFY2(AzureCreateTables(&error), qPrintable(error.message));
}

void TestRecordEdits::init()
{
    // A new home per test gives each test an empty scans.db, and resetProgramState drops what the
    // previous test left in the program state.
    m_home = std::make_unique<TestHome>();
    resetProgramState();
    m_db = m_home->file(QStringLiteral("scans.db"));
    // A fresh creator per test is what lets AzureQueryScanSessions(m_email) return exactly this
    // test's rows; the count of 1 below depends on it.
    m_email = unique(QStringLiteral("edit.")) + QStringLiteral("@example.com");
}

void TestRecordEdits::cleanup()
{
    // The database is closed before the home that holds its file is removed.
    dbClose();
    m_home.reset();
}

void TestRecordEdits::archiveKeepsThePhonesChanges()
{
    TScanSession local;
    local.Creator = m_email;
    local.Uid = unique(QStringLiteral("s-"));
    local.Name = QStringLiteral("Desktop's old name");
    // Cloud and local store start with the same session, so the archive finds its cloud row.
    QVERIFY(AzureStore(local));
    QVERIFY(dbOpenScans(m_db));
    QVERIFY(dbInsert(local));
    dbClose();
    Workspace ws(m_db);
    QCOMPARE(ws.reload(), Workspace::ReloadStatus::Done);
    // The phone's rename goes to the cloud only after the workspace has read the old name, so the
    // workspace's copy is stale.
    TScanSession renamed = local;
    renamed.Name = QStringLiteral("Renamed on the phone");
    QVERIFY(AzureStore(renamed));

    // The archive must set DStatus in the cloud without writing the desktop's old name over the
    // phone's.
    const EditResult r = ws.archive(*ws.sessions().front());
    QCOMPARE(r.status, EditStatus::Done);
    QCOMPARE(ws.sessions().front()->DStatus, QStringLiteral("D"));
    const TScanSessionList cloud = AzureQueryScanSessions(m_email);
    QCOMPARE(int(cloud.size()), 1);
    QCOMPARE(cloud.front()->DStatus, QStringLiteral("D"));
    QCOMPARE(cloud.front()->Name, QStringLiteral("Renamed on the phone"));
}

void TestRecordEdits::goneFromCloudChangesNothing()
{
    // The session and lookup go only into the local database, so the cloud has no row for either.
    TScanSession session;
    session.Creator = m_email;
    session.Uid = unique(QStringLiteral("s-"));
    session.Name = QStringLiteral("Deleted on the phone");
    TVisIDLookup lookup;
    lookup.Creator = m_email;
    lookup.Eid = QStringLiteral("982000420109999");
    lookup.VisibleID = QStringLiteral("5");
    QVERIFY(dbOpenScans(m_db));
    QVERIFY(dbInsert(session));
    QVERIFY(dbInsert(lookup));
    dbClose();
    Workspace ws(m_db);
    QCOMPARE(ws.reload(), Workspace::ReloadStatus::Done);

    // With no cloud row the edit stops with GoneFromCloud, and the local copy keeps its empty
    // DStatus.
    EditResult r = ws.archive(*ws.sessions().front());
    QCOMPARE(r.status, EditStatus::GoneFromCloud);
    QCOMPARE(ws.sessions().front()->DStatus, QString());
    QVERIFY2(archiveResultText(session, r).contains(QStringLiteral("no longer in the cloud")),
        qPrintable(archiveResultText(session, r)));
    // The visible-ID edit follows the same rule: the lookup keeps "5".
    r = ws.setVisibleId(*ws.lookups().front(), QStringLiteral("6"));
    QCOMPARE(r.status, EditStatus::GoneFromCloud);
    QCOMPARE(ws.lookups().front()->VisibleID, QStringLiteral("5"));
    QVERIFY(
        visibleIdResultText(lookup, r, m_db).contains(QStringLiteral("no longer in the cloud")));

    // Neither store changed, and nothing was made again in the cloud.
    QVERIFY(dbOpenScans(m_db));
    QCOMPARE(QueryScanSessions().front()->DStatus, QString());
    QCOMPARE(QueryLookups().front()->VisibleID, QStringLiteral("5"));
    dbClose();
    // An empty cloud query shows that neither edit created the missing row.
    QVERIFY(AzureQueryScanSessions(m_email).empty());
    QVERIFY(AzureQueryLookups(m_email).empty());
}

// The rows an edit read before its cloud call are not written back: a Collect that renamed the
// session and brought a scan meanwhile, and the lookup's other columns, stay as they are.
void TestRecordEdits::editsKeepWhatACollectWroteMeanwhile()
{
    TScanSession session;
    session.Creator = m_email;
    session.Uid = unique(QStringLiteral("s-"));
    session.Name = QStringLiteral("Name A");
    session.Count = 5;
    TVisIDLookup lookup;
    lookup.Creator = m_email;
    lookup.Eid = QStringLiteral("982000420108888");
    lookup.VisibleID = QStringLiteral("5");
    lookup.Name = QStringLiteral("Daisy");
    lookup.MStatus = QStringLiteral("M");
    lookup.DStatus = QStringLiteral("K");
    lookup.Date = 45000.25;
    QVERIFY(AzureStore(session));
    QVERIFY(AzureStore(lookup));
    QVERIFY(dbOpenScans(m_db));
    QVERIFY(dbInsert(session));
    QVERIFY(dbInsert(lookup));
    dbClose();
    Workspace ws(m_db);
    QCOMPARE(ws.reload(), Workspace::ReloadStatus::Done);
    // Copies taken before the Collect. The edits below get these stale copies, with "Name A" and a
    // count of 5.
    const TScanSession readBefore = *ws.sessions().front();
    const TVisIDLookup lookupBefore = *ws.lookups().front();

    // Meanwhile a Collect Scans (another process) wrote the phone's changes.
    TScanSession collected = session;
    collected.Name = QStringLiteral("Name B");
    collected.Count = 6;
    QVERIFY(dbOpenScans(m_db));
    // Written through a separate connection while the workspace is not looking, as another process
    // would.
    QVERIFY(dbUpdate(collected));
    dbClose();

    // Archiving from the stale copy must change only DStatus. The stored Name B and count of 6
    // must survive.
    QCOMPARE(ws.archive(readBefore).status, EditStatus::Done);
    QCOMPARE(ws.setVisibleId(lookupBefore, QStringLiteral("77")).status, EditStatus::Done);

    QVERIFY(dbOpenScans(m_db));
    const TScanSessionList stored = QueryScanSessions();
    // The lists leave the lookup's other columns out: read them as stored.
    TSQLQuery q;
    QVERIFY(
        DoQuery(q, QStringLiteral("SELECT VisibleID, Name, MStatus, DStatus, Date FROM Lookup")));
    QVERIFY(!q.eof());
    // The four text columns are compared as strings, and Date is read apart as a double.
    const QStringList lookupRow = {q.asString(0), q.asString(1), q.asString(2), q.asString(3)};
    const double lookupDate = q.asFloat(4);
    q.close();
    dbClose();
    QCOMPARE(stored.front()->Name, QStringLiteral("Name B"));
    QCOMPARE(stored.front()->Count, 6);
    QCOMPARE(stored.front()->DStatus, QStringLiteral("D"));
    // Only VisibleID moved from "5" to "77"; Name, MStatus and DStatus are as inserted.
    QCOMPARE(lookupRow, QStringList({"77", "Daisy", "M", "K"}));
    QCOMPARE(lookupDate, 45000.25);
}

QTEST_GUILESS_MAIN(TestRecordEdits)
#include "tst_recordedits.moc"
