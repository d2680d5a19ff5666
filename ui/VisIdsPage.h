#pragma once

#include "ScanRecords.h"

#include "Reconcile.h"
#include "VisIdImport.h"

#include <QWidget>

class QLabel;
class QPushButton;
class TBackgroundWork;
class TGridSearch;
class TStringGrid;
class Workspace;

// The Visible IDs page: the stored lookups, an EID's scans, editing a visible ID.
class VisIdsPage : public QWidget
{
    Q_OBJECT
public:
    VisIdsPage(Workspace &workspace, QWidget *parent = nullptr);

    // Fills the grid from the workspace's lookups.
    void showLookups();

    QLabel *header = nullptr;
    TGridSearch *search = nullptr;
    TStringGrid *grid = nullptr;
    // "Import visible IDs" (a DNL, CSV or xlsx file, with a preview), the reconciliation view
    // ("Without visible ID": scanned EIDs without one, visible IDs never scanned) and, in that
    // view, "Save list" and "Back to visible IDs".
    QPushButton *importIdsButton = nullptr, *reconcileButton = nullptr,
                *saveReconcileButton = nullptr;

    // The worker the import's cloud writes run on (the window's); set once by the window.
    void setWorker(TBackgroundWork *worker) { m_worker = worker; }
    bool showingReconciliation() const { return m_reconciling; }
    const std::vector<TReconcileRow> &reconciliation() const { return m_reconcile; }
    // The reconciliation of every stored scan, shown in the grid in place of the lookups.
    void showReconciliation();
    // Asks for a file, reads it, shows the preview and, once confirmed, writes it.
    void importIds();
    // Writes a previewed import beside the window, with progress and Cancel.
    void runImport(const TIdPreview &preview, const QString &fileName);
    // Saves the reconciliation list as CSV (or an Excel workbook by the name's suffix).
    void saveReconciliation();

signals:
    void showEidScans(const QString &eid);
    void editRequested(TVisIDLookup *lookup);

private:
    void gridButtonClicked(int col, int row);

    void toggleReconciliation();

    Workspace &m_workspace;
    TBackgroundWork *m_worker = nullptr;
    bool m_reconciling = false;
    std::vector<TReconcileRow> m_reconcile;
    TVisIDLookupList m_reconcileLookups; // the lookups m_reconcile points into
};
