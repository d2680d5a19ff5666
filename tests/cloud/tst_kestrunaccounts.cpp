/*
 * Starts the local account service through the AccountService fixture and checks its HTTP answers
 * with HttpClient. It covers error shapes, user objects, and the users file surviving restarts and
 * additions from the command line. It also drives the shell script that starts and stops the
 * service. initTestCase starts one shared service and registers the user that the error rows rely
 * on. Tests that need their own users file start a second service over a QTemporaryDir.
 * serviceScript runs the script as a child process, then points the program's own log-on and
 * sign-up calls at the address it prints.
 */
#include "AccountServiceFixture.h"
#include "HttpClient.h"
#include "ProgramState.h"
#include "TestHome.h"
#include "qzBackendless.h"
#include "qzTagSettings.h"
#include "qzUtils.h"

#include <QLocale>
#include <QProcess>
#include <QTest>

using namespace std::chrono_literals;

namespace {
QJsonObject jsonOf(const HttpResponse &r)
{
    // A body that is not a JSON object gives an empty object, so the key checks then fail instead
    // of crashing.
    return QJsonDocument::fromJson(r.body).object();
}
} // namespace

class TestKestrunAccounts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void errorAnswers_data();
    void errorAnswers();
    void userObjects();
    void usersSurviveRestart();
    void userAddedWhileRunningIsKept();
    void serviceScript();

private:
    // Joins path onto the shared service's base URL and sends a JSON request through m_http.
    HttpResponse call(const QByteArray &method, const QString &path, const QByteArray &body = {});
    // Created once in initTestCase and shared by every test that goes through call().
    std::unique_ptr<AccountService> m_service;
    HttpClient m_http;
};

void TestKestrunAccounts::initTestCase()
{
    m_service = std::make_unique<AccountService>();
    QVERIFY2(m_service->ok(), qPrintable(m_service->error()));
    QCOMPARE(call("POST", "/users/register",
                 "{\"email\":\"cow@example.com\",\"password\":\"moo\",\"name\":\"Daisy\"}")
                 .status,
        200L);
}

// path may climb out of the base URL with "/..", to name another application id and key.
HttpResponse TestKestrunAccounts::call(
    const QByteArray &method, const QString &path, const QByteArray &body)
{
    QString url = m_service->baseUrl();
    QString rest = path;
    while (rest.startsWith(QLatin1String("/.."))) {
        url.truncate(url.lastIndexOf(QLatin1Char('/')));
        rest = rest.mid(3);
    }
    // The JSON content type goes on every call, including GETs with an empty body.
    return m_http.request(method, (url + rest).toUtf8(), {"Content-Type: application/json"}, body);
}

void TestKestrunAccounts::errorAnswers_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    // Declared long so QCOMPARE matches the type of HttpResponse::status.
    QTest::addColumn<long>("status");
    QTest::addColumn<int>("code");
    QTest::newRow("log-in, wrong password") << QByteArray("POST") << "/users/login" << QByteArray("{\"login\":\"cow@example.com\",\"password\":\"baa\"}") << 401L << 3003;
    QTest::newRow("log-in, no password") << QByteArray("POST") << "/users/login" << QByteArray("{\"login\":\"cow@example.com\"}") << 400L << 3006;
    QTest::newRow("log-in, not JSON") << QByteArray("POST") << "/users/login" << QByteArray("login=cow") << 400L << 8002;
    // The address differs from the registered one only in case, yet it counts as existing.
    QTest::newRow("sign-up, existing") << QByteArray("POST") << "/users/register" << QByteArray("{\"email\":\"COW@example.com\",\"password\":\"x\"}") << 409L << 3033;
    QTest::newRow("sign-up, no password") << QByteArray("POST") << "/users/register" << QByteArray("{\"email\":\"n@example.com\"}") << 400L << 3011;
    QTest::newRow("sign-up, password not text") << QByteArray("POST") << "/users/register" << QByteArray("{\"email\":\"n@example.com\",\"password\":5}") << 400L << 3050;
    QTest::newRow("sign-up, no address") << QByteArray("POST") << "/users/register" << QByteArray("{\"password\":\"x\"}") << 400L << 3013;
    QTest::newRow("sign-up, objectId given") << QByteArray("POST") << "/users/register" << QByteArray("{\"email\":\"n@example.com\",\"password\":\"x\",\"objectId\":\"1\"}") << 400L << 3039;
    QTest::newRow("reset, unknown") << QByteArray("GET") << "/users/restorepassword/x@example.com" << QByteArray() << 400L << 3020;
    // The two "/.." steps replace the application id and key of the base URL with other ones.
    QTest::newRow("wrong application id") << QByteArray("POST") << "/../../WRONG-ID/KESTRUN-REST-KEY/users/login" << QByteArray("{\"login\":\"cow@example.com\",\"password\":\"moo\"}") << 401L << 2002;
    // clang-format on
}

void TestKestrunAccounts::errorAnswers()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(long, status);
    QFETCH(int, code);
    const HttpResponse r = call(method, path, body);
    QCOMPARE(r.status, status);
    const QJsonObject o = jsonOf(r);
    // The hosted service's error shape: exactly a code and a message.
    QCOMPARE(o.keys(), (QStringList {"code", "message"}));
    QCOMPARE(o.value("code").toInt(), code);
    QVERIFY(!o.value("message").toString().isEmpty());
}

void TestKestrunAccounts::userObjects()
{
    const HttpResponse reg = call("POST", "/users/register",
        "{\"email\":\"Bull@Example.com\",\"password\":\"p\",\"name\":\"Bull\",\"partnerid\":"
        "\"tag\"}");
    QCOMPARE(reg.status, 200L);
    const QJsonObject u = jsonOf(reg);
    // The address comes back with the case it was registered with.
    QCOMPARE(u.value("email").toString(), QStringLiteral("Bull@Example.com"));
    QCOMPARE(u.value("name").toString(), QStringLiteral("Bull"));
    QCOMPARE(u.value("partnerid").toString(), QStringLiteral("tag"));
    QCOMPARE(u.value("___class").toString(), QStringLiteral("Users"));
    QVERIFY(!u.value("objectId").toString().isEmpty());
    // The password is never echoed in the user object.
    QVERIFY(!u.contains("password"));
    QVERIFY(!u.contains("user-token")); // sign-up does not log in

    const HttpResponse login
        = call("POST", "/users/login", "{\"login\":\"bull@example.com\",\"password\":\"p\"}");
    QCOMPARE(login.status, 200L);
    const QJsonObject l = jsonOf(login);
    QCOMPARE(l.value("objectId"), u.value("objectId"));
    QCOMPARE(l.value("name").toString(), QStringLiteral("Bull"));
    QVERIFY(!l.value("user-token").toString().isEmpty());
    // lastLogin is a JSON number.
    QVERIFY(l.value("lastLogin").isDouble());

    const HttpResponse reset = call("GET", "/users/restorepassword/BULL@example.com");
    QCOMPARE(reset.status, 200L);
    // A known address in any case gives 200 with an empty body.
    QVERIFY(reset.body.isEmpty());
}

void TestKestrunAccounts::usersSurviveRestart()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("users.json");
    {
        // Kept in an inner scope so this service stops before the file is read and reused.
        AccountService first(file);
        QVERIFY(first.ok());
        HttpClient http;
        QCOMPARE(http.request("POST", (first.baseUrl() + "/users/register").toUtf8(),
                         {"Content-Type: application/json"},
                         "{\"email\":\"calf@example.com\",\"password\":\"s3cret\"}")
                     .status,
            200L);
    }
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The password's text must not appear anywhere in the stored file.
    QVERIFY(!f.readAll().contains("s3cret"));
    // Neither group nor others may read the users file.
    QCOMPARE(f.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
        QFileDevice::Permissions());
    // A fresh service over the same file must know the user registered by the first one.
    AccountService second(file);
    QVERIFY(second.ok());
    HttpClient http;
    const auto login = [&](const char *password) {
        return http
            .request("POST", (second.baseUrl() + "/users/login").toUtf8(),
                {"Content-Type: application/json"},
                QByteArray("{\"login\":\"calf@example.com\",\"password\":\"") + password + "\"}")
            .status;
    };
    QCOMPARE(login("s3cret"), 200L);
    // Changing only the case of one letter makes the password wrong.
    QCOMPARE(login("s3creT"), 401L);
}

// A user added from the command line while the service runs is neither lost at the service's
// next save nor unknown to it until a restart.
void TestKestrunAccounts::userAddedWhileRunningIsKept()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("users.json");
    AccountService service(file);
    QVERIFY(service.ok());
    // A separate run of the accounts binary writes a user into the file this running service also
    // owns.
    QProcess add;
    add.start(QStringLiteral(KESTRUN_ACCOUNTS_BIN),
        {QStringLiteral("--users"), file, QStringLiteral("--add-user"),
            QStringLiteral("added@example.com"), QStringLiteral("--password"),
            QStringLiteral("added-pw"), QStringLiteral("--name"), QStringLiteral("Ada Added")});
    // A 30 s wait guards against a hung child. The exit code must be 0.
    QVERIFY(add.waitForFinished(30000));
    QCOMPARE(add.exitCode(), 0);
    HttpClient http;
    const auto post = [&](const char *path, const QByteArray &body) {
        return http
            .request("POST", (service.baseUrl() + path).toUtf8(),
                {"Content-Type: application/json"}, body)
            .status;
    };
    QCOMPARE(
        post("/users/register", "{\"email\":\"served@example.com\",\"password\":\"pw-1\"}"), 200L);
    // The added user can log in without a restart.
    QCOMPARE(
        post("/users/login", "{\"login\":\"added@example.com\",\"password\":\"added-pw\"}"), 200L);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray users = f.readAll();
    QVERIFY(users.contains("added@example.com"));
    QVERIFY(users.contains("served@example.com"));
}

void TestKestrunAccounts::serviceScript()
{
    TestHome home;
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    OrvaloPath.clear();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTRUN_TOP", KESTRUN_SOURCE_DIR);
    env.insert("KESTRUN_SERVICES_DIR", home.file("services"));
    env.insert("KESTRUN_ACCOUNTS_BIN", KESTRUN_ACCOUNTS_BIN);
    env.insert("KESTRUN_DEMO_EMAIL", "demo@example.com");
    // Quotes and a blank in the password exercise how the script passes it on.
    env.insert("KESTRUN_DEMO_PASSWORD", "demo \"pw\"");
    env.insert("KESTRUN_DEMO_NAME", "Demo Farmer");
    // Runs the accounts script with one command and returns its exit code and stdout.
    const auto script = [&](const QString &command) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(KESTRUN_SOURCE_DIR "/tools/services/accounts"), {command});
        p.waitForFinished(30000);
        return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()));
    };
    const auto [rc, out] = script("start");
    QCOMPARE(rc, 0);
    // Only the export line on stdout, so that dev-services can eval it.
    const QRegularExpressionMatch m
        = QRegularExpression("^export KESTRUN_ACCOUNTS_URL=(http://127\\.0\\.0\\.1:\\d+/[^/\\s]+/"
                             "[^/\\s]+)\n$")
              .match(out);
    QVERIFY2(m.hasMatch(), qPrintable(out));
    // The program's account calls read their address from this variable.
    TestHome::setEnv("KESTRUN_ACCOUNTS_URL", m.captured(1));

    // An empty string means the log-on succeeded.
    QCOMPARE(BackendlessLogon(testSettings, "demo@example.com", "demo \"pw\""), QString());
    QCOMPARE(testSettings.Name, QStringLiteral("Demo Farmer"));
    // A second start finds it running and names the same address.
    QCOMPARE(script("start"), std::make_pair(0, out));

    QCOMPARE(script("stop").first, 0);
    // After the stop, the kept connection is dropped and the timeouts are shortened, so the log-on
    // fails quickly with the generic failure text.
    resetBackendlessConnection();
    setBackendlessTimeouts(2s, 2s);
    QCOMPARE(BackendlessLogon(testSettings, "demo@example.com", "demo \"pw\""),
        backendlessFailureText());
    // Started again, the demo user is still there, not added twice.
    const auto [rc2, out2] = script("start");
    QCOMPARE(rc2, 0);
    // The restarted service may listen on another port, so the address is taken again from after
    // the '='.
    TestHome::setEnv("KESTRUN_ACCOUNTS_URL", out2.mid(out2.indexOf('=') + 1).trimmed());
    // Registering the demo user again is refused, so the restart neither lost nor duplicated it.
    QCOMPARE(BackendlessRegister("demo@example.com", "x", "Demo", "tag"),
        QStringLiteral("Unable to register user. User already exists."));
    QCOMPARE(script("stop").first, 0);
    OrvaloPath.clear();
}

QTEST_GUILESS_MAIN(TestKestrunAccounts)
#include "tst_kestrunaccounts.moc"
