// The Sessions page of the main window: the stored sessions, archiving, opening one.
#include "Controls.h"
#include "Dialogs.h"
#include "KestrunU.h"
#include "RecordEdits.h"
#include "StringGrid.h"
#include "TApplication.h"
#include "UiState.h"
#include "qzUtils.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

namespace {
bool isActive(const TScanSession &s)
{
    return !isArchived(s) && !s.Uid.isEmpty();
}

// The record a shown grid row stands for, whatever the sort and the search; null for none.
template<class List> auto *recordOfRow(const TStringGrid *grid, int ARow, List &list)
{
    const int i = grid->RecordOfRow(ARow);
    return i >= 0 && size_t(i) < list.size() ? list[size_t(i)].get() : nullptr;
}
} // namespace

void TKestrunF::buildSessionsPage()
{
    auto *page = new QVBoxLayout(tbSessions);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    pnSessionsTop = new QWidget(tbSessions);
    pnSessionsTop->setObjectName(QStringLiteral("pnSessionsTop"));
    pnSessionsTop->setAttribute(Qt::WA_StyledBackground);
    pnSessionsTop->setFixedHeight(41);
    auto *top = new QHBoxLayout(pnSessionsTop);
    top->setContentsMargins(0, 0, 10, 0);
    top->setSpacing(0);
    pnSessionsLeft = new QLabel(pnSessionsTop);
    pnSessionsLeft->setTextFormat(Qt::PlainText);
    pnSessionsLeft->setObjectName(QStringLiteral("pnSessionsLeft"));
    pnSessionsLeft->setFixedWidth(192);
    pnSessionsLeft->setAlignment(Qt::AlignCenter);
    cbActiveOnly = new QCheckBox(QStringLiteral("Active Sessions Only"), pnSessionsTop);
    cbActiveOnly->setObjectName(QStringLiteral("cbActiveOnly"));
    cbActiveOnly->setChecked(true);
    grdSessions = new TStringGrid(tbSessions);
    edSearchSessions = new TGridSearch(grdSessions, pnSessionsTop);
    edSearchSessions->setObjectName(QStringLiteral("edSearchSessions"));
    edSearchSessions->setAccessibleName(QStringLiteral("Search sessions"));
    edSearchSessions->setMinimumWidth(200);
    top->addWidget(pnSessionsLeft);
    top->addWidget(cbActiveOnly);
    top->addStretch(1);
    top->addWidget(edSearchSessions);
    page->addWidget(pnSessionsTop);

    grdSessions->setObjectName(QStringLiteral("grdSessions"));
    grdSessions->setAccessibleName(QStringLiteral("Sessions"));
    grdSessions->setFont(windowFont(QStringLiteral("Segoe UI"), 13));
    grdSessions->setRowHeights(30);
    grdSessions->setCursor(Qt::PointingHandCursor);
    page->addWidget(grdSessions, 1);

    connect(cbActiveOnly, &QCheckBox::clicked, this, &TKestrunF::cbActiveOnlyClick);
    connect(grdSessions, &TStringGrid::ButtonClick, this, &TKestrunF::grdSessionsButtonClick);
    // Both a click and a double click open the session.
    connect(grdSessions, &TStringGrid::ClickCell, this, &TKestrunF::grdSessionsDblClickCell);
    connect(grdSessions, &TStringGrid::DblClickCell, this, &TKestrunF::grdSessionsDblClickCell);
    // Enter on any cell of a row but the button opens its session, as a click on its name does.
    connect(grdSessions, &TStringGrid::RowActivated, this,
        [this](int ARow) { grdSessionsDblClickCell(ARow, 0); });
    grdSessions->OnGridHint
        = [this](int ARow, int ACol, QString &hint) { grdSessionsGridHint(ARow, ACol, hint); };
}

void TKestrunF::SessionsToGrid(const TScanSessionList &SessionsList)
{
    // A reloaded list holds new records: the Scans page's session is found again by Uid.
    if (CurrentSession && CurrentSession != AllScansSession.get()) {
        CurrentSession = nullptr;
        for (const auto &s : SessionsList)
            if (!m_currentSessionUid.isEmpty() && s->Uid == m_currentSessionUid) {
                CurrentSession = s.get();
                break;
            }
    }

    int NumActive = 0;
    for (const auto &s : SessionsList)
        NumActive += isActive(*s);
    pnSessionsLeft->setText(
        QString::asprintf(" %d Sessions, %d Active", int(SessionsList.size()), NumActive));

    std::vector<int> rows;
    const bool activeOnly = cbActiveOnly->isChecked();
    for (size_t i = 0; i < SessionsList.size(); ++i)
        if (!(activeOnly && isArchived(*SessionsList[i])))
            rows.push_back(int(i));

    const TScanSessionList *list = &SessionsList;
    auto at = [list](int i) -> const TScanSession & { return *(*list)[size_t(i)]; };
    std::vector<GridColumn> cols(6);
    cols[0] = {QStringLiteral("Index"), [](int i) { return QString::number(i); }};
    cols[1] = {QStringLiteral("Session Name"), [at](int i) { return at(i).Name; }};
    cols[2] = {QStringLiteral("Scans"), [at](int i) { return QString::number(at(i).Count); }};
    cols[3] = {QStringLiteral("Updated"),
        [at](int i) { return gridDateText(GetLocalTime(at(i).TimeStamp), false); }, {},
        [at](int i) { return at(i).TimeStamp; }};
    cols[4] = {QStringLiteral("Creator"), [at](int i) { return at(i).Creator; }};
    cols[5].button
        = [at](int i) { return isActive(at(i)) ? QStringLiteral(" Archive ") : QString(); };
    grdSessions->fill(std::move(cols), std::move(rows));
    // The list may be replaced before the next rebuild; the grid keeps its own texts.
    grdSessions->freeze();
    grdSessions->HideColumn(0);
    grdSessions->AutoSizeColumns(8);
}

void TKestrunF::cbActiveOnlyClick()
{
    userPreferences()->setValue(UiKey::ActiveOnly, cbActiveOnly->isChecked());
    SessionsToGrid(ScanSessionList);
}

void TKestrunF::grdSessionsGridHint(int, int ACol, QString &hintstr)
{
    if (ACol == 4)
        hintstr = QStringLiteral("Makes session inactive, does not delete anything");
}

void TKestrunF::grdSessionsButtonClick(int ACol, int ARow)
{
    if (ACol > 0 && ARow > 0)
        RemoveSession(recordOfRow(grdSessions, ARow, ScanSessionList));
}

void TKestrunF::RemoveSession(TScanSession *Session)
{
    if (!Session)
        return;
    if (!MessageDlgYesNo(archiveQuestion(*Session)))
        return;
    TScanSession shown;
    shown.Name = Session->Name; // Session is released with the list when the edit is done
    const EditResult r = archiveSession(ScanSessionList, *Session, dbFileName);
    if (const QString text = archiveResultText(shown, r); !text.isEmpty())
        ShowMessage(text);
    SessionsToGrid(ScanSessionList);
}

void TKestrunF::grdSessionsDblClickCell(int ARow, int ACol)
{
    if (ACol != 0 || ARow <= 0)
        return;
    if (TScanSession *s = recordOfRow(grdSessions, ARow, ScanSessionList))
        ShowSessionScans(s);
}
