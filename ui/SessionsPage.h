#pragma once

#include "ScanRecords.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QAction;
class TGridSearch;
class TStringGrid;
class Workspace;

// The Sessions page: the stored sessions, "Active Sessions Only", opening and archiving one.
class SessionsPage : public QWidget
{
    Q_OBJECT
public:
    SessionsPage(Workspace &workspace, QWidget *parent = nullptr);

    // Fills the grid from the workspace's sessions.
    void showSessions();

    QWidget *header = nullptr;
    QLabel *counts = nullptr;
    QCheckBox *activeOnly = nullptr;
    TGridSearch *search = nullptr;
    TStringGrid *grid = nullptr;

    // The NAIT movement file of the selected session's scans, in the grid's context menu (a
    // button would widen the page's header).
    QAction *naitAction = nullptr;
    void saveNaitFile();

signals:
    void openSession(TScanSession *session);
    void archiveRequested(TScanSession *session);

private:
    void activeOnlyClicked();
    void gridButtonClicked(int col, int row);
    void openSessionOfRow(int row, int col);
    TScanSession *sessionOfRow(int row) const;

    Workspace &m_workspace;
};
