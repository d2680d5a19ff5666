/*
 * Exercises the tag settings that testSettings loads from and saves to the file at
 * tagSettingsFileName(). The tests cover defaults when the file is absent, garbled or unreadable,
 * round trips of every field across locales and time zones, and how a save treats comments,
 * sections, keys and byte order marks it did not write. Each test function runs after init has
 * made a fresh TestHome, reset the program state and set en_US as the default locale. Most tests
 * write raw text through writeFile, call Load or Save, then check the fields or the raw text read
 * back by readFile. Save raises ESettingsWriteError when the file cannot be written, and Save with
 * a part flag writes only that part's keys.
 */
#include "ProgramState.h"
#include "TestHome.h"
#include "qzConfig.h"
#include "qzTagSettings.h"
#include "qzUtils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

class TestQzTagSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void defaultsWithoutFile();
    void emailWithoutPassword();
    void admin_data();
    void admin();
    void saveLoadRoundTrip_data();
    void saveLoadRoundTrip();
    void dateTimesReadBack_data();
    void dateTimesReadBack();
    void everyRegionReadsBack();
    void saveKeepsOtherKeysAndOrder();
    void saveWritesOnlyItsPart();
    void notARegularFile_data();
    void notARegularFile();
    void textsThatLookQuotedOrPadded_data();
    void textsThatLookQuotedOrPadded();
    void byteOrderMarksKept();
    void garbageFile();
    void fileIsPrivate();
    void unwritableFileRaises();

private:
    QString readFile() const;
    void writeFile(const QByteArray &text) const;
    // A fresh TestHome for each test function; cleanup clears OrvaloPath before dropping it.
    std::unique_ptr<TestHome> m_home;
};

void TestQzTagSettings::init()
{
    m_home = std::make_unique<TestHome>();
    resetProgramState();
    // Pinned here so that a test which changes the default locale cannot affect the next one.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
}

void TestQzTagSettings::cleanup()
{
    // Cleared so that the next test's SetOrvaloPath computes the path again instead of reusing
    // this test's.
    OrvaloPath.clear();
    m_home.reset();
}

QString TestQzTagSettings::readFile() const
{
    QFile f(tagSettingsFileName());
    // A missing or unreadable file reads as an empty string, so the contains() checks on it simply
    // fail.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void TestQzTagSettings::writeFile(const QByteArray &text) const
{
    QFile f(tagSettingsFileName());
    // A failing QVERIFY only returns from this helper: the test is marked failed, but the caller
    // carries on.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

void TestQzTagSettings::defaultsWithoutFile()
{
    // No file has been written, so every field must keep its default; 43101 is the day number that
    // SqlDateToDate gives for the first day of 2018.
    testSettings.Load();
    QVERIFY(testSettings.Email.isEmpty());
    QVERIFY(testSettings.Password.isEmpty());
    QVERIFY(testSettings.Name.isEmpty());
    QVERIFY(testSettings.ScanDateFormat.isEmpty());
    QCOMPARE(testSettings.LastLogin, encodeDate(2017, 12, 31));
    QCOMPARE(testSettings.LastSync, encodeDate(2017, 12, 31));
    QVERIFY(testSettings.NewUser);
    QVERIFY(!testSettings.Admin);
    QCOMPARE(testSettings.TagBaseDate, 43101.0);
}

void TestQzTagSettings::emailWithoutPassword()
{
    // Only an Email key is present, and NewUser must stay true: an email without a password does
    // not clear it.
    writeFile("[TagSettings]\nEmail=farmer@example.com\n");
    testSettings.Load();
    QCOMPARE(testSettings.Email, QStringLiteral("farmer@example.com"));
    QVERIFY(testSettings.NewUser);
}

void TestQzTagSettings::admin_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("admin");
    // Only the exact KESTRUN_ADMIN_VALUE number sets Admin; another number, a word or no line at
    // all leaves it false.
    QTest::newRow("admin value") << QByteArray("Admin=" + QByteArray::number(KESTRUN_ADMIN_VALUE)) << true;
    QTest::newRow("other number") << QByteArray("Admin=1") << false;
    QTest::newRow("word") << QByteArray("Admin=yes") << false;
    QTest::newRow("missing") << QByteArray() << false;
    // clang-format on
}

void TestQzTagSettings::admin()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, admin);
    writeFile("[TagSettings]\n" + line + "\n");
    testSettings.Load();
    QCOMPARE(testSettings.Admin, admin);
    testSettings.Save();
    // Save must write the Admin line back unchanged even when it read as false; in the missing row
    // the line is empty, and contains() on an empty string is always true.
    QCOMPARE(readFile().contains(QString::fromLatin1(line)), true);
}

void TestQzTagSettings::saveLoadRoundTrip_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("en_US") << "en_US";
    QTest::newRow("de_DE") << "de_DE";
    QTest::newRow("fi_FI") << "fi_FI";
    QTest::newRow("ja_JP") << "ja_JP";
}

void TestQzTagSettings::saveLoadRoundTrip()
{
    QFETCH(QString, locale);
    QLocale::setDefault(QLocale(locale));
    testSettings.Email = QStringLiteral("Farmer.Jo@Example.com");
    // A non-ASCII letter, a double quote, an equals sign and a semicolon, all characters that INI
    // syntax treats specially.
    testSettings.Password = QStringLiteral("pä\"ss=w;rd");
    testSettings.Name = QStringLiteral("Jo Smith");
    testSettings.ScanDateFormat = QStringLiteral("dd/mm/yyyy hh:nn");
    testSettings.LastLogin = encodeDate(2026, 12, 11) + (15 * 3600 + 4 * 60 + 5.4) / 86400;
    testSettings.LastSync = encodeDate(2026, 3, 1); // exactly midnight
    testSettings.Save();
    const QString text = readFile();
    // The password must not appear in clear: the first two letters are absent, and the scrambled
    // form under KESTRUN_SETTINGS_KEY is there instead.
    QVERIFY(!text.contains(QStringLiteral("pä")));
    QVERIFY(text.contains(
        QStringLiteral("Password=") + EncryptStr(testSettings.Password, KESTRUN_SETTINGS_KEY)));

    // Starting again from a default TTagSettings proves that the values come from the file and not
    // from memory.
    testSettings = TTagSettings();
    testSettings.Load();
    QCOMPARE(testSettings.Email, QStringLiteral("Farmer.Jo@Example.com"));
    QCOMPARE(testSettings.Password, QStringLiteral("pä\"ss=w;rd"));
    QCOMPARE(testSettings.Name, QStringLiteral("Jo Smith"));
    QCOMPARE(testSettings.ScanDateFormat, QStringLiteral("dd/mm/yyyy hh:nn"));
    // The 0.4 s set before saving is lost, because times are stored to whole seconds: 15:04:05.4
    // reads back as 15:04:05.
    QCOMPARE(testSettings.LastLogin, encodeDate(2026, 12, 11) + (15 * 3600 + 4 * 60 + 5) / 86400.0);
    QCOMPARE(testSettings.LastSync, encodeDate(2026, 3, 1));
    // A reload after saving an email and a password no longer counts as a new user.
    QVERIFY(!testSettings.NewUser);
}

// A value written must read back on the same computer, whatever the zone and region.
void TestQzTagSettings::dateTimesReadBack_data()
{
    // clang-format off
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QTime>("time"); // on 2025-03-30, when Berlin skips 02:00 to 03:00
    QTest::addColumn<QString>("earlier"); // the line earlier versions wrote, when it matters
    QTest::newRow("en_US, skipped hour") << "en_US" << QByteArray("Europe/Berlin") << QTime(2, 15) << QStringLiteral("LastSync=3/30/2025 2:15:00 AM");
    QTest::newRow("de_DE, skipped hour") << "de_DE" << QByteArray("Europe/Berlin") << QTime(2, 15) << QStringLiteral("LastSync=30.03.2025 02:15:00");
    QTest::newRow("en_US, afternoon") << "en_US" << QByteArray("UTC") << QTime(15, 4, 5) << QStringLiteral("LastSync=3/30/2025 3:04:05 PM");
    // Regions whose morning/afternoon marker Qt's own parser mishandles.
    QTest::newRow("sq_AL, afternoon") << "sq_AL" << QByteArray("UTC") << QTime(15, 4, 5) << QStringLiteral("LastSync=30.3.2025 3:04:05 E PASDITES,");
    QTest::newRow("as_IN, afternoon") << "as_IN" << QByteArray("UTC") << QTime(15, 4, 5) << QString();
    QTest::newRow("ee_GH, morning") << "ee_GH" << QByteArray("UTC") << QTime(3, 4, 5) << QString();
    QTest::newRow("C, from cron") << "C" << QByteArray("UTC") << QTime(3, 4, 5) << QString();
    // Digits Qt cannot read back: earlier versions wrote ISO 8601 here already.
    QTest::newRow("ff_Adlm_GN, morning") << "ff_Adlm_GN" << QByteArray("UTC") << QTime(3, 4, 5) << QStringLiteral("LastSync=2025-03-30T03:04:05");
    // clang-format on
}

// Written as ISO 8601 in every region, so every region reads it back; what earlier versions
// wrote in the region's own format still reads.
void TestQzTagSettings::dateTimesReadBack()
{
    QFETCH(QString, locale);
    QFETCH(QByteArray, zone);
    QFETCH(QTime, time);
    QFETCH(QString, earlier);
    // TZ is set and tzset() called so that C library time conversions see the zone; the old zone
    // is restored before the last check.
    const QByteArray savedZone = qgetenv("TZ");
    qputenv("TZ", zone);
    tzset();
    QLocale::setDefault(QLocale(locale));
    // In Berlin, 02:15 on that day is a wall-clock time that never happened; here it is just a day
    // fraction, 8100000 ms / 86400000 = 0.09375.
    const TDateTime value = encodeDate(2025, 3, 30) + time.msecsSinceStartOfDay() / 86400000.0;
    testSettings.LastSync = value;
    testSettings.LastLogin = encodeDate(2025, 3, 30);
    testSettings.Save();
    const QString text = readFile();
    // Whatever the locale, the stored form is ISO 8601 with seconds and no zone, followed directly
    // by a newline.
    QVERIFY2(text.contains(QStringLiteral("LastSync=2025-03-30T") + time.toString("HH:mm:ss")
                 + QLatin1Char('\n')),
        qPrintable(text));
    // A LastLogin at exactly midnight is written as the bare date, with no time part.
    QVERIFY2(text.contains(QStringLiteral("LastLogin=2025-03-30\n")), qPrintable(text));
    // Read in another language than the one that wrote it.
    QLocale::setDefault(
        QLocale(locale == u"en_US" ? QStringLiteral("de_DE") : QStringLiteral("en_US")));
    testSettings = TTagSettings();
    testSettings.Load();
    // Half a second of tolerance fits storage to whole seconds.
    QVERIFY2(qAbs(testSettings.LastSync - value) < 0.5 / 86400, qPrintable(text));
    QCOMPARE(testSettings.LastLogin, encodeDate(2025, 3, 30));

    QLocale::setDefault(QLocale(locale));
    // Rows with no recorded old line fall back to regionalDateTimeText, so the region's own form
    // is still produced and must still load.
    const QString old
        = earlier.isEmpty() ? QStringLiteral("LastSync=") + regionalDateTimeText(value) : earlier;
    writeFile(("[TagSettings]\n" + old + "\n").toUtf8());
    testSettings = TTagSettings();
    testSettings.Load();
    qputenv("TZ", savedZone);
    tzset();
    QVERIFY2(qAbs(testSettings.LastSync - value) < 0.5 / 86400, qPrintable(old));
}

void TestQzTagSettings::everyRegionReadsBack()
{
    const TDateTime day = encodeDate(2026, 12, 11);
    QStringList failed;
    const QList<QLocale> all
        = QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    // All of Qt's locales are tried with four times of day, so any region whose output does not
    // parse back is listed by name together with its text.
    for (const QLocale &loc : all) {
        QLocale::setDefault(loc);
        for (const QTime &t : {QTime(0, 0, 30), QTime(3, 4, 5), QTime(12, 30), QTime(15, 4, 5)}) {
            const TDateTime value = day + t.msecsSinceStartOfDay() / 86400000.0;
            const QString text = settingsDateTimeToString(value);
            TDateTime back = 0;
            if (!settingsDateTimeFromString(text, back) || qAbs(back - value) > 0.5 / 86400)
                failed << loc.name() + QStringLiteral(" [") + text + QLatin1Char(']');
        }
    }
    // Guards against matchingLocales returning a short list, which would let the loop pass while
    // checking almost nothing.
    QVERIFY(all.size() > 300);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QStringLiteral(", "))));
}

void TestQzTagSettings::saveKeepsOtherKeysAndOrder()
{
    // CRLF endings, a comment, a foreign section, the section name in lower case, and an unknown
    // Extra key between the known ones.
    writeFile("; kept comment\r\n[Other]\r\nColour=blue\r\n\r\n[tagsettings]\r\nAdmin=5\r\n"
              "Email=old@example.com\r\nExtra=1\r\n");
    testSettings.Load();
    testSettings.Email = QStringLiteral("new@example.com");
    testSettings.Save();
    // Splitting on LF alone is enough: the exact matches show that Save writes plain LF endings
    // even though it read CRLF.
    const QStringList lines = readFile().split(QLatin1Char('\n'));
    QCOMPARE(lines.mid(0, 6),
        (QStringList {"; kept comment", "[Other]", "Colour=blue", "", "[tagsettings]", "Admin=5"}));
    // Known keys are updated where they stand and Extra keeps its place; the keys the file lacked
    // are appended after it in a fixed order.
    QCOMPARE(lines[6], QStringLiteral("Email=new@example.com"));
    QCOMPARE(lines[7], QStringLiteral("Extra=1"));
    QVERIFY(lines[8].startsWith(QStringLiteral("Password=")));
    QVERIFY(lines[9].startsWith(QStringLiteral("Name=")));
    QVERIFY(lines[10].startsWith(QStringLiteral("ScanDateFormat=")));
    QVERIFY(lines[11].startsWith(QStringLiteral("LastLogin=")));
    QVERIFY(lines[12].startsWith(QStringLiteral("LastSync=")));
}

// A window's Collect Scans saves LastSync while kestrun-cli logged in as someone else meanwhile:
// the log-in stays, and the window's stale account goes nowhere.
void TestQzTagSettings::saveWritesOnlyItsPart()
{
    testSettings.Email = QStringLiteral("window@example.com");
    testSettings.Password = QStringLiteral("window-pw");
    testSettings.ScanDateFormat = QStringLiteral("DD/MM/YYYY");
    testSettings.Save();
    // A copy of the window's state, played back later as a stale window.
    const TTagSettings window = testSettings;

    testSettings.Email = QStringLiteral("cli@example.com");
    testSettings.Password = QStringLiteral("cli-pw");
    // An Account save writes only the email and password and leaves the rest of the file as it
    // was.
    testSettings.Save(TTagSettings::Account);

    testSettings = window;
    testSettings.LastSync = encodeDate(2026, 12, 1) + 0.5;
    // The stale copy still holds the window's account, but a Sync save writes LastSync alone, so
    // the newer account survives.
    testSettings.Save(TTagSettings::Sync);
    testSettings = TTagSettings();
    testSettings.Load();
    QCOMPARE(testSettings.Email, QStringLiteral("cli@example.com"));
    QCOMPARE(testSettings.Password, QStringLiteral("cli-pw"));
    // ScanDateFormat came from the first full save, and neither partial save touched it.
    QCOMPARE(testSettings.ScanDateFormat, QStringLiteral("DD/MM/YYYY"));
    QCOMPARE(testSettings.LastSync, encodeDate(2026, 12, 1) + 0.5);
}

void TestQzTagSettings::notARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("link to /dev/zero") << "zero";
    QTest::newRow("larger than any settings file") << "large";
    QTest::newRow("not readable") << "unreadable";
}

// Read only as a regular file of a sane size; one that could not be read is never saved over,
// and the save names the file.
void TestQzTagSettings::notARegularFile()
{
    QFETCH(QString, kind);
    const QString file = tagSettingsFileName();
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QByteArray large;
    // Each kind puts something Load must not read as a plain file at the settings path: a FIFO, a
    // link to an endless device, a file over 2 MiB, or a file its owner may write but not read.
    if (kind == u"fifo") {
        QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0600) == 0);
    } else if (kind == u"zero") {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), file));
    } else if (kind == u"large") {
        large = "[TagSettings]\nEmail=a@b.com\n" + QByteArray(2 * 1024 * 1024, ';') + '\n';
        writeFile(large);
    } else {
        // Root bypasses permission checks, so the unreadable case cannot be set up.
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        writeFile("[TagSettings]\nEmail=a@b.com\n[Other]\nKeep=1\n");
        QVERIFY(QFile::setPermissions(file, QFileDevice::WriteOwner));
    }
    QElapsedTimer t;
    t.start();
    testSettings.Load();
    // Load must return within five seconds, which a blocking read of the FIFO or an unbounded read
    // of /dev/zero would not.
    QVERIFY(t.elapsed() < 5000);
    // The email inside the large and unreadable files must not be picked up.
    QVERIFY(testSettings.NewUser);
    testSettings.Email = QStringLiteral("new@example.com");
    testSettings.Password = QStringLiteral("pw");
    try {
        // Save must refuse to replace a file that Load could not read, and its error text must
        // contain the path.
        testSettings.Save(TTagSettings::Account);
        QFAIL("the save went through");
    } catch (const ESettingsWriteError &e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(file), e.what());
    }
    struct stat st
    {
    };
    // lstat rather than stat, so that the link itself is inspected and not /dev/zero.
    QVERIFY(::lstat(QFile::encodeName(file).constData(), &st) == 0);
    // Each kind must be left as it was; for the unreadable file, read permission is given back
    // first so that the untouched Other section can be seen.
    if (kind == u"fifo")
        QVERIFY(S_ISFIFO(st.st_mode));
    else if (kind == u"zero")
        QVERIFY(S_ISLNK(st.st_mode));
    else if (kind == u"large")
        QCOMPARE(QFileInfo(file).size(), qint64(large.size()));
    else
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            && readFile().contains(QStringLiteral("Keep=1")));
}

void TestQzTagSettings::textsThatLookQuotedOrPadded_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("leading blank") << " ann@example.com";
    QTest::newRow("trailing tab") << "Ann Smith\t";
    QTest::newRow("single quotes") << "'Ann'";
    QTest::newRow("double quotes") << "\"Ann\"";
    QTest::newRow("quotes and blanks") << " \" Ann \" ";
    QTest::newRow("one quote") << "\"";
    QTest::newRow("plain") << "Ann Smith";
}

void TestQzTagSettings::textsThatLookQuotedOrPadded()
{
    QFETCH(QString, text);
    testSettings.Email = text;
    testSettings.Name = text;
    testSettings.ScanDateFormat = text;
    testSettings.Save();
    // Only the plain row checks the raw text; the others just have to survive the round trip,
    // however Save writes leading blanks, quotes or tabs.
    if (text == QLatin1String("Ann Smith")) // an ordinary text is written as it is
        QVERIFY(readFile().contains(QStringLiteral("\nName=Ann Smith\n")));
    testSettings = TTagSettings();
    testSettings.Load();
    QCOMPARE(testSettings.Email, text);
    QCOMPARE(testSettings.Name, text);
    QCOMPARE(testSettings.ScanDateFormat, text);
}

void TestQzTagSettings::byteOrderMarksKept()
{
    // The third mark keeps the first line from being a section header; a save must not undo it.
    writeFile("\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF[TagSettings]\nEmail=hidden@example.com\n");
    testSettings.Load();
    // The first line does not count as a header, so Email falls outside the section and is not
    // loaded; after a save and a reload it still is not.
    QVERIFY(testSettings.Email.isEmpty());
    testSettings.Save();
    testSettings = TTagSettings();
    testSettings.Load();
    QVERIFY(testSettings.Email.isEmpty());
    // The saved text must still begin with marks before the header, which keeps the header
    // unrecognised.
    QVERIFY(readFile().startsWith(QString(2, QChar(0xFEFF)) + QStringLiteral("[TagSettings]")));
}

void TestQzTagSettings::garbageFile()
{
    // Control bytes, a bare equals sign, an unclosed header, a key with no value, a word and an
    // impossible date as times, and bytes that are not valid UTF-8.
    writeFile("\x01\x02 not ini at all\n=\n[TagSettings\nEmail\n[TagSettings]\nPassword=XYZ\n"
              "LastLogin=yesterday\nLastSync=31/31/2099\n\xff\xfe\n");
    testSettings.Load();
    // XYZ is not hex, so decryption yields an empty password, and both dates fall back to their
    // defaults.
    QVERIFY(testSettings.Password.isEmpty());
    QVERIFY(testSettings.NewUser);
    QCOMPARE(testSettings.LastLogin, encodeDate(2017, 12, 31));
    QCOMPARE(testSettings.LastSync, encodeDate(2017, 12, 31));
}

void TestQzTagSettings::fileIsPrivate()
{
    // Even an all-default save creates the file, and neither group nor others may read or write
    // it.
    testSettings.Save();
    QCOMPARE(QFile::permissions(tagSettingsFileName())
            & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                | QFileDevice::WriteOther),
        QFileDevice::Permissions());
}

void TestQzTagSettings::unwritableFileRaises()
{
    SetOrvaloPath();
    // SetOrvaloPath gives a path that ends in a separator; with that character chopped off it
    // names the folder itself, which is replaced by a plain file so that the folder cannot be
    // created.
    QFile::remove(OrvaloPath.chopped(1));
    QDir(OrvaloPath).removeRecursively();
    QFile blocker(OrvaloPath.chopped(1)); // a file where the folder should be
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY_THROWS_EXCEPTION(ESettingsWriteError, testSettings.Save());
    testSettings.Load(); // and reading gives the defaults
    QVERIFY(testSettings.NewUser);
}

QTEST_GUILESS_MAIN(TestQzTagSettings)
#include "tst_qztagsettings.moc"
