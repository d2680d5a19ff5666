/*
 * UI tests for the main window TKestrunF, driven through Qt Test. Before each test, init gives the
 * test a fresh TestHome and resets program state. It also installs a DialogScript that collects
 * dialog messages and requests, and a halt handler that records exit codes. cleanup undoes this
 * setup. Helpers write the settings file and seed a scan store, and they must run before start()
 * builds and shows the window, because the window reads those files as it starts. Each test then
 * drives the window by clicks, keys or direct calls and checks pages, counts, dialogs, saved state
 * and accessibility.
 */
#include "AccountPage.h"
#include "BusyLine.h"
#include "Controls.h"
#include "DamagedStore.h"
#include "Dialogs.h"
#include "HomePage.h"
#include "KestrunU.h"
#include "LoginU.h"
#include "MaintenancePage.h"
#include "ProgramState.h"
#include "ScansPage.h"
#include "SessionsPage.h"
#include "StringGrid.h"
#include "TestHome.h"
#include "UiTestMain.h"
#include "VisIdsPage.h"
#include "Workspace.h"
#include "dbWriters.h"
#include "kestrunVersion.h"
#include "qzConfig.h"
#include "qzLogFile.h"
#include "qzSQL.h"
#include "qzTagSettings.h"
#include "qzUtils.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

namespace {
// Tests build the store path from this folder so it matches what workspace().dbFileName() reports
// for a fresh home.
QString appDataDir(const TestHome &home)
{
    return home.path() + QStringLiteral("/.local/share/Kestrun");
}

// A settings file as the program reads it; Admin is written only by hand.
void writeSettings(
    const QString &email, const QString &password, const QString &name, const QString &admin = {})
{
    // The settings folder is created first so both the hand-written Admin line and Save() have a
    // place to write.
    QDir().mkpath(QFileInfo(tagSettingsFileName()).path());
    // Opening WriteOnly truncates the file, so it holds only the Admin line until Save() writes
    // the other keys. Without an admin, no file is written here.
    if (!admin.isEmpty()) {
        QFile f(tagSettingsFileName());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[TagSettings]\nAdmin=" + admin.toUtf8() + "\n");
    }
    // QFile closes when it leaves the block above, so the Admin line is on disk before Save()
    // runs.
    testSettings.Email = email;
    testSettings.Password = password;
    testSettings.Name = name;
    testSettings.Save();
    // The global is reset after saving, so a window started later can only see these values
    // through what was written to the file.
    testSettings = TTagSettings();
}

// Date and TimeStamp both take ts, so sorting by either gives the same order. The name is "Pen "
// plus the uid, for example "Pen s1".
TScanSession session(const QString &uid, int count, double ts, const QString &dstatus = {})
{
    TScanSession s;
    s.Uid = uid;
    s.Name = QStringLiteral("Pen ") + uid;
    s.Creator = QStringLiteral("farmer@example.com");
    s.Count = count;
    s.TimeStamp = ts;
    s.Date = ts;
    s.DStatus = dstatus;
    return s;
}

// Every scan gets the same Eid. SessionUid is the only thing that ties a scan to its session.
TScan scan(const QString &sessionUid, const QString &uid, double date)
{
    TScan s;
    s.SessionUid = sessionUid;
    s.Uid = uid;
    s.Eid = QStringLiteral("982000123456789");
    s.Date = date;
    s.TimeStamp = date;
    return s;
}

// Sessions whose counts differ from their scan rows, as the status line must show.
void seedStore(const QString &path)
{
    // The recorded counts are 5, 7 and 100, but only three scan rows are stored: two under s1 and
    // one under s2. So the status line (12 = 5 + 7) and the All Scans view (3 rows) must disagree.
    // The third session has no Uid, and s2 carries DStatus "D".
    QVERIFY(dbOpenScans(path));
    QVERIFY(dbInsert(session(QStringLiteral("s1"), 5, 45000.5)));
    QVERIFY(dbInsert(session(QStringLiteral("s2"), 7, 45001.5, QStringLiteral("D"))));
    QVERIFY(dbInsert(session(QString(), 100, 45002.5)));
    QVERIFY(dbInsert(scan(QStringLiteral("s1"), QStringLiteral("a"), 45000.6)));
    QVERIFY(dbInsert(scan(QStringLiteral("s1"), QStringLiteral("b"), 45000.7)));
    QVERIFY(dbInsert(scan(QStringLiteral("s2"), QStringLiteral("c"), 45001.6)));
    // The store is closed so the window opens it itself at start.
    dbClose();
}
} // namespace

// Each private slot is one test. Qt Test runs init before each one and cleanup after it, and each
// _data slot supplies the rows for the slot of the same name.
class TstKestrunF : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstStartCreatesTheDatabase();
    void welcomeAndDebugEntryFollowTheSettings_data();
    void welcomeAndDebugEntryFollowTheSettings();
    void databaseFailureShowsThePathAndEnds();
    void damagedStoreIsReportedNotShown();
    void doubleClickIsOneClick();
    void longResultWrapsInTheWindow();
    void inputBoxShowsItsWholeTitle();
    void statusLineSumsRecordedCounts();
    void navigation_data();
    void navigation();
    void comingHomeKeepsTheResultHidden();
    void menuIconTogglesThePane();
    void loginIconOpensTheDialogModally();
    void handlerErrorIsShownAndTheProgramGoesOn();
    void closingReleasesTheLists();
    void titleIconAndIdentity();
    void aboutBoxShowsVersionsAndLicences();
    void debugLinesChoiceOnTheAccountPage();
    void tabWalksThePaneAndF5Collects();
    void everyControlHasANameAndTheIndexIsNotShown();
    void windowStateIsKeptBetweenRuns();

private:
    // The window is owned by the calling test function, so it is destroyed when that function
    // returns, before cleanup runs.
    std::unique_ptr<TKestrunF> start();
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<DialogScript> m_dialogs;
    // Exit codes passed to the halt handler, in call order. databaseFailureShowsThePathAndEnds
    // expects exactly one code, 0.
    QList<int> m_halts;
};

void TstKestrunF::init()
{
    m_home = std::make_unique<TestHome>();
    // Program-wide state is reset for every test so nothing from one test's window carries into
    // the next.
    resetProgramState();
    m_dialogs = std::make_unique<DialogScript>();
    m_halts.clear();
    // Halts land in m_halts, so a test can see that the program asked to end and still inspect the
    // window afterwards.
    setHaltHandler([this](int code) { m_halts << code; });
}

void TstKestrunF::cleanup()
{
    // The handler captures this object, so it is cleared before anything else is torn down.
    setHaltHandler({});
    m_dialogs.reset();
    // The global login dialog is deleted whether a test created it directly or a click created it,
    // and this happens before the home folder goes.
    delete LoginF;
    m_home.reset();
}

std::unique_ptr<TKestrunF> TstKestrunF::start()
{
    auto w = std::make_unique<TKestrunF>();
    w->show();
    return w;
}

void TstKestrunF::firstStartCreatesTheDatabase()
{
    const QString db = appDataDir(*m_home) + QStringLiteral("/scans.db");
    // The home is new, so the store must not exist until the window starts.
    QVERIFY(!QFile::exists(db));
    auto w = start();
    QCOMPARE(w->workspace().dbFileName(), db);
    QVERIFY(QFile::exists(db));
    QCOMPARE(w->homePage->status->text(), QStringLiteral("You have 0 scans in 0 sessions"));
    QCOMPARE(w->homePage->welcome->text(), QStringLiteral("Welcome New User !"));
    QVERIFY(w->navMaintenance->isHidden());
    QCOMPARE(w->pages->currentIndex(), 0);
    // Pages switch only through the navigation pane; the tab widget's own bar stays hidden.
    QVERIFY(w->pages->tabBar()->isHidden());
    QCOMPARE(w->pages->count(), 8);
    QVERIFY(w->homePage->collectResult->isHidden());
    // All Scans is a built-in session with an empty Uid and a fixed third-value name. It is not
    // one of sessions().
    QCOMPARE(w->workspace().allScansSession().Name, QStringLiteral("All Scans"));
    QCOMPARE(w->workspace().allScansSession().Name, QStringLiteral("All Scans"));
    QVERIFY(w->workspace().allScansSession().Uid.isEmpty());
    QCOMPARE(w->workspace().allScansSession().Value3Name, QStringLiteral("Value 3"));
    QVERIFY(w->workspace().sessions().empty());
    // A clean first start requests no dialog at all.
    QVERIFY(m_dialogs->requests().empty());
    QVERIFY(m_halts.isEmpty());
}

void TstKestrunF::welcomeAndDebugEntryFollowTheSettings_data()
{
    // clang-format off
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("admin");
    QTest::addColumn<QString>("welcome");
    QTest::addColumn<bool>("debug");
    // The Admin value is taken from KESTRUN_ADMIN_VALUE. The "wrong admin value" row appends '1'
    // to it, so a different number must hide the debug entry.
    const QString admin = QString::number(KESTRUN_ADMIN_VALUE);
    QTest::newRow("admin") << "ann@example.com" << admin << "Welcome Ann Smith" << true;
    QTest::newRow("wrong admin value") << "ann@example.com" << admin + QLatin1Char('1') << "Welcome Ann Smith" << false;
    QTest::newRow("user") << "ann@example.com" << QString() << "Welcome Ann Smith" << false;
    // The greeting depends only on the email: without one, the default greeting shows even though
    // the name is set. The debug entry depends only on Admin.
    QTest::newRow("admin without account") << QString() << admin << "Welcome New User !" << true;
    // clang-format on
}

void TstKestrunF::welcomeAndDebugEntryFollowTheSettings()
{
    QFETCH(QString, email);
    QFETCH(QString, admin);
    QFETCH(QString, welcome);
    QFETCH(bool, debug);
    writeSettings(email, QStringLiteral("secret"), QStringLiteral("Ann Smith"), admin);
    auto w = start();
    QCOMPARE(w->homePage->welcome->text(), welcome);
    QCOMPARE(w->navMaintenance->isVisible(), debug);
    if (debug) {
        // At the bottom of the pane, below the other entries.
        QCOMPARE(w->navMaintenance->geometry().bottom(), w->navigation->height() - 1);
        QVERIFY(w->navMaintenance->y() > w->navAccount->geometry().bottom());
    }
}

void TstKestrunF::databaseFailureShowsThePathAndEnds()
{
    // A folder where the database file should be: it cannot be opened as a database.
    const QString db = appDataDir(*m_home) + QStringLiteral("/scans.db");
    // A folder now sits at the exact path of the store file.
    QVERIFY(QDir().mkpath(db));
    auto w = start();
    // The program must ask to halt exactly once, with code 0.
    QCOMPARE(m_halts, QList<int> {0});
    // The path is matched exactly, between the fixed leading and trailing texts of the message.
    QCOMPARE(m_dialogs->messages(),
        QStringList {QStringLiteral("Exiting, cannot open database ^M") + db
            + QStringLiteral(" Try deleting SCANS.DB, and restart the program.  Your scans "
                             "still exist on our system and can be recovered with Collect "
                             "Scans.")});
    // It ended before the status line was written.
    QVERIFY(w->homePage->status->text().isEmpty());
}

// A damaged page: the window says so and shows nothing of the store as if it were all of it.
void TstKestrunF::damagedStoreIsReportedNotShown()
{
    QDir().mkpath(appDataDir(*m_home));
    const QString db = appDataDir(*m_home) + QStringLiteral("/scans.db");
    // The damaged store is built in place of scans.db before the window opens it.
    QVERIFY(makeDamagedStore(db, QStringLiteral("farmer@example.com")));
    auto w = start();
    // A damaged store does not end the program, unlike a store that cannot be opened.
    QVERIFY(m_halts.isEmpty());
    QCOMPARE(m_dialogs->messages().size(), 1);
    QVERIFY2(m_dialogs->messages()[0].contains(QStringLiteral("could not be read completely")),
        qPrintable(m_dialogs->messages()[0]));
    // Nothing partial is shown: the lookups are empty and the counts are zero, exactly as for an
    // empty store.
    QVERIFY(w->workspace().lookups().empty());
    QCOMPARE(w->homePage->status->text(), QStringLiteral("You have 0 scans in 0 sessions"));
}

// A double click on a clickable panel or picture is one click: Collect Scans runs once.
void TstKestrunF::doubleClickIsOneClick()
{
    auto w = start();
    // The same check runs on a panel and on a picture.
    for (QWidget *target : {static_cast<QWidget *>(w->homePage->collectButton),
             static_cast<QWidget *>(w->homePage->cattleImage)}) {
        QSignalSpy clicks(target, SIGNAL(clicked()));
        // Each click opens the login dialog for a new user: close it at once.
        QTimer closer;
        connect(&closer, &QTimer::timeout, [] {
            if (LoginF && LoginF->isVisible())
                LoginF->reject();
        });
        closer.start(0);
        // Through the window, as the window system delivers it: press, release, press (with a
        // double-click event), release.
        QTest::mouseDClick(
            w->windowHandle(), Qt::LeftButton, {}, target->mapTo(w.get(), target->rect().center()));
        // The timer is stopped so it cannot close a dialog opened for the next target.
        closer.stop();
        QCOMPARE(clicks.count(), 1);
    }
}

// A long failure line wraps inside the window and keeps the window's width; all of it is the
// tool tip.
void TstKestrunF::longResultWrapsInTheWindow()
{
    auto w = start();
    const int width = w->width();
    // Each run of ten x's becomes "reason, ", so the 600 x's turn into 60 copies, 480 characters,
    // after the prefix.
    const QString text
        = QStringLiteral("Updated 3 sessions and 120 scans. 2 changed sessions could "
                         "not be collected and will be tried again next time: ")
        + QString(600, QLatin1Char('x'))
              .replace(QLatin1String("xxxxxxxxxx"), QStringLiteral("reason, "));
    // With true the label must word-wrap; with false (below) it must not.
    w->homePage->showCollectResult(text, true);
    QCoreApplication::processEvents();
    // The layout is activated so the geometry reflects the new text before it is measured.
    w->layout()->activate();
    QCOMPARE(w->width(), width);
    // The window's minimum width must not grow past its width, so the long text cannot force it
    // wider.
    QVERIFY(w->minimumSizeHint().width() <= width);
    QVERIFY(w->homePage->collectResult->wordWrap());
    QVERIFY(w->homePage->collectResult->geometry().right() <= w->homePage->width());
    // Most of the room beside the button, not a narrow column.
    QVERIFY(w->homePage->collectResult->width() > w->homePage->width() / 3);
    QCOMPARE(w->homePage->collectResult->toolTip(), text);
    // A short line stays on one line.
    w->homePage->showCollectResult(QStringLiteral("Updated 6 sessions and 310 scans"), false);
    QCoreApplication::processEvents();
    QVERIFY(!w->homePage->collectResult->wordWrap());
    QCOMPARE(w->homePage->collectResult->height(), 41);
}

// The " Edit " box shows its whole title.
void TstKestrunF::inputBoxShowsItsWholeTitle()
{
    auto w = start();
    // Without the script, InputQuery shows a real dialog.
    m_dialogs.reset(); // a real dialog
    const QString title = QStringLiteral("Enter Visible ID for 982000411207522");
    // Both values stay 0 if no modal box appears, and then the width check fails, since 0 > 60 is
    // false.
    int width = 0, needed = 0;
    // The single shot runs inside InputQuery's modal loop: it measures the active box, then closes
    // it.
    QTimer::singleShot(0, [&] {
        QWidget *box = QApplication::activeModalWidget();
        if (box) {
            width = box->width();
            needed = box->fontMetrics().horizontalAdvance(title);
            box->close();
        }
    });
    QString value = QStringLiteral("12");
    // A box closed without confirming makes InputQuery return false.
    QVERIFY(!InputQuery(title, QStringLiteral("Visible ID"), value));
    // The box must be more than 60 pixels wider than the title text. For example, a 250-pixel
    // title needs a box over 310 pixels.
    QVERIFY2(width > needed + 60, qPrintable(QStringLiteral("%1 for %2").arg(width).arg(needed)));
    // A fresh script is put back so later code and cleanup find one.
    m_dialogs = std::make_unique<DialogScript>();
}

void TstKestrunF::statusLineSumsRecordedCounts()
{
    QDir().mkpath(appDataDir(*m_home));
    seedStore(appDataDir(*m_home) + QStringLiteral("/scans.db"));
    auto w = start();
    // The session without a Uid counts as a session, its 100 scans do not; the archived one
    // counts with its scans.
    QCOMPARE(w->homePage->status->text(), QStringLiteral("You have 12 scans in 3 sessions"));
    QCOMPARE(w->workspace().scanCount(), 12);
    QCOMPARE(w->workspace().sessionCount(), 3);
    QCOMPARE(int(w->workspace().sessions().size()), 3);
    // 45002.5 is the Uid-less session, the newest of the three timestamps.
    QCOMPARE(w->workspace().sessions().front()->TimeStamp, 45002.5); // newest first
}

void TstKestrunF::navigation_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("page");
    // key 0 means the row clicks; any other value is pressed as a key on the focused control.
    QTest::addColumn<int>("key"); // 0: a click
    QTest::newRow("Home panel") << "navHome" << 0 << 0;
    QTest::newRow("Sessions panel") << "navSessions" << 1 << 0;
    QTest::newRow("Scans panel") << "navScans" << 5 << 0;
    QTest::newRow("Visible IDs panel") << "navVisIds" << 2 << 0;
    // The Account panel and the Account icon lead to different pages (6 and 3).
    QTest::newRow("Account panel") << "navAccount" << 6 << 0;
    QTest::newRow("Debug panel") << "navMaintenance" << 4 << 0;
    QTest::newRow("Home icon") << "navHomeIcon" << 0 << 0;
    QTest::newRow("Sessions icon") << "navSessionsIcon" << 1 << 0;
    QTest::newRow("Scans icon") << "navScansIcon" << 5 << 0;
    QTest::newRow("Visible IDs icon") << "navVisIdsIcon" << 2 << 0;
    QTest::newRow("Account icon") << "navAccountIcon" << 3 << 0;
    QTest::newRow("Debug icon") << "navMaintenanceIcon" << 4 << 0;
    QTest::newRow("Sessions panel, Space") << "navSessions" << 1 << int(Qt::Key_Space);
    QTest::newRow("Scans panel, Enter") << "navScans" << 5 << int(Qt::Key_Return);
    QTest::newRow("Account panel, Space") << "navAccount" << 6 << int(Qt::Key_Space);
    // This row uses Qt::Key_Enter, whereas the Scans row uses Qt::Key_Return, so both keys are
    // covered.
    QTest::newRow("Debug panel, Enter") << "navMaintenance" << 4 << int(Qt::Key_Enter);
}

void TstKestrunF::navigation()
{
    QFETCH(QString, control);
    QFETCH(int, page);
    QFETCH(int, key);
    // The admin value makes the debug entries visible so their rows can reach them.
    writeSettings(QStringLiteral("ann@example.com"), QStringLiteral("secret"),
        QStringLiteral("Ann"), QString::number(KESTRUN_ADMIN_VALUE));
    QDir().mkpath(appDataDir(*m_home));
    seedStore(appDataDir(*m_home) + QStringLiteral("/scans.db"));
    auto w = start();
    // Starting from another page makes a move to page 0 observable.
    w->showPage(TKestrunF::PageSettings);
    // The result label is shown so the test can check that every navigation hides it.
    w->homePage->collectResult->show(); // as right after a Collect Scans
    QWidget *c = w->findChild<QWidget *>(control);
    QVERIFY(c);
    QVERIFY(c->isVisible());
    // A panel is clicked beside its icon, an icon in its middle.
    const QPoint at = qobject_cast<TClickPanel *>(c) ? QPoint(150, 27) : c->rect().center();
    if (key) {
        // Reached with Tab from the entry above, as the pane's order runs.
        QCOMPARE(c->focusPolicy(), Qt::StrongFocus);
        c->setFocus();
        QTest::keyClick(c, Qt::Key(key));
    } else {
        QTest::mouseClick(c, Qt::LeftButton, {}, at);
    }
    QCOMPARE(w->pages->currentIndex(), page);
    QVERIFY(w->homePage->collectResult->isHidden());
    if (page == TKestrunF::PageScans) {
        // The All Scans view: every scan of the store.
        QCOMPARE(w->workspace().currentSession(), &w->workspace().allScansSession());
        QCOMPARE(w->workspace().allScansSession().Count, 3);
        QCOMPARE(int(w->workspace().scans().size()), 3);
    } else {
        // Any other page leaves no current session.
        QCOMPARE(w->workspace().currentSession(), nullptr);
    }
    if (page == TKestrunF::PageSettings) {
        // For a row that lands on the settings page, its first label must be the placeholder text.
        auto *label = w->settingsPage->findChild<QLabel *>();
        QVERIFY(label);
        QCOMPARE(label->text(), QStringLiteral("Settings Page"));
    }
}

void TstKestrunF::comingHomeKeepsTheResultHidden()
{
    auto w = start();
    w->homePage->collectResult->setText(QStringLiteral("No new scans"));
    w->homePage->collectResult->show();
    QTest::mouseClick(w->navSessions, Qt::LeftButton, {}, QPoint(150, 27));
    QTest::mouseClick(w->navHome, Qt::LeftButton, {}, QPoint(150, 27));
    QCOMPARE(w->pages->currentIndex(), 0);
    QVERIFY(w->homePage->collectResult->isHidden());
}

void TstKestrunF::menuIconTogglesThePane()
{
    auto w = start();
    // Pending events are processed before reading the width, so the pane's resize is applied
    // first.
    const auto paneWidth = [&] {
        QApplication::processEvents();
        return w->navigation->width();
    };
    QCOMPARE(paneWidth(), 200);
    // Each click alternates between the compact width of 54 and the full 200, and Opened() is true
    // only at 200.
    for (int width : {54, 200, 54, 200}) {
        QTest::mouseClick(w->menuButton, Qt::LeftButton);
        QCOMPARE(paneWidth(), width);
        QCOMPARE(w->navigation->Opened(), width == 200);
    }
    // The compact pane still navigates by its icons.
    QTest::mouseClick(w->menuButton, Qt::LeftButton);
    QTest::mouseClick(w->navSessions->findChild<TClickImage *>(), Qt::LeftButton);
    QCOMPARE(w->pages->currentIndex(), 1);
}

void TstKestrunF::loginIconOpensTheDialogModally()
{
    auto w = start();
    // The dialog is created before the click, so the login button opens this instance.
    LoginF = new TLoginF(w.get());
    bool seen = false;
    // The single shot runs inside the dialog's modal loop. Escape closes it after visibility and
    // modality are recorded.
    QTimer::singleShot(0, [&] {
        seen = LoginF->isVisible() && LoginF->isModal()
            && QApplication::activeModalWidget() == LoginF;
        QTest::keyClick(LoginF, Qt::Key_Escape);
    });
    QTest::mouseClick(w->loginButton, Qt::LeftButton);
    QVERIFY(seen);
    QVERIFY(!LoginF->isVisible());
    QCOMPARE(w->loginButton->toolTip(), QStringLiteral("Login"));
    // Nothing is reloaded afterwards.
    QCOMPARE(w->homePage->welcome->text(), QStringLiteral("Welcome New User !"));
    // A log-in made in the dialog greets the user at once.
    QTimer::singleShot(0, [&] {
        testSettings.Name = QStringLiteral("Ann Smith");
        testSettings.Email = QStringLiteral("ann@example.com");
        testSettings.Password = QStringLiteral("Right 1");
        testSettings.Save();
        LoginF->accept();
    });
    QTest::mouseClick(w->loginButton, Qt::LeftButton);
    QCOMPARE(w->homePage->welcome->text(), QStringLiteral("Welcome Ann Smith"));
}

void TstKestrunF::handlerErrorIsShownAndTheProgramGoesOn()
{
#ifdef KESTRUN_SANITIZED
    // The error crosses Qt's event dispatch, built without exceptions, so Qt's own copy of the
    // mouse event is never freed and LeakSanitizer reports it. The normal tree runs this case.
    QSKIP("Qt's event dispatch leaks its event when a handler raises");
#endif
    TClickPanel p(QStringLiteral("x"));
    p.resize(50, 20);
    p.show();
    int after = 0;
    // The handler throws from within a click that Qt dispatches.
    connect(&p, &TClickPanel::clicked, [] { throw std::runtime_error("Cannot write the file"); });
    QTest::mouseClick(&p, Qt::LeftButton);
    // A zero timer that still fires after the throw shows that the event loop kept running.
    QTimer::singleShot(0, [&] { ++after; });
    QTRY_COMPARE(after, 1);
    // The message shown is the exception's text, unchanged.
    QCOMPARE(m_dialogs->messages(), QStringList {QStringLiteral("Cannot write the file")});
}

void TstKestrunF::closingReleasesTheLists()
{
    QDir().mkpath(appDataDir(*m_home));
    seedStore(appDataDir(*m_home) + QStringLiteral("/scans.db"));
    auto w = start();
    QCOMPARE(int(w->workspace().sessions().size()), 3);
    // Closing the window empties the session list and clears the current session.
    w->close();
    QVERIFY(w->workspace().sessions().empty());
    QCOMPARE(w->workspace().currentSession(), nullptr);
}

void TstKestrunF::titleIconAndIdentity()
{
    auto w = start();
    QCOMPARE(w->windowTitle(), QStringLiteral("Kestrun"));
    // Both the window and the application must carry an icon that renders at 64 pixels.
    QVERIFY(!w->windowIcon().pixmap(64).isNull());
    QVERIFY(!QGuiApplication::windowIcon().pixmap(64).isNull());
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral(KESTRUN_APP_ID));
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral(KESTRUN_VERSION));
}

void TstKestrunF::aboutBoxShowsVersionsAndLicences()
{
    auto w = start();
    // The Account page is shown so the About button is visible.
    w->showAccount();
    auto *about = w->findChild<QPushButton *>(QStringLiteral("aboutButton"));
    QVERIFY(about);
    QCOMPARE(about->text(), QStringLiteral("About Kestrun"));
    QVERIFY(about->isVisibleTo(w.get()));
    // Earlier requests are cleared so that only the About click is counted.
    m_dialogs->clear();
    about->click();
    QCOMPARE(m_dialogs->requests().size(), size_t(1));
    const DialogRequest &r = m_dialogs->requests().front();
    QCOMPARE(r.kind, DialogKind::About);
    QCOMPARE(r.caption, QStringLiteral("About Kestrun"));
    QVERIFY2(
        r.text.startsWith(QStringLiteral("Kestrun " KESTRUN_VERSION "\n")), qPrintable(r.text));
    // The Qt version is the one reported at run time by qVersion(), not a fixed string.
    for (const QString &part : {QStringLiteral("Qt ") + QLatin1String(qVersion()),
             QStringLiteral("GNU Lesser General Public License version 3"),
             QStringLiteral("SQLCipher"), QStringLiteral("BSD"), QStringLiteral("libcurl"),
             QStringLiteral("curl licence"), QStringLiteral("OpenSSL")})
        QVERIFY2(r.text.contains(part), qPrintable(part));
    // Only what the shipped programs link.
    QVERIFY(!r.text.contains(QStringLiteral("httplib")));
}

void TstKestrunF::debugLinesChoiceOnTheAccountPage()
{
    {
        // The first window lives in its own block so it is gone before the second start reads the
        // saved choice.
        auto w = start();
        w->showAccount();
        auto *box = w->findChild<QCheckBox *>(QStringLiteral("logDebug"));
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Write debug lines to the log"));
        QVERIFY(!box->isChecked());
        box->click();
        // One click both stores the choice and switches the current setting.
        QVERIFY(savedLogDebugLines());
        QVERIFY(logDebugLines());
    }
    // Remembered for the next start.
    auto w = start();
    // findChild also finds the box while the Account page is hidden, so no showAccount is needed
    // here.
    auto *box = w->findChild<QCheckBox *>(QStringLiteral("logDebug"));
    QVERIFY(box->isChecked());
    box->click();
    QVERIFY(!savedLogDebugLines());
    QVERIFY(!logDebugLines());
}

void TstKestrunF::tabWalksThePaneAndF5Collects()
{
    auto w = start();
    // Tab moves focus only once the window is active.
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    w->navHome->setFocus();
    // Keys go to whichever widget has focus, since each Tab moves it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->navSessions));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->navScans));
    // F5 from any page collects, on the Home page: a new user is asked to log in first.
    w->showPage(TKestrunF::PageVisIDs);
    bool asked = false;
    // The single shot runs inside the login dialog's modal loop, records that the dialog is
    // visible, then rejects it.
    QTimer::singleShot(0, [&] {
        asked = LoginF && LoginF->isVisible();
        if (LoginF)
            LoginF->reject();
    });
    QTest::keyClick(w.get(), Qt::Key_F5);
    QVERIFY(asked);
    QCOMPARE(w->pages->currentIndex(), int(TKestrunF::PageHome));
}

void TstKestrunF::everyControlHasANameAndTheIndexIsNotShown()
{
    auto w = start();
    // Accessibility is turned on so interfaces exist for the widgets.
    QAccessible::setActive(true);
    for (QWidget *c : w->findChildren<QWidget *>()) {
        if (qobject_cast<QTabBar *>(c) || c->objectName().startsWith(QLatin1String("qt_")))
            continue; // the hidden page tabs, Qt's own parts
        const bool clickable = qobject_cast<TClickImage *>(c) || qobject_cast<TClickPanel *>(c);
        // Non-clickable widgets that take no focus, and all labels, are skipped. Clickable images
        // and panels go on to the later checks.
        if (!clickable && (c->focusPolicy() == Qt::NoFocus || qobject_cast<QLabel *>(c)))
            continue; // a label says its own text
        if (qobject_cast<TClickPanel *>(c) && c->focusPolicy() == Qt::NoFocus)
            continue; // a strip, not a control
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(c);
        QVERIFY(a);
        QVERIFY2(!a->text(QAccessible::Name).trimmed().isEmpty(),
            qPrintable(c->metaObject()->className() + QStringLiteral(" ") + c->objectName()));
    }
    // The grids show screen readers their visible columns only.
    w->showAllScans();
    for (TStringGrid *g : {w->sessionsPage->grid, w->scansPage->grid, w->visIdsPage->grid}) {
        QAccessibleTableInterface *t = QAccessible::queryAccessibleInterface(g)->tableInterface();
        QVERIFY(t);
        QVERIFY(g->ColCount() > 5);
        // Each grid exposes one column fewer than it holds, which hides the index column from
        // screen readers.
        QCOMPARE(t->columnCount(), g->ColCount() - 1);
    }
    QAccessible::setActive(false);
}

void TstKestrunF::windowStateIsKeptBetweenRuns()
{
    {
        auto w = start();
        QVERIFY(w->navigation->Opened());
        QVERIFY(w->sessionsPage->activeOnly->isChecked());
        // Size, position, pane state and the active-only choice are all changed, then saved by
        // close().
        w->resize(760, 520);
        w->move(37, 29);
        w->toggleNavigation();
        w->sessionsPage->activeOnly->click();
        w->close();
    }
    // Program state is reset between the two runs, so the second window can only learn these
    // values from what was saved.
    resetProgramState();
    auto w = start();
    QCOMPARE(w->size(), QSize(760, 520));
    QCOMPARE(w->pos(), QPoint(37, 29));
    QVERIFY(!w->navigation->Opened());
    // The compact pane must come back at TSplitView::CompactWidth.
    QCOMPARE(w->navigation->width(), int(TSplitView::CompactWidth));
    QVERIFY(!w->sessionsPage->activeOnly->isChecked());
    // Kept in the user's configuration folder, not in the program's settings file.
    const QString kept = m_home->path() + QStringLiteral("/.config/Kestrun/Kestrun.conf");
    QVERIFY(QFile::exists(kept));
    // If the ini file exists, it must not hold "ctive", a substring that matches both "Active" and
    // "active".
    QFile ini(OrvaloPath + QStringLiteral("Kestrun.ini"));
    if (ini.open(QIODevice::ReadOnly))
        QVERIFY(!ini.readAll().contains("ctive"));
}

// The macro supplies main() for this test class.
KESTRUN_UI_TEST_MAIN(TstKestrunF)
#include "tst_kestrunf.moc"
