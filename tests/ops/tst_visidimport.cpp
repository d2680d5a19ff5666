// Visible IDs from DNL, CSV and Excel files: what is read, the preview against the stored
// lookups, and the writes: the cloud in batches, then the local store, or nothing locally.
#include "AzuriteFixture.h"
#include "FaultServer.h"
#include "ProgramState.h"
#include "TestHome.h"
#include "VisIdImport.h"
#include "dbWriters.h"
#include "qzCloud.h"
#include "qzSQL.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QStringEncoder>
#include <QTest>
#include <QUrl>
#include <QUuid>

namespace {
// Appends the first 8 characters of a fresh UUID to the prefix, so the account name differs on
// every call and cloud rows written under it stay apart from rows of other tests.
QString unique(const QString &prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8)
        + QStringLiteral("@example.com");
}

// "eid=visible" pairs of the rows, and "line: reason" of the refusals.
QStringList rowsOf(const TIdFile &f)
{
    QStringList out;
    // Keeps the order of f.rows, so a comparison against an expected list also checks that the
    // reader keeps the order of the file.
    for (const TIdRow &r : f.rows)
        out << r.eid + QLatin1Char('=') + r.visibleId;
    return out;
}

// A workbook made by openpyxl, a writer that is not ours: a header row, then the rows, each
// cell written as the script gives it (a Python int stays a number cell).
bool writeWorkbook(const QString &file, const QString &rows)
{
    // %1 takes a Python list literal of rows. A second sheet holding no EIDs is added after the
    // first one, and the expected results show that its rows are never read.
    const QString script = QStringLiteral(R"(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Tags"
for row in %1:
    ws.append(row)
other = wb.create_sheet("Other")
other.append(["nothing", "here"])
wb.save(sys.argv[1])
)")
                               .arg(rows);
    QProcess p;
    // The script runs through -c, and the target path arrives as sys.argv[1]. This needs python3
    // at that path with openpyxl installed.
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, file});
    // A run longer than 60 s or a non-zero exit prints stderr and returns false, which the
    // caller's QVERIFY turns into a test failure.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning() << p.readAllStandardError();
        return false;
    }
    return true;
}
} // namespace

// Each slot reads a file written into a fresh TestHome. The cloud tests talk to one emulator
// shared by the whole run.
class TestVisIdImport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void csvForms_data();
    void csvForms();
    void badFiles_data();
    void badFiles();
    void workbook();
    void halfWrittenWorkbook();
    void dnlAsBefore();
    void hundredThousandLines();
    void previewAgainstTheStore();
    void failedCloudWriteLeavesTheStore();

private:
    QString write(const QString &name, const QByteArray &bytes);
    // Created once in initTestCase and kept for all test functions.
    std::unique_ptr<AzuriteFixture> m_azurite;
    // Replaced in init, so every test function writes into its own home.
    std::unique_ptr<TestHome> m_home;
};

void TestVisIdImport::initTestCase()
{
    // A failed start stops the whole test case, because every cloud test needs the emulator.
    m_azurite = std::make_unique<AzuriteFixture>();
    QVERIFY2(m_azurite->ok(), qPrintable(m_azurite->error()));
}

void TestVisIdImport::init()
{
    m_home = std::make_unique<TestHome>();
    resetProgramState();
    // Exported again before every test, so an endpoint redirected by an earlier test does not
    // carry over into the next AzureStart.
    m_azurite->exportEnv();
    AzureStart('S');
}

QString TestVisIdImport::write(const QString &name, const QByteArray &bytes)
{
    // A short or failed write aborts the process, because any later read would be testing a
    // different file.
    const QString file = m_home->file(name);
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file));
    return file;
}

void TestVisIdImport::csvForms_data()
{
    // Refused lines are 1-based and count the header and blank lines of the file.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("refusedLines");

    const QStringList two {"982000161531687=12", "982000161531688=Bébé"};
    QTest::newRow("comma, header") << QByteArray("EID,Visible ID\r\n982000161531687,12\r\n"
                                                 "982000161531688,Bébé\r\n")
                                   << two << QStringList();
    // The EID appears with a space, or with a leading zero, and in the second column. Both forms
    // must come out as the bare 15 digits.
    QTest::newRow("semicolon, no header, visible first")
        << QByteArray("12;982 000161531687\n\"Bébé\";0982000161531688\n") << two << QStringList();
    // The "412,5" weight has a decimal comma and must not be taken as an EID or visible column.
    QTest::newRow("tab, header, other columns") << QByteArray(
        "Weight\tTag\tRFID\n412,5\t12\t982000161531687\n398\tBébé\t"
        "982000161531688\n") << two << QStringList();
    QTest::newRow("NAIT movement file") << QByteArray(
        "Sending NAIT Number,Receiving NAIT Number,NAIT RFID,NAIT Visual Tag Number,External "
        "Record ID,Date Sent,Date Received\r\n1,2,982 000161531687,12,1,07/03/2026,\r\n1,2,982 "
        "000161531688,Bébé,2,07/03/2026,\r\n")
                                        << two << QStringList();
    QTest::newRow("text formulas") << QByteArray("=\"982000161531687\",=\"12\"\n"
                                                 "=\"982000161531688\",Bébé\n")
                                   << two << QStringList();
    const QString utf16
        = QStringLiteral("EID;VID\r\n982000161531687;12\r\n982000161531688;Bébé\r\n");
    // The bytes are the QString's raw UTF-16 code units after an FF FE mark, which gives
    // little-endian UTF-16 on a little-endian host.
    QTest::newRow("UTF-16 with a byte-order mark") << QByteArray("\xFF\xFE")
            + QByteArray(reinterpret_cast<const char *>(utf16.utf16()), utf16.size() * 2)
                                                   << two << QStringList();
    // Byte E9 is é in code page 1252 and is not valid UTF-8 on its own, so the reader must fall
    // back from UTF-8.
    QTest::newRow("code page 1252") << QByteArray("982000161531687,12\n982000161531688,B\xE9"
                                                  "b\xE9\n")
                                    << two << QStringList();
    QTest::newRow("rounded, empty and twice") << QByteArray(
        "EID,VID\n9.82E+14,1\n982000161531687,12\n982000161531690,\n982000161531688,Bébé\n"
        "982000161531687,12\n982000161531689,7\n\n982000161531689,8\n")
                                              << two << QStringList {"2", "4", "7", "9"};
}

void TestVisIdImport::csvForms()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, refusedLines);
    const TIdFile f = readIdFile(write(QStringLiteral("ids.csv"), bytes));
    QVERIFY2(f.ok, qPrintable(f.error));
    QCOMPARE(f.kind, TIdFileKind::Csv);
    QCOMPARE(rowsOf(f), rows);
    QStringList lines;
    for (const TIdRefusal &r : f.refused)
        lines << QString::number(r.line);
    QCOMPARE(lines, refusedLines);
    if (!refusedLines.isEmpty()) {
        QVERIFY(f.refused[0].reason.contains(QStringLiteral("spreadsheet rounded")));
        QVERIFY(f.refused[1].reason.contains(QStringLiteral("no visible ID")));
        QVERIFY(f.refused[3].reason.contains(QStringLiteral("8 here and 7 on line 7")));
    }
}

void TestVisIdImport::badFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    // Each message is a substring that the error must contain.
    QTest::newRow("empty") << "e.csv" << QByteArray() << "is empty.";
    QTest::newRow("blank lines only") << "b.csv" << QByteArray("\r\n \r\n") << "is empty.";
    QTest::newRow("one column") << "one.csv" << QByteArray("982000161531687\n982000161531688\n")
                                << "it has one column";
    QTest::newRow("no EIDs") << "n.csv" << QByteArray("a,b\nc,d\n") << "no column of it holds EIDs";
    // The extension alone chooses the workbook reader, so CSV bytes in a .xlsx file are refused
    // instead of being read as CSV.
    QTest::newRow("not a workbook")
        << "x.xlsx" << QByteArray("982000161531687,1\n") << "not a complete Excel workbook";
}

void TestVisIdImport::badFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    const TIdFile f = readIdFile(write(name, bytes));
    QVERIFY(!f.ok);
    QVERIFY2(f.error.contains(message), qPrintable(f.error));
    // A refused file must also carry no rows, so a caller that ignores ok cannot import partial
    // data.
    QVERIFY(f.rows.empty());
}

void TestVisIdImport::workbook()
{
    const QString file = m_home->file(QStringLiteral("tags.xlsx"));
    // The header is Visible, EID. The row-2 EID is a number cell, row 3 needs normalising, row 4
    // is rounded and refused, the all-None row 5 is skipped without a refusal, and row 6 tests
    // non-ASCII text.
    QVERIFY(writeWorkbook(file,
        QStringLiteral("[['Visible', 'EID'], ['A1', 982000161531687], ['A2', '0982 000161531688'],"
                       " [3, '9.82E+14'], [None, None], ['Ünï', '982000161531689']]")));
    const TIdFile f = readIdFile(file);
    QVERIFY2(f.ok, qPrintable(f.error));
    QCOMPARE(f.kind, TIdFileKind::Xlsx);
    QCOMPARE(rowsOf(f),
        QStringList({"982000161531687=A1", "982000161531688=A2", "982000161531689=Ünï"}));
    QCOMPARE(f.refused.size(), size_t(1));
    QCOMPARE(f.refused[0].line, 4);
}

void TestVisIdImport::halfWrittenWorkbook()
{
    const QString file = m_home->file(QStringLiteral("whole.xlsx"));
    QVERIFY(writeWorkbook(file, QStringLiteral("[['EID', 'VID'], ['982000161531687', 'A']]")));
    QFile whole(file);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    // An .xlsx file is a zip archive. Half the file loses most of the entries, and dropping the
    // last 30 bytes removes the zip's end record, so both cuts must be refused.
    for (const qsizetype keep : {bytes.size() / 2, bytes.size() - 30}) {
        const TIdFile f = readIdFile(write(QStringLiteral("half.xlsx"), bytes.left(keep)));
        QVERIFY(!f.ok);
        QVERIFY2(
            f.error.contains(QStringLiteral("not a complete Excel workbook")), qPrintable(f.error));
    }
}

void TestVisIdImport::dnlAsBefore()
{
    // Fixed-width DNL layout: a 30-character header with 12 digits at offset 9.
    QByteArray header(30, ' ');
    header.replace(9, 12, "030719021519");
    // A 352-character record holds two EIDs, at offsets 14 and 302, and a 10-digit visible field
    // at offset 342. Both EIDs get that field with its leading zeros stripped, so 0000004711
    // becomes 4711.
    QByteArray line(352, ' ');
    line.replace(14, 15, "982000161531687");
    line.replace(302, 15, "982000161531688");
    line.replace(342, 10, "0000004711");
    const TIdFile f = readIdFile(write(QStringLiteral("a.dnl"), header + "\r\n" + line + "\r\n"));
    QVERIFY2(f.ok, qPrintable(f.error));
    QCOMPARE(f.kind, TIdFileKind::Dnl);
    QCOMPARE(rowsOf(f), QStringList({"982000161531687=4711", "982000161531688=4711"}));
}

void TestVisIdImport::hundredThousandLines()
{
    QByteArray bytes("EID;Visible ID\n");
    // The EIDs are 982000100000000 + i and the visible IDs are i.
    for (int i = 0; i < 100000; ++i)
        bytes += QByteArray::number(982000100000000LL + i) + ';' + QByteArray::number(i) + '\n';
    const QString file = write(QStringLiteral("big.csv"), bytes);
    // The timer starts after the file is written, so only readIdFile is measured against the 20 s
    // limit.
    QElapsedTimer timer;
    timer.start();
    const TIdFile f = readIdFile(file);
    QVERIFY2(f.ok, qPrintable(f.error));
    QCOMPARE(f.rows.size(), size_t(100000));
    QCOMPARE(f.rows.back().line, 100001);
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
}

void TestVisIdImport::previewAgainstTheStore()
{
    const TIdFile f = readIdFile(write(QStringLiteral("p.csv"),
        "EID,VID\n982000161531687,12\n982000161531688,13\n982000161531689,14\nbad,1\n"));
    QVERIFY(f.ok);
    TVisIDLookupList lookups;
    const auto add = [&](const char *creator, const char *eid, const char *visible) {
        auto l = std::make_unique<TVisIDLookup>();
        l->Creator = QString::fromLatin1(creator);
        l->Eid = QString::fromLatin1(eid);
        l->VisibleID = QString::fromUtf8(visible);
        lookups.push_back(std::move(l));
    };
    add("me@x", "982000161531687", "12");
    add("me@x", "982000161531688", "old");
    add("other@x", "982000161531689", "14"); // another account's: still added for me
    // Only lookups whose Creator is the given account are compared, which is why 689 counts as
    // added and not as unchanged.
    const TIdPreview p = previewIdImport(f, lookups, QStringLiteral("me@x"));
    QCOMPARE(p.added.size(), size_t(1));
    QCOMPARE(p.changed.size(), size_t(1));
    QCOMPARE(p.changed[0].oldVisibleId, QStringLiteral("old"));
    QCOMPARE(p.unchanged, 1);
    const QJsonObject json = previewJson(p);
    // QJsonObject returns its keys sorted, so this fixes both the key set and its order.
    QCOMPARE(json.keys(), QStringList({"Added", "Changed", "Refused", "Unchanged"}));
    QCOMPARE(json[u"Added"].toInt(), 1);
    QCOMPARE(json[u"Refused"].toArray()[0].toObject()[u"Line"].toInt(), 5);
    QVERIFY(json[u"Refused"].toArray()[0].toObject()[u"Reason"].toString().contains("bad"));
    QVERIFY(previewText(p, QStringLiteral("p.csv"))
                .contains(QStringLiteral("Changed 982000161531688: old -> 13")));
}

void TestVisIdImport::failedCloudWriteLeavesTheStore()
{
    CloudError error;
    QVERIFY2(AzureCreateTables(&error), qPrintable(error.message));
    const QString owner = unique(QStringLiteral("import."));
    const QString db = m_home->file(QStringLiteral("scans.db"));
    QVERIFY(dbOpenScans(db));
    // Held has a non-default Id and TimeStamp, so the second import can show that these columns
    // survive an update.
    TVisIDLookup held;
    held.Creator = owner;
    held.Eid = QStringLiteral("982000770000005");
    held.VisibleID = QStringLiteral("old");
    held.Id = 77;
    held.TimeStamp = 45000.5;
    QVERIFY(dbInsert(held));
    dbClose();

    QByteArray bytes("EID,VID\n");
    // The 350 rows are EID 982000770000000 + i with visible ID i. EID ...005 is the held one, so
    // the preview gives 349 added and 1 changed ("old" to "5").
    for (int i = 0; i < 350; ++i)
        bytes += QByteArray::number(982000770000000LL + i) + ',' + QByteArray::number(i) + '\n';
    const TIdFile f = readIdFile(write(QStringLiteral("many.csv"), bytes));
    QVERIFY(f.ok);
    TVisIDLookupList stored;
    stored.push_back(std::make_unique<TVisIDLookup>(held));
    const TIdPreview p = previewIdImport(f, stored, owner);
    QCOMPARE(p.added.size(), size_t(349));
    QCOMPARE(p.changed.size(), size_t(1));

    // The third batch is refused: two went in, the store must not change.
    FaultServer proxy;
    const int port = QUrl(m_azurite->endpoint()).port();
    // Every POST whose body names EID ...250 gets a 400 with an OData error body. All other
    // requests are forwarded unchanged to the emulator.
    proxy.setHandler([&](const httplib::Request &req, httplib::Response &res) {
        if (req.method == "POST" && req.body.find("982000770000250") != std::string::npos) {
            FaultServer::status(400,
                R"({"odata.error":{"code":"Refused","message":)"
                R"({"value":"refused for the test"}}})")(req, res);
            return;
        }
        FaultServer::forward(port, req, res);
    });
    // The table endpoint is pointed at the proxy, and AzureStart is called again so that the
    // client uses it.
    qputenv("KESTRUN_TABLE_ENDPOINT", proxy.url() + "/devstoreaccount1");
    AzureStart('S');
    const TIdImportResult failed = applyIdImport(p, owner, db);
    // Stored plus failed covers all 350 rows. Any cloud failure must leave the local store
    // unwritten.
    QCOMPARE(failed.cloud.stored, 250);
    QCOMPARE(failed.cloud.failed, 100);
    QVERIFY(!failed.storeWritten);
    QVERIFY(idImportResultText(failed, QStringLiteral("many.csv"))
                .contains(QStringLiteral("left as they were")));
    // The store is reopened to confirm that only the held row remains, still "old".
    QVERIFY(dbOpenScans(db));
    TVisIDLookupList local = QueryLookups();
    dbClose();
    QCOMPARE(local.size(), size_t(1));
    QCOMPARE(local[0]->VisibleID, QStringLiteral("old"));

    // Again without the fault: everything in both, the stored lookup's other columns kept.
    m_azurite->exportEnv();
    AzureStart('S');
    const TIdImportResult r = applyIdImport(p, owner, db);
    // The rows already written by the failed run do not stop the rerun from counting all 350.
    QCOMPARE(r.cloud.stored, 350);
    QVERIFY2(r.storeWritten, qPrintable(r.storeError));
    QVERIFY(dbOpenScans(db));
    local = QueryLookups();
    dbClose();
    QCOMPARE(local.size(), size_t(350));
    for (const auto &l : local) {
        QCOMPARE(l->Creator, owner);
        // Visible ID = EID − 982000770000000, so the held row now reads "5".
        QCOMPARE(l->VisibleID, QString::number(l->Eid.toLongLong() - 982000770000000LL));
        if (l->Eid == held.Eid) {
            // The held row keeps Id 77 and its TimeStamp, so the import changes that row in place
            // instead of replacing it.
            QCOMPARE(l->Id, 77);
            QCOMPARE(l->TimeStamp, 45000.5);
        }
    }
    // The cloud holds exactly one lookup per EID under this account, with no duplicates from the
    // two runs.
    QCOMPARE(int(AzureQueryLookups(owner, &error).size()), 350);
}

QTEST_GUILESS_MAIN(TestVisIdImport)
#include "tst_visidimport.moc"
