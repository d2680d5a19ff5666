/*
 * The main window lays out a top bar, a navigation pane that can shrink to icons, a stack of pages
 * with hidden tabs, and a bottom strip with the busy line. It then wires each page's requests to
 * its handlers. Slow jobs (Collect Scans, archiving a session, saving a visible ID, copying the
 * database) run on one shared TBackgroundWork, so a second job is refused while one is running.
 * Each job hands its result to a completion callback on the window's thread, which updates the
 * local store and the pages. The store is first read when the window is first shown, and again
 * after a collect, through openLocalStore.
 */
#include "KestrunU.h"

#include "AccountPage.h"
#include "AnimalsPage.h"
#include "BackgroundWork.h"
#include "BusyLine.h"
#include "CompareDialog.h"
#include "Controls.h"
#include "Dialogs.h"
#include "HomePage.h"
#include "LocalLists.h"
#include "LoginU.h"
#include "MaintenancePage.h"
#include "ScanExport.h"
#include "ScansPage.h"
#include "SessionsPage.h"
#include "StringGrid.h"
#include "TApplication.h"
#include "UiState.h"
#include "VisIdsPage.h"
#include "Workspace.h"
#include "dbBackup.h"
#include "gMapU.h"
#include "qzCloud.h"
#include "qzSQL.h"
#include "qzUtils.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
// One style sheet for the whole window. It selects widgets mostly by the object names set in this
// file and in the pages, so renaming an object silently drops its styling.
const char *const kStyle = R"(
#KestrunF { background: #000000; }
#topBar, #bottomStrip { background: #000000; }
#caption { color: #ffffff; font-size: 19px; font-weight: bold; }
#navigation { background: #1c1c1c; }
#navigation TClickPanel { color: #ffffff; font-size: 16px; font-weight: bold; background: #1c1c1c; }
#navigation TClickPanel:hover, #navigation TClickPanel:focus { background: #333333; }
#navigation TClickPanel:focus { border-left: 3px solid #5aa0e6; }
#pages::pane { border: 0; }
#homePage, #settingsPage { background: #000000; }
#sessionsPage, #visIdsPage, #maintenancePage, #scansPage, #accountPage, #animalsPage {
    background: #ffffff; }
#sessionsPage QLabel, #visIdsPage QLabel, #maintenancePage QLabel, #scansPage QLabel,
#accountPage QLabel, #maintenancePage QCheckBox, #animalsPage QLabel { color: #000000; }
#homeHeader { background: #1c1c1c; }
#welcome { color: #ffffff; font-size: 16px; font-weight: bold; }
#status, #introLine1, #introLine2, #settingsText, #busyText { color: #ffffff; }
#status { font-size: 14px; }
#collectButton { background: #fff8dc; color: #000000; font-size: 15px; font-weight: bold;
              border: 2px outset #e6dcb4; border-radius: 4px; }
#collectButton:hover { background: #fff2c0; }
#collectButton:focus { border: 2px solid #3070c0; }
#collectResult { background: #ffffff; color: #000000; padding: 0 8px; }
#scansFooter, #scansHeader, #sessionsHeader, #visIdsHeader, #animalsHeader { background: #f0f0f0; }
#sessionCounts, #sessionInfo, #visIdsHeader, #animalCounts { color: #000000; font-size: 14px; }
#exportButton, #clearSelectionsButton, #showMapButton, #compareSessionsButton { color: #000000; font-size: 14px;
    background: #ffffff; border: 1px solid #c8c8c8; border-radius: 3px; }
#exportButton:hover, #clearSelectionsButton:hover, #showMapButton:hover, #compareSessionsButton:hover { background: #e5f1fb; }
#exportButton:focus, #clearSelectionsButton:focus, #showMapButton:focus, #compareSessionsButton:focus { border: 2px solid #3070c0; }
#activeOnly { color: #000000; }
TStringGrid { background: #ffffff; color: #000000; gridline-color: #dcdcdc;
    selection-background-color: #cce4f7; selection-color: #000000; }
TStringGrid QHeaderView::section { background: #f3f3f3; color: #000000; font-weight: bold;
    border: 0; border-right: 1px solid #dcdcdc; border-bottom: 1px solid #c8c8c8;
    padding: 0 4px; }
TStringGrid QHeaderView::section:hover { background: #e5f1fb; }
)";
// Size of each navigation icon. It matches the menu button's size, and its height equals the
// 54-pixel navigation panels that hold the icons.
QSize iconSize()
{
    return {48, 54};
}
} // namespace

// An empty dbFileName falls back to scansDbFileName(). The order of the steps below matters:
// Background must exist before the busy line and the pages that take it, and busyLine must exist
// before buildPages hands it to MaintenancePage.
TKestrunF::TKestrunF(QWidget *parent, const QString &dbFileName)
    : QWidget(parent), m_workspace(std::make_unique<Workspace>(
                           dbFileName.isEmpty() ? scansDbFileName() : dbFileName))
{
    setObjectName(QStringLiteral("KestrunF"));
    setAttribute(Qt::WA_StyledBackground);
    setFont(windowFont(QStringLiteral("Tahoma"), 13));
    setWindowTitle(QStringLiteral("Kestrun"));
    resize(914, 458);
    Background = new TBackgroundWork(this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    buildTopBar();
    outer->addWidget(topBar);
    auto *middle = new QHBoxLayout;
    middle->setSpacing(0);
    buildNavigation();
    middle->addWidget(navigation);
    // The bottom strip and its busy line are built before buildPages, because MaintenancePage is
    // given the busy line by reference.
    bottomStrip = new QWidget(this);
    bottomStrip->setObjectName(QStringLiteral("bottomStrip"));
    bottomStrip->setAttribute(Qt::WA_StyledBackground);
    bottomStrip->setFixedHeight(41);
    auto *strip = new QHBoxLayout(bottomStrip);
    strip->setContentsMargins(0, 0, 0, 0);
    busyLine = new BusyLine(*Background, bottomStrip);
    strip->addWidget(busyLine);
    buildPages();
    middle->addWidget(pages, 1);
    outer->addLayout(middle, 1);
    outer->addWidget(bottomStrip);
    setStyleSheet(QString::fromLatin1(kStyle));

    // The window is centred first so that it has a position when nothing is saved; restoreState
    // then overrides it with any saved geometry.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    restoreState();

    // Export and map requests from the Scans page go through these two hooks; the connections in
    // buildPages call a hook only when it is set.
    OnExportScans = [this](const TScanRefs &scans, TScanSession &session) {
        ExportScans(scans, session, this, &m_workspace->settings(), &m_workspace->sessions(),
            &m_workspace->lookups());
    };
    OnShowScansOnMap = [this](const TScanRefs &scans) { ShowScansOnMap(scans, this); };
    buildShortcuts();
    // Every later table operation goes to the scan storage account.
    AzureStop();
    AzureStart('S');
}

// Abandons any running job, as closeEvent also does.
TKestrunF::~TKestrunF()
{
    Background->abandon();
}

// Each shortcut is a child of the window, so it lives exactly as long as the window. F5 is ignored
// while a job runs, switches to Home so the progress is visible, and then collects.
void TKestrunF::buildShortcuts()
{
    // While background work runs, the window takes no input: these do not fire then.
    auto key = [this](const QKeySequence &k, auto slot) {
        connect(new QShortcut(k, this), &QShortcut::activated, this, slot);
    };
    key(QKeySequence::Find, &TKestrunF::focusSearch);
    key(QKeySequence(Qt::Key_F5), [this] {
        if (Background->running())
            return;
        showPage(PageHome);
        collectScans();
    });
    // The Scans page's commands, on that page only.
    auto onScans = [this](auto action) {
        return [this, action] {
            if (pages->currentIndex() == PageScans)
                action();
        };
    };
    key(QKeySequence(Qt::CTRL | Qt::Key_E), onScans([this] { scansPage->exportScans(); }));
    key(QKeySequence(Qt::CTRL | Qt::Key_M), onScans([this] { scansPage->mapScans(); }));
    key(QKeySequence(Qt::ALT | Qt::Key_Left), onScans([this] { showPage(PageSessions); }));
}

// Find moves focus to the current page's search box and selects its text so typing replaces it;
// pages without a search box ignore Find.
void TKestrunF::focusSearch()
{
    TGridSearch *box = nullptr;
    switch (pages->currentIndex()) {
    case PageSessions:
        box = sessionsPage->search;
        break;
    case PageScans:
        box = scansPage->search;
        break;
    case PageVisIDs:
        box = visIdsPage->search;
        break;
    case PageAnimals:
        box = animalsPage->search;
        break;
    default:
        return;
    }
    box->setFocus(Qt::ShortcutFocusReason);
    box->selectAll();
}

// The menu button toggles the navigation pane between full and compact; the login button opens the
// login dialog. A stretch between the caption and the login button keeps the login button at the
// right edge.
void TKestrunF::buildTopBar()
{
    topBar = new QWidget(this);
    topBar->setObjectName(QStringLiteral("topBar"));
    topBar->setAttribute(Qt::WA_StyledBackground);
    topBar->setFixedHeight(56);
    auto *l = new QHBoxLayout(topBar);
    l->setContentsMargins(3, 1, 3, 1);
    l->setSpacing(6);
    menuButton = new TClickImage(QStringLiteral(":/icons/menu.svg"), {48, 54}, topBar);
    menuButton->setObjectName(QStringLiteral("menuButton"));
    menuButton->setAccessibleName(QStringLiteral("Menu"));
    menuButton->setKeyboardClick(true);
    menuButton->setCursor(Qt::PointingHandCursor);
    caption = new QLabel(QStringLiteral("Kestrun"), topBar);
    caption->setObjectName(QStringLiteral("caption"));
    caption->setFont(windowFont(QStringLiteral("Segoe UI"), 19));
    loginButton = new TClickImage(QStringLiteral(":/icons/login.svg"), {50, 54}, topBar);
    loginButton->setObjectName(QStringLiteral("loginButton"));
    loginButton->setToolTip(QStringLiteral("Login"));
    loginButton->setAccessibleName(QStringLiteral("Login"));
    loginButton->setKeyboardClick(true);
    loginButton->setCursor(Qt::PointingHandCursor);
    l->addWidget(menuButton);
    l->addWidget(caption);
    l->addStretch(1);
    l->addWidget(loginButton);
    connect(menuButton, &TClickImage::clicked, this, &TKestrunF::toggleNavigation);
    connect(loginButton, &TClickImage::clicked, this, &TKestrunF::showLogin);
}

// Creates the panel into the caller's member through the reference and also returns it, so the
// caller can add it to the layout in one call. The number is the page index the entry leads to.
// Panel clicks go through navigate, while icon clicks go straight to the page, except for Scans.
TClickPanel *TKestrunF::navEntry(
    TClickPanel *&panel, const char *name, const QString &icon, const QString &text, int number)
{
    panel = new TClickPanel(text, navigation);
    panel->setObjectName(QLatin1String(name));
    panel->Tag = number;
    panel->setFixedHeight(54);
    panel->setAlignment(Qt::AlignCenter);
    // The caption starts right of the icon; in the compact pane it falls outside the panel.
    panel->setContentsMargins(TSplitView::CompactWidth, 0, 0, 0);
    // Named for screen readers, also in the compact pane where the caption is not shown.
    panel->setAccessibleName(text.trimmed());
    panel->setKeyboardClick(true);
    // The icon is a child of the panel at x = 3, inside the CompactWidth left margin, so it stays
    // visible when the pane is compact.
    auto *image = new TClickImage(icon, iconSize(), panel);
    image->setObjectName(QLatin1String(name) + QStringLiteral("Icon"));
    image->setAccessibleName(text.trimmed());
    image->Tag = number;
    image->move(3, 0);
    connect(panel, &TClickPanel::clicked, this, [this, number] { navigate(number); });
    // The icon of the Account entry shows the settings page, as it always has.
    connect(image, &TClickImage::clicked, this, [this, number] {
        if (number == PageScans)
            showAllScans();
        else
            showPage(number);
    });
    return panel;
}

// Maps an entry number to what showing it needs. Number 3 opens the Account page through
// showAccount, which first reloads the name and email. Number 5 resets the Scans page to all scans
// before showing it. Every other number is shown as it is.
void TKestrunF::navigate(int number)
{
    if (number == PageSettings)
        showAccount();
    else if (number == PageScans)
        showAllScans();
    else
        showPage(number);
}

// The numbers passed to navEntry are indexes into pages, and the entries appear in a different
// order from the pages. The Account entry carries 3, the Settings page's index, which navigate
// then redirects. The stretch pushes the Debug entry to the bottom; firstShow shows that entry
// only to admins.
void TKestrunF::buildNavigation()
{
    navigation = new TSplitView(this);
    navigation->setObjectName(QStringLiteral("navigation"));
    navigation->setAttribute(Qt::WA_StyledBackground);
    auto *l = new QVBoxLayout(navigation);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(navEntry(
        navHome, "navHome", QStringLiteral(":/icons/home.svg"), QStringLiteral("   Home   "), 0));
    l->addWidget(navEntry(navSessions, "navSessions", QStringLiteral(":/icons/sessions.svg"),
        QStringLiteral("      Sessions   "), 1));
    l->addWidget(navEntry(
        navScans, "navScans", QStringLiteral(":/icons/scans.svg"), QStringLiteral(" Scans "), 5));
    l->addWidget(navEntry(navVisIds, "navVisIds", QStringLiteral(":/icons/visids.svg"),
        QStringLiteral("        Visible IDs"), 2));
    l->addWidget(navEntry(navAnimals, "navAnimals", QStringLiteral(":/icons/animals.svg"),
        QStringLiteral("    Animals"), PageAnimals));
    l->addWidget(navEntry(navAccount, "navAccount", QStringLiteral(":/icons/account.svg"),
        QStringLiteral("    Account"), 3));
    l->addStretch(1);
    l->addWidget(navEntry(navMaintenance, "navMaintenance", QStringLiteral(":/icons/debug.svg"),
        QStringLiteral("  Debug"), 4));
}

// The page indexes used everywhere in this file are the tab positions. The addTab calls must
// therefore stay in the order of the Page values, or showPage and focusSearch will reach the wrong
// page.
void TKestrunF::buildPages()
{
    pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("pages"));
    pages->setDocumentMode(true);
    // Its tabs are hidden: pages change only through the navigation pane, never by Tab.
    pages->setFocusPolicy(Qt::NoFocus);
    pages->tabBar()->setFocusPolicy(Qt::NoFocus);
    Workspace &ws = *m_workspace;
    homePage = new HomePage;
    sessionsPage = new SessionsPage(ws);
    visIdsPage = new VisIdsPage(ws);
    visIdsPage->setWorker(Background);
    settingsPage = new QWidget;
    settingsPage->setObjectName(QStringLiteral("settingsPage"));
    settingsPage->setAttribute(Qt::WA_StyledBackground);
    auto *settings = new QVBoxLayout(settingsPage);
    auto *settingsText = new QLabel(QStringLiteral("Settings Page"), settingsPage);
    settingsText->setObjectName(QStringLiteral("settingsText"));
    settings->addWidget(settingsText, 0, Qt::AlignCenter);
    maintenancePage = new MaintenancePage(ws, *busyLine, *Background);
    scansPage = new ScansPage(ws);
    accountPage = new AccountPage;
    animalsPage = new AnimalsPage(ws);
    // In the order of Page.
    pages->addTab(homePage, QStringLiteral("Home"));
    pages->addTab(sessionsPage, QStringLiteral("Sessions"));
    pages->addTab(visIdsPage, QStringLiteral("Visible IDs"));
    pages->addTab(settingsPage, QStringLiteral("Settings"));
    pages->addTab(maintenancePage, QStringLiteral("Debug"));
    pages->addTab(scansPage, QStringLiteral("Scans"));
    pages->addTab(accountPage, QStringLiteral("Account"));
    pages->addTab(animalsPage, QStringLiteral("Animals"));

    // Cancel on the Home page goes straight to the worker's cancel, with no step in this window.
    connect(homePage, &HomePage::collectRequested, this, &TKestrunF::collectScans);
    connect(homePage, &HomePage::cancelRequested, Background, &TBackgroundWork::cancel);
    connect(sessionsPage, &SessionsPage::openSession, this, &TKestrunF::showSessionScans);
    connect(sessionsPage, &SessionsPage::archiveRequested, this, &TKestrunF::archiveSession);
    connect(scansPage, &ScansPage::back, this, [this] { showPage(PageSessions); });
    connect(scansPage, &ScansPage::exportRequested, this,
        [this](const TScanRefs &scans, TScanSession &session) {
            if (OnExportScans)
                OnExportScans(scans, session);
        });
    connect(scansPage, &ScansPage::mapRequested, this, [this](const TScanRefs &scans) {
        if (OnShowScansOnMap)
            OnShowScansOnMap(scans);
    });
    connect(visIdsPage, &VisIdsPage::showEidScans, this, &TKestrunF::showEidScans);
    connect(animalsPage, &AnimalsPage::showEidScans, this, &TKestrunF::showEidScans);
    connect(sessionsPage, &SessionsPage::compareRequested, this, &TKestrunF::compareSessions);
    // The Animals page's request drops any arguments and uses compareSessions with its default
    // later session.
    connect(animalsPage, &AnimalsPage::compareRequested, this, [this] { compareSessions(); });
    connect(visIdsPage, &VisIdsPage::editRequested, this, &TKestrunF::editVisibleId);
    connect(accountPage, &AccountPage::checkEverythingRequested, this, &TKestrunF::checkEverything);
    connect(accountPage, &AccountPage::backupRequested, this, &TKestrunF::backUpDatabase);
    // The shared settings are reloaded so that the window sees what the Debug page saved.
    connect(maintenancePage, &MaintenancePage::settingsChanged, this,
        [this] { m_workspace->settings().Load(); });
}

// firstShow runs once, at the first show rather than in the constructor, so the store is read and
// any error is reported only once the window is on screen.
void TKestrunF::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (!m_shown) {
        m_shown = true;
        firstShow();
    }
}

// The settings are loaded here before the Debug entry's visibility and the welcome line are set
// from them, and before openLocalStore reads the store.
void TKestrunF::firstShow()
{
    pages->tabBar()->hide();
    pages->setCurrentIndex(PageHome);
    homePage->hideCollectResult();
    scansPage->footer->clear();
    TTagSettings &settings = m_workspace->settings();
    settings.Load();
    navMaintenance->setVisible(settings.Admin);
    homePage->showWelcome(settings.NewUser, settings.Name);
    openLocalStore();
}

// The saved compact flag is the opposite of Opened, as toggleNavigation writes it. An empty saved
// geometry leaves the centred position in place.
void TKestrunF::restoreState()
{
    const auto state = userPreferences();
    restoreGeometry(state->value(UiKey::Geometry).toByteArray());
    if (state->value(UiKey::CompactPane, false).toBool())
        navigation->Close();
}

// The geometry is saved on every close. The job is abandoned before the workspace is cleared.
void TKestrunF::closeEvent(QCloseEvent *e)
{
    userPreferences()->setValue(UiKey::Geometry, saveGeometry());
    // Work under way is cancelled: its requests end at once, a session being written is
    // finished first.
    Background->abandon();
    m_workspace->clear();
    QWidget::closeEvent(e);
}

// Reads the store again and redraws the lists. On a read failure the error is shown and the redraw
// still goes ahead. If the store cannot be opened at all, the program halts after the message and
// nothing is redrawn.
void TKestrunF::openLocalStore()
{
    QString readError;
    switch (m_workspace->reload(&readError)) {
    case Workspace::ReloadStatus::Done:
        break;
    case Workspace::ReloadStatus::ReadFailed:
        // The file opens but is damaged: say so, and show nothing of it as if it were all.
        ShowError(databaseReadFailureText(m_workspace->dbFileName(), readError));
        break;
    case Workspace::ReloadStatus::NotOpened:
        ShowMessage(databaseFailureText(m_workspace->dbFileName()));
        Halt(0);
        return;
    }
    sessionsPage->showSessions();
    visIdsPage->showLookups();
    // The Animals page is rebuilt lazily: it is only marked stale here, and rebuilt now only when
    // it is the page being shown.
    m_animalsStale = true;
    if (pages->currentIndex() == PageAnimals)
        showPage(PageAnimals);
    showStatus();
}

// Every page change, Home included, hides the last collect result. The Animals page stays stale
// when showAnimals returns false, so the next visit tries again.
void TKestrunF::showPage(int page)
{
    pages->setCurrentIndex(page);
    homePage->hideCollectResult();
    if (page == PageAnimals && m_animalsStale)
        m_animalsStale = !animalsPage->showAnimals();
}

// The dialog is made once, on first use, as a child of the window, and is reused after that. It is
// refused while a job runs.
void TKestrunF::compareSessions(const QString &laterUid)
{
    if (Background->running())
        return;
    if (!compareDialog)
        compareDialog = new CompareDialog(*m_workspace, this);
    // The sessions may have changed since it was last open.
    compareDialog->offerSessions(laterUid);
    compareDialog->show();
    compareDialog->raise();
    compareDialog->activateWindow();
}

// The status line counts the scans and sessions in the window's workspace, so it reflects the last
// read of the store.
void TKestrunF::showStatus()
{
    homePage->showStatus(
        statusLine({m_workspace->scanCount(), int(m_workspace->sessions().size())}));
}

// The new state is saved at once, so the next start opens the pane the same way.
void TKestrunF::toggleNavigation()
{
    if (navigation->Opened())
        navigation->Close();
    else
        navigation->Open();
    userPreferences()->setValue(UiKey::CompactPane, !navigation->Opened());
}

// The settings are reloaded after the dialog because the login writes them.
void TKestrunF::showLogin()
{
    DoLogin(this);
    TTagSettings &settings = m_workspace->settings();
    settings.Load();
    // The new account's name at once, not at the next start.
    homePage->showWelcome(settings.NewUser, settings.Name);
}

void TKestrunF::showAccount()
{
    showPage(PageAccount);
    // kestrun-cli or the maintenance page may have logged in since.
    TTagSettings &settings = m_workspace->settings();
    settings.Load();
    accountPage->showAccount(settings.Name, settings.Email);
}

// The Scans page is filled before it is shown, so it never appears with the previous selection.
void TKestrunF::showAllScans()
{
    scansPage->showAllScans();
    showPage(PageScans);
}

void TKestrunF::showSessionScans(TScanSession *session)
{
    scansPage->showSessionScans(session);
    showPage(PageScans);
}

void TKestrunF::showEidScans(const QString &eid)
{
    scansPage->showEidScans(eid);
    showPage(PageScans);
}

// F5 and the Home button collect only changes.
void TKestrunF::collectScans()
{
    runCollect(CollectMode::Changes);
}

// A full check switches to Home first, because the progress and the result appear there.
void TKestrunF::checkEverything()
{
    showPage(PageHome);
    runCollect(CollectMode::CheckEverything);
}

// The suggested name is the database path with ".copy-" and the current time in the
// yyyyMMdd-HHmmss format appended. An empty target means the user cancelled. The shared error and
// done values let the worker's lambda pass its result to the completion lambda; the cancel flag is
// not used by this copy.
void TKestrunF::backUpDatabase()
{
    if (Background->running())
        return;
    const QString db = m_workspace->dbFileName();
    const QString suggested = db + QStringLiteral(".copy-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString target = PromptSaveFileName(
        QStringLiteral("Back up the database"), suggested, QStringLiteral("All files (*)"));
    if (target.isEmpty())
        return;
    auto error = std::make_shared<QString>();
    auto done = std::make_shared<bool>(false);
    busyLine->run(
        QStringLiteral("Copying the database ..."),
        [db, target, error, done](
            const std::atomic<bool> *) { *done = dbBackup(db, target, error.get()); },
        [target, error, done] {
            if (*done)
                ShowMessage(QStringLiteral("Copied the local database to %1.").arg(target));
            else
                ShowError(QStringLiteral("The database was not copied: %1").arg(*error));
        });
}

// Refused while a job runs. A new user who closes the login without logging in leaves NewUser set,
// and nothing starts.
void TKestrunF::runCollect(CollectMode mode)
{
    if (Background->running())
        return;
    // kestrun-cli may have logged in or collected since the window read the settings.
    TTagSettings &settings = m_workspace->settings();
    settings.Load();
    // The first-use log-in is a dialog of the window's thread, before any work starts.
    if (settings.NewUser) {
        DoLogin(this);
        settings.Load();
        if (settings.NewUser)
            return;
    }
    // The run has a workspace of its own on its thread (its own store connection, table client
    // and settings); the window's lists stay as the grids show them until the run is done and
    // the store is read again.
    auto result = std::make_shared<CollectResult>();
    const QString db = m_workspace->dbFileName();
    TBackgroundWork *worker = Background;
    HomePage *home = homePage;
    // The progress and merging callbacks run on the worker's thread. They hand each update to the
    // window's thread through post, because widgets may only be touched there. They capture the
    // worker and page pointers, not the window.
    const auto progress = [worker, home](const SyncProgress &p) {
        worker->post([home, p] { home->showCollectProgress(p); });
    };
    const auto merging = [worker, home] { worker->post([home] { home->showCollecting(); }); };
    const std::atomic<bool> *cancel = Background->cancelFlag();
    // Busy from the start: the log-in is waited for beside the window too, and can be cancelled.
    homePage->showLoggingIn();
    // The completion callback first ends the busy display and reloads the settings, which the run
    // may have changed. A missing account ends quietly; a refused login shows only its message. In
    // both of those cases the store is not read again. Any other status shows its line, red on
    // Failed, and rereads the store so the grids take up what was merged.
    Background->start(
        [result, db, progress, merging, cancel, mode] {
            Workspace run(db);
            *result = run.collect({}, progress, merging, cancel, mode);
        },
        [this, result] {
            const CollectResult &r = *result;
            homePage->showCollectDone();
            m_workspace->settings().Load();
            if (r.status == CollectStatus::NoAccount) {
                homePage->hideCollectResult();
                return;
            }
            if (r.status == CollectStatus::LoginRefused) {
                homePage->hideCollectResult();
                ShowMessage(r.text);
                return;
            }
            homePage->showCollectResult(r.text, r.status == CollectStatus::Failed);
            // What a check repaired, session by session, is there for the asking.
            if (!r.outcome.repairs.isEmpty())
                homePage->collectResult->setToolTip(
                    r.text + QLatin1Char('\n') + r.outcome.repairs.join(QLatin1Char('\n')));
            openLocalStore();
        },
        {homePage->cancelCollectButton});
}

// The cloud is changed first, on the worker. The local store is changed only when that succeeds,
// on the window's thread. An empty result text means no message. The sessions are redrawn and the
// Animals page is marked stale whatever the outcome.
void TKestrunF::archiveSession(TScanSession *session)
{
    if (!session || Background->running())
        return;
    if (!MessageDlgYesNo(archiveQuestion(*session)))
        return;
    // The session is released with the list when the store is read again: the run works on a
    // copy, with a table client of its own.
    const TScanSession shown = *session;
    auto result = std::make_shared<EditResult>();
    // A table client of its own for the worker's thread, separate from the window's.
    std::shared_ptr<TAzureTableService> service = AzureServiceSibling();
    busyLine->run(
        QStringLiteral("Archiving session \"%1\" ...").arg(shown.Name),
        [result, service, shown](const std::atomic<bool> *cancel) {
            *result = Workspace::archiveInCloud(service.get(), shown, cancel);
        },
        [this, result, shown] {
            EditResult r = *result;
            if (r.status == EditStatus::Done)
                r = m_workspace->storeArchive(shown.Uid);
            if (const QString text = archiveResultText(shown, r); !text.isEmpty())
                ShowMessage(text);
            sessionsPage->showSessions();
            m_animalsStale = true;
        });
}

// The dialog starts from the current visible ID, and cancelling it changes nothing. The local
// store is checked before the cloud is touched. After the run, an empty result text means success
// and the lookups are redrawn; otherwise only the message is shown. Either way the Animals page is
// marked stale.
void TKestrunF::editVisibleId(TVisIDLookup *lookup)
{
    if (!lookup || Background->running())
        return;
    QString visId = lookup->VisibleID;
    if (!InputQuery(QStringLiteral("Enter Visible ID for ") + lookup->Eid,
            QStringLiteral("Visible ID"), visId))
        return;
    const TVisIDLookup shown = *lookup; // released with the list when the edit is done
    const QString db = m_workspace->dbFileName();
    // The cloud would otherwise take an edit that the store then refuses.
    if (EditResult r = m_workspace->checkStore(); r.status != EditStatus::Done) {
        ShowMessage(visibleIdResultText(shown, r, db));
        return;
    }
    auto result = std::make_shared<EditResult>();
    std::shared_ptr<TAzureTableService> service = AzureServiceSibling();
    busyLine->run(
        QStringLiteral("Saving the visible ID of %1 ...").arg(shown.Eid),
        [result, service, shown, visId](const std::atomic<bool> *cancel) {
            *result = Workspace::visibleIdInCloud(service.get(), shown, visId, cancel);
        },
        [this, result, shown, visId, db] {
            EditResult r = *result;
            if (r.status == EditStatus::Done)
                r = m_workspace->storeVisibleId(shown, visId);
            if (const QString text = visibleIdResultText(shown, r, db); !text.isEmpty())
                ShowMessage(text);
            else
                visIdsPage->showLookups();
            m_animalsStale = true;
        });
}
