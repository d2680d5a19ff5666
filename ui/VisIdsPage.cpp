#include "VisIdsPage.h"

#include "StringGrid.h"
#include "TApplication.h"
#include "Workspace.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

VisIdsPage::VisIdsPage(Workspace &workspace, QWidget *parent)
    : QWidget(parent), m_workspace(workspace)
{
    setObjectName(QStringLiteral("visIdsPage"));
    setAttribute(Qt::WA_StyledBackground);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    header = new QLabel(QStringLiteral("You have no visible IDs. Do a Sync !"), this);
    header->setTextFormat(Qt::PlainText);
    header->setObjectName(QStringLiteral("visIdsHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setFixedHeight(41);
    header->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setContentsMargins(10, 0, 10, 0);
    page->addWidget(header);

    grid = new TStringGrid(this);
    // The box sits on the right of the counts line.
    auto *top = new QHBoxLayout(header);
    top->setContentsMargins(0, 0, 0, 0);
    top->addStretch(1);
    search = new TGridSearch(grid, header);
    search->setObjectName(QStringLiteral("searchVisIds"));
    search->setAccessibleName(QStringLiteral("Search visible IDs"));
    search->setMinimumWidth(200);
    top->addWidget(search);
    grid->setObjectName(QStringLiteral("lookupsGrid"));
    grid->setAccessibleName(QStringLiteral("Visible IDs"));
    grid->setFont(windowFont(QStringLiteral("Segoe UI"), 13));
    grid->setRowHeights(30);
    grid->setSelectionMode(QAbstractItemView::ContiguousSelection);
    // Read-only: a typed value would be saved nowhere and put back at the next rebuild. Typing
    // looks a row up instead, and " Edit " changes a visible ID.
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    page->addWidget(grid, 1);

    connect(grid, &TStringGrid::ButtonClick, this, &VisIdsPage::gridButtonClicked);
}

void VisIdsPage::showLookups()
{
    const TVisIDLookupList &lookups = m_workspace.lookups();
    if (!lookups.empty())
        header->setText(QString::asprintf("You have %d EIDs on file", int(lookups.size())));
    const TVisIDLookupList *list = &lookups;
    auto at = [list](int i) -> const TVisIDLookup & { return *(*list)[size_t(i)]; };
    std::vector<GridColumn> cols(6);
    cols[0] = {QStringLiteral("Index"), [](int i) { return QString::number(i); }};
    cols[1] = {QStringLiteral("Visible ID"), [at](int i) { return at(i).VisibleID; }};
    cols[2] = {QStringLiteral("EID"), [at](int i) { return at(i).Eid; }};
    cols[3] = {QStringLiteral("Date"), [at](int i) { return gridDateText(at(i).Date, false); }, {},
        [at](int i) { return at(i).Date; }};
    cols[4].button = [](int) { return QStringLiteral(" Show Scans "); };
    cols[4].accessibleHeader = QStringLiteral("Show Scans");
    cols[4].accessibleText = [at](int i) { return QStringLiteral("Show scans of ") + at(i).Eid; };
    cols[5].button = [](int) { return QStringLiteral(" Edit "); };
    cols[5].accessibleHeader = QStringLiteral("Edit");
    cols[5].accessibleText
        = [at](int i) { return QStringLiteral("Edit visible ID of ") + at(i).Eid; };
    std::vector<int> rows(lookups.size());
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = int(i);
    grid->fill(std::move(cols), std::move(rows));
    // The list may be replaced before the next rebuild; the grid keeps its own texts.
    grid->freeze();
    grid->HideColumn(0);
    grid->AutoSizeColumns(8);
}

void VisIdsPage::gridButtonClicked(int col, int row)
{
    if (row <= 0)
        return;
    const int i = grid->RecordOfRow(row);
    const TVisIDLookupList &lookups = m_workspace.lookups();
    if (i < 0 || size_t(i) >= lookups.size())
        return;
    TVisIDLookup *lookup = lookups[size_t(i)].get();
    if (col == 3)
        emit showEidScans(lookup->Eid);
    else if (col == 4)
        emit editRequested(lookup);
}
