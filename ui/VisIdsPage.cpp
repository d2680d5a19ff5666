/*
 * Runs the Visible IDs page, whose one grid shows either the workspace's lookups or, while
 * m_reconciling is set, a reconciliation of the stored scans against copies of those lookups.
 * showLookups is the single refresh point and hands over to showReconciliation in that mode, so a
 * reload or an import finishing redraws whichever view is current. The grid's button clicks either
 * raise the page's signals or, for a scanned EID with no visible ID, start a one-entry import.
 * Imports go through a preview and a confirmation, then applyIdImport runs on the window's
 * TBackgroundWork. The workspace is reloaded once that work ends.
 */
#include "VisIdsPage.h"

#include "BackgroundWork.h"
#include "Dialogs.h"
#include "StringGrid.h"
#include "TApplication.h"
#include "TableFile.h"
#include "Workspace.h"
#include "qzSQL.h"
#include "qzUtils.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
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

    // The grid is made before the search box, because TGridSearch is built on it.
    grid = new TStringGrid(this);
    // The box sits on the right of the counts line.
    auto *top = new QHBoxLayout(header);
    top->setContentsMargins(0, 0, 0, 0);
    top->addStretch(1);
    const auto addButton = [&](QPushButton *&button, const char *name, const QString &caption) {
        button = new QPushButton(caption, header);
        button->setObjectName(QLatin1String(name));
        top->addWidget(button);
    };
    addButton(importIdsButton, "importIdsButton", QStringLiteral("Import visible IDs"));
    addButton(reconcileButton, "reconcileButton", QStringLiteral("Without visible ID"));
    addButton(saveReconcileButton, "saveReconcileButton", QStringLiteral("Save list"));
    // Stays hidden until toggleReconciliation shows it, since there is no list to save outside the
    // reconciliation view.
    saveReconcileButton->hide();
    connect(importIdsButton, &QPushButton::clicked, this, &VisIdsPage::importIds);
    connect(reconcileButton, &QPushButton::clicked, this, &VisIdsPage::toggleReconciliation);
    connect(saveReconcileButton, &QPushButton::clicked, this, &VisIdsPage::saveReconciliation);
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

// The column lambdas read through a pointer to the workspace's list rather than a copy, so
// freeze() must take the texts while that list is still the one shown.
void VisIdsPage::showLookups()
{
    // After an edit or a reload the reconciliation is worked out again, if it is shown.
    if (m_reconciling) {
        showReconciliation();
        return;
    }
    const TVisIDLookupList &lookups = m_workspace.lookups();
    // With no lookups the header keeps the text it already has, which at first is the "Do a Sync"
    // hint.
    if (!lookups.empty())
        header->setText(QString::asprintf("You have %d EIDs on file", int(lookups.size())));
    const TVisIDLookupList *list = &lookups;
    auto at = [list](int i) -> const TVisIDLookup & { return *(*list)[size_t(i)]; };
    std::vector<GridColumn> cols(6);
    cols[0] = {QStringLiteral("Index"), [](int i) { return QString::number(i); }};
    cols[1] = {QStringLiteral("Visible ID"), [at](int i) { return at(i).VisibleID; }};
    cols[2] = {QStringLiteral("EID"), [at](int i) { return at(i).Eid; }};
    // The fourth member gives the raw date, presumably used in place of the display text when the
    // column is sorted; the empty third member is left at its default.
    cols[3] = {QStringLiteral("Date"), [at](int i) { return gridDateText(at(i).Date, false); }, {},
        [at](int i) { return at(i).Date; }};
    cols[4].button = [](int) { return QStringLiteral(" Show Scans "); };
    cols[4].accessibleHeader = QStringLiteral("Show Scans");
    cols[4].accessibleText = [at](int i) { return QStringLiteral("Show scans of ") + at(i).Eid; };
    cols[5].button = [](int) { return QStringLiteral(" Edit "); };
    cols[5].accessibleHeader = QStringLiteral("Edit");
    cols[5].accessibleText
        = [at](int i) { return QStringLiteral("Edit visible ID of ") + at(i).Eid; };
    // Record i is lookup i, so RecordOfRow gives a direct index into the list.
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
    // Rows below 1 are ignored, and so is anything RecordOfRow cannot map to a record.
    if (row <= 0)
        return;
    if (m_reconciling) {
        const int r = grid->RecordOfRow(row);
        // In this view only button column 4 is acted on, and only for rows of kind NoVisibleId.
        if (r < 0 || size_t(r) >= m_reconcile.size() || col != 4)
            return;
        const TReconcileRow &found = m_reconcile[size_t(r)];
        if (found.kind != TReconcileKind::NoVisibleId)
            return;
        // A scanned EID that already has a lookup is edited the same way as on the lookups page.
        if (found.lookup) {
            emit editRequested(const_cast<TVisIDLookup *>(found.lookup));
            return;
        }
        // No lookup yet: it is made in the cloud and the store as an import of one.
        QString visibleId;
        if (!InputQuery(QStringLiteral("Enter Visible ID for ") + found.eid,
                QStringLiteral("Visible ID"), visibleId)
            || visibleId.trimmed().isEmpty())
            return;
        // Builds a preview with just one added entry, so that runImport writes it like a file
        // import of one line. The EID is passed where a file name would go, so the result text
        // names the EID.
        TIdPreview one;
        one.date = nowLocal();
        one.added.push_back({0, found.eid, visibleId.trimmed()});
        runImport(one, found.eid);
        return;
    }
    // The record is checked against the current lookups, which a reload may have shortened since
    // the grid was filled.
    const int i = grid->RecordOfRow(row);
    const TVisIDLookupList &lookups = m_workspace.lookups();
    if (i < 0 || size_t(i) >= lookups.size())
        return;
    TVisIDLookup *lookup = lookups[size_t(i)].get();
    // Column 3 asks for the EID's scans and column 4 asks to edit the lookup; any other column
    // does nothing.
    if (col == 3)
        emit showEidScans(lookup->Eid);
    else if (col == 4)
        emit editRequested(lookup);
}

void VisIdsPage::toggleReconciliation()
{
    m_reconciling = !m_reconciling;
    reconcileButton->setText(m_reconciling ? QStringLiteral("Back to visible IDs")
                                           : QStringLiteral("Without visible ID"));
    saveReconcileButton->setVisible(m_reconciling);
    if (!m_reconciling) {
        // Leaving the view frees the rows together with the lookup copies they point into.
        m_reconcile.clear();
        m_reconcileLookups.clear();
    }
    showLookups();
}

void VisIdsPage::showReconciliation()
{
    m_reconcile.clear();
    m_reconcileLookups.clear();
    // The rows point into these copies and not into the workspace's list, so a reload that
    // replaces that list cannot leave them pointing at freed lookups.
    for (const auto &l : m_workspace.lookups())
        m_reconcileLookups.push_back(std::make_unique<TVisIDLookup>(*l));
    TScanList scans;
    QString why;
    // The database is opened only for the query and closed straight after. A failure to open, or
    // any text QueryScans puts in why, leads to the error header below.
    if (dbOpenScans(m_workspace.dbFileName())) {
        scans = QueryScans(QString(), QString(), &why);
        dbClose();
    } else {
        why = QStringLiteral("the database cannot be opened");
    }
    if (!why.isEmpty()) {
        header->setText(QStringLiteral("The scans could not be read: %1").arg(why));
        // An empty grid, so that no rows from the last view remain under the error.
        grid->clearGrid();
        return;
    }
    // Plain pointers into scans, which owns the records. The same list is passed to reconcile
    // twice.
    TScanRefs refs;
    refs.reserve(scans.size());
    for (const auto &s : scans)
        refs.push_back(s.get());
    m_reconcile = reconcile(refs, refs, m_reconcileLookups);
    const auto noVisible = std::count_if(m_reconcile.cbegin(), m_reconcile.cend(),
        [](const TReconcileRow &r) { return r.kind == TReconcileKind::NoVisibleId; });
    // Every row that is not NoVisibleId is counted as a visible ID never scanned: with 10 rows of
    // which 3 are NoVisibleId, the header reads "3 scanned EIDs ..., 7 visible IDs ...".
    header->setText(QStringLiteral("%1 scanned EIDs without a visible ID, %2 visible IDs never "
                                   "scanned (animals missing from a session: compare sessions)")
                        .arg(noVisible)
                        .arg(qsizetype(m_reconcile.size()) - noVisible));
    const std::vector<TReconcileRow> *rows = &m_reconcile;
    auto at = [rows](int i) -> const TReconcileRow & { return (*rows)[size_t(i)]; };
    std::vector<GridColumn> cols(6);
    cols[0] = {QStringLiteral("Index"), [](int i) { return QString::number(i); }};
    cols[1] = {QStringLiteral("Kind"), [at](int i) { return reconcileKindName(at(i).kind); }};
    cols[2] = {QStringLiteral("EID"), [at](int i) { return at(i).eid; }};
    cols[3] = {QStringLiteral("Visible ID"), [at](int i) { return at(i).visibleId; }};
    // A lastSeen of 0 shows as a blank cell, while the raw number is still used as the sort value.
    cols[4] = {QStringLiteral("Last seen"),
        [at](
            int i) { return at(i).lastSeen > 0 ? gridDateText(at(i).lastSeen, false) : QString(); },
        {}, [at](int i) { return at(i).lastSeen; }};
    // Only rows that can be given a visible ID get an Edit button; the other rows' cells stay
    // empty.
    cols[5].button = [at](int i) {
        return at(i).kind == TReconcileKind::NoVisibleId ? QStringLiteral(" Edit ") : QString();
    };
    std::vector<int> order(m_reconcile.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    grid->fill(std::move(cols), std::move(order));
    grid->freeze();
    grid->HideColumn(0);
    grid->AutoSizeColumns(8);
}

void VisIdsPage::saveReconciliation()
{
    const QString fileName = PromptSaveFileName(QStringLiteral("Save the list"),
        QStringLiteral("without-visible-id.csv"),
        QStringLiteral("CSV (*.csv);;Excel workbook (*.xlsx)"));
    if (fileName.isEmpty())
        return;
    TTableOptions options;
    // The suffix is matched without regard to case, so "List.XLSX" writes a workbook; every other
    // name writes CSV.
    options.type = fileName.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive) ? TTableType::Xlsx
                                                                                  : TTableType::Csv;
    options.title = QStringLiteral("Reconciliation");
    TTableFile file(options);
    const std::vector<TTableColumn> columns {{QStringLiteral("Kind")}, {QStringLiteral("EID")},
        {QStringLiteral("VisibleID")}, {QStringLiteral("LastSeen"), TCellKind::Date}};
    bool ok = file.open(fileName, columns);
    // Rows stop at the first failed add, and commit is skipped once ok is false. Either way the
    // error text comes from file.error().
    for (size_t i = 0; ok && i < m_reconcile.size(); ++i) {
        const TReconcileRow &r = m_reconcile[i];
        TTableRow row;
        row.cells = {{reconcileKindName(r.kind)}, {r.eid}, {r.visibleId},
            {r.lastSeen > 0 ? isoLocalDateTime(r.lastSeen) : QString(), r.lastSeen}};
        ok = file.add(row);
    }
    if (!ok || !file.commit())
        ShowError(QStringLiteral("The list was not saved: %1").arg(file.error()));
}

void VisIdsPage::importIds()
{
    // The preview and the cloud writes both need the account's e-mail, so without one nothing is
    // asked for.
    const QString email = m_workspace.settings().Email;
    if (email.isEmpty()) {
        ShowError(dnlNoAccountText());
        return;
    }
    // With no worker set, or one still busy, the click does nothing and gives no message.
    if (!m_worker || m_worker->running())
        return;
    const QString fileName = PromptOpenFileName(QStringLiteral("Import visible IDs"),
        QStringLiteral("Visible IDs (*.csv *.txt *.xlsx *.dnl);;All files (*)"));
    if (fileName.isEmpty())
        return;
    const TIdFile file = readIdFile(fileName);
    if (!file.ok) {
        ShowError(file.error);
        return;
    }
    const TIdPreview preview = previewIdImport(file, m_workspace.lookups(), email);
    // The preview lists at most some lines of each kind; the counts say how many there are.
    QString text = previewText(preview, QFileInfo(fileName).fileName());
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Keeps at most 21 lines of the preview: 30 lines give 21 lines plus "... and 9 more lines".
    if (lines.size() > 21) {
        const qsizetype more = lines.size() - 21;
        lines = lines.mid(0, 21);
        lines << QStringLiteral("... and %1 more lines").arg(more);
    }
    text = lines.join(QLatin1Char('\n'));
    if (!preview.anythingToWrite()) {
        ShowMessage(text + QStringLiteral("\n\nNothing to write."));
        return;
    }
    // The count in the question is added plus changed entries, the same total the progress dialog
    // counts to.
    if (!MessageDlgYesNo(text
            + QStringLiteral("\n\nWrite the %1 added and changed visible IDs to the cloud and "
                             "this computer?")
                  .arg(preview.added.size() + preview.changed.size())))
        return;
    runImport(preview, fileName);
}

void VisIdsPage::runImport(const TIdPreview &preview, const QString &fileName)
{
    // This is checked again here because the reconciliation grid calls runImport without going
    // through importIds.
    if (!m_worker || m_worker->running())
        return;
    struct Run
    {
        TIdPreview preview;
        TIdImportResult result;
    };
    // Shared by the work and its finish, so the preview copy and the result outlive this call, and
    // the finish reads what the work wrote.
    auto run = std::make_shared<Run>();
    run->preview = preview;
    const int total = int(preview.added.size() + preview.changed.size());
    auto *progress = new QProgressDialog(QStringLiteral("Storing visible IDs in the cloud ..."),
        QStringLiteral("Cancel"), 0, total, this);
    progress->setWindowTitle(QStringLiteral("Import visible IDs"));
    // setAutoClose and setAutoReset are off so that reaching the maximum neither hides nor resets
    // the dialog. Only the finish closure removes it, and it stays hidden for the first 300 ms.
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(300);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    connect(progress, &QProgressDialog::canceled, m_worker, &TBackgroundWork::cancel);
    const std::atomic<bool> *cancel = m_worker->cancelFlag();
    // The progress updates go through this guard, so an update posted after the dialog has been
    // deleted does nothing.
    const QPointer<QProgressDialog> shown(progress);
    TBackgroundWork *worker = m_worker;
    // Copied now, so the work never touches m_workspace.
    const QString email = m_workspace.settings().Email;
    const QString db = m_workspace.dbFileName();
    m_worker->start(
        [worker, run, cancel, shown, email, db] {
            run->result = applyIdImport(
                run->preview, email, db,
                [worker, shown](int done, int all) {
                    worker->post([shown, done, all] {
                        if (shown) {
                            shown->setLabelText(QStringLiteral("Stored %1 of %2 visible IDs ...")
                                                    .arg(done)
                                                    .arg(all));
                            shown->setValue(done);
                        }
                    });
                },
                cancel);
        },
        [this, run, fileName, progress] {
            // The finish closure shows success or an error by r.storeWritten, then reloads the
            // workspace and redraws. In the reconciliation view that redraw reconciles again.
            progress->deleteLater();
            const TIdImportResult &r = run->result;
            const QString text = idImportResultText(r, fileName);
            if (r.storeWritten)
                ShowMessage(text);
            else
                ShowError(text);
            m_workspace.reload();
            showLookups();
        },
        {progress});
}
