#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>
#include <vector>

class QTimer;

// One column of a TStringGrid. Cells are asked for by record position (the number the
// hidden index column shows), so a list of 200,000 records is never turned into texts as a
// whole; only the cells on screen, the sampled ones and a sorted column are.
struct GridColumn
{
    QString header;
    std::function<QString(int record)> text;
    // The caption of a button painted in the cell; empty for no button.
    std::function<QString(int record)> button;
    // What a header click sorts by; without it the column's texts are recognised as
    // numbers, dates or text.
    std::function<double(int record)> sortKey;
    bool checkBox = false;
    // What a screen reader says for the header (the header shown otherwise) and for a cell (a
    // button's caption or the cell's text otherwise): "Archive session North" says more than
    // " Archive ".
    QString accessibleHeader;
    std::function<QString(int record)> accessibleText;
};

class TGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Rows in fill order, each showing the record at that position of the caller's list.
    void fill(std::vector<GridColumn> columns, std::vector<int> records);
    // Turns every cell into stored text, so the grid no longer reads the caller's list.
    void freeze();
    void clear();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Rows of this model are items in fill order; the grid's proxy sorts and filters them.
    int recordAt(int row) const { return m_records[size_t(row)]; }
    QString text(int row, int column) const;
    QString buttonCaption(int row, int column) const;
    bool checked(int row, int column) const;
    int checkedCount(int column) const;
    const GridColumn &column(int c) const { return m_columns[size_t(c)]; }
    void setEditable(bool on) { m_editable = on; }

    enum class SortKind { Number, Date, Text };
    // How a header click on the column would compare its cells.
    SortKind recognise(int column) const;
    // What a sort on the column compares: a number per row, or (for text) the row's text.
    SortKind sortKeys(int column, std::vector<double> &keys, std::vector<QString> &texts) const;

signals:
    void checkBoxChanged(int row, int column, bool state);

private:
    std::vector<GridColumn> m_columns;
    std::vector<int> m_records; // by item (fill order)
    QHash<qint64, QString> m_edited; // in-place edits by item and column
    QHash<qint64, bool> m_checked;
    bool m_editable = false;
};

// Between the grid's model and its view: the rows shown, in the order shown. A row is shown
// when the search text occurs, in any case, in one of its visible text columns.
class TGridProxy : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit TGridProxy(TGridModel *source, QObject *parent = nullptr);

    // Hidden columns are left out of the view altogether, so screen readers do not meet them.
    // Every one of count columns shown; the caller resets the source model next.
    void showAllColumns(int count);
    // False when it was hidden already or there is no such column.
    bool hideColumn(int column);
    bool isColumnHidden(int column) const;
    // The columns searched; the texts are read again at the next search.
    void setSearchColumns(std::vector<int> columns);
    // True when the rows shown changed.
    bool setSearchText(const QString &text);
    const QString &searchText() const { return m_text; }
    // Sorts by the column's recognised format or sort key; ties keep the fill order.
    void sortByColumn(int column, int viewColumn, Qt::SortOrder order);
    // Back to the fill order.
    void unsort();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool filterAcceptsColumn(int sourceColumn, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    void forgetTexts()
    {
        m_haystack.clear();
        m_rowEnds.clear();
    }

    TGridModel *m_grid;
    QString m_text; // as given, trimmed
    QByteArray m_needle; // case-folded, UTF-8
    std::vector<int> m_searchColumns;
    std::vector<char> m_hidden; // by source column
    // Every row's searched texts, case-folded, in UTF-8, each followed by a line break (which a
    // search text cannot hold), one row after another; made at the first search after a fill.
    // One block rather than a string per row: half the memory with 200,000 rows.
    mutable QByteArray m_haystack;
    mutable std::vector<qsizetype> m_rowEnds; // where each row's texts end in m_haystack
    TGridModel::SortKind m_kind = TGridModel::SortKind::Number;
    std::vector<double> m_keys;
    std::vector<QString> m_texts;
};

// The grid of the main window's pages: a string grid with painted cell buttons, check
// boxes, hidden columns, header-click sorting, row selection and a hover highlight.
// Rows are numbered as the handlers expect: row 0 is the header, data rows start at 1.
// Events report columns by visible position (hidden columns not counted).
class TStringGrid : public QTableView
{
    Q_OBJECT
public:
    explicit TStringGrid(QWidget *parent = nullptr);

    TGridModel *gridModel() const { return m_model; }
    // Fills the grid; the search text stays and applies to the new rows.
    void fill(std::vector<GridColumn> columns, std::vector<int> records);
    void freeze() { m_model->freeze(); }
    // No rows, no columns, no sort.
    void clearGrid();

    // Shows only the rows that contain the text (blanks around it ignored, any case) in a
    // visible column; empty shows every row.
    void setFilterText(const QString &text);
    QString filterText() const { return m_proxy->searchText(); }
    bool isFiltered() const { return !m_proxy->searchText().isEmpty(); }
    // Rows filled, shown or not.
    int TotalRowCount() const { return m_model->rowCount(); }
    // The record position of a shown row (1 and up); -1 when there is no such row.
    int RecordOfRow(int ARow) const;

    int RowCount() const { return m_proxy->rowCount() + 1; } // header row included, rows shown
    int ColCount() const { return m_model->columnCount(); }
    // The text of a cell by real column; row 0 is the header.
    QString Cells(int ACol, int ARow) const;
    // Hidden columns are not in the view: view columns are visible positions.
    void HideColumn(int ACol);
    bool IsColumnHidden(int ACol) const;
    // Rows of the height given, the header of HeaderHeight, both taller for a large font.
    void setRowHeights(int rowHeight);
    // The view's index of a cell by real column; invalid for a hidden column.
    QModelIndex cellIndex(int ACol, int ARow) const;
    // Widths fitted to header and content plus extra pixels, from a sample of the rows.
    void AutoSizeColumns(int extra = 8);

    int visibleToReal(int visibleCol) const;
    int realToVisible(int realCol) const;

    void SortByColumn(int ACol, Qt::SortOrder order);
    int sortColumn() const { return m_sortColumn; }

    // The selection is the rows the user chose: a search that hides some, a sort or a cleared
    // search leave it as it was. A plain click or a range chosen anew replaces all of it.
    bool RowSelected(int ARow) const;
    // Selected rows, shown or hidden by the search.
    int SelectedRowCount() const { return m_chosenCount; }
    // One flag per shown data row, in displayed order.
    std::vector<char> selectedMask() const;
    // The records of the selected rows: those shown from top to bottom, then those the search
    // hides, in fill order.
    std::vector<int> SelectedRecords() const;
    void SelectRows(const std::vector<int> &rows); // grid rows, 1 and up
    void ClearRowSelect();
    // Every shown row, and only those: Ctrl+A is a choice made anew.
    void selectAll() override;

    int hoverRow() const { return m_hoverRow; } // grid row, -1 when none
    // The hint for a viewport position, after OnGridHint had its say.
    QString hintAt(const QPoint &viewportPos) const;
    // The viewport rectangle of the button in a cell (real column, grid row).
    QRect buttonRect(int ACol, int ARow) const;

    // ARow, visible ACol, hint: the page may replace the grid's own (empty) hint.
    std::function<void(int, int, QString &)> OnGridHint;

    static constexpr int HeaderHeight = 22;

signals:
    void ButtonClick(int ACol, int ARow);
    void ClickCell(int ARow, int ACol);
    void DblClickCell(int ARow, int ACol);
    void SelectionChanged();
    void CheckBoxChange(int ACol, int ARow, bool state);
    // The rows shown changed with the search text.
    void FilterChanged();
    // Enter on a row, in a cell without a button.
    void RowActivated(int ARow);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *e) override;
    bool viewportEvent(QEvent *e) override;
    // Space, Enter or Return on a button's cell presses it.
    void keyPressEvent(QKeyEvent *e) override;
    QItemSelectionModel::SelectionFlags selectionCommand(
        const QModelIndex &index, const QEvent *event = nullptr) const override;

private:
    bool buttonAt(const QPoint &pos, QModelIndex *index) const;
    void setHoverRow(int row);
    void headerClicked(int section);
    // The model's row of a shown row (0 and up).
    int sourceRow(int row) const;
    QString buttonCaptionAt(const QModelIndex &index) const;
    void updateSearchColumns();

    friend class TGridDelegate;
    TGridModel *m_model = nullptr;
    TGridProxy *m_proxy = nullptr;
    int m_hoverRow = -1;
    QPersistentModelIndex m_pressedButton;
    // Set from a press or double click that ends a double click begun on another widget until
    // its release: none of its events selects or clicks anything here.
    bool m_ignoringClick = false;
    int m_sortColumn = -1; // real column
    // Kept by item rather than by the view's selection, whose ranges stretch over the rows
    // between their ends when a search is cleared.
    void noteSelection(const QItemSelection &selected, const QItemSelection &deselected);
    void chooseNone();
    // Before the view's selection is replaced: the rows the search hides are let go too.
    void forgetHiddenChoices();
    // The view's selection made again from the chosen rows shown.
    void restoreSelection();
    std::vector<char> m_chosen; // by item (fill order)
    int m_chosenCount = 0;
    bool m_layoutChanging = false;
    bool m_restoring = false;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

// The search box above a grid: the grid shows the rows that hold the text typed. Escape
// clears the text, and in an empty box goes back to the grid, as Down and Enter do.
class TGridSearch : public QLineEdit
{
    Q_OBJECT
public:
    TGridSearch(TStringGrid *grid, QWidget *parent = nullptr);
    // Applies the text now, should a search of a large grid still wait for more typing.
    void apply();

    // Grids with more rows than this search once typing pauses.
    static constexpr int InstantRows = 20000;
    static constexpr int PauseMs = 200;

protected:
    void keyPressEvent(QKeyEvent *e) override;

private:
    void toGrid();
    TStringGrid *m_grid;
    QTimer *m_pause;
};

class TGridDelegate : public QStyledItemDelegate
{
public:
    explicit TGridDelegate(TStringGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) { }
    void paint(
        QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    TStringGrid *m_grid;
};

// "mm/dd HH:NN ampm", or "mm/dd hh:NN:SS ampm" with seconds: the date as its wall-clock
// fields say, on the 12-hour clock with the locale's morning or afternoon designator.
QString gridDateText(double dt, bool seconds);
