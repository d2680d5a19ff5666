#pragma once

#include "HttpClient.h"
#include "qzTagSettings.h"

#include <QJsonObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <stdexcept>

// The account service client: log-in, sign-up and password reset. Each returns the empty text
// when the service accepted the request, otherwise the text to show the user; *failure, when
// given, gets the kind of a refused or failed request beside that text (it stays empty when the
// service accepted).

// Once *cancel is set, a request on its way ends at once (a failure of kind Cancelled). Each
// thread has its own connection to the service.

// On success stores email, password, the service's name and the time in settings and saves.
QString BackendlessLogon(TTagSettings &settings, const QString &email, const QString &password,
    CloudError *failure = nullptr, const std::atomic<bool> *cancel = nullptr);
QString BackendlessRegister(const QString &email, const QString &password, const QString &name,
    const QString &partnerid, CloudError *failure = nullptr,
    const std::atomic<bool> *cancel = nullptr);
QString BackendlessRestorePassword(const QString &email, const std::atomic<bool> *cancel = nullptr);

// Raised by PutRESTResponse for a body that is not JSON; nothing has been sent then.
class ERESTBodyError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Raised by GetRESTResponse when no answer came or its status was 500 or higher.
class ERESTRequestError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Sends the JSON text body with method; returns the answer's body, empty when none came. A
// missing answer or a status of 500 or higher goes to the debug log, the body is still given.
QString PutRESTResponse(const QString &URL, const QString &body, const QString &method);
// One GET; returns the answer's body.
QString GetRESTResponse(const QString &URL);

// What a log-in or sign-up answer says, read without any network: accepted (object holds the
// user), refused (message holds the service's text) or of no use.
struct BackendlessAnswer
{
    enum class Outcome { Accepted, Refused, Unusable };
    Outcome outcome = Outcome::Unusable;
    // Why it was refused or of no use: no answer (and which), a status, an unreadable body.
    CloudErrorKind failure = CloudErrorKind::NoConnection;
    QString message;
    QJsonObject object;
};
BackendlessAnswer readBackendlessAnswer(const HttpResponse &r);
// BackendlessRestorePassword's result for the answer it got.
QString restorePasswordResult(const HttpResponse &r);

// A member's text with every double quote removed; JSON null and a missing member give "".
QString ValueOf(const QJsonObject &object, const QString &name);

// KESTRUN_ACCOUNTS_URL from the environment when set, otherwise the compiled-in one.
QString backendlessBaseUrl();
// The text returned when no usable answer came.
QString backendlessFailureText();
// Transport time-outs of the account requests; tests shorten them.
void setBackendlessTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total);
// Closes the kept-alive connection, for tests that stop a server.
void resetBackendlessConnection();
