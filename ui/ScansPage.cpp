/*
 * Shows the scans of one session, of every session or of one EID in a searchable grid, and hands
 * the rows picked there on to export, map and NAIT movement output. Each show method runs load,
 * which empties the grid and the search before the workspace reloads its scans. It then runs
 * scansToGrid, which builds column functions that read the workspace's scan list by record number,
 * then showSelectedScans, and last sets its own label text. The grid's selection, tick and filter
 * signals all rerun showSelectedScans so the header line follows them. scansOfGrid turns the
 * selected rows, or else all shown rows, into scan pointers for every output.
 */
#include "ScansPage.h"

#include "Controls.h"
#include "Dialogs.h"
#include "LocalLists.h"
#include "NaitFile.h"
#include "StringGrid.h"
#include "TApplication.h"
#include "Workspace.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ScansPage::ScansPage(Workspace &workspace, QWidget *parent)
    : QWidget(parent), m_workspace(workspace)
{
    setObjectName(QStringLiteral("scansPage"));
    // Lets a style sheet paint this QWidget subclass's background; the object names set here are
    // what such rules select.
    setAttribute(Qt::WA_StyledBackground);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    header = new QWidget(this);
    header->setObjectName(QStringLiteral("scansHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    // The header is exactly as tall as the 48 by 41 back image, and the layout has no top or
    // bottom margin, so the image fills it.
    header->setFixedHeight(41);
    auto *top = new QHBoxLayout(header);
    top->setContentsMargins(0, 0, 4, 0);
    top->setSpacing(6);
    backButton = new TClickImage(QStringLiteral(":/icons/back.svg"), {48, 41}, header);
    backButton->setObjectName(QStringLiteral("backButton"));
    backButton->setAccessibleName(QStringLiteral("Back to Sessions"));
    backButton->setToolTip(QStringLiteral("Back to Sessions (Alt+Left)"));
    backButton->setKeyboardClick(true);
    backButton->setCursor(Qt::PointingHandCursor);
    sessionInfo = new QLabel(header);
    sessionInfo->setTextFormat(Qt::PlainText); // session names are typed on phones, never markup
    sessionInfo->setObjectName(QStringLiteral("sessionInfo"));
    sessionInfo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    exportButton = new TClickPanel(QStringLiteral("  Export"), header);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    exportButton->setFixedSize(104, 33);
    exportButton->setCursor(Qt::PointingHandCursor);
    exportButton->setKeyboardClick(true);
    exportButton->setAccessibleName(QStringLiteral("Export"));
    exportButton->setToolTip(QStringLiteral("Export (Ctrl+E)"));
    // A left margin of 32 keeps the caption clear of the 26-pixel icon placed at x 6 below (6 + 26
    // = 32).
    exportButton->setContentsMargins(32, 0, 0, 0);
    exportIcon = new TClickImage(QStringLiteral(":/icons/export.svg"), {26, 26}, exportButton);
    exportIcon->setObjectName(QStringLiteral("exportIcon"));
    exportIcon->setAccessibleName(QStringLiteral("Export"));
    exportIcon->setCursor(Qt::PointingHandCursor);
    // Placed by hand rather than by a layout: in the 33-pixel panel this leaves 3 pixels above the
    // 26-pixel icon and 4 below.
    exportIcon->move(6, 3);
    // The grid is made before the search box because TGridSearch needs the grid it filters; it is
    // still added to the page after the header.
    grid = new TStringGrid(this);
    search = new TGridSearch(grid, header);
    search->setObjectName(QStringLiteral("searchScans"));
    search->setAccessibleName(QStringLiteral("Search scans"));
    search->setMinimumWidth(180);
    top->addWidget(backButton);
    // Stretch factor 1 gives the label all spare width, so the search box and buttons stay at the
    // right edge.
    top->addWidget(sessionInfo, 1);
    top->addWidget(search);
    top->addWidget(exportButton);
    naitButton = new QPushButton(QStringLiteral("NAIT file"), header);
    naitButton->setObjectName(QStringLiteral("naitButton"));
    top->addWidget(naitButton);
    page->addWidget(header);

    grid->setObjectName(QStringLiteral("scansGrid"));
    grid->setAccessibleName(QStringLiteral("Scans"));
    grid->setFont(windowFont(QStringLiteral("Segoe UI"), 13));
    grid->setRowHeights(22);
    // Disjunct rows: Ctrl+click adds or removes one, Shift+click takes a range.
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->setShowGrid(false);
    grid->setAlternatingRowColors(false);
    page->addWidget(grid, 1);

    footer = new TClickPanel(QString(), this);
    footer->setObjectName(QStringLiteral("scansFooter"));
    footer->setCursor(Qt::ArrowCursor);
    footer->setFixedHeight(36);
    auto *bottom = new QHBoxLayout(footer);
    bottom->setContentsMargins(4, 3, 4, 3);
    clearSelectionsButton = new TClickPanel(QStringLiteral("Clear Selections"), footer);
    clearSelectionsButton->setObjectName(QStringLiteral("clearSelectionsButton"));
    clearSelectionsButton->setFixedWidth(136);
    clearSelectionsButton->setAlignment(Qt::AlignCenter);
    clearSelectionsButton->setCursor(Qt::PointingHandCursor);
    clearSelectionsButton->setKeyboardClick(true);
    showMapButton = new TClickPanel(QStringLiteral("Show on Map"), footer);
    showMapButton->setObjectName(QStringLiteral("showMapButton"));
    showMapButton->setFixedWidth(185);
    showMapButton->setAlignment(Qt::AlignCenter);
    showMapButton->setCursor(Qt::PointingHandCursor);
    showMapButton->setKeyboardClick(true);
    showMapButton->setToolTip(QStringLiteral("Show on Map (Ctrl+M)"));
    // The 28-pixel left margin keeps the caption clear of the 24-pixel map icon placed at x 8.
    showMapButton->setContentsMargins(28, 0, 0, 0);
    auto *mapPicture = new TClickImage(QStringLiteral(":/icons/map.svg"), {24, 24}, showMapButton);
    mapPicture->setObjectName(QStringLiteral("showMapIcon"));
    mapPicture->setAccessibleName(QStringLiteral("Show on Map"));
    // Only the panel reacts to clicks.
    mapPicture->setAttribute(Qt::WA_TransparentForMouseEvents);
    mapPicture->move(8, 3);
    bottom->addWidget(clearSelectionsButton);
    bottom->addStretch(1);
    bottom->addWidget(showMapButton);
    page->addWidget(footer);

    connect(backButton, &TClickImage::clicked, this, &ScansPage::back);
    connect(exportButton, &TClickPanel::clicked, this, &ScansPage::exportScans);
    // Uses the same rows as Export, but unlike exportScans it does not need a current session,
    // only at least one scan.
    connect(naitButton, &QPushButton::clicked, this, [this] {
        const TScanRefs list = scansOfGrid();
        if (list.empty()) {
            ShowMessage(QStringLiteral("No scans to export"));
            return;
        }
        SaveNaitMovement(list, m_workspace.lookups());
    });
    // Unlike the map icon, the export icon is not transparent to the mouse, so it takes its own
    // clicks and is wired to the same slot as its panel.
    connect(exportIcon, &TClickImage::clicked, this, &ScansPage::exportScans);
    connect(clearSelectionsButton, &TClickPanel::clicked, this, &ScansPage::clearSelections);
    connect(showMapButton, &TClickPanel::clicked, this, &ScansPage::mapScans);
    // Selection, ticks and the search filter each change the counts in the header line, so all
    // three rebuild it.
    connect(grid, &TStringGrid::SelectionChanged, this, &ScansPage::showSelectedScans);
    connect(grid, &TStringGrid::CheckBoxChange, this, &ScansPage::showSelectedScans);
    connect(grid, &TStringGrid::FilterChanged, this, &ScansPage::showSelectedScans);
}

void ScansPage::load(TScanSession &session, const QString &eid)
{
    // The grid reads the workspace's scans; it lets go of them before they are released.
    grid->clearGrid();
    // Each view opens with every scan shown.
    search->clear();
    QString why;
    // A failed load with an empty reason shows nothing; only a given reason is turned into an
    // error message.
    if (!m_workspace.loadScans(session, eid, &why) && !why.isEmpty())
        ShowError(databaseReadFailureText(m_workspace.dbFileName(), why));
}

void ScansPage::scansToGrid(const TScanSession &session)
{
    // An empty Uid marks the all-scans view, which gets a tenth column naming each scan's session.
    const bool allScans = session.Uid.isEmpty();
    m_sessionNames.clear();
    if (allScans) {
        // One map per view: the first session of a Uid names it, as a walk from the front
        // would find.
        m_sessionNames.reserve(qsizetype(m_workspace.sessions().size()));
        for (const auto &s : m_workspace.sessions())
            if (!m_sessionNames.contains(s->Uid))
                m_sessionNames.insert(s->Uid, s->Name);
    }
    // The columns are not frozen: each lambda looks the scan up by record number in this list
    // whenever a cell is drawn, searched or sorted, so the list must stay in place until the next
    // fill.
    const TScanList *list = &m_workspace.scans();
    auto at = [list](int i) -> const TScan & { return *(*list)[size_t(i)]; };
    // Made again with each view: an edit or a DNL on the Visible IDs page shows at once.
    m_current = currentVisIds(m_workspace.lookups());
    std::vector<GridColumn> cols(allScans ? 10 : 9);
    // Gives the record number itself as text; the column is hidden right after the fill.
    cols[0] = {QStringLiteral("Index"), [](int i) { return QString::number(i); }};
    cols[1] = {QStringLiteral("EID"), [at](int i) { return at(i).Eid; }};
    cols[2] = {QStringLiteral("VisID"), [at](int i) { return at(i).VisibleID; }};
    cols[3] = {QStringLiteral("Current VisID"),
        [this, at](int i) { return m_current.byEid.value(at(i).Eid); }};
    // Date and Sequence carry a numeric sort key, so sorting uses the stored value rather than
    // parsing the shown text, as long as no cell has been edited.
    cols[4] = {QStringLiteral("Date"), [at](int i) { return gridDateText(at(i).Date, true); }, {},
        [at](int i) { return at(i).Date; }};
    // The three value columns take their headers from the session, so they can differ from one
    // view to the next.
    cols[5] = {session.Value1Name, [at](int i) { return at(i).Value1; }};
    cols[6] = {session.Value2Name, [at](int i) { return at(i).Value2; }};
    cols[7] = {session.Value3Name, [at](int i) { return at(i).Value3; }};
    cols[8] = {QStringLiteral("Sequence"), [at](int i) { return QString::number(at(i).Sequence); },
        {}, [at](int i) { return double(at(i).Sequence); }};
    if (allScans)
        cols[9] = {QStringLiteral("Session"),
            [this, at](int i) { return m_sessionNames.value(at(i).SessionUid); }};
    // Record numbers 0 to n-1 are the positions in the scan list, which is what the column lambdas
    // and scansOfGrid index with.
    std::vector<int> rows(list->size());
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = int(i);
    grid->fill(std::move(cols), std::move(rows));
    // With Index hidden, every other column shows one place further left in the view than its real
    // number.
    grid->HideColumn(0);
    grid->AutoSizeColumns(8);
}

int ScansPage::selectedCount() const
{
    // Counts ticked check boxes of model column 1 through the model, which differs from
    // SelectedRowCount, the count of highlighted rows used by showSelectedScans.
    return grid->gridModel()->checkedCount(1);
}

void ScansPage::showSelectedScans()
{
    // Cleared first, so with no current session the label is left empty.
    sessionInfo->clear();
    const TScanSession *session = m_workspace.currentSession();
    const int numSelected = grid->SelectedRowCount();
    if (!session)
        return;
    QString line;
    if (numSelected > 0)
        line = QString::asprintf("%s has %d scans, %d selected", qUtf8Printable(session->Name),
            session->Count, numSelected);
    else
        line = QString::asprintf("%s has %d scans", qUtf8Printable(session->Name), session->Count);
    // RowCount includes the header as row 0, hence the minus one: with 50 matching scans out of
    // 400 it reads ", 50 of 400 scans shown".
    if (grid->isFiltered())
        line += QString::asprintf(
            ", %d of %d scans shown", grid->RowCount() - 1, grid->TotalRowCount());
    sessionInfo->setText(line);
}

void ScansPage::clearSelections()
{
    grid->ClearRowSelect();
    showSelectedScans();
}

void ScansPage::showAllScans()
{
    // Count is set after load, because only then does the workspace hold the scans of this view.
    TScanSession &all = m_workspace.allScansSession();
    load(all, QString());
    all.Count = int(m_workspace.scans().size());
    scansToGrid(all);
    showSelectedScans();
    // Replaces the line showSelectedScans just wrote with the all-scans wording.
    sessionInfo->setText(QString::asprintf("%d scans in %s, %d selected",
        int(m_workspace.scans().size()), "All Scans", selectedCount()));
}

void ScansPage::showSessionScans(TScanSession *session)
{
    load(*session, QString());
    scansToGrid(*session);
    showSelectedScans();
    sessionInfo->setText(QString::asprintf("%d scans in %s, %d selected", session->Count,
        qUtf8Printable(session->Name), selectedCount()));
}

void ScansPage::showEidScans(const QString &eid)
{
    TScanSession &all = m_workspace.allScansSession();
    // The same all-scans session is reused, with the EID narrowing which scans load brings in.
    load(all, eid);
    all.Count = int(m_workspace.scans().size());
    scansToGrid(all);
    showSelectedScans();
    sessionInfo->setText(QString::asprintf("%d scans for %s, %d selected",
        int(m_workspace.scans().size()), qUtf8Printable(eid), selectedCount()));
}

TScanRefs ScansPage::scansOfGrid() const
{
    const TScanList &scans = m_workspace.scans();
    // Selected records come first; with none selected, every shown row from 1 up is taken in
    // display order, so the sort and search decide what is exported.
    std::vector<int> records = grid->SelectedRecords();
    if (records.empty())
        for (int row = 1; row < grid->RowCount(); ++row)
            records.push_back(grid->RecordOfRow(row));
    TScanRefs list;
    list.reserve(records.size());
    for (int i : records)
        if (i >= 0 && size_t(i) < scans.size())
            list.push_back(scans[size_t(i)].get());
    return list;
}

void ScansPage::exportScans()
{
    const TScanRefs list = scansOfGrid();
    // Export also needs a current session, which is passed on with the scans.
    if (list.empty() || !m_workspace.currentSession()) {
        ShowMessage(QStringLiteral("No scans to export"));
        return;
    }
    emit exportRequested(list, *m_workspace.currentSession());
}

void ScansPage::mapScans()
{
    const TScanRefs list = scansOfGrid();
    if (list.empty()) {
        ShowMessage(QStringLiteral("No scans to map"));
        return;
    }
    emit mapRequested(list);
}
