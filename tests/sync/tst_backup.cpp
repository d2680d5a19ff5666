/*
 * Tests copying, restoring and daily copies of the local store, against a table service started
 * once for the run. init gives every test a fresh temporary home and a unique account, and cleanup
 * closes the store before that home is deleted. One test takes copies while a sync thread writes,
 * one feeds dbRestore five kinds of bad copy, one runs eleven days of daily copies, and one caps
 * file size with RLIMIT_FSIZE to act as a full disk. fileHash and partSessions then show that the
 * store kept every byte and that no copy holds half a session.
 */
#include "CollectScans.h"
#include "DamagedStore.h"
#include "ProgramState.h"
#include "SyncFixture.h"
#include "dbBackup.h"

#include <QCryptographicHash>
#include <QDir>

#include <thread>

#include <csignal>
#include <sys/resource.h>

using namespace SyncFixture;

namespace {
// SHA-256 of the whole file; a file that cannot be opened gives an empty array.
QByteArray fileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Sessions whose stored scans are not as many as their Count: a copy taken mid-write.
QStringList partSessions(const QString &db)
{
    // A copy that cannot be opened gives a marker entry, so it never passes as a copy with no
    // partial sessions.
    if (!dbOpenScans(db))
        return {QStringLiteral("<no store>")};
    // A session with no scans has no entry here; value() then gives 0, which matches a Count of 0.
    const QHash<QString, qint64> counts = QueryScanCounts();
    QStringList part;
    // Any session whose stored scans differ from its Count in either direction is listed.
    for (const auto &s : QueryScanSessions())
        if (counts.value(s->Uid) != s->Count)
            part << s->Uid;
    dbClose();
    return part;
}
} // namespace

class TestBackup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void copiesWhileACollectWrites();
    void damagedCopyNeverTouchesTheStore_data();
    void damagedCopyNeverTouchesTheStore();
    void dailyCopiesKeepSevenDays();
    void fullDiskNeverTouchesTheStore();

private:
    std::unique_ptr<TestHome> m_home;
    QString m_db;
    QString m_email;
};

void TestBackup::initTestCase()
{
    // Static, so a single service serves every test of the run and is shut down when the process
    // exits.
    static AzuriteFixture azurite;
    QVERIFY2(azurite.ok(), qPrintable(azurite.error()));
    azurite.exportEnv();
    // The client is restarted so it reads the settings just exported.
    AzureStop();
    AzureStart('S');
    QVERIFY(AzureCreateTables());
}

void TestBackup::init()
{
    m_home = std::make_unique<TestHome>();
    // Program state is reset and settings reloaded inside the new home, so each test starts from
    // defaults with its own account.
    resetProgramState();
    testSettings.Load();
    m_email = unique(QStringLiteral("copy.")) + QStringLiteral("@example.com");
    testSettings.Email = m_email;
    testSettings.Password = QStringLiteral("pw");
    testSettings.NewUser = false;
    m_db = m_home->file(QStringLiteral("scans.db"));
}

void TestBackup::cleanup()
{
    // The store lives inside the temporary home, so it is closed before the home is removed.
    dbClose();
    m_home.reset();
}

// Copies taken one after the other while a Collect Scans writes session after session: each is
// whole and checked, holds whole sessions only, and restoring one gives back exactly it; the
// next Collect Scans then brings the store up to date again.
void TestBackup::copiesWhileACollectWrites()
{
    // Ten sessions of forty scans each give the collect enough writing for several copies to
    // overlap it.
    for (int i = 0; i < 10; ++i)
        storeSession(makeSession(m_email, unique("w"), QStringLiteral("Pen %1").arg(i)), 40);
    // Opening and closing once makes the store exist before the first copy is taken.
    QVERIFY(dbOpenScans(m_db));
    dbClose();
    // With one reader the sessions are read one after another; the default of 8 is set back after
    // the join.
    setSyncReadConcurrency(1);
    SyncOutcome collected;
    // Atomic because the collect thread writes it while this thread reads it.
    std::atomic<bool> done = false;
    std::thread collect([&] {
        TScanSessionList sessions;
        TVisIDLookupList lookups;
        collected = SyncWithAzure(testSettings, sessions, lookups, m_db);
        FreeScanSessionList(sessions);
        FreeLookupList(lookups);
        done = true;
    });
    QStringList copies;
    // Copies are taken back to back, each to a new numbered file, until the collect thread says it
    // is done.
    while (!done) {
        const QString copy = m_home->file(QStringLiteral("copy-%1.db").arg(copies.size()));
        QString why;
        QVERIFY2(dbBackup(m_db, copy, &why), qPrintable(why));
        copies << copy;
    }
    collect.join();
    setSyncReadConcurrency(8);
    QCOMPARE(collected.resultLine, QStringLiteral("Updated 10 sessions and 400 scans"));
    // At least two copies shows the loop ran while the collect was still writing.
    QVERIFY(copies.size() >= 2);
    for (const QString &copy : copies) {
        // Each copy must pass the check, hold no partial session and be unreadable by group and
        // others.
        QCOMPARE(dbCheckCopy(copy), QString());
        QCOMPARE(partSessions(copy), QStringList());
        QVERIFY(!(QFile::permissions(copy) & (QFile::ReadGroup | QFile::ReadOther)));
    }
    // The copy is encrypted as the store is.
    QFile head(copies.first());
    QVERIFY(head.open(QIODevice::ReadOnly));
    // A plain SQLite file begins with "SQLite format 3"; its absence shows the copy is not stored
    // as plain SQLite.
    QVERIFY(!head.read(16).startsWith("SQLite format 3"));

    QString kept, why;
    // Restoring the earliest copy reports in kept where the replaced store was moved, and that
    // file must itself pass the check.
    QVERIFY2(dbRestore(m_db, copies.first(), &kept, &why), qPrintable(why));
    QVERIFY(QFileInfo(kept).isFile());
    QCOMPARE(dbCheckCopy(kept), QString());
    QVERIFY(dbOpenScans(m_db));
    // The restored store must hold as many sessions as the copy it came from.
    const int restored = int(QueryScanSessions().size());
    dbClose();
    QVERIFY(dbOpenScans(copies.first()));
    QCOMPARE(int(QueryScanSessions().size()), restored);
    dbClose();
    TScanSessionList sessions;
    TVisIDLookupList lookups;
    // A further collect fills in what the early copy lacked: all ten sessions, none partial.
    QVERIFY(!SyncWithAzure(testSettings, sessions, lookups, m_db).failed());
    QCOMPARE(sessions.size(), size_t(10));
    FreeScanSessionList(sessions);
    FreeLookupList(lookups);
    QCOMPARE(partSessions(m_db), QStringList());
}

void TestBackup::damagedCopyNeverTouchesTheStore_data()
{
    // Each row names a kind of bad copy and a phrase the refusal must contain; the truncated row's
    // empty phrase matches any text.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("says");
    QTest::newRow("damaged pages") << "damaged"
                                   << "is damaged";
    QTest::newRow("cut short") << "truncated"
                               << "";
    QTest::newRow("not a database") << "garbage"
                                    << "cannot be read";
    QTest::newRow("another program's") << "foreign"
                                       << "no copy of a Kestrun database";
    QTest::newRow("missing") << "missing"
                             << "does not exist";
}

void TestBackup::damagedCopyNeverTouchesTheStore()
{
    QFETCH(QString, kind);
    QFETCH(QString, says);
    // The store gets one session first, so the hash compared before and after covers real content.
    QVERIFY(dbOpenScans(m_db));
    TScanSession s = makeSession(m_email, QStringLiteral("keep"), QStringLiteral("Kept"));
    QVERIFY(dbInsert(s));
    dbClose();
    // For the missing row no branch below writes this path, so the copy does not exist.
    const QString copy = m_home->file(QStringLiteral("copy.db"));
    if (kind == u"damaged") {
        QVERIFY(makeDamagedStore(copy, m_email));
    } else if (kind == u"truncated") {
        // A sound store cut to half its size, so it ends partway through its pages.
        QVERIFY(makeDamagedStore(m_home->file(QStringLiteral("whole.db")), m_email));
        QFile::copy(m_home->file(QStringLiteral("whole.db")), copy);
        QFile f(copy);
        QVERIFY(f.resize(f.size() / 2));
    } else if (kind == u"garbage") {
        QFile f(copy);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 8192 bytes of 'x', which no database header begins with.
        f.write(QByteArray(8192, 'x'));
    } else if (kind == u"foreign") {
        dbClose();
        QFile f(copy);
        QVERIFY(f.open(QIODevice::WriteOnly)); // an empty file: a database with no tables
    }
    const QByteArray before = fileHash(m_db);
    QString kept, why;
    // A refused restore must leave kept empty, the store's bytes unchanged and no moved-aside
    // store file behind.
    QVERIFY(!dbRestore(m_db, copy, &kept, &why));
    QVERIFY2(why.contains(says), qPrintable(why));
    QVERIFY(kept.isEmpty());
    QCOMPARE(fileHash(m_db), before);
    QCOMPARE(QDir(m_home->file(QString())).entryList({QStringLiteral("scans.db.replaced-*")}),
        QStringList());
}

// One copy a day, made by the day's first Collect Scans; seven days are kept.
void TestBackup::dailyCopiesKeepSevenDays()
{
    // Creates the store so the daily copies have a file to copy.
    QVERIFY(dbOpenScans(m_db));
    dbClose();
    const QDate today(2026, 12, 20);
    // Days from ten before 20 December 2026 up to that day, oldest first; the date is passed in,
    // so the real clock plays no part.
    for (int d = 10; d >= 0; --d) {
        QString why;
        QVERIFY2(dbDailyBackup(m_db, &why, today.addDays(-d)), qPrintable(why));
    }
    // Only the newest seven, 14 to 20 December, must remain; entryList sorts by name and ISO dates
    // make name order date order.
    QStringList expected;
    for (int d = 6; d >= 0; --d)
        expected << QStringLiteral("scans.db.daily-") + today.addDays(-d).toString(Qt::ISODate);
    QCOMPARE(
        QDir(m_home->file(QString())).entryList({QStringLiteral("scans.db.daily-*")}), expected);
    // A Collect Scans makes today's.
    TScanSessionList sessions;
    TVisIDLookupList lookups;
    QVERIFY(!SyncWithAzure(testSettings, sessions, lookups, m_db).failed());
    // The collect uses the real current date, so the expected name is built from
    // QDate::currentDate() and not from the fixed date above.
    QVERIFY(QFileInfo::exists(
        m_db + QStringLiteral(".daily-") + QDate::currentDate().toString(Qt::ISODate)));
}

// A disk that fills while a copy is made, and while the store being replaced is kept: no copy
// is left behind, and the store is byte for byte as it was.
void TestBackup::fullDiskNeverTouchesTheStore()
{
    // 400 sessions with long names in one transaction make a store that copying must write a lot
    // of, enough to run into the cap set below.
    QVERIFY(dbOpenScans(m_db));
    {
        DbTransaction tx;
        for (int i = 0; i < 400; ++i)
            QVERIFY(dbInsert(makeSession(m_email, QStringLiteral("s%1").arg(i),
                QStringLiteral("A session name long enough to fill pages %1").arg(i))));
        QVERIFY(tx.commit());
    }
    dbClose();
    const QString good = m_home->file(QStringLiteral("good-copy.db"));
    QString why;
    // This copy is taken before the cap, for the restore to attempt under it.
    QVERIFY2(dbBackup(m_db, good, &why), qPrintable(why));
    const QByteArray before = fileHash(m_db);
    const QString copy = m_home->file(QStringLiteral("copy-on-full-disk.db"));
    QString kept, backupWhy, restoreWhy;
    // Outcomes are kept and checked only after the limit is lifted, since a failed QVERIFY returns
    // from the function at once.
    bool backedUp = true, restored = true;
    {
        // No file may grow past 32 KiB from here: a disk that is full after that.
        rlimit saved {};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
        rlimit small = saved;
        // Only the soft limit is lowered, so it can be put back to the saved value afterwards.
        small.rlim_cur = 32 * 1024;
        // Growing a file past RLIMIT_FSIZE raises SIGXFSZ, whose default ends the process;
        // ignored, the write fails with an error instead.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        backedUp = dbBackup(m_db, copy, &backupWhy);
        restored = dbRestore(m_db, good, &kept, &restoreWhy);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    }
    QVERIFY(!backedUp);
    QVERIFY2(!backupWhy.isEmpty(), "a failed copy needs words");
    // No partial copy may be left under either name checked below.
    QVERIFY(!QFile::exists(copy));
    QVERIFY(!restored);
    QVERIFY2(!restoreWhy.isEmpty(), "a failed restore needs words");
    // The store must be byte for byte as it was, and no moved-aside store may remain.
    QCOMPARE(fileHash(m_db), before);
    QCOMPARE(QDir(m_home->file(QString())).entryList({QStringLiteral("scans.db.replaced-*")}),
        QStringList());
    QCOMPARE(QDir(m_home->file(QString())).entryList({QStringLiteral("copy-on-full-disk*")}),
        QStringList());
}

QTEST_GUILESS_MAIN(TestBackup)
#include "tst_backup.moc"
