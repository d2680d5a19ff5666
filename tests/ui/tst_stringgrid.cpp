/*
 * Tests TStringGrid through small grids built by gridOver. Each fill maps record indices through
 * per-column text functions, and the tests drive header clicks, mouse clicks, filter text and
 * model calls. They read the results back through Cells, RowCount, the selection mask and the
 * grid's signals. Row 0 is the header, so data rows run from 1 to RowCount()-1. Several cases
 * check that sorting and filtering move rows but keep each row tied to its record, seen through
 * the hidden index column, RecordOfRow and the selection.
 */
#include "PagesFixture.h"
#include "UiTestMain.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QSignalSpy>

namespace {
// A grid over a list of texts: column 0 the hidden index, column 1 the text, column 2 a
// button on every other record, column 3 a check box.
std::unique_ptr<TStringGrid> gridOver(const QStringList &values, bool buttons = false)
{
    auto g = std::make_unique<TStringGrid>();
    // Fills, sorts and edits keep Qt's model rules.
    new QAbstractItemModelTester(
        g->model(), QAbstractItemModelTester::FailureReportingMode::QtTest, g.get());
    g->resize(600, 400);
    std::vector<GridColumn> cols(buttons ? 4 : 2);
    cols[0] = {QStringLiteral("Index"), [](int i) { return QString::number(i); }};
    cols[1] = {QStringLiteral("Value"), [values](int i) { return values[i]; }};
    if (buttons) {
        // Only even records (0, 2, ...) get a caption, so in a three-record grid rows 1 and 3 show
        // a button and row 2 has none.
        cols[2].button = [](int i) { return i % 2 == 0 ? QStringLiteral(" Press ") : QString(); };
        cols[3].header = QStringLiteral("Tick");
        cols[3].checkBox = true;
    }
    // Records are filled in their own order, 0 to n-1, so before any sort grid row r shows record
    // r-1.
    std::vector<int> rows(size_t(values.size()));
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = int(i);
    g->fill(std::move(cols), std::move(rows));
    // With column 0 hidden, the index stays out of the filter and out of the column numbers the
    // signals report, as later cases check.
    g->HideColumn(0);
    // The 8 is the extra width per column that the width test checks for as its lower bound.
    g->AutoSizeColumns(8);
    g->show();
    return g;
}

// Reads one column's texts top to bottom as shown; row 0 holds the header and is left out.
QStringList column(const TStringGrid &g, int col)
{
    QStringList out;
    for (int r = 1; r < g.RowCount(); ++r)
        out << g.Cells(col, r);
    return out;
}
} // namespace

class TstStringGrid : public QObject
{
    Q_OBJECT

private slots:
    void headerClickSortsByRecognisedFormat_data();
    void headerClickSortsByRecognisedFormat();
    void sortKeyWinsOverText();
    void rowSelection();
    void selectionFollowsItsRecordsThroughASort();
    void paintedButtonsReportVisibleColumns();
    void checkBoxes();
    void hoverRowAndHints();
    void widthsFitContentFromASample();
    void inPlaceEditsLastUntilTheNextFill();
    void filterShowsRowsContainingTheText_data();
    void filterShowsRowsContainingTheText();
    void sortAndFilterKeepRowsWithTheirRecords();
};

void TstStringGrid::headerClickSortsByRecognisedFormat_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QStringList>("ascending");
    // A blank sorts before every number, and numbers compare by value, so "9" precedes "10" and
    // "-1.5" precedes both.
    QTest::newRow("numbers") << QStringList {"10", "9", "-1.5", "100", ""} << QStringList {"", "-1.5", "9", "10", "100"};
    // Month/day compares first and then the time, so on 12/01 the 12:30 AM text comes before the
    // 01:00 PM one; a time with seconds is read too.
    QTest::newRow("dates") << QStringList {"12/01 01:00 PM", "02/03 09:00 AM", "12/01 12:30 AM", "02/03 11:59:59 AM"} << QStringList {"02/03 09:00 AM", "02/03 11:59:59 AM", "12/01 12:30 AM", "12/01 01:00 PM"};
    // With "10 yards" not a number the values compare as text, and "10 yards" comes first.
    QTest::newRow("text") << QStringList {"pen b", "Pen A", "10 yards", "pen c"} << QStringList {"10 yards", "Pen A", "pen b", "pen c"};
    // clang-format on
}

void TstStringGrid::headerClickSortsByRecognisedFormat()
{
    QFETCH(QStringList, values);
    QFETCH(QStringList, ascending);
    auto g = gridOver(values);
    // The first click sorts ascending; a second click on the same header reverses the order and
    // turns the indicator to descending.
    clickHeader(g.get(), 1);
    QCOMPARE(column(*g, 1), ascending);
    // The hidden index still names each row's record.
    for (int r = 1; r < g->RowCount(); ++r)
        QCOMPARE(values[g->Cells(0, r).toInt()], g->Cells(1, r));
    QVERIFY(g->horizontalHeader()->isSortIndicatorShown());
    clickHeader(g.get(), 1);
    QStringList descending = ascending;
    std::reverse(descending.begin(), descending.end());
    QCOMPARE(column(*g, 1), descending);
    QCOMPARE(g->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
}

void TstStringGrid::sortKeyWinsOverText()
{
    // Year-less date texts across a new year: the value sorts, not the text.
    const std::vector<double> dates {45292.5, 45291.5, 45293.5}; // 2024-01-01, 2023-12-31, ...
    TStringGrid g;
    std::vector<GridColumn> cols(2);
    cols[0] = {QStringLiteral("Index"), [](int i) { return QString::number(i); }};
    // The fourth member supplies the sort key and the third is left empty; ascending by key gives
    // records 1 (45291.5), 0 (45292.5), 2 (45293.5), whatever the year-less texts say.
    cols[1]
        = {QStringLiteral("Date"), [dates](int i) { return gridDateText(dates[size_t(i)], false); },
            {}, [dates](int i) { return dates[size_t(i)]; }};
    g.fill(std::move(cols), {0, 1, 2});
    g.SortByColumn(1, Qt::AscendingOrder);
    QCOMPARE(column(g, 0), QStringList({"1", "0", "2"}));
    QCOMPARE(g.Cells(1, 1), QStringLiteral("12/31 12:00 PM"));
}

void TstStringGrid::rowSelection()
{
    auto g = gridOver({"a", "b", "c", "d", "e", "f"});
    g->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QSignalSpy changed(g.get(), &TStringGrid::SelectionChanged);
    clickCell(g.get(), 1, 2);
    QCOMPARE(g->SelectedRowCount(), 1);
    QVERIFY(g->RowSelected(2));
    clickCell(g.get(), 1, 4, Qt::ShiftModifier); // range 2..4
    QCOMPARE(g->SelectedRowCount(), 3);
    // Ctrl adds row 6, making four rows, then Ctrl on row 3 removes it, leaving rows 2, 4 and 6.
    clickCell(g.get(), 1, 6, Qt::ControlModifier); // disjunct
    clickCell(g.get(), 1, 3, Qt::ControlModifier); // and one taken out again
    QCOMPARE(g->SelectedRowCount(), 3);
    const std::vector<char> mask = g->selectedMask();
    // One entry per shown data row, position 0 for grid row 1, so rows 2, 4 and 6 become positions
    // 1, 3 and 5.
    QCOMPARE(mask, (std::vector<char> {0, 1, 0, 1, 0, 1}));
    // At least one signal for each of the four clicks so far.
    QVERIFY(changed.count() >= 4);
    clickCell(g.get(), 1, 1); // a plain click starts over
    QCOMPARE(g->SelectedRowCount(), 1);
    g->ClearRowSelect();
    QCOMPARE(g->SelectedRowCount(), 0);
}

void TstStringGrid::selectionFollowsItsRecordsThroughASort()
{
    auto g = gridOver({"30", "10", "20", "40"});
    g->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // SelectRows takes grid rows; the ascending sort moves "30" to row 3 and "40" to row 4, and
    // the mask follows them there.
    g->SelectRows({1, 4}); // "30" and "40"
    clickHeader(g.get(), 1);
    QCOMPARE(column(*g, 1), QStringList({"10", "20", "30", "40"}));
    QCOMPARE(g->selectedMask(), (std::vector<char> {0, 0, 1, 1}));
}

void TstStringGrid::paintedButtonsReportVisibleColumns()
{
    auto g = gridOver({"a", "b", "c"}, true);
    // Painted, not a widget per cell.
    QVERIFY(!g->indexWidget(g->cellIndex(2, 1)));
    QCOMPARE(g->Cells(2, 1), QStringLiteral(" Press "));
    QCOMPARE(g->Cells(2, 2), QString());
    // Row 2 holds record 1, whose caption is empty, so it has no button rect.
    QVERIFY(!g->buttonRect(2, 2).isValid());
    QSignalSpy clicks(g.get(), &TStringGrid::ButtonClick);
    QSignalSpy cells(g.get(), &TStringGrid::ClickCell);
    // The button sits in real column 2; with column 0 hidden the signal reports column 1, together
    // with the shown row, 3.
    clickButton(g.get(), 2, 3);
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(clicks[0][0].toInt(), 1); // visible column: the hidden index is not counted
    QCOMPARE(clicks[0][1].toInt(), 3);
    QCOMPARE(g->SelectedRowCount(), 0); // a button press leaves the selection alone
    // A press that leaves the button is no click; a cell without a button is a cell click.
    QTest::mousePress(g->viewport(), Qt::LeftButton, {}, g->buttonRect(2, 1).center());
    // Released over another cell, so no ButtonClick is emitted.
    QTest::mouseRelease(g->viewport(), Qt::LeftButton, {}, cellCentre(g.get(), 1, 1));
    QCOMPARE(clicks.count(), 1);
    // Row 2 has no button, so the click in column 2 comes out as a ClickCell instead.
    clickCell(g.get(), 2, 2);
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(cells.count(), 1);
    QCOMPARE(cells[0][0].toInt(), 2);
    QCOMPARE(cells[0][1].toInt(), 1);
    QVERIFY(!g->grab().isNull()); // painting the buttons works
}

void TstStringGrid::checkBoxes()
{
    auto g = gridOver({"a", "b", "c"}, true);
    QSignalSpy changed(g.get(), &TStringGrid::CheckBoxChange);
    // Record 1 ("b") in row 2 is ticked through the model, as a view would do it, and the grid
    // reports that as CheckBoxChange.
    QVERIFY(g->model()->setData(g->cellIndex(3, 2), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(g->gridModel()->checkedCount(3), 1);
    // Column 1 holds text, so no ticks are counted there.
    QCOMPARE(g->gridModel()->checkedCount(1), 0); // no check boxes there
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].toInt(), 2);
    QCOMPARE(changed[0][1].toInt(), 2);
    QCOMPARE(changed[0][2].toBool(), true);
    // The tick belongs to its record, wherever a sort puts it.
    g->SortByColumn(1, Qt::DescendingOrder);
    QCOMPARE(g->Cells(1, 2), QStringLiteral("b"));
    QCOMPARE(g->cellIndex(3, 2).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
}

void TstStringGrid::hoverRowAndHints()
{
    auto g = gridOver({"a", "b", "c"});
    // -1 before the mouse has entered any row.
    QCOMPARE(g->hoverRow(), -1);
    QTest::mouseMove(g->viewport(), cellCentre(g.get(), 1, 2));
    // QTRY_COMPARE retries until the move has been handled.
    QTRY_COMPARE(g->hoverRow(), 2);
    // With no OnGridHint set, the hint is empty.
    QCOMPARE(g->hintAt(cellCentre(g.get(), 1, 2)), QString());
    g->OnGridHint = [](int ARow, int ACol, QString &hint) {
        hint = QStringLiteral("row %1 col %2").arg(ARow).arg(ACol);
    };
    // The point lies in real column 1; the handler gets the visible column, 0, since the hidden
    // index is not counted, and row 3.
    QCOMPARE(g->hintAt(cellCentre(g.get(), 1, 3)), QStringLiteral("row 3 col 0"));
}

void TstStringGrid::widthsFitContentFromASample()
{
    auto g = gridOver({"x", "a much longer text here", "y"});
    const QFontMetrics fm(g->font());
    // The shown width must hold the longest text plus the 8 from AutoSizeColumns, with at most 12
    // pixels more.
    QVERIFY(
        g->columnWidth(0) >= fm.horizontalAdvance(QStringLiteral("a much longer text here")) + 8);
    QVERIFY(
        g->columnWidth(0) <= fm.horizontalAdvance(QStringLiteral("a much longer text here")) + 20);

    // 200,000 rows: only a sample is measured, so it stays quick; the first and last row
    // are in the sample.
    QStringList many;
    for (int i = 0; i < 200000; ++i)
        many << QStringLiteral("r%1").arg(i % 100);
    many.last() = QStringLiteral("the widest row of them all, at the end");
    auto big = gridOver(many);
    QElapsedTimer t;
    t.start();
    // Timed on its own, after gridOver has already sized once, so only AutoSizeColumns is
    // measured.
    big->AutoSizeColumns(8);
    QVERIFY2(t.elapsed() < 500, qPrintable(QString::number(t.elapsed())));
    QVERIFY(big->columnWidth(0) >= fm.horizontalAdvance(many.last()) + 8);
    // 200,000 records plus the header row.
    QCOMPARE(big->RowCount(), 200001);
}

void TstStringGrid::inPlaceEditsLastUntilTheNextFill()
{
    auto g = gridOver({"a", "b"});
    // Edits are refused until the model is made editable.
    g->gridModel()->setEditable(true);
    QVERIFY(g->model()->setData(g->cellIndex(1, 1), QStringLiteral("typed"), Qt::EditRole));
    QCOMPARE(g->Cells(1, 1), QStringLiteral("typed"));
    std::vector<GridColumn> cols(2);
    cols[1] = {QStringLiteral("Value"), [](int) { return QStringLiteral("stored"); }};
    // Column 0 is left default here; the new fill drops the typed text and reads the column
    // functions again.
    g->fill(std::move(cols), {0, 1});
    QCOMPARE(g->Cells(1, 1), QStringLiteral("stored"));
}

void TstStringGrid::filterShowsRowsContainingTheText_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("none") << "" << QStringList {"Pen A", "pen b", "Cow 10", "Bull 7", "cow 2"};
    // The match ignores case: "COW" finds "Cow 10" and "cow 2".
    QTest::newRow("any case") << "COW" << QStringList {"Cow 10", "cow 2"};
    // The text is trimmed before matching, so " pen " matches as "pen".
    QTest::newRow("blanks around") << " pen " << QStringList {"Pen A", "pen b"};
    // "1" is the hidden index of "pen b": hidden columns are not searched.
    QTest::newRow("hidden index") << "1" << QStringList {"Cow 10"};
    // Button captions are not searched, so no row matches "Press".
    QTest::newRow("button caption") << "Press" << QStringList {};
    QTest::newRow("no match") << "sheep" << QStringList {};
    // clang-format on
}

void TstStringGrid::filterShowsRowsContainingTheText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, shown);
    auto g = gridOver({"Pen A", "pen b", "Cow 10", "Bull 7", "cow 2"}, true);
    QSignalSpy changed(g.get(), &TStringGrid::FilterChanged);
    g->setFilterText(text);
    QCOMPARE(column(*g, 1), shown);
    // One header row plus the rows shown, while TotalRowCount counts all five records whatever the
    // filter.
    QCOMPARE(g->RowCount(), shown.size() + 1);
    QCOMPARE(g->TotalRowCount(), 5);
    QCOMPARE(g->isFiltered(), !text.trimmed().isEmpty());
    // A blank text leaves the grid unfiltered and emits no FilterChanged; any other text emits it
    // once.
    QCOMPARE(changed.count(), text.trimmed().isEmpty() ? 0 : 1);
    for (int r = 1; r < g->RowCount(); ++r)
        QCOMPARE(g->RecordOfRow(r), g->Cells(0, r).toInt());
    g->setFilterText(QString());
    // Clearing the text brings back all five rows plus the header.
    QCOMPARE(g->RowCount(), 6);
}

void TstStringGrid::sortAndFilterKeepRowsWithTheirRecords()
{
    auto g = gridOver({"b1", "a2", "c3", "a4", "b5"}, true);
    g->setSelectionMode(QAbstractItemView::ExtendedSelection);
    clickHeader(g.get(), 1);
    clickHeader(g.get(), 1); // descending
    // Descending text order; the records are b1=0, a2=1, c3=2, a4=3, b5=4.
    QCOMPARE(column(*g, 1), QStringList({"c3", "b5", "b1", "a4", "a2"}));
    g->setFilterText(QStringLiteral("B"));
    // "B" matches case-insensitively, and the descending order is kept.
    QCOMPARE(column(*g, 1), QStringList({"b5", "b1"}));
    // b5 is record 4 and b1 record 0; row 3 is past the rows shown, so -1.
    QCOMPARE(g->RecordOfRow(1), 4);
    QCOMPARE(g->RecordOfRow(2), 0);
    QCOMPARE(g->RecordOfRow(3), -1);
    // Buttons, clicks and selection speak of the rows shown.
    QCOMPARE(g->Cells(2, 2), QStringLiteral(" Press "));
    QSignalSpy clicks(g.get(), &TStringGrid::ButtonClick);
    clickButton(g.get(), 2, 2);
    QCOMPARE(clicks.count(), 1);
    // The signal gives the shown row, 2, which maps back to record 0.
    QCOMPARE(g->RecordOfRow(clicks[0][1].toInt()), 0);
    clickCell(g.get(), 1, 2);
    // The mask covers only the two rows shown.
    QCOMPARE(g->selectedMask(), (std::vector<char> {0, 1}));
    // A row stays selected while it is shown; the sort outlasts the filter.
    g->setFilterText(QStringLiteral("1"));
    // Among the texts only "b1" contains "1"; hidden indices are not searched.
    QCOMPARE(column(*g, 1), QStringList({"b1"}));
    QCOMPARE(g->SelectedRowCount(), 1);
    g->setFilterText(QString());
    QCOMPARE(column(*g, 1), QStringList({"c3", "b5", "b1", "a4", "a2"}));
    // b1 is back in row 3 of the full descending list and still selected.
    QCOMPARE(g->selectedMask(), (std::vector<char> {0, 0, 1, 0, 0}));
    // Sorting a filtered grid sorts the rows shown; ties keep the fill order.
    g->setFilterText(QStringLiteral("a"));
    // The third click on the header makes the order ascending: a2, a4.
    clickHeader(g.get(), 1);
    QCOMPARE(column(*g, 1), QStringList({"a2", "a4"}));
    // A new fill keeps the text and applies it to the new rows, in fill order.
    std::vector<GridColumn> cols(2);
    cols[0] = {QStringLiteral("Index"), [](int i) { return QString::number(i); }};
    cols[1] = {QStringLiteral("Value"), [](int i) { return QStringLiteral("a%1").arg(9 - i); }};
    g->fill(std::move(cols), {0, 1, 2});
    g->HideColumn(0);
    // a9, a8 and a7 all contain "a", so all three show.
    QCOMPARE(column(*g, 1), QStringList({"a9", "a8", "a7"}));
    QCOMPARE(g->filterText(), QStringLiteral("a"));
}

KESTRUN_UI_TEST_MAIN(TstStringGrid)
#include "tst_stringgrid.moc"
