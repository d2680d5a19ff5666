#pragma once

#include "ScanRecords.h"

#include <QHash>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class TStringGrid;
class QProgressBar;
class QPushButton;
class QTabWidget;
class TBackgroundWork;
class TClickImage;
class TClickPanel;
class TGridSearch;
class TSplitView;

// The program-wide state that every page reads.
extern TScanSessionList ScanSessionList; // every local session, newest TimeStamp first
extern TScanList ScanList; // the scans the Scans page shows
extern TVisIDLookupList VisIdLookupList; // every local lookup
extern std::unique_ptr<TScanSession> AllScansSession; // the synthetic "All Scans" session
extern qint64 ScanCount; // summed in 64 bits: the cloud's counts may be up to 2^31 - 1 each
extern int SessionCount;
extern QString dbFileName;

// Releases the lists and clears the rest, as at program start; for tests.
void resetKestrunState();

// Makes AllScansSession.
void CreateAllScansSession();

class TKestrunF : public QWidget
{
    Q_OBJECT
public:
    explicit TKestrunF(QWidget *parent = nullptr);
    ~TKestrunF() override;

    // Page numbers of PageControl1.
    enum Page {
        PageHome = 0,
        PageSessions,
        PageVisIDs,
        PageSettings,
        PageDebug,
        PageScans,
        PageAccount,
        PageCount
    };

    // The session whose scans the Scans page shows; not owned.
    TScanSession *CurrentSession = nullptr;

    QWidget *pnTop = nullptr;
    TClickImage *Image5 = nullptr; // menu icon
    QLabel *lbCaption = nullptr;
    TClickImage *imgLogin = nullptr;
    TSplitView *sv = nullptr;
    TClickPanel *Panel7 = nullptr, *Panel6 = nullptr, *pnScans = nullptr, *Panel5 = nullptr,
                *Panel9 = nullptr, *pnSvDebug = nullptr;
    TClickImage *Image4 = nullptr, *Image3 = nullptr, *Image12 = nullptr, *Image2 = nullptr,
                *Image6 = nullptr, *Image1 = nullptr;
    QWidget *Panel2 = nullptr; // bottom strip
    QTabWidget *PageControl1 = nullptr;
    QWidget *tbHome = nullptr, *tbSessions = nullptr, *tbVisIDs = nullptr, *tbSettings = nullptr,
            *tbDebug = nullptr, *tbScans = nullptr, *tbAccount = nullptr;

    // Home page
    QWidget *pnHomeTop = nullptr;
    QLabel *lbWelcome = nullptr;
    QLabel *lbStatus = nullptr;
    TClickPanel *pnDownload = nullptr;
    QProgressBar *pbDownload = nullptr;
    QLabel *lbDownloading = nullptr;
    QPushButton *btCancelCollect = nullptr; // shown while Collect Scans runs
    QLabel *Label4 = nullptr, *Label5 = nullptr;
    TClickImage *Image10 = nullptr;

    // Sessions page
    QWidget *pnSessionsTop = nullptr;
    QLabel *pnSessionsLeft = nullptr;
    QCheckBox *cbActiveOnly = nullptr;
    TGridSearch *edSearchSessions = nullptr;
    TStringGrid *grdSessions = nullptr;

    // Scans page
    QWidget *Panel10 = nullptr;
    TClickImage *Image8 = nullptr;
    QLabel *pnSessionInfo = nullptr;
    TClickPanel *pnExport = nullptr;
    TClickImage *Image11 = nullptr;
    TGridSearch *edSearchScans = nullptr;
    TStringGrid *grdScans = nullptr;
    TClickPanel *pnScanBottom = nullptr;
    TClickPanel *pnClearSelections = nullptr;
    TClickPanel *pnShowMap = nullptr;

    // Visible IDs page
    QLabel *pnVisIDsTop = nullptr;
    TGridSearch *edSearchVisIDs = nullptr;
    TStringGrid *grdLookups = nullptr;

    // Account page
    QLabel *lbName = nullptr, *lbEmail = nullptr;
    QCheckBox *cbLogDebug = nullptr; // debug lines to the log for support
    QPushButton *btAbout = nullptr;

    // Maintenance page
    QLabel *Label3 = nullptr;
    QPushButton *Button2 = nullptr, *Button3 = nullptr, *BitBtn1 = nullptr, *btMakeDemo = nullptr,
                *Button5 = nullptr, *Button7 = nullptr;

    // Collect Scans and the DNL import run here, beside the window's thread.
    TBackgroundWork *Background = nullptr;

    // Where the Scans page sends its scans: the export dialog and the map window. Tests
    // look at what is handed over by putting their own in place.
    std::function<void(const TScanRefs &, TScanSession &)> OnExportScans;
    std::function<void(const TScanRefs &)> OnShowScansOnMap;

public slots:
    void FormCreate();
    void FormShow();
    void FormClose();
    void OpenLocalDB();
    void GotoMainPage(int Value);
    void GetCounts();
    void ShowStatus();
    void Panel7Click(QObject *Sender);
    void Image4Click(QObject *Sender);
    void Image5Click();
    void imgLoginClick();
    void pnDownloadClick();
    void ShowAccount();
    void cbLogDebugClick();
    void btAboutClick();
    // The result line of a Collect Scans beside the button, in red when it failed.
    void ShowCollectResult(const QString &text, bool failed);

    // Sessions page
    void cbActiveOnlyClick();
    void grdSessionsGridHint(int ARow, int ACol, QString &hintstr);
    void grdSessionsButtonClick(int ACol, int ARow);
    void grdSessionsDblClickCell(int ARow, int ACol);

    // Scans page
    void grdScansSelectCell();
    void grdScansCheckBoxChange();
    void pnClearSelectionsClick();
    void pnExportClick();
    void pnShowMapClick();
    void Image8Click();

    // Visible IDs page
    void grdLookupsButtonClick(int ACol, int ARow);

    // Maintenance page
    void Button2Click();
    void Button3Click();
    void BitBtn1Click();
    void btMakeDemoClick();
    void Button5Click();
    void Button7Click();

public:
    void SessionsToGrid(const TScanSessionList &sessions);
    void RemoveSession(TScanSession *Session);
    void LookupsToGrid();

    void LoadScans(const TScanSession &Session, const QString &EID);
    void ScansToGrid(const TScanSession &Session, const TScanList &Scans);
    QString GetSessionName(const QString &SessionUID) const;
    int SelectedCount() const;
    void ShowSelectedScans(const TScanSession *session);
    void PrepareExport();
    void MapScans();
    // The three ways onto the Scans page.
    void ShowAllScans();
    void ShowSessionScans(TScanSession *session);
    void ShowEidScans(const QString &eid);

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void buildTopBar();
    void buildNavigation();
    void buildPages();
    void buildHomePage();
    void buildSessionsPage();
    void buildScansPage();
    void buildVisIdsPage();
    void buildAccountPage();
    void buildDebugPage();
    void buildShortcuts();
    // The window's place, the pane and "Active Sessions Only" as the user last left them.
    void restoreState();
    // The search box of the page shown, focused with its text selected.
    void focusSearch();
    // The scans of the grid to export or map: the selected rows, or all, as displayed.
    TScanRefs scansOfGrid() const;
    TClickPanel *navEntry(TClickPanel *&panel, TClickImage *&image, const char *panelName,
        const char *imageName, const QString &icon, const QString &caption, int number);

    bool m_shown = false;
    QHBoxLayout *m_resultRow = nullptr; // the Collect Scans button and its result line
    QHash<QString, QString> m_sessionNames; // Uid -> Name, built once per scan view
    QString m_currentSessionUid; // finds CurrentSession again in a reloaded list
};

extern TKestrunF *KestrunF;
