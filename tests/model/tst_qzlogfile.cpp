// The log for support: what lands in it, what never does, and its rotation.
#include "TestHome.h"
#include "qzLog.h"
#include "qzLogFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

// Each test runs in a fresh TestHome with the log already started at the default path by init.
// cleanup undoes init in reverse: debug lines off, log stopped, registered secrets cleared, home
// dropped, so no setting or secret carries over into the next test.
class TestLogFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void warningLandsWithSecretsMasked_data();
    void warningLandsWithSecretsMasked();
    void debugLinesOnlyWhenAsked();
    void failuresToTheFileOnly();
    void rotationKeepsTheNewestLines();
    void defaultPath_data();
    void defaultPath();
    void debugChoiceRemembered();

private:
    // Returns an empty string when the file cannot be opened, so a missing rotated file shows up
    // as empty and fails the non-empty check in the rotation test.
    QString read(const QString &suffix = QString()) const;
    std::unique_ptr<TestHome> m_home;
    QString m_path;
};

void TestLogFile::init()
{
    m_home = std::make_unique<TestHome>();
    m_path = defaultLogFilePath();
    startLogFile(m_path);
}

void TestLogFile::cleanup()
{
    setLogDebugLines(false);
    stopLogFile();
    clearSecrets();
    m_home.reset();
}

QString TestLogFile::read(const QString &suffix) const
{
    QFile f(m_path + suffix);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

void TestLogFile::warningLandsWithSecretsMasked_data()
{
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("message");
    // clang-format off
    QTest::newRow("account key") << "Eby8vdM02xNOcqFlqUwJPLlm+/K1SZ==" << "Table service refused the key %1";
    QTest::newRow("password in JSON") << "pa\"ss word" << "{\"login\":\"a@b.c\",\"password\":\"pa\\\"ss word\"}";
    QTest::newRow("token in a URL") << "KESTRUN-REST/KEY 1" << "GET http://127.0.0.1/app/KESTRUN-REST%2FKEY%201/users failed";
    // clang-format on
}

void TestLogFile::warningLandsWithSecretsMasked()
{
    QFETCH(QString, secret);
    QFETCH(QString, message);
    addSecret(secret);
    // Only the plain row has %1; the other two messages already carry the secret in their escaped
    // form.
    const QString text = message.contains(QLatin1String("%1")) ? message.arg(secret) : message;
    qWarning().noquote() << text;
    const QString log = read();
    QVERIFY2(log.contains(QLatin1String(" warning: ")), qPrintable(log));
    QVERIFY2(log.contains(QLatin1String("***")), qPrintable(log));
    QVERIFY2(!log.contains(secret), qPrintable(log));
    // The percent-encoded form must be missing too, for example KESTRUN-REST%2FKEY%201 for the URL
    // row.
    QVERIFY(!log.contains(QString::fromLatin1(QUrl::toPercentEncoding(secret))));
    // Readable by the user only.
    struct stat st
    {
    };
    QCOMPARE(::stat(QFile::encodeName(m_path).constData(), &st), 0);
    // The log file is 0600 and its folder 0700, so only the owner can read them.
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    QCOMPARE(::stat(QFile::encodeName(QFileInfo(m_path).path()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
}

void TestLogFile::debugLinesOnlyWhenAsked()
{
    debugLog(QStringLiteral("quiet line"));
    // The warning shows that the file is being written, so the missing quiet line means the line
    // was dropped and not merely that the file was never written.
    qWarning("a warning");
    QVERIFY(!read().contains(QLatin1String("quiet line")));
    QVERIFY(read().contains(QLatin1String("a warning")));
    setLogDebugLines(true);
    QVERIFY(logDebugLines());
    debugLog(QStringLiteral("asked-for line"));
    QVERIFY2(
        read().contains(QLatin1String("debug kestrun.debug: asked-for line")), qPrintable(read()));
    setLogDebugLines(false);
    debugLog(QStringLiteral("quiet again"));
    QVERIFY(!read().contains(QLatin1String("quiet again")));
}

void TestLogFile::failuresToTheFileOnly()
{
    addSecret(QStringLiteral("hunter22"));
    // logFailure writes a line with the failure marker and masks the registered secret there as
    // well.
    logFailure(QStringLiteral("Collect Scans failed for hunter22"));
    const QString log = read();
    QVERIFY2(
        log.contains(QLatin1String(" failure: Collect Scans failed for ***")), qPrintable(log));
}

void TestLogFile::rotationKeepsTheNewestLines()
{
    const qint64 cap = 2000;
    // A cap of 2000 bytes per file with three rotated copies; 400 numbered lines are far more than
    // four such files can hold, so the oldest lines must be dropped.
    startLogFile(m_path, cap, 3);
    for (int i = 0; i < 400; ++i) {
        // Each ignoreMessage covers a single message, so it is set again before every warning to
        // keep the test output quiet.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("rotation test")));
        qWarning("line %04d of the rotation test", i);
    }
    // Rotation stops at .3, so no fourth copy is kept.
    QVERIFY(!QFile::exists(m_path + QStringLiteral(".4")));
    QString all;
    // From oldest to newest, so the joined text runs in the order the lines were written.
    for (const char *suffix : {".3", ".2", ".1", ""}) {
        const QString part = read(QLatin1String(suffix));
        QVERIFY2(!part.isEmpty(), suffix);
        QVERIFY2(part.toUtf8().size() <= cap, suffix);
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(m_path + QLatin1String(suffix)).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        all += part;
    }
    // The four files hold the newest lines, in order, none missing between them.
    const QStringList lines = all.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(lines.last().endsWith(QLatin1String("line 0399 of the rotation test")));
    const int firstKept = lines.first().section(QLatin1String("line "), 1).left(4).toInt();
    // Above 0 means the oldest lines really were dropped.
    QVERIFY(firstKept > 0);
    // Line i must carry the number firstKept + i, zero-padded to four digits, so no line is lost
    // or repeated across file boundaries.
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(lines[i].contains(
                     QStringLiteral("line %1 ").arg(firstKept + i, 4, 10, QLatin1Char('0'))),
            qPrintable(lines[i]));
}

void TestLogFile::defaultPath_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("expected"); // below the home folder
    // An absolute value is placed under the test home in defaultPath, so the log path stays inside
    // it.
    QTest::newRow("XDG_STATE_HOME") << "/st"
                                    << "/st/Kestrun/kestrun.log";
    QTest::newRow("unset") << ""
                           << "/.local/state/Kestrun/kestrun.log";
    // A relative value falls back to the same path as an unset variable.
    QTest::newRow("relative is ignored") << "st"
                                         << "/.local/state/Kestrun/kestrun.log";
}

void TestLogFile::defaultPath()
{
    QFETCH(QString, state);
    QFETCH(QString, expected);
    const QString home = m_home->path();
    if (state.isEmpty())
        qunsetenv("XDG_STATE_HOME");
    else
        TestHome::setEnv(
            "XDG_STATE_HOME", state.startsWith(QLatin1Char('/')) ? home + state : state);
    QCOMPARE(defaultLogFilePath(), home + expected);
}

void TestLogFile::debugChoiceRemembered()
{
    // A fresh home has no saved choice, which reads as false.
    QVERIFY(!savedLogDebugLines());
    saveLogDebugLines(true);
    QVERIFY(savedLogDebugLines());
    // The choice is stored in the config file under the home folder.
    QVERIFY(QFile::exists(m_home->file(QStringLiteral(".config/Kestrun/Kestrun.conf"))));
    saveLogDebugLines(false);
    QVERIFY(!savedLogDebugLines());
}

QTEST_GUILESS_MAIN(TestLogFile)
#include "tst_qzlogfile.moc"
