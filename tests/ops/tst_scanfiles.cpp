// Scans as an Excel workbook, GeoJSON and KML, read back by readers that are not ours:
// Python's openpyxl, json and xml.etree.
#include "ScanExamples.h"
#include "ScanFiles.h"
#include "TestHome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <random>
#include <sys/resource.h>

namespace {
// Runs a Python script with the file as its argument; its standard output read as JSON.
QJsonValue python(const char *script, const QString &file)
{
    // The script runs with "-c", and the file arrives as sys.argv[1]. Output is wrapped in "[...]"
    // so any JSON value parses as an array element. A timeout after 60 s, a nonzero exit or output
    // that is not JSON gives an undefined value, whose toObject() is empty.
    QProcess p;
    // Debian's own Python, which has python3-openpyxl.
    p.start(QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"), QString::fromUtf8(script), file});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning() << p.readAllStandardError();
        return {};
    }
    const QJsonDocument doc = QJsonDocument::fromJson("[" + p.readAllStandardOutput() + "]");
    return doc.array().at(0);
}

// Each cell of the sheet as [type, value], dates in ISO; the sheet's frame beside them.
// Texts unescaped as Excel reads them (ECMA-376's _xHHHH_), which openpyxl leaves undone.
const char *const kReadXlsx = R"(
import sys, json, datetime, re, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.active
def cell(c):
    v = c.value
    if isinstance(v, datetime.datetime):
        return ["date", v.isoformat(), c.number_format]
    if isinstance(v, str):
        v = re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), v)
    return [type(v).__name__, v]
print(json.dumps({
    "title": ws.title,
    "freeze": ws.freeze_panes,
    "filter": ws.auto_filter.ref,
    "widths": [ws.column_dimensions[openpyxl.utils.get_column_letter(i + 1)].width
               for i in range(ws.max_column)],
    "rows": [[cell(c) for c in row] for row in ws.iter_rows()],
}))
)";

// Loads and dumps again, so the test sees exactly what a standard JSON parser makes of the file.
const char *const kReadGeoJson = R"(
import sys, json
print(json.dumps(json.load(open(sys.argv[1], encoding="utf-8"))))
)";

// The placemarks as name, when, coordinates and data; the document's name first.
const char *const kReadKml = R"(
import sys, json, xml.etree.ElementTree as ET
ns = {"k": "http://www.opengis.net/kml/2.2"}
doc = ET.parse(sys.argv[1]).getroot().find("k:Document", ns)
out = {"name": doc.findtext("k:name", namespaces=ns), "placemarks": []}
for p in doc.findall("k:Placemark", ns):
    out["placemarks"].append({
        "name": p.findtext("k:name", namespaces=ns),
        "when": p.findtext("k:TimeStamp/k:when", namespaces=ns),
        "coordinates": p.findtext("k:Point/k:coordinates", namespaces=ns),
        "data": {d.get("name"): d.findtext("k:value", namespaces=ns)
                 for d in p.findall("k:ExtendedData/k:Data", ns)},
    })
print(json.dumps(out))
)";

// Holds a formula start, markup and an entity, quotes, a character outside the basic plane and the
// literal text "_x0041_". The reader turns _xHHHH_ into characters, so this comes back unchanged
// only if the writer escapes that underscore.
const QString kAwkward = QStringLiteral("=1+1 <b>&amp; \"q\" \U0001F404 _x0041_");
} // namespace

// Each test starts from one session, an index to it and three scans, of which only the first has a
// position. Export goes through write() with all columns on, and the output is checked with Python
// readers.
class TestScanFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void workbookCells();
    void workbookValues_data();
    void workbookValues();
    void sheetNames_data();
    void sheetNames();
    void numbersAsQtWritesThem();
    void geoJsonPoints();
    void kmlPlacemarks();
    void failedWriteLeavesOldFile_data();
    void failedWriteLeavesOldFile();
    void moreRowsThanASheetHolds();
    void suffixes_data();
    void suffixes();

private:
    std::unique_ptr<TestHome> m_home;
    // m_index holds a pointer to this member, so the session must stay where it is while the index
    // is used.
    TScanSession m_session;
    TSessionIndex m_index;
    // refs() gives pointers into this vector, so they must be taken again after it grows or
    // shrinks.
    std::vector<TScan> m_scans;
    TScanRefs refs();
    TScanFileResult write(TExportType type, const QString &file,
        const QString &pattern = QStringLiteral("DD/MM/YYYY HH:MM"));
};

void TestScanFiles::init()
{
    m_home = std::make_unique<TestHome>();
    // Dates in the map files carry Auckland's offset, which is +13:00 on 2019-03-07.
    setTimeZone("Pacific/Auckland");
    m_session = {};
    m_session.Uid = QStringLiteral("sess-1");
    m_session.Name = QStringLiteral("Weigh: day [1]");
    m_session.Date = encodeDate(2019, 3, 6);
    m_session.Value1Name = QStringLiteral("Pen");
    m_session.Value2Name = QStringLiteral("Weight");
    m_session.Value3Name = QStringLiteral("Note");
    // Maps the session's Uid to the session, so the session columns can be filled for each scan.
    m_index = {{m_session.Uid, &m_session}};
    m_scans.clear();
    // Scan a has a position, text in every column and the awkward note. b, pushed twice, has
    // neither latitude nor longitude set, which gives 3 scans with 1 placed.
    TScan a = exampleScan();
    a.Eid = QStringLiteral("982000411210445");
    a.VisibleID = QStringLiteral("0042");
    a.Latitude = -38.123456789012;
    a.Longitude = 175.98765432101;
    a.Value2 = QStringLiteral("412.5");
    a.Value3 = kAwkward;
    a.Herdcode = QStringLiteral("HX1");
    a.Creator = QStringLiteral("farmer@example.com");
    m_scans.push_back(a);
    // No position: the phone had no fix.
    TScan b = exampleScan();
    b.Eid = QStringLiteral("000000012345678");
    // A tab, the control character U+0001 and a lone CR, which each file format must keep or
    // replace in its own way.
    b.Value3 = QStringLiteral("tab\there\x01\rcr");
    m_scans.push_back(b);
    m_scans.push_back(b);
}

void TestScanFiles::cleanup()
{
    m_home.reset();
}

TScanRefs TestScanFiles::refs()
{
    // Built at each call, so the pointers match m_scans as it is now.
    TScanRefs r;
    for (TScan &s : m_scans)
        r.push_back(&s);
    return r;
}

TScanFileResult TestScanFiles::write(TExportType type, const QString &file, const QString &pattern)
{
    // All 15 default columns exported, in the caption order checked below.
    TExportColumns columns = defaultExportColumns();
    for (TExportColumn &c : columns)
        c.Export = true;
    // The default pattern "DD/MM/YYYY HH:MM" becomes the cell number format "dd/mm/yyyy hh:mm".
    return writeScanTable(file, type, refs(), columns, pattern, m_session, m_index);
}

void TestScanFiles::workbookCells()
{
    const QString file = m_home->file(QStringLiteral("scans.xlsx"));
    const TScanFileResult r = write(TExportType::Xlsx, file);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.written, 3);
    const QJsonObject book = python(kReadXlsx, file).toObject();
    QVERIFY(!book.isEmpty());
    // ":", "[" and "]" each become a space and the trailing one is trimmed, so "Weigh: day [1]"
    // gives "Weigh  day  1".
    QCOMPARE(book[u"title"].toString(), QStringLiteral("Weigh  day  1"));
    // The header row is frozen. The filter spans A to O, the 15 columns, and rows 1 to 4, the
    // header plus 3 scans.
    QCOMPARE(book[u"freeze"].toString(), QStringLiteral("A2"));
    QCOMPARE(book[u"filter"].toString(), QStringLiteral("A1:O4"));
    const QJsonArray rows = book[u"rows"].toArray();
    QCOMPARE(rows.size(), 4);
    QStringList captions;
    for (const QJsonValue &c : rows[0].toArray())
        captions << c.toArray()[1].toString();
    QCOMPARE(captions,
        QStringList({"VisibleID", "EID", "Date", "Pen", "Weight", "Note", "Sequence", "PremiseID",
            "Latitude", "Longitude", "Session", "SessionDate", "Herdcode", "Creator",
            "CurrentVisibleID"}));
    const QJsonArray first = rows[1].toArray();
    // "0042" stays text, so its leading zero is kept.
    QCOMPARE(first[0].toArray(), QJsonArray({"str", "0042"}));
    QCOMPARE(first[1].toArray(), QJsonArray({"str", "982000411210445"}));
    // A real date cell, and its number format follows the export pattern.
    QCOMPARE(first[2].toArray(), QJsonArray({"date", "2019-03-07T14:05:09", "dd/mm/yyyy hh:mm"}));
    QCOMPARE(first[3].toArray(), QJsonArray({"str", "Pen 4"}));
    // "412.5" is a plain decimal, so it becomes a number.
    QCOMPARE(first[4].toArray(), QJsonArray({"float", 412.5}));
    // Never a formula, every character kept.
    QCOMPARE(first[5].toArray(), QJsonArray({"str", kAwkward}));
    QCOMPARE(first[6].toArray(), QJsonArray({"int", 12345}));
    QCOMPARE(first[8].toArray(), QJsonArray({"float", -38.123456789012}));
    QCOMPARE(first[9].toArray(), QJsonArray({"float", 175.98765432101}));
    QCOMPARE(first[10].toArray(), QJsonArray({"str", "Weigh: day [1]"}));
    // The session date 2019-03-06 with no time of day.
    QCOMPARE(first[11].toArray()[1].toString(), QStringLiteral("2019-03-06T00:00:00"));
    QCOMPARE(first[13].toArray(), QJsonArray({"str", "farmer@example.com"}));
    const QJsonArray second = rows[2].toArray();
    QCOMPARE(second[1].toArray(), QJsonArray({"str", "000000012345678"}));
    // XML cannot hold U+0001 directly, so it arrives only through the _xHHHH_ escape that the
    // reader undoes.
    QCOMPARE(second[5].toArray(), QJsonArray({"str", "tab\there\x01\rcr"}));
    // Wide enough for an EID and for the date.
    const QJsonArray widths = book[u"widths"].toArray();
    // Column 1 holds 15-digit EIDs, and column 2 holds 16-character dates such as "07/03/2019
    // 14:05".
    QVERIFY(widths[1].toDouble() >= 15);
    QVERIFY(widths[2].toDouble() >= 16);
}

void TestScanFiles::workbookValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QJsonArray>("cell");
    // clang-format off
    QTest::newRow("whole number") << "412" << QJsonArray({"int", 412});
    QTest::newRow("negative decimal") << "-0.25" << QJsonArray({"float", -0.25});
    QTest::newRow("leading zero") << "007" << QJsonArray({"str", "007"});
    QTest::newRow("trailing zero") << "412.50" << QJsonArray({"str", "412.50"});
    QTest::newRow("decimal comma") << "412,5" << QJsonArray({"str", "412,5"});
    QTest::newRow("plus sign") << "+64" << QJsonArray({"str", "+64"});
    QTest::newRow("exponent") << "1e5" << QJsonArray({"str", "1e5"});
    // 9820004112104451 is above 2^53, so a double could not hold its last digit.
    QTest::newRow("sixteen digits") << "9820004112104451" << QJsonArray({"str", "9820004112104451"});
    QTest::newRow("formula") << "=SUM(A1:A9)" << QJsonArray({"str", "=SUM(A1:A9)"});
    QTest::newRow("at sign") << "@cmd" << QJsonArray({"str", "@cmd"});
    QTest::newRow("minus text") << "-x" << QJsonArray({"str", "-x"});
    // clang-format on
}

void TestScanFiles::workbookValues()
{
    QFETCH(QString, value);
    QFETCH(QJsonArray, cell);
    // Only scan a is kept, so there are two rows, the header and one scan. Column 3 is Value1.
    m_scans.resize(1);
    m_scans[0].Value1 = value;
    const QString file = m_home->file(QStringLiteral("v.xlsx"));
    QVERIFY(write(TExportType::Xlsx, file).ok);
    const QJsonArray rows = python(kReadXlsx, file).toObject()[u"rows"].toArray();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1].toArray()[3].toArray(), cell);
}

void TestScanFiles::sheetNames_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("sheet");
    // clang-format off
    QTest::newRow("plain") << "Weaning 2024" << "Weaning 2024";
    // Forbidden characters become spaces, which are then trimmed at the end.
    QTest::newRow("forbidden characters") << "a/b\\c?d*e:f[g]" << "a b c d e f g";
    QTest::newRow("apostrophes at the ends") << "'Bulls'" << "Bulls";
    QTest::newRow("31 characters") << QString(40, QLatin1Char('x')) << QString(31, QLatin1Char('x'));
    // Cutting 30 x plus a pair at 31 units would split the pair, so the whole pair goes and 30
    // characters remain.
    QTest::newRow("pair at the cut") << QString(30, QLatin1Char('x')) + "\U0001F404" << QString(30, QLatin1Char('x'));
    QTest::newRow("empty") << "" << "Scans";
    // An empty title and the name "history", which Excel reserves, both fall back to "Scans".
    QTest::newRow("reserved") << "history" << "Scans";
    // clang-format on
}

void TestScanFiles::sheetNames()
{
    QFETCH(QString, title);
    QFETCH(QString, sheet);
    // Checked both on the function and on the sheet that openpyxl reads back.
    QCOMPARE(excelSheetName(title), sheet);
    m_session.Name = title;
    m_scans.resize(1);
    const QString file = m_home->file(QStringLiteral("s.xlsx"));
    QVERIFY(write(TExportType::Xlsx, file).ok);
    QCOMPARE(python(kReadXlsx, file).toObject()[u"title"].toString(), sheet);
}

// Map files and workbook widths write numbers without QString; the text must stay Qt's.
void TestScanFiles::numbersAsQtWritesThem()
{
    // Fixed values for signed zero, the switch to exponent notation around 1e16 and 1e21,
    // subnormals, the largest and smallest normal numbers, NaN and the infinities.
    std::vector<double> values {0.0, -0.0, 1.0, -1.0, 0.5, 0.001, 0.0001, 0.000123, 1e5, 1e6,
        1200000.0, 1e15, 1e16, 1e21, 1e22, 1e100, -1e-300, 5e-324, 508543919055700000.0,
        -38.123456789012, 175.2000001, 45000.5, std::numeric_limits<double>::max(),
        std::numeric_limits<double>::min(), std::nan(""), INFINITY, -INFINITY};
    // A fixed seed keeps the run repeatable. Each round adds any bit pattern, an integer scaled by
    // a power of two and a short decimal fraction: 600,000 values besides the fixed ones.
    std::mt19937_64 random(7);
    for (int i = 0; i < 200000; ++i) {
        const quint64 bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
        values.push_back(std::ldexp(double(random() % 1000000), int(random() % 100) - 50));
        values.push_back(double(random() % 100000) / std::pow(10.0, int(random() % 12)));
    }
    for (const double v : values) {
        char out[32];
        // shortestNumber returns the length it wrote, and only those n bytes are compared with
        // Qt's shortest round-trip text.
        const int n = shortestNumber(v, out);
        const QByteArray qt = QString::number(v, 'g', QLocale::FloatingPointShortest).toLatin1();
        if (QByteArray(out, n) != qt)
            QFAIL(qPrintable(QStringLiteral("%1: %2, Qt writes %3")
                                 .arg(QString::number(v, 'g', 17), QString::fromLatin1(out, n),
                                     QString::fromLatin1(qt))));
    }
}

void TestScanFiles::geoJsonPoints()
{
    const QString file = m_home->file(QStringLiteral("scans.geojson"));
    const TScanFileResult r = write(TExportType::GeoJson, file);
    QVERIFY2(r.ok, qPrintable(r.error));
    // Only scan a has a position; the two copies of b are counted as left out.
    QCOMPARE(r.written, 1);
    QCOMPARE(r.leftOut, 2);
    const QJsonObject doc = python(kReadGeoJson, file).toObject();
    QCOMPARE(doc[u"type"].toString(), QStringLiteral("FeatureCollection"));
    const QJsonArray features = doc[u"features"].toArray();
    QCOMPARE(features.size(), 1);
    const QJsonObject f = features[0].toObject();
    QCOMPARE(f[u"geometry"].toObject()[u"type"].toString(), QStringLiteral("Point"));
    // GeoJSON puts longitude before latitude.
    QCOMPARE(f[u"geometry"].toObject()[u"coordinates"].toArray(),
        QJsonArray({175.98765432101, -38.123456789012}));
    const QJsonObject p = f[u"properties"].toObject();
    QCOMPARE(p[u"EID"].toString(), QStringLiteral("982000411210445"));
    QCOMPARE(p[u"VisibleID"].toString(), QStringLiteral("0042"));
    // Auckland keeps daylight-saving time in March.
    QCOMPARE(p[u"Date"].toString(), QStringLiteral("2019-03-07T14:05:09+13:00"));
    QCOMPARE(p[u"Session"].toString(), QStringLiteral("Weigh: day [1]"));
    // Value columns stay strings, while Sequence is a number.
    QCOMPARE(p[u"Weight"].toString(), QStringLiteral("412.5"));
    QCOMPARE(p[u"Note"].toString(), kAwkward);
    QCOMPARE(p[u"Sequence"].toInt(), 12345);
}

void TestScanFiles::kmlPlacemarks()
{
    // One copy of b gets a position, so two placemarks are written and one scan is left out.
    m_scans[1].Latitude = 51.5;
    m_scans[1].Longitude = -0.125;
    const QString file = m_home->file(QStringLiteral("scans.kml"));
    const TScanFileResult r = write(TExportType::Kml, file);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.leftOut, 1);
    const QJsonObject doc = python(kReadKml, file).toObject();
    QCOMPARE(doc[u"name"].toString(), m_session.Name);
    const QJsonArray marks = doc[u"placemarks"].toArray();
    QCOMPARE(marks.size(), 2);
    const QJsonObject a = marks[0].toObject();
    QCOMPARE(a[u"name"].toString(), QStringLiteral("0042"));
    QCOMPARE(a[u"when"].toString(), QStringLiteral("2019-03-07T14:05:09+13:00"));
    // KML coordinates are longitude,latitude with the digits kept in full.
    QCOMPARE(a[u"coordinates"].toString(), QStringLiteral("175.98765432101,-38.123456789012"));
    QCOMPARE(a[u"data"].toObject()[u"Note"].toString(), kAwkward);
    QCOMPARE(a[u"data"].toObject()[u"EID"].toString(), QStringLiteral("982000411210445"));
    const QJsonObject b = marks[1].toObject();
    QCOMPARE(b[u"coordinates"].toString(), QStringLiteral("-0.125,51.5"));
    // XML holds no U+0001 at all; the carriage return survives as a reference.
    QCOMPARE(b[u"data"].toObject()[u"Note"].toString(), QStringLiteral("tab\there\uFFFD\rcr"));
}

void TestScanFiles::failedWriteLeavesOldFile_data()
{
    QTest::addColumn<TExportType>("type");
    QTest::addColumn<QString>("why");
    // Each file type fails once on a full disk and once by cancelling. Two rows fail on the path
    // itself.
    for (TExportType t : {TExportType::Xlsx, TExportType::GeoJson, TExportType::Kml}) {
        const QByteArray name = exportTypeName(t).toLatin1();
        QTest::newRow(name + ", disk full") << t << "full";
        QTest::newRow(name + ", cancelled") << t << "cancel";
    }
    QTest::newRow("target is a folder") << TExportType::Xlsx << "folder";
    QTest::newRow("folder missing") << TExportType::Kml << "missing";
}

void TestScanFiles::failedWriteLeavesOldFile()
{
    QFETCH(TExportType, type);
    QFETCH(QString, why);
    QString file = m_home->file(QStringLiteral("old.out"));
    // A folder at the target path makes the write fail before any data.
    if (why == u"folder")
        QVERIFY(QDir().mkpath(file));
    if (why == u"missing")
        file = m_home->file(QStringLiteral("gone/old.out"));
    // An earlier export is written only in the cases that must leave it untouched.
    const QByteArray old = "the earlier export\n";
    if (why == u"full" || why == u"cancel") {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(old) == old.size());
    }
    // Enough scans that every type writes far more than the room left.
    for (int i = 0; i < 15; ++i)
        m_scans.insert(m_scans.end(), m_scans.begin(), m_scans.end());
    for (TScan &s : m_scans)
        s.Latitude = s.Longitude = 1.0;
    TScanFileResult r;
    TExportColumns columns = defaultExportColumns();
    if (why == u"full") {
        // A file may grow to 64 KiB here: a disk that is full after that.
        rlimit saved {};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
        rlimit small = saved;
        small.rlim_cur = 64 * 1024;
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        r = writeScanTable(file, type, refs(), columns, ScanDateFormats()[0], m_session, m_index);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    } else {
        int asked = 0;
        // The callback asks to cancel from its fourth call on, and only in the "cancel" rows. The
        // folder and missing cases fail without it.
        r = writeScanTable(file, type, refs(), columns, ScanDateFormats()[0], m_session, m_index,
            [&] { return ++asked > 3 && why == u"cancel"; });
    }
    QVERIFY(!r.ok);
    // Every error message names the target file.
    QVERIFY(r.error.contains(QLatin1String("old.out")));
    if (why == u"full")
        QVERIFY2(r.error.contains(QLatin1String("File too large")), qPrintable(r.error));
    if (why == u"folder")
        QVERIFY2(r.error.endsWith(QLatin1String("It is a folder.")), qPrintable(r.error));
    if (why == u"missing")
        QVERIFY2(r.error.contains(QLatin1String("does not exist")), qPrintable(r.error));
    if (why == u"full" || why == u"cancel") {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), old);
    }
    // Nothing left beside it.
    const QStringList left = QDir(m_home->path()).entryList(QDir::Files | QDir::Hidden);
    // No temporary file is left in the home folder, and old.out is there only where it existed
    // before.
    QCOMPARE(left, why == u"full" || why == u"cancel" ? QStringList {"old.out"} : QStringList {});
}

// Refused whole, not cut at the sheet's end.
void TestScanFiles::moreRowsThanASheetHolds()
{
    const QString file = m_home->file(QStringLiteral("big.xlsx"));
    // kXlsxMaxDataRows + 1 pointers to the same scan. The message shows 1048576, one more than the
    // 1,048,575 data rows below a header.
    TScanRefs many(size_t(kXlsxMaxDataRows) + 1, &m_scans[0]);
    const TScanFileResult r = writeScanTable(file, TExportType::Xlsx, many, defaultExportColumns(),
        ScanDateFormats()[0], m_session, m_index);
    QVERIFY(!r.ok);
    QCOMPARE(r.error,
        QStringLiteral("1048576 scans are more than one sheet holds (1,048,575 after the "
                       "header); nothing was written. Export fewer scans."));
    // No file is created at all, not even a partial one.
    QVERIFY(!QFile::exists(file));
}

void TestScanFiles::suffixes_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<TExportType>("type");
    QTest::addColumn<QString>("asKml");
    // clang-format off
    QTest::newRow("csv") << "a/scans.csv" << TExportType::Csv << "a/scans.kml";
    QTest::newRow("xlsx, upper case") << "scans.XLSX" << TExportType::Xlsx << "scans.kml";
    QTest::newRow("geojson") << "x.geojson" << TExportType::GeoJson << "x.kml";
    QTest::newRow("other suffix kept") << "x.txt" << TExportType::Csv << "x.txt.kml";
    QTest::newRow("none") << "scans" << TExportType::Csv << "scans.kml";
    // clang-format on
}

void TestScanFiles::suffixes()
{
    QFETCH(QString, file);
    QFETCH(TExportType, type);
    QFETCH(QString, asKml);
    QCOMPARE(exportTypeOfFileName(file), type);
    QCOMPARE(withExportSuffix(file, TExportType::Kml), asKml);
}

QTEST_GUILESS_MAIN(TestScanFiles)
#include "tst_scanfiles.moc"
