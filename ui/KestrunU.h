#pragma once

#include "CollectScans.h"
#include "ScanRecords.h"

#include <QWidget>

#include <functional>
#include <memory>

class AccountPage;
class AnimalsPage;
class CompareDialog;
class BusyLine;
class HomePage;
class MaintenancePage;
class QLabel;
class QTabWidget;
class ScansPage;
class SessionsPage;
class TBackgroundWork;
class TClickImage;
class TClickPanel;
class TSplitView;
class VisIdsPage;
class Workspace;

// The main window: the top bar, the navigation pane, the pages and the busy line. It owns the
// window's workspace; the pages read it and signal what they want, and the window navigates
// and runs the service calls beside its thread.
class TKestrunF : public QWidget
{
    Q_OBJECT
public:
    // dbFileName: the local store (empty: the usual place).
    explicit TKestrunF(QWidget *parent = nullptr, const QString &dbFileName = {});
    ~TKestrunF() override;

    // Page numbers of the page stack.
    enum Page {
        PageHome = 0,
        PageSessions,
        PageVisIDs,
        PageSettings,
        PageDebug,
        PageScans,
        PageAccount,
        PageAnimals,
        PageCount
    };

    Workspace &workspace() { return *m_workspace; }

    QWidget *topBar = nullptr;
    TClickImage *menuButton = nullptr;
    QLabel *caption = nullptr;
    TClickImage *loginButton = nullptr;
    TSplitView *navigation = nullptr;
    TClickPanel *navHome = nullptr, *navSessions = nullptr, *navScans = nullptr,
                *navVisIds = nullptr, *navAnimals = nullptr, *navAccount = nullptr,
                *navMaintenance = nullptr;
    QWidget *bottomStrip = nullptr;
    BusyLine *busyLine = nullptr;
    QTabWidget *pages = nullptr;
    HomePage *homePage = nullptr;
    SessionsPage *sessionsPage = nullptr;
    VisIdsPage *visIdsPage = nullptr;
    QWidget *settingsPage = nullptr;
    MaintenancePage *maintenancePage = nullptr;
    ScansPage *scansPage = nullptr;
    AccountPage *accountPage = nullptr;
    AnimalsPage *animalsPage = nullptr;
    // Made when first asked for; kept, with the sessions last chosen.
    CompareDialog *compareDialog = nullptr;

    // Collect Scans, the edits and the maintenance page's calls run here, beside the window's
    // thread.
    TBackgroundWork *Background = nullptr;

    // Where the Scans page sends its scans: the export dialog and the map window. Tests look at
    // what is handed over by putting their own in place.
    std::function<void(const TScanRefs &, TScanSession &)> OnExportScans;
    std::function<void(const TScanRefs &)> OnShowScansOnMap;

public slots:
    void showPage(int page);
    void showStatus();
    // Reads the store again and fills the pages; ends the program over a store that does not
    // open.
    void openLocalStore();
    void collectScans();
    // Collect Scans reading everything of the account again, repairing the store.
    void checkEverything();
    // An encrypted copy of the local database, where the user says.
    void backUpDatabase();
    void showLogin();
    void showAccount();
    void toggleNavigation();
    void showAllScans();
    void showSessionScans(TScanSession *session);
    void showEidScans(const QString &eid);
    void archiveSession(TScanSession *session);
    void editVisibleId(TVisIDLookup *lookup);
    // The comparison of two sessions, from the Sessions page (laterUid: the session whose menu
    // asked) or the Animals page.
    void compareSessions(const QString &laterUid = {});

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void buildTopBar();
    void buildNavigation();
    void buildPages();
    void buildShortcuts();
    void firstShow();
    void runCollect(CollectMode mode);
    // The window's place and the pane as the user last left them.
    void restoreState();
    // The search box of the page shown, focused with its text selected.
    void focusSearch();
    void navigate(int page);
    TClickPanel *navEntry(TClickPanel *&panel, const char *name, const QString &icon,
        const QString &caption, int number);

    std::unique_ptr<Workspace> m_workspace;
    bool m_shown = false;
    // The store changed since the Animals page read it: it reads it again when shown.
    bool m_animalsStale = true;
};
