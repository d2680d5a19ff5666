/*
 * Lists the workspace's scan sessions in a grid with an Archive button on each active one, and
 * turns clicks, Enter, buttons and the context menu into signals for the window or into a NAIT
 * movement file. showSessions counts all and active sessions, picks the rows to show from the
 * "Active Sessions Only" box, builds text functions over the session list and freezes them. Grid
 * rows count from 1 with 0 as the header, so each handler turns a row into a session through
 * sessionOfRow. saveNaitFile reads the chosen sessions' scans from the database itself rather than
 * from the workspace's loaded scans.
 */
#include "SessionsPage.h"

#include "Controls.h"
#include "Dialogs.h"
#include "NaitFile.h"
#include "StringGrid.h"
#include "TApplication.h"
#include "UiState.h"
#include "Workspace.h"
#include "qzSQL.h"
#include "qzUtils.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

namespace {
// A session without a Uid counts as neither archived-out nor active: it is not counted as active
// and gets no Archive button.
bool isActive(const TScanSession &s)
{
    return !isArchived(s) && !s.Uid.isEmpty();
}
} // namespace

SessionsPage::SessionsPage(Workspace &workspace, QWidget *parent)
    : QWidget(parent), m_workspace(workspace)
{
    setObjectName(QStringLiteral("sessionsPage"));
    setAttribute(Qt::WA_StyledBackground);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    header = new QWidget(this);
    header->setObjectName(QStringLiteral("sessionsHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setFixedHeight(41);
    auto *top = new QHBoxLayout(header);
    top->setContentsMargins(0, 0, 10, 0);
    top->setSpacing(0);
    counts = new QLabel(header);
    counts->setTextFormat(Qt::PlainText);
    counts->setObjectName(QStringLiteral("sessionCounts"));
    counts->setFixedWidth(192);
    counts->setAlignment(Qt::AlignCenter);
    activeOnly = new QCheckBox(QStringLiteral("Active Sessions Only"), header);
    activeOnly->setObjectName(QStringLiteral("activeOnly"));
    // With no saved preference the box starts ticked, so only unarchived sessions show at first.
    activeOnly->setChecked(userPreferences()->value(UiKey::ActiveOnly, true).toBool());
    grid = new TStringGrid(this);
    search = new TGridSearch(grid, header);
    search->setObjectName(QStringLiteral("searchSessions"));
    search->setAccessibleName(QStringLiteral("Search sessions"));
    search->setMinimumWidth(200);
    top->addWidget(counts);
    top->addWidget(activeOnly);
    top->addStretch(1);
    top->addWidget(search);
    page->addWidget(header);

    grid->setObjectName(QStringLiteral("sessionsGrid"));
    grid->setAccessibleName(QStringLiteral("Sessions"));
    grid->setFont(windowFont(QStringLiteral("Segoe UI"), 13));
    // Rows are taller here than on the Scans page; setRowHeights still raises them if the font
    // needs more.
    grid->setRowHeights(30);
    grid->setCursor(Qt::PointingHandCursor);
    page->addWidget(grid, 1);

    connect(activeOnly, &QCheckBox::clicked, this, &SessionsPage::activeOnlyClicked);
    // The action belongs to the grid, not to a menu, so it survives each context menu that is
    // deleted after use and is added again to the next.
    naitAction = new QAction(QStringLiteral("NAIT movement file ..."), grid);
    naitAction->setObjectName(QStringLiteral("naitAction"));
    connect(naitAction, &QAction::triggered, this, &SessionsPage::saveNaitFile);
    // A right click, or the Menu key on the current row.
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // Positions between or below rows give an invalid index and no menu.
        const QModelIndex index = grid->indexAt(pos);
        if (!index.isValid())
            return;
        // View rows count from 0, grid rows from 1 with the header as 0, hence the plus one.
        if (QMenu *menu = rowMenu(index.row() + 1)) {
            menu->exec(grid->viewport()->mapToGlobal(pos));
            // rowMenu hands ownership to its caller; the menu is deleted as soon as exec returns.
            delete menu;
        }
    });
    connect(grid, &TStringGrid::ButtonClick, this, &SessionsPage::gridButtonClicked);
    // Both a click and a double click open the session.
    connect(grid, &TStringGrid::ClickCell, this, &SessionsPage::openSessionOfRow);
    connect(grid, &TStringGrid::DblClickCell, this, &SessionsPage::openSessionOfRow);
    // Enter on any cell of a row but the button opens its session, as a click on its name does.
    connect(grid, &TStringGrid::RowActivated, this, [this](int row) { openSessionOfRow(row, 0); });
    // Hint columns are view columns: with Index hidden, view column 4 is the Archive button
    // column, real column 5.
    grid->OnGridHint = [](int, int col, QString &hint) {
        if (col == 4)
            hint = QStringLiteral("Makes session inactive, does not delete anything");
    };
}

void SessionsPage::showSessions()
{
    const TScanSessionList &sessions = m_workspace.sessions();
    int numActive = 0;
    // The bool adds 0 or 1, so numActive is the number of active sessions.
    for (const auto &s : sessions)
        numActive += isActive(*s);
    counts->setText(QString::asprintf(" %d Sessions, %d Active", int(sessions.size()), numActive));

    std::vector<int> rows;
    const bool onlyActive = activeOnly->isChecked();
    // Only archived sessions are dropped, so a session without a Uid stays listed even with the
    // box ticked.
    for (size_t i = 0; i < sessions.size(); ++i)
        if (!(onlyActive && isArchived(*sessions[i])))
            rows.push_back(int(i));

    // The lambdas read through this pointer until freeze below replaces them with stored texts.
    const TScanSessionList *list = &sessions;
    auto at = [list](int i) -> const TScanSession & { return *(*list)[size_t(i)]; };
    std::vector<GridColumn> cols(6);
    cols[0] = {QStringLiteral("Index"), [](int i) { return QString::number(i); }};
    cols[1] = {QStringLiteral("Session Name"), [at](int i) { return at(i).Name; }};
    cols[2] = {QStringLiteral("Scans"), [at](int i) { return QString::number(at(i).Count); }};
    // Sorting uses the raw timestamp, not the shown local date text.
    cols[3] = {QStringLiteral("Updated"),
        [at](int i) { return gridDateText(GetLocalTime(at(i).TimeStamp), false); }, {},
        [at](int i) { return at(i).TimeStamp; }};
    cols[4] = {QStringLiteral("Creator"), [at](int i) { return at(i).Creator; }};
    // Inactive sessions get an empty caption, so their cell is painted as plain text and a click
    // there emits no ButtonClick.
    cols[5].button
        = [at](int i) { return isActive(at(i)) ? QStringLiteral(" Archive ") : QString(); };
    // Screen readers get a header and a per-row text naming the session, since the button cell
    // itself has no display text.
    cols[5].accessibleHeader = QStringLiteral("Archive");
    cols[5].accessibleText = [at](int i) {
        return isActive(at(i)) ? QStringLiteral("Archive session ") + at(i).Name : QString();
    };
    grid->fill(std::move(cols), std::move(rows));
    // The list may be replaced before the next rebuild; the grid keeps its own texts.
    grid->freeze();
    grid->HideColumn(0);
    grid->AutoSizeColumns(8);
}

QMenu *SessionsPage::rowMenu(int row)
{
    // Row 0 is the header; it and sessions without a Uid get no menu.
    const TScanSession *s = row > 0 ? sessionOfRow(row) : nullptr;
    if (!s || s->Uid.isEmpty())
        return nullptr;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("sessionMenu"));
    QAction *compare = menu->addAction(QStringLiteral("&Compare with another session..."));
    compare->setObjectName(QStringLiteral("compareAction"));
    compare->setToolTip(
        QStringLiteral("Two sessions side by side: weights, gains, and who is missing or new"));
    // A copy of the Uid, so the action does not point into a session list that showSessions may
    // replace.
    const QString uid = s->Uid;
    connect(compare, &QAction::triggered, this, [this, uid] { emit compareRequested(uid); });
    // The same action is shared by every row menu; saveNaitFile works from the grid selection, not
    // from the clicked row.
    menu->addAction(naitAction);
    return menu;
}

void SessionsPage::activeOnlyClicked()
{
    // Saved before the rebuild so the next start shows the same filter.
    userPreferences()->setValue(UiKey::ActiveOnly, activeOnly->isChecked());
    showSessions();
}

TScanSession *SessionsPage::sessionOfRow(int row) const
{
    // The record a shown grid row stands for, whatever the sort and the search.
    const int i = grid->RecordOfRow(row);
    const TScanSessionList &sessions = m_workspace.sessions();
    // Out-of-range record numbers, including the -1 RecordOfRow gives for the header or past the
    // end, give null.
    return i >= 0 && size_t(i) < sessions.size() ? sessions[size_t(i)].get() : nullptr;
}

void SessionsPage::gridButtonClicked(int col, int row)
{
    // ButtonClick gives the view column and the grid row; row 0 is the header and never a session.
    if (col > 0 && row > 0)
        if (TScanSession *s = sessionOfRow(row))
            emit archiveRequested(s);
}

void SessionsPage::openSessionOfRow(int row, int col)
{
    // Only view column 0, the session name once Index is hidden, opens on a click; Enter passes 0
    // so it opens from any cell.
    if (col != 0 || row <= 0)
        return;
    if (TScanSession *s = sessionOfRow(row))
        emit openSession(s);
}

void SessionsPage::saveNaitFile()
{
    // One entry per shown row; selected sessions the search hides are not in the mask and are left
    // out.
    const std::vector<char> mask = grid->selectedMask();
    const TScanSessionList &sessions = m_workspace.sessions();
    QStringList uids;
    for (size_t r = 0; r < mask.size(); ++r) {
        if (!mask[r])
            continue;
        // Mask index r is view row r, grid row r + 1.
        const int i = grid->RecordOfRow(int(r) + 1);
        if (i >= 0 && size_t(i) < sessions.size())
            uids << sessions[size_t(i)]->Uid;
    }
    if (uids.isEmpty()) {
        ShowMessage(QStringLiteral("Select the session of the animals that leave first."));
        return;
    }
    // The scans are read from the database, not from the workspace, so this needs the file opened
    // here.
    if (!dbOpenScans(m_workspace.dbFileName())) {
        ShowError(QStringLiteral("The database cannot be opened."));
        return;
    }
    TScanList scans;
    QString why;
    for (const QString &uid : uids) {
        // Stops at the first session whose query gives a reason, leaving the scans gathered so far
        // unused.
        TScanList some = QueryScans(uid, QString(), &why);
        if (!why.isEmpty())
            break;
        for (auto &s : some)
            scans.push_back(std::move(s));
    }
    // Closed before the error check, so the database is closed on both paths.
    dbClose();
    if (!why.isEmpty()) {
        ShowError(QStringLiteral("The scans could not be read: %1").arg(why));
        return;
    }
    // The pointers refer into the local scans list, which lives until SaveNaitMovement returns.
    TScanRefs refs;
    for (const auto &s : scans)
        refs.push_back(s.get());
    SaveNaitMovement(refs, m_workspace.lookups());
}
