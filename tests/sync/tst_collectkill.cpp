// Collect Scans killed at random moments, and the table service stopped mid-run: every local
// session keeps either its previous scans or exactly the cloud's, and the next run completes.
#include "AccountServiceFixture.h"
#include "CollectScans.h"
#include "FaultServer.h"
#include "SyncFixture.h"
#include "qzBackendless.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QUrl>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <signal.h>

using namespace SyncFixture;

namespace {
// 24 sessions of 150 scans make a run long enough for random kills to land while it writes.
constexpr int kSessions = 24;
constexpr int kScans = 150;
// Six kills in each of the two phases of killedRunsLoseNothing, twelve in all.
constexpr int kKills = 6; // per phase; two phases

// One generation of the cloud's data: every session with its scans and their Value1.
struct Generation
{
    // The Value1 every scan of this generation carries, which tells generations apart in the
    // store.
    QString value1;
    // Scans per session in this generation.
    int scans = 0;
    QHash<QString, TScanSession> sessions; // Uid -> the cloud's session
};
} // namespace

class TestCollectKill : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cliExitCodes();
    void killedRunsLoseNothing();
    void serviceStoppedMidRun();

private:
    Generation publish(const QString &value1, int scans);
    QProcess *startCollect();
    int runCollect(QString *out = nullptr, QString *err = nullptr);
    // Each local session holds one whole generation; returns how many sessions are stored.
    int checkStore(const QList<const Generation *> &allowed);

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<AccountService> m_accounts;
    // Folder of this suite's own service instance; stopping it needs the same folder.
    QTemporaryDir m_azuriteDir;
    QString m_endpoint;
    QString m_email;
    QString m_db;
    QStringList m_uids;
    // Captured after the service variables are set, so every child process talks to the same
    // services.
    QProcessEnvironment m_env;
    // One undisturbed run's length, the upper bound for random kill delays.
    qint64 m_fullRunMs = 0;
};

void TestCollectKill::initTestCase()
{
    m_home = std::make_unique<TestHome>();
    // A service of our own: the second test stops it.
    QProcess azurite;
    // Starts a private in-memory instance and reads its port from standard output, since
    // serviceStoppedMidRun stops it.
    azurite.start(QStringLiteral(KESTRUN_SOURCE_DIR "/tools/azurite"),
        {QStringLiteral("start"), m_azuriteDir.path(), QStringLiteral("--memory")});
    QVERIFY(azurite.waitForFinished(30000));
    // Empty or non-numeric output gives 0, which the next check rejects.
    const int port = QString::fromUtf8(azurite.readAllStandardOutput()).trimmed().toInt();
    QVERIFY2(port > 0, azurite.readAllStandardError().constData());
    m_endpoint = QStringLiteral("http://127.0.0.1:%1/devstoreaccount1").arg(port);
    // The table client reads endpoint, account and key from these variables; the restart below
    // picks them up.
    qputenv("KESTRUN_TABLE_ENDPOINT", m_endpoint.toUtf8());
    qputenv("KESTRUN_TABLE_ACCOUNT", AzuriteFixture::Account);
    qputenv("KESTRUN_TABLE_KEY", AzuriteFixture::Key);
    AzureStop();
    AzureStart('S');
    QVERIFY(AzureCreateTables());

    m_accounts = std::make_unique<AccountService>();
    QVERIFY2(m_accounts->ok(), qPrintable(m_accounts->error()));
    qputenv("KESTRUN_ACCOUNTS_URL", m_accounts->baseUrl().toUtf8());
    m_email = QStringLiteral("killer@example.com");
    // An empty string from the registration means the account was created.
    QCOMPARE(BackendlessRegister(
                 m_email, QStringLiteral("pw"), QStringLiteral("K"), QStringLiteral("tag")),
        QString());
    // Fixed Uids kill-00 to kill-23, so each published generation rewrites the same sessions.
    for (int i = 0; i < kSessions; ++i)
        m_uids << QStringLiteral("kill-%1").arg(i, 2, 10, QLatin1Char('0'));
    m_db = m_home->file(QStringLiteral("scans.db"));
    // Captured here, after the endpoint and accounts variables are set, so child processes inherit
    // them.
    m_env = QProcessEnvironment::systemEnvironment();

    QProcess login;
    login.setProcessEnvironment(m_env);
    // Logs in once through the command-line program, the password going to its standard input;
    // later collects use the saved log-in.
    login.start(QStringLiteral(KESTRUN_CLI), {QStringLiteral("login"), m_email});
    login.write("pw\n");
    login.closeWriteChannel();
    QVERIFY(login.waitForFinished(30000));
    QCOMPARE(login.exitCode(), 0);
}

void TestCollectKill::cleanupTestCase()
{
    // By the time this runs, serviceStoppedMidRun may already have stopped the service.
    QProcess::execute(QStringLiteral(KESTRUN_SOURCE_DIR "/tools/azurite"),
        {QStringLiteral("stop"), m_azuriteDir.path()});
}

// Rewrites every fixed-Uid session with `scans` scans of the given Value1 and keeps the sessions
// with the stamps the service gave them.
Generation TestCollectKill::publish(const QString &value1, int scans)
{
    Generation g;
    g.value1 = value1;
    g.scans = scans;
    for (const QString &uid : m_uids) {
        const TScanSession s = storeSession(
            makeSession(m_email, uid, QStringLiteral("Session ") + uid), scans, value1);
        g.sessions.insert(uid, s);
    }
    return g;
}

QProcess *TestCollectKill::startCollect()
{
    // Parented to the test object; callers delete it once it has ended.
    auto *p = new QProcess(this);
    p->setProcessEnvironment(m_env);
    p->start(
        QStringLiteral(KESTRUN_CLI), {QStringLiteral("--db"), m_db, QStringLiteral("collect")});
    p->waitForStarted();
    return p;
}

int TestCollectKill::runCollect(QString *out, QString *err)
{
    QProcess *p = startCollect();
    // Waits up to five minutes.
    p->waitForFinished(300000);
    if (out)
        *out = QString::fromUtf8(p->readAllStandardOutput());
    if (err)
        *err = QString::fromUtf8(p->readAllStandardError());
    // A killed or crashed process gives -1, which no real exit code equals.
    const int rc = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    delete p;
    return rc;
}

// For each local session, finds an allowed generation whose cloud stamp lies within two seconds of
// the local stamp either way and requires the local rows to equal that generation's scans exactly.
// A store that cannot be opened, or any session matching no generation, gives -1.
int TestCollectKill::checkStore(const QList<const Generation *> &allowed)
{
    if (!dbOpenScans(m_db)) {
        qWarning("store cannot be opened");
        return -1;
    }
    const TScanSessionList local = QueryScanSessions();
    int stored = 0;
    bool ok = true;
    for (const auto &s : local) {
        ++stored;
        const QStringList scans = localScans(s->Uid);
        bool matched = false;
        for (const Generation *g : allowed) {
            const TScanSession &cloud = g->sessions.value(s->Uid);
            // A generation whose stamp is far from the local one is skipped, so scans can never
            // pass against the wrong generation.
            if (laterByMoreThanTwoSeconds(s->TimeStamp, cloud.TimeStamp)
                || laterByMoreThanTwoSeconds(cloud.TimeStamp, s->TimeStamp))
                continue;
            // Only the stamp-matched generation is compared, so old scans under a new stamp, or a
            // mix of generations, fails the match.
            matched = scans == expectedScans(cloud, g->scans, g->value1);
            if (matched)
                break;
        }
        if (!matched) {
            qWarning("session %s holds %lld scans that match no generation", qPrintable(s->Uid),
                qlonglong(scans.size()));
            ok = false;
        }
    }
    dbClose();
    // The count of local sessions lets callers check that every session arrived.
    return ok ? stored : -1;
}

void TestCollectKill::cliExitCodes()
{
    // Runs the program with HOME and XDG folders moved into the given folder, so it sees no saved
    // log-in while the service endpoints still come from m_env.
    auto run = [&](const QString &home, const QStringList &args, const QByteArray &input) {
        QProcessEnvironment env = m_env;
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(KESTRUN_CLI), args);
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(60000);
        return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardError()));
    };
    QTemporaryDir fresh;
    auto [rc, err] = run(fresh.path(), {QStringLiteral("collect")}, {});
    // With no saved account the collect exits 2 and tells how to log in.
    QCOMPARE(rc, 2);
    QVERIFY(err.contains(QStringLiteral("kestrun-cli login EMAIL")));
    std::tie(rc, err) = run(fresh.path(), {QStringLiteral("login"), m_email}, "wrong\n");
    // A wrong password exits 1 with the service's refusal text.
    QCOMPARE(rc, 1);
    QCOMPARE(err.trimmed(), QStringLiteral("Invalid login or password."));
    std::tie(rc, err) = run(fresh.path(), {QStringLiteral("collect")}, {});
    // The collect after the refused log-in still exits 2.
    QCOMPARE(rc, 2); // a refused log-in stores nothing
    std::tie(rc, err) = run(fresh.path(), {QStringLiteral("login"), m_email}, "pw\n");
    QCOMPARE(rc, 0);
    // After a good log-in the collect runs and exits 0.
    std::tie(rc, err) = run(fresh.path(), {QStringLiteral("collect")}, {});
    QCOMPARE(rc, 0);
}

void TestCollectKill::killedRunsLoseNothing()
{
    const Generation v1 = publish(QStringLiteral("v1"), kScans);

    // How long one whole run takes, into a scratch store.
    const QString real = m_db;
    // The timing run writes into a scratch store so the real store is still empty for phase one;
    // m_db is swapped because startCollect reads it.
    m_db = m_home->file(QStringLiteral("scratch.db"));
    QElapsedTimer t;
    t.start();
    QCOMPARE(runCollect(), 0);
    m_fullRunMs = t.elapsed();
    m_db = real;
    qInfo("a whole run takes %lld ms", m_fullRunMs);

    // The seed is printed so a failing series of kill moments can be replayed.
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("kill moments seeded with %u", seed);
    QRandomGenerator rng(seed);
    auto killAtRandom = [&](const QList<const Generation *> &allowed) {
        for (int k = 0; k < kKills; ++k) {
            QProcess *p = startCollect();
            // A delay from 0 up to just under one whole run, so kills spread over the run; a run
            // that ends sooner is simply not killed.
            QTest::qWait(int(rng.bounded(quint32(m_fullRunMs))));
            // A run that already ended has no pid; kill(0) would hit this test's own group.
            if (p->state() == QProcess::Running && p->processId() > 0)
                ::kill(pid_t(p->processId()), SIGKILL);
            p->waitForFinished(10000);
            delete p;
            // After every kill, each local session must still hold a whole allowed generation.
            QVERIFY(checkStore(allowed) >= 0);
        }
    };

    // Into an empty store: a session is there with all its scans, or not at all.
    killAtRandom({&v1});
    QString out;
    // An uninterrupted run then completes all 24 sessions.
    QCOMPARE(runCollect(&out), 0);
    QCOMPARE(checkStore({&v1}), kSessions);

    // Every session changed in the cloud: each holds the old generation or the new one.
    QTest::qWait(3100);
    // 170 scans per session with Value1 v2, so v1 rows and v2 rows differ in count and in value.
    const Generation v2 = publish(QStringLiteral("v2"), kScans + 20);
    // Either generation is allowed while killing: a session holds the old one or the new one,
    // whole.
    killAtRandom({&v1, &v2});
    QCOMPARE(runCollect(&out), 0);
    // After a complete run only v2 remains.
    QCOMPARE(checkStore({&v2}), kSessions);
}

void TestCollectKill::serviceStoppedMidRun()
{
    // Keeps v3's stamps more than two seconds from v2's.
    QTest::qWait(3100);
    // Rebuilds v2 from the sessions the cloud now holds, which killedRunsLoseNothing left, with
    // its 170 scans per session.
    const Generation v2 = [&] {
        Generation g;
        g.value1 = QStringLiteral("v2");
        g.scans = kScans + 20;
        for (const auto &s : AzureQueryScanSessions(m_email))
            g.sessions.insert(s->Uid, *s);
        return g;
    }();
    QCOMPARE(v2.sessions.size(), kSessions);
    const Generation v3 = publish(QStringLiteral("v3"), kScans + 40);

    // The run goes through a relay that stops the real service once the scans of the first three
    // sessions (in the cloud's order) have been answered, before any other session's, so the
    // stop lands mid-run whatever the machine's speed and however many reads are in flight.
    const QUrl real(m_endpoint);
    QStringList first = m_uids;
    first.sort();
    // After sorting, these are kill-00, kill-01 and kill-02.
    first = first.mid(0, 3);
    std::mutex mutex;
    std::condition_variable answered;
    int firstAnswered = 0;
    bool stopped = false;
    FaultServer relay;
    // Scans reads for the three early sessions pass at once; any other scans read waits until
    // those three are answered, and the first to get past stops the service, so later forwards
    // fail.
    relay.setHandler([&](const httplib::Request &req, httplib::Response &res) {
        const QString filter = QString::fromStdString(req.get_param_value("$filter"));
        // Requests are told apart by path and by the session Uid in their $filter.
        const bool scans = req.path.find("/scans") != std::string::npos;
        const bool early = scans
            && std::any_of(first.begin(), first.end(),
                [&](const QString &uid) { return filter.contains(uid); });
        if (scans && !early) {
            std::unique_lock lock(mutex);
            // Waits until three early answers have been counted; the predicate also guards against
            // spurious wake-ups.
            answered.wait(lock, [&] { return firstAnswered >= 3; });
            // Under the mutex, only the first waiting request runs the stop.
            if (!stopped) {
                stopped = true;
                QProcess::execute(QStringLiteral(KESTRUN_SOURCE_DIR "/tools/azurite"),
                    {QStringLiteral("stop"), m_azuriteDir.path()});
            }
        }
        // Once the service is gone forwarding fails, and the relay breaks the connection partway
        // through its answer.
        if (!FaultServer::forward(real.port(), req, res))
            FaultServer::dropMidAnswer()(req, res); // as a stopped service: no answer
        // Counted after the answer is built, so the stop cannot come before these three reads are
        // answered.
        if (early) {
            std::lock_guard lock(mutex);
            ++firstAnswered;
            answered.notify_all();
        }
    });
    QProcessEnvironment env = m_env;
    // Only the child goes through the relay; the test process keeps the direct endpoint.
    env.insert(QStringLiteral("KESTRUN_TABLE_ENDPOINT"),
        QString::fromLatin1(relay.url()) + QStringLiteral("/devstoreaccount1"));
    auto *p = new QProcess(this);
    p->setProcessEnvironment(env);
    p->start(
        QStringLiteral(KESTRUN_CLI), {QStringLiteral("--db"), m_db, QStringLiteral("collect")});
    QVERIFY(p->waitForFinished(120000));
    const QString err = QString::fromUtf8(p->readAllStandardError());
    // Exit code 1, with a message that the sessions could not be read or were not collected.
    QCOMPARE(p->exitCode(), 1);
    QVERIFY2(err.contains(QStringLiteral("could not"))
            || err.contains(QStringLiteral("not "
                                           "collected")),
        qPrintable(err));
    delete p;
    qInfo("%s", qPrintable(err.trimmed()));
    // Every session holds v2 or v3 whole; none mixes the two.
    QCOMPARE(checkStore({&v2, &v3}), kSessions);
    // Some sessions were collected before the stop, the rest wait for the next run.
    QVERIFY(dbOpenScans(m_db));
    int renewed = 0;
    for (const QString &uid : m_uids)
        renewed += localScans(uid).value(0).endsWith(QLatin1String("=v3")) ? 1 : 0;
    dbClose();
    // Between 1 and 23 renewed sessions shows the stop landed partway through the run.
    QVERIFY2(renewed > 0 && renewed < kSessions, qPrintable(QString::number(renewed)));
}

QTEST_GUILESS_MAIN(TestCollectKill)
#include "tst_collectkill.moc"
