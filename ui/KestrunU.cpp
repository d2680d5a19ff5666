#include "KestrunU.h"

#include "BackgroundWork.h"
#include "CollectScans.h"
#include "Controls.h"
#include "Dialogs.h"
#include "LocalLists.h"
#include "LoginU.h"
#include "ScanExport.h"
#include "StringGrid.h"
#include "TApplication.h"
#include "UiState.h"
#include "gMapU.h"
#include "qzCloud.h"
#include "qzLogFile.h"
#include "qzSQL.h"
#include "qzTagSettings.h"
#include "qzUtils.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <limits>

TScanSessionList ScanSessionList;
TScanList ScanList;
TVisIDLookupList VisIdLookupList;
std::unique_ptr<TScanSession> AllScansSession;
qint64 ScanCount = 0;
int SessionCount = 0;
QString dbFileName;
TKestrunF *KestrunF = nullptr;

void resetKestrunState()
{
    FreeScanSessionList(ScanSessionList);
    FreeScanList(ScanList);
    FreeLookupList(VisIdLookupList);
    AllScansSession.reset();
    ScanCount = 0;
    SessionCount = 0;
    dbFileName.clear();
}

void CreateAllScansSession()
{
    auto s = std::make_unique<TScanSession>();
    s->Id = 0;
    s->Creator = TagSettings.Email;
    s->Date = nowLocal();
    s->Name = QStringLiteral("All Scans");
    s->Count = int(qMin<qint64>(ScanCount, std::numeric_limits<int>::max()));
    s->Value1Name = QStringLiteral("Value 1");
    s->Value2Name = QStringLiteral("Value 2");
    s->Value3Name = QStringLiteral("Value 3");
    AllScansSession = std::move(s);
}

namespace {
const char *const kStyle = R"(
#KestrunF { background: #000000; }
#pnTop, #Panel2 { background: #000000; }
#lbCaption { color: #ffffff; font-size: 19px; font-weight: bold; }
#sv { background: #1c1c1c; }
#sv TClickPanel { color: #ffffff; font-size: 16px; font-weight: bold; background: #1c1c1c; }
#sv TClickPanel:hover, #sv TClickPanel:focus { background: #333333; }
#sv TClickPanel:focus { border-left: 3px solid #5aa0e6; }
#PageControl1::pane { border: 0; }
#tbHome, #tbSettings { background: #000000; }
#tbSessions, #tbVisIDs, #tbDebug, #tbScans, #tbAccount { background: #ffffff; }
#tbSessions QLabel, #tbVisIDs QLabel, #tbDebug QLabel, #tbScans QLabel, #tbAccount QLabel,
#tbDebug QCheckBox { color: #000000; }
#pnHomeTop { background: #1c1c1c; }
#lbWelcome { color: #ffffff; font-size: 16px; font-weight: bold; }
#lbStatus, #Label4, #Label5, #lbSettings { color: #ffffff; }
#lbStatus { font-size: 14px; }
#pnDownload { background: #fff8dc; color: #000000; font-size: 15px; font-weight: bold;
              border: 2px outset #e6dcb4; border-radius: 4px; }
#pnDownload:hover { background: #fff2c0; }
#pnDownload:focus { border: 2px solid #3070c0; }
#lbDownloading { background: #ffffff; color: #000000; padding: 0 8px; }
#pnScanBottom, #Panel10, #pnSessionsTop, #pnVisIDsTop { background: #f0f0f0; }
#pnSessionsLeft, #pnSessionInfo, #pnVisIDsTop { color: #000000; font-size: 14px; }
#pnExport, #pnClearSelections, #pnShowMap { color: #000000; font-size: 14px;
    background: #ffffff; border: 1px solid #c8c8c8; border-radius: 3px; }
#pnExport:hover, #pnClearSelections:hover, #pnShowMap:hover { background: #e5f1fb; }
#pnExport:focus, #pnClearSelections:focus, #pnShowMap:focus { border: 2px solid #3070c0; }
#cbActiveOnly { color: #000000; }
TStringGrid { background: #ffffff; color: #000000; gridline-color: #dcdcdc;
    selection-background-color: #cce4f7; selection-color: #000000; }
TStringGrid QHeaderView::section { background: #f3f3f3; color: #000000; font-weight: bold;
    border: 0; border-right: 1px solid #dcdcdc; border-bottom: 1px solid #c8c8c8;
    padding: 0 4px; }
TStringGrid QHeaderView::section:hover { background: #e5f1fb; }
)";

QSize iconSize()
{
    return {48, 54};
}
} // namespace

TKestrunF::TKestrunF(QWidget *parent) : QWidget(parent)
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
    outer->addWidget(pnTop);
    auto *middle = new QHBoxLayout;
    middle->setSpacing(0);
    buildNavigation();
    middle->addWidget(sv);
    buildPages();
    middle->addWidget(PageControl1, 1);
    outer->addLayout(middle, 1);
    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setAttribute(Qt::WA_StyledBackground);
    Panel2->setFixedHeight(41);
    outer->addWidget(Panel2);
    setStyleSheet(QString::fromLatin1(kStyle));

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    restoreState();

    OnExportScans = ExportScans;
    OnShowScansOnMap = ShowScansOnMap;
    buildShortcuts();
    FormCreate();
}

void TKestrunF::buildShortcuts()
{
    // While Collect Scans runs, the background work takes no input: these do not fire then.
    auto key = [this](const QKeySequence &k, auto slot) {
        connect(new QShortcut(k, this), &QShortcut::activated, this, slot);
    };
    key(QKeySequence::Find, &TKestrunF::focusSearch);
    key(QKeySequence(Qt::Key_F5), [this] {
        if (Background->running())
            return;
        GotoMainPage(PageHome);
        pnDownloadClick();
    });
    // The Scans page's commands, on that page only.
    auto onScans = [this](void (TKestrunF::*slot)()) {
        return [this, slot] {
            if (PageControl1->currentIndex() == PageScans)
                (this->*slot)();
        };
    };
    key(QKeySequence(Qt::CTRL | Qt::Key_E), onScans(&TKestrunF::pnExportClick));
    key(QKeySequence(Qt::CTRL | Qt::Key_M), onScans(&TKestrunF::pnShowMapClick));
    key(QKeySequence(Qt::ALT | Qt::Key_Left), onScans(&TKestrunF::Image8Click));
}

void TKestrunF::focusSearch()
{
    TGridSearch *box = nullptr;
    switch (PageControl1->currentIndex()) {
    case PageSessions:
        box = edSearchSessions;
        break;
    case PageScans:
        box = edSearchScans;
        break;
    case PageVisIDs:
        box = edSearchVisIDs;
        break;
    default:
        return;
    }
    box->setFocus(Qt::ShortcutFocusReason);
    box->selectAll();
}

TKestrunF::~TKestrunF()
{
    Background->abandon();
    if (KestrunF == this)
        KestrunF = nullptr;
}

void TKestrunF::buildTopBar()
{
    pnTop = new QWidget(this);
    pnTop->setObjectName(QStringLiteral("pnTop"));
    pnTop->setAttribute(Qt::WA_StyledBackground);
    pnTop->setFixedHeight(56);
    auto *l = new QHBoxLayout(pnTop);
    l->setContentsMargins(3, 1, 3, 1);
    l->setSpacing(6);
    Image5 = new TClickImage(QStringLiteral(":/icons/menu.svg"), {48, 54}, pnTop);
    Image5->setObjectName(QStringLiteral("Image5"));
    Image5->setAccessibleName(QStringLiteral("Menu"));
    Image5->setKeyboardClick(true);
    Image5->setCursor(Qt::PointingHandCursor);
    lbCaption = new QLabel(QStringLiteral("Kestrun"), pnTop);
    lbCaption->setObjectName(QStringLiteral("lbCaption"));
    lbCaption->setFont(windowFont(QStringLiteral("Segoe UI"), 19));
    imgLogin = new TClickImage(QStringLiteral(":/icons/login.svg"), {50, 54}, pnTop);
    imgLogin->setObjectName(QStringLiteral("imgLogin"));
    imgLogin->setToolTip(QStringLiteral("Login"));
    imgLogin->setAccessibleName(QStringLiteral("Login"));
    imgLogin->setKeyboardClick(true);
    imgLogin->setCursor(Qt::PointingHandCursor);
    l->addWidget(Image5);
    l->addWidget(lbCaption);
    l->addStretch(1);
    l->addWidget(imgLogin);
    connect(Image5, &TClickImage::clicked, this, &TKestrunF::Image5Click);
    connect(imgLogin, &TClickImage::clicked, this, &TKestrunF::imgLoginClick);
}

TClickPanel *TKestrunF::navEntry(TClickPanel *&panel, TClickImage *&image, const char *panelName,
    const char *imageName, const QString &icon, const QString &caption, int number)
{
    panel = new TClickPanel(caption, sv);
    panel->setObjectName(QLatin1String(panelName));
    panel->Tag = number;
    panel->setFixedHeight(54);
    panel->setAlignment(Qt::AlignCenter);
    // The caption starts right of the icon; in the compact pane it falls outside the panel.
    panel->setContentsMargins(TSplitView::CompactWidth, 0, 0, 0);
    // Named for screen readers, also in the compact pane where the caption is not shown.
    panel->setAccessibleName(caption.trimmed());
    panel->setKeyboardClick(true);
    image = new TClickImage(icon, iconSize(), panel);
    image->setObjectName(QLatin1String(imageName));
    image->setAccessibleName(caption.trimmed());
    image->Tag = number;
    image->move(3, 0);
    TClickPanel *p = panel;
    TClickImage *img = image;
    connect(p, &TClickPanel::clicked, this, [this, p] { Panel7Click(p); });
    connect(img, &TClickImage::clicked, this, [this, img] { Image4Click(img); });
    return panel;
}

void TKestrunF::buildNavigation()
{
    sv = new TSplitView(this);
    sv->setObjectName(QStringLiteral("sv"));
    sv->setAttribute(Qt::WA_StyledBackground);
    auto *l = new QVBoxLayout(sv);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(navEntry(Panel7, Image4, "Panel7", "Image4", QStringLiteral(":/icons/home.svg"),
        QStringLiteral("   Home   "), 0));
    l->addWidget(navEntry(Panel6, Image3, "Panel6", "Image3",
        QStringLiteral(":/icons/sessions.svg"), QStringLiteral("      Sessions   "), 1));
    l->addWidget(navEntry(pnScans, Image12, "pnScans", "Image12",
        QStringLiteral(":/icons/scans.svg"), QStringLiteral(" Scans "), 5));
    l->addWidget(navEntry(Panel5, Image2, "Panel5", "Image2", QStringLiteral(":/icons/visids.svg"),
        QStringLiteral("        Visible IDs"), 2));
    l->addWidget(navEntry(Panel9, Image6, "Panel9", "Image6", QStringLiteral(":/icons/account.svg"),
        QStringLiteral("    Account"), 3));
    l->addStretch(1);
    l->addWidget(navEntry(pnSvDebug, Image1, "pnSvDebug", "Image1",
        QStringLiteral(":/icons/debug.svg"), QStringLiteral("  Debug"), 4));
}

void TKestrunF::buildPages()
{
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setDocumentMode(true);
    // Its tabs are hidden: pages change only through the navigation pane, never by Tab.
    PageControl1->setFocusPolicy(Qt::NoFocus);
    PageControl1->tabBar()->setFocusPolicy(Qt::NoFocus);
    auto page = [this](QWidget *&w, const char *name, const QString &caption) {
        w = new QWidget;
        w->setObjectName(QLatin1String(name));
        w->setAttribute(Qt::WA_StyledBackground);
        PageControl1->addTab(w, caption);
    };
    page(tbHome, "tbHome", QStringLiteral("Home"));
    page(tbSessions, "tbSessions", QStringLiteral("Sessions"));
    page(tbVisIDs, "tbVisIDs", QStringLiteral("Visible IDs"));
    page(tbSettings, "tbSettings", QStringLiteral("Settings"));
    page(tbDebug, "tbDebug", QStringLiteral("Debug"));
    page(tbScans, "tbScans", QStringLiteral("Scans"));
    page(tbAccount, "tbAccount", QStringLiteral("Account"));
    buildHomePage();

    auto *settings = new QVBoxLayout(tbSettings);
    auto *lbSettings = new QLabel(QStringLiteral("Settings Page"), tbSettings);
    lbSettings->setObjectName(QStringLiteral("lbSettings"));
    settings->addWidget(lbSettings, 0, Qt::AlignCenter);

    buildSessionsPage();
    buildScansPage();
    buildVisIdsPage();
    buildAccountPage();
    buildDebugPage();
}

void TKestrunF::buildHomePage()
{
    auto *page = new QVBoxLayout(tbHome);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    pnHomeTop = new QWidget(tbHome);
    pnHomeTop->setObjectName(QStringLiteral("pnHomeTop"));
    pnHomeTop->setAttribute(Qt::WA_StyledBackground);
    pnHomeTop->setFixedHeight(41);
    auto *top = new QHBoxLayout(pnHomeTop);
    top->setContentsMargins(12, 0, 12, 0);
    lbWelcome = new QLabel(pnHomeTop);
    lbWelcome->setTextFormat(Qt::PlainText);
    lbWelcome->setObjectName(QStringLiteral("lbWelcome"));
    top->addWidget(lbWelcome);
    page->addWidget(pnHomeTop);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(12, 12, 12, 12);
    body->setSpacing(18);
    Image10 = new TClickImage(QStringLiteral(":/icons/cattle.svg"), {120, 200}, tbHome);
    Image10->setObjectName(QStringLiteral("Image10"));
    Image10->setAccessibleName(QStringLiteral("Collect Scans"));
    Image10->setCursor(Qt::PointingHandCursor);
    body->addWidget(Image10, 0, Qt::AlignTop);

    auto *col = new QVBoxLayout;
    col->setSpacing(10);
    lbStatus = new QLabel(tbHome);
    lbStatus->setTextFormat(Qt::PlainText);
    lbStatus->setObjectName(QStringLiteral("lbStatus"));
    col->addWidget(lbStatus);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    pnDownload = new TClickPanel(QStringLiteral("Collect Scans"), tbHome);
    pnDownload->setObjectName(QStringLiteral("pnDownload"));
    pnDownload->setAlignment(Qt::AlignCenter);
    pnDownload->setFixedSize(297, 41);
    pnDownload->setKeyboardClick(true);
    pnDownload->setToolTip(QStringLiteral("Collect Scans (F5)"));
    row->addWidget(pnDownload);
    pbDownload = new QProgressBar(tbHome);
    pbDownload->setObjectName(QStringLiteral("pbDownload"));
    pbDownload->setFixedSize(160, 18);
    pbDownload->setTextVisible(false);
    pbDownload->setAccessibleName(QStringLiteral("Collect Scans progress"));
    pbDownload->hide();
    row->addWidget(pbDownload);
    btCancelCollect = new QPushButton(QStringLiteral("Cancel"), tbHome);
    btCancelCollect->setObjectName(QStringLiteral("btCancelCollect"));
    btCancelCollect->setAccessibleName(QStringLiteral("Cancel Collect Scans"));
    btCancelCollect->hide();
    row->addWidget(btCancelCollect);
    lbDownloading = new QLabel(tbHome);
    lbDownloading->setTextFormat(Qt::PlainText);
    lbDownloading->setObjectName(QStringLiteral("lbDownloading"));
    lbDownloading->setAttribute(Qt::WA_StyledBackground);
    lbDownloading->setMinimumHeight(41);
    row->addWidget(lbDownloading);
    row->addStretch(1);
    m_resultRow = row;
    col->addLayout(row);
    Label4 = new QLabel(
        QStringLiteral("Collect Scans will collect all new scans from mobile devices, and "),
        tbHome);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label5 = new QLabel(QStringLiteral("synchronize your account settings."), tbHome);
    Label5->setObjectName(QStringLiteral("Label5"));
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(Label4);
    lines->addWidget(Label5);
    col->addLayout(lines);
    col->addStretch(1);
    body->addLayout(col, 1);
    page->addLayout(body, 1);

    connect(pnDownload, &TClickPanel::clicked, this, &TKestrunF::pnDownloadClick);
    connect(btCancelCollect, &QPushButton::clicked, this, [this] {
        Background->cancel();
        btCancelCollect->setEnabled(false);
        lbDownloading->setText(QStringLiteral("Cancelling after the session being written ..."));
    });
    connect(Image10, &TClickImage::clicked, this, &TKestrunF::pnDownloadClick);
}

void TKestrunF::FormCreate()
{
    // Every later table operation goes to the scan storage account.
    AzureStop();
    AzureStart('S');
}

void TKestrunF::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TKestrunF::FormShow()
{
    CreateAllScansSession();
    PageControl1->tabBar()->hide();
    PageControl1->setCurrentIndex(PageHome);
    lbDownloading->hide();
    pnScanBottom->clear();
    TagSettings.Load();
    pnSvDebug->setVisible(TagSettings.Admin);
    lbWelcome->setText(TagSettings.NewUser ? QStringLiteral("Welcome New User !")
                                           : QStringLiteral("Welcome ") + TagSettings.Name);
    OpenLocalDB();
}

void TKestrunF::restoreState()
{
    const auto state = userPreferences();
    restoreGeometry(state->value(UiKey::Geometry).toByteArray());
    if (state->value(UiKey::CompactPane, false).toBool())
        sv->Close();
    cbActiveOnly->setChecked(state->value(UiKey::ActiveOnly, true).toBool());
}

void TKestrunF::closeEvent(QCloseEvent *e)
{
    userPreferences()->setValue(UiKey::Geometry, saveGeometry());
    // A Collect Scans under way stops after the session being written.
    Background->abandon();
    FormClose();
    QWidget::closeEvent(e);
}

void TKestrunF::FormClose()
{
    CurrentSession = nullptr;
    m_currentSessionUid.clear();
    FreeScanSessionList(ScanSessionList);
    AllScansSession.reset();
}

void TKestrunF::OpenLocalDB()
{
    dbFileName = scansDbFileName();
    QString readError;
    if (!ReloadLocalLists(dbFileName, ScanSessionList, VisIdLookupList, &readError)) {
        if (!readError.isEmpty()) {
            // The file opens but is damaged: say so, and show nothing of it as if it were all.
            ShowError(databaseReadFailureText(dbFileName, readError));
            FreeScanSessionList(ScanSessionList);
            FreeLookupList(VisIdLookupList);
        } else {
            ShowMessage(databaseFailureText(dbFileName));
            Halt(0);
            return;
        }
    }
    SessionsToGrid(ScanSessionList);
    LookupsToGrid();
    ShowStatus();
}

void TKestrunF::GotoMainPage(int Value)
{
    PageControl1->setCurrentIndex(Value);
    lbDownloading->hide();
}

void TKestrunF::GetCounts()
{
    const ScanCounts c = countScans(ScanSessionList);
    ScanCount = c.ScanCount;
    SessionCount = c.SessionCount;
}

void TKestrunF::ShowStatus()
{
    GetCounts();
    lbStatus->setText(statusLine({ScanCount, int(ScanSessionList.size())}));
}

void TKestrunF::Panel7Click(QObject *Sender)
{
    const int number = static_cast<TClickPanel *>(Sender)->Tag;
    if (number == PageSettings) {
        ShowAccount();
    } else if (number == PageScans) {
        ShowAllScans();
    } else {
        GotoMainPage(number);
    }
}

void TKestrunF::Image4Click(QObject *Sender)
{
    const int number = static_cast<TClickImage *>(Sender)->Tag;
    if (number == PageScans) {
        ShowAllScans();
    } else {
        GotoMainPage(number);
    }
}

void TKestrunF::Image5Click()
{
    if (sv->Opened())
        sv->Close();
    else
        sv->Open();
    userPreferences()->setValue(UiKey::CompactPane, !sv->Opened());
}

void TKestrunF::imgLoginClick()
{
    DoLogin();
}

void TKestrunF::pnDownloadClick()
{
    if (Background->running())
        return;
    // kestrun-cli may have logged in or collected since the window read the settings.
    TagSettings.Load();
    // The first-use log-in is a dialog of the window's thread, before any work starts.
    if (TagSettings.NewUser) {
        DoLogin();
        TagSettings.Load();
        if (TagSettings.NewUser)
            return;
    }
    // The work merges into lists of its own: the window's lists stay as the grids show them
    // until the work is done and the store is read again.
    struct Run
    {
        TScanSessionList sessions;
        TVisIDLookupList lookups;
        CollectResult result;
        ~Run()
        {
            FreeScanSessionList(sessions);
            FreeLookupList(lookups);
        }
    };
    auto run = std::make_shared<Run>();
    const QString db = dbFileName;
    const auto merging = [this] {
        Background->post([this] {
            lbDownloading->clear();
            lbDownloading->setWordWrap(false);
            lbDownloading->setStyleSheet(QString());
            lbDownloading->show();
            pnDownload->setText(QStringLiteral("Checking ..."));
            pbDownload->setRange(0, 1);
            pbDownload->setValue(0);
            pbDownload->show();
            btCancelCollect->setEnabled(true);
            btCancelCollect->show();
            btCancelCollect->setFocus();
            // Painted now, not merged with the first progress into one later paint.
            pnDownload->repaint();
            pbDownload->repaint();
        });
    };
    const auto progress = [this](const SyncProgress &p) {
        Background->post([this, p] {
            pbDownload->setRange(0, qMax(1, p.sessionsTotal));
            pbDownload->setValue(p.sessionsDone);
            if (btCancelCollect->isEnabled())
                lbDownloading->setText(QStringLiteral("%1 of %2 sessions, %3 scans written")
                                           .arg(p.sessionsDone)
                                           .arg(p.sessionsTotal)
                                           .arg(p.scansWritten));
            pbDownload->repaint();
        });
    };
    const std::atomic<bool> *cancel = Background->cancelFlag();
    Background->start(
        [run, db, merging, progress, cancel] {
            run->result
                = CollectScans(run->sessions, run->lookups, db, {}, progress, merging, cancel);
        },
        [this, run] {
            const CollectResult &r = run->result;
            pbDownload->hide();
            btCancelCollect->hide();
            pnDownload->setText(QStringLiteral("Collect Scans"));
            if (r.status == CollectStatus::NoAccount)
                return;
            if (r.status == CollectStatus::LoginRefused) {
                lbDownloading->hide();
                ShowMessage(r.text);
                return;
            }
            ShowCollectResult(r.text, r.status == CollectStatus::Failed);
            OpenLocalDB();
        },
        {btCancelCollect});
}

void TKestrunF::ShowCollectResult(const QString &text, bool failed)
{
    if (failed)
        logFailure(QStringLiteral("Collect Scans: ") + text);
    // A long line wraps inside the window (a failure's reasons run long); all of it is also the
    // tool tip.
    // A line that does not fit beside the button wraps in the room there is (the window keeps
    // its width); a short one stays on one line.
    // Room: to the page's margin, less the spacing; the label's padding is 8 px a side.
    const int room = tbHome->width() - pnDownload->geometry().right() - 22;
    const bool fits = lbDownloading->fontMetrics().horizontalAdvance(text) + 16 <= room;
    lbDownloading->setWordWrap(!fits);
    m_resultRow->setStretchFactor(lbDownloading, fits ? 0 : 1000);
    lbDownloading->setText(text);
    lbDownloading->setToolTip(text);
    // A run that failed in part must not read as a plain result.
    lbDownloading->setStyleSheet(failed ? QStringLiteral("color: #c00000;") : QString());
    lbDownloading->show();
}
