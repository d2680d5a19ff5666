/*
 * Exercises the scan export dialog TExportF, built directly or opened modally through ExportScans,
 * and compares its preview, its field grid and the bytes it saves with what the command-line
 * export writes. Each case gets a fresh TestHome and program state under a fixed US English locale
 * from init; cleanup restores the system locale and closes the database. Mouse helpers work out
 * where a grid's check box or row lies, so clicks and drags reach the widget as a user's would,
 * and whenModal queues checks to run inside the modal loop. DialogScript answers the file and
 * message boxes the dialog raises in the order they were pushed, and records each request.
 */
#include "Dialogs.h"
#include "ProgramState.h"
#include "ScanExamples.h"
#include "ScanExport.h"
#include "TestHome.h"
#include "UiTestMain.h"
#include "dbWriters.h"
#include "qzSQL.h"
#include "qzTagSettings.h"
#include "qzUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyleOptionViewItem>
#include <QTimer>

#include <functional>

namespace {
// Uid "sess-1" is also the session cliWritesTheSameFile queries in the database; the three value
// names appear as field rows 4 to 6 of the grid.
TScanSession exampleSession()
{
    TScanSession s;
    s.Uid = QStringLiteral("sess-1");
    s.Name = QStringLiteral("Weaning");
    s.Value1Name = QStringLiteral("Pen");
    s.Value2Name = QStringLiteral("Weight");
    s.Value3Name = QStringLiteral("Temper");
    return s;
}

QStringList previewLines(const TExportF &f)
{
    // The preview box's plain text split into lines, so cases compare it line by line.
    return textLines(f.Memo1->toPlainText());
}

QPoint checkPoint(TFieldGrid *g, int row, int col)
{
    // The option is filled as the view would fill it, with the check-indicator feature set, so the
    // style returns the box's real rectangle within the cell rather than the whole cell.
    QStyleOptionViewItem opt;
    opt.initFrom(g);
    opt.rect = g->visualRect(g->model()->index(row, col));
    opt.features |= QStyleOptionViewItem::HasCheckIndicator;
    // The result depends on the current style and on the cell being on screen, which is why cases
    // show the dialog and wait for it to be exposed first.
    return g->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, g).center();
}

void clickCheckBox(TFieldGrid *g, int row, int col)
{
    // The click goes to the viewport, which receives the grid's mouse events, at the centre of the
    // check box.
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, checkPoint(g, row, col));
}

void dragRow(TFieldGrid *g, int from, int to)
{
    // Both points are taken in column 0 before the drag starts, so they refer to rows as they
    // stand before the move.
    const QPoint a = g->visualRect(g->model()->index(from, 0)).center();
    const QPoint b = g->visualRect(g->model()->index(to, 0)).center();
    QTest::mousePress(g->viewport(), Qt::LeftButton, {}, a);
    // The first 12-pixel move toward the target goes past the drag start distance, so the grid
    // starts a drag before the pointer reaches the target row.
    QTest::mouseMove(g->viewport(), a + QPoint(0, (b.y() > a.y() ? 1 : -1) * 12));
    QTest::mouseMove(g->viewport(), b);
    QTest::mouseRelease(g->viewport(), Qt::LeftButton, {}, b);
}

// Picks an entry from the open list, as the user does.
void pickDateFormat(QComboBox *cbx, int index)
{
    // Opens the popup and waits for it, since the click below must land on a visible list.
    cbx->showPopup();
    QAbstractItemView *view = cbx->view();
    QTRY_VERIFY(view->isVisible());
    const QRect r = view->visualRect(view->model()->index(index, 0));
    // The row is scrolled into view first and its rectangle taken afterwards, since scrolling
    // moves it and a click outside the list would just close the popup.
    view->scrollTo(view->model()->index(index, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
        view->visualRect(view->model()->index(index, 0)).center());
    Q_UNUSED(r);
}

// Runs the checks on the export dialog once it is shown modally, then closes whatever modal
// window is left, so that a failed check cannot leave the test waiting.
void whenModal(std::function<void(TExportF *)> checks)
{
    // A zero timer fires once the event loop runs, which for ExportScans means inside the dialog's
    // modal loop; checks is captured by value because the timer outlives this call.
    QTimer::singleShot(0, [checks] {
        // A case that expects the dialog fails at once if no export dialog is modal by then.
        auto *f = qobject_cast<TExportF *>(QApplication::activeModalWidget());
        if (f)
            checks(f);
        else
            QTest::qFail("no modal export dialog", __FILE__, __LINE__);
        // A QVERIFY that fails inside checks only returns from the lambda, so whatever modal
        // window is left is closed here and ExportScans can return.
        if (QWidget *w = QApplication::activeModalWidget())
            w->close();
    });
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}
} // namespace

class TestScanExport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void opensWithDefaults();
    void defaultLine();
    void fieldNames();
    void noFieldExported();
    void quotedValues();
    void headerBoxSetsColumn();
    void movedDateRowKeepsItsBoxes();
    void keysMoveFieldRows();
    void enterPressesTheButtons_data();
    void enterPressesTheButtons();
    void headerRowDoesNotDrag();
    void storedAndNewDateFormat();
    void unknownStoredDateFormat();
    void dateFormatNotSaved();
    void datePatterns();
    void savesPreviewAsCodePage1252();
    void cancelledSaveWritesNothing();
    void unencodableTextAsksForUtf8_data();
    void unencodableTextAsksForUtf8();
    void saveOffersTheLastFolderAndTheSessionsName();
    void fileTypeChoice_data();
    void fileTypeChoice();
    void textSafeCheckBox();
    void currentVisibleIds();
    void longPreviewFillsAsScrolledAndSavesAll();
    void unwritableFile();
    void cancelAndEscape();
    void escapeInTheOpenListClosesTheList();
    void cliWritesTheSameFile_data();
    void cliWritesTheSameFile();

private:
    // Recreated in init and dropped in cleanup, so files written by one case do not reach the
    // next.
    std::unique_ptr<TestHome> m_home;
};

void TestScanExport::init()
{
    m_home = std::make_unique<TestHome>();
    // Clears state such as testSettings left by the previous case.
    resetProgramState();
    // The expected lines below assume US English number and date conventions unless a case sets
    // another locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void TestScanExport::cleanup()
{
    // The database is closed before the home is removed, since cliWritesTheSameFile opens one
    // inside it.
    QLocale::setDefault(QLocale::system());
    dbClose();
    m_home.reset();
}

void TestScanExport::opensWithDefaults()
{
    TScan a = exampleScan(), b = exampleScan();
    TScanSession session = exampleSession();
    // An empty Value3Name is filled with "Value3", and the check at the end shows the change
    // reaches the caller's session.
    session.Value3Name.clear();
    bool seen = false;
    whenModal([&](TExportF *f) {
        seen = true;
        QCOMPARE(f->windowTitle(), QStringLiteral("Export scans to a CSV file "));
        QCOMPARE(f->size(), QSize(544, 452));
        QCOMPARE(
            f->Panel1->text(), QStringLiteral("Select the fields to export and optional quoting"));
        QCOMPARE(f->Panel1->height(), 41);
        QCOMPARE(f->Panel2->height(), 132);
        QCOMPARE(f->pnRight->width(), 216);
        QCOMPARE(f->lbPreview->text(), QStringLiteral("Preview :   2 Scans selected"));
        QCOMPARE(f->Label2->text(), QStringLiteral("Scan Date Format"));
        QCOMPARE(f->btExport->text(), QStringLiteral("Save Scans to File "));
        QCOMPARE(f->btCancel->text(), QStringLiteral("Cancel"));
        // The date format list has 14 entries; index 0 is the default format checked on the next
        // lines.
        QCOMPARE(f->cbxDateFormat->count(), 14);
        QCOMPARE(f->cbxDateFormat->currentIndex(), 0);
        QCOMPARE(f->DateFormat, QStringLiteral("YYYY-MM-DD HH:MM:SS"));
        QVERIFY(!f->cbxDateFormat->isEditable());
        // One header row plus fifteen field rows, in the columns Field, Export and Quoted.
        QCOMPARE(f->grd->rowCount(), 16);
        QCOMPARE(f->grd->columnCount(), 3);
        QCOMPARE(f->grd->item(0, 0)->text(), QStringLiteral("Field"));
        QCOMPARE(f->grd->item(0, 1)->text(), QStringLiteral("Export"));
        QCOMPARE(f->grd->item(0, 2)->text(), QStringLiteral("Quoted"));
        // IsChecked takes the column first: 1 is Export and 2 is Quoted.
        QVERIFY(f->IsChecked(1, 0));
        QVERIFY(!(f->grd->item(0, 2)->flags() & Qt::ItemIsUserCheckable));
        // The seven fields after the eight are listed unticked.
        for (int r = 1; r < 16; ++r) {
            QCOMPARE(f->IsChecked(1, r), r <= 8);
            QVERIFY(!f->IsChecked(2, r));
        }
        QCOMPARE(f->grd->item(9, 0)->text(), QStringLiteral("Latitude"));
        QCOMPARE(f->grd->item(14, 0)->text(), QStringLiteral("Creator"));
        QCOMPARE(f->grd->item(15, 0)->text(), QStringLiteral("CurrentVisibleID"));
        QCOMPARE(f->cbxFileType->currentText(), QStringLiteral("CSV"));
        QVERIFY(!f->cbTextSafe->isChecked());
        QVERIFY(!f->cbCurrentVisIds->isChecked());
        QCOMPARE(previewLines(*f).size(), 2);
        // The preview shows its first line.
        QCOMPARE(f->Memo1->textCursor().position(), 0);
        // Escape on the preview closes the whole dialog, which lets ExportScans return.
        QTest::keyClick(f->Memo1, Qt::Key_Escape);
        QVERIFY(!f->isVisible());
    });
    // whenModal's checks run while this call is inside the modal loop.
    ExportScans({&a, &b}, session);
    QVERIFY(seen);
    QVERIFY(!QApplication::activeModalWidget());
    // The filled-in name stays with the session.
    QCOMPARE(session.Value3Name, QStringLiteral("Value3"));
}

void TestScanExport::defaultLine()
{
    TScan s = exampleScan();
    TScanSession session = exampleSession();
    TExportF f({&s}, session, nullptr, &testSettings);
    // The eight default fields in order: VisibleID, EID, Date, Value1, Value2, Value3, Sequence
    // and PremiseID; the example's Sequence is 12345.
    QCOMPARE(f.ScanToString(s),
        QStringLiteral("1204,982000420103750,2019-03-07 14:05:09,Pen 4,412,calm,12345,P-77"));
    QCOMPARE(previewLines(f), QStringList {f.ScanToString(s)});
    // No thousands separator where the region uses one.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QVERIFY(f.ScanToString(s).contains(QStringLiteral(",12345,")));
}

void TestScanExport::fieldNames()
{
    TScan s = exampleScan();
    TScanSession session = exampleSession();
    session.Value1Name.clear();
    session.Value3Name.clear();
    TExportF f({&s}, session, nullptr, &testSettings);
    QStringList names;
    // Rows 1 to 8 carry the default fields; the value rows show the session's own names.
    for (int r = 1; r < 9; ++r)
        names << f.grd->item(r, 0)->text();
    QCOMPARE(names,
        QStringList({QStringLiteral("VisibleID"), QStringLiteral("EID"), QStringLiteral("Date"),
            QString(), QStringLiteral("Weight"), QStringLiteral("Value3"),
            QStringLiteral("Sequence"), QStringLiteral("PremiseID")}));
    // Only the grid shows an empty name; Value1Name is left empty on the session.
    QCOMPARE(session.Value1Name, QString());
    // The value with the empty name is still exported.
    QVERIFY(f.ScanToString(s).contains(QStringLiteral(",Pen 4,")));
}

void TestScanExport::noFieldExported()
{
    TScan a = exampleScan(), b = exampleScan(), c = exampleScan();
    TScanSession session = exampleSession();
    TExportF f({&a, &b, &c}, session, nullptr, &testSettings);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    for (int r = 1; r < 9; ++r)
        clickCheckBox(f.grd, r, TExportF::ColExport);
    for (int r = 1; r < 9; ++r)
        QVERIFY2(!f.IsChecked(1, r), qPrintable(QString::number(r)));
    QCOMPARE(f.ScanToString(a), QString());
    QCOMPARE(previewLines(f), QStringList({QString(), QString(), QString()}));

    const QString path = m_home->file(QStringLiteral("empty.csv"));
    DialogScript script;
    script.push({true, path});
    f.btExport->click();
    // Saving still writes one empty CRLF-terminated line per scan, three here.
    QCOMPARE(readFile(path), QByteArray("\r\n\r\n\r\n"));
}

void TestScanExport::quotedValues()
{
    TScan s = exampleScan();
    s.VisibleID.clear();
    s.Value1 = QStringLiteral("4,5");
    s.Value2 = QStringLiteral("say \"hi\"");
    TScanSession session = exampleSession();
    TExportF f({&s}, session, nullptr, &testSettings);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    // Clicking Quoted leaves Export as it was; an empty value quoted becomes "".
    clickCheckBox(f.grd, 1, TExportF::ColQuoted); // VisibleID, empty
    clickCheckBox(f.grd, 5, TExportF::ColQuoted); // Value2, holds quotes
    QVERIFY(f.IsChecked(2, 1));
    const QString line = f.ScanToString(s);
    // Quoting wraps a value in double quotes and doubles any quote inside it; Value1 "4,5" is not
    // quoted and stays as it is.
    QCOMPARE(line,
        QStringLiteral(
            "\"\",982000420103750,2019-03-07 14:05:09,4,5,\"say \"\"hi\"\"\",calm,12345,P-77"));
    // The unquoted comma splits the value; the quoted one reads back whole.
    QCOMPARE(line.count(QLatin1Char(',')), 8);
    QCOMPARE(previewLines(f), QStringList {line});
    // A quoted field that is not exported is not written.
    clickCheckBox(f.grd, 1, TExportF::ColExport);
    QVERIFY(f.ScanToString(s).startsWith(QStringLiteral("982000420103750,")));
}

void TestScanExport::headerBoxSetsColumn()
{
    TScan s = exampleScan();
    TScanSession session = exampleSession();
    TExportF f({&s}, session, nullptr, &testSettings);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    // The default eight-field line, used to build the expected all-fields line below.
    const QString eight = f.ScanToString(s);
    // The header row's Export box sets every field row's Export box at once, both off and on.
    clickCheckBox(f.grd, 0, TExportF::ColExport);
    QVERIFY(!f.IsChecked(1, 0));
    for (int r = 1; r < TExportF::RowCount; ++r)
        QVERIFY(!f.IsChecked(1, r));
    QCOMPARE(previewLines(f), QStringList {QString()});
    // Checked again, every field is exported, the seven after the eight too.
    clickCheckBox(f.grd, 0, TExportF::ColExport);
    for (int r = 1; r < TExportF::RowCount; ++r)
        QVERIFY(f.IsChecked(1, r));
    // With every field exported the example scan adds ",0,0," then the session's name and date in
    // the dialog's format, then three empty fields.
    QCOMPARE(previewLines(f),
        QStringList {eight
            + QStringLiteral(",0,0,%1,%2,,,")
                  .arg(session.Name, TScanDatePattern(f.DateFormat).format(session.Date))});
}

void TestScanExport::movedDateRowKeepsItsBoxes()
{
    TScan a = exampleScan(), b = exampleScan();
    // One day later, so the two preview lines can be told apart.
    b.Date = exampleDate() + 1;
    TScanSession session = exampleSession();
    TExportF f({&a, &b}, session, nullptr, &testSettings);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    clickCheckBox(f.grd, 3, TExportF::ColQuoted); // "Date" quoted before the move
    clickCheckBox(f.grd, 8, TExportF::ColExport); // "PremiseID" left out
    // Each row's boxes move with it: Date stays quoted and exported in row 1, and the rows it
    // passed over shift down by one.
    dragRow(f.grd, 3, 1);
    QCOMPARE(f.grd->item(1, 0)->text(), QStringLiteral("Date"));
    QCOMPARE(f.grd->item(2, 0)->text(), QStringLiteral("VisibleID"));
    QCOMPARE(f.grd->item(3, 0)->text(), QStringLiteral("EID"));
    QVERIFY(f.IsChecked(1, 1) && f.IsChecked(2, 1));
    QVERIFY(!f.IsChecked(2, 2));
    // PremiseID was unticked, so the lines end after Sequence.
    QCOMPARE(previewLines(f),
        QStringList({QStringLiteral(
                         "\"2019-03-07 14:05:09\",1204,982000420103750,Pen 4,412,calm,12345"),
            QStringLiteral("\"2019-03-08 14:05:09\",1204,982000420103750,Pen 4,412,calm,12345")}));

    // Dragged back down to the end.
    dragRow(f.grd, 1, 8);
    QCOMPARE(f.grd->item(8, 0)->text(), QStringLiteral("Date"));
    QCOMPARE(f.grd->item(7, 0)->text(), QStringLiteral("PremiseID"));
    QCOMPARE(f.ScanToString(a),
        QStringLiteral("1204,982000420103750,Pen 4,412,calm,12345,\"2019-03-07 14:05:09\""));
}

// Alt+Up and Alt+Down move the current field row as a drag does; the header row stays.
void TestScanExport::keysMoveFieldRows()
{
    TScan a = exampleScan();
    TScanSession session = exampleSession();
    TExportF f({&a}, session, nullptr, &testSettings);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    f.grd->setFocus();
    f.grd->setCurrentCell(3, TExportF::ColField); // "Date"
    QTest::keyClick(f.grd, Qt::Key_Up, Qt::AltModifier);
    QTest::keyClick(f.grd, Qt::Key_Up, Qt::AltModifier);
    // The third Alt+Up does nothing, since Date is already in row 1 and the header stays in row 0;
    // the current cell follows the moved row.
    QTest::keyClick(f.grd, Qt::Key_Up, Qt::AltModifier); // not above the first field row
    QCOMPARE(f.grd->item(1, 0)->text(), QStringLiteral("Date"));
    QCOMPARE(f.grd->currentRow(), 1);
    QCOMPARE(previewLines(f).value(0),
        QStringLiteral("2019-03-07 14:05:09,1204,982000420103750,Pen 4,412,calm,12345,P-77"));
    QTest::keyClick(f.grd, Qt::Key_Down, Qt::AltModifier);
    QCOMPARE(f.grd->item(1, 0)->text(), QStringLiteral("VisibleID"));
    QCOMPARE(f.grd->item(2, 0)->text(), QStringLiteral("Date"));
    QCOMPARE(f.grd->currentRow(), 2);
    // Without Alt the keys only walk the rows.
    QTest::keyClick(f.grd, Qt::Key_Down);
    QCOMPARE(f.grd->currentRow(), 3);
    QCOMPARE(f.grd->item(2, 0)->text(), QStringLiteral("Date"));
}

void TestScanExport::enterPressesTheButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    // Six rows: each of the two buttons with Space, Return and Enter.
    for (const char *button : {"Save", "Cancel"})
        for (const auto &[name, key] : {std::pair {"Space", Qt::Key_Space},
                 std::pair {"Return", Qt::Key_Return}, std::pair {"Enter", Qt::Key_Enter}})
            QTest::addRow("%s, %s", button, name) << QString::fromLatin1(button) << int(key);
}

void TestScanExport::enterPressesTheButtons()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    TScan a = exampleScan();
    TScanSession session = exampleSession();
    TExportF f({&a}, session, nullptr, &testSettings);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    const QString path = m_home->file(QStringLiteral("keys.csv"));
    DialogScript script;
    script.push({true, path});
    // Focus is set with a tab reason before the key press, as when the user tabs to the button.
    QPushButton *b = button == u"Save" ? f.btExport : f.btCancel;
    b->setFocus(Qt::TabFocusReason);
    QTest::keyClick(b, Qt::Key(key));
    // Saving asks for one file name, writes the file and keeps the dialog open; Cancel asks for
    // nothing and closes it.
    if (button == u"Save") {
        QCOMPARE(script.requests().size(), size_t(1));
        QVERIFY(QFileInfo::exists(path));
        QVERIFY(f.isVisible());
        // The dialog says where the file went, within its own width.
        QCOMPARE(f.lbSaved->text(), QStringLiteral("Saved to ") + path);
        // The saved-to label must fit inside the right panel's width.
        QVERIFY(f.lbSaved->geometry().right() <= f.pnRight->width());
    } else {
        QVERIFY(script.requests().empty());
        QVERIFY(!f.isVisible());
    }
}

void TestScanExport::headerRowDoesNotDrag()
{
    TScan s = exampleScan();
    TScanSession session = exampleSession();
    TExportF f({&s}, session, nullptr, &testSettings);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    // grdOleDrag says whether a row may start a drag: never the header row, but any field row.
    QVERIFY(!f.grdOleDrag(0));
    QVERIFY(f.grdOleDrag(1));
    const QString before = f.ScanToString(s);
    // Dragging from the header row changes neither the grid nor the exported line; row 4 still
    // shows "Pen".
    dragRow(f.grd, 0, 4);
    QCOMPARE(f.grd->item(0, 0)->text(), QStringLiteral("Field"));
    QCOMPARE(f.grd->item(4, 0)->text(), QStringLiteral("Pen"));
    QCOMPARE(f.ScanToString(s), before);
}

void TestScanExport::storedAndNewDateFormat()
{
    // The stored format is the last of the 14 list entries, index 13.
    testSettings.ScanDateFormat = QStringLiteral("DD/MM/YYYY");
    TScan s = exampleScan();
    TScanSession session = exampleSession();
    TExportF f({&s}, session, nullptr, &testSettings);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QCOMPARE(f.cbxDateFormat->currentIndex(), 13);
    QVERIFY(f.ScanToString(s).contains(QStringLiteral(",07/03/2019,")));
    // Opening saves nothing; picking the stored one saves nothing either.
    pickDateFormat(f.cbxDateFormat, 13);
    QTRY_VERIFY(!f.cbxDateFormat->view()->isVisible());
    QVERIFY(!QFile::exists(tagSettingsFileName()));

    // Picking a different entry updates testSettings and writes the settings file straight away.
    pickDateFormat(f.cbxDateFormat, 3);
    QTRY_COMPARE(f.DateFormat, QStringLiteral("MM/DD/YY HH:MM"));
    QCOMPARE(testSettings.ScanDateFormat, QStringLiteral("MM/DD/YY HH:MM"));
    QVERIFY(readFile(tagSettingsFileName()).contains("ScanDateFormat=MM/DD/YY HH:MM"));
    QCOMPARE(previewLines(f).value(0),
        QStringLiteral("1204,982000420103750,03/07/19 14:05,Pen 4,412,calm,12345,P-77"));
    f.btCancel->click();
    QVERIFY(!f.isVisible());
    // A fresh TTagSettings loaded from disk shows the choice was kept.
    testSettings = TTagSettings();
    testSettings.Load();
    QCOMPARE(testSettings.ScanDateFormat, QStringLiteral("MM/DD/YY HH:MM"));
}

// The settings file cannot be written: the preview (and so the file) still follows the box,
// the user is told, and a later choice tries to save again.
void TestScanExport::dateFormatNotSaved()
{
    testSettings.ScanDateFormat = QStringLiteral("DD/MM/YYYY");
    QVERIFY(QDir().mkpath(tagSettingsFileName())); // a folder where the file belongs
    TScan s = exampleScan();
    TScanSession session = exampleSession();
    DialogScript script;
    // Answers the error box the failed save raises.
    script.push({true, {}});
    TExportF f({&s}, session, nullptr, &testSettings);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    pickDateFormat(f.cbxDateFormat, 3);
    QTRY_COMPARE(f.DateFormat, QStringLiteral("MM/DD/YY HH:MM"));
    QCOMPARE(previewLines(f).value(0),
        QStringLiteral("1204,982000420103750,03/07/19 14:05,Pen 4,412,calm,12345,P-77"));
    QCOMPARE(script.requests().size(), size_t(1));
    QCOMPARE(script.requests()[0].kind, DialogKind::Error);
    QVERIFY2(script.messages().value(0).startsWith(
                 QStringLiteral("The date format could not be kept for next time: ")),
        qPrintable(script.messages().value(0)));
    // The stored value stays as it was when saving fails, even though the preview follows the new
    // entry.
    QCOMPARE(testSettings.ScanDateFormat, QStringLiteral("DD/MM/YYYY"));

    QVERIFY(QDir(tagSettingsFileName()).removeRecursively());
    // The same entry is saved this time because the stored value still differs from the shown one.
    pickDateFormat(f.cbxDateFormat, 3); // the same entry again: now it is kept
    QTRY_VERIFY(!f.cbxDateFormat->view()->isVisible());
    QCOMPARE(testSettings.ScanDateFormat, QStringLiteral("MM/DD/YY HH:MM"));
    QVERIFY(readFile(tagSettingsFileName()).contains("ScanDateFormat=MM/DD/YY HH:MM"));
    f.btCancel->click();
}

void TestScanExport::unknownStoredDateFormat()
{
    TScan s = exampleScan();
    TScanSession session = exampleSession();
    for (const QString &stored :
        {QString(), QStringLiteral("YYYY/DD"), QStringLiteral("dd/mm/yy hh:mm")}) {
        testSettings.ScanDateFormat = stored;
        TExportF f({&s}, session, nullptr, &testSettings);
        // Letter case does not matter; a text outside the list gives the first entry.
        QCOMPARE(f.cbxDateFormat->currentIndex(), stored.startsWith(QLatin1String("dd")) ? 9 : 0);
        // The stored text is not rewritten to the entry the list falls back to.
        QCOMPARE(testSettings.ScanDateFormat, stored);
    }
    QVERIFY(!QFile::exists(tagSettingsFileName()));
}

// The dialog formats dates with the entry picked in its list, in the user's region (the
// patterns' own cases are in tst_scancsv).
void TestScanExport::datePatterns()
{
    TScan s = exampleScan();
    TScanSession session = exampleSession();
    for (const char *locale : {"en_US", "de_DE", "fi_FI"}) {
        QLocale::setDefault(QLocale(QLatin1String(locale)));
        // Every list entry in each of the three regions: the third comma-separated field must
        // equal the pattern formatted with that region's separators.
        for (int i = 0; i < ScanDateFormats().size(); ++i) {
            testSettings.ScanDateFormat = ScanDateFormats()[i];
            TExportF f({&s}, session, nullptr, &testSettings);
            QCOMPARE(f.cbxDateFormat->currentText(), ScanDateFormats()[i]);
            QCOMPARE(f.ScanToString(s).section(QLatin1Char(','), 2, 2),
                TScanDatePattern(ScanDateFormats()[i], regionalSeparators()).format(exampleDate()));
        }
    }
}

void TestScanExport::savesPreviewAsCodePage1252()
{
    TScan a = exampleScan(), b = exampleScan();
    a.Value3 = QStringLiteral("caf\u00e9 \u20ac5 \u4e2d");
    b.Sequence = 7;
    TScanSession session = exampleSession();
    TExportF f({&a, &b}, session, nullptr, &testSettings);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));

    const QString path = m_home->file(QStringLiteral("out.csv"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // Longer than the export, so any bytes left over would show in the exact comparison below.
    old.write("an older and much longer file that the export replaces\r\n");
    old.close();

    DialogScript script;
    script.push({true, path});
    script.push({true, QStringLiteral("No")}); // "\u4e2d" is not in the page: keep it anyway
    f.btExport->click();
    QCOMPARE(script.requests().size(), size_t(2));
    QCOMPARE(script.requests()[0].kind, DialogKind::SaveFile);
    // The offered name is the session name, a space, today's ISO date and ".csv".
    QCOMPARE(QFileInfo(script.requests()[0].value).fileName(),
        QStringLiteral("Weaning %1.csv").arg(QDate::currentDate().toString(Qt::ISODate)));
    QCOMPARE(script.requests()[0].filter, QString());
    QCOMPARE(script.requests()[0].caption, QStringLiteral("Save scans to a CSV file"));
    // Characters that code page 1252 has are written as its single bytes; the one it lacks becomes
    // '?', and each line ends in CRLF.
    QCOMPARE(readFile(path),
        QByteArray("1204,982000420103750,2019-03-07 14:05:09,Pen 4,412,caf\xe9 \x80"
                   "5 ?,12345,P-77\r\n"
                   "1204,982000420103750,2019-03-07 14:05:09,Pen 4,412,calm,7,P-77\r\n"));
    QCOMPARE(script.messages().size(), 1); // the question only
    QVERIFY(f.isVisible());

    // What the user types into the preview is saved too.
    QTextCursor c = f.Memo1->textCursor();
    c.movePosition(QTextCursor::Start);
    f.Memo1->setTextCursor(c);
    // The cursor is moved to the start, so the typed text and the Return land before the first
    // scan line.
    QTest::keyClicks(f.Memo1, QStringLiteral("edited,"));
    QTest::keyClick(f.Memo1, Qt::Key_Return);
    const QString second = m_home->file(QStringLiteral("second.csv"));
    script.push({true, second});
    script.push({true, QStringLiteral("No")});
    f.btExport->click();
    // Split on '\n', the file gives the typed line, the two scan lines and one empty entry after
    // the final CRLF.
    const QList<QByteArray> lines = readFile(second).split('\n');
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QByteArray("edited,\r"));
    QVERIFY(lines[1].startsWith("1204,"));
    QCOMPARE(lines[3], QByteArray());
}

// A long list opens with its first lines in the box; the rest come as the user scrolls or jumps
// to the end, an edit made meanwhile stays, and the file holds every line either way.
void TestScanExport::longPreviewFillsAsScrolledAndSavesAll()
{
    // 2 × kPreviewChunkLines + 500 scans with EIDs counting up from 982000420100000; the checks on
    // the last EID, 982000420104499, and on line kPreviewChunkLines, 982000420102000, imply 4500
    // scans in chunks of 2000.
    const int n = 2 * kPreviewChunkLines + 500;
    std::vector<TScan> scans(n, exampleScan());
    TScanRefs refs;
    for (int i = 0; i < n; ++i) {
        scans[size_t(i)].Eid = QString::number(982000420100000LL + i);
        refs.push_back(&scans[size_t(i)]);
    }
    TScanSession session = exampleSession();
    TExportF f(refs, session, nullptr, &testSettings);
    f.show();
    // Only the first chunk is in the preview when it opens.
    QCOMPARE(previewLines(f).size(), kPreviewChunkLines);
    DialogScript script;
    const auto saved = [&](const char *name) {
        const QString path = m_home->file(QLatin1String(name));
        script.push({true, path});
        f.btExport->click();
        // Split on '\n', a file of n CRLF-terminated lines gives n + 1 entries, the last one
        // empty.
        return readFile(path).split('\n');
    };
    QList<QByteArray> lines = saved("untouched.csv");
    // The file holds every scan even though the preview shows only the first chunk.
    QCOMPARE(lines.size(), n + 1);
    QVERIFY(lines[n - 1].contains("982000420104499"));

    // Typed at the start of the preview before any scrolling, since the cursor opens at position
    // 0.
    QTest::keyClicks(f.Memo1, QStringLiteral("edited,"));
    // Scrolling to the bottom loads one more chunk, not the whole list.
    f.Memo1->verticalScrollBar()->setValue(f.Memo1->verticalScrollBar()->maximum());
    QCOMPARE(previewLines(f).size(), 2 * kPreviewChunkLines);
    lines = saved("scrolled.csv");
    QCOMPARE(lines.size(), n + 1);
    // The edit is kept, and the lines not shown yet still come from the scans.
    QVERIFY(lines[0].startsWith("edited,1204,982000420100000,"));
    QVERIFY(lines[kPreviewChunkLines].contains("982000420102000"));
    QVERIFY(lines[n - 1].contains("982000420104499"));

    // Ctrl+End loads every remaining line, and the file is the same as after scrolling, the edit
    // included.
    QTest::keyClick(f.Memo1, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(previewLines(f).size(), n);
    QVERIFY(previewLines(f).constLast().contains(QStringLiteral("982000420104499")));
    QCOMPARE(saved("all.csv"), lines);
}

void TestScanExport::saveOffersTheLastFolderAndTheSessionsName()
{
    TScan a = exampleScan();
    TScanSession session = exampleSession();
    session.Name = QStringLiteral("Pen 4/5: \"north\"");
    // '/', ':' and '"' in the session name each become '_' in the offered file name.
    const QString name
        = QStringLiteral("Pen 4_5_ _north_ %1.csv").arg(QDate::currentDate().toString(Qt::ISODate));
    // The first offer is in the Documents folder.
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString other = m_home->file(QStringLiteral("exports/june"));
    QVERIFY(QDir().mkpath(other));
    DialogScript script;
    {
        TExportF f({&a}, session, nullptr, &testSettings);
        script.push({true, other + QStringLiteral("/first.csv")});
        f.btExport->click();
        // A cancelled save keeps the folder.
        script.push({false, {}});
        f.btExport->click();
    }
    QCOMPARE(script.requests().size(), size_t(2));
    QCOMPARE(script.requests()[0].value, docs + QLatin1Char('/') + name);
    QCOMPARE(script.requests()[1].value, other + QLatin1Char('/') + name);
    // A new dialog, as in a later run, starts there too.
    TExportF f({&a}, session, nullptr, &testSettings);
    script.push({false, {}});
    f.btExport->click();
    QCOMPARE(script.requests()[2].value, other + QLatin1Char('/') + name);
}

void TestScanExport::fileTypeChoice_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("starts");
    QTest::addColumn<QStringList>("messages");
    const QStringList leftOut {QStringLiteral("1 scan has no position and was left out.")};
    // clang-format off
    QTest::newRow("Excel") << int(TExportType::Xlsx) << ".xlsx" << QByteArray("PK") << QStringList {};
    QTest::newRow("GeoJSON") << int(TExportType::GeoJson) << ".geojson" << QByteArray("{\"type\":\"FeatureCollection\"") << leftOut;
    QTest::newRow("KML") << int(TExportType::Kml) << ".kml" << QByteArray("<?xml") << leftOut;
    // clang-format on
}

// The offered name follows the type; the file is the type's, whatever the preview shows.
void TestScanExport::fileTypeChoice()
{
    QFETCH(int, type);
    QFETCH(QString, suffix);
    QFETCH(QByteArray, starts);
    QFETCH(QStringList, messages);
    TScan a = exampleScan();
    a.Latitude = -38.5;
    a.Longitude = 175.5;
    TScan b = exampleScan();
    TScanSession session = exampleSession();
    TExportF f({&a, &b}, session);
    // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the case
    // emits it to run the dialog's handler.
    f.cbxFileType->setCurrentIndex(type);
    emit f.cbxFileType->activated(type);
    // The text-safe option applies only to CSV and is disabled for the other types.
    QVERIFY(!f.cbTextSafe->isEnabled());
    const QString file = m_home->file(QStringLiteral("out") + suffix);
    DialogScript script;
    script.push({true, file});
    f.btExport->click();
    QVERIFY(script.requests()[0].value.endsWith(suffix));
    // Scan b keeps the example's position, which the map types leave out with a message; Excel
    // shows no message.
    QCOMPARE(script.messages(), messages);
    QFile in(file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    // Each file starts with its type's signature; for Excel that is the "PK" of a zip archive.
    QVERIFY(in.readAll().startsWith(starts));
}

void TestScanExport::textSafeCheckBox()
{
    TScan a = exampleScan();
    TScanSession session = exampleSession();
    TExportF f({&a}, session);
    const QString plain = previewLines(f).value(0);
    QVERIFY(plain.startsWith(QLatin1String("1204,982000420103750,")));
    f.cbTextSafe->setChecked(true);
    // Text-safe wraps VisibleID and EID as ="…" so a spreadsheet keeps them as text; the date is
    // written as before.
    QVERIFY(previewLines(f).value(0).startsWith(
        QLatin1String("=\"1204\",=\"982000420103750\",2019-03-07")));
    f.cbTextSafe->setChecked(false);
    // Unticking restores the plain line exactly.
    QCOMPARE(previewLines(f).value(0), plain);
}

// The first EID's visible ID was corrected after the scan; the second's lookup has none.
void TestScanExport::currentVisibleIds()
{
    TScan a = exampleScan(), b = exampleScan();
    b.Eid = QStringLiteral("982000420103751");
    b.VisibleID = QStringLiteral("77");
    TVisIDLookupList lookups;
    for (const auto &[eid, visId] :
        {std::pair {a.Eid, QStringLiteral("1300")}, std::pair {b.Eid, QString()}}) {
        auto l = std::make_unique<TVisIDLookup>();
        l->Eid = eid;
        l->VisibleID = visId;
        lookups.push_back(std::move(l));
    }
    TScanSession session = exampleSession();
    // The lookups are passed as the last constructor argument.
    TExportF f({&a, &b}, session, nullptr, &testSettings, nullptr, &lookups);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    // Off by default: the lines are as before.
    QVERIFY(!f.cbCurrentVisIds->isChecked());
    QCOMPARE(f.cbCurrentVisIds->text(), QStringLiteral("Use current visible IDs"));
    const QStringList before = previewLines(f);
    QVERIFY(before.value(0).startsWith(QLatin1String("1204,982000420103750,")));
    // The field, last in the list, unticked at first.
    const int last = f.grd->rowCount() - 1;
    QCOMPARE(f.rowField(last), TScanField::CurrentVisibleID);
    QCOMPARE(f.grd->item(last, TExportF::ColField)->text(), QStringLiteral("CurrentVisibleID"));
    QVERIFY(!f.IsChecked(TExportF::ColExport, last));
    // The CurrentVisibleID field adds the lookup's visible ID at the end, or nothing when the
    // lookup holds none.
    clickCheckBox(f.grd, last, TExportF::ColExport);
    QCOMPARE(previewLines(f),
        QStringList({before[0] + QStringLiteral(",1300"), before[1] + QStringLiteral(",")}));
    // The check box puts the lookup's ID in the VisibleID column; where the lookup has none, the
    // scan's own "77" stays.
    f.cbCurrentVisIds->click();
    const QStringList lines = previewLines(f);
    QVERIFY2(lines.value(0).startsWith(QLatin1String("1300,982000420103750,")),
        qPrintable(lines.value(0)));
    QVERIFY2(lines.value(1).startsWith(QLatin1String("77,982000420103751,")),
        qPrintable(lines.value(1)));
    const QString path = m_home->file(QStringLiteral("current.csv"));
    DialogScript script;
    script.push({true, path});
    f.btExport->click();
    // The file holds exactly the preview lines, CRLF-terminated and encoded as Latin-1.
    QCOMPARE(
        readFile(path), (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1());
}

void TestScanExport::unencodableTextAsksForUtf8_data()
{
    // clang-format off
    QTest::addColumn<QString>("answer"); // the question's button
    QTest::addColumn<QByteArray>("written");
    // "Yes" writes UTF-8 with a byte order mark; "No" writes code page 1252 with '?' for each
    // character it lacks; "Cancel" writes no file.
    QTest::newRow("Yes: UTF-8") << "Yes" << QByteArray("\xEF\xBB\xBFT\xC4\x81maki \xD0\x9C\xC4\x81\r\n");
    QTest::newRow("No: code page 1252") << "No" << QByteArray("T?maki ??\r\n");
    QTest::newRow("Cancel: nothing") << "Cancel" << QByteArray("<missing>");
    // clang-format on
}

void TestScanExport::unencodableTextAsksForUtf8()
{
    QFETCH(QString, answer);
    QFETCH(QByteArray, written);
    TScan a = exampleScan();
    TScanSession session = exampleSession();
    TExportF f({&a}, session, nullptr, &testSettings);
    // The preview as the user typed it over.
    f.Memo1->setPlainText(QString::fromUtf8("T\u0101maki \u041c\u0101"));
    // Marks the preview as edited, as typing would, so the set text is what gets saved.
    f.Memo1->document()->setModified(true);
    const QString path = m_home->file(QStringLiteral("out.csv"));
    DialogScript script;
    script.push({true, path});
    script.push(
        answer == QLatin1String("Cancel") ? DialogAnswer {false, {}} : DialogAnswer {true, answer});
    f.btExport->click();
    QCOMPARE(script.requests().size(), size_t(2));
    QCOMPARE(script.requests()[1].kind, DialogKind::YesNoCancel);
    // Three characters in the text fall outside code page 1252; the question counts them and
    // quotes the first.
    QCOMPARE(script.requests()[1].text,
        QString::fromUtf8("3 characters cannot be written in code page 1252, the first is "
                          "\"\u0101\". Save as UTF-8 instead?"));
    QCOMPARE(readFile(path), written);
    // Only the question is shown, no message after the save.
    QCOMPARE(script.messages().size(), 1);
}

void TestScanExport::cancelledSaveWritesNothing()
{
    TScan s = exampleScan();
    TScanSession session = exampleSession();
    TExportF f({&s}, session, nullptr, &testSettings);
    DialogScript script;
    script.push({false, {}});
    f.btExport->click();
    QCOMPARE(script.requests().size(), size_t(1));
    // A cancelled file box leaves no CSV file in the home and shows no message.
    QVERIFY(QDir(m_home->path()).entryList({QStringLiteral("*.csv")}).isEmpty());
    QVERIFY(script.messages().isEmpty());
}

void TestScanExport::unwritableFile()
{
    TScan s = exampleScan();
    TScanSession session = exampleSession();
    bool seen = false;
    whenModal([&](TExportF *f) {
        seen = true;
        const QString preview = f->Memo1->toPlainText();
        DialogScript script;
        // A folder is no file; the other name lies under a file, not a folder.
        const QString asFolder = m_home->path();
        QFile plain(m_home->file(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        const QString underFile = m_home->file(QStringLiteral("plain/scans.csv"));
        script.push({true, asFolder});
        script.push({true, {}}); // the error box
        // Answers are used in order: the first file name, the error box it causes, then the second
        // file name.
        script.push({true, underFile});
        f->btExport->click();
        f->btExport->click();
        QCOMPARE(script.requests().size(), size_t(4));
        QCOMPARE(script.requests()[1].kind, DialogKind::Error);
        const QStringList m = script.messages();
        QCOMPARE(m.size(), 2);
        // The first error names the folder given as a file; the second carries the system's "Not a
        // directory" text.
        QVERIFY2(m[0].startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(asFolder)),
            qPrintable(m[0]));
        QVERIFY2(m[1].contains(underFile) && m[1].contains(QStringLiteral("Not a directory")),
            qPrintable(m[1]));
        // The dialog stays, preview and all.
        QCOMPARE(QApplication::activeModalWidget(), f);
        QCOMPARE(f->Memo1->toPlainText(), preview);
        f->btCancel->click();
    });
    ExportScans({&s}, session);
    QVERIFY(seen);
}

void TestScanExport::cancelAndEscape()
{
    TScan s = exampleScan();
    TScanSession session = exampleSession();
    for (int way = 0; way < 3; ++way) {
        // way is captured by reference, which works because ExportScans runs the checks before the
        // loop moves on.
        whenModal([&](TExportF *f) {
            if (way == 0)
                f->btCancel->click();
            else if (way == 1)
                QTest::keyClick(f->grd, Qt::Key_Escape);
            else
                QTest::keyClick(f->cbxDateFormat, Qt::Key_Escape);
            QVERIFY(!f->isVisible());
        });
        ExportScans({&s}, session);
        // Each way of closing leaves no modal window behind.
        QVERIFY(!QApplication::activeModalWidget());
    }
}

// Escape in the open date-format list closes the list only; the dialog and the user's choices
// stay.
void TestScanExport::escapeInTheOpenListClosesTheList()
{
    TScan s = exampleScan();
    TScanSession session = exampleSession();
    TExportF f({&s}, session, nullptr, &testSettings);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    clickCheckBox(f.grd, 2, TExportF::ColQuoted);
    QVERIFY(f.IsChecked(2, 2));
    f.cbxDateFormat->showPopup();
    QAbstractItemView *view = f.cbxDateFormat->view();
    QTRY_VERIFY(view->isVisible());
    // Escape in the open list closes only the list; the dialog and the Quoted box stay.
    QTest::keyClick(view, Qt::Key_Escape);
    QTRY_VERIFY(!view->isVisible());
    QVERIFY(f.isVisible());
    QVERIFY(f.IsChecked(2, 2));
    // Closed, Escape closes the dialog as before.
    QTest::keyClick(f.cbxDateFormat, Qt::Key_Escape);
    QVERIFY(!f.isVisible());
}

void TestScanExport::cliWritesTheSameFile_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("args");
    // Index into the date format list picked in the dialog; -1 leaves the stored format in use.
    QTest::addColumn<int>("dateFormat"); // -1: as stored
    QTest::newRow("defaults") << QStringList() << -1;
    // The command-line options mirror the grid steps in cliWritesTheSameFile: Date, EID, Value3
    // and Sequence exported in that order, EID and Value3 quoted, and entry 12 as the date format.
    QTest::newRow("chosen fields, order, quoting and date") << QStringList({QStringLiteral("--fields"), QStringLiteral("date,eid,Value3,Sequence"), QStringLiteral("--quoted"), QStringLiteral("Value3,EID"), QStringLiteral("--date-format"), QStringLiteral("dd/mm/yyyy hh:mm")}) << 12;
    // clang-format on
}

void TestScanExport::cliWritesTheSameFile()
{
    QFETCH(QStringList, args);
    QFETCH(int, dateFormat);
    // The program runs under the machine's own region, as the command does.
    QLocale::setDefault(QLocale::system());
    testSettings.ScanDateFormat = QStringLiteral("MM/DD/YYYY HH:MM:SS");
    // Saved to disk, since the command reads the stored date format from the settings file.
    testSettings.Save();

    const QString db = m_home->file(QStringLiteral("scans.db"));
    QVERIFY(dbOpenScans(db));
    for (int i = 0; i < 5; ++i) {
        TScan s = exampleScan();
        // Dates step back one day per scan; scan 3's Value3 holds a quote, a comma and a non-ASCII
        // letter to test quoting and encoding.
        s.Date = exampleDate() - i;
        s.Sequence = i + 1;
        s.Value3 = i == 2 ? QStringLiteral("a \"b\", \u00e9") : QStringLiteral("v%1").arg(i);
        QVERIFY(dbInsert(s));
    }
    TScan other = exampleScan();
    // A scan in another session, which the export by session must leave out.
    other.SessionUid = QStringLiteral("other");
    QVERIFY(dbInsert(other));
    TScanList scans = QueryScans(QStringLiteral("sess-1"), QString());
    dbClose();
    QCOMPARE(scans.size(), size_t(5));

    TScanRefs refs;
    for (const auto &s : scans)
        refs.push_back(s.get());
    TScanSession session = exampleSession();
    TExportF f(refs, session, nullptr, &testSettings);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    if (dateFormat >= 0) {
        // Date first, then EID, Value3, Sequence; the rest unchecked.
        dragRow(f.grd, 3, 1);
        dragRow(f.grd, 3, 2);
        dragRow(f.grd, 6, 3);
        dragRow(f.grd, 7, 4);
        for (int r = 5; r < 9; ++r)
            clickCheckBox(f.grd, r, TExportF::ColExport);
        clickCheckBox(f.grd, 2, TExportF::ColQuoted);
        clickCheckBox(f.grd, 3, TExportF::ColQuoted);
        pickDateFormat(f.cbxDateFormat, dateFormat);
        QTRY_COMPARE(f.cbxDateFormat->currentIndex(), dateFormat);
    }
    const QString fromDialog = m_home->file(QStringLiteral("dialog.csv"));
    {
        DialogScript script;
        script.push({true, fromDialog});
        f.btExport->click();
    }
    f.close();

    const QString fromCli = m_home->file(QStringLiteral("cli.csv"));
    QProcess p;
    const QStringList common {QStringLiteral("--db"), db, QStringLiteral("export"),
        QStringLiteral("--session"), QStringLiteral("sess-1")};
    p.start(QStringLiteral(KESTRUN_CLI),
        common + args + QStringList {QStringLiteral("--out"), fromCli});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(readFile(fromCli), readFile(fromDialog));
    // One CRLF-terminated line for each of the five scans in "sess-1".
    QCOMPARE(readFile(fromCli).count("\r\n"), 5);

    // Standard output carries the same bytes.
    p.start(QStringLiteral(KESTRUN_CLI), common + args);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.readAllStandardOutput(), readFile(fromDialog));
}

// Expands to the main function that runs this test class.
KESTRUN_UI_TEST_MAIN(TestScanExport)
#include "tst_scanexport.moc"
