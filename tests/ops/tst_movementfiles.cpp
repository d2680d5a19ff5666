// The NAIT movement upload, the EID list and the reconciliation lists, the files read back by
// Python's csv module as text.
#include "EidText.h"
#include "MovementFiles.h"
#include "Reconcile.h"
#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

namespace {
// Each row of a CSV file as Python's csv module reads it, every cell as text.
QJsonArray csvRows(const QString &file)
{
    // The script prints the rows as one JSON array of string arrays, so numeric-looking cells
    // reach the test exactly as text and are never converted to numbers.
    const char *const script = R"(
import sys, csv, json
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    print(json.dumps(list(csv.reader(f))))
)";
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"), QString::fromUtf8(script), file});
    // A timeout, a missing interpreter or a script error returns an empty array, so the size
    // checks in the callers fail instead of hanging.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning() << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}

// Builds a scan in session "s1" with no creator unless told otherwise; the date is a TDateTime day
// number, so larger values are later scans.
std::unique_ptr<TScan> scan(const QString &eid, TDateTime date, const QString &creator = {},
    const QString &session = QStringLiteral("s1"))
{
    auto s = std::make_unique<TScan>();
    s->Eid = eid;
    s->Date = date;
    s->Creator = creator;
    s->SessionUid = session;
    return s;
}

// Builds a visible-ID lookup for one EID, owned by the account named in creator.
std::unique_ptr<TVisIDLookup> lookup(
    const QString &eid, const QString &visibleId, const QString &creator = {})
{
    auto l = std::make_unique<TVisIDLookup>();
    l->Eid = eid;
    l->VisibleID = visibleId;
    l->Creator = creator;
    return l;
}

// The references are raw pointers into list, so list must outlive the returned TScanRefs.
TScanRefs refs(const TScanList &list)
{
    TScanRefs r;
    for (const auto &s : list)
        r.push_back(s.get());
    return r;
}
} // namespace

class TestMovementFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void animalsDistinctInScanOrder();
    void naitFileOf2501AnimalsIsTwoFiles();
    void naitFileOfFewAnimalsKeepsItsName();
    void eidList();
    void failedWriteLeavesTargets();
    void naitNumbers_data();
    void naitNumbers();
    void reconciliation();

private:
    std::unique_ptr<TestHome> m_home;
};

void TestMovementFiles::init()
{
    // QTest calls init before every test function, so each test gets a new TestHome rather than
    // sharing one with the others.
    m_home = std::make_unique<TestHome>();
}

void TestMovementFiles::animalsDistinctInScanOrder()
{
    TScanList scans;
    // Newest first, as the store gives them; the file wants the order scanned.
    scans.push_back(scan(QStringLiteral("982000000000003"), 45000.3));
    scans.push_back(scan(QStringLiteral("982 000000000001"), 45000.2, QStringLiteral("b@x")));
    scans.push_back(scan(QStringLiteral("9.82E+14"), 45000.15));
    scans.push_back(scan(QStringLiteral(""), 45000.12));
    scans.push_back(scan(QStringLiteral("982000000000002"), 45000.11));
    scans.push_back(scan(QStringLiteral("0982000000000001"), 45000.1, QStringLiteral("a@x")));
    scans[4]->VisibleID = QStringLiteral("scan's own");
    TVisIDLookupList lookups;
    lookups.push_back(lookup(QStringLiteral("982000000000001"), QStringLiteral("B-1"), "b@x"));
    lookups.push_back(lookup(QStringLiteral("982000000000001"), QStringLiteral("A-1"), "a@x"));
    // Walking oldest first, "0982000000000001" at 45000.1 and "982 000000000001" at 45000.2 both
    // read as 982000000000001 and count once, with the older a@x scan kept. "9.82E+14" and the
    // empty EID make up the two invalid scans.
    const TMovementAnimals a = movementAnimals(refs(scans), lookups);
    QCOMPARE(a.invalid, 2);
    QCOMPARE(a.animals.size(), size_t(3));
    QCOMPARE(a.animals[0].eid, QStringLiteral("982000000000001"));
    // Two lookups share the EID; the one whose creator matches the kept scan's creator (a@x)
    // supplies A-1, not the first one in the list.
    QCOMPARE(a.animals[0].visibleId, QStringLiteral("A-1")); // the scan's account's lookup
    QCOMPARE(a.animals[1].eid, QStringLiteral("982000000000002"));
    QCOMPARE(a.animals[1].visibleId, QStringLiteral("scan's own"));
    QCOMPARE(a.animals[2].eid, QStringLiteral("982000000000003"));
    QCOMPARE(a.animals[2].visibleId, QString());
    QCOMPARE(
        invalidEidsText(a.invalid), QStringLiteral("2 scans have no valid EID and were left out"));
}

void TestMovementFiles::naitFileOf2501AnimalsIsTwoFiles()
{
    std::vector<TMovementAnimal> animals;
    // Each EID is "9820001615" followed by i padded to five digits, 15 digits in all; only odd i
    // carry a visible ID.
    for (int i = 0; i < 2501; ++i)
        animals.push_back({QStringLiteral("9820001615%1").arg(i, 5, 10, QLatin1Char('0')),
            i % 2 ? QStringLiteral("V%1").arg(i) : QString()});
    const QString dir = m_home->path();
    const QString name = dir + QStringLiteral("/Movement.csv");
    const TMovementFileResult r = writeNaitFiles(
        name, {QStringLiteral("123456"), QStringLiteral("654321"), QDate(2026, 3, 7)}, animals);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.files,
        QStringList(
            {dir + QStringLiteral("/Movement-1.csv"), dir + QStringLiteral("/Movement-2.csv")}));
    // Once the output is split, nothing is written under the name asked for; only the numbered
    // files exist.
    QVERIFY(!QFile::exists(name));
    const QJsonArray headings = QJsonArray::fromStringList(
        QStringList {"Sending NAIT Number", "Receiving NAIT Number", "NAIT RFID",
            "NAIT Visual Tag Number", "External Record ID", "Date Sent", "Date Received"});
    const QJsonArray first = csvRows(r.files[0]);
    const QJsonArray second = csvRows(r.files[1]);
    // Each file holds at most 2500 animals plus a heading row, so 2501 animals split into 2500 and
    // 1.
    QCOMPARE(first.size(), 2501);
    QCOMPARE(second.size(), 2);
    QCOMPARE(first[0].toArray(), headings); // no byte-order mark before the first heading
    QCOMPARE(second[0].toArray(), headings);
    QCOMPARE(first[1].toArray(),
        QJsonArray({"123456", "654321", "982 000161500000", "", "1", "07/03/2026", ""}));
    QCOMPARE(first[2500].toArray()[2].toString(), QStringLiteral("982 000161502499"));
    QCOMPARE(first[2500].toArray()[4].toString(), QStringLiteral("2500"));
    QCOMPARE(second[1].toArray(),
        QJsonArray({"123456", "654321", "982 000161502500", "", "1", "07/03/2026", ""}));
    // Every RFID read as text is the whole EID: nothing rounded.
    for (const QJsonArray &rows : {first, second})
        for (qsizetype i = 1; i < rows.size(); ++i) {
            const QString rfid = rows[i].toArray()[2].toString();
            // Sixteen characters are the three-digit prefix, a space and twelve digits; readEid
            // must accept that spaced form again.
            QCOMPARE(rfid.size(), 16);
            QVERIFY(readEid(rfid).ok);
        }
    QFile raw(r.files[0]);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    // Rows end in CRLF.
    QVERIFY(raw.readLine().endsWith("Date Received\r\n"));
}

void TestMovementFiles::naitFileOfFewAnimalsKeepsItsName()
{
    const QString name = m_home->path() + QStringLiteral("/Sold.csv");
    // Exactly 2500 animals fit in one file, so the name is kept. The repeated EID also shows that
    // writeNaitFiles writes every entry it is given and does not remove duplicates.
    std::vector<TMovementAnimal> animals(2500, {QStringLiteral("982000161531687"), "7"});
    const TMovementFileResult r = writeNaitFiles(
        name, {QStringLiteral("1"), QStringLiteral("2"), QDate(2026, 12, 31)}, animals);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.files, QStringList {name});
    QCOMPARE(csvRows(name).size(), 2501);
}

void TestMovementFiles::eidList()
{
    const QString name = m_home->path() + QStringLiteral("/eids.txt");
    const TMovementFileResult r = writeEidList(
        name, {{QStringLiteral("982000161531687"), "1"}, {QStringLiteral("036000012345678"), ""}});
    QVERIFY2(r.ok, qPrintable(r.error));
    QFile f(name);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // One EID per line with CRLF endings, with no heading and no visible IDs.
    QCOMPARE(f.readAll(), QByteArray("982000161531687\r\n036000012345678\r\n"));
}

void TestMovementFiles::failedWriteLeavesTargets()
{
    // The second file's folder is a file: neither file may appear.
    const QString dir = m_home->path();
    // A directory named Movement-2.csv blocks the second of the two files that 2600 animals need.
    QVERIFY(QDir(dir).mkdir(QStringLiteral("Movement-2.csv")));
    std::vector<TMovementAnimal> animals(2600, {QStringLiteral("982000161531687"), ""});
    const TMovementFileResult r = writeNaitFiles(dir + QStringLiteral("/Movement.csv"),
        {QStringLiteral("1"), QStringLiteral("2"), QDate(2026, 1, 1)}, animals);
    QVERIFY(!r.ok);
    QVERIFY(!r.error.isEmpty());
    QVERIFY(!QFile::exists(dir + QStringLiteral("/Movement-1.csv")));
    // The pattern "*.csv*" also matches names that carry more after ".csv", so no partial file of
    // any such name may be left behind.
    QCOMPARE(QDir(dir).entryList({QStringLiteral("*.csv*")}, QDir::Files), QStringList());
}

void TestMovementFiles::naitNumbers_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("valid");
    QTest::newRow("digits") << "123456" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("letters") << "12a456" << false;
    // Eleven digits is already too long, so the test sets the length limit at ten digits or fewer.
    QTest::newRow("eleven digits") << "12345678901" << false;
}

void TestMovementFiles::naitNumbers()
{
    QFETCH(QString, number);
    QFETCH(bool, valid);
    QString problem;
    QCOMPARE(validNaitNumber(number, &problem), valid);
    // A problem text is set exactly when the number is refused.
    QCOMPARE(problem.isEmpty(), valid);
    const QDate today(2026, 3, 7);
    // Date Sent may be up to four days after today and a year before it; five days ahead is
    // refused.
    QVERIFY(validNaitDateSent(today.addDays(4), today));
    QVERIFY(validNaitDateSent(today.addYears(-1), today));
    QVERIFY(!validNaitDateSent(today.addDays(5), today));
}

void TestMovementFiles::reconciliation()
{
    // Worked out by hand: session s1 scanned 001 (no lookup), 002 (lookup with a visible ID),
    // 003 (lookup with an empty visible ID) twice; s2 scanned 004 (no lookup).
    // Lookups 005 (V5) and 006 (V6) were never scanned; 002 was.
    TScanList scans;
    scans.push_back(scan(QStringLiteral("982000000000001"), 45000.1));
    scans.push_back(scan(QStringLiteral("982000000000002"), 45000.2));
    scans.push_back(scan(QStringLiteral("982000000000003"), 45000.3));
    scans.push_back(scan(QStringLiteral("982 000000000003"), 45000.4));
    scans.push_back(scan(QStringLiteral("982000000000004"), 45001.0, {}, QStringLiteral("s2")));
    scans.push_back(scan(QStringLiteral("9.82E+14"), 45001.0));
    TVisIDLookupList lookups;
    lookups.push_back(lookup(QStringLiteral("982000000000006"), QStringLiteral("V6")));
    lookups.push_back(lookup(QStringLiteral("982000000000002"), QStringLiteral("V2")));
    lookups.push_back(lookup(QStringLiteral("982000000000003"), QString()));
    lookups.push_back(lookup(QStringLiteral("982000000000005"), QStringLiteral("V5")));
    const TScanRefs all = refs(scans);
    TScanRefs s1;
    for (TScan *s : all)
        if (s->SessionUid == u"s1")
            s1.push_back(s);

    // An empty visible ID leaves two spaces between the EID and the time. The time is printed in
    // the shortest form, so 45001.0 prints as "45001".
    const auto text = [](const std::vector<TReconcileRow> &rows) {
        QStringList out;
        for (const TReconcileRow &r : rows)
            out << QStringLiteral("%1 %2 %3 %4")
                       .arg(reconcileKindName(r.kind), r.eid, r.visibleId)
                       .arg(r.lastSeen);
        return out;
    };
    // Rows without a visible ID come newest first: 003 is last seen at 45000.4, the later of its
    // two scans. Never-scanned lookups follow in lookup order with a time of 0. 002 is left out
    // because its lookup gives V2, and the "9.82E+14" scan is skipped as invalid.
    QCOMPARE(text(reconcile(s1, all, lookups)),
        QStringList(
            {"no-visible-id 982000000000003  45000.4", "no-visible-id 982000000000001  45000.1",
                "never-scanned 982000000000006 V6 0", "never-scanned 982000000000005 V5 0"}));
    QCOMPARE(text(reconcile(all, all, lookups)).first(),
        QStringLiteral("no-visible-id 982000000000004  45001"));
    // A scanned EID without a visible ID but with a lookup can be given one from the list.
    const std::vector<TReconcileRow> rows = reconcile(s1, all, lookups);
    // 003 has a lookup whose visible ID is empty, so its row points to that lookup while still
    // counting as having no visible ID. 001 has no lookup at all.
    QCOMPARE(rows[0].lookup, lookups[2].get());
    QCOMPARE(rows[1].lookup, nullptr);
}

QTEST_GUILESS_MAIN(TestMovementFiles)
#include "tst_movementfiles.moc"
