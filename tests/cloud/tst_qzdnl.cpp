/*
 * Qt Test suite for the DNL reader and for storing its lookups in the cloud table service. Each
 * parse test writes DNL bytes to a fresh file in a test home, runs VisIdsFromDNL and checks the
 * (Eid, VisibleID) pairs and the last line logged to the "kestrun.debug" category, which a message
 * handler collects. The import tests run storeDnlLookups against the storage fixture, sometimes
 * through a FaultServer that forwards, counts or refuses requests, and then read the table back to
 * check it. initTestCase must install the handler and the fixture before init, which runs before
 * every test, clears the collected lines and restarts the service from the fixture's environment.
 */
#include "AzuriteFixture.h"
#include "FaultServer.h"
#include "TestHome.h"
#include "qzCloud.h"
#include "qzDNL.h"
#include "qzUtils.h"

#include <QFile>
#include <QLoggingCategory>
#include <QStringEncoder>
#include <QTest>
#include <QUrl>
#include <QUuid>

#include <sys/stat.h>

namespace {

// Two 15-digit EIDs that the reader accepts and that differ only in their last digit, so results
// can tell the first-EID and second-EID columns apart.
const char *const Eid1 = "982000123456781";
const char *const Eid2 = "982000123456782";

// A data line with the fields at their columns; blanks elsewhere, cut to length.
QString dataLine(const QString &vis5, const QString &eid1, const QString &eid2,
    const QString &vis10, int length = 352)
{
    // Built at the full 352 so every replace lands inside the string, then cut: with length 40
    // only vis5 (0..4) and eid1 (14..28) remain, and eid2 at 302 and vis10 at 342..351 are gone.
    QString line(352, u' ');
    line.replace(0, vis5.size(), vis5);
    line.replace(14, eid1.size(), eid1);
    line.replace(302, eid2.size(), eid2);
    line.replace(342, vis10.size(), vis10);
    return line.left(length);
}

// A header with the two MMDDYY dates at columns 10 and 16 and the mark at 25.
QString header(const QString &d1 = QStringLiteral("030719"),
    const QString &d2 = QStringLiteral("021519"), QChar mark = u'A')
{
    // The comment above counts from 1: "DNLHEADER" fills indices 0..8, so d1 sits at 9..14, d2 at
    // 15..20, three blanks follow and the mark is at index 24.
    return QStringLiteral("DNLHEADER") + d1 + d2 + QStringLiteral("   ") + mark
        + QStringLiteral("  FARM");
}

// Adds one more eol after the last line, so each file ends in a line break. toLatin1 turns any
// character outside Latin-1 into '?', which the euro row of parse_data relies on.
QByteArray cp1252(const QStringList &lines, const char *eol = "\r\n")
{
    return lines.join(QLatin1String(eol)).toLatin1() + eol;
}

// Debug messages kept by captureDebug, cleared by init before each test; parse compares the last
// one.
QStringList debugLines;

void captureDebug(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    // Only debug messages of this category are kept, and nothing is passed on to the default
    // handler, so all other output of the run is dropped while it is installed.
    if (type == QtDebugMsg && qstrcmp(ctx.category, "kestrun.debug") == 0)
        debugLines << msg;
}

using Pairs = QList<QPair<QString, QString>>; // Eid, VisibleID in list order

// Flattens the owned lookups into plain pairs in list order, so QCOMPARE can compare them with a
// Pairs literal and print both sides when they differ.
Pairs pairsOf(const TVisIDLookupList &list)
{
    Pairs p;
    for (const auto &l : list)
        p.append({l->Eid, l->VisibleID});
    return p;
}

} // namespace

// Test slots come in Qt data-driven pairs (x_data fills rows, x runs once per row). The private
// state holds the temp home, the storage fixture and a counter that names written files.
class TestQzDnl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void parse_data();
    void parse();
    void referenceDate_data();
    void referenceDate();
    void impossibleHeaderDateRaises_data();
    void impossibleHeaderDateRaises();
    void missingEmptyAndReadOnlyFiles();
    void lookupFields();
    void importIntoTableService();
    void importInBatchesKeepsPhoneData();
    void importCancelledAfterABatch();
    void importFailuresAreCounted_data();
    void importFailuresAreCounted();
    void summaryTexts();

private:
    QString write(const QByteArray &bytes);

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<AzuriteFixture> m_azurite;
    // Raised before each write, so files are named f1.dnl, f2.dnl, … and no test reads another
    // test's file.
    int m_files = 0;
};

void TestQzDnl::initTestCase()
{
    m_home = std::make_unique<TestHome>();
    // Turns on debug output for "kestrun.debug"; without it captureDebug would receive nothing,
    // and parse would fail its non-empty check.
    QLoggingCategory::setFilterRules(QStringLiteral("kestrun.debug.debug=true"));
    qInstallMessageHandler(captureDebug);
    m_azurite = std::make_unique<AzuriteFixture>();
    // A fixture that did not start fails initTestCase, and Qt Test then skips every test function.
    QVERIFY2(m_azurite->ok(), qPrintable(m_azurite->error()));
}

void TestQzDnl::init()
{
    debugLines.clear();
    // Export the fixture's environment again before restarting the service, because some tests
    // point KESTRUN_TABLE_ENDPOINT at a proxy or at a dead port.
    m_azurite->exportEnv();
    AzureStart('S');
}

void TestQzDnl::cleanupTestCase()
{
    // Restore the default handler first, so messages logged while the service stops are printed
    // again.
    qInstallMessageHandler(nullptr);
    AzureStop();
}

QString TestQzDnl::write(const QByteArray &bytes)
{
    const QString name = m_home->file(QStringLiteral("f%1.dnl").arg(++m_files));
    QFile f(name);
    // A file that could not be fully written aborts the run, rather than letting a test parse a
    // partial file.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(name));
    return name;
}

void TestQzDnl::parse_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Pairs>("expected");
    // lastLog is the reader's final debug line: counts of first EIDs, second EIDs, and all lines
    // including the header and empty ones.
    QTest::addColumn<QString>("lastLog");

    const QString e1 = QLatin1String(Eid1), e2 = QLatin1String(Eid2);
    // The visible ID has leading blanks; rows expect "123", so the reader trims it.
    const QString both = dataLine(QStringLiteral("  123"), e1, e2, QString());
    const QString counts2 = QStringLiteral("E1 :     1 E2     1 Lines     2");

    // The line break that cp1252 adds after the header opens no extra line: Lines stays 1.
    QTest::newRow("header only") << cp1252({header()}) << Pairs {} << QStringLiteral("E1 :     0 E2     0 Lines     1");
    // A K or P at the mark gives an empty list even though the data line holds two valid EIDs, and
    // the last log line names the reason.
    QTest::newRow("Canadian K") << cp1252({header(QStringLiteral("030719"), QStringLiteral("021519"), u'K'), both}) << Pairs {} << QStringLiteral("Canadian DNL");
    QTest::newRow("Canadian P") << cp1252({header(QStringLiteral("030719"), QStringLiteral("021519"), u'P'), both}) << Pairs {} << QStringLiteral("Canadian DNL");
    QTest::newRow("two EIDs, short visible ID") << cp1252({header(), both}) << Pairs {{e1, "123"}, {e2, "123"}} << counts2;
    // A 10-column visible ID at 342 takes precedence over the 5-column one, and its leading zeros
    // are dropped: "0000004711" gives "4711".
    QTest::newRow("long visible ID wins") << cp1252({header(), dataLine(QStringLiteral("99999"), e1, {}, QStringLiteral("0000004711"))}) << Pairs {{e1, "4711"}} << QStringLiteral("E1 :     1 E2     0 Lines     2");
    // With both visible ID fields blank the lookup still comes out, with "0".
    QTest::newRow("no visible ID gives 0") << cp1252({header(), dataLine({}, {}, e2, {})}) << Pairs {{e2, "0"}} << QStringLiteral("E1 :     0 E2     1 Lines     2");
    // These three rows put a field that is not accepted as an EID at column 14: all zeros but 42,
    // a leading zero, a trailing letter; none is counted.
    QTest::newRow("zero-padded EID") << cp1252({header(), dataLine(QStringLiteral("1"), QStringLiteral("000000000000042"), {}, {})}) << Pairs {} << QStringLiteral("E1 :     0 E2     0 Lines     2");
    QTest::newRow("EID starting with 0") << cp1252({header(), dataLine(QStringLiteral("1"), QStringLiteral("098200012345678"), {}, {})}) << Pairs {} << QStringLiteral("E1 :     0 E2     0 Lines     2");
    QTest::newRow("EID with a letter") << cp1252({header(), dataLine(QStringLiteral("1"), QStringLiteral("98200012345678X"), {}, {})}) << Pairs {} << QStringLiteral("E1 :     0 E2     0 Lines     2");
    // Cut at 40 columns, the second EID at 302 is gone, so only the first EID comes out.
    QTest::newRow("line shorter than 303") << cp1252({header(), dataLine(QStringLiteral("7"), e1, e2, {}, 40)}) << Pairs {{e1, "7"}} << QStringLiteral("E1 :     1 E2     0 Lines     2");
    // The EID field holds a tab and 13 digits, so no EID is taken from it.
    QTest::newRow("tabs and blanks around fields") << cp1252({header(), dataLine(QStringLiteral("\t 8 "), QStringLiteral("\t") + e1.left(13), {}, {})}) << Pairs {} << QStringLiteral("E1 :     0 E2     0 Lines     2");
    // Both copies of the data line stay in the list; the empty line between them is not a lookup
    // but does count: Lines is 4.
    QTest::newRow("duplicates kept, empty lines counted") << cp1252({header(), both, QString(), both}) << Pairs {{e1, "123"}, {e2, "123"}, {e1, "123"}, {e2, "123"}} << QStringLiteral("E1 :     2 E2     2 Lines     4");
    QTest::newRow("LF only") << cp1252({header(), both}, "\n") << Pairs {{e1, "123"}, {e2, "123"}} << counts2;
    QTest::newRow("CR only") << cp1252({header(), both}, "\r") << Pairs {{e1, "123"}, {e2, "123"}} << counts2;
    QTest::newRow("no final line break") << (header() + QStringLiteral("\r\n") + both).toLatin1() << Pairs {{e1, "123"}, {e2, "123"}} << counts2;

    const QString text = header() + QStringLiteral("\r\n") + both + QStringLiteral("\r\n");
    QByteArray utf16le("\xFF\xFE", 2), utf16be("\xFE\xFF", 2);
    // The text is plain ASCII, so each character is one UTF-16 unit; its two bytes are written
    // low-high after the FF FE mark and high-low after FE FF.
    for (QChar c : text) {
        const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
        utf16le.append(lo).append(hi);
        utf16be.append(hi).append(lo);
    }
    QTest::newRow("UTF-16 LE") << utf16le << Pairs {{e1, "123"}, {e2, "123"}} << counts2;
    QTest::newRow("UTF-16 BE") << utf16be << Pairs {{e1, "123"}, {e2, "123"}} << counts2;
    QTest::newRow("UTF-8 BOM") << QByteArray("\xEF\xBB\xBF") + text.toUtf8() << Pairs {{e1, "123"}, {e2, "123"}} << counts2;
    // Without a mark the bytes are code page 1252: a 0x80 byte is one character, the euro
    // sign, so the columns after it stay in place.
    QString euroLine = both;
    // Index 6 is a blank between the visible ID (0..4) and the EID (14), so the euro sign touches
    // no field.
    euroLine[6] = QChar(0x20AC);
    QByteArray withEuro = cp1252({header(), euroLine});
    // toLatin1 wrote the euro sign as '?', and the header and fields hold no '?', so the first '?'
    // is that byte; it becomes 0x80, one character wide, keeping the EID at column 14.
    withEuro[withEuro.indexOf('?')] = '\x80';
    QTest::newRow("8-bit euro sign") << withEuro << Pairs {{e1, "123"}, {e2, "123"}} << counts2;
    // clang-format on
}

void TestQzDnl::parse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Pairs, expected);
    QFETCH(QString, lastLog);
    // The second argument is the creator written into each lookup, as lookupFields checks.
    TVisIDLookupList list = VisIdsFromDNL(write(bytes), QStringLiteral("owner@example.com"));
    QCOMPARE(pairsOf(list), expected);
    QVERIFY(!debugLines.isEmpty());
    QCOMPARE(debugLines.last(), lastLog);
    FreeLookupList(list);
}

void TestQzDnl::referenceDate_data()
{
    QTest::addColumn<QString>("d1");
    QTest::addColumn<QString>("d2");
    // Date takes the later of the two header dates; an unreadable one is skipped, and with neither
    // it is 0.0.
    QTest::addColumn<QDate>("expected"); // null for the date-time 0.0
    QTest::newRow("later first") << "030719"
                                 << "021519" << QDate(2019, 3, 7);
    QTest::newRow("later second") << "021519"
                                  << "030719" << QDate(2019, 3, 7);
    QTest::newRow("first missing") << "000000"
                                   << "021519" << QDate(2019, 2, 15);
    QTest::newRow("first not a number") << "0a0719"
                                        << "021519" << QDate(2019, 2, 15);
    QTest::newRow("both missing") << "000000"
                                  << "      " << QDate();
    QTest::newRow("header too short") << ""
                                      << "" << QDate();
}

void TestQzDnl::referenceDate()
{
    QFETCH(QString, d1);
    QFETCH(QString, d2);
    QFETCH(QDate, expected);
    // Padding to six keeps the mark and everything after it in their columns even for blank or
    // empty date strings.
    QString head = header(d1.leftJustified(6, u' '), d2.leftJustified(6, u' '));
    if (d1.isEmpty())
        head = QStringLiteral("DNL");
    TVisIDLookupList list
        = VisIdsFromDNL(write(cp1252({head, dataLine({}, QLatin1String(Eid1), {}, {})})),
            QStringLiteral("o@x.org"));
    QCOMPARE(list.size(), size_t(1));
    if (expected.isNull())
        QCOMPARE(list[0]->Date, 0.0);
    else
        QCOMPARE(list[0]->Date, encodeDate(expected.year(), expected.month(), expected.day()));
    FreeLookupList(list);
}

// Unlike "000000" or a non-number, a date with impossible values is not skipped: the reader throws
// EConvertError. In "30 February" the first date is missing, so the impossible second one is the
// only date.
void TestQzDnl::impossibleHeaderDateRaises_data()
{
    QTest::addColumn<QString>("d1");
    QTest::addColumn<QString>("d2");
    QTest::newRow("month 13") << "130719"
                              << "021519";
    QTest::newRow("30 February") << "000000"
                                 << "023019";
}

void TestQzDnl::impossibleHeaderDateRaises()
{
    QFETCH(QString, d1);
    QFETCH(QString, d2);
    const QString name = write(cp1252({header(d1, d2), dataLine({}, QLatin1String(Eid1), {}, {})}));
    QVERIFY_THROWS_EXCEPTION(EConvertError, VisIdsFromDNL(name, QStringLiteral("o@x.org")));
}

void TestQzDnl::missingEmptyAndReadOnlyFiles()
{
    // A missing file, an empty file and a folder each give an empty list rather than an exception.
    QVERIFY(VisIdsFromDNL(m_home->file(QStringLiteral("none.dnl")), {}).empty());
    QVERIFY(VisIdsFromDNL(write({}), {}).empty());
    QVERIFY(VisIdsFromDNL(m_home->path(), {}).empty()); // a folder

    const QString name
        = write(cp1252({header(), dataLine({}, QLatin1String(Eid1), {}, QStringLiteral("5"))}));
    // The file is made read-only before reading, and the read must still return its one lookup.
    QVERIFY(::chmod(QFile::encodeName(name).constData(), 0444) == 0);
    TVisIDLookupList list = VisIdsFromDNL(name, QStringLiteral("o@x.org"));
    QCOMPARE(pairsOf(list), (Pairs {{QLatin1String(Eid1), "5"}}));
    FreeLookupList(list);
}

void TestQzDnl::lookupFields()
{
    TVisIDLookupList list = VisIdsFromDNL(
        write(cp1252({header(), dataLine({}, QLatin1String(Eid1), {}, QStringLiteral("12"))})),
        QStringLiteral("owner@example.com"));
    QCOMPARE(list.size(), size_t(1));
    // Only Creator, Eid, VisibleID and Date come from the file; the remaining fields keep their
    // empty or zero values.
    const TVisIDLookup &l = *list[0];
    QCOMPARE(l.Creator, QStringLiteral("owner@example.com"));
    QCOMPARE(l.Id, 0);
    QCOMPARE(l.Name, QString());
    QCOMPARE(l.TimeStamp, 0.0);
    QCOMPARE(l.MStatus, QString());
    QCOMPARE(l.DStatus, QString());
    FreeLookupList(list);
}

void TestQzDnl::importIntoTableService()
{
    CloudError error;
    QVERIFY2(AzureCreateTables(&error), qPrintable(error.message));
    const QString owner
        = QStringLiteral("dnl-%1@example.com").arg(QUuid::createUuid().toString(QUuid::Id128));
    QStringList lines {header()};
    // Thirty data lines; every third (i = 0, 3, …, 27, ten lines) also has a second EID, so 30 +
    // 10 = 40 lookups. Visible IDs are i + 1.
    for (int i = 0; i < 30; ++i)
        lines << dataLine(QString::number(i + 1),
            QStringLiteral("9820001234%1").arg(i, 5, 10, QChar(u'0')),
            i % 3 == 0 ? QStringLiteral("9820009999%1").arg(i, 5, 10, QChar(u'0')) : QString(), {});
    TVisIDLookupList list = VisIdsFromDNL(write(cp1252(lines)), owner);
    QCOMPARE(list.size(), size_t(40));
    int progressCalls = 0, progressTotal = 0;
    // The callback gets (done, total); the last call must report 40 of 40.
    const DnlImportResult r = storeDnlLookups(list, [&](int done, int total) {
        progressCalls = done;
        progressTotal = total;
    });
    QCOMPARE(progressTotal, 40);
    QCOMPARE(r.stored, 40);
    QCOMPARE(r.failed, 0);
    QCOMPARE(progressCalls, 40);

    TVisIDLookupList cloud = AzureQueryLookups(owner, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error.message));
    QCOMPARE(cloud.size(), size_t(40));
    QHash<QString, const TVisIDLookup *> byEid;
    for (const auto &l : cloud)
        byEid.insert(l->Eid, l.get());
    for (const auto &l : list) {
        const TVisIDLookup *c = byEid.value(l->Eid);
        QVERIFY2(c, qPrintable(l->Eid));
        QCOMPARE(c->Creator, owner);
        QCOMPARE(c->VisibleID, l->VisibleID);
        // The header dates are 030719 and 021519, so the later one, 7 March 2019, is stored.
        QCOMPARE(c->Date, encodeDate(2019, 3, 7));
    }
    // Importing again updates the same entities; an EID the file lists twice counts once, with
    // its last visible ID.
    auto twice = std::make_unique<TVisIDLookup>(*list.front());
    twice->VisibleID = QStringLiteral("later");
    list.push_back(std::move(twice));
    const DnlImportResult r2 = storeDnlLookups(list);
    QCOMPARE(r2.stored, 40);
    QVERIFY(dnlImportSummary(QStringLiteral("/x/herd.dnl"), r2)
                .startsWith(QStringLiteral("Stored 40 visible IDs from /x/herd.dnl")));
    TVisIDLookupList again = AzureQueryLookups(owner, &error);
    QCOMPARE(again.size(), size_t(40));
    for (const auto &l : again)
        if (l->Eid == list.front()->Eid)
            QCOMPARE(l->VisibleID, QStringLiteral("later"));
    FreeLookupList(list);
    FreeLookupList(cloud);
    FreeLookupList(again);
}

// Through a proxy that counts the requests: 250 EIDs go in a few batches, not one request each.
// One lookup the phone owns already keeps its own properties; another, which a phone adds
// between the import's read and its write, is merged into too.
void TestQzDnl::importInBatchesKeepsPhoneData()
{
    CloudError error;
    QVERIFY2(AzureCreateTables(&error), qPrintable(error.message));
    const QString owner
        = QStringLiteral("b-%1@example.com").arg(QUuid::createUuid().toString(QUuid::Id128));
    const auto eid = [](int i) { return QStringLiteral("98200055%1").arg(i, 7, 10, QChar(u'0')); };
    TVisIDLookupList list;
    for (int i = 0; i < 250; ++i) {
        auto l = std::make_unique<TVisIDLookup>();
        l->Creator = owner;
        l->Eid = eid(i);
        l->VisibleID = QString::number(1000 + i);
        l->Date = encodeDate(2019, 3, 7);
        list.push_back(std::move(l));
    }
    // Straight to the service (init started it there), for the test and for the phone.
    const auto directService = AzureServiceSibling();
    const auto phone = AzureServiceSibling();
    TAzureTableService &direct = *directService;
    const auto phoneLookup = [&](int i) {
        TCloudTableRow row;
        row.SetColumn(QStringLiteral("PartitionKey"), owner);
        row.SetColumn(QStringLiteral("RowKey"), eid(i));
        row.SetColumn(QStringLiteral("Name"), QStringLiteral("Daisy"));
        row.SetColumn(QStringLiteral("VisibleID"), QStringLiteral("phone"));
        row.SetColumn(QStringLiteral("PhoneOnly"), QStringLiteral("kept"));
        return row;
    };
    // EID 10 exists with phone-only columns before the import starts.
    QVERIFY2(direct.InsertEntity(CloudTables::Lookups, phoneLookup(10), &error),
        qPrintable(error.message));

    FaultServer proxy;
    const int port = QUrl(m_azurite->endpoint()).port();
    std::atomic<bool> raced = false;
    // On the first batch POST that names EID 120, the phone inserts that row before the request is
    // forwarded; exchange makes sure this happens only once.
    proxy.setHandler([&](const httplib::Request &req, httplib::Response &res) {
        if (req.method == "POST" && req.path.find("$batch") != std::string::npos
            && req.body.find(eid(120).toStdString()) != std::string::npos
            && !raced.exchange(true)) {
            CloudError e;
            phone->InsertEntity(CloudTables::Lookups, phoneLookup(120), &e);
        }
        FaultServer::forward(port, req, res);
    });
    // The table endpoint now points at the proxy; AzureStart is called again so the import goes
    // through it.
    qputenv("KESTRUN_TABLE_ENDPOINT", proxy.url() + "/devstoreaccount1");
    AzureStart('S');
    const DnlImportResult r = storeDnlLookups(list);
    QCOMPARE(r.stored, 250);
    QCOMPARE(r.failed, 0);
    QVERIFY(raced);
    // Three batches: each one read and one write, and one batch read again after the race.
    QCOMPARE(int(proxy.requests().size()), 8);

    const TVisIDLookupList cloud = AzureQueryLookups(direct, owner, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error.message));
    QCOMPARE(int(cloud.size()), 250);
    for (const auto &l : cloud)
        QCOMPARE(l->VisibleID, QString::number(1000 + l->Eid.right(7).toInt()));
    for (int i : {10, 120}) {
        const auto row = direct.QueryEntity(CloudTables::Lookups, owner, eid(i), &error);
        QVERIFY2(row, qPrintable(error.message));
        QCOMPARE(row->GetColumn(QStringLiteral("Name"))->Value, QStringLiteral("Daisy"));
        QCOMPARE(row->GetColumn(QStringLiteral("PhoneOnly"))->Value, QStringLiteral("kept"));
    }
    FreeLookupList(list);
}

// Cancelled once the first batch is in: what was written stays, whole batches only (the one
// under way when the cancel came may finish), and the summary says what was not sent.
void TestQzDnl::importCancelledAfterABatch()
{
    CloudError error;
    QVERIFY2(AzureCreateTables(&error), qPrintable(error.message));
    const QString owner
        = QStringLiteral("c-%1@example.com").arg(QUuid::createUuid().toString(QUuid::Id128));
    TVisIDLookupList list;
    for (int i = 0; i < 350; ++i) {
        auto l = std::make_unique<TVisIDLookup>();
        l->Creator = owner;
        l->Eid = QString::number(982000660000000LL + i);
        l->VisibleID = QString::number(i);
        list.push_back(std::move(l));
    }
    // One write at a time makes the progress steps and the cancel point predictable; the value is
    // set back to 8 right after the call, before any check can return early.
    setDnlWriteConcurrency(1);
    std::atomic<bool> cancel = false;
    const DnlImportResult r = storeDnlLookups(
        list, [&](int done, int) { cancel = cancel || done >= 100; }, &cancel);
    setDnlWriteConcurrency(8);
    QVERIFY2(r.stored == 100 || r.stored == 200, qPrintable(QString::number(r.stored)));
    QCOMPARE(r.failed, 0);
    // Every lookup not stored is counted as cancelled, none as failed.
    QCOMPARE(r.cancelled, 350 - r.stored);
    QCOMPARE(int(AzureQueryLookups(owner, &error).size()), r.stored);
    QCOMPARE(dnlImportSummary(QStringLiteral("a.dnl"), r),
        QStringLiteral("Stored %1 visible IDs from a.dnl in the cloud. Cancelled: %2 were not "
                       "sent. Import the file again to store them. They reach this computer with "
                       "the next Collect Scans.")
            .arg(r.stored)
            .arg(r.cancelled));
    FreeLookupList(list);
}

void TestQzDnl::importFailuresAreCounted_data()
{
    // In mode 0 every request gets a 400 with an OData error body; in mode 1 the endpoint port has
    // no listener.
    QTest::addColumn<int>("mode"); // 0: refused with 400, 1: no service at all
    QTest::addColumn<int>("requests"); // how many writes are attempted
    QTest::addColumn<QString>("reason");
    // One read of which EIDs the cloud holds, refused: the batch is not sent.
    QTest::newRow("refused") << 0 << 1 << QStringLiteral("Bad key.");
    QTest::newRow("no service") << 1 << 1 << QStringLiteral("No connection to the table service");
}

void TestQzDnl::importFailuresAreCounted()
{
    QFETCH(int, mode);
    QFETCH(int, requests);
    QFETCH(QString, reason);
    FaultServer server;
    server.setHandler(FaultServer::status(
        400, R"({"odata.error":{"code":"InvalidInput","message":{"value":"Bad key."}}})"));
    int port = server.port();
    if (mode == 1) {
        // The second server exists only inside this block; once it is destroyed its port is left
        // with nothing listening.
        FaultServer closed;
        port = closed.port(); // nothing listens there once it is gone
    }
    qputenv("KESTRUN_TABLE_ENDPOINT",
        QByteArray("http://127.0.0.1:") + QByteArray::number(port) + "/devstoreaccount1");
    AzureStart('S');
    TVisIDLookupList list;
    for (int i = 0; i < 5; ++i) {
        auto l = std::make_unique<TVisIDLookup>();
        l->Creator = QStringLiteral("o@x.org");
        l->Eid = QStringLiteral("98200012345678%1").arg(i);
        list.push_back(std::move(l));
    }
    int lastDone = 0;
    const DnlImportResult r = storeDnlLookups(list, [&](int done, int) { lastDone = done; });
    QCOMPARE(r.stored, 0);
    QCOMPARE(r.failed, 5);
    // In mode 0 the reason carries the error message from the OData body, "Bad key.".
    QVERIFY2(r.reason.contains(reason), qPrintable(r.reason));
    // Failed lookups still advance the progress, so it ends at 5 of 5.
    QCOMPARE(lastDone, 5);
    if (mode == 0)
        QCOMPARE(int(server.requests().size()), requests);
    const QString summary = dnlImportSummary(QStringLiteral("/x/herd.dnl"), r);
    QVERIFY2(summary.contains(QStringLiteral("Stored 0 visible IDs from /x/herd.dnl")),
        qPrintable(summary));
    QVERIFY2(summary.contains(QStringLiteral("5 could not be stored: ")), qPrintable(summary));
    // A reason that ends in a full stop gets no second one.
    QVERIFY2(!summary.contains(QStringLiteral("..")), qPrintable(summary));
    FreeLookupList(list);
}

void TestQzDnl::summaryTexts()
{
    QCOMPARE(dnlNoEidsText(QStringLiteral("/home/f/a.dnl")),
        QStringLiteral("Did not find any EIDs in /home/f/a.dnl"));
    // Three stored with the other members zero or empty: the summary has neither a failure nor a
    // cancel sentence.
    QCOMPARE(dnlImportSummary(QStringLiteral("a.dnl"), {3, 0, {}}),
        QStringLiteral("Stored 3 visible IDs from a.dnl in the cloud. They reach this computer "
                       "with the next Collect Scans."));
}

// Runs the tests with a console-only application object; the .moc include after it is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestQzDnl)
#include "tst_qzdnl.moc"
