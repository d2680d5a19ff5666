// The pages' record edits against the local table service: the phone's data stays the phone's.
#include "AzuriteFixture.h"
#include "ProgramState.h"
#include "RecordEdits.h"
#include "TestHome.h"
#include "dbWriters.h"
#include "qzCloud.h"
#include "qzSQL.h"

#include <QTest>
#include <QUuid>

namespace {
QString unique(const QString &prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
}
} // namespace

class TestRecordEdits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void archiveKeepsThePhonesChanges();
    void goneFromCloudChangesNothing();

private:
    std::unique_ptr<AzuriteFixture> m_azurite;
    std::unique_ptr<TestHome> m_home;
    QString m_db;
    QString m_email;
};

void TestRecordEdits::initTestCase()
{
    m_azurite = std::make_unique<AzuriteFixture>();
    QVERIFY2(m_azurite->ok(), qPrintable(m_azurite->error()));
    m_azurite->exportEnv();
    AzureStart('S');
    CloudError error;
    QVERIFY2(AzureCreateTables(&error), qPrintable(error.message));
}

void TestRecordEdits::init()
{
    m_home = std::make_unique<TestHome>();
    resetProgramState();
    m_db = m_home->file(QStringLiteral("scans.db"));
    m_email = unique(QStringLiteral("edit.")) + QStringLiteral("@example.com");
}

void TestRecordEdits::cleanup()
{
    dbClose();
    m_home.reset();
}

void TestRecordEdits::archiveKeepsThePhonesChanges()
{
    TScanSession local;
    local.Creator = m_email;
    local.Uid = unique(QStringLiteral("s-"));
    local.Name = QStringLiteral("Desktop's old name");
    QVERIFY(AzureStore(local));
    QVERIFY(dbOpenScans(m_db));
    QVERIFY(dbInsert(local));
    TScanSessionList list = QueryScanSessions();
    dbClose();
    TScanSession renamed = local;
    renamed.Name = QStringLiteral("Renamed on the phone");
    QVERIFY(AzureStore(renamed));

    const EditResult r = archiveSession(list, *list.front(), m_db);
    QCOMPARE(r.status, EditStatus::Done);
    QCOMPARE(list.front()->DStatus, QStringLiteral("D"));
    const TScanSessionList cloud = AzureQueryScanSessions(m_email);
    QCOMPARE(int(cloud.size()), 1);
    QCOMPARE(cloud.front()->DStatus, QStringLiteral("D"));
    QCOMPARE(cloud.front()->Name, QStringLiteral("Renamed on the phone"));
    FreeScanSessionList(list);
}

void TestRecordEdits::goneFromCloudChangesNothing()
{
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
    TScanSessionList sessions = QueryScanSessions();
    TVisIDLookupList lookups = QueryLookups();
    dbClose();

    EditResult r = archiveSession(sessions, *sessions.front(), m_db);
    QCOMPARE(r.status, EditStatus::GoneFromCloud);
    QCOMPARE(sessions.front()->DStatus, QString());
    QVERIFY2(archiveResultText(session, r).contains(QStringLiteral("no longer in the cloud")),
        qPrintable(archiveResultText(session, r)));
    r = setVisibleId(lookups, *lookups.front(), QStringLiteral("6"), m_db);
    QCOMPARE(r.status, EditStatus::GoneFromCloud);
    QCOMPARE(lookups.front()->VisibleID, QStringLiteral("5"));
    QVERIFY(
        visibleIdResultText(lookup, r, m_db).contains(QStringLiteral("no longer in the cloud")));

    // Neither store changed, and nothing was made again in the cloud.
    QVERIFY(dbOpenScans(m_db));
    QCOMPARE(QueryScanSessions().front()->DStatus, QString());
    QCOMPARE(QueryLookups().front()->VisibleID, QStringLiteral("5"));
    dbClose();
    QVERIFY(AzureQueryScanSessions(m_email).empty());
    QVERIFY(AzureQueryLookups(m_email).empty());
    FreeScanSessionList(sessions);
    FreeLookupList(lookups);
}

QTEST_GUILESS_MAIN(TestRecordEdits)
#include "tst_recordedits.moc"
