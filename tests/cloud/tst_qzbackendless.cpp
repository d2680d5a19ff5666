/*
 * Tests the program's account calls (log-on, sign-up and password restore) and the REST helpers
 * beneath them against two servers. One is a real local account service started once in
 * initTestCase; the other is a FaultServer remade per test whose handler scripts failures. init
 * gives each test a fresh home folder, settings object, save counter and fault server, and points
 * the calls at the real service. cleanup undoes this, dropping the kept-alive connection before
 * the fault server stops. A message handler gathers debug-category lines so tests can assert what
 * was logged. An inotify watcher shows how often the settings file is written. Refusal and fault
 * tests preset a logged-in user and check that it stays unchanged.
 */
#include "AccountServiceFixture.h"
#include "FaultServer.h"
#include "HttpClient.h"
#include "ProgramState.h"
#include "TestHome.h"
#include "qzBackendless.h"
#include "qzConfig.h"
#include "qzTagSettings.h"
#include "qzUtils.h"

#include <QDir>
#include <QLocale>
#include <QLoggingCategory>
#include <QTest>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <functional>

using namespace std::chrono_literals;

namespace {
// Debug lines caught by collectDebugLines. Cleared in init so each test sees only its own.
QStringList g_debugLines;

void collectDebugLines(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    // Lines of the debug category are kept for the test. Warnings and worse from elsewhere still
    // reach stderr, while other debug output is dropped.
    if (ctx.category && QByteArray(ctx.category) == "kestrun.debug")
        g_debugLines.append(msg);
    else if (type != QtDebugMsg)
        fprintf(stderr, "%s\n", qPrintable(msg));
}

// Counts how often the settings file is written: QSaveFile renames a new file into place (a
// first save makes an empty private file before it, which is not a save).
class SaveCounter
{
public:
    explicit SaveCounter(const QString &dir)
    {
        // Non-blocking, so saves() can drain the pending events and return instead of waiting for
        // more.
        m_fd = inotify_init1(IN_NONBLOCK);
        // Only renames into the watched folder are reported, which is how a QSaveFile save lands.
        inotify_add_watch(m_fd, QFile::encodeName(dir).constData(), IN_MOVED_TO);
    }
    ~SaveCounter() { close(m_fd); }
    // Drains every pending event and adds those naming the settings file. The total is cumulative
    // across calls.
    int saves()
    {
        // Aligned so the bytes can be read in place as inotify_event records.
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = read(m_fd, buf, sizeof buf);
            // With IN_NONBLOCK, a read with nothing pending fails instead of blocking, which ends
            // the drain.
            if (n <= 0)
                return m_saves;
            for (ssize_t off = 0; off < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + off);
                // len is 0 for events without a name; those are skipped.
                if (e->len && QByteArray(e->name) == "Kestrun.ini")
                    ++m_saves;
                // Each record is the fixed header followed by len bytes of name, so the next
                // record starts there.
                off += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
    }

private:
    int m_fd = -1;
    int m_saves = 0;
};

QString rightQuote()
{
    // Built from the code point, so the source file holds no non-ASCII quote.
    return QString(QChar(0x2019));
}

// A port nobody listens on: one that a server just gave back.
int closedPort()
{
    // The server is destroyed on return, freeing the port it was given.
    FaultServer s;
    return s.port();
}
} // namespace

class TestQzBackendless : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void logonAccepted_data();
    void logonAccepted();
    void logonRefused_data();
    void logonRefused();
    void logonUserWithoutName();
    void logonSaveFails();
    void registerAccepted();
    void registerRefused_data();
    void registerRefused();
    void restorePassword_data();
    void restorePassword();
    void requestsAsSent();
    void restoreUrl_data();
    void restoreUrl();
    void invalidBodySendsNothing();
    void faults_data();
    void faults();
    void restoreFaults_data();
    void restoreFaults();
    void valueOf_data();
    void valueOf();
    void baseUrl();

private:
    // The account calls take their base address from this environment variable.
    void useService(const QString &url) { TestHome::setEnv("KESTRUN_ACCOUNTS_URL", url); }
    void presetSettings();
    void verifySettingsUntouched();
    QByteArray settingsFileBytes() const;

    std::unique_ptr<AccountService> m_service;
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<SaveCounter> m_saves;
    // Remade per test; faults and restore tests aim the calls at it.
    std::unique_ptr<FaultServer> m_fault;
    // Settings file bytes right after presetSettings, compared again in verifySettingsUntouched.
    QByteArray m_fileBefore;
};

void TestQzBackendless::initTestCase()
{
    // Enables the debug category so its lines reach collectDebugLines.
    QLoggingCategory::setFilterRules(QStringLiteral("kestrun.debug.debug=true"));
    qInstallMessageHandler(collectDebugLines);
    m_service = std::make_unique<AccountService>();
    QVERIFY2(m_service->ok(), qPrintable(m_service->error()));
    useService(m_service->baseUrl());
    // A user that every refusal test can try.
    QCOMPARE(BackendlessRegister(QStringLiteral("known@example.com"), QStringLiteral("right-one"),
                 QStringLiteral("Known Farmer"), QStringLiteral("tag")),
        QString());
}

void TestQzBackendless::init()
{
    m_home = std::make_unique<TestHome>();
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    OrvaloPath.clear();
    // The settings folder must be set before the save counter starts watching it.
    SetOrvaloPath();
    testSettings = TTagSettings();
    m_saves = std::make_unique<SaveCounter>(OrvaloPath);
    useService(m_service->baseUrl());
    // Normal timeouts for the real service; the fault tests lower them.
    setBackendlessTimeouts(5s, 10s);
    m_fault = std::make_unique<FaultServer>();
    g_debugLines.clear();
}

void TestQzBackendless::cleanup()
{
    // A kept-alive connection would hold the fault server's stop for its keep-alive time.
    resetBackendlessConnection();
    m_fault.reset();
    m_saves.reset();
    // Cleared before the home goes away so the next init sets the path again under its own home.
    OrvaloPath.clear();
    m_home.reset();
}

QByteArray TestQzBackendless::settingsFileBytes() const
{
    QFile f(tagSettingsFileName());
    // A missing file reads as empty bytes.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Someone already logged in, whose settings a refused log-in must leave alone.
void TestQzBackendless::presetSettings()
{
    testSettings.Email = QStringLiteral("before@example.com");
    testSettings.Password = QStringLiteral("before-pw");
    testSettings.Name = QStringLiteral("Before");
    testSettings.LastLogin = 43000.5;
    // Writes the preset user to the file, which counts as one save.
    testSettings.Save();
    m_fileBefore = settingsFileBytes();
    // Drains that save's event, so the count stands at 1 before the code under test runs.
    m_saves->saves(); // that save is not the code's under test
}

void TestQzBackendless::verifySettingsUntouched()
{
    QCOMPARE(testSettings.Email, QStringLiteral("before@example.com"));
    QCOMPARE(testSettings.Password, QStringLiteral("before-pw"));
    QCOMPARE(testSettings.Name, QStringLiteral("Before"));
    QCOMPARE(testSettings.LastLogin, 43000.5);
    // Still 1: only the preset's own save happened.
    QCOMPARE(m_saves->saves(), 1);
    QCOMPARE(settingsFileBytes(), m_fileBefore);
}

void TestQzBackendless::logonAccepted_data()
{
    // clang-format off
    QTest::addColumn<QString>("registered");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("storedName");
    QTest::newRow("plain") << "plain@example.com" << "plain@example.com" << "grass-fed" << "Pat Plain" << "Pat Plain";
    // The typed address differs in case from the registered one and is kept as typed.
    QTest::newRow("case kept as typed") << "jones@example.com" << "Jones@Example.COM" << "moo" << "Jo Jones" << "Jo Jones";
    QTest::newRow("password with quotes") << "quote@example.com" << "quote@example.com" << "say \"moo\" now" << "Q Q" << "Q Q";
    QTest::newRow("password with backslashes") << "slash@example.com" << "slash@example.com" << "C:\\pens\\\"7\"\\" << "S S" << "S S";
    QTest::newRow("JSON-looking password") << "json@example.com" << "json@example.com" << "\",\"password\":\"x\"}" << "J J" << "J J";
    // Double quotes in the name are dropped when stored; the apostrophe stays.
    QTest::newRow("name with quotes loses them") << "name@example.com" << "name@example.com" << "pw" << "Seán \"Bull\" O'Brien" << "Seán Bull O'Brien";
    // clang-format on
}

void TestQzBackendless::logonAccepted()
{
    QFETCH(QString, registered);
    QFETCH(QString, typed);
    QFETCH(QString, password);
    QFETCH(QString, name);
    QFETCH(QString, storedName);
    QCOMPARE(BackendlessRegister(registered, password, name, QStringLiteral("tag")), QString());
    // Registering writes no settings.
    QCOMPARE(m_saves->saves(), 0);

    // The lower bound is cut to whole seconds, so a LastLogin without fractions of a second still
    // falls inside the window.
    const TDateTime before = truncateToSecond(nowLocal());
    QCOMPARE(BackendlessLogon(testSettings, typed, password), QString());
    const TDateTime after = nowLocal();

    QCOMPARE(testSettings.Email, typed);
    QCOMPARE(testSettings.Password, password);
    QCOMPARE(testSettings.Name, storedName);
    QVERIFY(testSettings.LastLogin >= before && testSettings.LastLogin <= after);
    QCOMPARE(m_saves->saves(), 1);
    // What was saved is what a later start reads.
    testSettings = TTagSettings();
    testSettings.Load();
    QCOMPARE(testSettings.Email, typed);
    QCOMPARE(testSettings.Password, password);
    QCOMPARE(testSettings.Name, storedName);
    QVERIFY(!testSettings.NewUser);
    // A successful log-on logs nothing.
    QVERIFY(g_debugLines.isEmpty());
}

void TestQzBackendless::logonRefused_data()
{
    // clang-format off
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    QTest::newRow("wrong password") << "known@example.com" << "wrong-one" << "Invalid login or password.";
    QTest::newRow("unknown user") << "nobody@example.com" << "right-one" << "Invalid login or password.";
    QTest::newRow("password of another case") << "known@example.com" << "RIGHT-ONE" << "Invalid login or password.";
    // An empty password gets a different message from a wrong one.
    QTest::newRow("empty password") << "known@example.com" << "" << "Login or password is missing or null.";
    // clang-format on
}

void TestQzBackendless::logonRefused()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, message);
    presetSettings();
    // The service's message comes back as the returned text.
    QCOMPARE(BackendlessLogon(testSettings, email, password), message);
    verifySettingsUntouched();
    QVERIFY(g_debugLines.isEmpty());
}

void TestQzBackendless::logonUserWithoutName()
{
    // Registered by another client that gave no name: the service answers "name": null.
    HttpClient http;
    // Registered through raw HTTP without a name, which the service answers with a null name.
    const HttpResponse r = http.request("POST", (m_service->baseUrl() + "/users/register").toUtf8(),
        {"Content-Type: application/json"},
        "{\"email\":\"noname@example.com\",\"password\":\"pw\"}");
    QCOMPARE(r.status, 200L);
    QVERIFY(r.body.contains("\"name\":null"));
    presetSettings();
    QCOMPARE(
        BackendlessLogon(testSettings, QStringLiteral("noname@example.com"), QStringLiteral("pw")),
        QString());
    // A null name is stored as empty, not as the text "null".
    QCOMPARE(testSettings.Name, QString());
    QCOMPARE(testSettings.Email, QStringLiteral("noname@example.com"));
    // The preset's save plus the log-on's own save.
    QCOMPARE(m_saves->saves(), 2);
}

void TestQzBackendless::logonSaveFails()
{
    presetSettings();
    // A folder where the settings file should be: it cannot be written.
    QFile::remove(tagSettingsFileName());
    QVERIFY(QDir().mkdir(tagSettingsFileName()));
    const QString result = BackendlessLogon(
        testSettings, QStringLiteral("known@example.com"), QStringLiteral("right-one"));
    // A failed save returns a message and leaves the in-memory settings as they were before the
    // log-on.
    QVERIFY(!result.isEmpty());
    QCOMPARE(testSettings.Email, QStringLiteral("before@example.com"));
    QCOMPARE(testSettings.Password, QStringLiteral("before-pw"));
    QCOMPARE(testSettings.Name, QStringLiteral("Before"));
    QCOMPARE(testSettings.LastLogin, 43000.5);
}

void TestQzBackendless::registerAccepted()
{
    presetSettings();
    // The name holds quotes and a backslash, which sign-up stores unchanged.
    const QString name = QStringLiteral("Jo \"Q\" \\ Smith");
    QCOMPARE(BackendlessRegister(QStringLiteral("New.User@example.com"), QStringLiteral("p\"w\\"),
                 name, QStringLiteral("tag")),
        QString());
    // Stored as sent, quotes and backslash included; the password only as a hash.
    const QJsonObject stored = m_service->storedUser(QStringLiteral("new.user@example.com"));
    const QJsonObject props = stored.value(QStringLiteral("properties")).toObject();
    QCOMPARE(
        props.value(QStringLiteral("email")).toString(), QStringLiteral("New.User@example.com"));
    QCOMPARE(props.value(QStringLiteral("name")).toString(), name);
    QCOMPARE(props.value(QStringLiteral("partnerid")).toString(), QStringLiteral("tag"));
    QVERIFY(!props.contains(QStringLiteral("password")));
    QFile users(m_service->usersFile());
    QVERIFY(users.open(QIODevice::ReadOnly));
    // The JSON-escaped form of the password must not appear in the users file.
    QVERIFY(!users.readAll().contains("p\\\"w\\\\"));
    // Sign-up does not log in.
    verifySettingsUntouched();
    // The user made by sign-up can then log in with the same quoted password.
    QCOMPARE(BackendlessLogon(
                 testSettings, QStringLiteral("new.user@example.com"), QStringLiteral("p\"w\\")),
        QString());
}

void TestQzBackendless::registerRefused_data()
{
    // clang-format off
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("message");
    QTest::newRow("existing user") << "known@example.com" << "x" << "" << "Unable to register user. User already exists.";
    QTest::newRow("existing user, other case") << "KNOWN@Example.com" << "x" << "" << "Unable to register user. User already exists.";
    QTest::newRow("no password") << "fresh1@example.com" << "" << "" << "Property 'password' is required.";
    QTest::newRow("no address") << "" << "x" << "" << "Unable to register user. Missing identity value for 'email'.";
    QTest::newRow("not an address") << "cattle" << "x" << "" << "Provided email has wrong format.";
    QTest::newRow("wrong REST key") << "fresh2@example.com" << "x" << "/wrong-key" << "Unable to find application. Check application id and/or API key.";
    // clang-format on
}

void TestQzBackendless::registerRefused()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, url);
    QFETCH(QString, message);
    // A non-empty url replaces the base URL's last segment, the key, with another one.
    if (!url.isEmpty()) {
        QString base = m_service->baseUrl();
        base.truncate(base.lastIndexOf(QLatin1Char('/')));
        useService(base + url);
    }
    QCOMPARE(BackendlessRegister(email, password, QStringLiteral("Some One"), "tag"), message);
    // A refused sign-up stores no user. The "known" rows already exist before the test.
    QVERIFY(m_service->storedUser(email).isEmpty() || email.contains("known", Qt::CaseInsensitive));
    QCOMPARE(m_saves->saves(), 0);
}

void TestQzBackendless::restorePassword_data()
{
    // clang-format off
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("result");
    QTest::newRow("known") << "known@example.com" << "";
    QTest::newRow("known, other case") << "Known@Example.com" << "";
    QTest::newRow("unknown") << "stranger@example.com" << "Cannot perform password recovery. Unable to find a user with " "the specified identity.";
    // clang-format on
}

void TestQzBackendless::restorePassword()
{
    QFETCH(QString, email);
    QFETCH(QString, result);
    QCOMPARE(BackendlessRestorePassword(email), result);
    QCOMPARE(m_saves->saves(), 0);
}

void TestQzBackendless::requestsAsSent()
{
    FaultServer &server = *m_fault;
    // Every request gets 401 with message "no", which both calls must return unchanged.
    server.setHandler(FaultServer::status(401, "{\"code\":3003,\"message\":\"no\"}"));
    useService(server.url() + "/APP/KEY");
    const QString password = QStringLiteral("a\"b\\c");
    QCOMPARE(BackendlessLogon(testSettings, QStringLiteral("Me@Example.com"), password),
        QStringLiteral("no"));
    QCOMPARE(BackendlessRegister(QStringLiteral("me@example.com"), password,
                 QStringLiteral("Mé \"x\""), QStringLiteral("tag")),
        QStringLiteral("no"));
    const auto requests = server.requests();
    // Exactly two requests, so a 401 is not retried.
    QCOMPARE(requests.size(), size_t(2));

    const httplib::Request &login = requests[0];
    QCOMPARE(login.method, std::string("POST"));
    QCOMPARE(login.path, std::string("/APP/KEY/users/login"));
    QCOMPARE(login.get_header_value("Content-Type"), std::string("application/json"));
    QCOMPARE(login.get_header_value("Accept"), std::string("application/json"));
    // The body is compared as parsed JSON, so field order and escaping may vary but the quote and
    // backslash must survive.
    QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(login.body)).object(),
        (QJsonObject {{"login", "Me@Example.com"}, {"password", password}}));

    const httplib::Request &reg = requests[1];
    QCOMPARE(reg.method, std::string("POST"));
    QCOMPARE(reg.path, std::string("/APP/KEY/users/register"));
    QCOMPARE(reg.get_header_value("Content-Type"), std::string("application/json"));
    QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(reg.body)).object(),
        (QJsonObject {{"email", "me@example.com"}, {"password", password},
            {"name", QStringLiteral("Mé \"x\"")}, {"partnerid", "tag"}}));
}

void TestQzBackendless::restoreUrl_data()
{
    // clang-format off
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("target");
    QTest::newRow("plain") << "a.b@example.com" << "/APP/KEY/users/restorepassword/a.b@example.com";
    QTest::newRow("plus and case kept") << "Tom+Herd@Example.com" << "/APP/KEY/users/restorepassword/Tom+Herd@Example.com";
    // These would leave the path segment and reach another endpoint.
    QTest::newRow("slash, query, fragment") << "x/../../login?y#z" << "/APP/KEY/users/restorepassword/x%2F..%2F..%2Flogin%3Fy%23z";
    // Blank and percent are percent-encoded while @ stays as it is.
    QTest::newRow("blank and percent") << "a b%c@d.com" << "/APP/KEY/users/restorepassword/a%20b%25c@d.com";
    // clang-format on
}

void TestQzBackendless::restoreUrl()
{
    QFETCH(QString, email);
    QFETCH(QString, target);
    FaultServer &server = *m_fault;
    server.setHandler(FaultServer::status(200, ""));
    useService(server.url() + "/APP/KEY");
    QCOMPARE(BackendlessRestorePassword(email), QString());
    const auto requests = server.requests();
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(requests[0].method, std::string("GET"));
    // target is the raw request line, so encoding done by the client is visible here.
    QCOMPARE(QString::fromStdString(requests[0].target), target);
    // The exact Accept header, trailing comma included.
    QCOMPARE(requests[0].get_header_value("Accept"),
        std::string("application/json, text/plain; q=0.9, text/html;q=0.8,"));
}

void TestQzBackendless::invalidBodySendsNothing()
{
    FaultServer &server = *m_fault;
    server.setHandler(FaultServer::status(200, "{}"));
    // A body that does not parse as JSON throws before anything is sent.
    QVERIFY_THROWS_EXCEPTION(ERESTBodyError,
        PutRESTResponse(server.url() + "/x", QStringLiteral("{\"a\" : \"b\"c\"}"), "POST"));
    QCOMPARE(server.requests().size(), size_t(0));
    QCOMPARE(PutRESTResponse(server.url() + "/x", QStringLiteral("{\"a\" : \"b\"}"), "PUT"),
        QStringLiteral("{}"));
    // The body is sent re-serialised in compact form, so the spaces are gone.
    QCOMPARE(server.requests().at(0).body, std::string("{\"a\":\"b\"}"));
}

// Registers the handler type so it can be a test-data column.
Q_DECLARE_METATYPE(FaultServer::Handler)

void TestQzBackendless::faults_data()
{
    // clang-format off
    QTest::addColumn<bool>("signUp");
    QTest::addColumn<FaultServer::Handler>("handler");
    QTest::addColumn<bool>("noServer");
    QTest::addColumn<QString>("result"); // empty: the failure text
    QTest::addColumn<QString>("logged"); // a debug line that must appear, or empty for none
    QTest::addColumn<CloudErrorKind>("kind");

    const QString html = QStringLiteral("<html><body>Gateway says hello</body></html>");
    // A message containing U+2019.
    const std::string curly = QStringLiteral("{\"code\":3003,\"message\":\"Can%1t log in\"}").arg(rightQuote()).toStdString();
    // A user record is some hundred bytes; this one would fill the settings file.
    const std::string huge = "{\"name\":\"" + std::string(2 * 1024 * 1024, 'x') + "\"}";
    const QString tooLarge = QStringLiteral("The account service's answer could not be used (the answer was larger than 1 MB, more than any real answer holds). Try again later.");
    using K = CloudErrorKind;
    // Every row runs twice, once for log-on and once for sign-up, and the name carries the prefix.
    for (const bool signUp : {false, true}) {
        const char *op = signUp ? "sign-up: " : "log-in: ";
        auto row = [&](const char *name) -> QTestData & {
            return QTest::newRow(qPrintable(op + QString(name)));
        };
        // A default handler with noServer set aims the call at a closed port.
        row("no answer") << signUp << FaultServer::Handler() << true << "" << "REST request failed" << K::NoConnection;
        row("time-out") << signUp << FaultServer::slow(1000ms) << false << "" << "REST request failed" << K::TimedOut;
        row("dropped mid-answer") << signUp << FaultServer::dropMidAnswer("{\"mess") << false << "" << "REST request failed" << K::NoConnection;
        row("500 with a message") << signUp << FaultServer::status(500, "{\"code\":1,\"message\":\"Unexpected error.\"}") << false << "Unexpected error." << "REST request failed: HTTP status 500" << K::Status;
        row("500 without JSON") << signUp << FaultServer::status(500, "Internal trouble", "text/plain") << false << "" << "Internal trouble" << K::Status;
        row("500, object without message") << signUp << FaultServer::status(500, "{\"code\":1}") << false << "" << "REST request failed: HTTP status 500" << K::Status;
        row("401, object without message") << signUp << FaultServer::status(401, "{\"error\":\"denied\"}") << false << "" << "" << K::Credentials;
        row("429, object without message") << signUp << FaultServer::status(429, "{\"error\":\"slow down\"}") << false << "" << "" << K::Throttled;
        row("empty body") << signUp << FaultServer::status(200, "") << false << "" << "" << K::Unreadable;
        row("HTML") << signUp << FaultServer::status(200, html.toStdString(), "text/html") << false << "" << html << K::Unreadable;
        row("JSON array") << signUp << FaultServer::status(200, "[{\"name\":\"x\"}]") << false << "" << "json error" << K::Unreadable;
        row("JSON string") << signUp << FaultServer::status(200, "\"hello\"") << false << "" << "json error" << K::Unreadable;
        // The curly apostrophe is dropped from the returned message.
        row("message with U+2019") << signUp << FaultServer::status(400, curly) << false << "Cant log in" << "" << K::Status;
        row("message with escaped U+2019") << signUp << FaultServer::status(400, "{\"message\":\"Can\\u2019t log in\"}") << false << "Cant log in" << "" << K::Status;
        row("message with quotes") << signUp << FaultServer::status(400, "{\"message\":\"Say \\\"moo\\\"\"}") << false << "Say moo" << "" << K::Status;
        // A numeric message is returned as its digits.
        row("numeric message") << signUp << FaultServer::status(400, "{\"message\":3003}") << false << "3003" << "" << K::Status;
        // A 2 MB answer passes the size cap and is refused with its own text.
        row("answer past the cap") << signUp << FaultServer::status(200, huge) << false << tooLarge << "REST request failed" << K::Unreadable;
        row("refused log-in") << signUp << FaultServer::status(401, "{\"code\":3003,\"message\":\"Invalid login or password.\"}") << false << "Invalid login or password." << "" << K::Credentials;
    }
    // clang-format on
}

void TestQzBackendless::faults()
{
    QFETCH(bool, signUp);
    QFETCH(FaultServer::Handler, handler);
    QFETCH(bool, noServer);
    QFETCH(QString, result);
    QFETCH(QString, logged);
    QFETCH(CloudErrorKind, kind);
    FaultServer &server = *m_fault;
    server.setHandler(handler);
    // Either a port nobody listens on or the fault server under the same /APP/KEY path.
    useService(noServer ? QStringLiteral("http://127.0.0.1:%1/APP/KEY").arg(closedPort())
                        : server.url() + "/APP/KEY");
    // Short timeouts make the 1000 ms slow handler time out quickly.
    setBackendlessTimeouts(1s, 300ms);
    presetSettings();

    CloudError failure;
    const QString got = signUp
        ? BackendlessRegister(QStringLiteral("a@example.com"), "pw", "A B", "tag", &failure)
        : BackendlessLogon(
            testSettings, QStringLiteral("a@example.com"), QStringLiteral("pw"), &failure);
    // An empty result column stands for the generic failure text.
    QCOMPARE(got, result.isEmpty() ? backendlessFailureText() : result);
    // The kind travels beside the text, so no caller reads the words.
    QCOMPARE(failure.kind, kind);
    // The text in the CloudError is the same one the call returned.
    QCOMPARE(failure.message, got);
    QVERIFY(!got.isEmpty());
    verifySettingsUntouched();
    if (logged.isEmpty()) {
        QVERIFY2(g_debugLines.isEmpty(), qPrintable(g_debugLines.join('\n')));
    } else {
        // Only the start of a line is matched, since a logged line may carry more after it.
        const bool found = std::any_of(g_debugLines.begin(), g_debugLines.end(),
            [&](const QString &l) { return l.startsWith(logged); });
        QVERIFY2(found, qPrintable(g_debugLines.join('\n')));
    }
}

void TestQzBackendless::restoreFaults_data()
{
    // clang-format off
    QTest::addColumn<FaultServer::Handler>("handler");
    QTest::addColumn<bool>("noServer");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("logged");
    const QString ue = QStringLiteral("Username Error");
    const QString html = QStringLiteral("<html>Welcome</html>");
    // Restore failures of every kind give "Username Error".
    QTest::newRow("no answer") << FaultServer::Handler() << true << ue << "";
    QTest::newRow("time-out") << FaultServer::slow(1000ms) << false << ue << "";
    QTest::newRow("500 with a message") << FaultServer::status(500, "{\"message\":\"Unexpected error.\"}") << false << ue << "";
    QTest::newRow("500 without JSON") << FaultServer::status(500, "oops", "text/plain") << false << ue << "";
    // A 200 answer with an empty body or an object without a message counts as success.
    QTest::newRow("empty body, 200") << FaultServer::status(200, "") << false << "" << "";
    QTest::newRow("object without message, 200") << FaultServer::status(200, "{}") << false << "" << "";
    // HTML with 200 is still success, but the body is logged.
    QTest::newRow("HTML, 200") << FaultServer::status(200, html.toStdString(), "text/html") << false << "" << html;
    QTest::newRow("HTML, 404") << FaultServer::status(404, html.toStdString(), "text/html") << false << ue << html;
    QTest::newRow("empty body, 404") << FaultServer::status(404, "") << false << ue << "";
    QTest::newRow("JSON array") << FaultServer::status(200, "[1,2]") << false << ue << "json error";
    QTest::newRow("message with U+2019") << FaultServer::status(400, QStringLiteral("{\"code\":3020,\"message\":\"User doesn%1t exist\"}").arg(rightQuote()).toStdString()) << false << "User doesnt exist" << "";
    // clang-format on
}

void TestQzBackendless::restoreFaults()
{
    QFETCH(FaultServer::Handler, handler);
    QFETCH(bool, noServer);
    QFETCH(QString, result);
    QFETCH(QString, logged);
    FaultServer &server = *m_fault;
    server.setHandler(handler);
    useService(noServer ? QStringLiteral("http://127.0.0.1:%1/APP/KEY").arg(closedPort())
                        : server.url() + "/APP/KEY");
    setBackendlessTimeouts(1s, 300ms);
    QCOMPARE(BackendlessRestorePassword(QStringLiteral("a@example.com")), result);
    if (logged.isEmpty())
        QVERIFY2(g_debugLines.isEmpty(), qPrintable(g_debugLines.join('\n')));
    else
        QCOMPARE(g_debugLines, QStringList {logged});
}

void TestQzBackendless::valueOf_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("value");
    QTest::newRow("string") << QByteArray("{\"v\":\"Pat Plain\"}") << "Pat Plain";
    // Quotes inside the string are dropped.
    QTest::newRow("string with quotes") << QByteArray("{\"v\":\"a \\\"b\\\" c\"}") << "a b c";
    QTest::newRow("string with backslash") << QByteArray("{\"v\":\"a\\\\b\"}") << "a\\b";
    QTest::newRow("null") << QByteArray("{\"v\":null}") << "";
    // Both JSON null and the text "null" read as empty.
    QTest::newRow("the text null") << QByteArray("{\"v\":\"null\"}") << "";
    QTest::newRow("missing") << QByteArray("{\"w\":\"x\"}") << "";
    QTest::newRow("integer") << QByteArray("{\"v\":3003}") << "3003";
    QTest::newRow("fraction") << QByteArray("{\"v\":1.5}") << "1.5";
    QTest::newRow("Boolean") << QByteArray("{\"v\":true}") << "true";
    // An object is rendered without its quotes.
    QTest::newRow("object") << QByteArray("{\"v\":{\"a\":1}}") << "{a:1}";
}

void TestQzBackendless::valueOf()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, value);
    QCOMPARE(ValueOf(QJsonDocument::fromJson(json).object(), QStringLiteral("v")), value);
}

void TestQzBackendless::baseUrl()
{
    qunsetenv("KESTRUN_ACCOUNTS_URL");
    // Without the environment variable, the built-in default address is used.
    QCOMPARE(backendlessBaseUrl(), QStringLiteral(KESTRUN_ACCOUNTS_URL));
    useService(QStringLiteral("http://127.0.0.1:1/A/B/"));
    // A trailing slash is cut from the address.
    QCOMPARE(backendlessBaseUrl(), QStringLiteral("http://127.0.0.1:1/A/B"));
}

QTEST_GUILESS_MAIN(TestQzBackendless)
#include "tst_qzbackendless.moc"
