#include "Controls.h"
#include "PagesFixture.h"
#include "UiTestMain.h"

#include <QLabel>
#include <QTabWidget>

class TstScansPage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void allScansViewHasTheSessionColumn();
    void selectionLineAfterAChange();
    void searchShowsMatchingRowsAndTheLineCountsThem();
    void exportAndMapTakeRowsAsDisplayed_data();
    void exportAndMapTakeRowsAsDisplayed();
    void emptyGridHasNothingToExportOrMap_data();
    void emptyGridHasNothingToExportOrMap();
    void backToSessions();
    void keysReachTheCommands_data();
    void keysReachTheCommands();
    void markupInANameIsShownAsTyped();

private:
    void seed();

    std::unique_ptr<PagesFixture> f;
    QString m_pen1, m_pen2;
    std::vector<const TScan *> m_handedOver;
    const TScanSession *m_exportSession = nullptr;
    int m_calls = 0;
};

void TstScansPage::init()
{
    f = std::make_unique<PagesFixture>();
    m_handedOver.clear();
    m_exportSession = nullptr;
    m_calls = 0;
}

void TstScansPage::cleanup()
{
    f.reset();
}

// Two sessions and a scan of a session that is not stored; EIDs out of date order.
void TstScansPage::seed()
{
    m_pen1 = uniqueName("p1-");
    m_pen2 = uniqueName("p2-");
    QVERIFY(dbOpenScans(f->db()));
    QVERIFY(dbInsert(makeSession(f->email, m_pen1, QStringLiteral("Pen 1"), 7, 45010.5)));
    QVERIFY(dbInsert(makeSession(f->email, m_pen2, QStringLiteral("Pen 2"), 2, 45009.5)));
    QVERIFY(dbInsert(makeScan(m_pen1, QStringLiteral("982000000000030"), 45010.9, 3)));
    QVERIFY(dbInsert(makeScan(m_pen1, QStringLiteral("982000000000010"), 45010.8, 2)));
    QVERIFY(dbInsert(makeScan(m_pen2, QStringLiteral("982000000000040"), 45009.7, 1)));
    QVERIFY(
        dbInsert(makeScan(QStringLiteral("gone"), QStringLiteral("982000000000020"), 45000.5, 9)));
    dbClose();
}

void TstScansPage::allScansViewHasTheSessionColumn()
{
    seed();
    f->start();
    TKestrunF *w = f->w();
    QTest::mouseClick(w->pnScans, Qt::LeftButton);
    QCOMPARE(w->PageControl1->currentIndex(), int(TKestrunF::PageScans));
    QCOMPARE(w->pnSessionInfo->text(), QStringLiteral("4 scans in All Scans, 0 selected"));
    QCOMPARE(w->CurrentSession, AllScansSession.get());
    QCOMPARE(AllScansSession->Count, 4);
    TStringGrid *g = w->grdScans;
    QStringList headers;
    for (int c = 0; c < g->ColCount(); ++c)
        headers << g->Cells(c, 0);
    QCOMPARE(headers,
        QStringList({"Index", "EID", "VisID", "Date", "Value 1", "Value 2", "Value 3", "Sequence",
            "Session"}));
    QVERIFY(g->IsColumnHidden(0));
    // Newest first; each scan names its session, the one of a missing session nothing.
    QCOMPARE(g->Cells(1, 1), QStringLiteral("982000000000030"));
    QCOMPARE(g->Cells(8, 1), QStringLiteral("Pen 1"));
    QCOMPARE(g->Cells(8, 3), QStringLiteral("Pen 2"));
    QCOMPARE(g->Cells(8, 4), QString());
    QCOMPARE(g->Cells(3, 1), gridDateText(45010.9, true));
    QCOMPARE(g->Cells(3, 1), QStringLiteral("03/25 09:36:00 PM"));
    QCOMPARE(w->GetSessionName(m_pen2), QStringLiteral("Pen 2"));
    QCOMPARE(w->SelectedCount(), 0);
}

void TstScansPage::selectionLineAfterAChange()
{
    seed();
    f->start();
    TKestrunF *w = f->w();
    w->ShowAllScans();
    TStringGrid *g = w->grdScans;
    clickCell(g, 1, 1);
    QCOMPARE(w->pnSessionInfo->text(), QStringLiteral("All Scans has 4 scans, 1 selected"));
    clickCell(g, 2, 3, Qt::ControlModifier);
    QCOMPARE(w->pnSessionInfo->text(), QStringLiteral("All Scans has 4 scans, 2 selected"));
    // Shift+click extends from the last clicked row, keeping the rows picked before.
    clickCell(g, 1, 4, Qt::ShiftModifier);
    QCOMPARE(w->pnSessionInfo->text(), QStringLiteral("All Scans has 4 scans, 3 selected"));
    QTest::mouseClick(w->pnClearSelections, Qt::LeftButton);
    QCOMPARE(g->SelectedRowCount(), 0);
    QCOMPARE(w->pnSessionInfo->text(), QStringLiteral("All Scans has 4 scans"));

    // A session's view: its recorded count, then the first change.
    w->ShowSessionScans(ScanSessionList[0].get());
    QCOMPARE(w->pnSessionInfo->text(), QStringLiteral("7 scans in Pen 1, 0 selected"));
    QCOMPARE(g->ColCount(), 8);
    clickCell(g, 1, 2);
    QCOMPARE(w->pnSessionInfo->text(), QStringLiteral("Pen 1 has 7 scans, 1 selected"));
    QTest::mouseClick(w->pnClearSelections, Qt::LeftButton);
    QCOMPARE(w->pnSessionInfo->text(), QStringLiteral("Pen 1 has 7 scans"));
}

void TstScansPage::searchShowsMatchingRowsAndTheLineCountsThem()
{
    seed();
    f->start();
    TKestrunF *w = f->w();
    w->ShowAllScans();
    TStringGrid *g = w->grdScans;
    QCOMPARE(w->edSearchScans->placeholderText(), QStringLiteral("Search"));
    QVERIFY(w->edSearchScans->isClearButtonEnabled());
    g->setFocus();
    QTest::keyClick(w, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->edSearchScans));
    // The session's name is searched as well as the EID.
    QTest::keyClicks(w->edSearchScans, QStringLiteral("pen 2"));
    QCOMPARE(g->RowCount(), 2);
    QCOMPARE(g->Cells(1, 1), QStringLiteral("982000000000040"));
    QCOMPARE(w->pnSessionInfo->text(), QStringLiteral("All Scans has 4 scans, 1 of 4 scans shown"));
    w->edSearchScans->clear();
    QTest::keyClicks(w->edSearchScans, QStringLiteral("00010"));
    QCOMPARE(g->RowCount(), 2);
    clickCell(g, 1, 1);
    QCOMPARE(w->pnSessionInfo->text(),
        QStringLiteral("All Scans has 4 scans, 1 selected, 1 of 4 scans shown"));
    // Escape empties the box and shows every row; a second one goes back to the grid.
    w->edSearchScans->setFocus();
    QTest::keyClick(w->edSearchScans, Qt::Key_Escape);
    QCOMPARE(w->edSearchScans->text(), QString());
    QCOMPARE(g->RowCount(), 5);
    QCOMPARE(w->pnSessionInfo->text(), QStringLiteral("All Scans has 4 scans, 1 selected"));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->edSearchScans));
    QTest::keyClick(w->edSearchScans, Qt::Key_Escape);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(g));
    // Another view starts with every scan shown.
    QTest::keyClicks(w->edSearchScans, QStringLiteral("pen 1"));
    w->ShowSessionScans(ScanSessionList[1].get());
    QCOMPARE(w->edSearchScans->text(), QString());
    QCOMPARE(g->RowCount(), 2);
    QCOMPARE(w->pnSessionInfo->text(), QStringLiteral("2 scans in Pen 2, 0 selected"));
}

void TstScansPage::exportAndMapTakeRowsAsDisplayed_data()
{
    // clang-format off
    QTest::addColumn<bool>("map");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QList<int>>("clicked"); // rows, the second on with Ctrl
    QTest::addColumn<QStringList>("expected");
    const QStringList all {"982000000000010", "982000000000020", "982000000000030", "982000000000040"};
    const QStringList pen1 {"982000000000010", "982000000000030"};
    QTest::newRow("export, all rows") << false << "" << QList<int> {} << all;
    QTest::newRow("export, selected rows") << false << "" << QList<int> {4, 2} << QStringList {"982000000000020", "982000000000040"};
    QTest::newRow("export, rows shown") << false << "Pen 1" << QList<int> {} << pen1;
    QTest::newRow("export, selected of those shown") << false << "pen 1" << QList<int> {2} << QStringList {"982000000000030"};
    QTest::newRow("map, all rows") << true << "" << QList<int> {} << all;
    QTest::newRow("map, selected rows") << true << "" << QList<int> {4, 2} << QStringList {"982000000000020", "982000000000040"};
    QTest::newRow("map, rows shown") << true << "PEN 1" << QList<int> {} << pen1;
    // clang-format on
}

void TstScansPage::exportAndMapTakeRowsAsDisplayed()
{
    QFETCH(bool, map);
    QFETCH(QString, search);
    QFETCH(QList<int>, clicked);
    QFETCH(QStringList, expected);
    seed();
    f->start();
    TKestrunF *w = f->w();
    w->OnExportScans = [this](const TScanRefs &scans, TScanSession &session) {
        ++m_calls;
        m_handedOver.assign(scans.begin(), scans.end());
        m_exportSession = &session;
    };
    w->OnShowScansOnMap = [this](const TScanRefs &scans) {
        ++m_calls;
        m_handedOver.assign(scans.begin(), scans.end());
    };
    w->ShowAllScans();
    TStringGrid *g = w->grdScans;
    clickHeader(g, 1); // by "EID"
    QStringList shown;
    for (int r = 1; r < g->RowCount(); ++r)
        shown << g->Cells(1, r);
    QCOMPARE(shown,
        QStringList({"982000000000010", "982000000000020", "982000000000030", "982000000000040"}));
    QTest::keyClicks(w->edSearchScans, search);
    for (int i = 0; i < clicked.size(); ++i)
        clickCell(g, 2, clicked[i], i == 0 ? Qt::NoModifier : Qt::ControlModifier);
    QTest::mouseClick(map ? static_cast<QWidget *>(w->pnShowMap) : w->pnExport, Qt::LeftButton);
    QCOMPARE(m_calls, 1);
    QStringList handed;
    for (const TScan *s : m_handedOver)
        handed << s->Eid;
    QCOMPARE(handed, expected);
    if (!map)
        QCOMPARE(m_exportSession, AllScansSession.get());
    QVERIFY(f->dialogs.requests().empty());
    // The export picture does what the panel does.
    if (!map) {
        QTest::mouseClick(w->Image11, Qt::LeftButton);
        QCOMPARE(m_calls, 2);
    }
}

void TstScansPage::emptyGridHasNothingToExportOrMap_data()
{
    QTest::addColumn<bool>("map");
    QTest::newRow("export") << false;
    QTest::newRow("map") << true;
}

void TstScansPage::emptyGridHasNothingToExportOrMap()
{
    QFETCH(bool, map);
    f->start();
    TKestrunF *w = f->w();
    w->OnExportScans = [this](const TScanRefs &, TScanSession &) { ++m_calls; };
    w->OnShowScansOnMap = [this](const TScanRefs &) { ++m_calls; };
    w->ShowAllScans();
    QCOMPARE(w->pnSessionInfo->text(), QStringLiteral("0 scans in All Scans, 0 selected"));
    QCOMPARE(w->grdScans->RowCount(), 1);
    QTest::mouseClick(map ? static_cast<QWidget *>(w->pnShowMap) : w->pnExport, Qt::LeftButton);
    QCOMPARE(m_calls, 0);
    QCOMPARE(f->dialogs.messages(),
        QStringList(
            {map ? QStringLiteral("No scans to map") : QStringLiteral("No scans to export")}));
}

void TstScansPage::backToSessions()
{
    f->start();
    f->w()->ShowAllScans();
    QTest::mouseClick(f->w()->Image8, Qt::LeftButton);
    QCOMPARE(f->w()->PageControl1->currentIndex(), int(TKestrunF::PageSessions));
}

void TstScansPage::keysReachTheCommands_data()
{
    // clang-format off
    QTest::addColumn<QString>("focus"); // empty: the grid
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("exports");
    QTest::addColumn<int>("maps");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("selected");
    QTest::newRow("Ctrl+E") << "" << "Ctrl+E" << 1 << 0 << 5 << 1;
    QTest::newRow("Ctrl+M") << "" << "Ctrl+M" << 0 << 1 << 5 << 1;
    QTest::newRow("Alt+Left") << "" << "Alt+Left" << 0 << 0 << 1 << 1;
    QTest::newRow("Ctrl+M in the search box") << "edSearchScans" << "Ctrl+M" << 0 << 1 << 5 << 1;
    QTest::newRow("Space on Export") << "pnExport" << "Space" << 1 << 0 << 5 << 1;
    QTest::newRow("Enter on Show on Map") << "pnShowMap" << "Return" << 0 << 1 << 5 << 1;
    QTest::newRow("Space on Clear Selections") << "pnClearSelections" << "Space" << 0 << 0 << 5 << 0;
    QTest::newRow("Enter on the back arrow") << "Image8" << "Return" << 0 << 0 << 1 << 1;
    // clang-format on
}

void TstScansPage::keysReachTheCommands()
{
    QFETCH(QString, focus);
    QFETCH(QString, keys);
    QFETCH(int, exports);
    QFETCH(int, maps);
    QFETCH(int, page);
    QFETCH(int, selected);
    seed();
    f->start();
    TKestrunF *w = f->w();
    int exported = 0, mapped = 0;
    w->OnExportScans = [&](const TScanRefs &scans, TScanSession &) {
        ++exported;
        QCOMPARE(int(scans.size()), 1);
    };
    w->OnShowScansOnMap = [&](const TScanRefs &) { ++mapped; };
    w->ShowAllScans();
    clickCell(w->grdScans, 1, 2);
    QWidget *target
        = focus.isEmpty() ? static_cast<QWidget *>(w->grdScans) : w->findChild<QWidget *>(focus);
    QVERIFY(target);
    QVERIFY(target->focusPolicy() & Qt::TabFocus);
    target->setFocus();
    QTest::keySequence(target, QKeySequence::fromString(keys));
    QCOMPARE(exported, exports);
    QCOMPARE(mapped, maps);
    QCOMPARE(w->PageControl1->currentIndex(), page);
    QCOMPARE(w->grdScans->SelectedRowCount(), selected);
    // The Scans page's keys do nothing elsewhere.
    w->GotoMainPage(TKestrunF::PageSessions);
    QTest::keySequence(w, QKeySequence::fromString(keys));
    QCOMPARE(exported + mapped, exports + maps);
    QCOMPARE(w->PageControl1->currentIndex(), int(TKestrunF::PageSessions));
}

// A name typed on a phone is text: "<b>" in it is shown, not obeyed.
void TstScansPage::markupInANameIsShownAsTyped()
{
    const QString name = QStringLiteral("<b>Pen</b> &lt;4");
    QVERIFY(dbOpenScans(f->db()));
    QVERIFY(dbInsert(makeSession(f->email, uniqueName("m-"), name, 1, 45010.5)));
    dbClose();
    f->start();
    TKestrunF *w = f->w();
    w->ShowSessionScans(ScanSessionList[0].get());
    const QString line = QStringLiteral("1 scans in %1, 0 selected").arg(name);
    QCOMPARE(w->pnSessionInfo->text(), line);
    // As markup it would be drawn as "Pen <4", far narrower than the text itself.
    QVERIFY(w->pnSessionInfo->sizeHint().width()
        >= w->pnSessionInfo->fontMetrics().horizontalAdvance(line));
}

KESTRUN_UI_TEST_MAIN(TstScansPage)
#include "tst_scanspage.moc"
