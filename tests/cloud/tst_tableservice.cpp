/*
 * Tests TAzureTableService and TableProtocol in three groups. Pure checks compare signing strings,
 * signatures, canonical resources, HTTP dates, key quoting and encoding, JSON entity parsing and
 * failure descriptions against fixed forms. Integration tests run against a local Azurite instance
 * that initTestCase starts once, together with the shared table m_table. Fault tests start a
 * FaultServer whose handler scripts each answer, to exercise paging guards, the body-size cap,
 * retries, timeouts and sending nothing when there is no account. Helpers in the anonymous
 * namespace build unique names, development-account connections and three-column entities, and
 * read single header values.
 */
#include "AzuriteFixture.h"
#include "FaultServer.h"
#include "TableService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUuid>

using namespace std::chrono_literals;

namespace {
// Appends twelve hex characters of a random UUID to prefix, so tables and partition keys made by
// different tests and runs don't collide in the shared store.
QString unique(const char *prefix)
{
    return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// Connection to the Azurite development account and key at the given endpoint. Tests that need a
// wrong or missing account change this result or build their own.
TAzureConnectionInfo devAccount(const QString &endpoint)
{
    TAzureConnectionInfo c;
    c.AccountName = QString::fromLatin1(AzuriteFixture::Account);
    c.AccountKey = QString::fromLatin1(AzuriteFixture::Key);
    c.Endpoint = endpoint;
    return c;
}

// Name is always set, to an empty string when no name is given, so every entity carries exactly
// the three columns PartitionKey, RowKey and Name.
TCloudTableRow entity(const QString &pk, const QString &rk, const QString &name = {})
{
    TCloudTableRow r;
    r.SetColumn(QStringLiteral("PartitionKey"), pk);
    r.SetColumn(QStringLiteral("RowKey"), rk);
    r.SetColumn(QStringLiteral("Name"), name);
    return r;
}

// Headers are whole "Name: value" lines. The name must match exactly, including case, and the text
// after the colon and single space is returned. For example, "Accept: a/b" yields "a/b". When the
// header is absent the result is an empty array.
QByteArray headerValue(const QList<QByteArray> &headers, const QByteArray &name)
{
    for (const QByteArray &h : headers)
        if (h.startsWith(name + ": "))
            return h.mid(name.size() + 2);
    return {};
}
} // namespace

class TestTableService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // Signing and encoding, against the protocol's documented forms.
    void stringToSign();
    void signatureOfKnownRequest_data();
    void signatureOfKnownRequest();
    void httpDateIsEnglish();
    void quotingAndEncoding_data();
    void quotingAndEncoding();
    void endpoints_data();
    void endpoints();

    // Answers.
    void parseAnswer_data();
    void parseAnswer();
    void entityBodyTypes();
    void failureReasons_data();
    void failureReasons();

    // Against the local table service.
    void createTableTwice();
    void entityLifecycle();
    void oddKeysRoundTrip_data();
    void oddKeysRoundTrip();
    void pagingFollowsContinuations();
    void batchWritesAllOrNothing();
    void wrongKeyRefused();
    void missingTableIsFailure();
    void connectionKeptAlive();

    // Against the fault server.
    void pagingWithEmptyPage();
    void misbehavingPagesFail_data();
    void misbehavingPagesFail();
    void answerPastTheCapFails();
    void transientRetried();
    void timeoutBounded();
    void noAccountNoTraffic();

private:
    std::unique_ptr<AzuriteFixture> m_azurite;
    // Created once in initTestCase and shared by every Azurite test; each test keeps apart by
    // using its own unique partition key.
    QString m_table;
};

void TestTableService::initTestCase()
{
    m_azurite = std::make_unique<AzuriteFixture>();
    QVERIFY2(m_azurite->ok(), qPrintable(m_azurite->error()));
    m_table = unique("t");
    TAzureTableService svc(devAccount(m_azurite->endpoint()));
    CloudError error;
    QVERIFY2(svc.CreateTable(m_table, &error), qPrintable(error.message));
}

void TestTableService::stringToSign()
{
    // The documented layout: VERB, Content-MD5, Content-Type, Date, CanonicalizedResource.
    QCOMPARE(TableProtocol::stringToSign(
                 "GET", {}, {}, "Sun, 11 Oct 2009 19:52:39 GMT", "/myaccount/mytable()"),
        QByteArray("GET\n\n\nSun, 11 Oct 2009 19:52:39 GMT\n/myaccount/mytable()"));
    // Only comp= of the query takes part.
    QCOMPARE(TableProtocol::canonicalizedResource(
                 QStringLiteral("myaccount"), "/mytable", "$filter=x&comp=acl&b=1"),
        QByteArray("/myaccount/mytable?comp=acl"));
    // A query with no comp= parameter adds nothing, so a filtered query signs the same resource as
    // an unfiltered one.
    QCOMPARE(TableProtocol::canonicalizedResource(
                 QStringLiteral("myaccount"), "/mytable()", "$filter=PartitionKey%20eq%20%27a%27"),
        QByteArray("/myaccount/mytable()"));
}

void TestTableService::signatureOfKnownRequest_data()
{
    // clang-format off
    // Expected values computed independently: openssl dgst -sha256 -mac HMAC over the same
    // text with the development account's key.
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<QByteArray>("resource");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("query") << QByteArray("GET") << QByteArray() << QByteArray("Sun, 11 Oct 2009 19:52:39 GMT") << QByteArray("/myaccount/mytable()") << QByteArray("s7xq7rLLP15XaLbVcy/RyVVwW7gOAVI0QFF264ebIbw=");
    // clang-format on
}

void TestTableService::signatureOfKnownRequest()
{
    QFETCH(QByteArray, verb);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, date);
    QFETCH(QByteArray, resource);
    QFETCH(QByteArray, expected);
    // The account key is held as base64 and is decoded to raw bytes before it serves as the HMAC
    // key.
    const QByteArray key = QByteArray::fromBase64(AzuriteFixture::Key);
    QCOMPARE(TableProtocol::signature(
                 key, TableProtocol::stringToSign(verb, {}, contentType, date, resource)),
        expected);

    // A whole request on the path-style endpoint: the account appears twice in the
    // resource, the key's quote doubled and encoded exactly as sent.
    TAzureTableService svc(devAccount(QStringLiteral("http://127.0.0.1:1/devstoreaccount1/")));
    // prepare gets a fixed UTC time so the date header and the Authorization value are
    // reproducible. The RowKey r'x becomes r''x by literal quoting, and each quote is then
    // percent-encoded as %27.
    const auto req = svc.prepare("PUT",
        "scans" + TableProtocol::entityKeyPath(QStringLiteral("s1"), QStringLiteral("r'x")), {},
        "application/json", QDateTime(QDate(2026, 7, 1), QTime(2, 0), Qt::UTC));
    QCOMPARE(req.url,
        QByteArray(
            "http://127.0.0.1:1/devstoreaccount1/scans(PartitionKey='s1',RowKey='r%27%27x')"));
    QCOMPARE(headerValue(req.headers, "x-ms-date"), QByteArray("Wed, 01 Jul 2026 02:00:00 GMT"));
    QCOMPARE(headerValue(req.headers, "Content-Type"), QByteArray("application/json"));
    QCOMPARE(
        headerValue(req.headers, "Accept"), QByteArray("application/json;odata=minimalmetadata"));
    QCOMPARE(headerValue(req.headers, "DataServiceVersion"), QByteArray("3.0"));
    QCOMPARE(headerValue(req.headers, "MaxDataServiceVersion"), QByteArray("3.0;NetFx"));
    // Only presence is checked, so the requested service version can change without editing this
    // test.
    QVERIFY(!headerValue(req.headers, "x-ms-version").isEmpty());
    QCOMPARE(headerValue(req.headers, "Authorization"),
        QByteArray("SharedKey devstoreaccount1:6E/ndsS61U+9FnC5584CZsfGLPH6OfcmykTOOThHNbQ="));
}

// A German default locale must not reach the day and month names, which stay English abbreviations
// followed by GMT. The default is put back to C at the end so later tests are not affected.
void TestTableService::httpDateIsEnglish()
{
    QLocale::setDefault(QLocale(QLocale::German));
    QCOMPARE(TableProtocol::httpDate(QDateTime(QDate(2009, 10, 11), QTime(19, 52, 39), Qt::UTC)),
        QByteArray("Sun, 11 Oct 2009 19:52:39 GMT"));
    QCOMPARE(TableProtocol::httpDate(QDateTime(QDate(2024, 2, 29), QTime(0, 0, 5), Qt::UTC)),
        QByteArray("Thu, 29 Feb 2024 00:00:05 GMT"));
    QLocale::setDefault(QLocale::c());
}

// quoteLiteral doubles single quotes and changes nothing else. entityKeyPath then percent-encodes
// the quoted key, including @, space, + and & and the UTF-8 bytes of non-ASCII letters, while the
// surrounding quotes, parentheses and comma stay literal.
void TestTableService::quotingAndEncoding_data()
{
    // clang-format off
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("literal");
    QTest::addColumn<QByteArray>("keyPath");
    QTest::newRow("plain") << "a@b.com" << "a@b.com" << QByteArray("(PartitionKey='a%40b.com',RowKey='r')");
    QTest::newRow("single quote") << "o'neil" << "o''neil" << QByteArray("(PartitionKey='o%27%27neil',RowKey='r')");
    QTest::newRow("double quote") << "a\"b" << "a\"b" << QByteArray("(PartitionKey='a%22b',RowKey='r')");
    QTest::newRow("space plus amp") << "a b+c&d" << "a b+c&d" << QByteArray("(PartitionKey='a%20b%2Bc%26d',RowKey='r')");
    QTest::newRow("unicode") << QString::fromUtf8("Zoë") << QString::fromUtf8("Zoë") << QByteArray("(PartitionKey='Zo%C3%AB',RowKey='r')");
    // clang-format on
}

void TestTableService::quotingAndEncoding()
{
    QFETCH(QString, key);
    QFETCH(QString, literal);
    QFETCH(QByteArray, keyPath);
    QCOMPARE(TableProtocol::quoteLiteral(key), literal);
    QCOMPARE(TableProtocol::entityKeyPath(key, QStringLiteral("r")), keyPath);
}

// An empty endpoint selects the public host built from the account name. A path-style endpoint
// keeps its path in the URL and in the signed resource, which then names the account first and the
// path's account second. A trailing slash on the endpoint is not doubled.
void TestTableService::endpoints_data()
{
    // clang-format off
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("resource");
    QTest::newRow("real account") << QString() << QByteArray("https://acct.table.core.windows.net/t()") << QByteArray("/acct/t()");
    QTest::newRow("path style") << "http://127.0.0.1:10002/devstoreaccount1" << QByteArray("http://127.0.0.1:10002/devstoreaccount1/t()") << QByteArray("/acct/devstoreaccount1/t()");
    QTest::newRow("trailing slash") << "https://acct.table.core.windows.net/" << QByteArray("https://acct.table.core.windows.net/t()") << QByteArray("/acct/t()");
    // clang-format on
}

// The expected signature is recomputed from each row's resource instead of being stored, so a row
// only states which canonical resource its endpoint form signs.
void TestTableService::endpoints()
{
    QFETCH(QString, endpoint);
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, resource);
    TAzureConnectionInfo c;
    c.AccountName = QStringLiteral("acct");
    c.AccountKey = QString::fromLatin1(AzuriteFixture::Key);
    c.Endpoint = endpoint;
    TAzureTableService svc(c);
    const QDateTime when(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    const auto req = svc.prepare("GET", "t()", {}, {}, when);
    QCOMPARE(req.url, url);
    const QByteArray sig = TableProtocol::signature(QByteArray::fromBase64(AzuriteFixture::Key),
        TableProtocol::stringToSign("GET", {}, {}, TableProtocol::httpDate(when), resource));
    QCOMPARE(headerValue(req.headers, "Authorization"), "SharedKey acct:" + sig);
}

void TestTableService::parseAnswer_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("rows"); // -1: unreadable
    QTest::newRow("entities") << QByteArray( R"({"odata.metadata":"m","value":[{"odata.etag":"e","PartitionKey":"p",)" R"("RowKey":"r","Timestamp@odata.type":"Edm.DateTime",)" R"("Timestamp":"2024-05-01T10:20:30.1234567Z","Count":7,"Lat":2.0,)" R"("Lon":-34.5,"Ok":true,"Big@odata.type":"Edm.Int64","Big":"12345678901"}]})") << 1;
    // An object holding a value array is a valid answer even when the array is empty, giving zero
    // rows.
    QTest::newRow("empty list") << QByteArray(R"({"value":[]})") << 0;
    // Every remaining body, whether HTML, truncated JSON, another shape, non-object entities, a
    // top-level array or nothing at all, must be rejected rather than read as zero rows.
    QTest::newRow("html") << QByteArray("<html><body>Bad gateway</body></html>") << -1;
    QTest::newRow("truncated") << QByteArray(R"({"value":[{"PartitionKey":"p","Row)") << -1;
    QTest::newRow("other shape") << QByteArray(R"({"items":[]})") << -1;
    QTest::newRow("value not a list") << QByteArray(R"({"value":{"a":1}})") << -1;
    QTest::newRow("entity not an object") << QByteArray(R"({"value":[1,2]})") << -1;
    QTest::newRow("top-level array") << QByteArray(R"([{"value":[]}])") << -1;
    QTest::newRow("empty body") << QByteArray() << -1;
    // clang-format on
}

void TestTableService::parseAnswer()
{
    QFETCH(QByteArray, body);
    QFETCH(int, rows);
    CloudError error;
    const auto parsed = TableProtocol::parseEntities(body, &error);
    if (rows < 0) {
        QVERIFY(!parsed);
        // All unreadable forms share this wording, whatever went wrong in the body.
        QVERIFY(error.message.contains(QLatin1String("could not be read")));
        return;
    }
    QVERIFY2(parsed, qPrintable(error.message));
    QCOMPARE(int(parsed->size()), rows);
    if (rows == 0)
        return;
    const TCloudTableRow &r = parsed->front();
    // odata.* annotations are dropped, not kept as columns.
    QVERIFY(!r.GetColumn(QStringLiteral("odata.etag")));
    // Looking up a column ignores case, so "timestamp" finds the Timestamp column.
    QCOMPARE(r.GetColumn(QStringLiteral("timestamp"))->Value,
        QStringLiteral("2024-05-01T10:20:30.1234567Z"));
    QCOMPARE(r.GetColumn(QStringLiteral("Timestamp"))->DataType, QStringLiteral("Edm.DateTime"));
    QCOMPARE(r.GetColumn(QStringLiteral("Count"))->Value, QStringLiteral("7"));
    // JSON 2.0 reads back as "2". Lon, a non-integer number, is typed Edm.Double without any
    // annotation. Big's type comes from its annotation, and its value stays exactly the string
    // that was sent.
    QCOMPARE(r.GetColumn(QStringLiteral("Lat"))->Value, QStringLiteral("2"));
    QCOMPARE(r.GetColumn(QStringLiteral("Lon"))->Value, QStringLiteral("-34.5"));
    QCOMPARE(r.GetColumn(QStringLiteral("Lon"))->DataType, QStringLiteral("Edm.Double"));
    QCOMPARE(r.GetColumn(QStringLiteral("Ok"))->Value, QStringLiteral("true"));
    QCOMPARE(r.GetColumn(QStringLiteral("Big"))->Value, QStringLiteral("12345678901"));
    QCOMPARE(r.GetColumn(QStringLiteral("Big"))->DataType, QStringLiteral("Edm.Int64"));
}

void TestTableService::entityBodyTypes()
{
    TCloudTableRow r = entity(QStringLiteral("p"), QStringLiteral("r"), QStringLiteral("n"));
    r.SetColumn(QStringLiteral("Date"), QStringLiteral("2019-07-01T02:00:00Z"),
        QStringLiteral("Edm.DateTime"));
    r.SetColumn(QStringLiteral("Count"), QStringLiteral("-3"), QStringLiteral("Edm.Int32"));
    r.SetColumn(QStringLiteral("Latitude"), QStringLiteral("2"), QStringLiteral("Edm.Double"));
    r.SetColumn(QStringLiteral("name"), QStringLiteral("again")); // replaces "Name"
    const QJsonObject o = QJsonDocument::fromJson(TableProtocol::entityBody(r)).object();
    QCOMPARE(o.value(QLatin1String("PartitionKey")).toString(), QStringLiteral("p"));
    QCOMPARE(o.value(QLatin1String("name")).toString(), QStringLiteral("again"));
    // Setting "name" replaced "Name", so column names match without regard to case, and the
    // spelling of the later call is the one written.
    QVERIFY(!o.contains(QLatin1String("Name")));
    QCOMPARE(o.value(QLatin1String("Date@odata.type")).toString(), QStringLiteral("Edm.DateTime"));
    QCOMPARE(o.value(QLatin1String("Count")).toInt(), -3);
    // An Edm.Int32 value is written as a bare JSON number with no type annotation.
    QVERIFY(!o.contains(QLatin1String("Count@odata.type")));
    // A whole Double must be typed, or the service would store an Int32.
    QCOMPARE(o.value(QLatin1String("Latitude")).toDouble(), 2.0);
    // Date carries its Edm.DateTime annotation as well.
    QCOMPARE(
        o.value(QLatin1String("Latitude@odata.type")).toString(), QStringLiteral("Edm.Double"));
    // PartitionKey is written without a type annotation.
    QVERIFY(!o.contains(QLatin1String("PartitionKey@odata.type")));
}

// expected is a substring of the message. A 403 gets the credentials wording, and other statuses
// read "status N (code: message)". The service's message is cut at its first line, which drops
// RequestId and Time. XML codes are found in either letter case, and a body with no recognisable
// reason reads "no reason given".
void TestTableService::failureReasons_data()
{
    // clang-format off
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");
    QTest::newRow("json error") << 404 << QByteArray(R"({"odata.error":{"code":"TableNotFound","message":)" R"({"lang":"en-US","value":"The table specified does )" R"(not exist.\nRequestId:1\nTime:x"}}})") << "status 404 (TableNotFound: The table specified does not exist.)";
    QTest::newRow("xml auth error") << 403 << QByteArray("<?xml version=\"1.0\"?>\n<Error>\n  <Code>AuthorizationFailure</Code>\n" "  <Message>Server failed to authenticate the request.\nRequestId:1" "</Message>\n</Error>") << "refused the storage account's credentials for the query (status 403, " "AuthorizationFailure: Server failed to authenticate the request.)";
    QTest::newRow("html page") << 503 << QByteArray("<html>busy</html>") << "status 503 (no reason given)";
    QTest::newRow("xml in lower case") << 400 << QByteArray("<?xml version=\"1.0\"?><error><code>InvalidInput</code><message>Bad value.</message></error>") << "status 400 (InvalidInput: Bad value.)";
    // clang-format on
}

void TestTableService::failureReasons()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    HttpResponse r;
    r.status = status;
    r.body = body;
    const QString reason = TableProtocol::describeFailure(r, "query").message;
    QVERIFY2(reason.contains(expected), qPrintable(reason));

    // The same refusal with the service's clock an hour from ours: the clock is named.
    r.headers.append(
        {"date", TableProtocol::httpDate(QDateTime::currentDateTimeUtc().addSecs(3600))});
    const CloudError skewed = TableProtocol::describeFailure(r, "query");
    if (status == 403) {
        QVERIFY2(skewed.message.contains(QLatin1String("this computer's clock is 60 minutes off")),
            qPrintable(skewed.message));
        QCOMPARE(skewed.kind, CloudErrorKind::Credentials);
    } else {
        QCOMPARE(skewed.message, reason);
    }
    // The header list is replaced, not appended to. A one-minute difference adds nothing to the
    // message for any status in the table.
    r.headers = {{"date", TableProtocol::httpDate(QDateTime::currentDateTimeUtc().addSecs(60))}};
    QCOMPARE(TableProtocol::describeFailure(r, "query").message, reason);

    // A transport error with no HTTP answer gives a NoConnection error, and unreachable() reports
    // true for it.
    HttpResponse none;
    none.transportError = QStringLiteral("Connection refused");
    const CloudError noAnswer = TableProtocol::describeFailure(none, "query");
    QCOMPARE(noAnswer.message,
        QStringLiteral("No connection to the table service for the query (Connection refused)."));
    QCOMPARE(noAnswer.kind, CloudErrorKind::NoConnection);
    QVERIFY(noAnswer.unreachable());
}

// Creating a table that already exists counts as success and leaves error empty.
void TestTableService::createTableTwice()
{
    TAzureTableService svc(devAccount(m_azurite->endpoint()));
    const QString t = unique("c");
    CloudError error;
    QVERIFY2(svc.CreateTable(t, &error), qPrintable(error.message));
    QVERIFY2(svc.CreateTable(t, &error), qPrintable(error.message));
    QVERIFY(error.isEmpty());
}

void TestTableService::entityLifecycle()
{
    TAzureTableService svc(devAccount(m_azurite->endpoint()));
    const QString pk = unique("p");
    CloudError error;

    QVERIFY(!svc.QueryEntity(m_table, pk, QStringLiteral("r1"), &error));
    QVERIFY2(error.isEmpty(), qPrintable(error.message)); // missing, not failed

    TCloudTableRow row = entity(pk, QStringLiteral("r1"), QStringLiteral("first"));
    row.SetColumn(QStringLiteral("Extra"), QStringLiteral("x"));
    QVERIFY2(svc.InsertEntity(m_table, row, &error), qPrintable(error.message));
    // A second insert of the same keys is refused, and said so.
    QVERIFY(!svc.InsertEntity(m_table, row, &error));
    QVERIFY2(error.message.contains(QLatin1String("409")), qPrintable(error.message));

    auto got = svc.QueryEntity(m_table, pk, QStringLiteral("r1"), &error);
    QVERIFY2(got, qPrintable(error.message));
    QCOMPARE(got->GetColumn(QStringLiteral("Name"))->Value, QStringLiteral("first"));
    // Timestamp was not sent, so it must have been added by the service on write.
    QVERIFY(got->GetColumn(QStringLiteral("Timestamp")));

    // Update replaces the whole entity: "Extra" is gone.
    QVERIFY2(svc.UpdateEntity(
                 m_table, entity(pk, QStringLiteral("r1"), QStringLiteral("second")), &error),
        qPrintable(error.message));
    got = svc.QueryEntity(m_table, pk, QStringLiteral("r1"), &error);
    QCOMPARE(got->GetColumn(QStringLiteral("Name"))->Value, QStringLiteral("second"));
    QVERIFY(!got->GetColumn(QStringLiteral("Extra")));

    // Update of a missing entity fails; insert-or-replace makes it.
    QVERIFY(!svc.UpdateEntity(m_table, entity(pk, QStringLiteral("r2")), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY2(svc.InsertOrReplaceEntity(
                 m_table, entity(pk, QStringLiteral("r2"), QStringLiteral("a")), &error),
        qPrintable(error.message));
    QVERIFY2(svc.InsertOrReplaceEntity(
                 m_table, entity(pk, QStringLiteral("r2"), QStringLiteral("b")), &error),
        qPrintable(error.message));
    // Two rows remain, r1 and r2. r2 sorts second and holds "b" from the replacing write.
    auto rows = svc.QueryEntities(m_table, QStringLiteral("PartitionKey eq '%1'").arg(pk), &error);
    QVERIFY2(rows, qPrintable(error.message));
    QCOMPARE(int(rows->size()), 2);
    QCOMPARE(rows->at(1).GetColumn(QStringLiteral("Name"))->Value, QStringLiteral("b"));

    QVERIFY2(
        svc.DeleteEntity(m_table, pk, QStringLiteral("r1"), &error), qPrintable(error.message));
    // After the delete, the lookup is absent again and error stays empty.
    QVERIFY(!svc.QueryEntity(m_table, pk, QStringLiteral("r1"), &error));
    QVERIFY(error.isEmpty());
}

// The keys need quoting or percent-encoding in the key path. "%20" must arrive as those three
// characters, not a space, and parentheses, comma and equals also appear in the path's own syntax.
void TestTableService::oddKeysRoundTrip_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("single quote") << "o'neil@farm.com.au";
    QTest::newRow("two single quotes") << "a''b";
    QTest::newRow("double quote") << "a\"b";
    QTest::newRow("space plus amp percent") << "a b+c&d%20e";
    QTest::newRow("unicode") << QString::fromUtf8("Zoë Ñandú");
    QTest::newRow("parens comma equals") << "f(x)=1,2";
}

void TestTableService::oddKeysRoundTrip()
{
    QFETCH(QString, key);
    TAzureTableService svc(devAccount(m_azurite->endpoint()));
    // The unique prefix keeps reruns from meeting old rows; the key also serves as RowKey and
    // Name.
    const QString pk = unique("k") + key;
    CloudError error;
    QVERIFY2(svc.InsertOrReplaceEntity(m_table, entity(pk, key, key), &error),
        qPrintable(error.message));
    const auto got = svc.QueryEntity(m_table, pk, key, &error);
    QVERIFY2(got, qPrintable(error.message));
    QCOMPARE(got->GetColumn(QStringLiteral("RowKey"))->Value, key);
    // The partition key can contain single quotes, so it is passed through quoteLiteral before
    // going into the filter.
    const auto rows = svc.QueryEntities(m_table,
        QStringLiteral("PartitionKey eq '%1'").arg(TableProtocol::quoteLiteral(pk)), &error);
    QVERIFY2(rows, qPrintable(error.message));
    QCOMPARE(int(rows->size()), 1);
    QCOMPARE(rows->front().GetColumn(QStringLiteral("PartitionKey"))->Value, pk);
}

void TestTableService::batchWritesAllOrNothing()
{
    TAzureTableService svc(devAccount(m_azurite->endpoint()));
    // Keys that need quoting and encoding inside the batch's request lines too.
    const QString pk = unique("b") + QStringLiteral("o'neil@farm & co");
    CloudError error;
    TCloudTableRow kept = entity(pk, QStringLiteral("m"), QStringLiteral("old"));
    kept.SetColumn(QStringLiteral("PhoneOnly"), QStringLiteral("keep me"));
    QVERIFY2(svc.InsertEntity(m_table, kept, &error), qPrintable(error.message));

    // Builds inserts r000 to r099 plus one merge of m, then drops r000, leaving r001 to r099 and
    // the merge.
    std::vector<TableBatchOp> ops;
    for (int i = 0; i < 100; ++i)
        ops.push_back({TableBatchOp::Insert,
            entity(pk, QStringLiteral("r%1").arg(i, 3, 10, QLatin1Char('0')),
                QStringLiteral("n%1").arg(i))});
    ops.push_back({TableBatchOp::Merge, entity(pk, QStringLiteral("m"), QStringLiteral("new"))});
    ops.erase(ops.begin()); // 100 in all
    // -2 is a sentinel, so the check below shows SubmitBatch really wrote -1 on success.
    int failedAt = -2;
    QVERIFY2(svc.SubmitBatch(m_table, ops, &failedAt, &error), qPrintable(error.message));
    QCOMPARE(failedAt, -1);
    auto rows = svc.QueryEntities(m_table,
        QStringLiteral("PartitionKey eq '%1'").arg(TableProtocol::quoteLiteral(pk)), &error);
    QVERIFY2(rows, qPrintable(error.message));
    // 100 rows: the entity m written earlier plus r001 to r099.
    QCOMPARE(int(rows->size()), 100);
    const auto merged = svc.QueryEntity(m_table, pk, QStringLiteral("m"), &error);
    QVERIFY2(merged, qPrintable(error.message));
    QCOMPARE(merged->GetColumn(QStringLiteral("Name"))->Value, QStringLiteral("new"));
    // The merge kept PhoneOnly, unlike UpdateEntity, which replaces the whole entity.
    QCOMPARE(merged->GetColumn(QStringLiteral("PhoneOnly"))->Value, QStringLiteral("keep me"));

    // One refused write (an insert of an existing entity, a merge into a missing one) leaves
    // every other write of the batch undone, and the failure names it.
    struct Case
    {
        TableBatchOp bad;
        const char *why;
    };
    const Case cases[] = {
        {{TableBatchOp::Insert, entity(pk, QStringLiteral("r050"))}, "409"},
        {{TableBatchOp::Merge, entity(pk, QStringLiteral("missing"))}, "404"},
    };
    for (const Case &c : cases) {
        // The bad operation is third, at index 2, after an InsertOrReplace and an insert that
        // would each succeed alone.
        std::vector<TableBatchOp> mixed
            = {{TableBatchOp::InsertOrReplace,
                   entity(pk, QStringLiteral("r001"), QStringLiteral("changed"))},
                {TableBatchOp::Insert, entity(pk, QStringLiteral("x1"))}, c.bad,
                {TableBatchOp::Insert, entity(pk, QStringLiteral("x2"))}};
        QVERIFY(!svc.SubmitBatch(m_table, mixed, &failedAt, &error));
        // failedAt is the zero-based index of the refused operation within the batch.
        QCOMPARE(failedAt, 2);
        QVERIFY2(error.message.contains(QLatin1String(c.why)), qPrintable(error.message));
        QVERIFY2(!error.message.contains(QLatin1String(": 2:")), qPrintable(error.message));
        QVERIFY(!svc.QueryEntity(m_table, pk, QStringLiteral("x1"), &error));
        // r001 still holds "n1" from the first batch, so the InsertOrReplace before the failure
        // was not kept.
        QCOMPARE(svc.QueryEntity(m_table, pk, QStringLiteral("r001"), &error)
                     ->GetColumn(QStringLiteral("Name"))
                     ->Value,
            QStringLiteral("n1"));
    }
}

void TestTableService::pagingFollowsContinuations()
{
    TAzureTableService svc(devAccount(m_azurite->endpoint()));
    const QString pk = unique("page");
    CloudError error;
    // 2100 rows need three pages, since one answer holds at most 1000.
    constexpr int n = 2100;
    for (int i = 0; i < n; ++i)
        QVERIFY2(svc.InsertOrReplaceEntity(
                     m_table, entity(pk, QString::asprintf("%05d", i), QString::number(i)), &error),
            qPrintable(error.message));

    const QString filter = QStringLiteral("PartitionKey eq '%1'").arg(pk);
    TCloudTableRows first;
    TableContinuation next;
    QVERIFY2(svc.queryPage(m_table, filter, {}, &first, &next, &error), qPrintable(error.message));
    QCOMPARE(int(first.size()), 1000); // one answer holds no more
    QVERIFY(!next.isEmpty());

    const auto all = svc.QueryEntities(m_table, filter, &error);
    QVERIFY2(all, qPrintable(error.message));
    QCOMPARE(int(all->size()), n);
    // RowKeys are zero-padded to five digits so string order matches numeric order. The combined
    // result must keep that order across page boundaries.
    for (int i = 0; i < n; ++i)
        QCOMPARE(all->at(size_t(i)).GetColumn(QStringLiteral("RowKey"))->Value,
            QString::asprintf("%05d", i));
}

void TestTableService::wrongKeyRefused()
{
    TAzureConnectionInfo c = devAccount(m_azurite->endpoint());
    // Changing only the first four base64 characters keeps the key decodable but wrong, so
    // requests are still signed and sent, and the service refuses them with 403.
    c.AccountKey = QStringLiteral("AAAA") + c.AccountKey.mid(4);
    TAzureTableService svc(c);
    CloudError error;
    // An empty filter queries the whole table.
    QVERIFY(!svc.QueryEntities(m_table, {}, &error));
    QVERIFY2(error.message.contains(QLatin1String("refused"))
            && error.message.contains(QLatin1String("403")),
        qPrintable(error.message));
    QVERIFY(!svc.InsertOrReplaceEntity(
        m_table, entity(QStringLiteral("p"), QStringLiteral("r")), &error));
    QVERIFY(error.message.contains(QLatin1String("403")));
}

void TestTableService::missingTableIsFailure()
{
    TAzureTableService svc(devAccount(m_azurite->endpoint()));
    CloudError error;
    QVERIFY(!svc.QueryEntities(QStringLiteral("nosuchtable"), {}, &error));
    QVERIFY2(error.message.contains(QLatin1String("404")), qPrintable(error.message));
    // A missing entity in an existing table gives no row and an empty error. A missing table must
    // instead give no row and a set error.
    QVERIFY(!svc.QueryEntity(
        QStringLiteral("nosuchtable"), QStringLiteral("p"), QStringLiteral("r"), &error));
    QVERIFY2(!error.isEmpty(), "a missing table must not read as a missing entity");
}

void TestTableService::connectionKeptAlive()
{
    TAzureTableService svc(devAccount(m_azurite->endpoint()));
    const QString pk = unique("ka");
    CloudError error;
    // The ten writes and the following query must all travel over the one connection the client
    // opened.
    for (int i = 0; i < 10; ++i)
        QVERIFY(svc.InsertOrReplaceEntity(m_table, entity(pk, QString::number(i)), &error));
    QVERIFY(svc.QueryEntities(m_table, QStringLiteral("PartitionKey eq '%1'").arg(pk), &error));
    QCOMPARE(svc.http().connectionsOpened(), 1L);
}

// Three scripted answers. The first returns row a with both continuation headers. The second
// returns an empty page with only a new partition key, its header name in capitals. The third
// returns row b with no continuation, which ends the query.
void TestTableService::pagingWithEmptyPage()
{
    FaultServer server;
    server.setHandler([](const httplib::Request &req, httplib::Response &res) {
        res.status = 200;
        const std::string npk = req.get_param_value("NextPartitionKey");
        if (npk.empty()) {
            res.set_header("x-ms-continuation-NextPartitionKey", "1!8!cA--");
            res.set_header("x-ms-continuation-NextRowKey", "1!4!cg--");
            res.set_content(R"({"value":[{"PartitionKey":"p","RowKey":"a"}]})", "application/json");
        } else if (npk == "1!8!cA--") {
            // An empty page that still carries a continuation.
            res.set_header("X-MS-CONTINUATION-NEXTPARTITIONKEY", "2!8!cA--");
            res.set_content(R"({"value":[]})", "application/json");
        } else {
            res.set_content(R"({"value":[{"PartitionKey":"p","RowKey":"b"}]})", "application/json");
        }
    });
    // The path-style endpoint points the client at the fault server as if it were the development
    // account.
    TAzureTableService svc(devAccount(QString::fromLatin1(server.url()) + "/devstoreaccount1"));
    CloudError error;
    // The filter's trailing space must reach the server unchanged on every page.
    const auto rows = svc.QueryEntities(
        QStringLiteral("scans"), QStringLiteral("PartitionKey eq 'p' "), &error);
    QVERIFY2(rows, qPrintable(error.message));
    QCOMPARE(int(rows->size()), 2);
    const auto reqs = server.requests();
    QCOMPARE(int(reqs.size()), 3);
    // The original filter is sent beside the continuation.
    QCOMPARE(reqs[1].get_param_value("$filter"), std::string("PartitionKey eq 'p' "));
    QCOMPARE(reqs[1].get_param_value("NextRowKey"), std::string("1!4!cg--"));
    QCOMPARE(reqs[2].get_param_value("NextPartitionKey"), std::string("2!8!cA--"));
    // A continuation without NextRowKey must not carry over the row key from the previous page.
    QVERIFY(!reqs[2].has_param("NextRowKey"));
}

// Lets QTest carry a list of tokens in a data column.
Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {
// Which rows each fault-server page returns in misbehavingPagesFail.
enum class PageBody {
    Empty,
    SameEntity, // the same entity on every page
    NewEntity, // one entity a page, each new
};
} // namespace
Q_DECLARE_METATYPE(PageBody)

// Pages as a broken or hostile service sends them: each request gets the next continuation of
// the list (empty: the last page; no list: a fresh one every time, for ever), after a delay.
// The limits are the shipped ones.
void TestTableService::misbehavingPagesFail_data()
{
    // tokens are the continuations in request order, says is a substring of the expected error,
    // and requests is how many requests the server must see before the query gives up.
    QTest::addColumn<std::vector<std::string>>("tokens");
    QTest::addColumn<PageBody>("body");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("says");
    QTest::addColumn<int>("requests");
    using V = std::vector<std::string>;
    // clang-format off
    QTest::newRow("token repeated") << V {"A", "A"} << PageBody::Empty << 0 << "repeated a continuation" << 2;
    QTest::newRow("tokens cycle") << V {"A", "B", "A", "B"} << PageBody::Empty << 0 << "repeated a continuation" << 3;
    // Three pages each hold entity p / r. The query must fail and name that entity after three
    // requests.
    QTest::newRow("page sent again") << V {"A", "B", ""} << PageBody::SameEntity << 0 << "sent the entity p / r twice" << 3;
    // With no list each answer gets a fresh token, so paging would never end. The message counts
    // 21 empty pages in a row, and the server sees 22 requests.
    QTest::newRow("empty pages for ever") << V {} << PageBody::Empty << 0 << "sent 21 empty pages in a row" << 22;
    // One new entity a page with no end. The message compares 102 pages against 101 entities, and
    // the server sees 102 requests.
    QTest::newRow("an entity a page for ever") << V {} << PageBody::NewEntity << 0 << "sent more pages (102) than its 101 entities could fill" << 102;
    // Each answer waits 4.5 s, so the query must stop on total time rather than on page count,
    // after 15 requests.
    QTest::newRow("slow empty pages") << V {} << PageBody::Empty << 4500 << "took longer than 60 s for 0 entities" << 15;
    // clang-format on
}

void TestTableService::misbehavingPagesFail()
{
    QFETCH(std::vector<std::string>, tokens);
    QFETCH(PageBody, body);
    QFETCH(int, delayMs);
    QFETCH(QString, says);
    QFETCH(int, requests);
    FaultServer server;
    // Numbers the requests in arrival order. It is atomic because the handler is written to run
    // apart from the test thread.
    std::atomic<int> calls = 0;
    server.setHandler([&](const httplib::Request &, httplib::Response &res) {
        const int n = calls++;
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        res.status = 200;
        // The token for request n is T<n> when no list is given, otherwise the nth listed token,
        // and none once the list runs out, which marks the last page.
        const std::string token = tokens.empty() ? "T" + std::to_string(n)
            : size_t(n) < tokens.size()          ? tokens[size_t(n)]
                                                 : std::string();
        if (!token.empty())
            res.set_header("x-ms-continuation-NextPartitionKey", token);
        // NewEntity gives request n the row key r<n>, so no entity ever repeats across pages.
        const std::string rowKey = body == PageBody::NewEntity ? "r" + std::to_string(n) : "r";
        res.set_content(body == PageBody::Empty
                ? std::string(R"({"value":[]})")
                : R"({"value":[{"PartitionKey":"p","RowKey":")" + rowKey + R"("}]})",
            "application/json");
    });
    TAzureTableService svc(devAccount(QString::fromLatin1(server.url())));
    CloudError error;
    // queryAllPages hands each page to the callback. The empty callback discards the pages, so
    // only the failure is checked.
    QVERIFY(!svc.queryAllPages(
        QStringLiteral("scans"), QStringLiteral("PartitionKey eq 'p'"), [](TCloudTableRows &&) {},
        &error));
    QVERIFY2(error.message.contains(says), qPrintable(error.message));
    // Each of these paging failures is Unreadable, never a connection error.
    QCOMPARE(error.kind, CloudErrorKind::Unreadable);
    QCOMPARE(int(server.requests().size()), requests);
}

void TestTableService::answerPastTheCapFails()
{
    FaultServer server;
    // A 3 MB Name value makes the single answer larger than the 2 MB cap set below.
    const std::string big = R"({"value":[{"PartitionKey":"p","RowKey":"r","Name":")"
        + std::string(3 * 1024 * 1024, 'x') + R"("}]})";
    server.setHandler(FaultServer::status(200, big));
    TAzureTableService svc(devAccount(QString::fromLatin1(server.url())));
    svc.http().setMaxBody(2 * 1024 * 1024);
    svc.http().setRetryPolicy({3, 10ms, 2.0});
    CloudError error;
    QVERIFY(!svc.QueryEntities(QStringLiteral("scans"), {}, &error));
    QCOMPARE(error.kind, CloudErrorKind::Unreadable);
    QVERIFY2(error.message.contains(QLatin1String("larger than 2 MB")), qPrintable(error.message));
    // Not worth another try: it would be as large again.
    QCOMPARE(int(server.requests().size()), 1);
    // Below the cap it reads.
    svc.http().setMaxBody(4 * 1024 * 1024);
    QVERIFY2(svc.QueryEntities(QStringLiteral("scans"), {}, &error), qPrintable(error.message));
}

// The first two answers are 503 HTML pages and the third succeeds. The query passes only if both
// failures are tried again, with exactly three calls in all.
void TestTableService::transientRetried()
{
    FaultServer server;
    std::atomic<int> calls = 0;
    server.setHandler([&](const httplib::Request &, httplib::Response &res) {
        if (++calls < 3) {
            res.status = 503;
            res.set_content("<html>busy</html>", "text/html");
        } else {
            res.status = 200;
            res.set_content(R"({"value":[]})", "application/json");
        }
    });
    TAzureTableService svc(devAccount(QString::fromLatin1(server.url())));
    svc.http().setRetryPolicy({4, 10ms, 2.0});
    CloudError error;
    QVERIFY2(svc.QueryEntities(QStringLiteral("scans"), {}, &error), qPrintable(error.message));
    QCOMPARE(calls.load(), 3);
}

void TestTableService::timeoutBounded()
{
    FaultServer server;
    // The server waits 2000 ms before each answer. With the timeouts and retry policy set below,
    // the query must fail as "No connection".
    server.setHandler(FaultServer::slow(2000ms, 200, R"({"value":[]})"));
    TAzureTableService svc(devAccount(QString::fromLatin1(server.url())));
    svc.http().setTimeouts(1000ms, 200ms);
    svc.http().setRetryPolicy({2, 10ms, 2.0});
    QElapsedTimer t;
    t.start();
    CloudError error;
    QVERIFY(!svc.QueryEntities(QStringLiteral("scans"), {}, &error));
    QVERIFY(error.message.startsWith(QLatin1String("No connection")));
    // The whole failed query, retries included, must finish in well under the server's 2 s delay
    // per answer.
    QVERIFY(t.elapsed() < 1500);
}

// A connection with an endpoint but no account name or key must fail before anything is sent. The
// server's empty request log shows that nothing reached it.
void TestTableService::noAccountNoTraffic()
{
    FaultServer server;
    server.setHandler(FaultServer::status(200, R"({"value":[]})"));
    TAzureConnectionInfo c;
    c.Endpoint = QString::fromLatin1(server.url());
    TAzureTableService svc(c);
    CloudError error;
    QVERIFY(!svc.QueryEntities(QStringLiteral("scans"), {}, &error));
    QVERIFY(error.message.contains(QLatin1String("no storage account")));
    QVERIFY(server.requests().empty());
}

QTEST_GUILESS_MAIN(TestTableService)
#include "tst_tableservice.moc"
