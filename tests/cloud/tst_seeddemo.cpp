/*
 * Runs the demo seeding program as a child process against a local Azurite table service, then
 * reads back through the cloud query functions what it wrote for a fresh random email. It checks
 * that there are at least four scan sessions with distinct names, that each session's scan count
 * matches its stored Count, that every scan belongs to that email and lies near one
 * southern-hemisphere point, and that there are enough visible-ID lookups. A second seed run must
 * leave both lists the same size. initTestCase exports the fixture's settings first; runSeed
 * copies the system environment into the child, so the child sees them.
 */
#include "AzuriteFixture.h"
#include "TestHome.h"
#include "qzCloud.h"
#include "qzUtils.h"

#include <QProcess>
#include <QSet>
#include <QTest>
#include <QUuid>

#include <cmath>

class TestSeedDemo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void seedsOneFarmsSeason();

private:
    int runSeed(const QString &email);

    std::unique_ptr<AzuriteFixture> m_azurite;
};

void TestSeedDemo::initTestCase()
{
    setTimeZone("Australia/Sydney");
    m_azurite = std::make_unique<AzuriteFixture>();
    QVERIFY2(m_azurite->ok(), qPrintable(m_azurite->error()));
    m_azurite->exportEnv();
}

// Returns the child's exit code, or -1 if it has not finished within 60 seconds. Standard error is
// printed only on a nonzero exit. KESTRUN_SEED_DEMO is a string macro naming the program to run.
int TestSeedDemo::runSeed(const QString &email)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTRUN_DEMO_EMAIL"), email);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KESTRUN_SEED_DEMO), {});
    if (!p.waitForFinished(60000))
        return -1;
    if (p.exitCode() != 0)
        qWarning("%s", p.readAllStandardError().constData());
    return p.exitCode();
}

void TestSeedDemo::seedsOneFarmsSeason()
{
    // Ten hex characters of a random UUID give each run its own account, so rows left by earlier
    // runs are never counted.
    const QString email
        = QUuid::createUuid().toString(QUuid::Id128).left(10) + QStringLiteral("@demo.example");
    QCOMPARE(runSeed(email), 0);
    AzureStart('S');
    CloudError error;
    const TScanSessionList sessions = AzureQueryScanSessions(email, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error.message));
    QVERIFY(sessions.size() >= 4);
    int total = 0;
    double lat0 = 0, lon0 = 0;
    QSet<QString> names;
    for (const auto &s : sessions) {
        names.insert(s->Name);
        QVERIFY(!s->Value1Name.isEmpty() && !s->Value2Name.isEmpty());
        QVERIFY(s->Date > encodeDate(2020, 1, 1));
        const TScanList scans = AzureQueryScans(s->Uid, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error.message));
        QCOMPARE(int(scans.size()), s->Count);
        for (const auto &c : scans) {
            QVERIFY2(ValidEID(c->Eid), qPrintable(c->Eid));
            QCOMPARE(c->Creator, email);
            // The first scan's position becomes the reference point, and every later scan must lie
            // within 0.02 degrees of it in both latitude and longitude.
            if (lat0 == 0) {
                lat0 = c->Latitude;
                lon0 = c->Longitude;
            }
            // All around one farm.
            QVERIFY(std::fabs(c->Latitude - lat0) < 0.02 && std::fabs(c->Longitude - lon0) < 0.02);
            QVERIFY(c->Date >= s->Date);
        }
        total += int(scans.size());
    }
    // A set as large as the session list means that no two sessions share a name.
    QCOMPARE(int(names.size()), int(sessions.size()));
    QVERIFY2(total >= 200 && total <= 1000, qPrintable(QString::number(total)));
    QVERIFY(lat0 < 0); // southern hemisphere

    const TVisIDLookupList lookups = AzureQueryLookups(email, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error.message));
    QVERIFY(lookups.size() >= 10);
    for (const auto &l : lookups) {
        QVERIFY(ValidEID(l->Eid));
        QVERIFY(!l->VisibleID.isEmpty());
    }

    // Seeding again replaces: nothing doubles.
    QCOMPARE(runSeed(email), 0);
    QCOMPARE(AzureQueryScanSessions(email, &error).size(), sessions.size());
    QCOMPARE(AzureQueryLookups(email, &error).size(), lookups.size());
    AzureStop();
}

QTEST_GUILESS_MAIN(TestSeedDemo)
#include "tst_seeddemo.moc"
