/*
 * Shows every animal of the stored scans in a grid and, for the one chosen, its weighings in a
 * second grid beside a chart of them. showAnimals opens the scans database, queries the list into
 * m_list and fills the grid; a click, activation or search result then calls showAnimal, which
 * reads that EID's weighings into m_weighings, refills the detail grid and redraws the chart. Both
 * grids read the member vectors through pointers captured in their column functions, so a vector
 * must hold its new contents before fill is called and keeps serving the grid until the next fill.
 * The store is opened and closed inside each call.
 */
#include "AnimalsPage.h"

#include "StringGrid.h"
#include "TApplication.h"
#include "Workspace.h"
#include "qzSQL.h"
#include "qzUtils.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QSplitter>
#include <QVBoxLayout>
#include <QValueAxis>

#include <cmath>
#include <limits>

namespace {
// Minus infinity sorts below every number, so rows with no value stay together at one end of a
// sorted column.
constexpr double kNone = -std::numeric_limits<double>::infinity();

double key(const std::optional<double> &v)
{
    return v ? *v : kNone;
}

// The wall-clock time of a stored date as a chart position: read as UTC, so no
// daylight-saving gap moves or drops a point.
qint64 chartMs(TDateTime date)
{
    return toQDateTime(date, Qt::UTC).toMSecsSinceEpoch();
}
} // namespace

// Zero or a value that is no real date gives empty text; the stored time is read as UTC so the
// calendar day is the one that was written, not one moved by a time zone.
QString animalDateText(TDateTime date)
{
    if (date == 0 || !isRealDateTime(date))
        return {};
    return toQDateTime(date, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd"));
}

// With one decimal 412.36 gives "412.4"; with three a daily gain of 0.8127 gives "0.813"; no value
// gives empty text.
QString kgText(const std::optional<double> &kg, int decimals)
{
    return kg ? QString::number(*kg, 'f', decimals) : QString();
}

AnimalsPage::AnimalsPage(Workspace &workspace, QWidget *parent)
    : QWidget(parent), m_workspace(workspace)
{
    setObjectName(QStringLiteral("animalsPage"));
    setAttribute(Qt::WA_StyledBackground);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    header = new QWidget(this);
    header->setObjectName(QStringLiteral("animalsHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setFixedHeight(41);
    auto *top = new QHBoxLayout(header);
    top->setContentsMargins(10, 0, 10, 0);
    counts = new QLabel(header);
    counts->setObjectName(QStringLiteral("animalCounts"));
    counts->setTextFormat(Qt::PlainText);
    // The grid is made before the search box because TGridSearch is given the grid it searches.
    grid = new TStringGrid(this);
    search = new TGridSearch(grid, header);
    search->setObjectName(QStringLiteral("searchAnimals"));
    search->setAccessibleName(QStringLiteral("Search animals"));
    search->setMinimumWidth(200);
    compareButton = new QPushButton(QStringLiteral(" Compare Sessions... "), header);
    compareButton->setObjectName(QStringLiteral("compareSessionsButton"));
    compareButton->setToolTip(
        QStringLiteral("Two sessions side by side: weights, gains, and who is missing or new"));
    top->addWidget(counts, 1);
    top->addWidget(compareButton);
    top->addSpacing(10);
    top->addWidget(search);
    page->addWidget(header);

    split = new QSplitter(Qt::Vertical, this);
    split->setObjectName(QStringLiteral("animalsSplit"));
    grid->setObjectName(QStringLiteral("animalsGrid"));
    grid->setAccessibleName(QStringLiteral("Animals"));
    grid->setFont(windowFont(QStringLiteral("Segoe UI"), 13));
    grid->setRowHeights(30);
    // The page only shows stored data, so no cell can be edited.
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    split->addWidget(grid);

    auto *detail = new QWidget(split);
    detail->setObjectName(QStringLiteral("animalDetail"));
    auto *detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(10, 4, 10, 4);
    auto *titleLine = new QHBoxLayout;
    animalTitle = new QLabel(QStringLiteral("Choose an animal to see its weights."), detail);
    animalTitle->setObjectName(QStringLiteral("animalTitle"));
    animalTitle->setTextFormat(Qt::PlainText);
    showScansButton = new QPushButton(QStringLiteral(" Show Scans "), detail);
    showScansButton->setObjectName(QStringLiteral("showAnimalScans"));
    showScansButton->setEnabled(false);
    titleLine->addWidget(animalTitle, 1);
    titleLine->addWidget(showScansButton);
    detailLayout->addLayout(titleLine);
    // Weighings beside the chart; either can be widened at the other's cost.
    auto *weights = new QSplitter(Qt::Horizontal, detail);
    weights->setObjectName(QStringLiteral("weighingsSplit"));
    // Neither the weighings nor the chart can be dragged down to nothing.
    weights->setChildrenCollapsible(false);
    weighingsGrid = new TStringGrid(weights);
    weighingsGrid->setObjectName(QStringLiteral("weighingsGrid"));
    weighingsGrid->setAccessibleName(QStringLiteral("Weighings"));
    weighingsGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    chartView = new QChartView(weights);
    chartView->setObjectName(QStringLiteral("weightChart"));
    chartView->setAccessibleName(QStringLiteral("Weights over time"));
    chartView->setRenderHint(QPainter::Antialiasing);
    chartView->setMinimumSize(200, 200);
    // Nothing to do in the chart with the keyboard: the weighings beside it are the same.
    chartView->setFocusPolicy(Qt::NoFocus);
    // The viewport is a widget of its own and needs its own policy, or it would still take focus
    // on a click.
    chartView->viewport()->setFocusPolicy(Qt::NoFocus);
    weights->addWidget(weighingsGrid);
    weights->addWidget(chartView);
    weights->setSizes({420, 480});
    detailLayout->addWidget(weights, 1);
    split->addWidget(detail);
    // Of the height, the animal list gets three parts and the detail two.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    page->addWidget(split, 1);

    // A click and a keyboard activation of a row both lead to the same detail.
    connect(grid, &TStringGrid::ClickCell, this, [this](int row, int) { animalOfRow(row); });
    connect(grid, &TStringGrid::RowActivated, this, &AnimalsPage::animalOfRow);
    // RecordOfRow turns the grid row into an index into m_list.rows; a negative or out-of-range
    // index is ignored rather than read.
    connect(grid, &TStringGrid::ButtonClick, this, [this](int, int row) {
        const int i = grid->RecordOfRow(row);
        if (i >= 0 && size_t(i) < m_list.rows.size())
            emit showEidScans(m_list.rows[size_t(i)].eid);
    });
    connect(compareButton, &QPushButton::clicked, this, &AnimalsPage::compareRequested);
    // Before any animal is shown there is no EID to send, so nothing is emitted.
    connect(showScansButton, &QPushButton::clicked, this, [this] {
        if (!m_eid.isEmpty())
            emit showEidScans(m_eid);
    });
    // An empty chart is drawn at once so the view shows its axes before any animal is chosen.
    drawChart();
}

bool AnimalsPage::showAnimals()
{
    QString why;
    AnimalList list;
    bool ok = false;
    {
        // The wait cursor covers the open, query and close, and is restored on both outcomes.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (dbOpenScans(m_workspace.dbFileName())) {
            ok = queryAnimals(list, m_workspace.settings().Email, &why);
            dbClose();
        } else {
            why = QStringLiteral("the database does not open");
        }
        QApplication::restoreOverrideCursor();
    }
    // On failure the grid and the list are both emptied and the reason goes into the counts line,
    // so no stale rows stay beside the error.
    if (!ok) {
        // Part of a list is no list.
        grid->clearGrid();
        m_list = {};
        counts->setText(QStringLiteral("The animals could not be read (%1).").arg(why));
        return false;
    }
    // The grid is cleared before m_list is replaced, since its columns read the list by index.
    grid->clearGrid();
    m_list = std::move(list);
    int weighed = 0;
    for (const AnimalRow &a : m_list.rows)
        weighed += a.lastWeight ? 1 : 0;
    // For example "160 animals, 120 weighed; 3 scans without a readable weight"; the second part
    // appears only when some scan had no readable weight.
    QString text = QStringLiteral("%1 animals, %2 weighed").arg(m_list.rows.size()).arg(weighed);
    if (m_list.unreadable > 0)
        text += QStringLiteral("; %1 scans without a readable weight").arg(m_list.unreadable);
    counts->setText(text);

    // The columns capture a pointer to the member vector, not a copy, so each cell is read from
    // m_list when the grid asks for it.
    const std::vector<AnimalRow> *rows = &m_list.rows;
    auto at = [rows](int i) -> const AnimalRow & { return (*rows)[size_t(i)]; };
    // Each column has a title, a text function and, where sorting by text would be wrong, a
    // numeric key: dates sort by their stored value and counts and weights by number. Index is
    // hidden, and the last column holds only the Show Scans button.
    std::vector<GridColumn> cols(12);
    cols[0] = {QStringLiteral("Index"), [](int i) { return QString::number(i); }};
    cols[1] = {QStringLiteral("EID"), [at](int i) { return at(i).eid; }};
    cols[2] = {QStringLiteral("Visible ID"), [at](int i) { return at(i).visibleId; }};
    cols[3]
        = {QStringLiteral("First seen"), [at](int i) { return animalDateText(at(i).firstSeen); },
            {}, [at](int i) { return at(i).firstSeen; }};
    cols[4] = {QStringLiteral("Last seen"), [at](int i) { return animalDateText(at(i).lastSeen); },
        {}, [at](int i) { return at(i).lastSeen; }};
    cols[5] = {QStringLiteral("Sessions"), [at](int i) { return QString::number(at(i).sessions); },
        {}, [at](int i) { return double(at(i).sessions); }};
    cols[6] = {QStringLiteral("Scans"), [at](int i) { return QString::number(at(i).scans); }, {},
        [at](int i) { return double(at(i).scans); }};
    cols[7] = {QStringLiteral("Last weight (kg)"), [at](int i) { return kgText(at(i).lastWeight); },
        {}, [at](int i) { return key(at(i).lastWeight); }};
    // An animal never weighed shows no date here and takes kNone as its key, even when its
    // lastWeighed holds a value.
    cols[8] = {QStringLiteral("Last weighed"),
        [at](int i) { return at(i).lastWeight ? animalDateText(at(i).lastWeighed) : QString(); },
        {}, [at](int i) { return at(i).lastWeight ? at(i).lastWeighed : kNone; }};
    cols[9] = {QStringLiteral("Gain (kg)"), [at](int i) { return kgText(at(i).gain); }, {},
        [at](int i) { return key(at(i).gain); }};
    cols[10] = {QStringLiteral("Daily gain (kg/day)"),
        [at](int i) { return kgText(at(i).dailyGain, 3); }, {},
        [at](int i) { return key(at(i).dailyGain); }};
    cols[11].button = [](int) { return QStringLiteral(" Show Scans "); };
    // The records start in the order the query returned them.
    std::vector<int> order(m_list.rows.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    grid->fill(std::move(cols), std::move(order));
    grid->HideColumn(0);
    grid->AutoSizeColumns(8);
    // The animal shown stays shown when it is still there.
    const QString eid = m_eid;
    m_eid.clear();
    for (const AnimalRow &a : m_list.rows)
        if (a.eid == eid) {
            showAnimal(eid);
            break;
        }
    if (m_eid.isEmpty()) {
        m_weighings.clear();
        weighingsGrid->clearGrid();
        animalTitle->setText(QStringLiteral("Choose an animal to see its weights."));
        showScansButton->setEnabled(false);
        drawChart();
    }
    return true;
}

void AnimalsPage::animalOfRow(int row)
{
    const int i = grid->RecordOfRow(row);
    if (i < 0 || size_t(i) >= m_list.rows.size())
        return;
    showAnimal(m_list.rows[size_t(i)].eid);
}

void AnimalsPage::showAnimal(const QString &eid)
{
    std::vector<Weighing> weighings;
    QString why;
    int unreadable = 0, scans = 0;
    bool ok = false;
    // No wait cursor here, as one animal's weighings are read from the store opened and closed
    // within this call.
    if (dbOpenScans(m_workspace.dbFileName())) {
        ok = queryWeights(weighings, eid, &why, &unreadable, &scans);
        dbClose();
    }
    // The EID is kept even when the weighings fail to read, so Show Scans still works for it.
    m_eid = eid;
    m_weighings = ok ? std::move(weighings) : std::vector<Weighing>();
    showScansButton->setEnabled(true);
    QString visible;
    // The visible ID is taken from the loaded list; with none, the title shows the EID alone.
    for (const AnimalRow &a : m_list.rows)
        if (a.eid == eid)
            visible = a.visibleId;
    // For example "E (17): 5 scans, 3 weighings, 1 without a readable weight", or "E: 2 scans,
    // never weighed" for an animal with no visible ID.
    QString title = visible.isEmpty() ? eid : QStringLiteral("%1 (%2)").arg(eid, visible);
    if (!ok)
        title += QStringLiteral(": its weights could not be read (%1)").arg(why);
    else if (m_weighings.empty())
        title += QStringLiteral(": %1 scans, never weighed").arg(scans);
    else
        title += QStringLiteral(": %1 scans, %2 weighings").arg(scans).arg(m_weighings.size());
    if (unreadable > 0)
        title += QStringLiteral(", %1 without a readable weight").arg(unreadable);
    animalTitle->setText(title);

    const std::vector<Weighing> *list = &m_weighings;
    auto at = [list](int i) -> const Weighing & { return (*list)[size_t(i)]; };
    // A row's gain is measured from the weighing before it in m_weighings; the first row, or a
    // pair for which gainBetween gives nothing, shows empty cells.
    auto gain = [list](int i) -> std::optional<GainResult> {
        if (i <= 0)
            return std::nullopt;
        return gainBetween((*list)[size_t(i - 1)], (*list)[size_t(i)]);
    };
    std::vector<GridColumn> cols(6);
    cols[0] = {QStringLiteral("Index"), [](int i) { return QString::number(i); }};
    cols[1] = {QStringLiteral("Date"), [at](int i) { return animalDateText(at(i).date); }, {},
        [at](int i) { return at(i).date; }};
    cols[2] = {QStringLiteral("Session"), [at](int i) { return at(i).sessionName; }};
    cols[3] = {QStringLiteral("Weight (kg)"), [at](int i) { return kgText(at(i).kg); }, {},
        [at](int i) { return at(i).kg; }};
    // The two gain columns have no sort key and are worked out again each time a cell is drawn.
    cols[4] = {QStringLiteral("Gain (kg)"), [gain](int i) {
                   const auto g = gain(i);
                   return g ? kgText(g->gain) : QString();
               }};
    cols[5] = {QStringLiteral("Daily gain"), [gain](int i) {
                   const auto g = gain(i);
                   return g ? kgText(g->dailyGain, 3) : QString();
               }};
    std::vector<int> order(m_weighings.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    weighingsGrid->fill(std::move(cols), std::move(order));
    weighingsGrid->freeze();
    weighingsGrid->HideColumn(0);
    weighingsGrid->AutoSizeColumns(8);
    drawChart();
}

void AnimalsPage::drawChart()
{
    // A new chart is built on each call, with both series and both axes owned by it.
    auto *chart = new QChart;
    chart->legend()->hide();
    chart->setTitle(m_eid.isEmpty() ? QStringLiteral("Weights over time")
                                    : QStringLiteral("Weights of %1").arg(m_eid));
    auto *line = new QLineSeries(chart);
    line->setName(QStringLiteral("Weight (kg)"));
    auto *points = new QScatterSeries(chart);
    points->setMarkerSize(8);
    double low = 0, high = 0;
    for (const Weighing &w : m_weighings) {
        line->append(double(chartMs(w.date)), w.kg);
        points->append(double(chartMs(w.date)), w.kg);
        // low takes the first weight as its start, as line holds one point right after the first
        // append; high can start at 0 because only the larger value is kept.
        low = line->count() == 1 ? w.kg : std::min(low, w.kg);
        high = std::max(high, w.kg);
    }
    chart->addSeries(line);
    chart->addSeries(points);
    auto *x = new QDateTimeAxis(chart);
    x->setFormat(QStringLiteral("yyyy-MM-dd"));
    x->setTickCount(4);
    x->setTitleText(QStringLiteral("Date"));
    auto *y = new QValueAxis(chart);
    y->setTitleText(QStringLiteral("kg"));
    y->setLabelFormat(QStringLiteral("%.0f"));
    // With no weighings the axes show the last 30 days and 0 to 100 kg, so the chart is never
    // without a range.
    if (m_weighings.empty()) {
        x->setRange(QDateTime::currentDateTimeUtc().addDays(-30), QDateTime::currentDateTimeUtc());
        y->setRange(0, 100);
    } else {
        // A single weighing gets a day either side; the axes leave a margin around the points.
        const qint64 first = chartMs(m_weighings.front().date) - 86400000;
        const qint64 last = chartMs(m_weighings.back().date) + 86400000;
        x->setRange(QDateTime::fromMSecsSinceEpoch(first, Qt::UTC),
            QDateTime::fromMSecsSinceEpoch(last, Qt::UTC));
        // The margin is a tenth of the spread but at least 5 kg: 300 to 420 kg gives 288 to 432,
        // and 400 to 410 gives 395 to 415, never below 0, before the axis rounds to nice numbers.
        const double margin = std::max(5.0, (high - low) * 0.1);
        y->setRange(std::max(0.0, low - margin), high + margin);
        y->applyNiceNumbers();
    }
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // Each series must be attached to both axes after the axes are added, or its points are not
    // placed against them.
    for (QAbstractSeries *s : chart->series()) {
        s->attachAxis(x);
        s->attachAxis(y);
    }
    // setChart gives up ownership of the previous chart without deleting it, so the old one,
    // including the view's first default chart, is deleted here after the new one is in place.
    QChart *old = chartView->chart();
    chartView->setChart(chart);
    delete old;
}
