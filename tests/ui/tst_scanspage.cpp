/*
 * Drives the Scans page of the main window with clicks, keys and typed text, and checks the grid,
 * the status line and the export and map callbacks against a small seeded database. Each test
 * function or data row gets a fresh PagesFixture from init. Most tests then call seed() or write
 * their own rows, and only then call start() and reach the window through w(). Export and map
 * hooks are replaced by lambdas that count calls and copy out the scans handed to them, into
 * members that init resets.
 */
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
    void selectionOutlastsSearchAndSort_data();
    void selectionOutlastsSearchAndSort();
    void backToSessions();
    void keysReachTheCommands_data();
    void keysReachTheCommands();
    void markupInANameIsShownAsTyped();
    void currentVisibleIdBesideTheScans();
    void tabLeavesTheGrid();

private:
    void seed();

    // Rebuilt by init and dropped by cleanup, so no window or database state carries from one test
    // function or data row into the next.
    std::unique_ptr<PagesFixture> f;
    // Session IDs made by uniqueName in seed(); the seeded scans point at their sessions through
    // them.
    QString m_pen1, m_pen2;
    // Scans copied out of the latest export or map callback, in the order the page passed them;
    // tests turn them into EIDs and compare with the expected list.
    std::vector<const TScan *> m_handedOver;
    // Session given to the latest export callback; from All Scans it must be the workspace's
    // allScansSession.
    const TScanSession *m_exportSession = nullptr;
    // Callback count, so a test can prove that a click fired exactly once or, on an empty grid,
    // never.
    int m_calls = 0;
};

void TstScansPage::init()
{
    // Qt Test calls init before each test function and each data row, so the counters and captured
    // scans are cleared here as well.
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
    // 7 and 2 are the sessions' recorded counts; the status line quotes them even though Pen 1
    // gets only two stored scans.
    QVERIFY(dbInsert(makeSession(f->email, m_pen1, QStringLiteral("Pen 1"), 7, 45010.5)));
    QVERIFY(dbInsert(makeSession(f->email, m_pen2, QStringLiteral("Pen 2"), 2, 45009.5)));
    // By date, newest first, these come out as 030 (45010.9), 010 (45010.8), 040 (45009.7), 020
    // (45000.5), the unsorted All Scans order. Their last arguments show up as VisID V3, V2, V1
    // and V9.
    QVERIFY(dbInsert(makeScan(m_pen1, QStringLiteral("982000000000030"), 45010.9, 3)));
    QVERIFY(dbInsert(makeScan(m_pen1, QStringLiteral("982000000000010"), 45010.8, 2)));
    QVERIFY(dbInsert(makeScan(m_pen2, QStringLiteral("982000000000040"), 45009.7, 1)));
    // No session has the ID gone, so this scan's Session cell is empty and a search for a pen name
    // never finds it.
    QVERIFY(
        dbInsert(makeScan(QStringLiteral("gone"), QStringLiteral("982000000000020"), 45000.5, 9)));
    // Closed before start(), which the fixture's window is started with afterwards.
    dbClose();
}

void TstScansPage::allScansViewHasTheSessionColumn()
{
    seed();
    f->start();
    TKestrunF *w = f->w();
    QTest::mouseClick(w->navScans, Qt::LeftButton);
    QCOMPARE(w->pages->currentIndex(), int(TKestrunF::PageScans));
    // Before any selection change, the line uses the "N scans in X, 0 selected" form.
    QCOMPARE(w->scansPage->sessionInfo->text(), QStringLiteral("4 scans in All Scans, 0 selected"));
    QCOMPARE(w->workspace().currentSession(), &w->workspace().allScansSession());
    QCOMPARE(w->workspace().allScansSession().Count, 4);
    TStringGrid *g = w->scansPage->grid;
    QStringList headers;
    // Row 0 of the grid holds the column titles.
    for (int c = 0; c < g->ColCount(); ++c)
        headers << g->Cells(c, 0);
    QCOMPARE(headers,
        QStringList({"Index", "EID", "VisID", "Current VisID", "Date", "Value 1", "Value 2",
            "Value 3", "Sequence", "Session"}));
    // Index is kept as column 0 but hidden, so EID is the first column seen.
    QVERIFY(g->IsColumnHidden(0));
    // Newest first; each scan names its session, the one of a missing session nothing.
    QCOMPARE(g->Cells(1, 1), QStringLiteral("982000000000030"));
    QCOMPARE(g->Cells(9, 1), QStringLiteral("Pen 1"));
    QCOMPARE(g->Cells(9, 3), QStringLiteral("Pen 2"));
    // Row 4 is 020, whose session is not stored.
    QCOMPARE(g->Cells(9, 4), QString());
    QCOMPARE(g->Cells(4, 1), gridDateText(45010.9, true));
    // The .9 fraction of a day is 21.6 hours, so 21:36 shows as 09:36 PM.
    QCOMPARE(g->Cells(4, 1), QStringLiteral("03/25 09:36:00 PM"));
    QCOMPARE(w->scansPage->grid->Cells(9, 3), QStringLiteral("Pen 2"));
    QCOMPARE(w->scansPage->selectedCount(), 0);
}

void TstScansPage::selectionLineAfterAChange()
{
    seed();
    f->start();
    TKestrunF *w = f->w();
    w->showAllScans();
    TStringGrid *g = w->scansPage->grid;
    clickCell(g, 1, 1);
    QCOMPARE(
        w->scansPage->sessionInfo->text(), QStringLiteral("All Scans has 4 scans, 1 selected"));
    // Ctrl adds row 3 without dropping row 1.
    clickCell(g, 2, 3, Qt::ControlModifier);
    QCOMPARE(
        w->scansPage->sessionInfo->text(), QStringLiteral("All Scans has 4 scans, 2 selected"));
    // Shift+click extends from the last clicked row, keeping the rows picked before.
    clickCell(g, 1, 4, Qt::ShiftModifier);
    // Rows 3 and 4 from the Shift range plus row 1 make 3.
    QCOMPARE(
        w->scansPage->sessionInfo->text(), QStringLiteral("All Scans has 4 scans, 3 selected"));
    QTest::mouseClick(w->scansPage->clearSelectionsButton, Qt::LeftButton);
    QCOMPARE(g->SelectedRowCount(), 0);
    // With nothing selected, the line drops the "selected" part altogether.
    QCOMPARE(w->scansPage->sessionInfo->text(), QStringLiteral("All Scans has 4 scans"));

    // A session's view: its recorded count, then the first change.
    w->showSessionScans(w->workspace().sessions()[0].get());
    // Pen 1 has two stored scans, but the line quotes its recorded count of 7.
    QCOMPARE(w->scansPage->sessionInfo->text(), QStringLiteral("7 scans in Pen 1, 0 selected"));
    // One session's view has no Session column, so there are 9 columns against All Scans' 10.
    QCOMPARE(g->ColCount(), 9);
    clickCell(g, 1, 2);
    QCOMPARE(w->scansPage->sessionInfo->text(), QStringLiteral("Pen 1 has 7 scans, 1 selected"));
    QTest::mouseClick(w->scansPage->clearSelectionsButton, Qt::LeftButton);
    QCOMPARE(w->scansPage->sessionInfo->text(), QStringLiteral("Pen 1 has 7 scans"));
}

void TstScansPage::searchShowsMatchingRowsAndTheLineCountsThem()
{
    seed();
    f->start();
    TKestrunF *w = f->w();
    w->showAllScans();
    TStringGrid *g = w->scansPage->grid;
    QCOMPARE(w->scansPage->search->placeholderText(), QStringLiteral("Search"));
    QVERIFY(w->scansPage->search->isClearButtonEnabled());
    g->setFocus();
    // Ctrl+F is sent to the window while the grid has focus and must still move focus into the
    // box.
    QTest::keyClick(w, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->scansPage->search));
    // The session's name is searched as well as the EID.
    QTest::keyClicks(w->scansPage->search, QStringLiteral("pen 2"));
    // RowCount includes the title row, so 2 means one match; the search ignores case ("pen 2"
    // finds "Pen 2").
    QCOMPARE(g->RowCount(), 2);
    QCOMPARE(g->Cells(1, 1), QStringLiteral("982000000000040"));
    QCOMPARE(w->scansPage->sessionInfo->text(),
        QStringLiteral("All Scans has 4 scans, 1 of 4 scans shown"));
    w->scansPage->search->clear();
    // Only 982000000000010 contains "00010".
    QTest::keyClicks(w->scansPage->search, QStringLiteral("00010"));
    QCOMPARE(g->RowCount(), 2);
    clickCell(g, 1, 1);
    QCOMPARE(w->scansPage->sessionInfo->text(),
        QStringLiteral("All Scans has 4 scans, 1 selected, 1 of 4 scans shown"));
    // Escape empties the box and shows every row; a second one goes back to the grid.
    w->scansPage->search->setFocus();
    QTest::keyClick(w->scansPage->search, Qt::Key_Escape);
    QCOMPARE(w->scansPage->search->text(), QString());
    // Header plus all four scans; the scan selected under the search stays selected.
    QCOMPARE(g->RowCount(), 5);
    QCOMPARE(
        w->scansPage->sessionInfo->text(), QStringLiteral("All Scans has 4 scans, 1 selected"));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->scansPage->search));
    QTest::keyClick(w->scansPage->search, Qt::Key_Escape);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(g));
    // Another view starts with every scan shown.
    QTest::keyClicks(w->scansPage->search, QStringLiteral("pen 1"));
    w->showSessionScans(w->workspace().sessions()[1].get());
    QCOMPARE(w->scansPage->search->text(), QString());
    // Pen 2's view holds only 040, plus the title row.
    QCOMPARE(g->RowCount(), 2);
    QCOMPARE(w->scansPage->sessionInfo->text(), QStringLiteral("2 scans in Pen 2, 0 selected"));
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
    // No search and no clicks hand over every row.
    QTest::newRow("export, all rows") << false << "" << QList<int> {} << all;
    // After the EID sort, row 4 is 040 (clicked first) and row 2 is 020 (added with Ctrl). They
    // are handed over in display order, not click order.
    QTest::newRow("export, selected rows") << false << "" << QList<int> {4, 2} << QStringList {"982000000000020", "982000000000040"};
    QTest::newRow("export, rows shown") << false << "Pen 1" << QList<int> {} << pen1;
    // The search leaves 010 and 030 shown, so row 2 is now 030.
    QTest::newRow("export, selected of those shown") << false << "pen 1" << QList<int> {2} << QStringList {"982000000000030"};
    QTest::newRow("map, all rows") << true << "" << QList<int> {} << all;
    QTest::newRow("map, selected rows") << true << "" << QList<int> {4, 2} << QStringList {"982000000000020", "982000000000040"};
    // Upper-case search still matches "Pen 1".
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
    // Both hooks record what they are given, so the data rows can share one body.
    w->OnExportScans = [this](const TScanRefs &scans, TScanSession &session) {
        ++m_calls;
        m_handedOver.assign(scans.begin(), scans.end());
        m_exportSession = &session;
    };
    w->OnShowScansOnMap = [this](const TScanRefs &scans) {
        ++m_calls;
        m_handedOver.assign(scans.begin(), scans.end());
    };
    w->showAllScans();
    TStringGrid *g = w->scansPage->grid;
    // Sorting by EID first makes the row numbers in the data match a known order.
    clickHeader(g, 1); // by "EID"
    QStringList shown;
    for (int r = 1; r < g->RowCount(); ++r)
        shown << g->Cells(1, r);
    QCOMPARE(shown,
        QStringList({"982000000000010", "982000000000020", "982000000000030", "982000000000040"}));
    QTest::keyClicks(w->scansPage->search, search);
    for (int i = 0; i < clicked.size(); ++i)
        clickCell(g, 2, clicked[i], i == 0 ? Qt::NoModifier : Qt::ControlModifier);
    // The cast gives both branches of the conditional one type.
    QTest::mouseClick(
        map ? static_cast<QWidget *>(w->scansPage->showMapButton) : w->scansPage->exportButton,
        Qt::LeftButton);
    QCOMPARE(m_calls, 1);
    QStringList handed;
    for (const TScan *s : m_handedOver)
        handed << s->Eid;
    QCOMPARE(handed, expected);
    // Only export is handed a session.
    if (!map)
        QCOMPARE(m_exportSession, &w->workspace().allScansSession());
    // Rows were available, so no dialog is asked for.
    QVERIFY(f->dialogs.requests().empty());
    // The export picture does what the panel does.
    if (!map) {
        // Clicking the icon must call the export hook a second time.
        QTest::mouseClick(w->scansPage->exportIcon, Qt::LeftButton);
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
    // Nothing is seeded, so All Scans is empty.
    f->start();
    TKestrunF *w = f->w();
    w->OnExportScans = [this](const TScanRefs &, TScanSession &) { ++m_calls; };
    w->OnShowScansOnMap = [this](const TScanRefs &) { ++m_calls; };
    w->showAllScans();
    QCOMPARE(w->scansPage->sessionInfo->text(), QStringLiteral("0 scans in All Scans, 0 selected"));
    // Only the title row is left.
    QCOMPARE(w->scansPage->grid->RowCount(), 1);
    QTest::mouseClick(
        map ? static_cast<QWidget *>(w->scansPage->showMapButton) : w->scansPage->exportButton,
        Qt::LeftButton);
    // The hook is never reached; the page shows a message instead.
    QCOMPARE(m_calls, 0);
    QCOMPARE(f->dialogs.messages(),
        QStringList(
            {map ? QStringLiteral("No scans to map") : QStringLiteral("No scans to export")}));
}

void TstScansPage::selectionOutlastsSearchAndSort_data()
{
    // clang-format off
    QTest::addColumn<QString>("search");
    QTest::addColumn<QList<int>>("clicked"); // rows shown, the later ones with Ctrl; none: Ctrl+A
    QTest::addColumn<bool>("sortAfter"); // by "EID" descending once chosen
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("expected");
    // "pen 1" shows 010 and 030; Ctrl+A selects both, then Escape clears the search. Export keeps
    // the ascending EID order.
    QTest::newRow("search, select all, clear") << "pen 1" << QList<int> {} << false
        << "All Scans has 4 scans, 2 selected" << QStringList {"982000000000010", "982000000000030"};
    // "pen" shows 010, 030 and 040 (020 has no session name to match). Rows 1 and 3 are 010 and
    // 040, and the descending sort puts 040 first.
    QTest::newRow("search, select some, sort") << "pen" << QList<int> {1, 3} << true
        << "All Scans has 4 scans, 2 selected, 3 of 4 scans shown"
        << QStringList {"982000000000040", "982000000000010"};
    // All three shown rows are selected; after the sort and the clear, 020 is shown again but
    // stays unselected.
    QTest::newRow("search, select all, sort, clear") << "pen" << QList<int> {} << true
        << "All Scans has 4 scans, 3 selected"
        << QStringList {"982000000000040", "982000000000030", "982000000000010"};
    // clang-format on
}

// A selection is the rows chosen, whatever the search and the sort do to the rows shown.
void TstScansPage::selectionOutlastsSearchAndSort()
{
    QFETCH(QString, search);
    QFETCH(QList<int>, clicked);
    QFETCH(bool, sortAfter);
    QFETCH(QString, line);
    QFETCH(QStringList, expected);
    seed();
    f->start();
    TKestrunF *w = f->w();
    w->OnExportScans = [this](const TScanRefs &scans, TScanSession &) {
        ++m_calls;
        m_handedOver.assign(scans.begin(), scans.end());
    };
    // The map hook does not bump m_calls, so the export count stays 1 and only the captured size
    // is checked.
    w->OnShowScansOnMap
        = [this](const TScanRefs &scans) { m_handedOver.assign(scans.begin(), scans.end()); };
    w->showAllScans();
    TStringGrid *g = w->scansPage->grid;
    clickHeader(g, 1); // by "EID": 010, 020, 030, 040; 020 is of no stored session
    QTest::keyClicks(w->scansPage->search, search);
    // No clicks in the data means Ctrl+A on the focused grid selects every shown row.
    if (clicked.isEmpty()) {
        g->setFocus();
        QTest::keyClick(g, Qt::Key_A, Qt::ControlModifier);
    }
    for (int i = 0; i < clicked.size(); ++i)
        clickCell(g, 2, clicked[i], i == 0 ? Qt::NoModifier : Qt::ControlModifier);
    // A second click on the EID header reverses the sort to descending.
    if (sortAfter)
        clickHeader(g, 1);
    // Escape clears the search box only in the clearing cases.
    if (!line.contains(QLatin1String("shown"))) {
        w->scansPage->search->setFocus();
        QTest::keyClick(w->scansPage->search, Qt::Key_Escape);
        // Header plus all four scans, whatever was selected.
        QCOMPARE(g->RowCount(), 5);
    }
    QCOMPARE(w->scansPage->sessionInfo->text(), line);
    QCOMPARE(g->SelectedRowCount(), int(expected.size()));
    QTest::mouseClick(w->scansPage->exportButton, Qt::LeftButton);
    QCOMPARE(m_calls, 1);
    QStringList handed;
    for (const TScan *s : m_handedOver)
        handed << s->Eid;
    QCOMPARE(handed, expected);
    QTest::mouseClick(w->scansPage->showMapButton, Qt::LeftButton);
    // Map is handed as many scans as export.
    QCOMPARE(int(m_handedOver.size()), int(expected.size()));
}

void TstScansPage::backToSessions()
{
    f->start();
    f->w()->showAllScans();
    QTest::mouseClick(f->w()->scansPage->backButton, Qt::LeftButton);
    QCOMPARE(f->w()->pages->currentIndex(), int(TKestrunF::PageSessions));
}

void TstScansPage::keysReachTheCommands_data()
{
    // clang-format off
    QTest::addColumn<QString>("focus"); // empty: the grid
    QTest::addColumn<QString>("keys");
    // exports and maps are how often each hook should run after the keys.
    QTest::addColumn<int>("exports");
    QTest::addColumn<int>("maps");
    // page is the stack index expected afterwards; only the two rows that go back expect a
    // different one.
    QTest::addColumn<int>("page");
    // selected is the selected row count afterwards; only Clear Selections drops it to 0.
    QTest::addColumn<int>("selected");
    QTest::newRow("Ctrl+E") << "" << "Ctrl+E" << 1 << 0 << 5 << 1;
    QTest::newRow("Ctrl+M") << "" << "Ctrl+M" << 0 << 1 << 5 << 1;
    QTest::newRow("Alt+Left") << "" << "Alt+Left" << 0 << 0 << 1 << 1;
    // Ctrl+M still maps while the search box has focus.
    QTest::newRow("Ctrl+M in the search box") << "searchScans" << "Ctrl+M" << 0 << 1 << 5 << 1;
    QTest::newRow("Space on Export") << "exportButton" << "Space" << 1 << 0 << 5 << 1;
    QTest::newRow("Enter on Show on Map") << "showMapButton" << "Return" << 0 << 1 << 5 << 1;
    QTest::newRow("Space on Clear Selections") << "clearSelectionsButton" << "Space" << 0 << 0 << 5 << 0;
    QTest::newRow("Enter on the back arrow") << "backButton" << "Return" << 0 << 0 << 1 << 1;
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
    // Captured by reference; one row is clicked below, so every export must get exactly one scan.
    w->OnExportScans = [&](const TScanRefs &scans, TScanSession &) {
        ++exported;
        QCOMPARE(int(scans.size()), 1);
    };
    w->OnShowScansOnMap = [&](const TScanRefs &) { ++mapped; };
    w->showAllScans();
    // Clicks row 2 in date order, which is 010.
    clickCell(w->scansPage->grid, 1, 2);
    QWidget *target = focus.isEmpty() ? static_cast<QWidget *>(w->scansPage->grid)
                                      : w->findChild<QWidget *>(focus);
    QVERIFY(target);
    // Each target must be reachable with Tab, or keyboard users could not reach it to press these
    // keys.
    QVERIFY(target->focusPolicy() & Qt::TabFocus);
    target->setFocus();
    QTest::keySequence(target, QKeySequence::fromString(keys));
    QCOMPARE(exported, exports);
    QCOMPARE(mapped, maps);
    QCOMPARE(w->pages->currentIndex(), page);
    QCOMPARE(w->scansPage->grid->SelectedRowCount(), selected);
    // The Scans page's keys do nothing elsewhere.
    w->showPage(TKestrunF::PageSessions);
    QTest::keySequence(w, QKeySequence::fromString(keys));
    // Totals unchanged: no hook ran a second time.
    QCOMPARE(exported + mapped, exports + maps);
    QCOMPARE(w->pages->currentIndex(), int(TKestrunF::PageSessions));
}

// A name typed on a phone is text: "<b>" in it is shown, not obeyed.
void TstScansPage::markupInANameIsShownAsTyped()
{
    const QString name = QStringLiteral("<b>Pen</b> &lt;4");
    QVERIFY(dbOpenScans(f->db()));
    // Recorded count 1 with no scans stored; no seed, so this is the only session.
    QVERIFY(dbInsert(makeSession(f->email, uniqueName("m-"), name, 1, 45010.5)));
    dbClose();
    f->start();
    TKestrunF *w = f->w();
    w->showSessionScans(w->workspace().sessions()[0].get());
    // arg inserts the name literally, markup and entity included.
    const QString line = QStringLiteral("1 scans in %1, 0 selected").arg(name);
    QCOMPARE(w->scansPage->sessionInfo->text(), line);
    // As markup it would be drawn as "Pen <4", far narrower than the text itself.
    QVERIFY(w->scansPage->sessionInfo->sizeHint().width()
        >= w->scansPage->sessionInfo->fontMetrics().horizontalAdvance(line));
}

// The lookup's visible ID was corrected after the scans: the grid shows both, and the export
// dialog is given the lookups.
void TstScansPage::currentVisibleIdBesideTheScans()
{
    seed();
    QVERIFY(dbOpenScans(f->db()));
    // 030's current visible ID differs from its scanned V3.
    QVERIFY(dbInsert(
        makeLookup(f->email, QStringLiteral("982000000000030"), QStringLiteral("TAG 30"))));
    // An empty current ID leaves the Current VisID cell blank, as for scans without a lookup.
    QVERIFY(dbInsert(makeLookup(f->email, QStringLiteral("982000000000040"), QString())));
    dbClose();
    f->start();
    TKestrunF *w = f->w();
    w->showAllScans();
    TStringGrid *g = w->scansPage->grid;
    QCOMPARE(g->Cells(3, 0), QStringLiteral("Current VisID"));
    QStringList rows;
    for (int r = 1; r < g->RowCount(); ++r)
        rows << g->Cells(1, r) + QLatin1Char(' ') + g->Cells(2, r) + QLatin1Char('|')
                + g->Cells(3, r);
    // Sorted so the check does not depend on the grid's date order.
    rows.sort();
    QCOMPARE(rows,
        QStringList({"982000000000010 V2|", "982000000000020 V9|", "982000000000030 V3|TAG 30",
            "982000000000040 V1|"}));
    // The search finds the current one too.
    QTest::keyClicks(w->scansPage->search, QStringLiteral("tag 30"));
    // One match plus the title row: the search also looks at Current VisID, ignoring case.
    QCOMPARE(g->RowCount(), 2);
    QCOMPARE(g->Cells(1, 1), QStringLiteral("982000000000030"));
}

// Tab and Shift+Tab go from the grid to the controls around it; arrows walk the rows.
void TstScansPage::tabLeavesTheGrid()
{
    seed();
    f->start();
    TKestrunF *w = f->w();
    w->showAllScans();
    // Focus changes and focusWidget() are checked only once the window is active.
    QVERIFY(QTest::qWaitForWindowActive(w));
    TStringGrid *g = w->scansPage->grid;
    g->setFocus(Qt::TabFocusReason);
    // Start from model row 0 so the Down key has a known row to move from.
    g->setCurrentIndex(g->model()->index(0, 0));
    QTest::keyClick(g, Qt::Key_Down);
    QCOMPARE(g->currentIndex().row(), 1);
    // Tab leaves the grid instead of moving between cells.
    QTest::keyClick(g, Qt::Key_Tab);
    QWidget *next = QApplication::focusWidget();
    QVERIFY(next && next != g);
    // Backtab from the next control comes back to the grid.
    QTest::keyClick(next, Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(g));
    // Backtab from the grid goes to a control before it.
    QTest::keyClick(g, Qt::Key_Backtab);
    QVERIFY(QApplication::focusWidget() != g);
}

KESTRUN_UI_TEST_MAIN(TstScansPage)
#include "tst_scanspage.moc"
