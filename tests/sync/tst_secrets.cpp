// Secrets stay secret: the files that hold them are the user's alone, no output of kestrun-cli
// shows a password, key or signature (debug log on, services failing in every way), and no
// request goes to a server whose certificate cannot be verified.
#include "AccountServiceFixture.h"
#include "FaultServer.h"
#include "ProgramState.h"
#include "SyncFixture.h"
#include "TableService.h"
#include "TlsServer.h"
#include "qzBackendless.h"
#include "qzConfig.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>

#include <sys/stat.h>

using namespace SyncFixture;

namespace {
// Distinctive, so that any trace of them in an output is found.
// Its quotes, backslash and ampersand are spelt differently in JSON and HTML.
const QString kPassword = QStringLiteral("Zebu#\"Paddock\"\\&<7731-secret");
// The application id and REST key end the account service's base URL (checked in initTestCase), so
// they travel in every request path and every output is searched for them too.
const QString kAppId = QStringLiteral("5E1C7A2B-9D44-4F0E-B8A1-3C6D7E8F9A01");
const QString kRestKey = QStringLiteral("A9B8C7D6-E5F4-4321-8FED-CBA987654321");
// The fault servers' storage key: any Base64 passes there, and these bytes read as text too.
const QByteArray kFaultKeyBytes = "KestrunTableSecret-2f9d41c07b!";

// The output lines that matter when something leaks, with the secret itself masked.
QString linesWith(const QByteArray &text, const QByteArray &secret)
{
    QStringList found;
    // Only the lines that hold the secret are kept, and in each of them the secret becomes
    // <SECRET>, so a failing check's message does not print the secret it found.
    for (const QByteArray &line : text.split('\n'))
        if (line.contains(secret))
            found << QString::fromUtf8(QByteArray(line).replace(secret, "<SECRET>"));
    return found.join(QLatin1Char('\n'));
}

// Binding to port 0 on loopback lets the system pick a free port and getsockname reads which one
// it was. Once the socket is closed nothing listens there, so a client pointed at it fails to
// connect, as it would if the service were down.
int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A proxy's or portal's page that quotes the request it was sent: path and body, as they came
// or escaped for HTML.
FaultServer::Handler echoPage(int status, bool htmlEscaped)
{
    // The path carries whatever the program put in its URL, app id and REST key included, and the
    // body carries what it posted. With htmlEscaped set, quotes, ampersand and angle brackets come
    // back as HTML entities, which is the form the HTML-escaped entries in verifyNoSecrets look
    // for.
    return [status, htmlEscaped](const httplib::Request &req, httplib::Response &res) {
        std::string body = req.body;
        if (htmlEscaped)
            body = QString::fromStdString(body).toHtmlEscaped().toStdString();
        res.status = status;
        res.set_content("<html><body><h1>Cannot " + req.method + " " + req.path + "</h1><pre>"
                + body + "</pre></body></html>",
            "text/html");
    };
}

// A table service error that quotes the request's Authorization header in its message.
FaultServer::Handler tableError(int status, const char *code)
{
    return [status, code](const httplib::Request &req, httplib::Response &res) {
        // The first placeholder gets the header's text after its last colon and the second gets
        // the whole header. For example, 'SharedKey devstoreaccount1:abc=' quotes 'abc=' and then
        // the full value.
        const QString auth = QString::fromStdString(req.get_header_value("Authorization"));
        const QJsonObject error {{QStringLiteral("code"), QLatin1String(code)},
            {QStringLiteral("message"),
                QJsonObject {{QStringLiteral("lang"), QStringLiteral("en-US")},
                    {QStringLiteral("value"),
                        QStringLiteral("The MAC signature found in the HTTP request '%1' was "
                                       "not accepted (%2).\nRequestId:1")
                            .arg(auth.section(QLatin1Char(':'), -1), auth)}}}};
        res.status = status;
        res.set_content(QJsonDocument(QJsonObject {{QStringLiteral("odata.error"), error}})
                            .toJson(QJsonDocument::Compact)
                            .toStdString(),
            "application/json");
    };
}

// Returns the permission bits as an octal string, so a file with mode 0600 gives "600". A path
// that stat cannot reach gives "missing", and a failed comparison then names that cause.
QString modeOf(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("missing");
    return QString::number(st.st_mode & 07777, 8);
}

// Returns 0 when stat fails. A different number after a save means the file was replaced by a new
// one, not written over.
ino_t inodeOf(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Lets the children make files without the usual umask, so nothing rests on it.
class OpenUmask
{
public:
    // umask(0) returns the mask in force, and the destructor puts it back. The mask is
    // process-wide, so children started in between inherit 0, and a file they make without
    // choosing a mode keeps the open mode it asked for.
    OpenUmask() : m_saved(::umask(0)) { }
    ~OpenUmask() { ::umask(m_saved); }

private:
    mode_t m_saved;
};
} // namespace

class TestSecrets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void filesArePrivate();
    void noSecretInOutput_data();
    void noSecretInOutput();
    void untrustedCertificateRefused_data();
    void untrustedCertificateRefused();

private:
    struct Run
    {
        // Stays -1 when the program did not start, crashed, or had to be killed after the timeout.
        int code = -1;
        QByteArray output;
    };
    QProcessEnvironment environment() const;
    Run cli(const QString &command, const QProcessEnvironment &env, const QString &password = {});
    // The usual call: this test's environment and the right password.
    Run cli(const QString &command) { return cli(command, environment(), kPassword); }
    // A new home, a new account with one session of 3 scans and one lookup in the cloud, logged
    // in and collected by kestrun-cli.
    void prepareAccount();
    QString localState();
    QString settingsText() const;
    void verifyNoSecrets(const QList<QByteArray> &signatures);

    AzuriteFixture *m_azurite = nullptr;
    std::unique_ptr<AccountService> m_accounts;
    std::unique_ptr<TestHome> m_home;
    // Filled in by prepareAccount, and substituted for %email, %uid and %eid in commands.
    QString m_email;
    QString m_sessionUid;
    QString m_eid;
    // Holds every command run since init, with its exit code and merged output; verifyNoSecrets
    // searches all of it.
    QByteArray m_transcript;
};

void TestSecrets::initTestCase()
{
    // Static, so a single table service outlives the test functions. exportEnv followed by the
    // stop and start makes the in-process table connection read the exported settings.
    static AzuriteFixture azurite;
    QVERIFY2(azurite.ok(), qPrintable(azurite.error()));
    m_azurite = &azurite;
    m_azurite->exportEnv();
    AzureStop();
    AzureStart('S');
    CloudError error;
    QVERIFY2(AzureCreateTables(&error), qPrintable(error.message));
    // The service is started with the app id and REST key, which then end its base URL, as checked
    // next.
    m_accounts = std::make_unique<AccountService>(QString(),
        QStringList {QStringLiteral("--app-id"), kAppId, QStringLiteral("--rest-key"), kRestKey});
    QVERIFY2(m_accounts->ok(), qPrintable(m_accounts->error()));
    QVERIFY(m_accounts->baseUrl().endsWith(kAppId + QLatin1Char('/') + kRestKey));
}

void TestSecrets::init()
{
    // Cleared for each test and data row, so the secret checks cover only that run's commands,
    // prepareAccount's included.
    m_transcript.clear();
    m_home = std::make_unique<TestHome>();
}

void TestSecrets::cleanup()
{
    m_home.reset();
}

QProcessEnvironment TestSecrets::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Turns on the program's debug category so that the debug log is part of the output searched
    // for secrets. The entries after it point at the real services, and tests override single
    // ones.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kestrun.debug.debug=true"));
    env.insert(QStringLiteral("KESTRUN_ACCOUNTS_URL"), m_accounts->baseUrl());
    env.insert(QStringLiteral("KESTRUN_TABLE_ENDPOINT"), m_azurite->endpoint());
    env.insert(QStringLiteral("KESTRUN_TABLE_ACCOUNT"), QLatin1String(AzuriteFixture::Account));
    env.insert(QStringLiteral("KESTRUN_TABLE_KEY"), QLatin1String(AzuriteFixture::Key));
    return env;
}

TestSecrets::Run TestSecrets::cli(
    const QString &command, const QProcessEnvironment &env, const QString &password)
{
    // The command is split on spaces before the placeholders are filled in, so a substituted
    // value, spaces and all, stays one argument.
    QStringList args = command.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString &a : args) {
        a.replace(QLatin1String("%email"), m_email);
        a.replace(QLatin1String("%uid"), m_sessionUid);
        a.replace(QLatin1String("%eid"), m_eid);
        a.replace(QLatin1String("%home"), m_home->path());
    }
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(KESTRUN_CLI), args);
    Run r;
    if (!p.waitForStarted(10000))
        return r;
    // Only login reads a password, one line on standard input. Closing the channel gives every
    // other command end of input instead of a wait.
    if (args.value(0) == QLatin1String("login"))
        p.write((password + QLatin1Char('\n')).toUtf8());
    p.closeWriteChannel();
    // After two minutes the child is killed. Its exit status is then not NormalExit, so the code
    // stays -1.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.output = p.readAll();
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // Each entry reads like a shell line, e.g. '$ kestrun-cli collect -> 0', followed by the
    // command's output.
    m_transcript += "$ kestrun-cli " + args.join(QLatin1Char(' ')).toUtf8() + " -> "
        + QByteArray::number(r.code) + '\n' + r.output;
    return r;
}

void TestSecrets::prepareAccount()
{
    m_email = unique(QStringLiteral("secret.")) + QStringLiteral("@example.com");
    // The in-process registration reads the same variable. Resetting the connection makes it take
    // this URL, which matters because untrustedCertificateRefused leaves the variable pointing at
    // its TLS server.
    qputenv("KESTRUN_ACCOUNTS_URL", m_accounts->baseUrl().toUtf8());
    resetBackendlessConnection();
    QCOMPARE(
        BackendlessRegister(m_email, kPassword, QStringLiteral("Jo Secret"), QStringLiteral("tag")),
        QString());
    m_sessionUid = unique(QStringLiteral("s"));
    // One session with 3 scans is stored in the cloud; the collect below must bring it down as
    // 'Updated 1 sessions and 3 scans'.
    storeSession(makeSession(m_email, m_sessionUid, QStringLiteral("Weaning")), 3);
    m_eid = QStringLiteral("982000420100001");
    QVERIFY(AzureStore(makeLookup(m_email, m_eid, QStringLiteral("17"))));
    QFile dnl(m_home->file(QStringLiteral("herd.dnl")));
    QVERIFY(dnl.open(QIODevice::WriteOnly));
    // Builds a DNL file for import-dnl: a header line and one fixed-width record of 352 characters
    // with two fields set at fixed offsets, both ending in CRLF.
    QString line(352, u' ');
    line.replace(0, 2, QStringLiteral("41"));
    line.replace(14, 15, QStringLiteral("982000555000001"));
    dnl.write("DNLHEADER030719021519   A  FARM\r\n" + line.toLatin1() + "\r\n");
    dnl.close();

    // This log-in saves the settings file that verifyNoSecrets reads the stored password from.
    Run r = cli(QStringLiteral("login %email"));
    QVERIFY2(r.code == 0, r.output.constData());
    r = cli(QStringLiteral("collect"));
    QVERIFY2(r.code == 0, r.output.constData());
    QVERIFY2(r.output.contains("Updated 1 sessions and 3 scans"), r.output.constData());
}

QString TestSecrets::settingsText() const
{
    QFile f(m_home->file(QStringLiteral("Documents/orvalo/Kestrun.ini")));
    // Gives an empty string when the file cannot be opened, which makes verifyNoSecrets fail at
    // its Password= check.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// What the local store holds, as kestrun-cli prints it.
QString TestSecrets::localState()
{
    QString state;
    // These commands run with the default environment, against the real services, and each run is
    // added to the transcript as well.
    for (const char *command : {"sessions", "scans", "lookups"})
        state += QString::fromUtf8(cli(QLatin1String(command)).output);
    return state;
}

void TestSecrets::verifyNoSecrets(const QList<QByteArray> &signatures)
{
    const QString ini = settingsText();
    // The stored value runs from just after 'Password=' (9 characters) to the end of that line.
    const qsizetype at = ini.indexOf(QStringLiteral("Password="));
    QVERIFY(at >= 0);
    const QByteArray scrambled = ini.mid(at + 9).section(QLatin1Char('\n'), 0, 0).toUtf8();
    // A stored value shorter than twice the password's length fails the test.
    QVERIFY(scrambled.size() >= 2 * kPassword.size());
    // The table key is kept in Base64; it is decoded here so that its hex forms can be searched
    // for too.
    const QByteArray azuriteKey = QByteArray::fromBase64(AzuriteFixture::Key);
    // Compact JSON of a one-element array is ["..."]. Dropping the first two and last two
    // characters leaves the password as JSON escapes it, e.g. ["ab"] has size 6 and mid(2, 2)
    // gives ab.
    const QByteArray jsonArray
        = QJsonDocument(QJsonArray {kPassword}).toJson(QJsonDocument::Compact);
    const QByteArray jsonPassword = jsonArray.mid(2, jsonArray.size() - 4);

    // Each secret is searched for as written and in the encodings an output might use: URL, JSON,
    // HTML, and JSON then HTML for the password, and hex in both cases for the keys.
    QList<QPair<const char *, QByteArray>> secrets {
        {"password", kPassword.toUtf8()},
        {"database password", QByteArray(KESTRUN_DB_PASSWORD)},
        {"password, URL-encoded", QUrl::toPercentEncoding(kPassword)},
        {"password, JSON-escaped", jsonPassword},
        {"password, HTML-escaped", kPassword.toHtmlEscaped().toUtf8()},
        {"password, JSON- then HTML-escaped",
            QString::fromUtf8(jsonPassword).toHtmlEscaped().toUtf8()},
        {"scrambled password", scrambled},
        {"application id", kAppId.toUtf8()},
        {"REST key", kRestKey.toUtf8()},
        {"table key", AzuriteFixture::Key},
        {"table key, hex", azuriteKey.toHex()},
        {"table key, HEX", azuriteKey.toHex().toUpper()},
        {"fault table key", kFaultKeyBytes.toBase64()},
        {"fault table key bytes", kFaultKeyBytes},
        {"fault table key, hex", kFaultKeyBytes.toHex()},
        {"fault table key, HEX", kFaultKeyBytes.toHex().toUpper()},
    };
    // Signatures differ from one request to the next, so the caller supplies them.
    for (const QByteArray &s : signatures)
        secrets.append({"signature", s});
    // Any secret found fails the test, naming which secret it was and showing the lines that held
    // it, masked.
    for (const auto &[what, secret] : secrets)
        QVERIFY2(!m_transcript.contains(secret),
            qPrintable(QStringLiteral("%1 in the output:\n%2")
                           .arg(QLatin1String(what), linesWith(m_transcript, secret))));
}

void TestSecrets::filesArePrivate()
{
    // Under umask 0, a file or folder made without an explicit mode would be open to group and
    // others. Modes of 600 and 700 here therefore show that the program sets them itself.
    const OpenUmask open;
    prepareAccount();
    const QString docs = m_home->file(QStringLiteral("Documents"));
    const QString ini = docs + QStringLiteral("/orvalo/Kestrun.ini");
    const QString data = m_home->file(QStringLiteral(".local/share/Kestrun"));
    const QString db = data + QStringLiteral("/scans.db");
    // ctx goes on both sides of each comparison, so a failure shows at which step and for which
    // path.
    auto verifyModes = [&](const char *when) {
        const QString ctx = QString::fromLatin1(when) + QStringLiteral(": ");
        QCOMPARE(ctx + modeOf(ini), ctx + QStringLiteral("600"));
        QCOMPARE(ctx + modeOf(db), ctx + QStringLiteral("600"));
        // Every folder the program made on the way, and anything SQLite left beside the file.
        for (const QString &dir :
            {docs, docs + QStringLiteral("/orvalo"), m_home->file(QStringLiteral(".local")),
                m_home->file(QStringLiteral(".local/share")), data})
            QCOMPARE(
                ctx + dir + QLatin1Char(' ') + modeOf(dir), ctx + dir + QStringLiteral(" 700"));
        // Hidden files are listed too, so any file left beside scans.db must also be 600.
        for (QDirIterator it(data, QDir::Files | QDir::Hidden); it.hasNext();) {
            const QString f = it.next();
            QCOMPARE(ctx + f + QLatin1Char(' ') + modeOf(f), ctx + f + QStringLiteral(" 600"));
        }
    };
    verifyModes("after log-in and collect");

    // A settings file made by hand, or by an older program, readable by all: the next save
    // (a log-in) makes it private again.
    QVERIFY(QFile::setPermissions(ini,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
            | QFileDevice::ReadOther));
    const ino_t before = inodeOf(ini);
    Run r = cli(QStringLiteral("login %email"));
    QVERIFY2(r.code == 0, r.output.constData());
    QVERIFY(inodeOf(ini) != before); // written anew, not in place
    verifyModes("after the settings file was rewritten");

    // The user deletes the database, as its message says; collect makes it again.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(db + QLatin1String(suffix));
    r = cli(QStringLiteral("collect"));
    QVERIFY2(r.code == 0, r.output.constData());
    // No scans come back this time, but the cloud lookup does return into the new database, as the
    // next check shows.
    QVERIFY2(r.output.contains("Updated 1 sessions and 0 scans"), r.output.constData());
    QVERIFY(cli(QStringLiteral("lookups")).output.contains(m_eid.toUtf8()));
    verifyModes("after the database was made again");
}

void TestSecrets::noSecretInOutput_data()
{
    // clang-format off
    QTest::addColumn<QString>("accounts"); // real, echo 200, echo 502 html, down
    QTest::addColumn<QString>("tables"); // azurite, 403, 503, down
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<int>("exitCode");

    // The commands that write through the table service; logins covers the account service's path
    // of login then collect.
    const QStringList writes {QStringLiteral("collect"), QStringLiteral("archive %uid --yes"),
        QStringLiteral("set-visible-id %eid 77"), QStringLiteral("import-dnl %home/herd.dnl")};
    const QStringList logins {QStringLiteral("login %email"), QStringLiteral("collect")};
    // This is the only row expecting exit code 0; every fault row expects 1.
    QTest::newRow("everything accepted") << "real" << "azurite" << kPassword << (QStringList {QStringLiteral("login %email"), QStringLiteral("status"), QStringLiteral("sessions"), QStringLiteral("scans"), QStringLiteral("lookups"), QStringLiteral("export"), QStringLiteral("export --out %home/out.csv")} + writes) << 0;
    QTest::newRow("wrong password") << "real" << "azurite" << QStringLiteral("Zebu#Wrong!7731") << QStringList {QStringLiteral("login %email")} << 1;
    QTest::newRow("account service page 200") << "echo 200" << "azurite" << kPassword << logins << 1;
    QTest::newRow("account service page 502") << "echo 502 html" << "azurite" << kPassword << logins << 1;
    QTest::newRow("account service down") << "down" << "azurite" << kPassword << logins << 1;
    QTest::newRow("table service 403") << "real" << "403" << kPassword << writes << 1;
    QTest::newRow("table service 503") << "real" << "503" << kPassword << writes << 1;
    QTest::newRow("table service down") << "real" << "down" << kPassword << writes << 1;
    // clang-format on
}

void TestSecrets::noSecretInOutput()
{
    QFETCH(QString, accounts);
    QFETCH(QString, tables);
    QFETCH(QString, password);
    QFETCH(QStringList, commands);
    QFETCH(int, exitCode);
    // Every row starts from an account that is logged in and collected with the real services;
    // faults are switched in only after that.
    prepareAccount();

    QProcessEnvironment env = environment();
    FaultServer accountFault;
    // The second word is the status: 'echo 200' answers 200, and 'echo 502 html' answers 502 with
    // the body HTML-escaped.
    if (accounts.startsWith(QLatin1String("echo"))) {
        accountFault.setHandler(echoPage(accounts.section(QLatin1Char(' '), 1, 1).toInt(),
            accounts.endsWith(QLatin1String("html"))));
        env.insert(QStringLiteral("KESTRUN_ACCOUNTS_URL"),
            QString::fromLatin1(accountFault.url()) + QLatin1Char('/') + kAppId + QLatin1Char('/')
                + kRestKey);
    } else if (accounts == QLatin1String("down")) {
        // Builds a URL of the same shape, app id and REST key included, on a port that nothing
        // listens on.
        env.insert(QStringLiteral("KESTRUN_ACCOUNTS_URL"),
            QStringLiteral("http://127.0.0.1:%1/%2/%3").arg(closedPort()).arg(kAppId, kRestKey));
    }
    FaultServer tableFault;
    // Every row other than azurite also swaps in the fault key, so the signatures that reach the
    // fault server are made with it, and it is searched for as well.
    if (tables != QLatin1String("azurite")) {
        env.insert(
            QStringLiteral("KESTRUN_TABLE_KEY"), QString::fromLatin1(kFaultKeyBytes.toBase64()));
        // 'down' uses a closed port, while 403 and 503 use the fault server. A handler is set in
        // the 'down' case too.
        const QString port = tables == QLatin1String("down") ? QString::number(closedPort())
                                                             : QString::number(tableFault.port());
        env.insert(QStringLiteral("KESTRUN_TABLE_ENDPOINT"),
            QStringLiteral("http://127.0.0.1:%1/devstoreaccount1").arg(port));
        if (tables == QLatin1String("403"))
            tableFault.setHandler(tableError(403, "AuthenticationFailed"));
        else
            tableFault.setHandler(tableError(503, "ServerBusy"));
    }

    for (const QString &command : commands) {
        // Each command runs with this row's environment and password and must end with the row's
        // exit code.
        const Run r = cli(command, env, password);
        QVERIFY2(r.code == exitCode,
            qPrintable(command + QStringLiteral(" exited with %1:\n").arg(r.code)
                + QString::fromUtf8(r.output)));
    }
    // The program must have reached the fault server and reported the status it got.
    if (tables == QLatin1String("403") || tables == QLatin1String("503")) {
        QVERIFY(!tableFault.requests().empty());
        QVERIFY2(m_transcript.contains("status " + tables.toUtf8()), m_transcript.constData());
    }
    if (accounts.startsWith(QLatin1String("echo"))) {
        QVERIFY(!accountFault.requests().empty());
        // The page did reach the debug log, with the secrets taken out.
        QVERIFY2(m_transcript.contains("kestrun.debug: <html><body><h1>Cannot POST /***/***/"),
            m_transcript.constData());
    }
    // The debug lines must be present, or finding no secrets in the output would show little.
    QVERIFY2(m_transcript.contains("kestrun.debug: Action : I"), m_transcript.constData());

    QList<QByteArray> signatures;
    // Only the fault server collects requests here. Both the whole header and its signature, the
    // part after the last colon, are searched for.
    for (const httplib::Request &req : tableFault.requests()) {
        const QByteArray auth = QByteArray::fromStdString(req.get_header_value("Authorization"));
        QVERIFY(auth.startsWith("SharedKey devstoreaccount1:"));
        signatures << auth << auth.mid(auth.lastIndexOf(':') + 1);
    }
    verifyNoSecrets(signatures);
}

void TestSecrets::untrustedCertificateRefused_data()
{
    // True points the account service at the TLS server; false points the table endpoint there
    // instead.
    QTest::addColumn<bool>("accountsTls");
    QTest::addColumn<QString>("command");
    QTest::newRow("login") << true << QStringLiteral("login %email");
    QTest::newRow("collect, account service") << true << QStringLiteral("collect");
    QTest::newRow("collect, table service") << false << QStringLiteral("collect");
    QTest::newRow("archive") << false << QStringLiteral("archive %uid --yes");
    QTest::newRow("set-visible-id") << false << QStringLiteral("set-visible-id %eid 77");
    QTest::newRow("import-dnl") << false << QStringLiteral("import-dnl %home/herd.dnl");
}

void TestSecrets::untrustedCertificateRefused()
{
    QFETCH(bool, accountsTls);
    QFETCH(QString, command);
    prepareAccount();
    // The cloud has something new, so a collect that went through would store it.
    storeSession(makeSession(m_email, unique(QStringLiteral("n")), QStringLiteral("New")), 2);
    // Snapshots taken before the refused command, to show afterwards that it changed nothing.
    const QString settings = settingsText();
    const QString local = localState();

    // The output check below expects this server's certificate to fail verification.
    TlsServer server;
    QVERIFY(server.ok());
    QProcessEnvironment env = environment();
    if (accountsTls)
        env.insert(QStringLiteral("KESTRUN_ACCOUNTS_URL"),
            QString::fromLatin1(server.url()) + QLatin1Char('/') + kAppId + QLatin1Char('/')
                + kRestKey);
    else
        env.insert(QStringLiteral("KESTRUN_TABLE_ENDPOINT"),
            QString::fromLatin1(server.url()) + QStringLiteral("/devstoreaccount1"));
    const Run r = cli(command, env, kPassword);
    QVERIFY2(r.code == 1, r.output.constData());
    QVERIFY2(r.output.contains("certificate could not be verified"), r.output.constData());
    // No request got past the handshake.
    QCOMPARE(server.requests(), 0);
    // One try: a refused certificate is refused again.
    QCOMPARE(server.handshakes(), 1);
    // A collect whose log-in went through notes its time; nothing else changes.
    static const QRegularExpression lastLogin(QStringLiteral("LastLogin=[^\n]*"));
    QCOMPARE(settingsText().remove(lastLogin), QString(settings).remove(lastLogin));
    QCOMPARE(localState(), local);
    verifyNoSecrets({});

    // In the program, the refusal carries its kind, which stops a batch at once.
    CloudError error;
    if (accountsTls) {
        // Points the in-process account connection at the TLS server. The reset before makes it
        // read the new URL, and the reset after drops that connection; the variable stays set
        // until prepareAccount sets it again.
        qputenv("KESTRUN_ACCOUNTS_URL", env.value(QStringLiteral("KESTRUN_ACCOUNTS_URL")).toUtf8());
        resetBackendlessConnection();
        BackendlessLogon(testSettings, m_email, kPassword, &error);
        resetBackendlessConnection();
    } else {
        // A table connection of its own to the TLS endpoint, which queries the sessions table.
        TAzureConnectionInfo conn;
        conn.Endpoint = env.value(QStringLiteral("KESTRUN_TABLE_ENDPOINT"));
        conn.AccountName = QStringLiteral("devstoreaccount1");
        conn.AccountKey = QStringLiteral(KESTRUN_ACCOUNT_KEY_SCAN);
        TAzureTableService(conn).QueryEntities(QStringLiteral("sessions"), {}, &error);
    }
    QCOMPARE(error.kind, CloudErrorKind::Certificate);
    // unreachable() must also hold for a certificate refusal.
    QVERIFY(error.unreachable());
}

QTEST_GUILESS_MAIN(TestSecrets)
#include "tst_secrets.moc"
