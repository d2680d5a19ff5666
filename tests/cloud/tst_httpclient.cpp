/*
 * Exercises HttpClient against an in-process FaultServer. Each test sets the server's handler to
 * shape the answer: a fixed status, a delay, a dropped connection, or a lambda that counts its
 * calls through a std::atomic. Every test builds its own server and client and makes one or more
 * requests. It then checks the returned HttpResponse, the requests the server recorded, or the
 * wall time measured with QElapsedTimer. Timing tests compare elapsed time against bounds that lie
 * below the server's delay.
 */
#include "FaultServer.h"
#include "HttpClient.h"

#include <QElapsedTimer>
#include <QTest>

using namespace std::chrono_literals;

class TestHttpClient : public QObject
{
    Q_OBJECT

private slots:
    void answerAndHeaders();
    void connectionReused();
    void retriesTransient_data();
    void retriesTransient();
    void noRetryOnClientError();
    void timeout();
    void retryAfterHonoured();
    void stalledServiceEndsAtTheDeadline();
    void droppedMidAnswer();
    void refused();
};

void TestHttpClient::answerAndHeaders()
{
    FaultServer server;
    server.setHandler([](const httplib::Request &req, httplib::Response &res) {
        res.status = 201;
        res.set_header("X-Ms-Continuation-NextRowKey", "abc");
        res.set_content(req.method + ":" + req.body, "text/plain");
    });
    HttpClient http;
    const HttpResponse r = http.request("POST", server.url() + "/x", {"X-Test: 1"}, "body");
    QVERIFY(r.answered());
    QCOMPARE(r.status, 201L);
    QCOMPARE(r.body, QByteArray("POST:body"));
    // The header is set in mixed case and read back in lower case, so the lookup must ignore case.
    QCOMPARE(r.header("x-ms-continuation-nextrowkey"), QByteArray("abc"));
    QCOMPARE(server.requests().at(0).get_header_value("X-Test"), std::string("1"));
}

void TestHttpClient::connectionReused()
{
    FaultServer server;
    server.setHandler(FaultServer::status(200, "{}"));
    HttpClient http;
    for (int i = 0; i < 5; ++i)
        QCOMPARE(http.request("GET", server.url() + "/q", {}).status, 200L);
    // Five requests through one client open a single connection, which shows that it is kept alive
    // and reused.
    QCOMPARE(http.connectionsOpened(), 1L);
}

void TestHttpClient::retriesTransient_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("500") << 500;
    QTest::newRow("503") << 503;
}

void TestHttpClient::retriesTransient()
{
    QFETCH(int, status);
    FaultServer server;
    std::atomic<int> calls = 0;
    server.setHandler([&](const httplib::Request &, httplib::Response &res) {
        // With the pre-increment, calls 1 and 2 get the row's status and call 3 gets 200. A policy
        // allowing 4 tries therefore stops after exactly 3.
        res.status = ++calls < 3 ? status : 200;
        res.set_content("{}", "application/json");
    });
    HttpClient http;
    http.setRetryPolicy({4, 10ms, 2.0});
    QCOMPARE(http.request("GET", server.url() + "/", {}).status, 200L);
    QCOMPARE(calls.load(), 3);
    // A bounded number of tries: the last answer is handed back.
    calls = -100;
    http.setRetryPolicy({2, 10ms, 2.0});
    QCOMPARE(http.request("GET", server.url() + "/", {}).status, long(status));
    QCOMPARE(calls.load(), -98);
}

void TestHttpClient::noRetryOnClientError()
{
    FaultServer server;
    server.setHandler(FaultServer::status(403, "no"));
    HttpClient http;
    http.setRetryPolicy({3, 10ms, 2.0});
    QCOMPARE(http.request("GET", server.url() + "/", {}).status, 403L);
    QCOMPARE(server.requests().size(), size_t(1));
}

void TestHttpClient::timeout()
{
    FaultServer server;
    server.setHandler(FaultServer::slow(1500ms));
    HttpClient http;
    http.setTimeouts(1000ms, 300ms);
    QElapsedTimer t;
    t.start();
    const HttpResponse r = http.request("GET", server.url() + "/", {});
    QVERIFY(!r.answered());
    QVERIFY(!r.transportError.isEmpty());
    // The server sleeps 1500 ms. Returning in under 1400 ms shows the client gave up on its own
    // timeout rather than waiting for the answer.
    QVERIFY(t.elapsed() < 1400);
}

// A busy service that says when to come back is asked again then, not at once.
void TestHttpClient::retryAfterHonoured()
{
    FaultServer server;
    std::atomic<int> calls = 0;
    server.setHandler([&](const httplib::Request &, httplib::Response &res) {
        if (++calls == 1) {
            res.status = 503;
            res.set_header("Retry-After", "1");
        } else {
            res.status = 200;
        }
        res.set_content("{}", "application/json");
    });
    HttpClient http;
    http.setRetryPolicy({4, 10ms, 2.0});
    QElapsedTimer t;
    t.start();
    QCOMPARE(http.request("GET", server.url() + "/", {}).status, 200L);
    // Retry-After of 1 second must outweigh the 10 ms backoff. The 950 ms floor leaves slack for
    // timer granularity.
    QVERIFY2(t.elapsed() >= 950, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(calls.load(), 2);
}

// A service that stalls costs one deadline for all the tries together, not one time-out per
// try (4 tries of 60 s were 4 minutes of a frozen Collect Scans).
void TestHttpClient::stalledServiceEndsAtTheDeadline()
{
    FaultServer server;
    server.setHandler(FaultServer::slow(3000ms));
    HttpClient http;
    http.setTimeouts(1000ms, 400ms);
    http.setRetryPolicy({4, 10ms, 2.0, 200ms});
    QElapsedTimer t;
    t.start();
    const HttpResponse r = http.request("GET", server.url() + "/", {});
    QCOMPARE(r.transportKind(), CloudErrorKind::TimedOut);
    // The 900 ms bound is below the 1000 ms timeout, so the tries together cannot each run a full
    // timeout.
    QVERIFY2(t.elapsed() < 900, qPrintable(QString::number(t.elapsed())));
}

void TestHttpClient::droppedMidAnswer()
{
    FaultServer server;
    server.setHandler(FaultServer::dropMidAnswer());
    HttpClient http;
    const HttpResponse r = http.request("GET", server.url() + "/", {});
    QVERIFY(!r.answered());
    // Bytes received before the drop are not handed back as a body.
    QVERIFY(r.body.isEmpty());
}

void TestHttpClient::refused()
{
    int port;
    {
        // The server is destroyed at the end of this scope, so its port is free and nobody listens
        // on it.
        FaultServer gone;
        port = gone.port();
    }
    HttpClient http;
    const HttpResponse r
        = http.request("GET", "http://127.0.0.1:" + QByteArray::number(port) + "/", {});
    QVERIFY(!r.answered());
    // With no answer at all, status stays 0.
    QCOMPARE(r.status, 0L);
}

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
