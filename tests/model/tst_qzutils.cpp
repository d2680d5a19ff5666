/*
 * Checks the helpers in qzUtils one behaviour at a time. These cover conversions of TDateTime day
 * counts to UTC, local time and SQL date text, parsing of short date codes, emails, EIDs and fixed
 * columns, the hex scrambling used for stored passwords, masking of secrets in log text, and the
 * documents folder path. Data-driven tests pair a _data slot, which supplies named rows, with the
 * slot of the same name that fetches them. Time zone, default locale and the secret list are
 * process-wide, so tests that change them set them back to UTC, the C locale or an empty list.
 */
#include "TestHome.h"
#include "qzLog.h"
#include "qzUtils.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <limits>

class TestQzUtils : public QObject
{
    Q_OBJECT

private slots:
    void noTimeIsNeverSent_data();
    void noTimeIsNeverSent();
    void secretSpellingsMasked_data();
    void secretSpellingsMasked();
    void nullDate();
    void utcTimeStr_data();
    void utcTimeStr();
    void utcTimeStrSkippedHourRaises();
    void utcTimeStrIgnoresRegionalSeparator();
    void localTime();
    void deQuote();
    void validEmail_data();
    void validEmail();
    void tokenCount_data();
    void tokenCount();
    void validEid_data();
    void validEid();
    void fakeEid();
    void mmddyy_data();
    void mmddyy();
    void mmddyyImpossibleRaises();
    void sqlDate();
    void stripInt_data();
    void stripInt();
    void fileSize();
    void scramble_data();
    void scramble();
    void decryptOddAndBad();
    void orvaloPath();
};

void TestQzUtils::nullDate()
{
    // To 15 digits NullDate is 25569.0423726968: the whole days give the calendar date below, and
    // the fraction is 3661.001 s / 86400, that is 01:01:01.001.
    QCOMPARE(QString::number(NullDate, 'g', 15), QStringLiteral("25569.0423726968"));
    const QDateTime d = toQDateTime(NullDate, Qt::UTC);
    QCOMPARE(d, QDateTime(QDate(1970, 1, 1), QTime(1, 1, 1, 1), Qt::UTC));
}

void TestQzUtils::utcTimeStr_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<QDateTime>("local");
    QTest::addColumn<QString>("expected");
    const QDate jul(2019, 7, 1);
    // Brisbane is at UTC+10 with no summer time, so local noon is 02:00 UTC.
    QTest::newRow("utc+10") << QByteArray("Australia/Brisbane") << QDateTime(jul, QTime(12, 0)) << "2019-07-01T02:00:00";
    // The 999 ms are cut off, not rounded up to the next second.
    QTest::newRow("fraction dropped") << QByteArray("Australia/Brisbane") << QDateTime(jul, QTime(12, 0, 0, 999)) << "2019-07-01T02:00:00";
    QTest::newRow("summer time") << QByteArray("Europe/Berlin") << QDateTime(jul, QTime(12, 0)) << "2019-07-01T10:00:00";
    // In January Auckland is at UTC+13, so 05:30 local falls on the previous UTC day, at 16:30.
    QTest::newRow("day before") << QByteArray("Pacific/Auckland") << QDateTime(QDate(2019, 1, 1), QTime(5, 30)) << "2018-12-31T16:30:00";
    // 02:30 happens twice on 2019-10-27 in Berlin: the later, standard-time one counts.
    QTest::newRow("repeated hour") << QByteArray("Europe/Berlin") << QDateTime(QDate(2019, 10, 27), QTime(2, 30)) << "2019-10-27T01:30:00";
    // clang-format on
}

void TestQzUtils::utcTimeStr()
{
    QFETCH(QByteArray, tz);
    QFETCH(QDateTime, local);
    QFETCH(QString, expected);
    setTimeZone(tz.constData());
    // The local wall-clock time becomes a day count plus the elapsed fraction of the day, so noon
    // adds 0.5.
    const TDateTime dt = encodeDate(local.date().year(), local.date().month(), local.date().day())
        + local.time().msecsSinceStartOfDay() / 86400000.0;
    QCOMPARE(GetUTCTimeStr(dt), expected);
    setTimeZone("UTC");
}

void TestQzUtils::utcTimeStrSkippedHourRaises()
{
    setTimeZone("Europe/Berlin");
    // 2.5/24 is 02:30, inside the hour that Berlin skips when summer time starts, so no UTC time
    // exists for it.
    const TDateTime gap = encodeDate(2019, 3, 31) + 2.5 / 24;
    QVERIFY_THROWS_EXCEPTION(EConvertError, GetUTCTimeStr(gap));
    setTimeZone("UTC");
}

void TestQzUtils::utcTimeStrIgnoresRegionalSeparator()
{
    QLocale::setDefault(QLocale(QStringLiteral("fi_FI"))); // uses '.' between hours and minutes
    // Adding 0.5 gives noon, and the output keeps ':' between the fields whatever the locale uses.
    QCOMPARE(GetUTCTimeStr(encodeDate(2020, 2, 29) + 0.5), QStringLiteral("2020-02-29T12:00:00"));
    QLocale::setDefault(QLocale::c());
}

void TestQzUtils::localTime()
{
    setTimeZone("Europe/Berlin");
    // Noon UTC shows as 14:00 in Berlin's summer (+2) and 13:00 in its winter (+1), so
    // GetLocalTime maps UTC to local time.
    QCOMPARE(GetLocalTime(encodeDate(2019, 7, 1) + 0.5), encodeDate(2019, 7, 1) + 14.0 / 24);
    QCOMPARE(GetLocalTime(encodeDate(2019, 1, 1) + 0.5), encodeDate(2019, 1, 1) + 13.0 / 24);
    setTimeZone("UTC");
}

void TestQzUtils::deQuote()
{
    // Every double quote is removed wherever it stands; the single quote stays.
    QCOMPARE(DeQuote(QStringLiteral("\"a\"b\"\"c'")), QStringLiteral("abc'"));
}

void TestQzUtils::validEmail_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "farmer@example.com" << true;
    // The part after @ needs at least five characters and at least two after the last dot: bc.de
    // passes, b.cd and bcde.f do not.
    QTest::newRow("shortest") << "a@bc.de" << true;
    QTest::newRow("server of 4") << "a@b.cd" << false;
    QTest::newRow("ends in dot") << "a@bcdef." << false;
    QTest::newRow("one after dot") << "a@bcde.f" << false;
    QTest::newRow("empty name") << "@example.com" << false;
    QTest::newRow("dots and hyphens") << "j.o-e_x@mail-host.co.nz" << true;
    // A plus sign is refused, like blanks, a second @ and letters outside ASCII.
    QTest::newRow("plus") << "joe+tag@example.com" << false;
    QTest::newRow("second at") << "joe@ex@ample.com" << false;
    QTest::newRow("blank") << "jo e@example.com" << false;
    QTest::newRow("non-ascii letter") << "jöe@example.com" << false;
    QTest::newRow("no at") << "example.com" << false;
    QTest::newRow("no dot") << "joe@examplecom" << false;
}

void TestQzUtils::validEmail()
{
    QFETCH(QString, address);
    QFETCH(bool, valid);
    QCOMPARE(IsValidEmail(address), valid);
}

void TestQzUtils::tokenCount_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sep");
    QTest::addColumn<int>("count");
    QTest::newRow("first and last") << "Jane Doe" << " " << 2;
    QTest::newRow("blanks around") << "  Jane    Doe \t" << " " << 2;
    QTest::newRow("one word") << "Jane" << " " << 1;
    // Empty and all-blank text still count as one token, and blanks or tabs at the ends or
    // repeated add none.
    QTest::newRow("empty") << "" << " " << 1;
    QTest::newRow("all blank") << "   " << " " << 1;
    QTest::newRow("three") << "Mary Jane Doe" << " " << 3;
    // Overlapping matches each count: "aa" is found at 0 and at 1 in "aaa", which gives 3 tokens.
    QTest::newRow("overlapping finds") << "aaa" << "aa" << 3;
    // clang-format on
}

void TestQzUtils::tokenCount()
{
    QFETCH(QString, text);
    QFETCH(QString, sep);
    QFETCH(int, count);
    QCOMPARE(GetTokenCount(text, sep), count);
}

void TestQzUtils::validEid_data()
{
    QTest::addColumn<QString>("eid");
    QTest::addColumn<bool>("valid");
    QTest::newRow("15 digits") << "982000420103750" << true;
    QTest::newRow("14 digits") << "98200042010375" << false;
    QTest::newRow("16 digits") << "9820004201037501" << false;
    QTest::newRow("letter") << "98200042010375A" << false;
    // Fifteen Arabic-Indic digits are refused, so only ASCII digits count.
    QTest::newRow("arabic-indic digits") << QString(15, QChar(0x0663)) << false;
}

void TestQzUtils::validEid()
{
    QFETCH(QString, eid);
    QFETCH(bool, valid);
    QCOMPARE(ValidEID(eid), valid);
}

void TestQzUtils::fakeEid()
{
    QSet<QString> seen;
    // Across 2000 draws, every FakeEID must be valid, fall within a span of exactly 100 values,
    // and between them hit all 100.
    for (int i = 0; i < 2000; ++i) {
        const QString e = FakeEID();
        QVERIFY(ValidEID(e));
        const qlonglong v = e.toLongLong();
        QVERIFY(v >= 982000420103750LL && v <= 982000420103849LL);
        seen.insert(e);
    }
    QCOMPARE(seen.size(), 100);
}

void TestQzUtils::mmddyy_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("days");
    QTest::addColumn<QString>("expected");
    QTest::newRow("15 March 2021") << "031521" << 0 << "2021-03-15";
    // Days are added after parsing: 28 February 2021 plus one is 1 March, since 2021 is not a leap
    // year.
    QTest::newRow("days added") << "022821" << 1 << "2021-03-01";
    // Year 00, short text, letters and empty text give an empty string, while an impossible month
    // or day throws instead.
    QTest::newRow("year 00") << "031500" << 0 << "";
    QTest::newRow("four characters") << "0315" << 0 << "";
    QTest::newRow("letters") << "ab1521" << 0 << "";
    QTest::newRow("empty") << "" << 0 << "";
}

void TestQzUtils::mmddyy()
{
    QFETCH(QString, text);
    QFETCH(int, days);
    QFETCH(QString, expected);
    QCOMPARE(MMDDYYToSQLDateStr(text, days), expected);
}

void TestQzUtils::mmddyyImpossibleRaises()
{
    QVERIFY_THROWS_EXCEPTION(EConvertError, MMDDYYToSQLDateStr(QStringLiteral("133121"), 0));
    QVERIFY_THROWS_EXCEPTION(EConvertError, MMDDYYToSQLDateStr(QStringLiteral("023021"), 0));
    QVERIFY_THROWS_EXCEPTION(EConvertError, SqlDateToDate(QStringLiteral("2021-02-30")));
}

void TestQzUtils::sqlDate()
{
    QCOMPARE(SqlDateToDate(QStringLiteral("2021-03-15")), encodeDate(2021, 3, 15));
    // 43101 matches the TagBaseDate default in the settings tests.
    QCOMPARE(SqlDateToDate(QStringLiteral("2018-01-01")), 43101.0);
    // Empty text and month 00 both give 0 rather than throwing, and a slash works as the
    // separator.
    QCOMPARE(SqlDateToDate(QString()), 0.0);
    QCOMPARE(SqlDateToDate(QStringLiteral("2021/03/15")), encodeDate(2021, 3, 15));
    QCOMPARE(SqlDateToDate(QStringLiteral("2021-00-15")), 0.0);
}

void TestQzUtils::stripInt_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("len");
    QTest::addColumn<int>("value");
    // col is 1-based: from column 3, six characters of "xx  42  yy" are "  42  ", and a span
    // running past the end is cut short.
    QTest::newRow("blanks around") << "xx  42  yy" << 3 << 6 << 42;
    QTest::newRow("not a number") << "xx4xyy" << 3 << 2 << 0;
    QTest::newRow("short line") << "abc 7" << 4 << 10 << 7;
    QTest::newRow("past the end") << "abc" << 10 << 2 << 0;
    QTest::newRow("negative") << "-12" << 1 << 3 << -12;
    QTest::newRow("tab") << "\t5\t" << 1 << 3 << 5;
}

void TestQzUtils::stripInt()
{
    QFETCH(QString, line);
    QFETCH(int, col);
    QFETCH(int, len);
    QFETCH(int, value);
    QCOMPARE(StripInt(line, col, len), value);
}

void TestQzUtils::fileSize()
{
    TestHome home;
    QCOMPARE(GetFileSize(home.file(QStringLiteral("missing"))), 0);
    const QString name = home.file(QStringLiteral("f.dnl"));
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1234, 'x'));
    f.close();
    // With only owner read left, the size must still be found; a missing file gives 0, while a
    // folder throws.
    QVERIFY(QFile::setPermissions(name, QFileDevice::ReadOwner));
    QCOMPARE(GetFileSize(name), 1234); // read-only still has a size
    QVERIFY_THROWS_EXCEPTION(EInOutError, GetFileSize(home.path())); // a folder cannot be read
}

void TestQzUtils::scramble_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("ascii") << "s3cret!";
    QTest::newRow("quotes") << "pa\"ss'w\\rd";
    QTest::newRow("umlaut and emoji") << QStringLiteral("Grüße 🐄");
}

void TestQzUtils::scramble()
{
    QFETCH(QString, text);
    // Keys 0 and 65535 cover both ends of the 16-bit range.
    for (uint16_t key : {uint16_t(0), uint16_t(27453), uint16_t(65535)}) {
        const QString enc = EncryptStr(text, key);
        // Each UTF-8 byte becomes two hex digits, so the emoji's four bytes give eight characters.
        QCOMPARE(enc.size(), text.toUtf8().size() * 2);
        QVERIFY(!text.isEmpty() || enc.isEmpty());
        for (QChar c : enc)
            QVERIFY(QStringLiteral("0123456789ABCDEF").contains(c));
        QCOMPARE(DecryptStr(enc, key), text);
        // Decryption accepts lower-case hex as well.
        QCOMPARE(DecryptStr(enc.toLower(), key), text);
    }
}

void TestQzUtils::decryptOddAndBad()
{
    const QString enc = EncryptStr(QStringLiteral("abc"), 999);
    // A trailing odd digit is ignored, while any pair that is not hex empties the whole result.
    QCOMPARE(DecryptStr(enc + QLatin1Char('7'), 999), QStringLiteral("abc"));
    QCOMPARE(DecryptStr(QStringLiteral("0G12"), 999), QString());
    QCOMPARE(DecryptStr(enc + QStringLiteral("zz"), 999), QString());
    // Only ASCII digits count, though U+FB00 upper-cases to "FF".
    const QChar ff(0xFB00);
    QCOMPARE(DecryptStr(ff + enc.mid(1), 999), QString());
    // At the end the ligature is the odd last character, so it is dropped like any other.
    QCOMPARE(DecryptStr(enc + ff, 999), QStringLiteral("abc"));
    // The first byte's state is the key's high byte alone: known values pin the algorithm.
    QCOMPARE(EncryptStr(QStringLiteral("A"), 0x1200), QStringLiteral("53"));
    // Worked through: (0x53 + 0x1200) * 90617 + 93921 cut to 16 bits is 46236, whose high byte is
    // 0xB4, and 0x41 XOR 0xB4 gives 0xF5, hence "53F5".
    QCOMPARE(EncryptStr(QStringLiteral("AA"), 0x1200),
        QStringLiteral("53")
            + QString::asprintf("%02X", 0x41 ^ (uint16_t((0x53 + 0x1200) * 90617u + 93921u) >> 8)));
}

void TestQzUtils::orvaloPath()
{
    TestHome home;
    OrvaloPath.clear();
    SetOrvaloPath();
    // The expected path is the documents folder plus orvalo/ with a trailing slash, and
    // SetOrvaloPath must create the folder.
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QCOMPARE(OrvaloPath, docs + QStringLiteral("/orvalo/"));
    QVERIFY(QDir(OrvaloPath).exists());
    OrvaloPath.clear();
}

void TestQzUtils::noTimeIsNeverSent_data()
{
    QTest::addColumn<double>("days");
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity();
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
    // 1e12 days and -1e9 days lie far outside years 1 to 9999, which the last check shows are
    // accepted.
    QTest::newRow("beyond the year 9999") << 1e12;
    QTest::newRow("before the year 1") << -1e9;
}

// A stored REAL that is no time at all: no undefined conversion, and nothing for the cloud.
void TestQzUtils::noTimeIsNeverSent()
{
    QFETCH(double, days);
    QVERIFY(!isRealDateTime(days));
    QVERIFY(!toQDateTime(days).isValid());
    QVERIFY_THROWS_EXCEPTION(EConvertError, GetUTCTimeStr(days));
    QVERIFY(isRealDateTime(encodeDate(9999, 12, 31)) && isRealDateTime(encodeDate(1, 1, 1)));
}

void TestQzUtils::secretSpellingsMasked_data()
{
    QTest::addColumn<QString>("spelled");
    const QString secret = QStringLiteral("Bl\u00fc e's&pw");
    // clang-format off
    QTest::newRow("plain") << secret;
    QTest::newRow("HTML, apostrophe as &#39;") << QStringLiteral("Bl\u00fc e&#39;s&amp;pw");
    QTest::newRow("HTML, apostrophe as &#x27;") << QStringLiteral("Bl\u00fc e&#x27;s&amp;pw");
    QTest::newRow("percent-encoded, upper case") << QStringLiteral("Bl%C3%BC%20e%27s%26pw");
    QTest::newRow("percent-encoded, lower case") << QStringLiteral("Bl%c3%bc%20e%27s%26pw");
    QTest::newRow("form-encoded") << QStringLiteral("Bl%C3%BC+e%27s%26pw");
    QTest::newRow("form-encoded, lower case") << QStringLiteral("Bl%c3%bc+e%27s%26pw");
    // clang-format on
}

void TestQzUtils::secretSpellingsMasked()
{
    QFETCH(QString, spelled);
    // The secret list is process-wide, so it is emptied before and after to keep other tests' text
    // unmasked.
    clearSecrets();
    addSecret(QStringLiteral("Bl\u00fc e's&pw"));
    // Every spelling in the rows must be replaced by ***: HTML entities, percent encoding in
    // either case, and form encoding with + for the blank.
    const QString line
        = withoutSecrets(QStringLiteral("body: password=") + spelled + QStringLiteral(" end"));
    QCOMPARE(line, QStringLiteral("body: password=*** end"));
    clearSecrets();
}

QTEST_GUILESS_MAIN(TestQzUtils)
#include "tst_qzutils.moc"
