#pragma once

#include "ScanRecords.h"

#include <QWidget>

class QLabel;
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

signals:
    void showEidScans(const QString &eid);
    void editRequested(TVisIDLookup *lookup);

private:
    void gridButtonClicked(int col, int row);

    Workspace &m_workspace;
};
