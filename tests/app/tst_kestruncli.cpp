/*
 * Runs the kestrun-cli program as a child process against a store made for each test, and checks
 * its exit code, standard output and standard error, often byte for byte. init gives every test a
 * new TestHome and opens scans.db in it; the test seeds sessions, scans and lookups with dbInsert;
 * cli then closes the test's own connection and starts the program with the given arguments. Tests
 * that touch the store again afterwards reopen it with dbOpenScans, and cleanup closes it and
 * drops the home. Data-driven tests pair a _data method, whose rows hold the arguments and the
 * expected output, with the method that runs them. Across the tests, exit code 0 is success, 1 a
 * failure the user can act on and 2 a wrong call.
 */
#include "TestHome.h"
#include "cliFormat.h"
#include "dbWriters.h"
#include "kestrunVersion.h"
#include "qzSQL.h"
#include "qzTagSettings.h"
#include "qzUtils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>
#include <thread>

// Qt Test runs each private slot as one test, with init before it and cleanup after it; slots
// ending in _data only fill the rows that the slot of the same name fetches.
class TestKestrunCli : public QObject
{
    Q_OBJECT

private slots:
    // Gives the test an empty store of its own, so that no test sees another's records.
    void init();
    void cleanup();
    void statusCountsSessionRecords();
    void scansFilterAndEscape();
    void sessionsAndLookups();
    void defaultDatabaseInAppData();
    void unopenableDatabase();
    void helpAndBadCommand();

    void countsSumInSixtyFourBits();
    void controlCharactersEscaped();
    void exportIntoWhatIsNoRegularFile_data();
    void exportIntoWhatIsNoRegularFile();
    void newStoreOpenedTwiceAtOnce();
    void anotherProgramsDatabaseLeftAlone();

    void versionWithoutDisplay_data();
    void versionWithoutDisplay();
    void usageErrorIsOneLine_data();
    void usageErrorIsOneLine();
    void databaseFolderMissing();
    void recordsAsJson();
    void recordsAsCsv();
    void logFileAndDebug();
    void exportEncodingAndHeader_data();
    void exportEncodingAndHeader();
    void exportTypes_data();
    void exportTypes();
    void exportTextSafe_data();
    void exportTextSafe();
    void movementFilesAndReconcile();
    void importIdsPreview();
    void animalCommands();
    void animalCommandsRefuse_data();
    void animalCommandsRefuse();
    void exportCurrentVisibleIds_data();
    void exportCurrentVisibleIds();

private:
    // What one run of the program left behind: its exit code and both output streams, decoded as
    // UTF-8.
    struct Result
    {
        // -1 when the program did not finish within cli's 30-second limit; a real exit code
        // otherwise.
        int code;
        QString out;
        QString err;
    };
    // The default environment is this test process's own; the Auckland tests pass one with TZ set,
    // and defaultDatabaseInAppData expects the store the program opens without --db to land under
    // m_home.
    Result cli(const QStringList &args,
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment()) const;
    // Owns the folder that every file of a test is made in; reset in cleanup, after the store is
    // closed.
    std::unique_ptr<TestHome> m_home;
    // Path of the store that init opened; most tests hand it to the program with --db.
    QString m_db;
};

void TestKestrunCli::init()
{
    // A new home for each test, so files such as the log, the default store or an export target
    // never carry over.
    m_home = std::make_unique<TestHome>();
    m_db = m_home->file(QStringLiteral("scans.db"));
    // Creates the store file, so that dbInsert has somewhere to write before the first cli call.
    QVERIFY(dbOpenScans(m_db));
}

void TestKestrunCli::cleanup()
{
    // Closes the connection before the home goes, since many tests end with the store still open
    // after a dbOpenScans.
    dbClose();
    m_home.reset();
}

TestKestrunCli::Result TestKestrunCli::cli(
    const QStringList &args, const QProcessEnvironment &env) const
{
    // The test's connection is closed before the child starts, so the program is the only one
    // holding the store while it runs; a test that inserts after a cli call must call dbOpenScans
    // again first.
    dbClose();
    QProcess p;
    p.setProcessEnvironment(env);
    // Standard input comes from the null device, so any command that reads input gets end of input
    // at once instead of waiting on the test's terminal.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral(KESTRUN_CLI), args);
    // The timeout answer has empty streams, so the test's comparisons fail rather than the test
    // hanging.
    if (!p.waitForFinished(30000))
        return {-1, {}, {}};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
        QString::fromUtf8(p.readAllStandardError())};
}

void TestKestrunCli::statusCountsSessionRecords()
{
    // Three sessions: a with Count 5, b with Count 7 and archived, and one without a Uid whose
    // Count is 100.
    TScanSession a, b, allScans;
    a.Uid = QStringLiteral("a");
    a.Count = 5;
    b.Uid = QStringLiteral("b");
    b.Count = 7;
    b.DStatus = QStringLiteral("D"); // archived sessions count too
    allScans.Count = 100; // no Uid: not counted, but is a session
    QVERIFY(dbInsert(a) && dbInsert(b) && dbInsert(allScans));
    const Result r = cli({QStringLiteral("--db"), m_db, QStringLiteral("status")});
    QCOMPARE(r.code, 0);
    // 5 + 7 = 12 scans: the 100 of the session without a Uid are left out of the scans, yet it is
    // one of the 3 sessions.
    QCOMPARE(r.out, QStringLiteral("You have 12 scans in 3 sessions\n"));
}

void TestKestrunCli::scansFilterAndEscape()
{
    TScan s1, s2, s3;
    s1.SessionUid = s2.SessionUid = QStringLiteral("s1");
    s3.SessionUid = QStringLiteral("s2");
    s1.Eid = s3.Eid = QStringLiteral("982000420103750");
    s2.Eid = QStringLiteral("982000420103751");
    // Dates are day numbers; s2's .5 is half a day, and s3 is the newest of the three.
    s1.Date = 45001;
    s2.Date = 45002.5;
    s3.Date = 45003;
    // A tab, a backslash and CR LF in one value: the tab-separated output must keep this scan on
    // one line and in its own column.
    s1.Value1 = QStringLiteral("a\tb\\c\r\nd");
    QVERIFY(dbInsert(s1) && dbInsert(s2) && dbInsert(s3));

    Result r = cli({QStringLiteral("--db"), m_db, QStringLiteral("scans"),
        QStringLiteral("--session"), QStringLiteral("s1")});
    QCOMPARE(r.code, 0);
    QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The header and the two scans of session s1; s3 belongs to s2.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].startsWith(QStringLiteral("Id\tTimeStamp\tEid\tVisibleID\tSessionUid\tUid")));
    // lines[1] is s2, the newer of s1's two scans, so records come newest first; column 6 is the
    // date, printed as the day number with its fraction.
    QCOMPARE(lines[1].split(QLatin1Char('\t'))[6], QStringLiteral("45002.5"));
    // Column 9 holds the value with the tab, CR and LF written as \t, \r and \n and the backslash
    // doubled, so the escape can be undone.
    QCOMPARE(lines[2].split(QLatin1Char('\t'))[9], QStringLiteral("a\\tb\\\\c\\r\\nd"));

    r = cli({QStringLiteral("--db"), m_db, QStringLiteral("scans"), QStringLiteral("--session"),
        QStringLiteral("s1"), QStringLiteral("--eid"), QStringLiteral("982000420103750")});
    lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // With both filters the EID alone decides: s3 (date 45003, in session s2) and then s1, both
    // with the EID 982000420103750.
    QCOMPARE(lines.size(), 3); // the EID wins: s3 and s1
    // Column 4 is SessionUid; the first record is s3, newest first, so it reads s2.
    QCOMPARE(lines[1].split(QLatin1Char('\t'))[4], QStringLiteral("s2"));

    r = cli({QStringLiteral("--db"), m_db, QStringLiteral("scans")});
    // No filter: the header and all three scans.
    QCOMPARE(r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 4);

    // A Uid of no session and no scan is a mistake; a stored session without scans is not.
    r = cli({QStringLiteral("--db"), m_db, QStringLiteral("scans"), QStringLiteral("--session"),
        QStringLiteral("s9")});
    // Exit 1, not the usage code 2: the call was well formed, but no session or scan has the Uid
    // s9.
    QCOMPARE(r.code, 1);
    QCOMPARE(r.out, QString());
    QCOMPARE(r.err, QStringLiteral("No session has the Uid s9\n"));
    // cli closed the test's connection, so the store is reopened before the next insert.
    QVERIFY(dbOpenScans(m_db));
    TScanSession empty;
    empty.Uid = QStringLiteral("s9");
    QVERIFY(dbInsert(empty));
    r = cli({QStringLiteral("--db"), m_db, QStringLiteral("scans"), QStringLiteral("--session"),
        QStringLiteral("s9")});
    QCOMPARE(r.code, 0);
    // A session stored with no scans gives exit 0 and only the header.
    QCOMPARE(r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 1);
}

void TestKestrunCli::sessionsAndLookups()
{
    TScanSession s;
    s.Uid = QStringLiteral("u");
    s.Name = QStringLiteral("Weaning");
    TVisIDLookup l;
    l.Creator = QStringLiteral("me@example.com");
    l.Eid = QStringLiteral("982000420103750");
    l.VisibleID = QStringLiteral("17");
    QVERIFY(dbInsert(s) && dbInsert(l));
    // --db after the command name is accepted as well as before it.
    Result r = cli({QStringLiteral("sessions"), QStringLiteral("--db"), m_db});
    QCOMPARE(r.code, 0);
    QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    // Only the first five columns are fixed here; the others are checked through recordsAsCsv's
    // header count.
    QCOMPARE(lines[0].section(QLatin1Char('\t'), 0, 4),
        QStringLiteral("Id\tDate\tTimeStamp\tName\tUid"));
    QCOMPARE(lines[1].section(QLatin1Char('\t'), 3, 4), QStringLiteral("Weaning\tu"));
    r = cli({QStringLiteral("--db"), m_db, QStringLiteral("lookups")});
    lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines[0],
        QStringLiteral("Id\tCreator\tEid\tName\tTimeStamp\tDate\tVisibleID\tMStatus\tDStatus"));
    // Fields that were never set print as an empty text or 0: Id, Name, TimeStamp, Date, MStatus
    // and DStatus.
    QCOMPARE(lines[1], QStringLiteral("0\tme@example.com\t982000420103750\t\t0\t0\t17\t\t"));
}

void TestKestrunCli::defaultDatabaseInAppData()
{
    // No --db: the program creates its default store under the home and reports it empty.
    const Result r = cli({QStringLiteral("status")});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QStringLiteral("You have 0 scans in 0 sessions\n"));
    QVERIFY(QFile::exists(m_home->file(QStringLiteral(".local/share/Kestrun/scans.db"))));
}

void TestKestrunCli::unopenableDatabase()
{
    // 4096 bytes of one letter: a file that exists but cannot be opened as a database.
    const QString bad = m_home->file(QStringLiteral("junk.db"));
    QFile f(bad);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'j'));
    f.close();
    const Result r = cli({QStringLiteral("--db"), bad, QStringLiteral("status")});
    // Exit 1 with nothing on standard output; the message below is compared whole, with the path
    // in the middle.
    QCOMPARE(r.code, 1);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(r.err,
        QStringLiteral("Exiting, cannot open database ^M") + bad
            + QStringLiteral(" Try deleting SCANS.DB, and restart the program.  Your "
                             "scans still exist on our system and can be recovered "
                             "with Collect Scans.\n"));
}

void TestKestrunCli::helpAndBadCommand()
{
    Result r = cli({QStringLiteral("--help")});
    QCOMPARE(r.code, 0);
    // Every command and option named here must appear in the help text; the word itself is printed
    // if one is missing.
    for (const char *word :
        {"status", "sessions", "scans", "lookups", "--db", "--session", "--eid"})
        QVERIFY2(r.out.contains(QLatin1String(word)), word);
    r = cli({QStringLiteral("frobnicate")});
    // An unknown command is a wrong call, so exit 2.
    QCOMPARE(r.code, 2);
    QVERIFY(r.err.contains(QStringLiteral("unknown command")));
}

void TestKestrunCli::countsSumInSixtyFourBits()
{
    TScanSession a, b;
    a.Uid = QStringLiteral("a");
    b.Uid = QStringLiteral("b");
    // 2147483647 is the largest 32-bit signed int; the two together make 4294967294, which only a
    // sum wider than 32 bits gives.
    a.Count = b.Count = 2147483647; // the largest Count the cloud gives
    QVERIFY(dbInsert(a) && dbInsert(b));
    const Result r = cli({QStringLiteral("--db"), m_db, QStringLiteral("status")});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QStringLiteral("You have 4294967294 scans in 2 sessions\n"));
}

// A session named by someone else's phone must not retitle or clear the terminal, nor break
// the columns.
void TestKestrunCli::controlCharactersEscaped()
{
    TScanSession a;
    a.Uid = QStringLiteral("a");
    // The name holds escape sequences, the single-character control 0x9b, a tab and a newline.
    a.Name
        = QStringLiteral("Pen\x1b]0;owned\x07 4\x1b[2J") + QChar(0x9b) + QStringLiteral("1m\tx\ny");
    QVERIFY(dbInsert(a));
    const Result r = cli({QStringLiteral("--db"), m_db, QStringLiteral("sessions")});
    QCOMPARE(r.code, 0);
    // Every character of the output must be a tab, a newline, or printable: not below 0x20, not
    // 0x7f and not in 0x80 to 0x9f.
    for (const QChar c : r.out)
        QVERIFY2(c == u'\t' || c == u'\n'
                || (c.unicode() >= 0x20 && c.unicode() != 0x7f
                    && (c.unicode() < 0x80 || c.unicode() > 0x9f)),
            qPrintable(QString::number(c.unicode(), 16)));
    // Each control character appears as \x and two hex digits, the tab as \t and the newline as
    // \n, so the name can still be read.
    QVERIFY2(r.out.contains(QStringLiteral("Pen\\x1b]0;owned\\x07 4\\x1b[2J\\x9b1m\\tx\\ny")),
        qPrintable(r.out));
    // Eighteen tabs make 19 columns, the same count as the header in recordsAsCsv: the name's own
    // tab added no column.
    QCOMPARE(r.out.split(QLatin1Char('\n')).value(1).count(QLatin1Char('\t')), 18);
}

void TestKestrunCli::exportIntoWhatIsNoRegularFile_data()
{
    // fifo makes a named pipe, null writes to /dev/null itself, link makes a symbolic link to
    // /dev/null.
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("/dev/null") << "null";
    QTest::newRow("link to /dev/null") << "link";
}

// Written into, as any Unix tool does; never replaced by a plain file.
void TestKestrunCli::exportIntoWhatIsNoRegularFile()
{
    QFETCH(QString, kind);
    TScan s;
    s.SessionUid = QStringLiteral("s1");
    s.Uid = QStringLiteral("u1");
    s.Eid = QStringLiteral("982000420103750");
    QVERIFY(dbInsert(s));
    // /dev/null is used as it is; the FIFO and the link are made as "out" in the home.
    QString target
        = kind == u"null" ? QStringLiteral("/dev/null") : m_home->file(QStringLiteral("out"));
    QByteArray received;
    std::thread reader;
    if (kind == u"fifo") {
        // Opening a FIFO for writing blocks until a reader opens it, so the reader thread is
        // started before the program runs.
        QVERIFY(::mkfifo(QFile::encodeName(target).constData(), 0600) == 0);
        // Captures by reference; received is read only after the thread is joined.
        reader = std::thread([&] {
            QFile f(target);
            if (f.open(QIODevice::ReadOnly))
                received = f.readAll();
        });
    } else if (kind == u"link") {
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), target));
    }
    const Result r = cli({QStringLiteral("--db"), m_db, QStringLiteral("export"),
        QStringLiteral("--fields"), QStringLiteral("eid"), QStringLiteral("--out"), target});
    // Joined after the program has exited; its closing of the pipe ends the reader's readAll.
    if (reader.joinable())
        reader.join();
    QVERIFY2(r.code == 0, qPrintable(r.err));
    struct stat st
    {
    };
    // lstat looks at the path itself rather than what a link points to, so a link the program had
    // replaced with a plain file would show as a regular file here.
    QVERIFY(::lstat(QFile::encodeName(target).constData(), &st) == 0);
    if (kind == u"fifo") {
        QVERIFY(S_ISFIFO(st.st_mode));
        // The one scan's EID, followed by CR LF.
        QCOMPARE(received, QByteArray("982000420103750\r\n"));
    } else if (kind == u"link") {
        QVERIFY(S_ISLNK(st.st_mode));
    } else {
        QVERIFY(S_ISCHR(st.st_mode));
    }
    QVERIFY(S_ISCHR(QFileInfo(QStringLiteral("/dev/null")).isFile() ? 0 : S_IFCHR));
}

// Two scheduled runs start on a machine that has no store yet.
void TestKestrunCli::newStoreOpenedTwiceAtOnce()
{
    // Six rounds, each with a new file name, so that in every round both processes find no store
    // and both create it at the same moment.
    for (int round = 0; round < 6; ++round) {
        const QString db = m_home->file(QStringLiteral("new-%1.db").arg(round));
        QProcess a, b;
        for (QProcess *p : {&a, &b})
            p->start(QStringLiteral(KESTRUN_CLI),
                {QStringLiteral("--db"), db, QStringLiteral("status")});
        for (QProcess *p : {&a, &b}) {
            QVERIFY(p->waitForFinished(30000));
            // Each must succeed and see an empty store; the other's error text is shown if one
            // fails.
            QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
            QCOMPARE(p->readAllStandardOutput(), QByteArray("You have 0 scans in 0 sessions\n"));
        }
    }
}

// Another program's SQLite file given by mistake: refused, and not a byte of it changed.
void TestKestrunCli::anotherProgramsDatabaseLeftAlone()
{
    const QString other = m_home->file(QStringLiteral("herdbook.sqlite"));
    QProcess sqlite;
    // The sqlite3 tool makes a genuine SQLite file with a table of its own, which is not a Kestrun
    // store.
    sqlite.start(QStringLiteral("sqlite3"),
        {other, QStringLiteral("CREATE TABLE Cows (Tag TEXT); INSERT INTO Cows VALUES ('A1');")});
    QVERIFY(sqlite.waitForFinished(30000));
    QCOMPARE(sqlite.exitCode(), 0);
    // SHA-256 of the whole file, or an empty array if it cannot be read, so any change to a byte
    // shows.
    auto hash = [&other] {
        QFile f(other);
        return f.open(QIODevice::ReadOnly)
            ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
            : QByteArray();
    };
    const QByteArray before = hash();
    // Three reading commands, each refused with exit 1 and the words "is not a Kestrun database".
    for (const char *command : {"status", "sessions", "lookups"}) {
        const Result r = cli({QStringLiteral("--db"), other, QString::fromLatin1(command)});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("is not a Kestrun database")), qPrintable(r.err));
    }
    QCOMPARE(hash(), before);
    // No write-ahead log beside the file either: SQLite names that file after the database with
    // -wal appended.
    QVERIFY(!QFile::exists(other + QStringLiteral("-wal")));
}

void TestKestrunCli::versionWithoutDisplay_data()
{
    QTest::addColumn<QString>("program");
    // The command-line program always; the window program only when the build defines
    // KESTRUN_GUI_BIN.
    QTest::newRow("kestrun-cli") << QStringLiteral(KESTRUN_CLI);
#ifdef KESTRUN_GUI_BIN
    QTest::newRow("kestrun") << QStringLiteral(KESTRUN_GUI_BIN);
#endif
}

// Packagers and scripts ask without a display: no window is opened, none is needed.
void TestKestrunCli::versionWithoutDisplay()
{
    QFETCH(QString, program);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With these three variables gone, a Qt program that tried to open a window would have no
    // platform to show it on.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, {QStringLiteral("--version")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    // Exactly one line, the name and the build's version, and nothing on standard error.
    QCOMPARE(p.readAllStandardOutput(), QByteArray("Kestrun " KESTRUN_VERSION "\n"));
    QCOMPARE(p.readAllStandardError(), QByteArray());
}

void TestKestrunCli::usageErrorIsOneLine_data()
{
    // Each row gives the arguments and the sentence expected between "kestrun-cli: " and ". Try
    // --help".
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("line");
    // clang-format off
    QTest::newRow("no command") << QStringList {} << "no command given";
    QTest::newRow("unknown command") << QStringList {"frobnicate"} << "unknown command frobnicate";
    QTest::newRow("unknown option") << QStringList {"sessions", "--frmat", "csv"} << "unknown option --frmat";
    QTest::newRow("unknown short option") << QStringList {"-x", "status"} << "unknown option -x";
    QTest::newRow("bad format") << QStringList {"scans", "--format", "xml"} << "unknown format xml (tsv, csv or json)";
    // status prints no records, so a --format given to it is a wrong call.
    QTest::newRow("format of a command without records") << QStringList {"status", "--format", "json"} << "status does not take --format";
    QTest::newRow("missing argument") << QStringList {"login"} << "login needs EMAIL";
    QTest::newRow("missing arguments") << QStringList {"set-visible-id", "982000420103750"} << "set-visible-id needs EID VALUE";
    QTest::newRow("extra argument") << QStringList {"status", "now"} << "status takes no argument now";
    QTest::newRow("missing value") << QStringList {"status", "--db"} << "missing value after --db";
    QTest::newRow("unknown field") << QStringList {"export", "--fields", "eid,bogus"} << "unknown field bogus";
    // eid and EID are taken as the same field, and the message names the second form given.
    QTest::newRow("field twice") << QStringList {"export", "--quoted", "eid,EID"} << "field given twice: EID";
    QTest::newRow("unknown date format") << QStringList {"export", "--date-format", "DD.MM"} << "unknown date format DD.MM";
    QTest::newRow("unknown encoding") << QStringList {"export", "--encoding", "latin9"} << "unknown encoding latin9 (cp1252 or utf-8)";
    QTest::newRow("xlsx without --out") << QStringList {"export", "--type", "xlsx"} << "an xlsx file needs --out FILE";
    QTest::newRow("unknown type") << QStringList {"export", "--type", "ods"} << "unknown type ods (csv, xlsx, geojson, kml, nait or eids)";
    QTest::newRow("unknown trait") << QStringList {"set-trait", "Weight", "mass"} << "unknown trait mass (weight-kg, weight-lb, condition, sex, other)";
    QTest::newRow("a session compared with itself") << QStringList {"compare", "u1", "u1"} << "compare needs two different sessions";
    QTest::newRow("compare needs two") << QStringList {"compare", "u1"} << "compare needs FROM_UID TO_UID";
    // 12345 has too few digits to be an EID, which the message calls 15 digits.
    QTest::newRow("weights of no EID") << QStringList {"weights", "12345"} << "12345 is not an EID (15 digits) of any stored scan";
    QTest::newRow("text for a map") << QStringList {"export", "--out", "a.kml", "--text", "eid"} << "--quoted, --text, --encoding and --header are for csv only; a kml file has its own header and is UTF-8";
    QTest::newRow("nait without sender") << QStringList {"export", "--type", "nait", "--receiver", "2", "--date", "2026-03-07", "--out", "a.csv"} << "a nait file needs --sender NAIT_NUMBER, --receiver NAIT_NUMBER and --date YYYY-MM-DD";
    QTest::newRow("nait without date") << QStringList {"export", "--type", "nait", "--sender", "1", "--receiver", "2", "--out", "a.csv"} << "a nait file needs --sender NAIT_NUMBER, --receiver NAIT_NUMBER and --date YYYY-MM-DD";
    QTest::newRow("nait, bad date") << QStringList {"export", "--type", "nait", "--sender", "1", "--receiver", "2", "--date", "07/03/2026", "--out", "a.csv"} << "--date 07/03/2026 is not a date (YYYY-MM-DD)";
    // 2099-01-01 comes back in day/month/year form, the form the nait file writes its dates in.
    QTest::newRow("nait, too far ahead") << QStringList {"export", "--type", "nait", "--sender", "1", "--receiver", "2", "--date", "2099-01-01", "--out", "a.csv"} << "01/01/2099 is more than four days ahead; NAIT takes a date sent at most four days ahead";
    QTest::newRow("nait, bad number") << QStringList {"export", "--type", "nait", "--sender", "1x", "--receiver", "2", "--date", "2026-03-07", "--out", "a.csv"} << "1x is not a NAIT number (up to 10 digits)";
    QTest::newRow("nait without --out") << QStringList {"export", "--type", "nait", "--sender", "1", "--receiver", "2", "--date", "2026-03-07"} << "a nait file needs --out FILE";
    QTest::newRow("nait with fields") << QStringList {"export", "--type", "nait", "--fields", "eid"} << "--fields is not for a nait file";
    QTest::newRow("sender for csv") << QStringList {"export", "--sender", "1"} << "--sender, --receiver and --date are for a nait file";
    QTest::newRow("sender for eids") << QStringList {"export", "--type", "eids", "--date", "2026-03-07"} << "--sender, --receiver and --date are for a nait file";
    // A csv export takes one --session; only the nait and eids types take several, as
    // movementFilesAndReconcile does.
    QTest::newRow("two sessions for csv") << QStringList {"export", "--session", "a", "--session", "b"} << "one --session only, but for a nait or eids file";
    QTest::newRow("import-ids without file") << QStringList {"import-ids"} << "import-ids needs FILE";
    QTest::newRow("reconcile with eid") << QStringList {"reconcile", "--eid", "1"} << "reconcile does not take --eid";
    // clang-format on
}

// One line a script's log can show, and the exit code that says the call was wrong.
void TestKestrunCli::usageErrorIsOneLine()
{
    QFETCH(QStringList, args);
    QFETCH(QString, line);
    // --db m_db comes first in every row, so no call reaches the default store.
    const Result r = cli(QStringList {QStringLiteral("--db"), m_db} + args);
    // Exit 2 for every wrong call, with nothing on standard output.
    QCOMPARE(r.code, 2);
    QCOMPARE(r.out, QString());
    QCOMPARE(r.err, QStringLiteral("kestrun-cli: ") + line + QStringLiteral(". Try --help\n"));
}

void TestKestrunCli::databaseFolderMissing()
{
    const QString folder = m_home->file(QStringLiteral("no/such/folder"));
    // The folder is three levels below the home and none of them exists.
    const Result r = cli(
        {QStringLiteral("--db"), folder + QStringLiteral("/scans.db"), QStringLiteral("status")});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.err, QStringLiteral("The folder ") + folder + QStringLiteral(" does not exist.\n"));
    // The program reports the folder and does not create it.
    QVERIFY(!QFileInfo::exists(folder));
}

namespace {
// 7 March 2019, 14:05:09.250 in Auckland (daylight-saving time, UTC+13).
TDateTime aucklandLocal()
{
    // Day number of the date plus the time as a fraction of a day: 14 h 5 min 9.25 s is 50709.25
    // s, divided by 86400.
    return encodeDate(2019, 3, 7) + (14 * 3600 + 5 * 60 + 9.25) / 86400.0;
}
TDateTime aucklandAsUtc()
{
    // The same instant in UTC: 13 hours earlier, 1 h 5 min 9.25 s, or 3909.25 s into the day.
    return encodeDate(2019, 3, 7) + (1 * 3600 + 5 * 60 + 9.25) / 86400.0;
}
QProcessEnvironment inAuckland()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // TZ makes the program's local time Auckland's, whatever the machine's own zone.
    env.insert(QStringLiteral("TZ"), QStringLiteral("Pacific/Auckland"));
    return env;
}
} // namespace

void TestKestrunCli::recordsAsJson()
{
    TScanSession s;
    s.Uid = QStringLiteral("u1");
    // A quote, a comma and a newline in the name, which the JSON must carry through unchanged.
    s.Name = QStringLiteral("Pen \"4\", left\nside");
    s.Count = 12;
    s.Date = aucklandLocal();
    // The session keeps Date as local time and TimeStamp as UTC for the same instant.
    s.TimeStamp = aucklandAsUtc();
    TScan c;
    c.SessionUid = QStringLiteral("u1");
    c.Eid = QStringLiteral("982000420103750");
    c.Latitude = -45.5;
    c.Longitude = 170.25;
    c.Sequence = 7;
    c.Value1 = QStringLiteral("412");
    c.Date = aucklandLocal();
    TVisIDLookup l;
    l.Creator = QStringLiteral("me@example.com");
    l.Eid = QStringLiteral("982000420103750");
    l.VisibleID = QStringLiteral("17");
    QVERIFY(dbInsert(s) && dbInsert(c) && dbInsert(l));

    for (const char *command : {"sessions", "scans", "lookups"}) {
        // The plain tab-separated run supplies the header that the JSON keys are compared with.
        const Result tsv = cli({QStringLiteral("--db"), m_db, QLatin1String(command)});
        const Result r = cli({QStringLiteral("--db"), m_db, QLatin1String(command),
                                 QStringLiteral("--format"), QStringLiteral("json")},
            inAuckland());
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QJsonParseError error {};
        const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(r.out));
        QVERIFY(doc.isArray());
        // One record each: the one session, the one scan and the one lookup.
        QCOMPARE(doc.array().size(), 1);
        // The keys are the columns of the tab-separated header.
        QStringList keys = tsv.out.section(QLatin1Char('\n'), 0, 0).split(QLatin1Char('\t'));
        QStringList got = doc.array()[0].toObject().keys();
        keys.sort();
        got.sort();
        // QJsonObject gives its keys sorted, so the header's columns are sorted too before the
        // comparison.
        QCOMPARE(got, keys);
    }
    Result r = cli({QStringLiteral("--db"), m_db, QStringLiteral("sessions"),
                       QStringLiteral("--format"), QStringLiteral("json")},
        inAuckland());
    QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).array()[0].toObject();
    QCOMPARE(o.value(QStringLiteral("Name")).toString(), s.Name);
    // Count is a JSON number, not text.
    QVERIFY(o.value(QStringLiteral("Count")).isDouble());
    QCOMPARE(o.value(QStringLiteral("Count")).toInt(), 12);
    // Local and UTC fields alike: the instant, with the local offset.
    QCOMPARE(o.value(QStringLiteral("Date")).toString(),
        QStringLiteral("2019-03-07T14:05:09.250+13:00"));
    // TimeStamp is stored in UTC, yet it prints the same as Date: one instant, shown with
    // Auckland's +13:00.
    QCOMPARE(o.value(QStringLiteral("TimeStamp")).toString(),
        QStringLiteral("2019-03-07T14:05:09.250+13:00"));

    r = cli({QStringLiteral("--db"), m_db, QStringLiteral("scans"), QStringLiteral("--format"),
                QStringLiteral("json")},
        inAuckland());
    o = QJsonDocument::fromJson(r.out.toUtf8()).array()[0].toObject();
    QCOMPARE(o.value(QStringLiteral("Latitude")).toDouble(), -45.5);
    QCOMPARE(o.value(QStringLiteral("Sequence")).toInt(), 7);
    // Value1 stays a JSON string even though "412" looks like a number.
    QVERIFY(o.value(QStringLiteral("Value1")).isString());
    QCOMPARE(o.value(QStringLiteral("Date")).toString(),
        QStringLiteral("2019-03-07T14:05:09.250+13:00"));
    QVERIFY(o.value(QStringLiteral("TimeStamp")).isNull()); // never given

    // An empty store is an empty array.
    QVERIFY(dbOpenScans(m_home->file(QStringLiteral("empty.db"))));
    dbClose();
    r = cli({QStringLiteral("--db"), m_home->file(QStringLiteral("empty.db")),
        QStringLiteral("lookups"), QStringLiteral("--format"), QStringLiteral("json")});
    QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).array().size(), 0);
    // An empty array, not empty output or null.
    QVERIFY(QJsonDocument::fromJson(r.out.toUtf8()).isArray());
}

void TestKestrunCli::recordsAsCsv()
{
    TScanSession s;
    s.Uid = QStringLiteral("u1");
    s.Name = QStringLiteral("Pen \"4\", left\r\nside");
    s.Count = 3;
    s.Date = aucklandLocal();
    // A session with only a Uid and a name, to show how unset dates and counts print.
    TScanSession plain;
    plain.Uid = QStringLiteral("u2");
    plain.Name = QStringLiteral("North");
    QVERIFY(dbInsert(s) && dbInsert(plain));
    const Result r = cli({QStringLiteral("--db"), m_db, QStringLiteral("sessions"),
                             QStringLiteral("--format"), QStringLiteral("csv")},
        inAuckland());
    QVERIFY2(r.code == 0, qPrintable(r.err));
    // CR LF after every record; a field with a comma, quote or line break is quoted, its
    // quotes doubled; the header holds the columns of the tab-separated form.
    QVERIFY(r.out.endsWith(QLatin1String("\r\n")));
    QVERIFY(r.out.startsWith(QStringLiteral("Id,Date,TimeStamp,Name,Uid,Count,Creator,")));
    QVERIFY2(r.out.contains(QStringLiteral(
                 ",2019-03-07T14:05:09.250+13:00,,\"Pen \"\"4\"\", left\r\nside\",u1,3,")),
        qPrintable(r.out));
    // u2's Date and TimeStamp print as empty fields and its Count as 0.
    QVERIFY2(r.out.contains(QStringLiteral(",,,North,u2,0,")), qPrintable(r.out));
    const QStringList records = r.out.split(QStringLiteral("\r\n"));
    QCOMPARE(records.size(), 5); // header, a record of two lines, one record, the end
    // Eighteen commas, so 19 columns.
    QCOMPARE(records[0].count(QLatin1Char(',')), 18);
}

void TestKestrunCli::logFileAndDebug()
{
    // The log lives under the home's .local/state/Kestrun.
    const QString log = m_home->file(QStringLiteral(".local/state/Kestrun/kestrun.log"));
    auto logText = [&log] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    Result r = cli({QStringLiteral("--db"), m_db, QStringLiteral("status")});
    QCOMPARE(r.code, 0);
    // Without --debug the log holds no debug lines.
    QVERIFY(!logText().contains(QLatin1String("kestrun.debug")));
    r = cli({QStringLiteral("--db"), m_db, QStringLiteral("--debug"), QStringLiteral("status")});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QString()); // the debug lines go to the log, not to the script's output
    // Each log line names the program, followed by a bracket.
    QVERIFY2(logText().contains(QStringLiteral("kestrun-cli[")), qPrintable(logText()));
    // The debug line records the version and the whole argument list, --db path included.
    QVERIFY2(logText().contains(
                 QStringLiteral("debug kestrun.debug: kestrun-cli " KESTRUN_VERSION ": --db ")
                 + m_db + QStringLiteral(" --debug status")),
        qPrintable(logText()));
    // A failure is kept with the words the user saw.
    const QString missing = m_home->file(QStringLiteral("gone/scans.db"));
    r = cli({QStringLiteral("--db"), missing, QStringLiteral("sessions")});
    QCOMPARE(r.code, 1);
    // A failure is logged with the command's name and the same sentence the user was shown.
    QVERIFY2(logText().contains(QStringLiteral(" failure: kestrun-cli sessions: The folder ")
                 + m_home->file(QStringLiteral("gone")) + QStringLiteral(" does not exist.")),
        qPrintable(logText()));
    struct stat st
    {
    };
    QCOMPARE(::stat(QFile::encodeName(log).constData(), &st), 0);
    // Mode 0600: only the owner may read or write the log.
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
}

void TestKestrunCli::exportEncodingAndHeader_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("warning");
    // Value3 holds U+4E2D and U+1F404, neither of which code page 1252 has; the warning counts
    // both and names the first.
    const QString warning = QStringLiteral(
        "kestrun-cli: 2 characters cannot be written in code page 1252 and were written as "
        "\"?\"; the first is \"\u4e2d\" (U+4E2D). Give --encoding utf-8 to keep them.\n");
    // clang-format off
    QTest::newRow("default: code page 1252, warned") << QStringList {} << QByteArray("caf\xe9 \x80,? x ?\r\n") << warning;
    QTest::newRow("cp1252 given") << QStringList {"--encoding", "cp1252"} << QByteArray("caf\xe9 \x80,? x ?\r\n") << warning;
    // The encoding name is matched whatever its case; UTF-8 output starts with a byte-order mark,
    // and nothing is lost, so no warning.
    QTest::newRow("utf-8") << QStringList {"--encoding", "UTF-8"} << "\xEF\xBB\xBF" + QString::fromUtf8("caf\u00e9 \u20ac,\u4e2d x \U0001F404\r\n").toUtf8() << QString();
    // With --session, the header takes that session's captions; "Pen, left" is quoted for its
    // comma.
    QTest::newRow("header, session names") << QStringList {"--header", "--session", "s1"} << QByteArray("Weight,\"Pen, left\"\r\ncaf\xe9 \x80,? x ?\r\n") << warning;
    // Without a session there are no captions to use, so the header names the fields generically.
    QTest::newRow("header, all scans") << QStringList {"--header", "--encoding", "utf-8"} << "\xEF\xBB\xBF" + QString::fromUtf8("Value 1,Value 3\r\ncaf\u00e9 \u20ac,\u4e2d x \U0001F404\r\n").toUtf8() << QString();
    // clang-format on
}

void TestKestrunCli::exportEncodingAndHeader()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, warning);
    TScanSession session;
    session.Uid = QStringLiteral("s1");
    session.Value1Name = QStringLiteral("Weight");
    session.Value3Name = QStringLiteral("Pen, left");
    TScan s;
    s.SessionUid = QStringLiteral("s1");
    s.Uid = QStringLiteral("u1");
    s.Value1 = QStringLiteral("caf\u00e9 \u20ac");
    s.Value3 = QStringLiteral("\u4e2d x \U0001F404");
    QVERIFY(dbInsert(session) && dbInsert(s));
    const QString out = m_home->file(QStringLiteral("out.csv"));
    const Result r = cli(QStringList {QStringLiteral("--db"), m_db, QStringLiteral("export"),
                             QStringLiteral("--fields"), QStringLiteral("value1,value3"),
                             QStringLiteral("--out"), out}
        + options);
    QCOMPARE(r.code, 0);
    // Standard error is exactly the warning, or empty when nothing was lost.
    QCOMPARE(r.err, warning);
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), bytes);
}

void TestKestrunCli::exportTypes_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QByteArray>("starts");
    // b and c sit at latitude and longitude 0.0, the two scans counted as having no position.
    const QString leftOut = QStringLiteral("2 scans have no position and were left out\n");
    // clang-format off
    QTest::newRow("by suffix: xlsx") << QStringList {"--out", "OUT.xlsx"} << 0 << QString() << QByteArray("PK");
    QTest::newRow("by suffix: geojson") << QStringList {"--out", "OUT.geojson"} << 0 << leftOut << QByteArray("{\"type\":\"FeatureCollection\"");
    // The suffix is matched whatever its case.
    QTest::newRow("by suffix: kml") << QStringList {"--out", "OUT.KML"} << 0 << leftOut << QByteArray("<?xml");
    // --type beats the .txt suffix.
    QTest::newRow("type wins") << QStringList {"--type", "geojson", "--out", "OUT.txt"} << 0 << leftOut << QByteArray("{");
    // An unknown suffix gives csv; scan a, dated 2.0, is the newest, so its record comes first.
    QTest::newRow("other suffix: csv") << QStringList {"--out", "OUT.txt", "--fields", "eid,latitude,herdcode"} << 0 << QString() << QByteArray("982000411210445,-38.5,HX1\r\n");
    QTest::newRow("kml to standard output") << QStringList {"--type", "kml"} << 0 << leftOut << QByteArray("<?xml");
    // A folder already stands where the xlsx file would go; exit 1, the message below, and nothing
    // else is checked.
    QTest::newRow("target is a folder") << QStringList {"--out", "HOME.xlsx"} << 1 << "Cannot create file \"HOME.xlsx\". It is a folder.\n" << QByteArray();
    // clang-format on
}

// Every type through one command; the files' contents are read back in tst_scanfiles.
void TestKestrunCli::exportTypes()
{
    QFETCH(QStringList, options);
    QFETCH(int, code);
    QFETCH(QString, err);
    QFETCH(QByteArray, starts);
    TScanSession session;
    session.Uid = QStringLiteral("s1");
    session.Name = QStringLiteral("Weaning");
    TScan a;
    a.SessionUid = QStringLiteral("s1");
    a.Uid = QStringLiteral("a");
    a.Eid = QStringLiteral("982000411210445");
    a.Latitude = -38.5;
    a.Longitude = 175.25;
    a.Herdcode = QStringLiteral("HX1");
    a.Date = 2.0;
    TScan b = a;
    b.Uid = QStringLiteral("b");
    b.Latitude = b.Longitude = 0.0;
    b.Date = 1.0;
    TScan c = b;
    c.Uid = QStringLiteral("c");
    QVERIFY(dbInsert(session) && dbInsert(a) && dbInsert(b) && dbInsert(c));
    // Creates the folder that the "target is a folder" row aims at.
    QVERIFY(QDir().mkpath(m_home->file(QStringLiteral("folder.xlsx"))));
    const QString out = m_home->file(QStringLiteral("out"));
    // OUT and HOME in a row stand for paths inside this test's home, filled in here.
    for (QString &o : options) {
        o.replace(QLatin1String("OUT"), out);
        o.replace(QLatin1String("HOME"), m_home->file(QStringLiteral("folder")));
    }
    err.replace(QLatin1String("HOME"), m_home->file(QStringLiteral("folder")));
    const Result r
        = cli(QStringList {QStringLiteral("--db"), m_db, QStringLiteral("export")} + options);
    QCOMPARE(r.code, code);
    QCOMPARE(r.err, err);
    // Rows that expect a refusal end after the exit code and message.
    if (starts.isEmpty())
        return;
    QByteArray bytes = r.out.toUtf8();
    // With --out the file is read back; otherwise the bytes are the program's standard output.
    const int at = options.indexOf(QStringLiteral("--out"));
    if (at >= 0) {
        QFile f(options[at + 1]);
        QVERIFY(f.open(QIODevice::ReadOnly));
        bytes = f.readAll();
    }
    QVERIFY2(bytes.startsWith(starts), bytes.left(200).constData());
}

void TestKestrunCli::exportTextSafe_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("bytes");
    // clang-format off
    QTest::newRow("off: as before") << QStringList {} << QByteArray("0042,982000411210445,a\"b\r\n");
    // --text writes the EID as ="..." so that a spreadsheet keeps it as text and does not round
    // the long number.
    QTest::newRow("EID as text") << QStringList {"--text", "eid"} << QByteArray("0042,=\"982000411210445\",a\"b\r\n");
    // --quoted around a --text field wraps the whole ="..." in quotes with its quotes doubled;
    // value1's own quote is doubled inside its formula.
    QTest::newRow("quoted too") << QStringList {"--text", "eid,visibleid,value1", "--quoted", "eid"} << QByteArray("=\"0042\",\"=\"\"982000411210445\"\"\",=\"a\"\"b\"\r\n");
    // clang-format on
}

void TestKestrunCli::exportTextSafe()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, bytes);
    TScan s;
    s.SessionUid = QStringLiteral("s1");
    s.Uid = QStringLiteral("u1");
    s.VisibleID = QStringLiteral("0042");
    s.Eid = QStringLiteral("982000411210445");
    s.Value1 = QStringLiteral("a\"b");
    QVERIFY(dbInsert(s));
    const Result r = cli(QStringList {QStringLiteral("--db"), m_db, QStringLiteral("export"),
                             QStringLiteral("--fields"), QStringLiteral("visibleid,eid,value1")}
        + options);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out.toUtf8(), bytes);
}

// The NAIT file and the EID list of two sessions, and the reconciliation, through the command.
void TestKestrunCli::movementFilesAndReconcile()
{
    TScanSession s1, s2;
    s1.Uid = QStringLiteral("s1");
    s2.Uid = QStringLiteral("s2");
    QVERIFY(dbInsert(s1) && dbInsert(s2));
    const auto addScan = [](const char *session, const char *uid, const char *eid, double date) {
        TScan s;
        s.SessionUid = QString::fromLatin1(session);
        s.Uid = QString::fromLatin1(uid);
        s.Eid = QString::fromLatin1(eid);
        s.Date = date;
        return dbInsert(s);
    };
    // s1 has two valid EIDs and one, "bad", that is not an EID; s2 shares 982000000000001 with s1.
    QVERIFY(addScan("s1", "a", "982000000000002", 45000.2));
    QVERIFY(addScan("s1", "b", "982000000000001", 45000.1));
    QVERIFY(addScan("s1", "c", "bad", 45000.3));
    QVERIFY(addScan("s2", "d", "982000000000003", 45001.0));
    QVERIFY(addScan("s2", "e", "982000000000001", 45001.1));
    TVisIDLookup named;
    named.Creator = QStringLiteral("me@x");
    named.Eid = QStringLiteral("982000000000001");
    named.VisibleID = QStringLiteral("41");
    TVisIDLookup unseen = named;
    unseen.Eid = QStringLiteral("982000000000009");
    unseen.VisibleID = QStringLiteral("99");
    // Only 982000000000001 of the scanned EIDs has a lookup (41); 982000000000009 has one but was
    // never scanned.
    QVERIFY(dbInsert(named) && dbInsert(unseen));

    const QString nait = m_home->file(QStringLiteral("move.csv"));
    Result r = cli({"--db", m_db, "export", "--type", "nait", "--session", "s1", "--session", "s2",
        "--sender", "123", "--receiver", "456", "--date", "2026-03-07", "--out", nait});
    QCOMPARE(r.code, 0);
    // The scan with "bad" is left out and reported; the shared EID appears only once in the file.
    QCOMPARE(r.err, QStringLiteral("1 scan has no valid EID and was left out\n"));
    QFile f(nait);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // One row per distinct valid EID: the EID split after its first three digits, the visible ID
    // from a lookup where there is one, a record number from 1, --date as the date sent, and no
    // date received.
    QCOMPARE(f.readAll(),
        QByteArray("Sending NAIT Number,Receiving NAIT Number,NAIT RFID,NAIT Visual Tag Number,"
                   "External Record ID,Date Sent,Date Received\r\n"
                   "123,456,982 000000000001,41,1,07/03/2026,\r\n"
                   "123,456,982 000000000002,,2,07/03/2026,\r\n"
                   "123,456,982 000000000003,,3,07/03/2026,\r\n"));

    r = cli({"--db", m_db, "export", "--type", "eids", "--session", "s2"});
    QCOMPARE(r.code, 0);
    // Only s2's two EIDs, each followed by CR LF.
    QCOMPARE(r.out, QStringLiteral("982000000000003\r\n982000000000001\r\n"));

    r = cli({"--db", m_db, "reconcile", "--session", "s1", "--format", "csv"});
    QCOMPARE(r.code, 0);
    QCOMPARE(
        r.out.section(QLatin1Char('\n'), 0, 0), QStringLiteral("Kind,EID,VisibleID,LastSeen\r"));
    // 982000000000002 was scanned in s1 but has no lookup.
    QVERIFY2(r.out.contains(QStringLiteral("no-visible-id,982000000000002,,")), qPrintable(r.out));
    // 982000000000003 was scanned only in s2, which this reconciliation does not cover.
    QVERIFY(!r.out.contains(QStringLiteral("982000000000003")));
    // The lookup for 982000000000009 matches no scan, so it is listed with its visible ID 99 and
    // an empty LastSeen.
    QVERIFY(r.out.contains(QStringLiteral("never-scanned,982000000000009,99,\r\n")));
    r = cli({"--db", m_db, "reconcile", "--session", "nope"});
    // An unknown session is a failure, exit 1.
    QCOMPARE(r.code, 1);
}

// The preview of import-ids in JSON; --dry-run writes nothing.
void TestKestrunCli::importIdsPreview()
{
    TVisIDLookup held;
    held.Creator = QStringLiteral("me@example.com");
    held.Eid = QStringLiteral("982000161531687");
    held.VisibleID = QStringLiteral("old");
    QVERIFY(dbInsert(held));
    dbClose();
    TTagSettings settings;
    settings.Email = QStringLiteral("me@example.com");
    // The saved account's email is the same as the held lookup's Creator.
    settings.Save();
    const QString file = m_home->file(QStringLiteral("ids.csv"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // A header line, then the held EID written with a space (changed), a new EID (added), and
    // 9.82E+14, a number in exponent form (refused).
    f.write("RFID;Visual\n982 000161531687;new\n982000161531688;7\n9.82E+14;8\n");
    f.close();
    const Result r = cli({"--db", m_db, "import-ids", file, "--dry-run", "--format", "json"});
    QCOMPARE(r.code, 0);
    const QJsonObject preview = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(preview[u"Added"].toInt(), 1);
    QCOMPARE(preview[u"Changed"].toInt(), 1);
    QCOMPARE(preview[u"Unchanged"].toInt(), 0);
    const QJsonArray refused = preview[u"Refused"].toArray();
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused[0].toObject()[u"Line"].toInt(), 4);
    QVERIFY(refused[0].toObject()[u"Reason"].toString().contains(u"spreadsheet rounded"));
    QVERIFY(dbOpenScans(m_db));
    const TVisIDLookupList after = QueryLookups();
    QCOMPARE(after.size(), size_t(1));
    // --dry-run left the store alone: still one lookup, still "old".
    QCOMPARE(after[0]->VisibleID, QStringLiteral("old"));

    const Result text = cli({"--db", m_db, "import-ids", file, "--dry-run"});
    // Without --format json the preview names each change, with the old and new values.
    QVERIFY2(text.out.contains(QStringLiteral("Changed 982000161531687: old -> new")),
        qPrintable(text.out));
    const Result empty
        = cli({"--db", m_db, "import-ids", m_home->file(QStringLiteral("none.csv"))});
    // A file that does not exist is a failure, exit 1.
    QCOMPARE(empty.code, 1);
}

// Two weigh days known by hand: 197 kg on 2025-11-20 and 541 kg on 2026-03-05 are 105 days,
// 344 kg, 3.276 kg/day; the weight sits in Value 1 on the first day and in Value 2 on the second.
void TestKestrunCli::animalCommands()
{
    TScanSession nov, mar;
    nov.Uid = QStringLiteral("nov");
    nov.Name = QStringLiteral("November");
    nov.Date = encodeDate(2025, 11, 20);
    nov.Value1Name = QStringLiteral("Weight (kg)");
    nov.Value2Name = QStringLiteral("Sex");
    mar.Uid = QStringLiteral("mar");
    mar.Name = QStringLiteral("March");
    mar.Date = encodeDate(2026, 3, 5);
    // March gets TimeStamp 1; November's stays at 0.
    mar.TimeStamp = 1;
    mar.Value1Name = QStringLiteral("CS");
    mar.Value2Name = QStringLiteral("LW kg");
    auto scan
        = [](const char *session, const char *eid, TDateTime date, const char *v1, const char *v2) {
              TScan c;
              c.SessionUid = QLatin1String(session);
              c.Eid = QLatin1String(eid);
              c.Date = date;
              c.Value1 = QLatin1String(v1);
              c.Value2 = QLatin1String(v2);
              return c;
          };
    QVERIFY(dbInsert(nov) && dbInsert(mar));
    // 0.375 of a day is 09:00, the FirstSeen checked below.
    QVERIFY(dbInsert(scan("nov", "982000000000001", encodeDate(2025, 11, 20) + 0.375, "197", "F")));
    // An empty weight: this animal has no readable weight.
    QVERIFY(dbInsert(scan("nov", "982000000000002", encodeDate(2025, 11, 20) + 0.4, "", "M")));
    // 0.67 of a day is 16:04:48, the LastWeighed checked below; the weight "541 kg" is in Value 2
    // this time.
    QVERIFY(dbInsert(scan("mar", "982000000000001", encodeDate(2026, 3, 5) + 0.67, "3", "541 kg")));
    // "908 lb" under a kg caption: the compare row below converts it to kilograms.
    QVERIFY(dbInsert(scan("mar", "982000000000003", encodeDate(2026, 3, 5) + 0.7, "2", "908 lb")));
    const QStringList db {QStringLiteral("--db"), m_db};

    Result r = cli(db + QStringList {QStringLiteral("traits")});
    QCOMPARE(r.code, 0);
    // One line per caption, sorted by caption, with its number of scans and the trait it was
    // given; both kg captions count as weight-kg.
    QCOMPARE(r.out,
        QStringLiteral("Caption\tScans\tTrait\nCS\t2\tcondition\nLW kg\t2\tweight-kg\n"
                       "Sex\t2\tsex\nWeight (kg)\t2\tweight-kg\n"));

    r = cli(db
        + QStringList {QStringLiteral("compare"), QStringLiteral("nov"), QStringLiteral("mar"),
            QStringLiteral("--format"), QStringLiteral("json")});
    QCOMPARE(r.code, 0);
    const QJsonArray rows = QJsonDocument::fromJson(r.out.toUtf8()).array();
    // Three animals: 001 in both sessions, 002 only in November, 003 only in March.
    QCOMPARE(rows.size(), 3);
    const QJsonObject both = rows.at(1).toObject();
    QCOMPARE(both.value(QStringLiteral("Status")).toString(), QStringLiteral("both"));
    QCOMPARE(both.value(QStringLiteral("FromWeight")).toDouble(), 197.0);
    QCOMPARE(both.value(QStringLiteral("ToWeight")).toDouble(), 541.0);
    // 10 days left of November, 31 + 31 + 28, and 5 of March: 105 whole days, although the two
    // scans fall at different times of day.
    QCOMPARE(both.value(QStringLiteral("Days")).toInt(), 105);
    QCOMPARE(both.value(QStringLiteral("Gain")).toDouble(), 344.0);
    // 344 / 105 = 3.27619...; compared exactly, as the same division.
    QCOMPARE(both.value(QStringLiteral("DailyGain")).toDouble(), 344.0 / 105);
    const QJsonObject missing = rows.at(0).toObject();
    QCOMPARE(missing.value(QStringLiteral("Status")).toString(), QStringLiteral("missing"));
    // 002's Value1 was empty, so there is no weight and no day count.
    QVERIFY(missing.value(QStringLiteral("FromWeight")).isNull()); // empty: unreadable
    QVERIFY(missing.value(QStringLiteral("Days")).isNull());
    const QJsonObject added = rows.at(2).toObject();
    QCOMPARE(added.value(QStringLiteral("Status")).toString(), QStringLiteral("new"));
    // 908 lb at 0.45359237 kg per pound.
    QCOMPARE(added.value(QStringLiteral("ToWeight")).toDouble(), 908 * 0.45359237);
    QVERIFY2(r.err.contains(QStringLiteral("1 in both, 1 missing (only in the first), 1 new")),
        qPrintable(r.err));
    QVERIFY(r.err.contains(QStringLiteral("mean 3.276, median 3.276")));
    // The one November scan with no readable weight is 002's.
    QVERIFY(r.err.contains(QStringLiteral("\"November\": 1 scans without a readable weight")));

    r = cli(db
        + QStringList {
            QStringLiteral("animals"), QStringLiteral("--format"), QStringLiteral("csv")});
    QCOMPARE(r.code, 0);
    const QStringList lines = r.out.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.at(0),
        QStringLiteral("EID,VisibleID,FirstSeen,LastSeen,Sessions,Scans,LastWeight,LastWeighed,"
                       "Gain,DailyGain"));
    // 001's first scan, on 2025-11-20 at 09:00.
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("982000000000001,,2025-11-20T09:00:00.000")),
        qPrintable(lines.at(1)));
    // Two sessions, two scans, last weight 541 taken at 16:04:48.
    QVERIFY(lines.at(1).contains(QStringLiteral(",2,2,541,2026-03-05T16:04:48.000")));
    // A gain of 344 and a daily gain of 344 / 105, printed with 15 significant digits.
    QVERIFY(lines.at(1).endsWith(QStringLiteral(",344,3.27619047619048")));
    // 002: one session, one scan, and no weight, date weighed, gain or daily gain.
    QVERIFY2(lines.at(2).endsWith(QStringLiteral(",1,1,,,,")), qPrintable(lines.at(2)));
    QCOMPARE(r.err, QStringLiteral("1 scans of weight captions had no readable weight.\n"));

    r = cli(db + QStringList {QStringLiteral("weights"), QStringLiteral("982000000000001")});
    QCOMPARE(r.code, 0);
    // The header and one line for each of 001's two weigh days.
    QCOMPARE(r.out.count(QLatin1Char('\n')), 3);
    QVERIFY(r.out.startsWith(QStringLiteral("Date\tSession\tWeight\n")));
    QVERIFY(r.out.contains(QStringLiteral("\tNovember\t197\n")));

    // The user's choice: "LW kg" is not a weight after all; the store keeps it.
    r = cli(db
        + QStringList {
            QStringLiteral("set-trait"), QStringLiteral("LW kg"), QStringLiteral("Other")});
    QCOMPARE(r.code, 0);
    // "Other" is accepted and printed in lower case.
    QCOMPARE(r.out, QStringLiteral("Trait of \"LW kg\" set to other.\n"));
    r = cli(
        db + QStringList {QStringLiteral("compare"), QStringLiteral("nov"), QStringLiteral("mar")});
    QCOMPARE(r.code, 0);
    // With LW kg now "other", March's captions are CS (condition) and LW kg, so no weight is left
    // for it.
    QVERIFY(r.err.contains(QStringLiteral("\"March\" has no weight caption")));
    QVERIFY(r.err.contains(QStringLiteral("No animal has a gain per day")));
}

void TestKestrunCli::animalCommandsRefuse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");
    QTest::newRow("unknown FROM") << QStringList {"compare", "gone", "u1"} << 1
                                  << "No stored session has the Uid gone.\n";
    QTest::newRow("unknown TO") << QStringList {"compare", "u1", "gone"} << 1
                                << "No stored session has the Uid gone.\n";
    QTest::newRow("EID not stored") << QStringList {"weights", "982000000000009"} << 1
                                    << "No stored scan has the EID 982000000000009.\n";
}

// A clear answer, nothing on standard output, nothing written to the store.
void TestKestrunCli::animalCommandsRefuse()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, err);
    TScanSession s;
    s.Uid = QStringLiteral("u1");
    QVERIFY(dbInsert(s));
    dbClose();
    // The store's bytes before the call, read with the test's connection closed.
    const QByteArray before = [this] {
        QFile f(m_db);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const Result r = cli(QStringList {QStringLiteral("--db"), m_db} + args);
    QCOMPARE(r.code, code);
    QCOMPARE(r.out, QString());
    QCOMPARE(r.err, err);
    QFile f(m_db);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Not a byte of the store changed.
    QCOMPARE(f.readAll(), before);
}

namespace {
// The records of a CSV file as Python's csv module reads them.
QList<QStringList> pythonCsvRows(const QString &fileName)
{
    QProcess p;
    // python3's own csv module reads the file as code page 1252, a reader that shares no code with
    // the program.
    p.start(QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
            QStringLiteral("import csv, json, sys\n"
                           "with open(sys.argv[1], newline='', encoding='cp1252') as f:\n"
                           "    print(json.dumps(list(csv.reader(f))))\n"),
            fileName});
    // A failed or timed-out read gives no rows, so the comparison with the expected rows fails.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    QList<QStringList> rows;
    // The script prints the rows as a JSON array of arrays of strings; each becomes a list of
    // fields.
    for (const QJsonValue &row : QJsonDocument::fromJson(p.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const QJsonValue &field : row.toArray())
            fields << field.toString();
        rows << fields;
    }
    return rows;
}
} // namespace

void TestKestrunCli::exportCurrentVisibleIds_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QList<QStringList>>("rows");
    // Three columns: the visible ID, the EID and the current visible ID from the lookups.
    const QStringList header {"VisibleID", "EID", "CurrentVisibleID"};
    // clang-format off
    QTest::newRow("as typed at the scan") << QStringList {}
        << QList<QStringList> {header, {"V1", "982000000000001", "NEW 1"}, {"V2", "982000000000002", ""}, {"V3", "982000000000003", ""}};
    QTest::newRow("current where there is one") << QStringList {"--current-visible-ids"}
        << QList<QStringList> {header, {"NEW 1", "982000000000001", "NEW 1"}, {"V2", "982000000000002", ""}, {"V3", "982000000000003", ""}};
    // clang-format on
}

// The scan keeps the number typed then; the lookup has had it corrected since (the second
// EID's lookup was emptied, the third has none).
void TestKestrunCli::exportCurrentVisibleIds()
{
    QFETCH(QStringList, options);
    QFETCH(QList<QStringList>, rows);
    for (int i = 1; i <= 3; ++i) {
        TScan s;
        s.SessionUid = QStringLiteral("s1");
        s.Uid = QStringLiteral("u%1").arg(i);
        s.Eid = QStringLiteral("98200000000000%1").arg(i);
        s.VisibleID = QStringLiteral("V%1").arg(i);
        s.Date = 45010.0 - i; // newest first: in this order
        QVERIFY(dbInsert(s));
    }
    TVisIDLookup corrected;
    corrected.Eid = QStringLiteral("982000000000001");
    corrected.VisibleID = QStringLiteral("NEW 1");
    TVisIDLookup emptied;
    // A lookup with an empty VisibleID: it exists but replaces nothing.
    emptied.Eid = QStringLiteral("982000000000002");
    QVERIFY(dbInsert(corrected) && dbInsert(emptied));
    const QString file = m_home->file(QStringLiteral("current.csv"));
    const Result r
        = cli(QStringList {QStringLiteral("--db"), m_db, QStringLiteral("export"),
                  QStringLiteral("--fields"), QStringLiteral("VisibleID,EID,CurrentVisibleID"),
                  QStringLiteral("--header"), QStringLiteral("--out"), file}
            + options);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(pythonCsvRows(file), rows);
}

// Builds the test on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestKestrunCli)
#include "tst_kestruncli.moc"
