#pragma once

#include "ScanCsv.h"
#include "ScanRecords.h"

#include <QHash>
#include <QWidget>

class QLabel;
class QPushButton;
class TClickImage;
class TClickPanel;
class TGridSearch;
class TStringGrid;
class Workspace;

// The Scans page: the scans of a session, of all sessions or of one EID, their selection, and
// export and map of them.
class ScansPage : public QWidget
{
    Q_OBJECT
public:
    ScansPage(Workspace &workspace, QWidget *parent = nullptr);

    // The three ways onto the page; each loads the scans from the store.
    void showAllScans();
    void showSessionScans(TScanSession *session);
    void showEidScans(const QString &eid);

    // How many rows are selected, and the scans to export or map: the selected rows, or all,
    // as displayed.
    int selectedCount() const;
    TScanRefs scansOfGrid() const;
    void exportScans();
    void mapScans();
    void clearSelections();

    QWidget *header = nullptr;
    TClickImage *backButton = nullptr;
    QLabel *sessionInfo = nullptr;
    TClickPanel *exportButton = nullptr;
    // The NAIT movement file of the scans shown (the selected ones, or all).
    QPushButton *naitButton = nullptr;
    TClickImage *exportIcon = nullptr;
    TGridSearch *search = nullptr;
    TStringGrid *grid = nullptr;
    TClickPanel *footer = nullptr;
    TClickPanel *clearSelectionsButton = nullptr;
    TClickPanel *showMapButton = nullptr;

signals:
    void back();
    void exportRequested(const TScanRefs &scans, TScanSession &session);
    void mapRequested(const TScanRefs &scans);

private:
    void load(TScanSession &session, const QString &eid);
    void scansToGrid(const TScanSession &session);
    void showSelectedScans();

    Workspace &m_workspace;
    QHash<QString, QString> m_sessionNames; // Uid -> Name, built once per scan view
    TCurrentVisIds m_current; // the Visible IDs page's visible ID of each EID, per scan view
};
