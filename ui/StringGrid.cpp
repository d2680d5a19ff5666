/*
 * Provides a QTableView-based grid whose rows are record numbers and whose columns are functions
 * giving each record's text, button caption or sort key. TGridModel holds the columns, the
 * records, typed edits and ticks. TGridProxy sits between it and the view: it hides columns,
 * filters rows by a case-folded substring over a cached text of the searchable columns, and sorts
 * by keys computed once per sort. TStringGrid numbers rows from 1 with 0 as the header and keeps
 * per-record selection flags in m_chosen, so a selection outlives sorting and searching; it also
 * turns presses on painted button cells, Enter and tooltips into its own signals. TGridSearch
 * feeds typed text to the proxy, and TGridDelegate paints hover, focus and button cells.
 */
#include "StringGrid.h"

#include "TApplication.h"
#include "qzUtils.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <numeric>
#include <string_view>

namespace {
// Packs the model row above the low 8 bits and the column into them, so columns must stay below
// 256; row 3, column 2 gives 3 * 256 + 2 = 770, and checkedCount reads the column back with &
// 0xff.
qint64 cellKey(int item, int column)
{
    return (qint64(item) << 8) | qint64(column);
}

constexpr int kCellMargin = 4; // text inset on each side of a cell
constexpr int kButtonInset = 2;
// AutoSizeColumns measures at most this many rows, spread evenly, instead of every row.
constexpr int kSampleRows = 400;

bool parseNumber(const QString &s, double &out)
{
    // Plain digits, the common case (EIDs, counts), without the locale's parser.
    if (!s.isEmpty() && s.size() <= 15) {
        // Up to 15 digits stay exact in a double, so v is the exact value; "0042" gives 42 without
        // the locale parser.
        double v = 0;
        bool digits = true;
        for (QChar ch : s) {
            if (ch < QLatin1Char('0') || ch > QLatin1Char('9')) {
                digits = false;
                break;
            }
            v = v * 10 + (ch.unicode() - '0');
        }
        if (digits) {
            out = v;
            return true;
        }
    }
    // Anything else, such as a sign, a decimal point or surrounding spaces, goes to the C locale
    // parser on the trimmed text, so "-3.5" and " 12 " both parse.
    bool ok = false;
    out = QLocale::c().toDouble(s.trimmed(), &ok);
    return ok;
}

// "mm/dd HH:NN ampm", with optional year and seconds: the grids' own date texts.
bool parseDate(const QString &s, double &out)
{
    // Static, so the pattern is compiled once and shared by every sort.
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*(\d{1,2})/(\d{1,2})(?:/(\d{2,4}))?\s+(\d{1,2}):(\d{2})(?::(\d{2}))?\s*([AaPp][Mm])?\s*$)"));
    const QRegularExpressionMatch m = re.match(s);
    if (!m.hasMatch())
        return false;
    const int month = m.captured(1).toInt(), day = m.captured(2).toInt();
    // With no year the capture is empty and toInt gives 0, so yearless texts sort before any text
    // with a year; a two-digit year is taken as written.
    const int year = m.captured(3).toInt();
    int hour = m.captured(4).toInt();
    const int minute = m.captured(5).toInt(), second = m.captured(6).toInt();
    const QString ampm = m.captured(7).toUpper();
    if (month < 1 || month > 12 || day < 1 || day > 31 || minute > 59 || second > 59)
        return false;
    if (!ampm.isEmpty()) {
        if (hour < 1 || hour > 12)
            return false;
        // 12 AM becomes hour 0, 12 PM stays 12, and 1 PM becomes 13.
        hour = hour % 12 + (ampm == QLatin1String("PM") ? 12 : 0);
    } else if (hour > 23) {
        return false;
    }
    // Months stay below 13 and days below 32, so the key orders by year, month, day, then time of
    // day; "03/05 01:30 PM" gives (3 * 32 + 5) * 86400 + 13 * 3600 + 30 * 60 = 8775000.
    out = ((double(year) * 13 + month) * 32 + day) * 86400.0 + hour * 3600 + minute * 60 + second;
    return true;
}
} // namespace

void TGridModel::fill(std::vector<GridColumn> columns, std::vector<int> records)
{
    // A reset rather than row signals: the view and proxy drop everything, and edits and ticks,
    // keyed by model row, are cleared because those rows now mean other records.
    beginResetModel();
    m_columns = std::move(columns);
    m_records = std::move(records);
    m_edited.clear();
    m_checked.clear();
    endResetModel();
}

// Replaces each column function by a lookup in a table filled now for every record, so later calls
// no longer touch whatever the original lambdas captured.
void TGridModel::freeze()
{
    for (GridColumn &c : m_columns) {
        auto stored = [this](const std::function<QString(int)> &f) {
            auto texts = std::make_shared<QHash<int, QString>>();
            for (int r : m_records)
                texts->insert(r, f(r));
            // The table is shared through shared_ptr, so copies of the column share it; a record
            // that was not in m_records reads as empty text.
            return [texts](int r) { return texts->value(r); };
        };
        if (c.text)
            c.text = stored(c.text);
        if (c.button)
            c.button = stored(c.button);
        if (c.accessibleText)
            c.accessibleText = stored(c.accessibleText);
        // Sort keys are stored the same way, with 0 for records not stored.
        if (c.sortKey) {
            auto keys = std::make_shared<QHash<int, double>>();
            for (int r : m_records)
                keys->insert(r, c.sortKey(r));
            c.sortKey = [keys](int r) { return keys->value(r); };
        }
    }
}

void TGridModel::clear()
{
    fill({}, {});
}

int TGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_records.size());
}

int TGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QString TGridModel::text(int row, int column) const
{
    // An edited text wins over the column's function until the next fill.
    const auto e = m_edited.constFind(cellKey(row, column));
    if (e != m_edited.constEnd())
        return *e;
    const GridColumn &c = m_columns[size_t(column)];
    return c.text ? c.text(m_records[size_t(row)]) : QString();
}

QString TGridModel::buttonCaption(int row, int column) const
{
    const GridColumn &c = m_columns[size_t(column)];
    // Button captions come from the record, never from edits.
    return c.button ? c.button(recordAt(row)) : QString();
}

bool TGridModel::checked(int row, int column) const
{
    return m_checked.value(cellKey(row, column), false);
}

int TGridModel::checkedCount(int column) const
{
    // Returns 0 for an out-of-range column or one without a check box; otherwise counts stored
    // ticks that are on, since unticking leaves a false entry.
    if (column < 0 || column >= columnCount() || !m_columns[size_t(column)].checkBox)
        return 0;
    int n = 0;
    for (auto it = m_checked.cbegin(); it != m_checked.cend(); ++it)
        n += (it.key() & 0xff) == column && it.value();
    return n;
}

QVariant TGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const int col = index.column();
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        if (m_columns[size_t(col)].button)
            return {}; // the painted button is the cell
        return text(index.row(), col);
    }
    // Only check box columns report a check state, so the view draws indicators nowhere else.
    if (role == Qt::CheckStateRole && m_columns[size_t(col)].checkBox)
        return checked(index.row(), col) ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::AccessibleTextRole) {
        const GridColumn &c = m_columns[size_t(col)];
        if (c.accessibleText)
            return c.accessibleText(recordAt(index.row()));
        // Screen readers get the column's own accessible text, else the trimmed caption of a
        // button or the cell text.
        return c.button ? buttonCaption(index.row(), col).trimmed() : text(index.row(), col);
    }
    return {};
}

QVariant TGridModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o == Qt::Horizontal && section >= 0 && section < columnCount()) {
        const GridColumn &c = m_columns[size_t(section)];
        if (role == Qt::DisplayRole)
            return c.header;
        if (role == Qt::AccessibleTextRole)
            return c.accessibleHeader.isEmpty() ? c.header : c.accessibleHeader;
    }
    return QAbstractTableModel::headerData(section, o, role);
}

bool TGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid())
        return false;
    const int item = index.row();
    // A tick is stored even where m_editable is off, and checkBoxChanged lets TStringGrid report
    // it in grid row numbers.
    if (role == Qt::CheckStateRole && m_columns[size_t(index.column())].checkBox) {
        const bool on = value.toInt() == Qt::Checked;
        m_checked[cellKey(item, index.column())] = on;
        emit dataChanged(index, index, {Qt::CheckStateRole});
        emit checkBoxChanged(index.row(), index.column(), on);
        return true;
    }
    // Typed text is accepted only when the model is editable.
    if (role == Qt::EditRole && m_editable) {
        // Shown until the next fill; nothing reads it back into a record.
        m_edited[cellKey(item, index.column())] = value.toString();
        emit dataChanged(index, index);
        return true;
    }
    return false;
}

Qt::ItemFlags TGridModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (!index.isValid())
        return f;
    const GridColumn &c = m_columns[size_t(index.column())];
    // A check box column is never text-editable and a button column never either.
    if (c.checkBox)
        f |= Qt::ItemIsUserCheckable;
    else if (m_editable && !c.button)
        f |= Qt::ItemIsEditable;
    return f;
}

namespace {
TGridModel::SortKind recogniseTexts(const std::vector<QString> &texts)
{
    // Blank cells are skipped; the loop stops as soon as neither numbers nor dates remain
    // possible.
    bool numbers = true, dates = true, any = false;
    for (const QString &t : texts) {
        if (!numbers && !dates)
            break;
        if (t.trimmed().isEmpty())
            continue;
        any = true;
        double v;
        if (numbers && !parseNumber(t, v))
            numbers = false;
        if (dates && !parseDate(t, v))
            dates = false;
    }
    // All blank, or all numbers, sorts as Number: "12", "" and "7" are numbers; "03/05 01:30 PM"
    // alone is a Date; any mix is Text.
    if (!any || numbers)
        return TGridModel::SortKind::Number;
    return dates ? TGridModel::SortKind::Date : TGridModel::SortKind::Text;
}
} // namespace

TGridModel::SortKind TGridModel::recognise(int column) const
{
    std::vector<QString> texts(m_records.size());
    for (size_t i = 0; i < texts.size(); ++i)
        texts[i] = text(int(i), column);
    return recogniseTexts(texts);
}

TGridModel::SortKind TGridModel::sortKeys(
    int column, std::vector<double> &keys, std::vector<QString> &texts) const
{
    const GridColumn &c = m_columns[size_t(column)];
    const size_t n = m_records.size();
    keys.assign(n, 0);
    texts.clear();
    // The column's own key is used only while no cell has been edited, since an edit changes the
    // shown text but not the key.
    if (c.sortKey && m_edited.isEmpty()) {
        for (size_t i = 0; i < n; ++i)
            keys[i] = c.sortKey(m_records[i]);
        return SortKind::Number;
    }
    texts.resize(n);
    for (size_t i = 0; i < n; ++i)
        texts[i] = text(int(i), column);
    const SortKind kind = recogniseTexts(texts);
    // For Text the texts are kept, indexed by model row, for lessThan to compare.
    if (kind == SortKind::Text)
        return kind;
    for (size_t i = 0; i < n; ++i) {
        // Blank cells get minus infinity, so they come first in ascending order and last in
        // descending.
        double v = -std::numeric_limits<double>::infinity(); // empty cells first
        if (!texts[i].trimmed().isEmpty())
            kind == SortKind::Date ? parseDate(texts[i], v) : parseNumber(texts[i], v);
        keys[i] = v;
    }
    // Number and Date sorts need only the keys, so the texts are freed.
    texts.clear();
    return kind;
}

TGridProxy::TGridProxy(TGridModel *source, QObject *parent)
    : QSortFilterProxyModel(parent), m_grid(source)
{
    // Keys are made per sort; an edit or a tick does not move rows under the user.
    setDynamicSortFilter(false);
    setSourceModel(source);
    // Before the proxy reads the new rows.
    connect(source, &QAbstractItemModel::modelAboutToBeReset, this, &TGridProxy::forgetTexts);
    // An edit or tick changes cell text, so the cached search text must be built again.
    connect(source, &QAbstractItemModel::dataChanged, this, &TGridProxy::forgetTexts);
}

void TGridProxy::setSearchColumns(std::vector<int> columns)
{
    // An unchanged list keeps the cache and the current filter.
    if (columns == m_searchColumns)
        return;
    m_searchColumns = std::move(columns);
    forgetTexts();
    // With no search text every row passes, so there is nothing to filter again.
    if (!m_needle.isEmpty())
        invalidate();
}

bool TGridProxy::setSearchText(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Text equal after trimming changes nothing and returns false, so callers emit no
    // FilterChanged for a trailing space.
    if (trimmed == m_text)
        return false;
    m_text = trimmed;
    // The needle and the haystack are both case-folded UTF-8, so the byte search in
    // filterAcceptsRow ignores case.
    m_needle = trimmed.toCaseFolded().toUtf8();
    // One layout change rather than a removal signal per range of rows: with many thousand
    // rows those cost the view far more than the search.
    invalidate();
    return true;
}

void TGridProxy::showAllColumns(int count)
{
    // Resized to the new column count with every column shown; a negative count gives no flags.
    m_hidden.assign(size_t(qMax(0, count)), 0);
}

bool TGridProxy::hideColumn(int column)
{
    // Returns false for an unknown or already hidden column, so HideColumn does not redo the
    // search columns.
    if (column < 0 || size_t(column) >= m_hidden.size() || m_hidden[size_t(column)])
        return false;
    m_hidden[size_t(column)] = 1;
    invalidateColumnsFilter();
    return true;
}

bool TGridProxy::isColumnHidden(int column) const
{
    return column >= 0 && size_t(column) < m_hidden.size() && m_hidden[size_t(column)];
}

bool TGridProxy::filterAcceptsColumn(int sourceColumn, const QModelIndex &) const
{
    // Columns past the flag list are shown.
    return size_t(sourceColumn) >= m_hidden.size() || !m_hidden[size_t(sourceColumn)];
}

bool TGridProxy::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    if (m_needle.isEmpty())
        return true;
    // The haystack is built once for all rows on the first filtered row and reused until it is
    // dropped.
    if (m_rowEnds.empty()) {
        const int n = m_grid->rowCount();
        m_rowEnds.resize(size_t(n));
        QString t;
        for (int r = 0; r < n; ++r) {
            t.clear();
            for (int c : m_searchColumns) {
                if (c >= m_grid->columnCount())
                    continue; // a new fill, whose columns are not set yet
                t += m_grid->text(r, c);
                // The newline after each cell keeps a match from spanning two cells: "ab" and "cd"
                // give "ab\ncd\n", where "bc" is not found.
                t += QLatin1Char('\n');
            }
            m_haystack += t.toCaseFolded().toUtf8();
            // Stores where each row ends in the haystack; row r runs from the end of row r - 1 to
            // its own end, so ends 3 and 6 make row 1 bytes 3 to 6.
            m_rowEnds[size_t(r)] = m_haystack.size();
        }
        m_haystack.squeeze();
    }
    // A row the cache does not cover is hidden.
    if (size_t(sourceRow) >= m_rowEnds.size())
        return false;
    const qsizetype begin = sourceRow > 0 ? m_rowEnds[size_t(sourceRow) - 1] : 0;
    const std::string_view row(
        m_haystack.constData() + begin, size_t(m_rowEnds[size_t(sourceRow)] - begin));
    return row.find(std::string_view(m_needle.constData(), size_t(m_needle.size())))
        != std::string_view::npos;
}

void TGridProxy::sortByColumn(int column, int viewColumn, Qt::SortOrder order)
{
    if (column < 0 || column >= m_grid->columnCount() || viewColumn < 0)
        return;
    // Keys are made before sort() asks lessThan, indexed by model row, which is what lessThan is
    // given.
    m_kind = m_grid->sortKeys(column, m_keys, m_texts);
    sort(viewColumn, order);
}

void TGridProxy::unsort()
{
    // Column -1 puts the rows back in model order.
    sort(-1);
    m_keys.clear();
    m_texts.clear();
}

bool TGridProxy::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    // The proxy passes source indexes, so these rows index m_keys and m_texts directly.
    const size_t a = size_t(left.row()), b = size_t(right.row());
    int cmp;
    if (m_kind == TGridModel::SortKind::Text)
        cmp = m_texts[a].compare(m_texts[b], Qt::CaseInsensitive);
    else
        cmp = m_keys[a] < m_keys[b] ? -1 : (m_keys[b] < m_keys[a] ? 1 : 0);
    if (cmp != 0)
        return cmp < 0;
    // Ties keep the fill order in both directions: a descending sort asks with the two swapped.
    return sortOrder() == Qt::AscendingOrder ? a < b : a > b;
}

TStringGrid::TStringGrid(QWidget *parent)
    : QTableView(parent), m_model(new TGridModel(this)), m_proxy(new TGridProxy(m_model, this))
{
    setModel(m_proxy);
    // The delegate paints hover rows, the focus frame and the button cells.
    setItemDelegate(new TGridDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // One row at a time unless a page widens it; a click selects whole rows.
    setSelectionMode(SingleSelection);
    // Cells are not edited in place by default.
    setEditTriggers(NoEditTriggers);
    // Tab and Shift+Tab go on to the next control; the arrow keys walk the cells.
    setTabKeyNavigation(false);
    // Mouse tracking lets mouseMoveEvent follow the hover row with no button pressed.
    setMouseTracking(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollMode(ScrollPerPixel);
    verticalHeader()->hide();
    // Fixed row heights keep scrolling through 200,000 rows cheap.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Default row height; setRowHeights raises it for the font.
    verticalHeader()->setDefaultSectionSize(24);
    QHeaderView *h = horizontalHeader();
    h->setFixedHeight(HeaderHeight);
    h->setSectionsClickable(true);
    h->setHighlightSections(false);
    // No sort arrow until SortByColumn shows one.
    h->setSortIndicatorShown(false);
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setStretchLastSection(false);
    h->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(h, &QHeaderView::sectionClicked, this, &TStringGrid::headerClicked);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
        [this](const QItemSelection &selected, const QItemSelection &deselected) {
            // During a layout change the selection model moves its own ranges, and during
            // restoreSelection the grid selects from m_chosen; neither should rewrite m_chosen or
            // emit SelectionChanged.
            if (m_restoring || m_layoutChanging)
                return;
            noteSelection(selected, deselected);
            emit SelectionChanged();
        });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        // A new fill starts with no record chosen, one flag per model row.
        m_chosen.assign(size_t(m_model->rowCount()), 0);
        m_chosenCount = 0;
    });
    // The view's selection model heard these first and has mapped its ranges already.
    connect(m_proxy, &QAbstractItemModel::layoutAboutToBeChanged, this,
        [this] { m_layoutChanging = true; });
    connect(m_proxy, &QAbstractItemModel::layoutChanged, this, [this] {
        m_layoutChanging = false;
        // After a sort or a search the chosen records that are shown are selected again.
        restoreSelection();
    });
    connect(m_model, &TGridModel::checkBoxChanged, this, [this](int row, int col, bool on) {
        const QModelIndex shown = m_proxy->mapFromSource(m_model->index(row, col));
        // Ticks on rows the search hides are not reported; the column is given as a view column
        // and the row from 1.
        if (shown.isValid())
            emit CheckBoxChange(realToVisible(col), shown.row() + 1, on);
    });
    // Cells are reported in grid rows counting from 1 and in view columns.
    connect(this, &QAbstractItemView::clicked, this,
        [this](const QModelIndex &i) { emit ClickCell(i.row() + 1, i.column()); });
}

void TStringGrid::fill(std::vector<GridColumn> columns, std::vector<int> records)
{
    // Sort state, hover and any pressed button belong to the old rows and are dropped.
    m_sortColumn = -1;
    horizontalHeader()->setSortIndicatorShown(false);
    m_hoverRow = -1;
    m_pressedButton = QPersistentModelIndex();
    // Sort order goes before the reset, so the proxy maps the new rows in model order and the old
    // keys are freed.
    m_proxy->unsort();
    // The hidden flags are sized for the new columns before the reset, so filterAcceptsColumn
    // reads them while the proxy takes in the new columns.
    m_proxy->showAllColumns(int(columns.size()));
    m_model->fill(std::move(columns), std::move(records));
    // Search columns are worked out after the fill, since they depend on the new columns.
    updateSearchColumns();
}

void TStringGrid::updateSearchColumns()
{
    // What the user sees: text columns that are not hidden.
    std::vector<int> cols;
    // Only shown text columns are searched; button captions and hidden columns like an Index are
    // not.
    for (int c = 0; c < m_model->columnCount(); ++c)
        if (!IsColumnHidden(c) && !m_model->column(c).button)
            cols.push_back(c);
    const int before = m_proxy->rowCount();
    m_proxy->setSearchColumns(std::move(cols));
    // FilterChanged is sent only when a search is active and the number of shown rows moved.
    if (isFiltered() && m_proxy->rowCount() != before)
        emit FilterChanged();
}

void TStringGrid::setFilterText(const QString &text)
{
    // Nothing is sent when the trimmed text did not change.
    if (m_proxy->setSearchText(text))
        emit FilterChanged();
}

int TStringGrid::sourceRow(int row) const
{
    // Takes a 0-based view row; gives -1 when that row is not shown.
    return m_proxy->mapToSource(m_proxy->index(row, 0)).row();
}

int TStringGrid::RecordOfRow(int ARow) const
{
    // Grid rows count from 1; row 0, the header, and rows past the end give -1.
    if (ARow < 1 || ARow >= RowCount())
        return -1;
    const int r = sourceRow(ARow - 1);
    return r < 0 ? -1 : m_model->recordAt(r);
}

QString TStringGrid::buttonCaptionAt(const QModelIndex &index) const
{
    const QModelIndex src = m_proxy->mapToSource(index);
    if (!src.isValid() || !m_model->column(src.column()).button)
        return {};
    return m_model->buttonCaption(src.row(), src.column());
}

void TStringGrid::clearGrid()
{
    fill({}, {});
}

QString TStringGrid::Cells(int ACol, int ARow) const
{
    // ACol is a real column, hidden or not; ARow counts from 1 with 0 giving the header.
    if (ACol < 0 || ACol >= m_model->columnCount() || ARow < 0 || ARow >= RowCount())
        return {};
    if (ARow == 0)
        return m_model->column(ACol).header;
    const GridColumn &c = m_model->column(ACol);
    const int r = sourceRow(ARow - 1);
    // A button column gives its caption, since its display text is empty.
    return c.button ? m_model->buttonCaption(r, ACol) : m_model->text(r, ACol);
}

void TStringGrid::HideColumn(int ACol)
{
    // Hiding a column also drops it from the search.
    if (m_proxy->hideColumn(ACol))
        updateSearchColumns();
}

void TStringGrid::setRowHeights(int rowHeight)
{
    const int text = fontMetrics().height();
    // Rows are at least the font height plus 6: a 16-pixel font keeps a request of 22 at 22 and
    // raises 20 to 22.
    verticalHeader()->setDefaultSectionSize(qMax(rowHeight, text + 6));
    horizontalHeader()->setFixedHeight(qMax(int(HeaderHeight), text + 6));
}

bool TStringGrid::IsColumnHidden(int ACol) const
{
    return m_proxy->isColumnHidden(ACol);
}

QModelIndex TStringGrid::cellIndex(int ACol, int ARow) const
{
    const int v = realToVisible(ACol);
    return v < 0 ? QModelIndex() : m_proxy->index(ARow - 1, v);
}

void TStringGrid::AutoSizeColumns(int extra)
{
    const int rows = m_model->rowCount();
    std::vector<int> sample;
    // Over 400 rows the sample is spread evenly from first to last: with 1000 rows i * 999 / 399
    // gives rows 0, 2, 5, up to 999.
    if (rows <= kSampleRows) {
        sample.resize(size_t(rows));
        std::iota(sample.begin(), sample.end(), 0);
    } else {
        // Evenly spread rows, first and last included: wide enough without reading them all.
        for (int i = 0; i < kSampleRows; ++i)
            sample.push_back(int(qint64(i) * (rows - 1) / (kSampleRows - 1)));
    }
    const QFontMetrics fm(font());
    QFont bold = horizontalHeader()->font();
    bold.setBold(true);
    const QFontMetrics hfm(bold);
    // Check box columns add room for the indicator.
    const int indicator = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
    for (int c = 0; c < m_model->columnCount(); ++c) {
        const GridColumn &col = m_model->column(c);
        // Headers are measured in bold so the header text fits.
        int w = hfm.horizontalAdvance(col.header) + 2 * kCellMargin;
        for (int r : sample) {
            int cw;
            if (col.button) {
                const QString cap = m_model->buttonCaption(r, c);
                // A button is at least 100 pixels wide, or its caption plus 24; a row with no
                // caption adds nothing.
                cw = cap.isEmpty() ? 0 : qMax(100, fm.horizontalAdvance(cap) + 24);
            } else {
                cw = fm.horizontalAdvance(m_model->text(r, c)) + 2 * kCellMargin;
            }
            if (col.checkBox)
                cw += indicator + kCellMargin;
            w = qMax(w, cw);
        }
        // Hidden columns get no width; the rest receive the widest sample plus extra.
        if (!IsColumnHidden(c))
            setColumnWidth(realToVisible(c), w + extra);
    }
}

int TStringGrid::visibleToReal(int visibleCol) const
{
    int v = -1;
    // Counts shown columns until the wanted one: with column 0 hidden, view column 0 is real
    // column 1.
    for (int c = 0; c < m_model->columnCount(); ++c)
        if (!IsColumnHidden(c) && ++v == visibleCol)
            return c;
    return -1;
}

int TStringGrid::realToVisible(int realCol) const
{
    if (realCol < 0 || realCol >= m_model->columnCount() || IsColumnHidden(realCol))
        return -1;
    int v = 0;
    // The view column is the number of shown columns before this one; a hidden column gives -1.
    for (int c = 0; c < realCol; ++c)
        v += !IsColumnHidden(c);
    return v;
}

void TStringGrid::SortByColumn(int ACol, Qt::SortOrder order)
{
    // The proxy moves the rows as a layout change: the selection and the current cell follow
    // their records.
    const int view = realToVisible(ACol);
    // A hidden or unknown column does not sort.
    if (view < 0)
        return;
    m_proxy->sortByColumn(ACol, view, order);
    m_sortColumn = ACol;
    m_sortOrder = order;
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(view, order);
}

void TStringGrid::headerClicked(int section)
{
    const int real = visibleToReal(section);
    // A second click on the column sorted ascending turns it descending; any other click sorts
    // ascending.
    const Qt::SortOrder order = real == m_sortColumn && m_sortOrder == Qt::AscendingOrder
        ? Qt::DescendingOrder
        : Qt::AscendingOrder;
    SortByColumn(real, order);
}

void TStringGrid::noteSelection(const QItemSelection &selected, const QItemSelection &deselected)
{
    // Maps view ranges to model rows and flips m_chosen, keeping m_chosenCount equal to the number
    // of set flags.
    auto mark = [this](const QItemSelection &ranges, char on) {
        for (const QItemSelectionRange &range : ranges)
            for (int r = range.top(); r <= range.bottom(); ++r) {
                const int item = sourceRow(r);
                // Rows already in the wanted state are skipped, so a row listed twice is counted
                // once.
                if (item < 0 || size_t(item) >= m_chosen.size() || m_chosen[size_t(item)] == on)
                    continue;
                m_chosen[size_t(item)] = on;
                m_chosenCount += on ? 1 : -1;
            }
    };
    // Deselected first, so a row in both lists ends chosen.
    mark(deselected, 0);
    mark(selected, 1);
}

void TStringGrid::chooseNone()
{
    std::fill(m_chosen.begin(), m_chosen.end(), 0);
    m_chosenCount = 0;
}

void TStringGrid::forgetHiddenChoices()
{
    // The shown rows follow the view's own change.
    if (m_chosenCount == 0 || !isFiltered())
        return;
    // Chosen records the search now hides are dropped; shown ones are left to the selection change
    // that follows.
    for (size_t item = 0; item < m_chosen.size(); ++item)
        if (m_chosen[item] && !m_proxy->mapFromSource(m_model->index(int(item), 0)).isValid()) {
            m_chosen[item] = 0;
            --m_chosenCount;
        }
}

void TStringGrid::restoreSelection()
{
    QItemSelection sel;
    const int rows = m_proxy->rowCount(), last = m_proxy->columnCount() - 1;
    // Nothing chosen, or no columns, gives an empty selection that clears the view's.
    if (m_chosenCount > 0 && last >= 0)
        for (int r = 0; r < rows;) {
            // Consecutive chosen view rows form one range: chosen rows 2, 3, 4 and 7 give ranges 2
            // to 4 and 7 to 7.
            if (!m_chosen[size_t(sourceRow(r))]) {
                ++r;
                continue;
            }
            int end = r;
            while (end + 1 < rows && m_chosen[size_t(sourceRow(end + 1))])
                ++end;
            sel.append(QItemSelectionRange(m_proxy->index(r, 0), m_proxy->index(end, last)));
            r = end + 1;
        }
    // The flag keeps the selection handler from rewriting m_chosen from this ClearAndSelect and
    // from emitting SelectionChanged.
    m_restoring = true;
    selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
    m_restoring = false;
}

QItemSelectionModel::SelectionFlags TStringGrid::selectionCommand(
    const QModelIndex &index, const QEvent *event) const
{
    // Clear is set for a new choice, such as a plain click rather than a Ctrl+click.
    const QItemSelectionModel::SelectionFlags flags = QTableView::selectionCommand(index, event);
    // A choice made anew also lets go of the rows the search hides.
    if (flags & QItemSelectionModel::Clear)
        const_cast<TStringGrid *>(this)->forgetHiddenChoices();
    // The view's flags pass through unchanged.
    return flags;
}

std::vector<char> TStringGrid::selectedMask() const
{
    // One flag per shown row in view order, all zero when nothing is chosen.
    std::vector<char> mask(size_t(m_proxy->rowCount()), 0);
    if (m_chosenCount > 0)
        for (size_t r = 0; r < mask.size(); ++r)
            mask[r] = m_chosen[size_t(sourceRow(int(r)))];
    return mask;
}

std::vector<int> TStringGrid::SelectedRecords() const
{
    std::vector<int> records;
    // Chosen records come shown first, in view order, then hidden ones in model order.
    if (m_chosenCount == 0)
        return records;
    records.reserve(size_t(m_chosenCount));
    std::vector<char> shown(m_chosen.size(), 0);
    for (int r = 0; r < m_proxy->rowCount(); ++r) {
        const int item = sourceRow(r);
        shown[size_t(item)] = 1;
        if (m_chosen[size_t(item)])
            records.push_back(m_model->recordAt(item));
    }
    // Hidden chosen records are those the view loop above did not mark as shown.
    for (size_t item = 0; item < m_chosen.size(); ++item)
        if (m_chosen[item] && !shown[item])
            records.push_back(m_model->recordAt(int(item)));
    return records;
}

bool TStringGrid::RowSelected(int ARow) const
{
    if (ARow < 1 || ARow >= RowCount())
        return false;
    // Reads the record's flag, so it holds while the row is scrolled away or sorted elsewhere.
    return m_chosen[size_t(sourceRow(ARow - 1))] != 0;
}

void TStringGrid::SelectRows(const std::vector<int> &rows)
{
    QItemSelection sel;
    const int last = m_proxy->columnCount() - 1;
    // Takes grid rows from 1 in ascending order and merges runs: rows 1, 2, 3 and 7 become view
    // ranges 0 to 2 and 6 to 6.
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
            ++j;
        sel.select(m_proxy->index(rows[i] - 1, 0), m_proxy->index(rows[j] - 1, last));
        i = j + 1;
    }
    // ClearAndSelect only deselects shown rows, so hidden choices are dropped first.
    forgetHiddenChoices();
    selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
}

void TStringGrid::selectAll()
{
    // Selecting all selects what is shown; hidden choices are dropped first as a plain new choice
    // would.
    forgetHiddenChoices();
    QTableView::selectAll();
}

void TStringGrid::ClearRowSelect()
{
    // Clears hidden choices too, which clearSelection alone would not reach.
    chooseNone();
    selectionModel()->clearSelection();
}

QRect TStringGrid::buttonRect(int ACol, int ARow) const
{
    const QModelIndex i = cellIndex(ACol, ARow);
    if (!i.isValid() || buttonCaptionAt(i).isEmpty())
        return {};
    // The button is drawn 2 pixels inside its cell, and presses in that margin do not count.
    return visualRect(i).adjusted(kButtonInset, kButtonInset, -kButtonInset, -kButtonInset);
}

bool TStringGrid::buttonAt(const QPoint &pos, QModelIndex *index) const
{
    const QModelIndex i = indexAt(pos);
    const int real = visibleToReal(i.column());
    // Only cells of a button column can hold a button.
    if (!i.isValid() || real < 0 || !m_model->column(real).button)
        return false;
    // Presses outside the caption's button, or on a cell whose caption is empty, are not button
    // presses.
    if (!buttonRect(real, i.row() + 1).contains(pos))
        return false;
    *index = i;
    return true;
}

void TStringGrid::mousePressEvent(QMouseEvent *e)
{
    // The release that follows an ignored press is swallowed too.
    m_ignoringClick = clickEndsDoubleClickBegunElsewhere(viewport(), e);
    if (m_ignoringClick)
        return;
    QModelIndex i;
    // The pressed index is kept until release and repainted sunken.
    if (e->button() == Qt::LeftButton && buttonAt(e->position().toPoint(), &i)) {
        m_pressedButton = i;
        viewport()->update(visualRect(i));
        return; // a button press does not move the selection
    }
    QTableView::mousePressEvent(e);
}

void TStringGrid::mouseReleaseEvent(QMouseEvent *e)
{
    if (m_ignoringClick) {
        m_ignoringClick = false;
        return;
    }
    // A button press ends here whether or not the release lands on it; the button is repainted
    // raised.
    if (m_pressedButton.isValid()) {
        const QModelIndex pressed = m_pressedButton;
        m_pressedButton = QPersistentModelIndex();
        viewport()->update(visualRect(pressed));
        QModelIndex i;
        // Only a release on the same button counts as a click, reported in view column and grid
        // row.
        if (buttonAt(e->position().toPoint(), &i) && i == pressed)
            emit ButtonClick(i.column(), i.row() + 1);
        return;
    }
    QTableView::mouseReleaseEvent(e);
}

void TStringGrid::mouseDoubleClickEvent(QMouseEvent *e)
{
    // The flag makes the following release be swallowed.
    if (m_ignoringClick || clickEndsDoubleClickBegunElsewhere(viewport(), e)) {
        m_ignoringClick = true;
        return;
    }
    QModelIndex i;
    if (buttonAt(e->position().toPoint(), &i)) {
        mousePressEvent(e); // a quick second click on a button is another click
        return;
    }
    // Read before the base handler, which may change the view; DblClickCell follows the base's own
    // handling.
    const QModelIndex cell = indexAt(e->position().toPoint());
    QTableView::mouseDoubleClickEvent(e);
    if (cell.isValid())
        emit DblClickCell(cell.row() + 1, cell.column());
}

void TStringGrid::keyPressEvent(QKeyEvent *e)
{
    const QModelIndex cur = currentIndex();
    const int k = e->key();
    const bool press = k == Qt::Key_Space || k == Qt::Key_Return || k == Qt::Key_Enter;
    // Enter on the keypad carries the keypad modifier, which is allowed; any other modifier goes
    // to the view.
    if (press && cur.isValid() && !(e->modifiers() & ~Qt::KeypadModifier)) {
        // Space or Enter on a button cell acts as a click on it.
        if (!buttonCaptionAt(cur).isEmpty()) {
            e->accept();
            emit ButtonClick(cur.column(), cur.row() + 1);
            return;
        }
        // Space on other cells goes on to the view, which toggles the selection.
        if (k != Qt::Key_Space) {
            e->accept();
            emit RowActivated(cur.row() + 1);
            return;
        }
    }
    QTableView::keyPressEvent(e);
}

void TStringGrid::setHoverRow(int row)
{
    if (row == m_hoverRow)
        return;
    const int old = m_hoverRow;
    m_hoverRow = row;
    const int w = viewport()->width();
    // Both the old and new hover rows are repainted; -1 and the header row need no repaint.
    for (int r : {old, row})
        if (r > 0)
            viewport()->update(0, rowViewportPosition(r - 1), w, rowHeight(r - 1));
}

void TStringGrid::mouseMoveEvent(QMouseEvent *e)
{
    const QModelIndex i = indexAt(e->position().toPoint());
    // Positions off any row clear the hover.
    setHoverRow(i.isValid() ? i.row() + 1 : -1);
    QTableView::mouseMoveEvent(e);
}

void TStringGrid::leaveEvent(QEvent *e)
{
    setHoverRow(-1);
    QTableView::leaveEvent(e);
}

QString TStringGrid::hintAt(const QPoint &viewportPos) const
{
    const QModelIndex i = indexAt(viewportPos);
    if (!i.isValid())
        return {};
    QString hint;
    // The hint is asked with the grid row and the view column, and stays empty without a handler.
    if (OnGridHint)
        OnGridHint(i.row() + 1, i.column(), hint);
    return hint;
}

bool TStringGrid::viewportEvent(QEvent *e)
{
    if (e->type() == QEvent::ToolTip) {
        const auto *he = static_cast<QHelpEvent *>(e);
        const QString hint = hintAt(he->pos());
        if (hint.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(he->globalPos(), hint, viewport());
        // Handled here in all cases, so the view shows no item tooltip of its own.
        return true;
    }
    return QTableView::viewportEvent(e);
}

TGridSearch::TGridSearch(TStringGrid *grid, QWidget *parent)
    : QLineEdit(parent), m_grid(grid), m_pause(new QTimer(this))
{
    setPlaceholderText(QStringLiteral("Search"));
    setClearButtonEnabled(true);
    m_pause->setSingleShot(true);
    m_pause->setInterval(PauseMs);
    connect(m_pause, &QTimer::timeout, this, &TGridSearch::apply);
    connect(this, &QLineEdit::textChanged, this, [this](const QString &text) {
        // Empty text and small grids filter at once; otherwise each keystroke restarts the pause,
        // so the filter runs once typing stops.
        if (text.trimmed().isEmpty() || m_grid->TotalRowCount() <= InstantRows)
            apply();
        else
            m_pause->start();
    });
}

void TGridSearch::apply()
{
    // Stopping the timer keeps a pending pause from filtering again.
    m_pause->stop();
    m_grid->setFilterText(text());
}

void TGridSearch::toGrid()
{
    // Any paused text is applied first, so the grid shows what was typed.
    apply();
    m_grid->setFocus(Qt::ShortcutFocusReason);
    // With no current cell, the first row becomes current without being selected, so the arrow
    // keys start there.
    if (!m_grid->currentIndex().isValid() && m_grid->RowCount() > 1)
        m_grid->selectionModel()->setCurrentIndex(
            m_grid->model()->index(0, 0), QItemSelectionModel::NoUpdate);
}

void TGridSearch::keyPressEvent(QKeyEvent *e)
{
    switch (e->key()) {
    case Qt::Key_Escape:
        // Escape first clears the text; a second Escape, on empty text, moves to the grid.
        if (text().isEmpty())
            toGrid();
        else
            clear();
        e->accept();
        return;
    case Qt::Key_Down:
    // Down and Enter move to the grid.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        toGrid();
        e->accept();
        return;
    default:
        QLineEdit::keyPressEvent(e);
    }
}

void TGridDelegate::paint(
    QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    const bool hover = m_grid->hoverRow() == index.row() + 1;
    // The hover colour is painted under unselected cells only; selected rows keep the highlight.
    if (hover && !(opt.state & QStyle::State_Selected))
        p->fillRect(opt.rect, QColor(0xe5, 0xf1, 0xfb));
    // The row-wide hover and the frame drawn below replace the style's own focus and mouse-over
    // marks.
    opt.state &= ~QStyle::State_HasFocus;
    opt.state &= ~QStyle::State_MouseOver; // the whole row is highlighted instead
    // The cell that keys act on is framed while the grid has the focus.
    const bool keyCell = m_grid->hasFocus() && m_grid->currentIndex() == index;
    // Cells with no caption, including those of a button column whose caption is empty, are
    // painted as text.
    const QString caption = m_grid->buttonCaptionAt(index);
    if (caption.isEmpty()) {
        QStyledItemDelegate::paint(p, opt, index);
        if (keyCell) {
            QStyleOptionFocusRect f;
            f.initFrom(m_grid);
            f.rect = opt.rect.adjusted(1, 1, -1, -1);
            f.backgroundColor = opt.palette.color(QPalette::Base);
            m_grid->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &f, p, m_grid);
        }
        return;
    }
    // A selected row's highlight is drawn behind the button.
    if (opt.state & QStyle::State_Selected)
        p->fillRect(opt.rect, opt.palette.highlight());
    QStyleOptionButton b;
    b.initFrom(m_grid);
    b.rect = opt.rect.adjusted(2, 2, -2, -2);
    b.text = caption;
    b.state = QStyle::State_Enabled | QStyle::State_Raised;
    // Pressed between mouse press and release, the button draws sunken.
    if (m_grid->m_pressedButton == index)
        b.state = (b.state & ~QStyle::State_Raised) | QStyle::State_Sunken;
    // The current cell's button shows focus while the grid has it.
    if (keyCell)
        b.state |= QStyle::State_HasFocus;
    m_grid->style()->drawControl(QStyle::CE_PushButton, &b, p, m_grid);
}

QString gridDateText(double dt, bool seconds)
{
    // Wall-clock fields straight from the day count: no zone, so no skipped hours.
    const QDateTime t = toQDateTime(dt, Qt::UTC);
    const QDate d = t.date();
    const QTime tm = t.time();
    // Static, so the locale's AM and PM texts are read once, on the first call.
    static const QString am = QLocale().amText(), pm = QLocale().pmText();
    // Hours 0 and 12 show as 12; 13 shows as 1, with the AM or PM text added below.
    const int h12 = tm.hour() % 12 == 0 ? 12 : tm.hour() % 12;
    QString s = QString::asprintf("%02d/%02d %02d:%02d", d.month(), d.day(), h12, tm.minute());
    if (seconds)
        s += QString::asprintf(":%02d", tm.second());
    // Hours before 12 take the AM text: 00:05 gives "12:05" followed by the AM text.
    return s + QLatin1Char(' ') + (tm.hour() < 12 ? am : pm);
}
