#include "ScanExport.h"

#include "Controls.h"
#include "Dialogs.h"
#include "TApplication.h"
#include "UiState.h"
#include "qzTagSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {
constexpr int kFieldRole = Qt::UserRole;
// The check state last seen, so that a text change of the item is not taken for a toggle.
constexpr int kLastCheckRole = Qt::UserRole + 1;

const char *const kStyle = R"(
#ExportF, #Panel2, #pnRight { background: palette(base); }
#Panel1 { background: #000000; color: #ffffff; }
#grd { gridline-color: #d8d8d8; border: 1px solid #c8c8c8; }
)";

QFont monoFont(int pixelSize)
{
    QFont f;
    f.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
        QStringLiteral("DejaVu Sans Mono")});
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(qRound(pixelSize * systemFontScale()));
    return f;
}
} // namespace

// --- the field grid ------------------------------------------------------------------------

TFieldGrid::TFieldGrid(QWidget *parent) : QTableWidget(parent)
{
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(false);
    // Tab goes on to the next control; the arrow keys walk the rows.
    setTabKeyNavigation(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // All nine rows fit the window without scrolling.
    verticalHeader()->setMinimumSectionSize(20);
    verticalHeader()->setDefaultSectionSize(qRound(25 * systemFontScale()));
}

int TFieldGrid::dropRow(const QPoint &pos) const
{
    int row = rowAt(pos.y());
    if (row < 0)
        row = pos.y() < 0 ? 1 : rowCount() - 1;
    return qMax(1, row);
}

void TFieldGrid::mousePressEvent(QMouseEvent *e)
{
    m_dragging = false;
    m_pressRow = -1;
    if (e->button() == Qt::LeftButton) {
        m_pressRow = rowAt(e->position().toPoint().y());
        m_pressPos = e->position().toPoint();
    }
    QTableWidget::mousePressEvent(e);
}

void TFieldGrid::mouseMoveEvent(QMouseEvent *e)
{
    if (!(e->buttons() & Qt::LeftButton) || m_pressRow < 0) {
        QTableWidget::mouseMoveEvent(e);
        return;
    }
    const QPoint pos = e->position().toPoint();
    if (!m_dragging) {
        if ((pos - m_pressPos).manhattanLength() < QApplication::startDragDistance())
            return;
        if (!OnOleDrag || !OnOleDrag(m_pressRow)) {
            m_pressRow = -1;
            return;
        }
        m_dragging = true;
        viewport()->setCursor(Qt::DragMoveCursor);
    }
    // The row under the pointer shows where the dragged row will land.
    selectRow(dropRow(pos));
}

void TFieldGrid::mouseReleaseEvent(QMouseEvent *e)
{
    if (!m_dragging) {
        QTableWidget::mouseReleaseEvent(e);
        m_pressRow = -1;
        return;
    }
    // The release ends the drag only; it must not toggle a check box it lands on.
    m_dragging = false;
    viewport()->unsetCursor();
    const int from = m_pressRow;
    const int to = dropRow(e->position().toPoint());
    m_pressRow = -1;
    clearSelection();
    if (from != to)
        emit rowDropped(from, to);
}

// --- the dialog ---------------------------------------------------------------------------

TExportF *ExportF = nullptr;

TExportF::TExportF(const TScanRefs &Scans, TScanSession &Session, QWidget *parent,
    TTagSettings *settings, const TScanSessionList *sessions, const TVisIDLookupList *lookups)
    : TExportF(parent)
{
    m_sessions = sessions;
    if (lookups)
        m_current = currentVisIds(*lookups);
    if (settings)
        m_settings = settings;
    else
        m_ownSettings.Load();
    m_scans = Scans;
    m_session = &Session;
    SetupGrid();
    lbPreview->setText(
        QStringLiteral("Preview :   %1 Scans selected").arg(qsizetype(m_scans.size())));
    PreviewExport();
    resize(size().expandedTo(minimumSizeHint()));
}

TExportF::TExportF(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ExportF"));
    setWindowTitle(QStringLiteral("Export scans to a CSV file "));
    setAttribute(Qt::WA_StyledBackground);
    setFont(windowFont(QStringLiteral("Segoe UI"), 13));
    setModal(true);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    Panel1 = new QLabel(QStringLiteral("Select the fields to export and optional quoting"), this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setAlignment(Qt::AlignCenter);
    Panel1->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QFont header = windowFont(QStringLiteral("Segoe UI"), 15);
    header.setBold(true);
    Panel1->setFont(header);
    setLeastHeight(Panel1, 41);
    outer->addWidget(Panel1);

    auto *middle = new QHBoxLayout;
    middle->setContentsMargins(8, 8, 0, 8);
    middle->setSpacing(8);
    grd = new TFieldGrid(this);
    grd->setObjectName(QStringLiteral("grd"));
    grd->setAccessibleName(QStringLiteral("Fields to export"));
    grd->setFont(windowFont(QStringLiteral("Tahoma"), 13));
    middle->addWidget(grd, 1);

    pnRight = new QWidget(this);
    pnRight->setObjectName(QStringLiteral("pnRight"));
    pnRight->setAttribute(Qt::WA_StyledBackground);
    pnRight->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto *right = new QVBoxLayout(pnRight);
    right->setContentsMargins(16, 0, 16, 0);
    right->setSpacing(6);
    Label2 = new QLabel(QStringLiteral("Scan Date Format"), pnRight);
    Label2->setObjectName(QStringLiteral("Label2"));
    cbxDateFormat = new QComboBox(pnRight);
    cbxDateFormat->setObjectName(QStringLiteral("cbxDateFormat"));
    cbxDateFormat->setAccessibleName(QStringLiteral("Scan Date Format"));
    cbxDateFormat->setEditable(false);
    cbxDateFormat->setMaxVisibleItems(14);
    Label2->setBuddy(cbxDateFormat);
    btExport = new QPushButton(QStringLiteral("Save Scans to File "), pnRight);
    btExport->setObjectName(QStringLiteral("btExport"));
    btCancel = new QPushButton(QStringLiteral("Cancel"), pnRight);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    for (QPushButton *b : {btExport, btCancel}) {
        b->setAutoDefault(false);
        setLeastHeight(b, 30);
    }
    lbFileType = new QLabel(QStringLiteral("File Type"), pnRight);
    lbFileType->setObjectName(QStringLiteral("lbFileType"));
    cbxFileType = new QComboBox(pnRight);
    cbxFileType->setObjectName(QStringLiteral("cbxFileType"));
    cbxFileType->setAccessibleName(QStringLiteral("File Type"));
    for (int t = 0; t < ExportTypeCount; ++t)
        cbxFileType->addItem(exportTypeCaption(TExportType(t)), t);
    lbFileType->setBuddy(cbxFileType);
    cbTextSafe = new QCheckBox(QStringLiteral("Keep long numbers as text in spreadsheets"));
    cbTextSafe->setObjectName(QStringLiteral("cbTextSafe"));
    cbTextSafe->setToolTip(QStringLiteral(
        "Writes the EID and the visible ID as =\"...\" so that a spreadsheet keeps every digit"));
    cbCurrentVisIds = new QCheckBox(QStringLiteral("Use current visible IDs"));
    cbCurrentVisIds->setObjectName(QStringLiteral("cbCurrentVisIds"));
    cbCurrentVisIds->setToolTip(QStringLiteral(
        "Writes the visible ID the Visible IDs page has now, where there is one, instead of the "
        "one typed at the scan"));
    right->addWidget(Label2);
    right->addWidget(cbxDateFormat);
    right->addSpacing(8);
    right->addWidget(lbFileType);
    right->addWidget(cbxFileType);
    right->addSpacing(16);
    right->addWidget(btExport);
    right->addWidget(btCancel);
    lbSaved = new QLabel(pnRight);
    lbSaved->setObjectName(QStringLiteral("lbSaved"));
    lbSaved->setTextFormat(Qt::PlainText);
    lbSaved->setWordWrap(true);
    // Wrapped inside the panel's width: a long path never widens the dialog.
    lbSaved->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lbSaved->setTextInteractionFlags(Qt::TextSelectableByMouse);
    right->addWidget(lbSaved);
    right->addStretch(1);
    middle->addWidget(pnRight);
    outer->addLayout(middle, 1);

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setAttribute(Qt::WA_StyledBackground);
    Panel2->setMinimumHeight(132);
    Panel2->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *bottom = new QVBoxLayout(Panel2);
    bottom->setContentsMargins(8, 4, 8, 8);
    bottom->setSpacing(4);
    lbPreview = new QLabel(Panel2);
    lbPreview->setTextFormat(Qt::PlainText);
    lbPreview->setObjectName(QStringLiteral("lbPreview"));
    Memo1 = new QPlainTextEdit(Panel2);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setAccessibleName(QStringLiteral("Preview"));
    Memo1->setFont(monoFont(13));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab goes on to the next control rather than into the text: no keyboard trap.
    Memo1->setTabChangesFocus(true);
    // A few lines at least; the strip's height comes from its minimum, not the box's wish.
    Memo1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    Memo1->setMinimumHeight(QFontMetrics(Memo1->font()).lineSpacing() * 3 + 8);
    // A preview of every scan is one undo step too many; the user's own edits still undo.
    Memo1->setUndoRedoEnabled(false);
    // Beside the preview whose lines it changes.
    auto *previewHead = new QHBoxLayout;
    previewHead->addWidget(lbPreview, 1);
    previewHead->addWidget(cbCurrentVisIds);
    previewHead->addWidget(cbTextSafe);
    bottom->addLayout(previewHead);
    bottom->addWidget(Memo1, 1);
    // The rest of a long preview comes as the user scrolls to its end, or jumps there.
    connect(Memo1->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value >= Memo1->verticalScrollBar()->maximum() - 1)
            showMorePreview();
    });
    outer->addWidget(Panel2);
    setStyleSheet(QString::fromLatin1(kStyle));

    cbxDateFormat->addItems(ScanDateFormats());
    cbxDateFormat->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // 216 as laid out for the usual font, wider where the patterns' and buttons' text needs it.
    pnRight->setMinimumWidth(qMax(216, pnRight->sizeHint().width()));
    connect(cbxDateFormat, &QComboBox::activated, this, &TExportF::cbxDateFormatChange);
    connect(grd, &QTableWidget::itemChanged, this, &TExportF::itemChanged);
    grd->OnOleDrag = [this](int row) { return grdOleDrag(row); };
    connect(grd, &TFieldGrid::rowDropped, this, &TExportF::moveFieldRow);
    connect(btExport, &QPushButton::clicked, this, &TExportF::btExportClick);
    connect(cbxFileType, &QComboBox::activated, this, &TExportF::cbxFileTypeChange);
    connect(cbTextSafe, &QCheckBox::toggled, this, [this] { PreviewExport(); });
    connect(cbCurrentVisIds, &QCheckBox::toggled, this, [this](bool on) {
        m_current.inVisibleId = on;
        PreviewExport();
    });
    connect(btCancel, &QPushButton::clicked, this, &TExportF::btCancelClick);

    installEventFilter(this);
    for (QWidget *w : findChildren<QWidget *>())
        w->installEventFilter(this);
    // After the dialog's own filter, so they see Enter first.
    pressOnEnter(btExport);
    pressOnEnter(btCancel);

    // As laid out for the usual font; larger where a large system font needs the room.
    resize(QSize(544, 452).expandedTo(minimumSizeHint()));
}

void TExportF::SetupGrid()
{
    m_filling = true;
    DateFormat = m_settings->ScanDateFormat;
    const int index = scanDateFormatIndex(DateFormat);
    cbxDateFormat->setCurrentIndex(index < 0 ? 0 : index);

    grd->clear();
    grd->setRowCount(RowCount);
    grd->setColumnCount(3);
    if (m_session->Value3Name.isEmpty())
        m_session->Value3Name = QStringLiteral("Value3");

    const QStringList headers {
        QStringLiteral("Field"), QStringLiteral("Export"), QStringLiteral("Quoted")};
    QFont bold = grd->font();
    bold.setBold(true);
    for (int c = 0; c < 3; ++c) {
        auto *item = new QTableWidgetItem(headers[c]);
        item->setFlags(Qt::ItemIsEnabled);
        item->setFont(bold);
        // Both colours from one palette, so the header reads under a dark theme too.
        item->setBackground(grd->palette().button());
        item->setForeground(grd->palette().buttonText());
        grd->setItem(0, c, item);
    }
    for (int r = 1; r < RowCount; ++r) {
        const auto field = TScanField(r - 1);
        auto *name = new QTableWidgetItem(scanFieldCaption(field, *m_session));
        name->setFlags(Qt::ItemIsEnabled);
        name->setData(kFieldRole, int(field));
        grd->setItem(r, ColField, name);
        for (int c : {ColExport, ColQuoted}) {
            auto *box = new QTableWidgetItem;
            box->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            grd->setItem(r, c, box);
        }
        // The fields beyond the first eight are there to be chosen, not exported by default.
        setCheckBox(ColExport, r, r - 1 < ScanFieldDefaultCount);
        setCheckBox(ColQuoted, r, false);
    }
    grd->item(0, ColExport)->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    setCheckBox(ColExport, 0, true);
    grd->resizeColumnsToContents();
    int width = 2 * grd->frameWidth() + grd->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < 3; ++c) {
        grd->setColumnWidth(c, grd->columnWidth(c) + 8);
        width += grd->columnWidth(c);
    }
    // Every field and box in sight, whatever the font: the dialog grows for it.
    grd->setMinimumWidth(width);
    // The first eight fields in sight; the grid scrolls to the rest.
    grd->setMinimumHeight(2 * grd->frameWidth()
        + (1 + ScanFieldDefaultCount) * grd->verticalHeader()->defaultSectionSize());
    // No cell is marked before the user picks one.
    grd->setCurrentItem(nullptr);
    m_filling = false;
}

void TExportF::setCheckBox(int col, int row, bool checked)
{
    QTableWidgetItem *item = grd->item(row, col);
    if (!item || !(item->flags() & Qt::ItemIsUserCheckable))
        return;
    const bool wasFilling = m_filling;
    m_filling = true;
    item->setData(kLastCheckRole, checked);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    m_filling = wasFilling;
}

bool TExportF::IsChecked(int col, int row) const
{
    const QTableWidgetItem *item = grd->item(row, col);
    return item && (item->flags() & Qt::ItemIsUserCheckable) && item->checkState() == Qt::Checked;
}

TScanField TExportF::rowField(int row) const
{
    const QTableWidgetItem *item = grd->item(row, ColField);
    return item ? TScanField(item->data(kFieldRole).toInt()) : TScanField::VisibleID;
}

TExportColumns TExportF::exportColumns() const
{
    TExportColumns columns;
    const bool textSafe = cbTextSafe->isChecked() && fileType() == TExportType::Csv;
    for (int r = 1; r < grd->rowCount(); ++r) {
        const TScanField f = rowField(r);
        columns.push_back({f, IsChecked(ColExport, r), IsChecked(ColQuoted, r),
            textSafe
                && (f == TScanField::EID || f == TScanField::VisibleID
                    || f == TScanField::CurrentVisibleID)});
    }
    return columns;
}

void TExportF::PreviewExport()
{
    DateFormat = cbxDateFormat->currentText();
    // Replacing the text clears the box first.
    Memo1->clear();
    m_shown = 0;
    showMorePreview();
    Memo1->document()->setModified(false);
    QTextCursor c = Memo1->textCursor();
    c.movePosition(QTextCursor::Start);
    Memo1->setTextCursor(c);
    Memo1->ensureCursorVisible();
}

QString TExportF::linesOf(qsizetype from, qsizetype to) const
{
    const TScanRefs part(m_scans.begin() + from, m_scans.begin() + to);
    const TSessionIndex sessions = sessionsOfScans();
    return exportText(part, exportColumns(), TScanDatePattern(DateFormat, regionalSeparators()),
        &sessions, &m_current);
}

void TExportF::showMorePreview(bool all)
{
    const qsizetype total = qsizetype(m_scans.size());
    if (m_shown >= total)
        return;
    const qsizetype end = all ? total : qMin(total, m_shown + kPreviewChunkLines);
    QTextDocument *doc = Memo1->document();
    const bool edited = doc->isModified();
    QTextCursor at(doc);
    at.movePosition(QTextCursor::End);
    // The box's last line ends with the text's line break already (an empty last block).
    at.insertText(linesOf(m_shown, end));
    doc->setModified(edited);
    m_shown = end;
}

QString TExportF::textToSave() const
{
    const QString rest = linesOf(m_shown, qsizetype(m_scans.size()));
    // Untouched, the box's lines are formatted again, which saves walking a large document.
    if (!Memo1->document()->isModified())
        return linesOf(0, m_shown) + rest;
    return Memo1->document()->toRawText() + rest;
}

QString TExportF::ScanToString(const TScan &scan) const
{
    const TSessionIndex sessions = sessionsOfScans();
    return scanLine(scan, exportColumns(), TScanDatePattern(DateFormat, regionalSeparators()),
        &sessions, &m_current);
}

void TExportF::itemChanged(QTableWidgetItem *item)
{
    if (m_filling || !(item->flags() & Qt::ItemIsUserCheckable))
        return;
    const bool state = item->checkState() == Qt::Checked;
    if (item->data(kLastCheckRole).toBool() == state)
        return;
    item->setData(kLastCheckRole, state);
    grdCheckBoxChange(item->column(), item->row(), state);
}

void TExportF::grdCheckBoxChange(int col, int row, bool state)
{
    // The header box sets the whole "Export" column.
    if (col == ColExport && row == 0)
        for (int r = 1; r < grd->rowCount(); ++r)
            setCheckBox(ColExport, r, state);
    PreviewExport();
}

bool TExportF::grdOleDrag(int row)
{
    return row > 0;
}

void TExportF::moveFieldRow(int from, int to)
{
    const int last = grd->rowCount() - 1;
    if (from < 1 || from > last || to < 1 || to > last || from == to)
        return;
    m_filling = true;
    QList<QTableWidgetItem *> items;
    for (int c = 0; c < grd->columnCount(); ++c)
        items << grd->takeItem(from, c);
    grd->removeRow(from);
    grd->insertRow(to);
    for (int c = 0; c < grd->columnCount(); ++c)
        grd->setItem(to, c, items[c]);
    m_filling = false;
    PreviewExport();
}

void TExportF::cbxDateFormatChange(int index)
{
    DateFormat = cbxDateFormat->itemText(index);
    // The preview, and so the file, follow the box whether or not the choice can be kept.
    PreviewExport();
    if (DateFormat != m_settings->ScanDateFormat) {
        const QString before = m_settings->ScanDateFormat;
        m_settings->ScanDateFormat = DateFormat;
        try {
            m_settings->Save(TTagSettings::DateFormat);
        } catch (const ESettingsWriteError &e) {
            // Not kept: the next choice tries to save again.
            m_settings->ScanDateFormat = before;
            ShowError(QStringLiteral("The date format could not be kept for next time: %1")
                          .arg(QString::fromLocal8Bit(e.what())));
        }
    }
}

TSessionIndex TExportF::sessionsOfScans() const
{
    TSessionIndex index = m_sessions ? sessionIndex(*m_sessions) : TSessionIndex();
    if (!m_session->Uid.isEmpty())
        index.insert(m_session->Uid, m_session);
    return index;
}

TExportType TExportF::fileType() const
{
    return TExportType(cbxFileType->currentData().toInt());
}

void TExportF::cbxFileTypeChange(int)
{
    // Text cells are the workbook's own; the check box is for a CSV.
    cbTextSafe->setEnabled(fileType() == TExportType::Csv);
    PreviewExport();
}

bool TExportF::saveTable(const QString &fileName, TExportType type)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const TScanFileResult r = writeScanTable(fileName, type, m_scans, exportColumns(), DateFormat,
        *m_session, sessionsOfScans(), {}, &m_current);
    QApplication::restoreOverrideCursor();
    if (!r.ok) {
        ShowError(r.error);
        return false;
    }
    if (r.leftOut > 0)
        ShowMessage(leftOutText(r.leftOut) + QLatin1Char('.'));
    return true;
}

void TExportF::showSaved(const QString &fileName)
{
    lbSaved->setText(QStringLiteral("Saved to %1").arg(QDir::toNativeSeparators(fileName)));
    lbSaved->setToolTip(lbSaved->text());
}

void TExportF::btExportClick()
{
    const TExportType type = fileType();
    const QString offered = withExportSuffix(
        QDir(exportFolder()).filePath(exportFileName(m_session->Name, QDate::currentDate())), type);
    const QString caption = type == TExportType::Csv
        ? QStringLiteral("Save scans to a CSV file")
        : QStringLiteral("Save scans to a %1 file").arg(exportTypeCaption(type));
    const QString fileName = PromptSaveFileName(caption, offered, QString());
    if (fileName.isEmpty())
        return;
    setExportFolder(QFileInfo(fileName).absolutePath());
    lbSaved->clear();
    if (type != TExportType::Csv) {
        if (saveTable(fileName, type))
            showSaved(fileName);
        return;
    }
    // The preview as it stands, with whatever the user typed into it.
    // Its lines, each ended by CR LF, without the box's own paragraph separators.
    const QString text = crlfLines(textToSave());
    // Code page 1252 stays the default; a text it cannot hold may go out as UTF-8 instead.
    TCsvEncoding encoding = TCsvEncoding::CodePage1252;
    if (const Cp1252Unencodable lost = cp1252Unencodable(text); lost.count > 0) {
        const QString question
            = QStringLiteral("%1 %2 cannot be written in code page 1252, the "
                             "first is \"%3\". Save as UTF-8 instead?")
                  .arg(lost.count)
                  .arg(lost.count == 1 ? QStringLiteral("character") : QStringLiteral("characters"))
                  .arg(lost.first);
        switch (MessageDlgYesNoCancel(question)) {
        case DialogChoice::Yes:
            encoding = TCsvEncoding::Utf8;
            break;
        case DialogChoice::No:
            break;
        case DialogChoice::Cancel:
            return;
        }
    }
    QString error;
    if (!writeCsvFile(fileName, csvEncode(text, encoding), &error))
        ShowError(error);
    else
        showSaved(fileName);
}

void TExportF::btCancelClick()
{
    reject();
}

bool TExportF::eventFilter(QObject *watched, QEvent *event)
{
    // A key aimed at the open date-format list is the list's: Escape there closes the list, not
    // the dialog with the user's choices. (The list is already hidden when the key press itself
    // arrives, so its being open cannot be asked then.)
    QWidget *list = cbxDateFormat ? cbxDateFormat->view() : nullptr;
    const bool forList = list && (watched == list || watched == list->parentWidget());
    // Ctrl+End in the preview goes to the real end: all of it is shown first.
    if (watched == Memo1 && event->type() == QEvent::KeyPress) {
        const auto *k = static_cast<QKeyEvent *>(event);
        if (k->key() == Qt::Key_End && (k->modifiers() & Qt::ControlModifier))
            showMorePreview(true);
    }
    if (event->type() == QEvent::KeyPress && !forList
        && FormKeyPress(static_cast<QKeyEvent *>(event)))
        return true;
    // Alt+Up and Alt+Down move the current field row, as a drag does with the mouse.
    if (watched == grd && event->type() == QEvent::KeyPress) {
        const auto *k = static_cast<QKeyEvent *>(event);
        const int step = k->key() == Qt::Key_Up ? -1 : k->key() == Qt::Key_Down ? 1 : 0;
        if (step != 0 && (k->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier) {
            const int from = grd->currentRow();
            const int column = qMax(0, grd->currentColumn());
            if (from >= 1 && from + step >= 1 && from + step < grd->rowCount()) {
                moveFieldRow(from, from + step);
                grd->setCurrentCell(from + step, column, QItemSelectionModel::NoUpdate);
            }
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool TExportF::FormKeyPress(QKeyEvent *e)
{
    if (e->key() != Qt::Key_Escape)
        return false;
    reject();
    return true;
}

void TExportF::keyPressEvent(QKeyEvent *e)
{
    // Enter and Return press no button here.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void ExportScans(const TScanRefs &Scans, TScanSession &Session, QWidget *parent,
    TTagSettings *settings, const TScanSessionList *sessions, const TVisIDLookupList *lookups)
{
    TExportF dialog(Scans, Session, parent ? parent : QApplication::activeWindow(), settings,
        sessions, lookups);
    dialog.exec();
}
