/*
 * Fills two session combo boxes from the workspace, compares the chosen pair against the scans
 * database and shows the result as a grid. offerSessions repopulates the boxes, keeping or
 * choosing a pair. compare opens the database, calls compareSessions, keeps the Comparison in
 * m_comparison and builds grid columns whose lambdas read its rows by index. saveTo and exportRows
 * write that kept comparison. m_compared gates saving: it is cleared at the start of every compare
 * and set only when one succeeds.
 */
#include "CompareDialog.h"

#include "AnimalsPage.h"
#include "Dialogs.h"
#include "StringGrid.h"
#include "TApplication.h"
#include "Workspace.h"
#include "qzSQL.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>

namespace {
// The combo text is the session's name, or its Uid when the name is empty, followed by the date in
// parentheses when animalDateText gives one.
QString sessionText(const TScanSession &s)
{
    const QString date = animalDateText(s.Date);
    const QString name = s.Name.isEmpty() ? s.Uid : s.Name;
    return date.isEmpty() ? name : QStringLiteral("%1  (%2)").arg(name, date);
}

// Numeric key for an optional value: a missing value becomes minus infinity, so blank cells order
// below every real number.
double key(const std::optional<double> &v)
{
    return v ? *v : -std::numeric_limits<double>::infinity();
}
} // namespace

CompareDialog::CompareDialog(Workspace &workspace, QWidget *parent)
    : QDialog(parent), m_workspace(workspace)
{
    setObjectName(QStringLiteral("compareDialog"));
    setWindowTitle(QStringLiteral("Compare sessions"));
    resize(900, 600);
    auto *layout = new QVBoxLayout(this);
    auto *choose = new QFormLayout;
    fromSession = new QComboBox(this);
    fromSession->setObjectName(QStringLiteral("compareFrom"));
    fromSession->setAccessibleName(QStringLiteral("Earlier session"));
    toSession = new QComboBox(this);
    toSession->setObjectName(QStringLiteral("compareTo"));
    toSession->setAccessibleName(QStringLiteral("Later session"));
    choose->addRow(QStringLiteral("&From:"), fromSession);
    choose->addRow(QStringLiteral("&To:"), toSession);
    layout->addLayout(choose);
    auto *buttons = new QHBoxLayout;
    compareButton = new QPushButton(QStringLiteral(" &Compare "), this);
    compareButton->setObjectName(QStringLiteral("compareButton"));
    compareButton->setDefault(true);
    exportButton = new QPushButton(QStringLiteral(" &Save As... "), this);
    exportButton->setObjectName(QStringLiteral("compareExport"));
    // Disabled until a compare succeeds; compare enables it only at its end.
    exportButton->setEnabled(false);
    auto *close = new QPushButton(QStringLiteral(" Close "), this);
    buttons->addWidget(compareButton);
    buttons->addStretch(1);
    buttons->addWidget(exportButton);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    summary = new QLabel(this);
    summary->setObjectName(QStringLiteral("compareSummary"));
    summary->setTextFormat(Qt::PlainText);
    summary->setWordWrap(true);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(summary);
    grid = new TStringGrid(this);
    grid->setObjectName(QStringLiteral("compareGrid"));
    grid->setAccessibleName(QStringLiteral("Animals of the two sessions"));
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(grid, 1);

    connect(compareButton, &QPushButton::clicked, this, &CompareDialog::compare);
    connect(exportButton, &QPushButton::clicked, this, &CompareDialog::exportRows);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

void CompareDialog::offerSessions(const QString &laterUid)
{
    // The current choice is read before clear() so that choose can select it again after the lists
    // are rebuilt.
    const QString from = fromSession->currentData().toString();
    const QString to = toSession->currentData().toString();
    fromSession->clear();
    toSession->clear();
    for (const auto &s : m_workspace.sessions()) {
        // Sessions without a Uid are left out, because the item data, the Uid, is what choose and
        // compare work with.
        if (s->Uid.isEmpty())
            continue;
        fromSession->addItem(sessionText(*s), s->Uid);
        toSession->addItem(sessionText(*s), s->Uid);
    }
    // Newest first: the earlier session is the one after the later one in the list.
    if (const int later = toSession->findData(laterUid); !laterUid.isEmpty() && later >= 0) {
        toSession->setCurrentIndex(later);
        // E.g. with sessions at indexes 0..4 and laterUid at 2, To is 2 and From 3. If laterUid is
        // the last entry (4), From falls back to 3. With a single session both are 0.
        fromSession->setCurrentIndex(
            later + 1 < fromSession->count() ? later + 1 : std::max(0, later - 1));
    } else if (!choose(from, to)) {
        // No laterUid and no earlier pair to keep: To is the first (newest) entry, and From is the
        // second, or also the first when only one is listed.
        toSession->setCurrentIndex(0);
        fromSession->setCurrentIndex(std::min(1, fromSession->count() - 1));
    }
    // A comparison needs two entries; with fewer the button is disabled and the summary says why.
    compareButton->setEnabled(fromSession->count() > 1);
    summary->setText(fromSession->count() > 1
            ? QStringLiteral("Choose the two sessions and press Compare.")
            : QStringLiteral("Two sessions are needed for a comparison."));
}

bool CompareDialog::choose(const QString &fromUid, const QString &toUid)
{
    const int from = fromSession->findData(fromUid);
    const int to = toSession->findData(toUid);
    // Both Uids must be non-empty and listed; otherwise nothing changes and offerSessions falls
    // back to its defaults.
    if (fromUid.isEmpty() || toUid.isEmpty() || from < 0 || to < 0)
        return false;
    fromSession->setCurrentIndex(from);
    toSession->setCurrentIndex(to);
    return true;
}

bool CompareDialog::compare()
{
    const QString from = fromSession->currentData().toString();
    const QString to = toSession->currentData().toString();
    // The previous result is dropped before any check, so a failed compare leaves an empty grid
    // and nothing to export.
    m_compared = false;
    exportButton->setEnabled(false);
    grid->clearGrid();
    if (from.isEmpty() || to.isEmpty()) {
        summary->setText(QStringLiteral("Choose the two sessions to compare."));
        return false;
    }
    if (from == to) {
        summary->setText(QStringLiteral("Choose two different sessions: a session compared with "
                                        "itself has nothing to show."));
        return false;
    }
    Comparison c;
    QString why;
    // ReadFailed is the default, so a database that does not open lands in the ReadFailed branch
    // with the reason set below.
    CompareStatus status = CompareStatus::ReadFailed;
    // The database is open only around the compareSessions call and is closed right after it.
    if (dbOpenScans(m_workspace.dbFileName())) {
        status = compareSessions(c, from, to, m_workspace.settings().Email, &why);
        dbClose();
    } else {
        why = QStringLiteral("the database does not open");
    }
    switch (status) {
    case CompareStatus::Done:
        break;
    case CompareStatus::SameSession:
        summary->setText(QStringLiteral("Choose two different sessions."));
        return false;
    case CompareStatus::UnknownFrom:
    case CompareStatus::UnknownTo:
        // The summary names the Uid of the missing session: from for UnknownFrom, to otherwise.
        summary->setText(
            QStringLiteral("The session %1 is no longer in the local database; Collect Scans "
                           "and choose again.")
                .arg(status == CompareStatus::UnknownFrom ? from : to));
        return false;
    case CompareStatus::ReadFailed:
        summary->setText(QStringLiteral("The sessions could not be read (%1).").arg(why));
        return false;
    }
    // Kept in the member because the column lambdas below reach the rows through a pointer into
    // it. compare clears the grid before this assignment replaces them.
    m_comparison = std::move(c);
    m_compared = true;
    summary->setText(summaryText(m_comparison));

    const std::vector<CompareRow> *rows = &m_comparison.rows;
    auto at = [rows](int i) -> const CompareRow & { return (*rows)[size_t(i)]; };
    // Each column gets a title and a text function of the row index. The numeric ones also get a
    // fourth function giving a double, built with key so that empty values order below numbers.
    std::vector<GridColumn> cols(9);
    // The Index column shows the row number and is hidden once the grid is filled.
    cols[0] = {QStringLiteral("Index"), [](int i) { return QString::number(i); }};
    cols[1] = {QStringLiteral("Status"), [at](int i) { return statusName(at(i).status); }};
    cols[2] = {QStringLiteral("EID"), [at](int i) { return at(i).eid; }};
    cols[3] = {QStringLiteral("Visible ID"), [at](int i) { return at(i).visibleId; }};
    cols[4] = {QStringLiteral("From (kg)"), [at](int i) { return kgText(at(i).fromWeight); }, {},
        [at](int i) { return key(at(i).fromWeight); }};
    cols[5] = {QStringLiteral("To (kg)"), [at](int i) { return kgText(at(i).toWeight); }, {},
        [at](int i) { return key(at(i).toWeight); }};
    cols[6] = {QStringLiteral("Days"),
        [at](int i) { return at(i).days ? QString::number(*at(i).days) : QString(); }, {},
        [at](int i) { return at(i).days ? double(*at(i).days) : key({}); }};
    cols[7] = {QStringLiteral("Gain (kg)"), [at](int i) { return kgText(at(i).gain); }, {},
        [at](int i) { return key(at(i).gain); }};
    cols[8] = {QStringLiteral("Daily gain (kg/day)"),
        [at](int i) { return kgText(at(i).dailyGain, 3); }, {},
        [at](int i) { return key(at(i).dailyGain); }};
    // order lists the rows 0..n-1 in the comparison's own order and is passed with the columns to
    // fill.
    std::vector<int> order(m_comparison.rows.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    grid->fill(std::move(cols), std::move(order));
    grid->HideColumn(0);
    grid->AutoSizeColumns(8);
    exportButton->setEnabled(true);
    return true;
}

bool CompareDialog::saveTo(const QString &fileName)
{
    if (!m_compared || fileName.isEmpty())
        return false;
    // The type comes from the extension alone: .xlsx in any case gives a workbook, anything else
    // CSV. E.g. Report.XLSX is a workbook and data.txt is CSV.
    const TTableType type = fileName.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)
        ? TTableType::Xlsx
        : TTableType::Csv;
    QString why;
    // writeComparison fills why, which is shown with the file name; ShowError also logs the
    // message.
    if (!writeComparison(m_comparison, fileName, type, &why)) {
        ShowError(QStringLiteral("The comparison could not be saved to %1: %2").arg(fileName, why));
        return false;
    }
    return true;
}

void CompareDialog::exportRows()
{
    const QString name = PromptSaveFileName(QStringLiteral("Save the comparison"),
        QStringLiteral("comparison.csv"),
        QStringLiteral("CSV files (*.csv);;Excel workbooks (*.xlsx)"));
    // An empty name means the dialog was cancelled or answered with nothing; then nothing is
    // written.
    if (!name.isEmpty())
        saveTo(name);
}
