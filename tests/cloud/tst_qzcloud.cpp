/*
 * Tests the cloud table layer in three groups: account selection at start-up, pure conversions
 * between rows and records, and stores, queries and merges against a local Azurite emulator. A
 * separate set of tests points the endpoint at a FaultServer to check failure reporting.
 * initTestCase starts the emulator and creates the tables once. init re-exports the emulator's
 * environment, sets Sydney time and restarts the connection with 'S' before every test, so a test
 * that redirects KESTRUN_TABLE_ENDPOINT leaves nothing behind. The shared state is the global
 * azConn/TableService pair, which AzureStart sets and AzureStop clears.
 */
#include "AzuriteFixture.h"
#include "FaultServer.h"
#include "TestHome.h"
#include "qzCloud.h"
#include "qzConfig.h"
#include "qzUtils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUuid>

using namespace std::chrono_literals;

namespace {
// Appends the first 12 hex digits of a fresh UUID (Id128 has no braces or dashes) to the prefix.
// Partition and row keys then differ on every run, so tests sharing one emulator never read each
// other's rows.
QString unique(const char *prefix)
{
    return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// Reads the fields as wall-clock time in the process's current zone, which init sets to Sydney.
// The same fields therefore give different UTC instants in March (UTC+11) and July (UTC+10).
TDateTime local(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return fromQDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime));
}

// Columns are set without a data type and in list order, so the rows look like untyped service
// properties.
TCloudTableRow rowOf(std::initializer_list<std::pair<const char *, const char *>> props)
{
    TCloudTableRow r;
    for (const auto &[name, value] : props)
        r.SetColumn(QString::fromUtf8(name), QString::fromUtf8(value));
    return r;
}

// Fills every field so each column gets a value. Name carries an en dash and double quotes to test
// UTF-8 and JSON escaping, and Value3Default stays null to check that an empty string round-trips.
// The 250 ms in Date are dropped on write, as sessionRoundTrip shows.
TScanSession sampleSession(const QString &email)
{
    TScanSession s;
    s.Creator = email;
    s.Uid = unique("sess-");
    s.Date = local(2024, 3, 15, 9, 30, 12, 250);
    s.Name = QStringLiteral("Weaners – \"north\" paddock");
    s.Count = 42;
    s.PromptOption = QStringLiteral("P2");
    s.Value1Name = QStringLiteral("Weight");
    s.Value1Format = QStringLiteral("N");
    s.Value1Default = QStringLiteral("0");
    s.Value2Name = QStringLiteral("Pen");
    s.Value2Format = QStringLiteral("T");
    s.Value2Default = QStringLiteral("A");
    s.Value3Name = QStringLiteral("Treatment");
    s.Value3Format = QStringLiteral("L");
    s.Value3Default = QString();
    s.MStatus = QStringLiteral("M");
    s.DStatus = QStringLiteral("D");
    return s;
}

// Every value is derived from i, so each scan is reproducible. For i = 7, Uid is "scan-00007",
// VisibleID is "1007" and Eid is 982000420103757. The Eid cycles through 100 values because of i %
// 100. The zero padding keeps lexical RowKey order equal to numeric order up to 99999. Longitude
// has 15 significant digits to test exact double round-trips.
TScan sampleScan(const QString &sessionUid, int i)
{
    TScan s;
    s.SessionUid = sessionUid;
    s.Uid = QString::asprintf("scan-%05d", i);
    s.Eid = QString::number(982000420103750LL + i % 100);
    s.VisibleID = QString::number(1000 + i);
    s.Date = local(2024, 3, 15, 10, 0, 0) + i / 86400.0;
    s.Latitude = -34.5;
    s.Longitude = 146.123456789012;
    s.Value1 = QStringLiteral("312.5");
    s.Value2 = QStringLiteral("A");
    s.Value3 = QString();
    s.PremiseId = QStringLiteral("NE123456");
    s.Creator = QStringLiteral("farmer@example.com");
    s.Sequence = i;
    s.MStatus = QStringLiteral("m");
    s.DStatus = QString();
    s.Herdcode = QStringLiteral("HX01");
    return s;
}

// Closes the cloud connection before a test's fault server goes, which would otherwise
// wait for the kept-alive connection to time out.
struct StopCloudFirst
{
    // Declared after the FaultServer in each test, so it is destroyed first and runs before the
    // server's destructor.
    ~StopCloudFirst() { AzureStop(); }
};
} // namespace

class TestQzCloud : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void startSelectsAccount_data();
    void startSelectsAccount();
    void startWithoutCredentialsFails();
    void notStarted();

    void reQuoteAndFilter_data();
    void reQuoteAndFilter();
    void intReader_data();
    void intReader();
    void floatReader_data();
    void floatReader();
    void dateReader_data();
    void dateReader();
    void createFromSparseRows();
    void createSessionTimeStamp();
    void toTableRowLayouts();
    void doublesIgnoreLocale();
    void skippedHourNotStored();
    void writtenBody();

    void sessionRoundTrip();
    void scanAndLookupRoundTrip();
    void storeReplaces();
    void filterMatchesKeyExactly_data();
    void filterMatchesKeyExactly();
    void emptyKeyReadsNothing();
    void mergeKeepsWhatThePhoneOwns();
    void mergeNeverRecreates();
    void importCreatesOrMerges();
    void largeSessionAllPages();
    void emptyPartitionIsNoFailure();
    void failedQueriesSayWhy_data();
    void failedQueriesSayWhy();
    void failureOnLaterPage_data();
    void failureOnLaterPage();
    void storeUnreachable();
    void entityExists();

private:
    // Holds the test home directory for the whole run; created before the emulator.
    std::unique_ptr<TestHome> m_home;
    // Holds the emulator for the whole run; its exportEnv supplies the endpoint and credentials
    // that AzureStart reads.
    std::unique_ptr<AzuriteFixture> m_azurite;
};

// Stops the whole run if the emulator did not come up. This matters because every later test that
// touches the tables relies on it.
void TestQzCloud::initTestCase()
{
    m_home = std::make_unique<TestHome>();
    m_azurite = std::make_unique<AzuriteFixture>();
    QVERIFY2(m_azurite->ok(), qPrintable(m_azurite->error()));
    // The environment must be exported before AzureStart, which takes its endpoint and credentials
    // from it.
    m_azurite->exportEnv();
    AzureStart('S');
    CloudError error;
    // Tables are created once here and not per test, so tests use unique keys instead of clearing
    // tables.
    QVERIFY2(AzureCreateTables(&error), qPrintable(error.message));
}

void TestQzCloud::init()
{
    // Every expected local time in these tests assumes Sydney, including the daylight-saving gap
    // in skippedHourNotStored.
    setTimeZone("Australia/Sydney");
    // Restores the endpoint and credentials that earlier tests overwrote with qputenv or
    // qunsetenv. The stop and start that follow make the new connection read them.
    m_azurite->exportEnv();
    AzureStop();
    AzureStart('S');
}

void TestQzCloud::cleanupTestCase()
{
    AzureStop();
}

// 'S' and 'B' select the compiled credentials unless all three KESTRUN_TABLE_ variables override
// them. Any other character, including lowercase 's', gives an empty account and key and ignores
// the overrides.
void TestQzCloud::startSelectsAccount_data()
{
    // clang-format off
    QTest::addColumn<char>("which");
    QTest::addColumn<bool>("overrides");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("key");
    QTest::newRow("S compiled") << 'S' << false << KESTRUN_ACCOUNT_NAME_SCAN << KESTRUN_ACCOUNT_KEY_SCAN;
    QTest::newRow("B compiled") << 'B' << false << KESTRUN_ACCOUNT_NAME_PELLAM << KESTRUN_ACCOUNT_KEY_PELLAM;
    QTest::newRow("S overridden") << 'S' << true << "override" << "b3ZlcnJpZGU=";
    QTest::newRow("B overridden") << 'B' << true << "override" << "b3ZlcnJpZGU=";
    QTest::newRow("other") << 'X' << false << "" << "";
    QTest::newRow("other ignores overrides") << 's' << true << "" << "";
    // clang-format on
}

// Clears the three variables first so that the compiled values are what the "compiled" rows
// compare against. init restores them for the next test.
void TestQzCloud::startSelectsAccount()
{
    QFETCH(char, which);
    QFETCH(bool, overrides);
    QFETCH(QString, account);
    QFETCH(QString, key);
    qunsetenv("KESTRUN_TABLE_ENDPOINT");
    qunsetenv("KESTRUN_TABLE_ACCOUNT");
    qunsetenv("KESTRUN_TABLE_KEY");
    if (overrides) {
        qputenv("KESTRUN_TABLE_ENDPOINT", "https://override.table.core.windows.net/");
        qputenv("KESTRUN_TABLE_ACCOUNT", "override");
        qputenv("KESTRUN_TABLE_KEY", "b3ZlcnJpZGU=");
    }
    AzureStop();
    AzureStart(which);
    // The protocol is expected to be https in every row, including the overridden endpoint.
    QVERIFY(azConn && TableService);
    QCOMPARE(azConn->Protocol, QStringLiteral("https"));
    QCOMPARE(azConn->AccountName, account);
    QCOMPARE(azConn->AccountKey, key);
    QCOMPARE(azConn->Endpoint,
        overrides ? QStringLiteral("https://override.table.core.windows.net/")
                  : QStringLiteral(KESTRUN_TABLE_ENDPOINT));
    // AzureStop clears both globals; the second call checks that stopping twice does no harm.
    AzureStop();
    QVERIFY(!azConn && !TableService);
    AzureStop(); // harmless without a connection
}

// Start-up with an unknown account character must make every call fail before any request is sent.
// The server answers 200 with an empty list, so the only thing that would catch a request slipping
// out is the empty request log at the end.
void TestQzCloud::startWithoutCredentialsFails()
{
    FaultServer server;
    StopCloudFirst stop;
    server.setHandler(FaultServer::status(200, R"({"value":[]})"));
    qputenv("KESTRUN_TABLE_ENDPOINT", server.url());
    AzureStop();
    AzureStart('?');
    CloudError error;
    QVERIFY(AzureQueryScanSessions(QStringLiteral("a@b.com"), &error).empty());
    QVERIFY(!error.isEmpty());
    QVERIFY(!AzureStore(sampleSession(QStringLiteral("a@b.com")), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(server.requests().empty());
}

// With no connection, each entry point reports failure instead of dereferencing the null globals:
// queries return empty, and stores and existence checks return false.
void TestQzCloud::notStarted()
{
    AzureStop();
    CloudError error;
    QVERIFY(AzureQueryLookups(QStringLiteral("a@b.com"), &error).empty());
    QVERIFY(error.message.contains(QLatin1String("not started")));
    QVERIFY(!AzureStore(TVisIDLookup(), &error));
    QVERIFY(!EntityExists(CloudTables::Lookups, QStringLiteral("a"), QStringLiteral("b"), &error));
    QVERIFY(!QueryEntities(CloudTables::Lookups, {}, &error));
}

// The filter always ends with a space. Single quotes are doubled, double quotes pass unchanged,
// and an empty key yields an empty filter. The injection row shows the crafted text staying inside
// one quoted literal.
void TestQzCloud::reQuoteAndFilter_data()
{
    // clang-format off
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("filter");
    QTest::newRow("plain") << "farmer@example.com" << "PartitionKey eq 'farmer@example.com' ";
    QTest::newRow("single quote doubled") << "o'neil@x.com" << "PartitionKey eq 'o''neil@x.com' ";
    QTest::newRow("double quote kept") << "a\"b@x.com" << "PartitionKey eq 'a\"b@x.com' ";
    QTest::newRow("injection stays inside") << "x' or PartitionKey ne 'x" << "PartitionKey eq 'x'' or PartitionKey ne ''x' ";
    QTest::newRow("empty: whole table") << "" << "";
    // clang-format on
}

void TestQzCloud::reQuoteAndFilter()
{
    QFETCH(QString, key);
    QFETCH(QString, filter);
    QCOMPARE(PartitionFilter(key), filter);
    // ReQuote doubles every single quote, even ones already doubled: "''" becomes "''''". A key
    // must therefore be quoted exactly once.
    QCOMPARE(ReQuote(QStringLiteral("a'b\"c''")), QStringLiteral("a''b\"c''''"));
}

// The reader returns 0 for anything that is not a whole int32. That covers letters, fractions,
// 99999999999 (above 2147483647), an empty value and a missing column.
void TestQzCloud::intReader_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("expected");
    QTest::newRow("number") << "42" << true << 42;
    QTest::newRow("negative") << "-7" << true << -7;
    QTest::newRow("missing") << "" << false << 0;
    QTest::newRow("empty") << "" << true << 0;
    QTest::newRow("letters") << "12ab" << true << 0;
    QTest::newRow("fraction") << "2.5" << true << 0;
    QTest::newRow("too big") << "99999999999" << true << 0;
}

void TestQzCloud::intReader()
{
    QFETCH(QString, text);
    QFETCH(bool, present);
    QFETCH(int, expected);
    TCloudTableRow r;
    if (present)
        r.SetColumn(QStringLiteral("Count"), text, QStringLiteral("Edm.Int32"));
    // Written as "Count" and read as "count", so column lookup ignores case.
    QCOMPARE(GetColIntValue(r, QStringLiteral("count")), expected);
}

// Under a German default locale, where the comma is the decimal separator, only dot notation
// parses. "-34,5" and "NaN" read as 0, the same as a missing column.
void TestQzCloud::floatReader_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("present");
    QTest::addColumn<double>("expected");
    QTest::newRow("negative") << "-34.5" << true << -34.5;
    QTest::newRow("whole") << "2" << true << 2.0;
    QTest::newRow("exponent") << "1.5e2" << true << 150.0;
    QTest::newRow("comma is no separator") << "-34,5" << true << 0.0;
    QTest::newRow("letters") << "north" << true << 0.0;
    QTest::newRow("not a number") << "NaN" << true << 0.0;
    QTest::newRow("missing") << "" << false << 0.0;
}

void TestQzCloud::floatReader()
{
    QFETCH(QString, text);
    QFETCH(bool, present);
    QFETCH(double, expected);
    // Switches the default locale so that any parse relying on QLocale would accept the comma and
    // fail the comma row.
    QLocale::setDefault(QLocale(QLocale::German));
    TCloudTableRow r;
    if (present)
        r.SetColumn(QStringLiteral("Latitude"), text, QStringLiteral("Edm.Double"));
    // "LATITUDE" finds the "Latitude" column, another case-insensitive lookup.
    QCOMPARE(GetColFloatValue(r, QStringLiteral("LATITUDE")), expected);
    QLocale::setDefault(QLocale::c());
}

// With isUTC true the value stays UTC; with it false the value is converted to Sydney time. For
// example, 02:00Z is 12:00 local in July and 13:00 in January. The seven-digit fraction is
// truncated to 999 ms, not rounded up to the next second. An explicit offset is applied
// (04:00+02:00 is 02:00Z), and a missing zone counts as UTC.
void TestQzCloud::dateReader_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isUTC");
    QTest::addColumn<QDateTime>("expected"); // invalid: NullDate
    const QDateTime none;
    // Sydney is UTC+10 in July, UTC+11 in January.
    QTest::newRow("utc") << "2019-07-01T02:00:00Z" << true << QDateTime(QDate(2019, 7, 1), QTime(2, 0), Qt::UTC);
    QTest::newRow("to local") << "2019-07-01T02:00:00Z" << false << QDateTime(QDate(2019, 7, 1), QTime(12, 0), Qt::LocalTime);
    QTest::newRow("to local summer") << "2019-01-01T02:00:00Z" << false << QDateTime(QDate(2019, 1, 1), QTime(13, 0), Qt::LocalTime);
    QTest::newRow("service fraction") << "2024-05-01T10:20:30.9999999Z" << true << QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30, 999), Qt::UTC);
    QTest::newRow("offset") << "2019-07-01T04:00:00+02:00" << true << QDateTime(QDate(2019, 7, 1), QTime(2, 0), Qt::UTC);
    QTest::newRow("no zone is utc") << "2019-07-01T02:00:00" << true << QDateTime(QDate(2019, 7, 1), QTime(2, 0), Qt::UTC);
    // Sixteen characters, up to the minutes, is the shortest accepted form; the 15-character row
    // that follows reads as NullDate.
    QTest::newRow("16 characters") << "2019-07-01T02:00" << true << QDateTime(QDate(2019, 7, 1), QTime(2, 0), Qt::UTC);
    QTest::newRow("15 characters") << "2019-07-01T02:0" << true << none;
    QTest::newRow("date only") << "2019-07-01" << true << none;
    QTest::newRow("garbage") << "not a date at all, really" << true << none;
    // February 30 is rejected outright rather than rolled over into March.
    QTest::newRow("impossible") << "2019-02-30T02:00:00Z" << true << none;
    QTest::newRow("missing") << QString() << true << none;
    // clang-format on
}

// A null text means no column at all, which is kept apart from a column holding an empty string.
void TestQzCloud::dateReader()
{
    QFETCH(QString, text);
    QFETCH(bool, isUTC);
    QFETCH(QDateTime, expected);
    TCloudTableRow r;
    if (!text.isNull())
        r.SetColumn(QStringLiteral("Date"), text, QStringLiteral("Edm.DateTime"));
    const TDateTime got = GetColDateTime(r, QStringLiteral("date"), isUTC);
    // An invalid expected value stands for NullDate. Otherwise the result is compared in the
    // expected value's own time spec, UTC or local.
    if (!expected.isValid())
        QCOMPARE(got, NullDate);
    else
        QCOMPARE(toQDateTime(got, expected.timeSpec()), expected);
}

// Rows from the service may lack columns or hold values of the wrong kind. Each field then falls
// back to its empty value: Id stays 0 because cloud rows carry no local id, "lots" gives a Count
// of 0, and a date-only Date gives NullDate.
void TestQzCloud::createFromSparseRows()
{
    const TScanSession s = CreateScanSession(rowOf({{"PartitionKey", "a@b.com"}, {"RowKey", "u1"},
        {"Count", "lots"}, {"Date", "2019-07-01"}, {"Name", "Heifers"}}));
    QCOMPARE(s.Id, 0);
    QCOMPARE(s.Creator, QStringLiteral("a@b.com"));
    QCOMPARE(s.Uid, QStringLiteral("u1"));
    QCOMPARE(s.Name, QStringLiteral("Heifers"));
    QCOMPARE(s.Count, 0);
    QCOMPARE(s.Date, NullDate);
    QCOMPARE(s.TimeStamp, NullDate);
    QVERIFY(s.Value1Name.isEmpty() && s.DStatus.isEmpty());

    // The scan's Uid comes from RowKey, and its SessionUid from PartitionKey. A stray "Uid"
    // property is ignored.
    const TScan sc = CreateScan(rowOf({{"PartitionKey", "u1"}, {"RowKey", "s1"}, {"Uid", "other"},
        {"Longitude", "x"}, {"Sequence", "3"}, {"VisibleID", "V9"}}));
    QCOMPARE(sc.SessionUid, QStringLiteral("u1"));
    QCOMPARE(sc.Uid, QStringLiteral("s1")); // from RowKey, not from "Uid"
    QCOMPARE(sc.Latitude, 0.0);
    QCOMPARE(sc.Longitude, 0.0);
    QCOMPARE(sc.Sequence, 3);
    QCOMPARE(sc.VisibleID, QStringLiteral("V9"));
    QCOMPARE(sc.Date, NullDate);

    // An entirely empty row still yields a lookup, with empty strings and NullDate.
    const TVisIDLookup l = CreateVisIDLookup(TCloudTableRow());
    QCOMPARE(l.Creator, QString());
    QCOMPARE(l.Date, NullDate);
    QCOMPARE(l.TimeStamp, NullDate);
}

void TestQzCloud::createSessionTimeStamp()
{
    // A property of the phone's spelled "TimeStamp" is not the service's Timestamp.
    const TScanSession s = CreateScanSession(
        rowOf({{"PartitionKey", "a@b.com"}, {"RowKey", "u"}, {"TimeStamp", "2019-01-01T00:00:00Z"},
            {"Timestamp", "2024-05-01T10:20:30.1234567Z"}, {"Date", "2024-05-01T00:30:00.500Z"}}));
    // TimeStamp takes the service's Timestamp with the fractional seconds cut off:
    // 10:20:30.1234567 becomes 10:20:30.
    QCOMPARE(toQDateTime(s.TimeStamp, Qt::UTC),
        QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30), Qt::UTC));
    // CloudStampMs keeps the same instant to the millisecond: .1234567 gives 123 ms, truncated.
    QCOMPARE(s.CloudStampMs,
        QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30, 123), Qt::UTC).toMSecsSinceEpoch());
    // Date in local time (Sydney, UTC+10), milliseconds kept.
    QCOMPARE(toQDateTime(s.Date), QDateTime(QDate(2024, 5, 1), QTime(10, 30, 0, 500)));
}

// Checks column order and types for each record. Only dates, integers and doubles carry a data
// type, and strings such as Name have none. Dates are written in UTC with a Z suffix and without
// milliseconds.
void TestQzCloud::toTableRowLayouts()
{
    const TScanSession s = sampleSession(QStringLiteral("a@b.com"));
    const QStringList sessionNames = {"PartitionKey", "RowKey", "Date", "Name", "Creator", "Count",
        "PromptOption", "Value1Name", "Value1Format", "Value1Default", "Value2Name", "Value2Format",
        "Value2Default", "Value3Name", "Value3Format", "Value3Default", "MStatus", "DStatus"};
    const TCloudTableRow sr = ToTableRow(s);
    QStringList names;
    for (const TCloudColumn &c : sr.Columns())
        names << c.Name;
    QCOMPARE(names, sessionNames);
    QCOMPARE(sr.GetColumn("Date")->DataType, QStringLiteral("Edm.DateTime"));
    // 09:30:12.250 in Sydney (UTC+11 in March) is 22:30:12 UTC the day before.
    QCOMPARE(sr.GetColumn("Date")->Value, QStringLiteral("2024-03-14T22:30:12Z"));
    QCOMPARE(sr.GetColumn("Count")->DataType, QStringLiteral("Edm.Int32"));
    QCOMPARE(sr.GetColumn("Count")->Value, QStringLiteral("42"));
    QCOMPARE(sr.GetColumn("Creator")->Value, QStringLiteral("a@b.com"));
    QVERIFY(sr.GetColumn("Name")->DataType.isEmpty());

    const TCloudTableRow cr = ToTableRow(sampleScan(QStringLiteral("sess"), 7));
    names.clear();
    for (const TCloudColumn &c : cr.Columns())
        names << c.Name;
    QCOMPARE(names,
        QStringList({"PartitionKey", "RowKey", "Date", "Uid", "Eid", "Creator", "Latitude",
            "Longitude", "PremiseId", "Value1", "Value2", "Value3", "VisibleID", "Sequence",
            "MStatus", "DStatus", "Herdcode"}));
    // A scan's partition is its session's Uid; RowKey and the Uid column both hold the scan's Uid.
    QCOMPARE(cr.GetColumn("PartitionKey")->Value, QStringLiteral("sess"));
    QCOMPARE(cr.GetColumn("Uid")->Value, QStringLiteral("scan-00007"));
    QCOMPARE(cr.GetColumn("Latitude")->DataType, QStringLiteral("Edm.Double"));
    QCOMPARE(cr.GetColumn("Longitude")->Value, QStringLiteral("146.123456789012"));
    QCOMPARE(cr.GetColumn("Sequence")->DataType, QStringLiteral("Edm.Int32"));

    TVisIDLookup l;
    l.Creator = QStringLiteral("a@b.com");
    l.Eid = QStringLiteral("982000420103750");
    l.Date = local(2024, 7, 1, 12, 0, 0);
    // A lookup is keyed by its Eid within the creator's partition. The creator does not appear as
    // a separate column.
    const TCloudTableRow lr = ToTableRow(l);
    names.clear();
    for (const TCloudColumn &c : lr.Columns())
        names << c.Name;
    QCOMPARE(names,
        QStringList({"PartitionKey", "RowKey", "Date", "Name", "VisibleID", "MStatus", "DStatus"}));
    QCOMPARE(lr.GetColumn("RowKey")->Value, QStringLiteral("982000420103750"));
    // 12:00 in Sydney in July (UTC+10) is written as 02:00Z.
    QCOMPARE(lr.GetColumn("Date")->Value, QStringLiteral("2024-07-01T02:00:00Z"));
}

// Doubles must be written and read with a dot whatever the default locale, or a German phone would
// store "-34,5".
void TestQzCloud::doublesIgnoreLocale()
{
    QLocale::setDefault(QLocale(QLocale::German));
    TScan s = sampleScan(QStringLiteral("x"), 1);
    s.Latitude = -34.5;
    // In binary 0.1 + 0.2 is 0.30000000000000004. Written with 15 significant digits it becomes
    // "0.3", which the expected Longitude value relies on.
    s.Longitude = 0.1 + 0.2; // 15 significant digits, as the local store keeps them
    const TCloudTableRow r = ToTableRow(s);
    QCOMPARE(r.GetColumn("Latitude")->Value, QStringLiteral("-34.5"));
    QCOMPARE(r.GetColumn("Longitude")->Value, QStringLiteral("0.3"));
    QCOMPARE(GetColFloatValue(r, QStringLiteral("Latitude")), -34.5);
    QLocale::setDefault(QLocale::c());
}

// Clocks jump from 2:00 to 3:00 that morning, so 2:30 local cannot be converted to UTC. ToTableRow
// throws EConvertError.
void TestQzCloud::skippedHourNotStored()
{
    // 2 a.m. on 6 October 2024 does not exist in Sydney.
    TScanSession s = sampleSession(QStringLiteral("gap@x.com"));
    s.Date = local(2024, 10, 6, 2, 30, 0);
    QVERIFY_THROWS_EXCEPTION(EConvertError, ToTableRow(s));
    CloudError error;
    // AzureStore turns the conversion exception into a false result with a message mentioning the
    // date, instead of letting it escape.
    QVERIFY(!AzureStore(s, &error));
    QVERIFY(error.message.contains(QLatin1String("date")));
}

// Checks the exact request a store sends, using a FaultServer that records it. The endpoint
// carries the account path, so that path prefixes the entity address.
void TestQzCloud::writtenBody()
{
    FaultServer server;
    StopCloudFirst stop;
    server.setHandler(FaultServer::status(204));
    qputenv("KESTRUN_TABLE_ENDPOINT", server.url() + "/devstoreaccount1");
    AzureStop();
    AzureStart('S');
    // A partition with a quote and a space shows how the key is quoted in the entity path: 'o''ne
    // il'.
    TScan s = sampleScan(QStringLiteral("o'ne il"), 3);
    s.Latitude = 2.0;
    CloudError error;
    QVERIFY2(AzureStore(s, &error), qPrintable(error.message));
    const auto reqs = server.requests();
    QCOMPARE(int(reqs.size()), 1); // one request, no look-up first
    QCOMPARE(reqs[0].method, std::string("PUT"));
    QCOMPARE(reqs[0].path,
        std::string("/devstoreaccount1/scans(PartitionKey='o''ne il',RowKey='scan-00003')"));
    // A PUT without If-Match asks the service to insert or replace, so one request suffices
    // whether or not the entity exists.
    QVERIFY(!reqs[0].has_header("If-Match")); // insert or replace
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(reqs[0].body)).object();
    // Each typed property is paired with an "@odata.type" annotation. The Date value ends in Z
    // because it is sent as UTC.
    QCOMPARE(o.value("Latitude@odata.type").toString(), QStringLiteral("Edm.Double"));
    QCOMPARE(o.value("Latitude").toDouble(), 2.0);
    QCOMPARE(o.value("Date@odata.type").toString(), QStringLiteral("Edm.DateTime"));
    QVERIFY(o.value("Date").toString().endsWith(QLatin1Char('Z')));
    QCOMPARE(o.value("Sequence").toInt(), 3);

    // Only 204 confirms the write; a 200 page is no confirmation.
    server.setHandler(FaultServer::status(200, "<html>ok</html>", "text/html"));
    QVERIFY(!AzureStore(s, &error));
    QVERIFY(error.message.contains(QLatin1String("200")));
}

// Writes a session to the emulator and reads it back by creator, checking every field.
void TestQzCloud::sessionRoundTrip()
{
    const QString email = unique("rt") + QStringLiteral("@example.com");
    const TScanSession s = sampleSession(email);
    // Two seconds of slack allow for clock differences with the emulator. Milliseconds are
    // stripped from the lower bound at the comparison because the stamp is read in whole seconds.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
    CloudError error;
    QVERIFY2(AzureStore(s, &error), qPrintable(error.message));
    QVERIFY(error.isEmpty());
    TScanSessionList list = AzureQueryScanSessions(email, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error.message));
    QCOMPARE(int(list.size()), 1);
    const TScanSession &g = *list.front();
    // Id is 0 because records built from cloud rows have no local id.
    QCOMPARE(g.Id, 0);
    QCOMPARE(g.Creator, email);
    QCOMPARE(g.Uid, s.Uid);
    QCOMPARE(g.Name, s.Name);
    QCOMPARE(g.Count, 42);
    QCOMPARE(g.PromptOption, s.PromptOption);
    QCOMPARE(g.Value1Name, s.Value1Name);
    QCOMPARE(g.Value2Default, s.Value2Default);
    QCOMPARE(g.Value3Format, s.Value3Format);
    QCOMPARE(g.Value3Default, QString());
    QCOMPARE(g.MStatus, s.MStatus);
    QCOMPARE(g.DStatus, QStringLiteral("D"));
    // Written to the second, read back in local time.
    QCOMPARE(toQDateTime(g.Date), QDateTime(QDate(2024, 3, 15), QTime(9, 30, 12)));
    // The service's time of change, UTC, whole seconds.
    const QDateTime ts = toQDateTime(g.TimeStamp, Qt::UTC);
    QCOMPARE(ts.time().msec(), 0);
    QVERIFY(ts >= before.addMSecs(-before.time().msec()));
    QVERIFY(ts <= QDateTime::currentDateTimeUtc().addSecs(2));
    // The list holds pointers. FreeScanSessionList releases them and leaves the list empty.
    FreeScanSessionList(list);
    QVERIFY(list.empty());
}

// Round-trips a scan and a lookup through the emulator. Value3 mixes non-ASCII text, both quote
// kinds and an ampersand to test escaping in the body.
void TestQzCloud::scanAndLookupRoundTrip()
{
    const QString session = unique("sess-");
    TScan s = sampleScan(session, 11);
    s.Value3 = QString::fromUtf8("Ñ \"quoted\" & 'single'");
    CloudError error;
    QVERIFY2(AzureStore(s, &error), qPrintable(error.message));
    TScanList scans = AzureQueryScans(session, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error.message));
    QCOMPARE(int(scans.size()), 1);
    const TScan &g = *scans.front();
    QCOMPARE(g.SessionUid, session);
    QCOMPARE(g.Uid, s.Uid);
    QCOMPARE(g.Eid, s.Eid);
    QCOMPARE(g.Creator, s.Creator);
    QCOMPARE(g.Latitude, -34.5);
    QCOMPARE(g.Longitude, 146.123456789012);
    QCOMPARE(g.Value1, s.Value1);
    QCOMPARE(g.Value3, s.Value3);
    QCOMPARE(g.PremiseId, s.PremiseId);
    QCOMPARE(g.VisibleID, s.VisibleID);
    QCOMPARE(g.Sequence, 11);
    QCOMPARE(g.MStatus, s.MStatus);
    QCOMPARE(g.Herdcode, s.Herdcode);
    // Exact equality holds because the sample scan's date has whole seconds, so nothing is lost
    // when milliseconds are dropped on write.
    QCOMPARE(g.Date, s.Date);
    QVERIFY(g.TimeStamp > NullDate);

    const QString email = unique("lk") + QStringLiteral("@example.com");
    TVisIDLookup l;
    l.Creator = email;
    l.Eid = QStringLiteral("982000420103799");
    l.Name = QStringLiteral("Bessie");
    l.VisibleID = QStringLiteral("Y123");
    l.Date = local(2023, 12, 24, 18, 5, 9);
    l.MStatus = QStringLiteral("1");
    QVERIFY2(AzureStore(l, &error), qPrintable(error.message));
    // The same Eid under another account is another lookup.
    TVisIDLookup other = l;
    other.Creator = unique("lk2") + QStringLiteral("@example.com");
    other.VisibleID = QStringLiteral("Z9");
    QVERIFY(AzureStore(other, &error));
    // Lookups are partitioned by creator, so the query for the first account sees only its own row
    // even though both share the Eid.
    TVisIDLookupList lookups = AzureQueryLookups(email, &error);
    QCOMPARE(int(lookups.size()), 1);
    QCOMPARE(lookups.front()->Eid, l.Eid);
    QCOMPARE(lookups.front()->VisibleID, QStringLiteral("Y123"));
    QCOMPARE(lookups.front()->Name, QStringLiteral("Bessie"));
    QCOMPARE(lookups.front()->MStatus, QStringLiteral("1"));
    QCOMPARE(lookups.front()->Date, l.Date);
}

// A second store of the same keys replaces the whole entity. Clearing Value1Name locally must
// clear it in the cloud rather than leave the old value, as a merge would.
void TestQzCloud::storeReplaces()
{
    const QString email = unique("rp") + QStringLiteral("@example.com");
    TScanSession s = sampleSession(email);
    CloudError error;
    // An absent entity is reported as false with an empty error, so callers can tell "not there"
    // from a failed check.
    QVERIFY(!EntityExists(CloudTables::Sessions, email, s.Uid, &error));
    QVERIFY(error.isEmpty());
    QVERIFY2(AzureStore(s, &error), qPrintable(error.message)); // insert
    s.DStatus = QStringLiteral("D");
    s.Name = QStringLiteral("Renamed");
    s.Value1Name.clear();
    QVERIFY2(AzureStore(s, &error), qPrintable(error.message)); // replace
    const TScanSessionList list = AzureQueryScanSessions(email, &error);
    QCOMPARE(int(list.size()), 1);
    QCOMPARE(list.front()->Name, QStringLiteral("Renamed"));
    QCOMPARE(list.front()->Value1Name, QString());
    QCOMPARE(list.front()->DStatus, QStringLiteral("D"));
}

void TestQzCloud::filterMatchesKeyExactly_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("single quote") << "o'neil@x.com";
    QTest::newRow("double quote") << "a\"b@x.com";
    QTest::newRow("ampersand and plus") << "a+b&c@x.com";
}

// Stores sessions under the key and its neighbours, then checks that a query for the key returns
// only that one session.
void TestQzCloud::filterMatchesKeyExactly()
{
    QFETCH(QString, suffix);
    const QString base = unique("q");
    const QString key = base + suffix;
    CloudError error;
    // Neighbours that a loose quoting would match too.
    QString lookalike = key;
    // The lookalike swaps double quotes for single ones. In the single-quote and ampersand rows it
    // equals the key, and the QSet keeps one copy, so two sessions are stored; the double-quote
    // row stores three.
    lookalike.replace(QLatin1Char('"'), QLatin1Char('\''));
    const QSet<QString> keys = {key, lookalike, base + QStringLiteral("x")};
    for (const QString &k : keys) {
        TScanSession s = sampleSession(k);
        s.Name = k;
        QVERIFY2(AzureStore(s, &error), qPrintable(error.message));
    }
    const TScanSessionList list = AzureQueryScanSessions(key, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error.message));
    QCOMPARE(int(list.size()), 1);
    QCOMPARE(list.front()->Creator, key);

    // A crafted key cannot widen the filter to other partitions.
    const TScanSessionList crafted
        = AzureQueryScanSessions(base + QStringLiteral("x' or PartitionKey ne 'z"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error.message));
    // The crafted key is quoted as one literal, so it matches no partition and the query returns
    // nothing without an error.
    QVERIFY(crafted.empty());
}

// An empty key is no partition: no query leaves without one, and nothing of other accounts is
// read.
void TestQzCloud::emptyKeyReadsNothing()
{
    const QString a = unique("wa") + QStringLiteral("@x.com");
    TVisIDLookup l;
    l.Eid = QStringLiteral("982000420103751");
    l.Date = local(2024, 1, 1, 0, 0, 0);
    l.Creator = a;
    CloudError error;
    QVERIFY(AzureStore(l, &error));
    // The error is preset to a stale value to show that a query with an empty key clears it rather
    // than leaving it set.
    error = {CloudErrorKind::Status, QStringLiteral("stale")};
    QVERIFY(AzureQueryLookups(QString(), &error).empty());
    QVERIFY2(error.isEmpty(), qPrintable(error.message));
    QVERIFY(AzureQueryScanSessions(QString(), &error).empty());
    QVERIFY(AzureQueryScans(QString(), &error).empty());
    QVERIFY(error.isEmpty());
}

// The phone renamed the session, recounted it in 64 bits, never set its date and added a
// property of its own: an archive changes DStatus and nothing else.
void TestQzCloud::mergeKeepsWhatThePhoneOwns()
{
    const QString email = unique("mg") + QStringLiteral("@example.com");
    TCloudTableRow phone;
    phone.SetColumn(QStringLiteral("PartitionKey"), email);
    phone.SetColumn(QStringLiteral("RowKey"), QStringLiteral("s1"));
    phone.SetColumn(QStringLiteral("Name"), QStringLiteral("Renamed on the phone"));
    phone.SetColumn(
        QStringLiteral("Count"), QStringLiteral("5000000000"), QStringLiteral("Edm.Int64"));
    phone.SetColumn(QStringLiteral("Colour"), QStringLiteral("red"));
    CloudError error;
    QVERIFY2(TableService->InsertOrReplaceEntity(CloudTables::Sessions, phone, &error),
        qPrintable(error.message));
    TScanSession stale = sampleSession(email);
    stale.Uid = QStringLiteral("s1");
    stale.Name = QStringLiteral("Old name");
    stale.Count = 3;
    stale.DStatus = QStringLiteral("D");
    // The stale local record differs in Name and Count, yet the merge writes only DStatus. Every
    // other property keeps the phone's value, and Date, never set on the phone, stays absent.
    QVERIFY2(AzureMergeArchive(stale, &error), qPrintable(error.message));
    const auto row = TableService->QueryEntity(CloudTables::Sessions, email, QStringLiteral("s1"));
    QVERIFY(row);
    QCOMPARE(GetColValue(*row, QStringLiteral("DStatus")), QStringLiteral("D"));
    QCOMPARE(GetColValue(*row, QStringLiteral("Name")), QStringLiteral("Renamed on the phone"));
    QCOMPARE(GetColValue(*row, QStringLiteral("Count")), QStringLiteral("5000000000"));
    QCOMPARE(GetColValue(*row, QStringLiteral("Colour")), QStringLiteral("red"));
    QVERIFY(!row->GetColumn(QStringLiteral("Date")));

    // A visible-ID edit sends VisibleID and Date; the phone's name and statuses stay.
    TCloudTableRow lookup;
    lookup.SetColumn(QStringLiteral("PartitionKey"), email);
    lookup.SetColumn(QStringLiteral("RowKey"), QStringLiteral("982000420103752"));
    lookup.SetColumn(QStringLiteral("Name"), QStringLiteral("Bessie"));
    lookup.SetColumn(QStringLiteral("MStatus"), QStringLiteral("M1"));
    lookup.SetColumn(QStringLiteral("DStatus"), QStringLiteral("X"));
    lookup.SetColumn(QStringLiteral("VisibleID"), QStringLiteral("1"));
    QVERIFY(TableService->InsertOrReplaceEntity(CloudTables::Lookups, lookup, &error));
    TVisIDLookup edit;
    edit.Creator = email;
    edit.Eid = QStringLiteral("982000420103752");
    edit.VisibleID = QStringLiteral("2");
    edit.Date = local(2024, 6, 1, 8, 0, 0);
    // The visible-ID merge writes VisibleID and Date only. Name, MStatus and DStatus keep the
    // values written before.
    QVERIFY2(AzureMergeVisibleId(edit, &error), qPrintable(error.message));
    const TVisIDLookupList lookups = AzureQueryLookups(email, &error);
    QCOMPARE(int(lookups.size()), 1);
    QCOMPARE(lookups[0]->VisibleID, QStringLiteral("2"));
    QCOMPARE(lookups[0]->Name, QStringLiteral("Bessie"));
    QCOMPARE(lookups[0]->MStatus, QStringLiteral("M1"));
    QCOMPARE(lookups[0]->DStatus, QStringLiteral("X"));
    QCOMPARE(lookups[0]->Date, edit.Date);
}

// What a phone deleted stays deleted.
void TestQzCloud::mergeNeverRecreates()
{
    const QString email = unique("gone") + QStringLiteral("@example.com");
    const TScanSession s = sampleSession(email);
    CloudError error;
    QVERIFY(!AzureMergeArchive(s, &error));
    QCOMPARE(error.kind, CloudErrorKind::NotFound);
    TVisIDLookup l;
    l.Creator = email;
    l.Eid = QStringLiteral("982000420103753");
    QVERIFY(!AzureMergeVisibleId(l, &error));
    QCOMPARE(error.kind, CloudErrorKind::NotFound);
    // These calls pass no error argument, relying on the default.
    QVERIFY(AzureQueryScanSessions(email).empty());
    QVERIFY(AzureQueryLookups(email).empty());
}

// The DNL import makes a lookup the cloud lacks, whole, and leaves the phone's values in one it
// has.
void TestQzCloud::importCreatesOrMerges()
{
    const QString email = unique("imp") + QStringLiteral("@example.com");
    TVisIDLookup l;
    l.Creator = email;
    l.Eid = QStringLiteral("982000420103754");
    l.VisibleID = QStringLiteral("11");
    l.Date = local(2024, 6, 1, 0, 0, 0);
    CloudError error;
    QVERIFY2(AzureImportLookup(l, &error), qPrintable(error.message));
    TVisIDLookupList cloud = AzureQueryLookups(email, &error);
    QCOMPARE(int(cloud.size()), 1);
    QCOMPARE(cloud[0]->VisibleID, QStringLiteral("11"));

    TCloudTableRow named = ToTableRow(l);
    named.SetColumn(QStringLiteral("Name"), QStringLiteral("Daisy"));
    named.SetColumn(QStringLiteral("MStatus"), QStringLiteral("M"));
    QVERIFY(TableService->InsertOrReplaceEntity(CloudTables::Lookups, named, &error));
    l.VisibleID = QStringLiteral("12");
    QVERIFY2(AzureImportLookup(l, &error), qPrintable(error.message));
    cloud = AzureQueryLookups(email, &error);
    QCOMPARE(int(cloud.size()), 1);
    QCOMPARE(cloud[0]->VisibleID, QStringLiteral("12"));
    QCOMPARE(cloud[0]->Name, QStringLiteral("Daisy"));
    QCOMPARE(cloud[0]->MStatus, QStringLiteral("M"));
}

// Stores 1234 scans in one partition through a separate service object on the same connection,
// then reads them back in one query.
void TestQzCloud::largeSessionAllPages()
{
    // More scans than one answer holds: every one of them comes back.
    const QString session = unique("big-");
    TAzureTableService writer(*azConn);
    CloudError error;
    constexpr int n = 1234;
    // Beyond the service's 1000-entity page size, so the query must follow continuation tokens to
    // return all 1234 rows.
    for (int i = 0; i < n; ++i)
        QVERIFY2(writer.InsertOrReplaceEntity(
                     CloudTables::Scans, ToTableRow(sampleScan(session, i)), &error),
            qPrintable(error.message));
    const TScanList scans = AzureQueryScans(session, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error.message));
    QCOMPARE(int(scans.size()), n);
    // Zero-padded row keys sort in numeric order, so the last row returned is scan n - 1.
    QCOMPARE(scans.back()->Sequence, n - 1);
}

// An empty partition is a normal empty result, and the preset stale error must be cleared.
void TestQzCloud::emptyPartitionIsNoFailure()
{
    CloudError error {CloudErrorKind::Status, QStringLiteral("stale")};
    QVERIFY(AzureQueryScans(unique("none-"), &error).empty());
    QVERIFY(error.isEmpty());
}

// Maps each server answer to an error kind. A 200 whose body is not the expected JSON list is
// Unreadable, 403 is Credentials, and 429 is Throttled. A 503 is Throttled only when the body
// names ServerBusy, otherwise Status. The service's own message is passed through for 400.
void TestQzCloud::failedQueriesSayWhy_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<CloudErrorKind>("kind");
    const QByteArray busy = R"({"odata.error":{"code":"ServerBusy","message":{"value":"Busy."}}})";
    // clang-format off
    QTest::newRow("html") << 200 << QByteArray("<html><body>Sign in to Wi-Fi</body></html>") << "could not be read" << CloudErrorKind::Unreadable;
    QTest::newRow("truncated json") << 200 << QByteArray(R"({"value":[{"PartitionKey":"a@b.com","RowKey":"1","Na)") << "could not be read" << CloudErrorKind::Unreadable;
    QTest::newRow("other shape") << 200 << QByteArray(R"({"sessions":[]})") << "could not be read" << CloudErrorKind::Unreadable;
    QTest::newRow("403") << 403 << QByteArray(R"({"odata.error":{"code":"AuthenticationFailed","message":{"value":"Signature did not match."}}})") << "refused the storage account's credentials" << CloudErrorKind::Credentials;
    QTest::newRow("503") << 503 << QByteArray("Service Unavailable") << "status 503" << CloudErrorKind::Status;
    QTest::newRow("503 busy") << 503 << busy << "status 503" << CloudErrorKind::Throttled;
    QTest::newRow("429") << 429 << QByteArray() << "status 429" << CloudErrorKind::Throttled;
    QTest::newRow("400") << 400 << QByteArray(R"({"odata.error":{"code":"InvalidInput","message":{"value":"One of the request inputs is not valid."}}})") << "One of the request inputs is not valid." << CloudErrorKind::Status;
    // clang-format on
}

void TestQzCloud::failedQueriesSayWhy()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, reason);
    QFETCH(CloudErrorKind, kind);
    FaultServer server;
    StopCloudFirst stop;
    server.setHandler(FaultServer::status(status, body.toStdString()));
    qputenv("KESTRUN_TABLE_ENDPOINT", server.url() + "/devstoreaccount1");
    AzureStop();
    AzureStart('S');
    // A short retry policy keeps each retried status from slowing the test.
    TableService->http().setRetryPolicy({2, 5ms, 2.0});
    CloudError error;
    QVERIFY(AzureQueryScanSessions(QStringLiteral("a@b.com"), &error).empty());
    QVERIFY2(error.message.contains(reason), qPrintable(error.message));
    QCOMPARE(error.kind, kind);
    // None of these answers counts as unreachable, since the server did reply.
    QVERIFY(!error.unreachable());
    QVERIFY(AzureQueryScans(QStringLiteral("s"), &error).empty());
    QCOMPARE(error.kind, kind);
    QVERIFY(AzureQueryLookups(QStringLiteral("a@b.com"), &error).empty());
    QCOMPARE(error.kind, kind);
    // Same reason for every failure kind, and the query was asked for correctly.
    QCOMPARE(server.requests().front().get_param_value("$filter"),
        std::string("PartitionKey eq 'a@b.com' "));
}

void TestQzCloud::failureOnLaterPage_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("garbage") << 200 << QByteArray("<html>proxy</html>");
    QTest::newRow("403") << 403 << QByteArray();
}

// The first request (no NextPartitionKey parameter) returns one row plus continuation headers, and
// the second returns the row's failure status. The query must then return an empty list with an
// error.
void TestQzCloud::failureOnLaterPage()
{
    // The first page arrives, the second does not: no partial list is handed on.
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    FaultServer server;
    StopCloudFirst stop;
    server.setHandler([&](const httplib::Request &req, httplib::Response &res) {
        if (!req.has_param("NextPartitionKey")) {
            res.status = 200;
            res.set_header("x-ms-continuation-NextPartitionKey", "1!4!cA--");
            res.set_header("x-ms-continuation-NextRowKey", "1!4!cg--");
            res.set_content(R"({"value":[{"PartitionKey":"s","RowKey":"1"}]})", "application/json");
        } else {
            res.status = status;
            res.set_content(body.toStdString(), "text/html");
        }
    });
    qputenv("KESTRUN_TABLE_ENDPOINT", server.url());
    AzureStop();
    AzureStart('S');
    CloudError error;
    QVERIFY(AzureQueryScans(QStringLiteral("s"), &error).empty());
    QVERIFY(!error.isEmpty());
    // Exactly two requests: the failed second page is not retried under the default policy for
    // either status.
    QCOMPARE(int(server.requests().size()), 2);
}

// Takes the port of a server that is destroyed at the end of the block, so nothing is listening on
// it when the calls are made.
void TestQzCloud::storeUnreachable()
{
    int port;
    {
        FaultServer gone;
        port = gone.port();
    }
    qputenv("KESTRUN_TABLE_ENDPOINT", QByteArray("http://127.0.0.1:") + QByteArray::number(port));
    AzureStop();
    AzureStart('S');
    // One attempt with a 1 ms delay keeps the connection failure quick.
    TableService->http().setRetryPolicy({1, 1ms, 1.0});
    const TScanSession s = sampleSession(QStringLiteral("off@x.com"));
    const TScanSession copy = s;
    CloudError error;
    QVERIFY(!AzureStore(s, &error));
    QVERIFY(error.message.startsWith(QLatin1String("No connection")));
    // A failed store leaves the record passed in unchanged.
    QCOMPARE(s.Name, copy.Name);
    QVERIFY(AzureQueryScanSessions(QStringLiteral("off@x.com"), &error).empty());
    QVERIFY(error.message.startsWith(QLatin1String("No connection")));
}

// EntityExists returns false both when the row is absent and when the check fails. Only the error
// tells the two apart: it stays empty for an absent row and is set for an unknown table.
void TestQzCloud::entityExists()
{
    const QString email = unique("ex") + QStringLiteral("@x.com");
    TVisIDLookup l;
    l.Creator = email;
    l.Eid = QStringLiteral("982000420103752");
    l.Date = local(2024, 1, 1, 0, 0, 0);
    CloudError error;
    QVERIFY(!EntityExists(CloudTables::Lookups, email, l.Eid, &error));
    QVERIFY(error.isEmpty());
    QVERIFY(AzureStore(l, &error));
    QVERIFY(EntityExists(CloudTables::Lookups, email, l.Eid, &error));
    QVERIFY(!EntityExists(QStringLiteral("nosuchtable"), email, l.Eid, &error));
    QVERIFY(!error.isEmpty());
}

// Runs the tests without a GUI application object. The moc include is needed because the Q_OBJECT
// class is declared in this source file.
QTEST_GUILESS_MAIN(TestQzCloud)
#include "tst_qzcloud.moc"
