/*
 * Sends HTTP requests through one libcurl easy handle per HttpClient and retries transient
 * failures within a single deadline. request calls once for each try and uses isTransient to
 * decide whether to try again. once resets the handle's options and sets headers, callbacks,
 * time-outs and the cancel hook, then performs the transfer and maps a libcurl failure to a
 * CloudErrorKind. The callbacks fill the HttpResponse: onBody appends body bytes up to m_maxBody,
 * and onHeader keeps only the last answer's headers. A cancel flag, when given, is polled during
 * the transfer and between tries.
 */
#include "HttpClient.h"

#include <QScopeGuard>

#include <curl/curl.h>

#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {
// libcurl's global setup must run once per process before any handle is made; call_once also stops
// two clients built at the same moment from both running it.
void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// over lets once tell a write failure caused by the size cap from one caused by the network.
struct BodySink
{
    QByteArray *body;
    qint64 cap;
    bool over = false;
};

// Returning anything but size * n makes libcurl end the transfer with a write error. With 900
// bytes held, a cap of 1000 and a 200-byte chunk, 1100 > 1000 sets over and the chunk is dropped.
size_t onBody(char *data, size_t size, size_t n, void *user)
{
    auto *sink = static_cast<BodySink *>(user);
    // Past the cap, libcurl stops the transfer: nothing that large is read into memory.
    if (sink->body->size() + qint64(size * n) > sink->cap) {
        sink->over = true;
        return 0;
    }
    sink->body->append(data, qsizetype(size * n));
    return size * n;
}

// libcurl passes one header line per call. Names are lowercased, so header() matches only
// lowercase names, and a line with no colon after its first character, such as the blank closing
// line, is skipped.
size_t onHeader(char *data, size_t size, size_t n, void *user)
{
    auto *r = static_cast<HttpResponse *>(user);
    const QByteArray line = QByteArray(data, qsizetype(size * n)).trimmed();
    if (line.startsWith("HTTP/")) {
        r->headers.clear(); // a new answer (after 100 Continue or a redirect)
    } else {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            r->headers.append(
                {line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return size * n;
}
// A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which once turns into a
// cancelled response.
int onTransferInfo(void *flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool> *>(flag)->load() ? 1 : 0;
}

HttpResponse cancelledResponse()
{
    HttpResponse r;
    r.transportError = QStringLiteral("cancelled");
    r.failure = CloudErrorKind::Cancelled;
    return r;
}
} // namespace

// The first header with that name wins; a missing one gives an empty array, whose toInt in request
// fails.
QByteArray HttpResponse::header(const QByteArray &lowerName) const
{
    for (const auto &h : headers)
        if (h.first == lowerName)
            return h.second;
    return {};
}

// Retried cases are a missing answer that the certificate, the size cap or a cancel did not cause,
// and the answered statuses 500 and 503; no other status is retried.
bool isTransient(const HttpResponse &r)
{
    const CloudErrorKind kind = r.transportKind();
    return (!r.answered() && kind != CloudErrorKind::Certificate
               && kind != CloudErrorKind::Unreadable && kind != CloudErrorKind::Cancelled)
        || r.status == 500 || r.status == 503;
}

HttpClient::HttpClient()
{
    globalInit();
    m_curl = curl_easy_init();
}

HttpClient::~HttpClient()
{
    curl_easy_cleanup(static_cast<CURL *>(m_curl));
}

void HttpClient::setTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total)
{
    m_connectTimeout = connect;
    m_totalTimeout = total;
}

HttpResponse HttpClient::request(const QByteArray &method, const QByteArray &url,
    const QList<QByteArray> &headers, const QByteArray &body)
{
    using Clock = std::chrono::steady_clock;
    // Every try and every wait between them fits in one deadline: a stalled service costs one
    // total time-out and a little, not one per try.
    const Clock::time_point deadline = Clock::now() + m_totalTimeout + m_retry.extraTime;
    auto wait = m_retry.firstWait;
    HttpResponse r;
    for (int attempt = 1;; ++attempt) {
        // Each try gets the smaller of the total time-out and the time left; a negative remainder
        // is raised to 1 ms in once.
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        r = once(method, url, headers, body, std::min(m_totalTimeout, left));
        if (!isTransient(r) || attempt >= m_retry.attempts)
            return r;
        // A busy service may say how long to wait (Retry-After, in seconds).
        bool ok = false;
        const int asked = r.header("retry-after").trimmed().toInt(&ok);
        // Retry-After: 3 gives a 3000 ms pause; a missing, negative or non-numeric value falls
        // back to the growing wait.
        const auto pause = ok && asked >= 0 ? std::chrono::milliseconds(asked * 1000LL) : wait;
        // A tenth of the connect time-out is kept as the least time another try needs.
        if (Clock::now() + pause + m_connectTimeout / 10 >= deadline)
            return r; // no time left for another try
        // Waited in short steps, so that a cancel ends the wait at once.
        for (const auto until = Clock::now() + pause; Clock::now() < until;) {
            if (cancelled()) {
                r = cancelledResponse();
                return r;
            }
            std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), 20ms));
        }
        // The wait grows after every try, even one that used Retry-After: a first wait of 500 ms
        // with growth 2 gives 500, 1000 and 2000 ms.
        wait = std::chrono::milliseconds(qint64(double(wait.count()) * m_retry.growth));
    }
}

HttpResponse HttpClient::once(const QByteArray &method, const QByteArray &url,
    const QList<QByteArray> &headers, const QByteArray &body, std::chrono::milliseconds total)
{
    HttpResponse r;
    auto *curl = static_cast<CURL *>(m_curl);
    if (!curl) {
        r.transportError = QStringLiteral("the HTTP library could not start");
        r.failure = CloudErrorKind::NoConnection;
        return r;
    }
    curl_easy_reset(curl); // keeps the connection cache, clears the last request's options
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.constData());
    // CUSTOMREQUEST alone changes only the request word; HTTPGET and NOBODY also tell libcurl
    // whether to send a body or expect one.
    if (method == "GET")
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    else if (method == "HEAD")
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    // POSTFIELDS does not copy the bytes, so body must outlive curl_easy_perform, which the
    // caller's reference does; an empty PUT still sends a zero length.
    if (!body.isEmpty() || method == "POST" || method == "PUT" || method == "MERGE"
        || method == "PATCH") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    }
    curl_slist *list = nullptr;
    // Freed on every way out, a cancel before the request included.
    const auto freeList = qScopeGuard([&list] { curl_slist_free_all(list); });
    for (const QByteArray &h : headers)
        list = curl_slist_append(list, h.constData());
    // No "Expect: 100-continue" round trip for bodies.
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    BodySink sink {&r.body, m_maxBody};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(m_connectTimeout.count()));
    // libcurl reads a time-out of 0 as no limit, so a spent deadline becomes 1 ms instead.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(std::max<qint64>(1, total.count())));
    // Keeps libcurl's time-outs from relying on signals in a process with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);

    // The progress callback is installed only when a cancel flag is set, and NOPROGRESS 0 is what
    // makes libcurl call it.
    if (m_cancel) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, m_cancel);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    // A cancel that is already set returns before anything is sent; freeList still frees the
    // header list.
    if (cancelled())
        return cancelledResponse();

    const CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_ABORTED_BY_CALLBACK)
        return cancelledResponse();
    // A reused connection adds 0, so m_connects counts only new connections across calls.
    long connects = 0;
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    m_connects += connects;
    if (rc != CURLE_OK) {
        r.transportError = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc));
        r.failure = rc == CURLE_OPERATION_TIMEDOUT ? CloudErrorKind::TimedOut
                                                   : CloudErrorKind::NoConnection;
        // The cap makes libcurl report a write error, which the mapping above would otherwise
        // record as NoConnection.
        if (sink.over) {
            r.failure = CloudErrorKind::Unreadable;
            r.transportError = QStringLiteral("the answer was larger than %1 MB, more than any "
                                              "real answer holds")
                                   .arg(m_maxBody / (1024 * 1024));
        }
        // libcurl's words ("SSL certificate problem: ...") mean little to a user.
        if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE) {
            r.failure = CloudErrorKind::Certificate;
            r.transportError = QStringLiteral("the server's certificate could not be verified (%1)")
                                   .arg(r.transportError);
        }
        // A failed transfer reports no status, body or headers, even if part of an answer arrived.
        r.status = 0;
        r.body.clear();
        r.headers.clear();
        return r;
    }
    // Error statuses such as 404 still end in CURLE_OK, so they come back as answered responses
    // for the caller to judge.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    return r;
}
