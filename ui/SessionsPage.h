#pragma once

#include "ScanRecords.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QAction;
class QMenu;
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
    // The menu of a grid row (the context menu, also by the Menu key): "Compare with another
    // session...". Null for no row; the caller owns it.
    QMenu *rowMenu(int row);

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
    // The session (by Uid) compared with another, chosen in the dialog the window opens.
    void compareRequested(const QString &laterUid);

private:
    void activeOnlyClicked();
    void gridButtonClicked(int col, int row);
    void openSessionOfRow(int row, int col);
    TScanSession *sessionOfRow(int row) const;

    Workspace &m_workspace;
};
