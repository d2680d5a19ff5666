#pragma once

#include "Animals.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;
class TStringGrid;
class Workspace;

// Two sessions compared: one row per animal in either, and the mob's summary; the rows can be
// saved as CSV or an Excel workbook.
class CompareDialog : public QDialog
{
    Q_OBJECT
public:
    CompareDialog(Workspace &workspace, QWidget *parent = nullptr);

    // Offers the workspace's sessions (those with a Uid). With laterUid, that session is the
    // later one and the one before it in time the earlier; without, the two chosen before stay
    // chosen while they are there, else the newest is the later one.
    void offerSessions(const QString &laterUid = {});
    // Chooses two sessions by Uid; false when either is not offered.
    bool choose(const QString &fromUid, const QString &toUid);
    // Compares the two sessions chosen; false (and why, in the summary) when it cannot.
    bool compare();
    // Writes the rows to the file (CSV, or a workbook for .xlsx); false with a message shown.
    bool saveTo(const QString &fileName);
    const Comparison &comparison() const { return m_comparison; }

    QComboBox *fromSession = nullptr;
    QComboBox *toSession = nullptr;
    QPushButton *compareButton = nullptr;
    QLabel *summary = nullptr;
    TStringGrid *grid = nullptr;
    QPushButton *exportButton = nullptr;

private:
    void exportRows();

    Workspace &m_workspace;
    Comparison m_comparison;
    bool m_compared = false;
};
