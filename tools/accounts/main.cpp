// kestrun-accounts: a local stand-in for the hosted account service's user REST interface,
// for the tests and the demo. It answers
//   POST /APPID/APIKEY/users/login
//   POST /APPID/APIKEY/users/register
//   GET  /APPID/APIKEY/users/restorepassword/EMAIL
// with the hosted service's JSON shapes, status codes and error codes. It sends no e-mail: a
// password reset is only written to stderr.
#include "AccountStore.h"

#include "qzConfig.h"

#include <httplib.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QLockFile>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <cstdio>
#include <mutex>

namespace {
// Every read-change-write of the users file, by the server or by --add-user, holds this lock, so
// neither writes over what the other added.
class UsersFileLock
{
public:
    // The lock file sits beside the users file, named after it with ".lock" added, so the server
    // and a separate --add-user run compete for the same path.
    explicit UsersFileLock(const AccountStore &store) : m_lock(store.fileName() + ".lock")
    {
        // A stale time of 0 turns off QLockFile's age-based stale detection, so a long hold is
        // never broken just because it has lasted a while.
        m_lock.setStaleLockTime(0);
        // Blocks until the other holder lets go. QLockFile unlocks when it is destroyed, so the
        // lock lasts exactly as long as this object's scope.
        m_lock.lock();
    }

private:
    QLockFile m_lock;
};
} // namespace

namespace {
// What the request paths must carry and where to listen; port 0 asks the system for a free port.
struct Config
{
    QString appId;
    QString restKey;
    int port = 0;
};

// The compiled-in base URL names the app id, the key and the port the program expects.
Config defaultsFromCompiledUrl()
{
    Config c;
    const QUrl url(QStringLiteral(KESTRUN_ACCOUNTS_URL));
    // SkipEmptyParts drops the empty piece before the leading slash, so a path "/APP/KEY/" gives
    // ["APP", "KEY"].
    const QStringList parts = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // value() falls back to the given default when the compiled URL's path has fewer segments than
    // expected.
    c.appId = parts.value(0, QStringLiteral("KESTRUN-APP-ID"));
    c.restKey = parts.value(1, QStringLiteral("KESTRUN-REST-KEY"));
    // 18480 is used only when the compiled URL names no port.
    c.port = url.port(18480);
    return c;
}

// Milliseconds since the epoch, used both for a user's creation time and for the last login time.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

void answer(httplib::Response &res, int status, const QJsonObject &body)
{
    res.status = status;
    res.set_content(
        QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

// The hosted service's error answer: {"code": N, "message": "..."}.
void fail(httplib::Response &res, int status, int code, const QString &message)
{
    // "code" is the service's own error number and is independent of the HTTP status; for example,
    // a duplicate user gets status 409 with code 3033.
    answer(res, status, QJsonObject {{QStringLiteral("code"), code}, {"message", message}});
}

// On failure the 400/8002 answer is already written, so callers only return. Valid JSON that is
// not an object, such as an array, is rejected as well.
bool parseBody(const httplib::Request &req, httplib::Response &res, QJsonObject &out)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        fail(res, 400, 8002,
            QStringLiteral("Could not parse request with message: %1").arg(pe.errorString()));
        return false;
    }
    out = doc.object();
    return true;
}

// Missing keys, null, numbers and "" all count as absent.
bool isNonEmptyString(const QJsonValue &v)
{
    return v.isString() && !v.toString().isEmpty();
}

bool looksLikeEmail(const QString &s)
{
    static const QRegularExpression re(QStringLiteral(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)"));
    return re.match(s).hasMatch();
}

class Service
{
public:
    Service(Config config, AccountStore &store) : m_config(std::move(config)), m_store(store) { }

    // In each route, capture 1 is the app id and capture 2 is the REST key. For restorepassword,
    // capture 3 is the rest of the path and may be empty.
    void install(httplib::Server &server)
    {
        server.Post(R"(/([^/]+)/([^/]+)/users/login)",
            [this](const httplib::Request &req, httplib::Response &res) {
                if (appKnown(req, res))
                    login(req, res);
            });
        server.Post(R"(/([^/]+)/([^/]+)/users/register)",
            [this](const httplib::Request &req, httplib::Response &res) {
                if (appKnown(req, res))
                    registerUser(req, res);
            });
        server.Get(R"(/([^/]+)/([^/]+)/users/restorepassword/(.*))",
            [this](const httplib::Request &req, httplib::Response &res) {
                if (appKnown(req, res))
                    restorePassword(QString::fromStdString(req.matches[3]), res);
            });
    }

private:
    // The id and key must both equal the configured ones. Otherwise a 401/2002 answer is written,
    // and the route's handler is skipped.
    bool appKnown(const httplib::Request &req, httplib::Response &res) const
    {
        if (QString::fromStdString(req.matches[1]) == m_config.appId
            && QString::fromStdString(req.matches[2]) == m_config.restKey)
            return true;
        fail(res, 401, 2002,
            QStringLiteral("Unable to find application. Check application id and/or API key."));
        return false;
    }

    // Field checks run before any locking, so malformed requests never touch the file. An unknown
    // email and a wrong password get the same 401/3003 answer.
    void login(const httplib::Request &req, httplib::Response &res)
    {
        QJsonObject body;
        if (!parseBody(req, res, body))
            return;
        const QJsonValue loginValue = body.value(QStringLiteral("login"));
        const QJsonValue password = body.value(QStringLiteral("password"));
        if (!isNonEmptyString(loginValue) || !isNonEmptyString(password)) {
            fail(res, 400, 3006, QStringLiteral("Login or password is missing or null."));
            return;
        }
        // The mutex orders handler threads within this process, and the file lock guards against a
        // concurrent --add-user process. Both are taken before the reload, so the lookup and the
        // save see one consistent file.
        std::lock_guard lock(m_mutex);
        UsersFileLock file(m_store);
        if (!reload(res))
            return;
        const int i = m_store.find(loginValue.toString());
        if (i < 0 || !m_store.passwordMatches(i, password.toString())) {
            fail(res, 401, 3003, QStringLiteral("Invalid login or password."));
            return;
        }
        // A successful login changes the file (last login time), so it must be saved; a failed
        // save answers 500/3022 instead of a token.
        m_store.touchLogin(i, nowMs());
        QString error;
        if (!m_store.save(&error)) {
            fail(
                res, 500, 3022, QStringLiteral("Unable to login user due to error: %1").arg(error));
            return;
        }
        // The user-token is a fresh uppercase UUID each time and is not stored anywhere.
        QJsonObject user = m_store.publicObject(i);
        user.insert(QStringLiteral("user-token"),
            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        answer(res, 200, user);
    }

    // The checks run in a fixed order, and the first failure decides the answer. For example,
    // {"password":5,"email":"x"} gets 3050, not 3040, because the password is checked before the
    // email.
    void registerUser(const httplib::Request &req, httplib::Response &res)
    {
        QJsonObject body;
        if (!parseBody(req, res, body))
            return;
        if (body.contains(QStringLiteral("objectId"))) {
            fail(res, 400, 3039,
                QStringLiteral("\"objectId\" is a reserved system property and is not allowed "
                               "when registering a user."));
            return;
        }
        // take() removes the password from the body, so the properties handed to add() never
        // contain it.
        const QJsonValue password = body.take(QStringLiteral("password"));
        if (password.isUndefined() || password.isNull()
            || (password.isString() && password.toString().isEmpty())) {
            fail(res, 400, 3011, QStringLiteral("Property 'password' is required."));
            return;
        }
        if (!password.isString()) {
            fail(res, 400, 3050, QStringLiteral("Password should be string."));
            return;
        }
        const QJsonValue email = body.value(QStringLiteral("email"));
        if (!isNonEmptyString(email)) {
            fail(res, 400, 3013,
                QStringLiteral("Unable to register user. Missing identity value for 'email'."));
            return;
        }
        if (!looksLikeEmail(email.toString())) {
            fail(res, 400, 3040, QStringLiteral("Provided email has wrong format."));
            return;
        }
        std::lock_guard lock(m_mutex);
        UsersFileLock file(m_store);
        if (!reload(res))
            return;
        // The duplicate check runs after the reload and under both locks, so two concurrent
        // registrations of one address cannot both pass.
        if (m_store.find(email.toString()) >= 0) {
            fail(res, 409, 3033, QStringLiteral("Unable to register user. User already exists."));
            return;
        }
        const int i = m_store.add(body, password.toString(), nowMs());
        QString error;
        if (!m_store.save(&error)) {
            fail(res, 500, 3021,
                QStringLiteral("Unable to register user due to error: %1").arg(error));
            return;
        }
        answer(res, 200, m_store.publicObject(i));
    }

    void restorePassword(const QString &email, httplib::Response &res)
    {
        std::lock_guard lock(m_mutex);
        UsersFileLock file(m_store);
        if (!reload(res))
            return;
        // The route's (.*) capture can match nothing, which leaves the address empty.
        if (email.isEmpty() || m_store.find(email) < 0) {
            fail(res, 400, 3020,
                QStringLiteral("Cannot perform password recovery. Unable to find a user with "
                               "the specified identity."));
            return;
        }
        std::fprintf(stderr, "password reset requested for %s (no e-mail is sent)\n",
            email.toUtf8().constData());
        // Success is a bare 200 with no body.
        res.status = 200;
    }

    // The file as it is now: `--add-user` may have changed it since the last request, and a
    // save from an older copy would lose that user.
    bool reload(httplib::Response &res)
    {
        // A load failure inside a request answers 500 with code 3021, the same code as a failed
        // register save.
        QString error;
        if (m_store.load(&error))
            return true;
        fail(res, 500, 3021, QStringLiteral("The users file cannot be read: %1").arg(error));
        return false;
    }

    Config m_config;
    // A reference: the AccountStore in main() must outlive the service and the server.
    AccountStore &m_store;
    std::mutex m_mutex;
};
} // namespace

// The program runs in one of two modes: it adds a user to the file and exits, or it serves the
// REST routes. In both modes the users file is loaded first.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrun-accounts"));
    const Config defaults = defaultsFromCompiledUrl();

    QCommandLineParser cli;
    cli.setApplicationDescription(
        QStringLiteral("Local account service for Kestrun's tests and demo (loopback only)."));
    cli.addHelpOption();
    const QCommandLineOption usersOpt(
        QStringLiteral("users"), QStringLiteral("The JSON file that keeps the users."), "file");
    const QCommandLineOption portOpt(QStringLiteral("port"),
        QStringLiteral("Port on 127.0.0.1; 0 picks a free one (default %1).").arg(defaults.port),
        "port", QString::number(defaults.port));
    const QCommandLineOption appIdOpt(QStringLiteral("app-id"),
        QStringLiteral("Application id in the URL (default %1).").arg(defaults.appId), "id",
        defaults.appId);
    const QCommandLineOption keyOpt(QStringLiteral("rest-key"),
        QStringLiteral("REST API key in the URL (default %1).").arg(defaults.restKey), "key",
        defaults.restKey);
    const QCommandLineOption addOpt(QStringLiteral("add-user"),
        QStringLiteral("Add this user to the file unless present, then exit (needs --password, "
                       "--name)."),
        "email");
    const QCommandLineOption passwordOpt(
        QStringLiteral("password"), QStringLiteral("Password for --add-user."), "password");
    const QCommandLineOption nameOpt(
        QStringLiteral("name"), QStringLiteral("Name for --add-user."), "name");
    cli.addOptions({usersOpt, portOpt, appIdOpt, keyOpt, addOpt, passwordOpt, nameOpt});
    cli.process(app);

    // Usage errors exit with 2 and runtime failures with 1.
    if (!cli.isSet(usersOpt)) {
        std::fprintf(stderr, "kestrun-accounts: --users FILE is required\n");
        return 2;
    }
    AccountStore store(cli.value(usersOpt));
    QString error;
    // Loading once before choosing a mode makes an unreadable file fail before any port is bound.
    if (!store.load(&error)) {
        std::fprintf(stderr, "kestrun-accounts: %s\n", error.toUtf8().constData());
        return 1;
    }

    if (cli.isSet(addOpt)) {
        UsersFileLock file(store);
        // The file is read again under the lock, since a running server may have saved since the
        // first load.
        if (!store.load(&error)) {
            std::fprintf(stderr, "kestrun-accounts: %s\n", error.toUtf8().constData());
            return 1;
        }
        const QString email = cli.value(addOpt);
        // Adding is idempotent: an address already present exits 0 and leaves its password and
        // name unchanged.
        if (store.find(email) >= 0)
            return 0;
        store.add(QJsonObject {{QStringLiteral("email"), email},
                      {QStringLiteral("name"), cli.value(nameOpt)},
                      {QStringLiteral("partnerid"), QStringLiteral("tag")}},
            cli.value(passwordOpt), nowMs());
        if (!store.save(&error)) {
            std::fprintf(stderr, "kestrun-accounts: %s\n", error.toUtf8().constData());
            return 1;
        }
        std::fprintf(stderr, "added user %s\n", email.toUtf8().constData());
        return 0;
    }

    // The port stays 0 here, because the port actually bound is tracked separately.
    Config config {cli.value(appIdOpt), cli.value(keyOpt), 0};
    bool portOk = false;
    const int wantedPort = cli.value(portOpt).toInt(&portOk);
    // "abc" fails toInt, and 70000 is out of range; both exit with 2.
    if (!portOk || wantedPort < 0 || wantedPort > 65535) {
        std::fprintf(stderr, "kestrun-accounts: bad --port\n");
        return 2;
    }

    httplib::Server server;
    Service service(config, store);
    service.install(server);
    // httplib calls this for error statuses, such as 404 for a path no route matches. A body
    // already written by fail() is kept; otherwise the answer is JSON with code 0 and "Not found",
    // whatever the status.
    server.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty())
            fail(res, res.status, 0, QStringLiteral("Not found"));
    });
    // The library's default SO_REUSEPORT would let a second service share a taken port and
    // steal half of its requests; a taken port must fail instead.
    server.set_socket_options([](int sock) {
        // Only SO_REUSEADDR is set, because this callback replaces the library's default socket
        // options.
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // With port 0, bind_to_any_port returns the chosen port, or a negative value on failure.
    // bind_to_port only reports success, so its failure is mapped to -1, and one check covers
    // both.
    int port = wantedPort;
    if (wantedPort == 0) {
        port = server.bind_to_any_port("127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", wantedPort)) {
        port = -1;
    }
    if (port <= 0) {
        std::fprintf(stderr, "kestrun-accounts: cannot listen on 127.0.0.1:%d\n", wantedPort);
        return 1;
    }
    // The first line of stdout is the base URL; the tests and the service script read it.
    std::printf("listening on http://127.0.0.1:%d/%s/%s\n", port, config.appId.toUtf8().constData(),
        config.restKey.toUtf8().constData());
    // stdout is usually buffered when piped, and listening blocks below, so the flush lets the
    // reader see the URL line at once.
    std::fflush(stdout);
    // This blocks and serves until the server stops; a failure to listen exits with 1.
    return server.listen_after_bind() ? 0 : 1;
}
