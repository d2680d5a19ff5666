// The text of a CSV export without any window: lines, quoting, date patterns, file bytes.
#include "ScanCsv.h"
#include "ScanExamples.h"
#include "qzUtils.h"

#include <QTest>

namespace {
// Columns from a compact text, one letter per field in the default order: lower case exported,
// upper case exported and quoted, "-" not exported ("vedxyzsp": all exported, none quoted).
TExportColumns columns(const QString &spec)
{
    // The spec must hold at least ScanFieldDefaultCount letters, and each letter sets one column
    // in default order. For example, "VedxYzsp" exports all eight columns and quotes the first and
    // the fifth.
    TExportColumns c = defaultExportColumns();
    c.resize(size_t(ScanFieldDefaultCount));
    for (int i = 0; i < ScanFieldDefaultCount; ++i) {
        const QChar k = spec.at(i);
        c[size_t(i)].Export = k != QLatin1Char('-');
        // A "-" is neither upper case nor exported, so it always gives Export false and Quoted
        // false.
        c[size_t(i)].Quoted = k.isUpper() && k != QLatin1Char('-');
    }
    return c;
}
} // namespace

// Tests change the default locale, which the date separators are read from. init fixes it to en_US
// and cleanup restores the system's.
class TestScanCsv : public QObject
{
    Q_OBJECT

private slots:
    // Rows that need another region set it again in the test body.
    void init() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void cleanup() { QLocale::setDefault(QLocale::system()); }

    void scanLines_data();
    void scanLines();
    void datePatterns_data();
    void datePatterns();
    void patternRules_data();
    void patternRules();
    void fileBytes();
    void unencodableInCodePage1252_data();
    void unencodableInCodePage1252();
    void headerLine_data();
    void headerLine();
    void utf8FileBytes();
};

void TestScanCsv::scanLines_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QString>("visibleId");
    QTest::addColumn<QString>("value1");
    QTest::addColumn<QString>("value2");
    QTest::addColumn<QString>("expected");
    // clang-format off
    QTest::newRow("default") << "en_US" << "vedxyzsp" << "1204" << "Pen 4" << "412" << "1204,982000420103750,2019-03-07 14:05:09,Pen 4,412,calm,12345,P-77";
    // In de_DE the EID and sequence digits get no grouping, and the date takes the regional "."
    // separator.
    QTest::newRow("no thousands separator") << "de_DE" << "vedxyzsp" << "1204" << "Pen 4" << "412" << "1204,982000420103750,07.03.2019 14:05:09,Pen 4,412,calm,12345,P-77";
    // A quoted empty field becomes "". Value1 "4,5" is not quoted, so it is written bare. Value2
    // is quoted, and its inner quotes are doubled.
    QTest::newRow("quoted empty and quotes doubled") << "en_US" << "VedxYzsp" << "" << "4,5" << "say \"hi\"" << "\"\",982000420103750,2019-03-07 14:05:09,4,5,\"say \"\"hi\"\"\",calm,12345,P-77";
    // The unexported column leaves no empty field behind; the line starts at the EID.
    QTest::newRow("quoted but not exported") << "en_US" << "-edxyzsp" << "1204" << "Pen 4" << "412" << "982000420103750,2019-03-07 14:05:09,Pen 4,412,calm,12345,P-77";
    // With no columns the line is empty, and exportText then gives two bare line breaks.
    QTest::newRow("nothing exported") << "en_US" << "--------" << "1204" << "Pen 4" << "412" << "";
    // clang-format on
}

void TestScanCsv::scanLines()
{
    QFETCH(QString, locale);
    QFETCH(QString, spec);
    QFETCH(QString, visibleId);
    QFETCH(QString, value1);
    QFETCH(QString, value2);
    QFETCH(QString, expected);
    QLocale::setDefault(QLocale(locale));
    TScan s = exampleScan();
    s.VisibleID = visibleId;
    s.Value1 = value1;
    s.Value2 = value2;
    // The German row also uses the regional date pattern, to show both together.
    const QString pattern = locale == u"de_DE" ? ScanDateFormats()[11] : ScanDateFormats()[0];
    // regionalSeparators reads the default locale, so setDefault must come before this line.
    const TScanDatePattern dates(pattern, regionalSeparators());
    QCOMPARE(scanLine(s, columns(spec), dates), expected);
    // exportText ends every line with "\n", the last one included.
    QCOMPARE(exportText({&s, &s}, columns(spec), dates), expected + u'\n' + expected + u'\n');
}

void TestScanCsv::datePatterns_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("expected");
    // Expected texts for all 14 patterns, in ScanDateFormats order, for exampleDate 2019-03-07
    // 14:05:09. Indices 2 to 7 put the month first, 8 to 13 the day first, and only the date
    // separator follows the region.
    const QStringList us {QStringLiteral("2019-03-07 14:05:09"), QStringLiteral("2019-03-07 14:05"),
        QStringLiteral("03/07/19 14:05:09"), QStringLiteral("03/07/19 14:05"),
        QStringLiteral("03/07/19"), QStringLiteral("03/07/2019 14:05:09"),
        QStringLiteral("03/07/2019 14:05"), QStringLiteral("03/07/2019"),
        QStringLiteral("07/03/19 14:05:09"), QStringLiteral("07/03/19 14:05"),
        QStringLiteral("07/03/19"), QStringLiteral("07/03/2019 14:05:09"),
        QStringLiteral("07/03/2019 14:05"), QStringLiteral("07/03/2019")};
    const QStringList de {QStringLiteral("2019-03-07 14:05:09"), QStringLiteral("2019-03-07 14:05"),
        QStringLiteral("03.07.19 14:05:09"), QStringLiteral("03.07.19 14:05"),
        QStringLiteral("03.07.19"), QStringLiteral("03.07.2019 14:05:09"),
        QStringLiteral("03.07.2019 14:05"), QStringLiteral("03.07.2019"),
        QStringLiteral("07.03.19 14:05:09"), QStringLiteral("07.03.19 14:05"),
        QStringLiteral("07.03.19"), QStringLiteral("07.03.2019 14:05:09"),
        QStringLiteral("07.03.2019 14:05"), QStringLiteral("07.03.2019")};
    // Row names count from 1, while the pattern index counts from 0.
    for (int i = 0; i < 14; ++i) {
        QTest::addRow("en_US %d", i + 1) << QStringLiteral("en_US") << i << us[i];
        QTest::addRow("de_DE %d", i + 1) << QStringLiteral("de_DE") << i << de[i];
    }
    // A region whose time separator is not ":".
    // clang-format off
    QTest::addRow("fi_FI 1") << QStringLiteral("fi_FI") << 0 << QStringLiteral("2019-03-07 14.05.09");
    QTest::addRow("fi_FI 12") << QStringLiteral("fi_FI") << 11 << QStringLiteral("07.03.2019 14.05.09");
    // clang-format on
}

void TestScanCsv::datePatterns()
{
    QFETCH(QString, locale);
    QFETCH(int, index);
    QFETCH(QString, expected);
    QLocale::setDefault(QLocale(locale));
    QCOMPARE(TScanDatePattern(ScanDateFormats()[index], regionalSeparators()).format(exampleDate()),
        expected);
}

void TestScanCsv::patternRules_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<double>("date");
    QTest::addColumn<QString>("expected");
    const double d = exampleDate();
    // 2005-01-02 03:04:05 as a day number plus a fraction of a day: 3·3600 + 4·60 + 5 = 11045
    // seconds, and 11045 / 86400 ≈ 0.12784.
    const double early = encodeDate(2005, 1, 2) + (3 * 3600 + 4 * 60 + 5) / 86400.0;
    // clang-format off
    QTest::newRow("letters in any case") << QStringLiteral("yyyy-Mm-dD hH:mM:sS") << d << QStringLiteral("2019-03-07 14:05:09");
    // MM is the minute when it follows an hour field and the month otherwise; the next rows test
    // both sides of that rule.
    QTest::newRow("MM after HH is the minute") << QStringLiteral("HH MM") << d << QStringLiteral("14 05");
    QTest::newRow("MM after a date field is the month") << QStringLiteral("DD MM") << d << QStringLiteral("07 03");
    QTest::newRow("MM before HH is the month") << QStringLiteral("MM HH") << d << QStringLiteral("03 14");
    // The letter x breaks the run after HH, so the MM that follows reads as the month, 03.
    QTest::newRow("a letter between ends the minute") << QStringLiteral("HH x MM") << d << QStringLiteral("14 x 03");
    QTest::newRow("padded small numbers") << QStringLiteral("YYYY-MM-DD HH:MM:SS") << early << QStringLiteral("2005-01-02 03:04:05");
    QTest::newRow("midnight") << QStringLiteral("DD/MM/YY HH:MM:SS") << encodeDate(2000, 12, 31) << QStringLiteral("31/12/00 00:00:00");
    // 14:05:09 plus 0.9996 s is written as the next second, 14:05:10, not cut down to 09.
    QTest::newRow("half a millisecond short of a second") << QStringLiteral("HH:MM:SS") << d + 0.9996 / 86400.0 << QStringLiteral("14:05:10");
    // clang-format on
}

void TestScanCsv::patternRules()
{
    QFETCH(QString, pattern);
    QFETCH(double, date);
    QFETCH(QString, expected);
    // Without separators from the region, the pattern's own characters are written as they stand.
    QCOMPARE(TScanDatePattern(pattern).format(date), expected);
}

void TestScanCsv::fileBytes()
{
    // Every line ends in CR LF, in code page 1252 with "?" for what it lacks.
    const QStringList lines
        = textLines(QStringLiteral("caf\u00e9 \u20ac5 \u4e2d\r\nb\rc\nd\u2028e\n"));
    QCOMPARE(lines,
        QStringList({QStringLiteral("caf\u00e9 \u20ac5 \u4e2d"), QStringLiteral("b"),
            QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e")}));
    // é becomes 0xE9, € becomes 0x80 and 中 becomes "?", and every line, the last too, ends in CR
    // LF.
    QCOMPARE(csvFileBytes(lines),
        QByteArray("caf\xe9 \x80"
                   "5 ?\r\nb\r\nc\r\nd\r\ne\r\n"));
    // Empty lines still each get their CR LF.
    QCOMPARE(csvFileBytes({QString(), QString()}), QByteArray("\r\n\r\n"));
    // The one-pass join gives the same file.
    for (const QString &text : {QStringLiteral("caf\u00e9\r\nb\rc\nd\u2028e\u2029f\n"),
             QStringLiteral("no break at the end"), QStringLiteral("\n\n"), QStringLiteral("\r"),
             QString()})
        QCOMPARE(toCodePage1252(crlfLines(text)), csvFileBytes(textLines(text)));
}

void TestScanCsv::unencodableInCodePage1252_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("first");
    // clang-format off
    QTest::newRow("all in the page") << QStringLiteral("caf\u00e9 \u20ac5 \u0152 \u0081") << 0 << QString();
    QTest::newRow("empty") << QString() << 0 << QString();
    // Every occurrence is counted, repeats included, and first is the earliest one met.
    QTest::newRow("three, first kept") << QStringLiteral("x \u4e2d \u00e9 \u2603 \u4e2d") << 3 << QStringLiteral("\u4e2d");
    // A surrogate pair counts as one character, and as one "?".
    QTest::newRow("outside the basic plane is one") << QStringLiteral("a\U0001F404b\U0001F404") << 2 << QStringLiteral("\U0001F404");
    QTest::newRow("C1 code without a character") << QStringLiteral("\u0080") << 1 << QStringLiteral("\u0080");
    QTest::newRow("macrons") << QStringLiteral("T\u0101maki, M\u0101ori \u014d") << 3 << QStringLiteral("\u0101");
    QTest::newRow("Cyrillic") << QStringLiteral("\u041c\u0430\u0440\u0438\u044f") << 5 << QStringLiteral("\u041c");
    // A lone high surrogate counts as one unencodable character.
    QTest::newRow("lone surrogate") << QString(QChar(0xD83D)) + QStringLiteral("x") << 1 << QString(QChar(0xD83D));
    // clang-format on
}

void TestScanCsv::unencodableInCodePage1252()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    QFETCH(QString, first);
    const Cp1252Unencodable u = cp1252Unencodable(text);
    QCOMPARE(u.count, count);
    QCOMPARE(u.first, first);
    // Each of them is one "?" in the file.
    const QByteArray bytes = toCodePage1252(text);
    // Question marks already in the text are subtracted, so only replacements are counted.
    QCOMPARE(int(bytes.count('?') - text.count(QLatin1Char('?'))), count);
}

void TestScanCsv::headerLine_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QString>("value1Name");
    QTest::addColumn<QString>("value3Name");
    QTest::addColumn<QString>("expected");
    // clang-format off
    QTest::newRow("default") << "vedxyzsp" << "Pen" << "Mood" << "VisibleID,EID,Date,Pen,Weight,Mood,Sequence,PremiseID";
    // Empty names fall back to "Value1" and "Value3".
    QTest::newRow("empty names") << "vedxyzsp" << "" << "" << "VisibleID,EID,Date,Value1,Weight,Value3,Sequence,PremiseID";
    QTest::newRow("quoted as the lines") << "vEdXyzsp" << "Pen \"A\"" << "" << "VisibleID,\"EID\",Date,\"Pen \"\"A\"\"\",Weight,Value3,Sequence,PremiseID";
    // Spec "v-dxy--p" exports VisibleID, Date, Value1, Value2 and PremiseID. The caption holding a
    // comma is quoted although its column is not, so the header keeps five fields.
    QTest::newRow("a comma keeps the columns") << "v-dxy--p" << "Pen, left" << "" << "VisibleID,Date,\"Pen, left\",Weight,PremiseID";
    QTest::newRow("nothing exported") << "--------" << "Pen" << "" << "";
    // clang-format on
}

void TestScanCsv::headerLine()
{
    QFETCH(QString, spec);
    QFETCH(QString, value1Name);
    QFETCH(QString, value3Name);
    QFETCH(QString, expected);
    TScanSession session;
    session.Value1Name = value1Name;
    session.Value2Name = QStringLiteral("Weight");
    session.Value3Name = value3Name;
    QCOMPARE(exportHeaderLine(columns(spec), session), expected);
    // As many fields as a line of the same columns.
    const TScan scan = exampleScan();
    const TScanDatePattern pattern(ScanDateFormats().first());
    // The header is empty exactly when a line of the same columns is empty.
    QCOMPARE(exportHeaderLine(columns(spec), session).isEmpty(),
        scanLine(scan, columns(spec), pattern).isEmpty());
}

void TestScanCsv::utf8FileBytes()
{
    const QStringList lines {QString::fromUtf8("T\u0101maki,1"), QStringLiteral("b")};
    // UTF-8 starts with the byte order mark EF BB BF, and ā becomes C4 81.
    QCOMPARE(csvFileBytes(lines, TCsvEncoding::Utf8),
        QByteArray("\xEF\xBB\xBFT\xC4\x81maki,1\r\nb\r\n"));
    // Without an encoding the file is code page 1252, and ā becomes "?".
    QCOMPARE(csvFileBytes(lines), QByteArray("T?maki,1\r\nb\r\n"));
}

QTEST_GUILESS_MAIN(TestScanCsv)
#include "tst_scancsv.moc"
