#include "AccountPage.h"
#include "AccountServiceFixture.h"
#include "AzuriteFixture.h"
#include "BackgroundWork.h"
#include "BusyLine.h"
#include "CollectScans.h"
#include "Controls.h"
#include "DelayRelay.h"
#include "Dialogs.h"
#include "HomePage.h"
#include "KestrunU.h"
#include "LoginU.h"
#include "MaintenancePage.h"
#include "ProgramState.h"
#include "ScanExport.h"
#include "ScansPage.h"
#include "SessionsPage.h"
#include "SilentServer.h"
#include "StringGrid.h"
#include "TestHome.h"
#include "UiTestMain.h"
#include "VisIdsPage.h"
#include "Workspace.h"
#include "dbBackup.h"
#include "qzBackendless.h"
#include "qzCloud.h"
#include "qzSQL.h"
#include "qzTagSettings.h"
#include "qzUtils.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QUuid>

using namespace std::chrono_literals;

namespace {
QString unique(const char *prefix)
{
    return QLatin1String(prefix) + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// Records what a widget shows each time it is painted.
class PaintSpy : public QObject
{
public:
    PaintSpy(QWidget *w, std::function<QString()> what) : m_what(std::move(what))
    {
        w->installEventFilter(this);
    }
    QStringList seen;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            seen << m_what();
        return false;
    }

private:
    std::function<QString()> m_what;
};
} // namespace

// Presses Tab on whatever has the focus until the target has it, as a keyboard user does.
bool tabTo(QWidget *target, int most = 60)
{
    for (int i = 0; i < most && QApplication::focusWidget() != target; ++i) {
        QWidget *focus = QApplication::focusWidget();
        if (!focus)
            return false;
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    return QApplication::focusWidget() == target;
}

void key(int k, Qt::KeyboardModifiers mods = {})
{
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(k), mods);
}

// Clicks the widget and waits until the Collect Scans it started has finished.
void collect(TKestrunF *w, QWidget *clicked)
{
    QTest::mouseClick(clicked, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w->Background->running(), 60000);
}

class TstCollectScansUi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void newUserCollectsFromHome_data();
    void newUserCollectsFromHome();
    void refusedLoginChangesNothing();
    void dialogClosedWithoutLoginStopsSilently();
    void logInMadeMeanwhileIsUsedAndKept();
    void clickWhileBusyIsDropped();
    void cancelFromTheWindow();
    void loginStepCanBeCancelled();
    void checkEverythingAndBackupFromTheAccountPage();
    void keyboardOnlyDay();

private:
    void seedCloud(int sessions, int scansEach);
    void answerLoginDialog(const QString &password);
    std::unique_ptr<TKestrunF> start();

    std::unique_ptr<AzuriteFixture> m_azurite;
    std::unique_ptr<AccountService> m_accounts;
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<DialogScript> m_dialogs;
    QString m_email;
    QList<int> m_halts;
};

void TstCollectScansUi::initTestCase()
{
    m_azurite = std::make_unique<AzuriteFixture>();
    QVERIFY2(m_azurite->ok(), qPrintable(m_azurite->error()));
    m_azurite->exportEnv();
    m_accounts = std::make_unique<AccountService>();
    QVERIFY2(m_accounts->ok(), qPrintable(m_accounts->error()));
    qputenv("KESTRUN_ACCOUNTS_URL", m_accounts->baseUrl().toUtf8());
    AzureStart('S');
    CloudError error;
    QVERIFY2(AzureCreateTables(&error), qPrintable(error.message));
}

void TstCollectScansUi::init()
{
    m_home = std::make_unique<TestHome>();
    resetProgramState();
    m_dialogs = std::make_unique<DialogScript>();
    m_halts.clear();
    setHaltHandler([this](int code) { m_halts << code; });
    m_email = unique("farmer-") + QStringLiteral("@example.com");
    QCOMPARE(BackendlessRegister(m_email, QStringLiteral("Right 1"), QStringLiteral("Ann Smith"),
                 QStringLiteral("tag")),
        QString());
    testSettings = TTagSettings();
}

void TstCollectScansUi::cleanup()
{
    setHaltHandler({});
    m_dialogs.reset();
    delete LoginF;
    m_home.reset();
}

void TstCollectScansUi::seedCloud(int sessions, int scansEach)
{
    AzureStart('S');
    for (int i = 0; i < sessions; ++i) {
        TScanSession s;
        s.Creator = m_email;
        s.Uid = unique("sess-");
        s.Name = QStringLiteral("Pen %1").arg(i + 1);
        s.Count = scansEach;
        s.Date = encodeDate(2025, 3, 1 + i) + 0.25;
        s.TimeStamp = s.Date;
        CloudError error;
        QVERIFY2(AzureStore(s, &error), qPrintable(error.message));
        for (int j = 0; j < scansEach; ++j) {
            TScan c;
            c.SessionUid = s.Uid;
            c.Uid = unique("scan-");
            c.Creator = m_email;
            c.Eid = QStringLiteral("9820001234%1").arg(i * 100 + j, 5, 10, QLatin1Char('0'));
            c.Date = s.Date + j / 1440.0;
            c.TimeStamp = c.Date;
            c.Sequence = j + 1;
            QVERIFY2(AzureStore(c, &error), qPrintable(error.message));
        }
    }
}

// The dialog that Collect Scans opens for a new user: log in, then close it.
void TstCollectScansUi::answerLoginDialog(const QString &password)
{
    QTimer::singleShot(0, [this, password] {
        QVERIFY(LoginF && LoginF->isVisible());
        LoginF->edEmail->setText(m_email);
        LoginF->edPassword->setText(password);
        QTest::mouseClick(LoginF->pnLogin, Qt::LeftButton);
        // The log-in is waited for beside the dialog, which takes no other click meanwhile.
        QTRY_VERIFY(!LoginF->busy());
        QTest::mouseClick(LoginF->Panel2, Qt::LeftButton);
    });
}

std::unique_ptr<TKestrunF> TstCollectScansUi::start()
{
    auto w = std::make_unique<TKestrunF>();
    LoginF = new TLoginF(w.get());
    w->show();
    return w;
}

void TstCollectScansUi::newUserCollectsFromHome_data()
{
    QTest::addColumn<bool>("byPicture");
    QTest::newRow("Collect Scans panel") << false;
    QTest::newRow("Home page picture") << true;
}

void TstCollectScansUi::newUserCollectsFromHome()
{
    QFETCH(bool, byPicture);
    seedCloud(2, 3);
    auto w = start();
    QCOMPARE(w->homePage->status->text(), QStringLiteral("You have 0 scans in 0 sessions"));
    QVERIFY(w->workspace().settings().NewUser);

    PaintSpy caption(
        w->homePage->collectButton, [&] { return w->homePage->collectButton->text(); });
    PaintSpy bar(w->homePage->collectProgress, [&] {
        return QStringLiteral("%1/%2")
            .arg(w->homePage->collectProgress->value())
            .arg(w->homePage->collectProgress->maximum());
    });
    QWidget *clicked
        = byPicture ? static_cast<QWidget *>(w->homePage->cattleImage) : w->homePage->collectButton;
    answerLoginDialog(QStringLiteral("Right 1"));
    collect(w.get(), clicked);

    // "Checking ..." was painted before the work, the bar as each session was done.
    QVERIFY2(
        caption.seen.contains(QStringLiteral("Checking ...")), qPrintable(caption.seen.join('|')));
    QVERIFY2(bar.seen.contains(QStringLiteral("0/1")), qPrintable(bar.seen.join('|')));
    QVERIFY2(bar.seen.contains(QStringLiteral("1/2")), qPrintable(bar.seen.join('|')));
    QVERIFY2(bar.seen.contains(QStringLiteral("2/2")), qPrintable(bar.seen.join('|')));
    QVERIFY(w->homePage->collectProgress->isHidden());
    QCOMPARE(w->homePage->collectButton->text(), QStringLiteral("Collect Scans"));
    QVERIFY(w->homePage->collectResult->isVisible());
    QCOMPARE(w->homePage->collectResult->text(), QStringLiteral("Updated 2 sessions and 6 scans"));
    // OpenLocalDB ran: the lists and the status line show the merged store.
    QCOMPARE(w->homePage->status->text(), QStringLiteral("You have 6 scans in 2 sessions"));
    QCOMPARE(int(w->workspace().sessions().size()), 2);
    QVERIFY(m_dialogs->requests().empty());
    QVERIFY(m_halts.isEmpty());
    testSettings = TTagSettings();
    testSettings.Load();
    QCOMPARE(testSettings.Email, m_email);
    QVERIFY(testSettings.LastSync > testSettings.TagBaseDate); // advanced past the default

    // Again, with nothing new: no dialog now, and the result says so.
    collect(w.get(), clicked);
    QCOMPARE(w->homePage->collectResult->text(), QStringLiteral("No new scans"));
    QVERIFY(w->homePage->collectResult->isVisible());
    QCOMPARE(w->homePage->status->text(), QStringLiteral("You have 6 scans in 2 sessions"));
    // Any page change hides the result.
    w->showPage(TKestrunF::PageSessions);
    w->showPage(TKestrunF::PageHome);
    QVERIFY(w->homePage->collectResult->isHidden());
}

void TstCollectScansUi::refusedLoginChangesNothing()
{
    seedCloud(1, 2);
    testSettings.Email = m_email;
    testSettings.Password = QStringLiteral("stale password");
    testSettings.Save();
    testSettings = TTagSettings();
    auto w = start();
    PaintSpy caption(
        w->homePage->collectButton, [&] { return w->homePage->collectButton->text(); });
    collect(w.get(), w->homePage->collectButton);
    QCOMPARE(m_dialogs->messages(), QStringList {QStringLiteral("Invalid login or password.")});
    QVERIFY(!caption.seen.contains(QStringLiteral("Checking ...")));
    QCOMPARE(w->homePage->collectButton->text(), QStringLiteral("Collect Scans"));
    QVERIFY(w->homePage->collectResult->isHidden());
    QVERIFY(w->workspace().sessions().empty());
    QVERIFY(dbOpenScans(w->workspace().dbFileName()));
    QVERIFY(QueryScanSessions().empty());
    dbClose();
}

void TstCollectScansUi::dialogClosedWithoutLoginStopsSilently()
{
    seedCloud(1, 1);
    auto w = start();
    QTimer::singleShot(0, [] { QTest::keyClick(LoginF, Qt::Key_Escape); });
    collect(w.get(), w->homePage->collectButton);
    QVERIFY(m_dialogs->requests().empty());
    QVERIFY(w->homePage->collectResult->isHidden());
    QCOMPARE(w->homePage->collectButton->text(), QStringLiteral("Collect Scans"));
    QVERIFY(w->workspace().sessions().empty());
}

// The window read an old account at start; kestrun-cli logged in as the farmer since. Collect
// Scans reads the settings again, collects for the farmer and leaves the log-in as it is.
void TstCollectScansUi::logInMadeMeanwhileIsUsedAndKept()
{
    seedCloud(1, 2);
    testSettings.Email = unique("stale-") + QStringLiteral("@example.com");
    testSettings.Password = QStringLiteral("stale password");
    testSettings.Save();
    testSettings = TTagSettings();
    auto w = start();
    QVERIFY(!testSettings.NewUser);

    TTagSettings cli;
    cli.Email = m_email;
    cli.Password = QStringLiteral("Right 1");
    cli.Name = QStringLiteral("Ann Smith");
    cli.LastLogin = nowLocal();
    cli.Save(TTagSettings::Account);

    collect(w.get(), w->homePage->collectButton);
    QVERIFY2(m_dialogs->messages().isEmpty(), qPrintable(m_dialogs->messages().join('|')));
    QCOMPARE(w->homePage->collectResult->text(), QStringLiteral("Updated 1 sessions and 2 scans"));
    testSettings = TTagSettings();
    testSettings.Load();
    QCOMPARE(testSettings.Email, m_email);
    QCOMPARE(testSettings.Password, QStringLiteral("Right 1"));
}

// A page change clicked while Collect Scans kept the window busy is not replayed afterwards,
// where it would hide the result the user has not seen yet.
void TstCollectScansUi::clickWhileBusyIsDropped()
{
    seedCloud(1, 2);
    testSettings.Email = m_email;
    testSettings.Password = QStringLiteral("Right 1");
    testSettings.Save();
    testSettings = TTagSettings();
    auto w = start();
    // Queued as the window system queues input that arrives while the handler runs.
    const QPointF at(w->navSessions->rect().center());
    const QPointF global(w->navSessions->mapToGlobal(at.toPoint()));
    QCoreApplication::postEvent(w->navSessions,
        new QMouseEvent(
            QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(w->navSessions,
        new QMouseEvent(
            QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    collect(w.get(), w->homePage->collectButton);
    QCoreApplication::processEvents();
    QCOMPARE(w->pages->currentIndex(), int(TKestrunF::PageHome));
    QVERIFY(w->homePage->collectResult->isVisible());
    QCOMPARE(w->homePage->collectResult->text(), QStringLiteral("Updated 1 sessions and 2 scans"));
    // Once the window answers again, a click works as always.
    QTest::mouseClick(w->navSessions, Qt::LeftButton);
    QCOMPARE(w->pages->currentIndex(), int(TKestrunF::PageSessions));
}

// Over a slow link, one session at a time: the window paints progress while the run goes on,
// takes no clicks but Cancel's, and Cancel ends the run after a whole session; the next run
// collects the rest.
void TstCollectScansUi::cancelFromTheWindow()
{
    seedCloud(8, 3);
    testSettings.Email = m_email;
    testSettings.Password = QStringLiteral("Right 1");
    testSettings.Save();
    testSettings = TTagSettings();
    DelayRelay relay(QUrl(m_azurite->endpoint()).port(), 100ms);
    QVERIFY(relay.ok());
    QUrl slow(m_azurite->endpoint());
    slow.setPort(relay.port());
    qputenv("KESTRUN_TABLE_ENDPOINT", slow.toString().toUtf8());
    AzureStart('S');
    setSyncReadConcurrency(1);
    const auto restore = qScopeGuard([this] {
        setSyncReadConcurrency(8);
        m_azurite->exportEnv();
        AzureStart('S');
    });
    auto w = start();
    QTest::mouseClick(w->homePage->collectButton, Qt::LeftButton);
    QVERIFY(w->Background->running());
    QTRY_VERIFY_WITH_TIMEOUT(w->homePage->collectProgress->value() >= 1, 30000);
    QVERIFY(w->homePage->cancelCollectButton->isVisible());
    QVERIFY2(w->homePage->collectResult->text().contains(QStringLiteral(" of 8 sessions, ")),
        qPrintable(w->homePage->collectResult->text()));
    // A page change clicked meanwhile is not taken.
    QTest::mouseClick(w->navSessions, Qt::LeftButton);
    QCOMPARE(w->pages->currentIndex(), int(TKestrunF::PageHome));
    // Nor keys: Space on an entry, and F5, which would start a second run.
    w->navSessions->setFocus();
    QTest::keyClick(w->navSessions, Qt::Key_Space);
    QTest::keyClick(w.get(), Qt::Key_F5);
    QCOMPARE(w->pages->currentIndex(), int(TKestrunF::PageHome));
    QVERIFY(w->Background->running());
    QVERIFY(w->homePage->cancelCollectButton->isEnabled());
    QTest::mouseClick(w->homePage->cancelCollectButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w->Background->running(), 10000);
    const QString line = w->homePage->collectResult->text();
    QVERIFY2(line.startsWith(QStringLiteral("Updated ")), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral(" changed sessions and your visible IDs wait for the "
                                          "next Collect Scans.")),
        qPrintable(line));
    QVERIFY(w->homePage->cancelCollectButton->isHidden());
    const int collected = int(w->workspace().sessions().size());
    QVERIFY(collected >= 1 && collected < 8);
    for (const auto &s : w->workspace().sessions())
        QCOMPARE(s->Count, 3);
    QVERIFY(dbOpenScans(w->workspace().dbFileName()));
    QCOMPARE(int(QueryScans(QString(), QString()).size()), 3 * collected);
    dbClose();

    collect(w.get(), w->homePage->collectButton);
    QCOMPARE(w->homePage->collectResult->text(),
        QStringLiteral("Updated %1 sessions and %2 scans")
            .arg(8 - collected)
            .arg(3 * (8 - collected)));
    QCOMPARE(int(w->workspace().sessions().size()), 8);
}

// The log-in step waits beside the window too: with an account service that never answers,
// the window keeps painting, says what it waits for, and Cancel ends the run within 2 s with
// nothing collected; closing the window in the middle of it ends within 2 s as well.
void TstCollectScansUi::loginStepCanBeCancelled()
{
    seedCloud(1, 2);
    testSettings.Email = m_email;
    testSettings.Password = QStringLiteral("Right 1");
    testSettings.Save();
    SilentServer silent;
    QVERIFY(silent.ok());
    const QByteArray accounts = qgetenv("KESTRUN_ACCOUNTS_URL");
    qputenv("KESTRUN_ACCOUNTS_URL", silent.url() + "/APP/KEY");
    const auto restore = qScopeGuard([&] { qputenv("KESTRUN_ACCOUNTS_URL", accounts); });
    auto w = start();
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    QTest::mouseClick(w->homePage->collectButton, Qt::LeftButton);
    QVERIFY(w->Background->running());
    QTest::qWait(500);
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    QCOMPARE(w->homePage->collectResult->text(), QStringLiteral("Logging in ..."));
    QVERIFY(w->homePage->cancelCollectButton->isVisible());
    QElapsedTimer t;
    t.start();
    QTest::mouseClick(w->homePage->cancelCollectButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w->Background->running(), 2000);
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(
        w->homePage->collectResult->text(), QStringLiteral("Cancelled: nothing was collected."));
    QVERIFY(w->workspace().sessions().empty());

    QTest::mouseClick(w->homePage->collectButton, Qt::LeftButton);
    QVERIFY(w->Background->running());
    QTest::qWait(300);
    t.restart();
    w->close();
    QVERIFY(!w->Background->running());
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
}

// The Account page's "Check everything" repairs a store whose scans were lost, and "Back up
// the database" writes a checked copy where the user says.
void TstCollectScansUi::checkEverythingAndBackupFromTheAccountPage()
{
    seedCloud(2, 3);
    testSettings.Email = m_email;
    testSettings.Password = QStringLiteral("Right 1");
    testSettings.Save();
    auto w = start();
    collect(w.get(), w->homePage->collectButton);
    QCOMPARE(w->homePage->status->text(), QStringLiteral("You have 6 scans in 2 sessions"));
    // A scan lost from the store; the session itself is unchanged in the cloud.
    QVERIFY(dbOpenScans(w->workspace().dbFileName()));
    QVERIFY(DoSQL(QStringLiteral("DELETE FROM Scan WHERE rowid = (SELECT min(rowid) FROM Scan)")));
    dbClose();

    w->showAccount();
    QTest::mouseClick(w->accountPage->checkEverythingButton, Qt::LeftButton);
    QCOMPARE(w->pages->currentIndex(), int(TKestrunF::PageHome));
    QTRY_VERIFY_WITH_TIMEOUT(!w->Background->running(), 30000);
    const QString line = w->homePage->collectResult->text();
    QVERIFY2(line.startsWith(QStringLiteral("Checked 2 sessions")), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("repaired 1 sessions")), qPrintable(line));
    QVERIFY(dbOpenScans(w->workspace().dbFileName()));
    QCOMPARE(int(QueryScans(QString(), QString()).size()), 6);
    dbClose();

    const QString copy = m_home->file(QStringLiteral("copy-of-scans.db"));
    m_dialogs->push({true, copy});
    w->showAccount();
    QTest::mouseClick(w->accountPage->backupButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w->Background->running(), 30000);
    QCOMPARE(
        m_dialogs->messages().last(), QStringLiteral("Copied the local database to %1.").arg(copy));
    QCOMPARE(dbCheckCopy(copy), QString());
}

// A day at the desk by key presses only: log in, Collect, open a session, search, select,
// export.
void TstCollectScansUi::keyboardOnlyDay()
{
    seedCloud(2, 3);
    TVisIDLookup lookup;
    lookup.Creator = m_email;
    lookup.Eid = QStringLiteral("982000123400101");
    lookup.VisibleID = QStringLiteral("7");
    CloudError error;
    QVERIFY2(AzureStore(lookup, &error), qPrintable(error.message));
    auto w = start();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));

    // F5 asks a new user to log in: the address, Tab, the password, Tab to "Login", Space;
    // Tab to "Close", Enter.
    bool loggedIn = false;
    QTimer::singleShot(0, [&] {
        QVERIFY(LoginF && LoginF->isVisible());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(LoginF->edEmail));
        QTest::keyClicks(LoginF->edEmail, m_email);
        key(Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Right 1"));
        QVERIFY(tabTo(LoginF->pnLogin));
        key(Qt::Key_Space);
        QTRY_VERIFY(!LoginF->busy());
        loggedIn = LoginF->lbLoginResult->text() == QLatin1String("Login Successful");
        QVERIFY(tabTo(LoginF->Panel2));
        key(Qt::Key_Return);
    });
    key(Qt::Key_F5);
    QTRY_VERIFY_WITH_TIMEOUT(!w->Background->running(), 60000);
    QVERIFY(loggedIn);
    QVERIFY2(w->homePage->collectResult->text().startsWith(
                 QLatin1String("Updated 2 sessions and 6 scans")),
        qPrintable(w->homePage->collectResult->text()));
    QCOMPARE(w->homePage->status->text(), QStringLiteral("You have 6 scans in 2 sessions"));
    // The window manager gives the window back its activation when the dialog closes; the
    // offscreen platform does not.
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));

    // The newest session from the Sessions grid.
    QVERIFY(tabTo(w->navSessions));
    key(Qt::Key_Space);
    QCOMPARE(w->pages->currentIndex(), int(TKestrunF::PageSessions));
    TStringGrid *sessionsGrid = w->sessionsPage->grid;
    QVERIFY(tabTo(sessionsGrid));
    key(Qt::Key_Home, Qt::ControlModifier);
    const auto downTo = [](TStringGrid *g, int column, const QString &text) {
        for (int i = 0; i < g->RowCount(); ++i) {
            if (g->Cells(column, g->currentIndex().row() + 1) == text)
                return true;
            key(Qt::Key_Down);
        }
        return false;
    };
    QVERIFY(downTo(sessionsGrid, 1, QStringLiteral("Pen 2")));
    key(Qt::Key_Return);
    QCOMPARE(w->pages->currentIndex(), int(TKestrunF::PageScans));
    QCOMPARE(w->workspace().currentSession()->Name, QStringLiteral("Pen 2"));

    // Search one scan, select it, clear the search: still that one, and export it.
    key(Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->scansPage->search));
    QTest::keyClicks(w->scansPage->search, QStringLiteral("00101"));
    key(Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->scansPage->grid));
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_F, Qt::ControlModifier);
    key(Qt::Key_Escape);
    QCOMPARE(w->scansPage->grid->RowCount(), 4);
    QCOMPARE(w->scansPage->sessionInfo->text(), QStringLiteral("Pen 2 has 3 scans, 1 selected"));
    const QString file = m_home->file(QStringLiteral("day.csv"));
    m_dialogs->push({true, file});
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<TExportF *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        // Should a step fail, the test goes on to report it rather than wait on the dialog.
        const auto closeAnyway = qScopeGuard([dialog] { dialog->reject(); });
        // As the window manager does for a new modal dialog; the offscreen platform does not.
        QApplication::setActiveWindow(dialog);
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QVERIFY(tabTo(dialog->btExport));
        key(Qt::Key_Return);
        QVERIFY(dialog->isVisible());
        key(Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
    });
    key(Qt::Key_E, Qt::ControlModifier);
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = written.readAll().split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith(",982000123400101,"), lines[0].constData());

    QVERIFY(m_halts.isEmpty());
}

KESTRUN_UI_TEST_MAIN(TstCollectScansUi)
#include "tst_collectscansui.moc"
