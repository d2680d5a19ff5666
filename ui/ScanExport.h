#pragma once

#include "ScanCsv.h"
#include "ScanFiles.h"
#include "ScanRecords.h"
#include "qzTagSettings.h"

#include <QDialog>
#include <QTableWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// Shows the CSV export dialog modally for the scans (a non-empty selection the caller owns)
// and the session whose value names label the value fields; returns when it closes. An empty
// Value3Name of the session is set to "Value3".
// lookups: the stored visible IDs, for the current visible IDs.
void ExportScans(const TScanRefs &Scans, TScanSession &Session, QWidget *parent = nullptr,
    TTagSettings *settings = nullptr, const TScanSessionList *sessions = nullptr,
    const TVisIDLookupList *lookups = nullptr);

// The field grid: a header row and field rows whose check boxes toggle by clicking; a field
// row can be dragged to another place among the field rows.
class TFieldGrid : public QTableWidget
{
    Q_OBJECT
public:
    explicit TFieldGrid(QWidget *parent = nullptr);
    // Asked when a drag starts, with the row it starts on.
    std::function<bool(int row)> OnOleDrag;

signals:
    void rowDropped(int from, int to);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    int dropRow(const QPoint &pos) const;
    int m_pressRow = -1;
    QPoint m_pressPos;
    bool m_dragging = false;
};

class TExportF : public QDialog
{
    Q_OBJECT
public:
    // The window and its controls, with no scans: the instance made at program start.
    explicit TExportF(QWidget *parent = nullptr);
    // Steps 1 to 4 of opening, short of showing: keeps the list and the session, builds the
    // grid and the preview.
    // settings: whose date format the dialog starts with and keeps (null: the settings file's);
    // sessions: the stored sessions, which name the scans of other sessions than Session.
    // lookups: the stored visible IDs, which give the current visible IDs.
    TExportF(const TScanRefs &Scans, TScanSession &Session, QWidget *parent = nullptr,
        TTagSettings *settings = nullptr, const TScanSessionList *sessions = nullptr,
        const TVisIDLookupList *lookups = nullptr);

    enum Column { ColField = 0, ColExport = 1, ColQuoted = 2 };
    static constexpr int RowCount = 1 + ScanFieldCount;

    QLabel *Panel1 = nullptr;
    QWidget *Panel2 = nullptr;
    QLabel *lbPreview = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QWidget *pnRight = nullptr;
    QLabel *Label2 = nullptr;
    QComboBox *cbxDateFormat = nullptr;
    QLabel *lbFileType = nullptr;
    QComboBox *cbxFileType = nullptr;
    // Writes EID and visible ID as ="..." in a CSV, so a spreadsheet keeps every digit.
    QCheckBox *cbTextSafe = nullptr;
    // Writes the visible ID the Visible IDs page has now, where there is one, in the VisibleID
    // field instead of the one recorded at the scan.
    QCheckBox *cbCurrentVisIds = nullptr;
    QPushButton *btExport = nullptr;
    QPushButton *btCancel = nullptr;
    // Where the last save went: "Saved to FILE".
    QLabel *lbSaved = nullptr;
    TFieldGrid *grd = nullptr;

    // The date pattern in use: the text of cbxDateFormat.
    QString DateFormat;

    void SetupGrid();
    void PreviewExport();
    QString ScanToString(const TScan &scan) const;
    // The state of the check box in a cell; a cell without one counts as unchecked.
    bool IsChecked(int col, int row) const;
    // The field rows from top to bottom with their check boxes.
    TExportColumns exportColumns() const;
    // The field a field row stands for.
    TScanField rowField(int row) const;
    // Moves a field row to another place among the field rows, check boxes included.
    void moveFieldRow(int from, int to);

public slots:
    void cbxDateFormatChange(int index);
    void grdCheckBoxChange(int col, int row, bool state);
    bool grdOleDrag(int row);
    void btExportClick();
    void cbxFileTypeChange(int index);
    void btCancelClick();

protected:
    void keyPressEvent(QKeyEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Key preview: the form sees each key press before the focused control does.
    bool FormKeyPress(QKeyEvent *e);
    void itemChanged(QTableWidgetItem *item);
    void setCheckBox(int col, int row, bool checked);
    TExportType fileType() const;
    // The sessions the scans' Session and SessionDate come from.
    TSessionIndex sessionsOfScans() const;
    // A workbook, GeoJSON or KML: written from the scans, not from the preview's text.
    // False when nothing was written.
    bool saveTable(const QString &fileName, TExportType type);
    void showSaved(const QString &fileName);

    TScanRefs m_scans;
    TScanSession m_noSession;
    TScanSession *m_session = &m_noSession;
    TTagSettings m_ownSettings; // read from the file when no settings were given
    TTagSettings *m_settings = &m_ownSettings;
    const TScanSessionList *m_sessions = nullptr;
    // The current visible IDs; inVisibleId follows cbCurrentVisIds.
    TCurrentVisIds m_current;
    bool m_filling = false;
    // The box holds the lines of the first m_shown scans: more are formatted and added as the
    // user scrolls towards the end, so a list of many thousand scans opens at once; the rest
    // is formatted when saved.
    qsizetype m_shown = 0;
    // The lines of scans [from, to) with the dialog's fields and date format.
    QString linesOf(qsizetype from, qsizetype to) const;
    // Adds the next lines (all of them with all = true) to the box, keeping its edits.
    void showMorePreview(bool all = false);
    // The text to save: the box as the user left it, then the lines not shown yet.
    QString textToSave() const;
};

// Lines the preview shows at first, and adds each time the user reaches its end.
inline constexpr int kPreviewChunkLines = 2000;

// The instance made hidden at program start; each export makes a dialog of its own.
extern TExportF *ExportF;
