#include "qzBackendless.h"

#include "HttpClient.h"
#include "qzConfig.h"
#include "qzLog.h"
#include "qzTagSettings.h"
#include "qzUtils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <memory>

using namespace std::chrono_literals;

namespace {
constexpr QChar kRightSingleQuote(0x2019);

constexpr qint64 kMaxAnswer = 1024 * 1024;
std::chrono::milliseconds g_connectTimeout = 10s;
std::chrono::milliseconds g_totalTimeout = 30s;

// One handle for the account service per thread, so a log-in after a sign-up reuses the
// connection and a log-in on a background run never shares a handle with another thread.
thread_local std::unique_ptr<HttpClient> g_http;

HttpClient &accountsHttp()
{
    if (!g_http)
        g_http = std::make_unique<HttpClient>();
    return *g_http;
}

HttpResponse send(const QByteArray &method, const QString &url, const QList<QByteArray> &headers,
    const QByteArray &body = {}, const std::atomic<bool> *cancel = nullptr)
{
    HttpClient &http = accountsHttp();
    http.setTimeouts(g_connectTimeout, g_totalTimeout);
    http.setCancelFlag(cancel);
    // Sign-up is not idempotent: one try only.
    http.setRetryPolicy({});
    // A user record is a few hundred bytes; nothing larger is read, let alone stored.
    http.setMaxBody(kMaxAnswer);
    return http.request(method, url.toUtf8(), headers, body);
}

// The text for a log-in or sign-up that got no usable answer.
QString unusableText(const BackendlessAnswer &a)
{
    if (a.failure == CloudErrorKind::Cancelled)
        return QStringLiteral("Cancelled before the account service answered.");
    if (a.failure == CloudErrorKind::Unreadable && !a.message.isEmpty())
        return QStringLiteral("The account service's answer could not be used (%1). Try again "
                              "later.")
            .arg(a.message);
    if (a.failure == CloudErrorKind::Certificate)
        return QStringLiteral("The account service's certificate could not be verified, so "
                              "nothing was sent to it. Check this computer's date and time and "
                              "the network, and try again.");
    return backendlessFailureText();
}

// Why a failed request failed, for the debug log. The URL holds the REST key, so it stays out.
// No answer, or one of status 500 and up: the request counts as failed.
bool requestFailed(const HttpResponse &r)
{
    return !r.answered() || r.status >= 500;
}

QString failureOf(const HttpResponse &r)
{
    if (!r.answered())
        return QStringLiteral("REST request failed: ") + withoutSecrets(r.transportError);
    if (r.status >= 500)
        return QStringLiteral("REST request failed: HTTP status %1").arg(r.status);
    return {};
}

// Any JSON value, scalars included (QJsonDocument alone takes only objects and arrays).
bool parseJson(const QString &text, QJsonValue &out)
{
    QJsonParseError error;
    const QJsonDocument doc
        = QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + QByteArray("]"), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return false;
    out = doc.array().at(0);
    return true;
}

QString withoutRightQuotes(QString s)
{
    return s.remove(kRightSingleQuote);
}

// Keeps an address as typed ("+", "@" and the like stay), but a "/", "?", "#", "%", blank or
// non-ASCII character cannot leave the path segment and reach another endpoint.
QString pathSegment(const QString &s)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(s, "!$&'()*+,;=:@"));
}

// PutRESTResponse with the status kept, which decides whether an answer without a message
// counts as accepted.
HttpResponse putRequest(const QString &URL, const QString &body, const QString &method,
    const std::atomic<bool> *cancel = nullptr)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw ERESTBodyError(error.errorString().toStdString());
    HttpResponse r
        = send(method.toUtf8(), URL, {"Content-Type: application/json", "Accept: application/json"},
            doc.toJson(QJsonDocument::Compact), cancel);
    if (requestFailed(r))
        debugLog(failureOf(r));
    return r;
}

const QByteArray kGetAccept = "Accept: application/json, text/plain; q=0.9, text/html;q=0.8,";

HttpResponse getRequest(const QString &URL)
{
    HttpResponse r = send("GET", URL, {kGetAccept});
    if (requestFailed(r))
        throw ERESTRequestError(failureOf(r).toStdString());
    return r;
}

bool isSuccess(const HttpResponse &r)
{
    return r.status >= 200 && r.status < 300;
}

// The kind of an answer that refused or failed a request.
CloudErrorKind statusKind(long status)
{
    if (status == 401 || status == 403)
        return CloudErrorKind::Credentials;
    if (status == 429)
        return CloudErrorKind::Throttled;
    return CloudErrorKind::Status;
}

using Outcome = BackendlessAnswer::Outcome;
using Answer = BackendlessAnswer;

// The common part of log-in and sign-up: send the body, read the answer.
Answer postAndRead(const QString &path, const QJsonObject &body, const std::atomic<bool> *cancel)
{
    HttpResponse r;
    try {
        r = putRequest(backendlessBaseUrl() + path,
            QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)),
            QStringLiteral("POST"), cancel);
    } catch (const ERESTBodyError &) {
        Answer a;
        a.failure = CloudErrorKind::BadRecord;
        return a;
    }
    return readBackendlessAnswer(r);
}

// The user's text for an answer, empty when accepted; *failure gets its kind too.
QString resultOf(const Answer &a, CloudError *failure)
{
    QString text;
    if (a.outcome == Outcome::Refused)
        text = withoutSecrets(a.message);
    else if (a.outcome == Outcome::Unusable)
        text = unusableText(a);
    if (failure)
        *failure = text.isEmpty() ? CloudError() : CloudError(a.failure, text);
    return text;
}
} // namespace

BackendlessAnswer readBackendlessAnswer(const HttpResponse &r)
{
    Answer a;
    a.failure = r.transportKind();
    if (a.failure == CloudErrorKind::Unreadable)
        a.message = r.transportError; // past the size cap
    const QString text = withoutRightQuotes(QString::fromUtf8(r.body));
    QJsonValue value;
    if (text.isEmpty() || !parseJson(text, value)) {
        if (!text.isEmpty())
            debugLog(text);
        if (r.answered())
            a.failure = isSuccess(r) ? CloudErrorKind::Unreadable : statusKind(r.status);
        return a;
    }
    if (!value.isObject()) {
        debugLog(QStringLiteral("json error"));
        a.failure = CloudErrorKind::Unreadable;
        return a;
    }
    a.object = value.toObject();
    if (a.object.contains(QStringLiteral("message"))) {
        a.message = withoutRightQuotes(ValueOf(a.object, QStringLiteral("message")));
        if (!a.message.isEmpty()) {
            a.outcome = Outcome::Refused;
            a.failure = statusKind(r.status);
            return a;
        }
    }
    // An error status without a message is no acceptance (a proxy's or server's own page).
    a.outcome = isSuccess(r) ? Outcome::Accepted : Outcome::Unusable;
    a.failure = isSuccess(r) ? CloudErrorKind::None : statusKind(r.status);
    return a;
}

QString backendlessBaseUrl()
{
    QString url = qEnvironmentVariable("KESTRUN_ACCOUNTS_URL");
    if (url.isEmpty())
        url = QStringLiteral(KESTRUN_ACCOUNTS_URL);
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    // Its path holds the application id and the REST key.
    for (const QString &segment : QUrl(url).path().split(QLatin1Char('/'), Qt::SkipEmptyParts))
        addSecret(segment);
    return url;
}

QString backendlessFailureText()
{
    return QStringLiteral("The account service could not be reached or gave no usable answer. "
                          "Check the internet connection and try again.");
}

void resetBackendlessConnection()
{
    g_http.reset();
}

void setBackendlessTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total)
{
    g_connectTimeout = connect;
    g_totalTimeout = total;
}

QString ValueOf(const QJsonObject &object, const QString &name)
{
    const QJsonValue v = object.value(name);
    QString text;
    if (v.isString()) {
        text = v.toString();
    } else if (v.isNull() || v.isUndefined()) {
        return {};
    } else {
        // Numbers, Booleans, objects and arrays as their JSON text.
        text = QString::fromUtf8(QJsonDocument(QJsonArray {v}).toJson(QJsonDocument::Compact));
        text = text.mid(1, text.size() - 2);
    }
    text = DeQuote(text);
    return text == QLatin1String("null") ? QString() : text;
}

QString PutRESTResponse(const QString &URL, const QString &body, const QString &method)
{
    return QString::fromUtf8(putRequest(URL, body, method).body);
}

QString GetRESTResponse(const QString &URL)
{
    return QString::fromUtf8(getRequest(URL).body);
}

QString BackendlessLogon(TTagSettings &settings, const QString &email, const QString &password,
    CloudError *failure, const std::atomic<bool> *cancel)
{
    addSecret(password);
    const Answer a = postAndRead(QStringLiteral("/users/login"),
        QJsonObject {{QStringLiteral("login"), email}, {QStringLiteral("password"), password}},
        cancel);
    if (QString refused = resultOf(a, failure); !refused.isEmpty())
        return refused;

    const TTagSettings before = settings;
    settings.Email = email;
    settings.Password = password;
    settings.Name = ValueOf(a.object, QStringLiteral("name"));
    settings.LastLogin = nowLocal();
    try {
        settings.Save(TTagSettings::Account);
    } catch (const std::exception &e) {
        // A log-in that cannot be remembered is not reported as done.
        settings = before;
        debugLog(QString::fromUtf8(e.what()));
        return QStringLiteral("The log-in worked, but the settings file could not be saved: %1")
            .arg(QString::fromUtf8(e.what()));
    }
    return {};
}

QString BackendlessRegister(const QString &email, const QString &password, const QString &name,
    const QString &partnerid, CloudError *failure, const std::atomic<bool> *cancel)
{
    addSecret(password);
    const Answer a = postAndRead(QStringLiteral("/users/register"),
        QJsonObject {{QStringLiteral("email"), email}, {QStringLiteral("password"), password},
            {QStringLiteral("name"), name}, {QStringLiteral("partnerid"), partnerid}},
        cancel);
    return resultOf(a, failure);
}

QString BackendlessRestorePassword(const QString &email, const std::atomic<bool> *cancel)
{
    return restorePasswordResult(send("GET",
        backendlessBaseUrl() + QStringLiteral("/users/restorepassword/") + pathSegment(email),
        {kGetAccept}, {}, cancel));
}

QString restorePasswordResult(const HttpResponse &r)
{
    const QString usernameError = QStringLiteral("Username Error");
    // No answer, or one that GetRESTResponse raises for: its body is never looked at.
    if (requestFailed(r))
        return usernameError;
    // Only a success status may stand for an accepted request when no message says otherwise.
    QString result = isSuccess(r) ? QString() : usernameError;
    const QString text = withoutRightQuotes(QString::fromUtf8(r.body));
    if (text.isEmpty())
        return result;
    QJsonValue value;
    if (!parseJson(text, value)) {
        debugLog(text);
        return result;
    }
    if (!value.isObject()) {
        debugLog(QStringLiteral("json error"));
        return usernameError;
    }
    const QJsonObject object = value.toObject();
    if (object.contains(QStringLiteral("message"))) {
        const QString message = withoutRightQuotes(ValueOf(object, QStringLiteral("message")));
        if (!message.isEmpty() || isSuccess(r))
            result = message;
    }
    return result;
}
