#pragma once

#include "CloudError.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <chrono>

struct HttpResponse
{
    // Empty when an answer arrived; otherwise why none did (no connection, time-out, ...).
    QString transportError;
    // With no answer: NoConnection, TimedOut, Certificate (nothing was sent, and trying again
    // would fail the same way) or Unreadable (the answer was past the size cap).
    CloudErrorKind failure = CloudErrorKind::None;
    long status = 0;
    QByteArray body;
    // Header names in lower case, in the order received.
    QList<QPair<QByteArray, QByteArray>> headers;

    bool answered() const { return transportError.isEmpty(); }
    // The kind of a missing answer; None when one arrived.
    CloudErrorKind transportKind() const
    {
        if (answered())
            return CloudErrorKind::None;
        return failure == CloudErrorKind::None ? CloudErrorKind::NoConnection : failure;
    }
    QByteArray header(const QByteArray &lowerName) const;
};

struct HttpRetryPolicy
{
    int attempts = 1; // 1 = no retry
    std::chrono::milliseconds firstWait {200};
    double growth = 2.0;
    // All tries of one request end within the total time-out and this much more.
    std::chrono::milliseconds extraTime {15000};
};

// One reused libcurl easy handle, so requests to a service share its kept-alive connection.
// Blocking calls with connect and total time-outs; TLS certificates are always verified.
class HttpClient
{
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    void setTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total);
    void setRetryPolicy(const HttpRetryPolicy &policy) { m_retry = policy; }
    // The largest answer body read; a larger one fails as unreadable.
    void setMaxBody(qint64 bytes) { m_maxBody = bytes; }
    // The other client's time-outs, retries and cap, on this client's own connection.
    void copySettings(const HttpClient &other)
    {
        m_connectTimeout = other.m_connectTimeout;
        m_totalTimeout = other.m_totalTimeout;
        m_retry = other.m_retry;
        m_maxBody = other.m_maxBody;
        m_cancel = other.m_cancel;
    }
    // Once *flag is set, a request on its way ends at once, and so does a wait between tries:
    // the answer is missing, of kind Cancelled. Null: never.
    void setCancelFlag(const std::atomic<bool> *flag) { m_cancel = flag; }
    const std::atomic<bool> *cancelFlag() const { return m_cancel; }

    // headers are complete "Name: value" lines. Transient failures (no answer, time-out,
    // connection reset, status 500 or 503) are retried by the policy, after the wait a 503's
    // Retry-After asks for; all tries end within one deadline (total time-out + extraTime).
    HttpResponse request(const QByteArray &method, const QByteArray &url,
        const QList<QByteArray> &headers, const QByteArray &body = {});
    // How many TCP connections the handle has opened; tests use it to see reuse.
    long connectionsOpened() const { return m_connects; }

private:
    bool cancelled() const { return m_cancel && m_cancel->load(); }
    HttpResponse once(const QByteArray &method, const QByteArray &url,
        const QList<QByteArray> &headers, const QByteArray &body, std::chrono::milliseconds total);

    void *m_curl = nullptr; // CURL *
    std::chrono::milliseconds m_connectTimeout {10000};
    std::chrono::milliseconds m_totalTimeout {60000};
    HttpRetryPolicy m_retry;
    qint64 m_maxBody = 64LL * 1024 * 1024;
    long m_connects = 0;
    const std::atomic<bool> *m_cancel = nullptr;
};

// True for answers worth another try: none at all (but for a refused certificate), or status
// 500 or 503.
bool isTransient(const HttpResponse &r);
