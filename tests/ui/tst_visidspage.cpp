/*
 * Tests the visible-ID page of the main window and the set-visible-id command line against a local
 * store and a cloud table. The Azurite fixture serves the cloud for the whole run, and a new
 * PagesFixture per test holds the window, its store and a queue of scripted dialog answers. seed
 * writes three lookups into both stores plus sessions and scans, and cloudVisId and storedVisId
 * read one lookup back from each side after the page or command has acted. Failure cases point the
 * endpoint at a fault server or one that never answers, then return to the emulator to show the
 * cloud kept the seeded value. Dialog answers must be pushed before the click that asks for them.
 */
#include "PagesFixture.h"
#include "RecordEdits.h"
#include "SilentServer.h"
#include "UiTestMain.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

class TstVisIdsPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyStore();
    void countsLineAndColumns();
    void showScansListsTheEidAcrossSessions();
    void editAnswered_data();
    void editAnswered();
    void editCloudFailureKeepsBothStores();
    void searchedAndSortedRowsActOnTheirOwnLookup();
    void cellsAreReadOnly();
    void buttonCellsSpeakToScreenReaders();
    void cliSetVisibleId();
    void cliSetVisibleIdCloudFailure();
    void editWaitsBesideTheWindow();
    void cliSetVisibleIdInterrupted();
    void reconciliationViewAndItsEdit();
    void importVisibleIdsFromAFile();

private:
    void seed();
    QString cloudVisId(const QString &eid);
    QString storedVisId(const QString &eid);

    // Started once in initTestCase and kept for the whole run.
    std::unique_ptr<AzuriteFixture> m_azurite;
    // Rebuilt in init and dropped in cleanup, so each test starts with a new fixture.
    std::unique_ptr<PagesFixture> f;
    // The three EIDs differ only in their last digits and sort A, B, C as text, which the
    // EID-sorted cases rely on.
    const QString m_eidA = QStringLiteral("982000000000111");
    const QString m_eidB = QStringLiteral("982000000000222");
    const QString m_eidC = QStringLiteral("982000000000333");
};

void TstVisIdsPage::initTestCase()
{
    m_azurite = std::make_unique<AzuriteFixture>();
    QVERIFY2(m_azurite->ok(), qPrintable(m_azurite->error()));
    useAzurite(*m_azurite);
    CloudError error;
    // Tables are created once; later tests write and read rows in them.
    QVERIFY2(AzureCreateTables(&error), qPrintable(error.message));
}

void TstVisIdsPage::init()
{
    // Some tests point the endpoint at a fault or silent server; setting it back here makes each
    // test start on the emulator.
    useAzurite(*m_azurite);
    f = std::make_unique<PagesFixture>();
}

void TstVisIdsPage::cleanup()
{
    f.reset();
}

// Three lookups in the store and the cloud; EID B scanned in two sessions.
void TstVisIdsPage::seed()
{
    const QString s1 = uniqueName("s1-"), s2 = uniqueName("s2-");
    QVERIFY(dbOpenScans(f->db()));
    // Session s1 holds two scans and s2 one, matching the scans inserted below; B appears in both
    // sessions and C in none.
    QVERIFY(dbInsert(makeSession(f->email, s1, QStringLiteral("Pen 1"), 2, 45010.5)));
    QVERIFY(dbInsert(makeSession(f->email, s2, QStringLiteral("Pen 2"), 1, 45009.5)));
    QVERIFY(dbInsert(makeScan(s1, m_eidB, 45010.6, 1)));
    QVERIFY(dbInsert(makeScan(s1, m_eidA, 45010.7, 2)));
    QVERIFY(dbInsert(makeScan(s2, m_eidB, 45009.6, 1)));
    CloudError error;
    // Inserted in the order C, A, B, which is the stored order the page shows before any sort, so
    // row 1 holds C.
    for (const TVisIDLookup &l : {makeLookup(f->email, m_eidC, QStringLiteral("Y3")),
             makeLookup(f->email, m_eidA, QStringLiteral("Y1")),
             makeLookup(f->email, m_eidB, QStringLiteral("Y2"))}) {
        QVERIFY(dbInsert(l));
        QVERIFY2(AzureStore(l, &error), qPrintable(error.message));
    }
    // Closed so the window can open the store itself when started.
    dbClose();
}

// Walks the cloud lookups of the fixture's email; when the EID is absent the marker carries the
// query error, so a failed comparison shows why.
QString TstVisIdsPage::cloudVisId(const QString &eid)
{
    CloudError error;
    for (const auto &l : AzureQueryLookups(f->email, &error))
        if (l->Eid == eid)
            return l->VisibleID;
    return QStringLiteral("<missing: %1>").arg(error.message);
}

// Opens the store only for this read; a later match for the same EID overwrites an earlier one,
// and the angle-bracket markers stand out in a failed comparison.
QString TstVisIdsPage::storedVisId(const QString &eid)
{
    if (!dbOpenScans(f->db()))
        return QStringLiteral("<no store>");
    QString out = QStringLiteral("<missing>");
    for (const auto &l : QueryLookups())
        if (l->Eid == eid)
            out = l->VisibleID;
    dbClose();
    return out;
}

void TstVisIdsPage::emptyStore()
{
    f->start();
    QCOMPARE(
        f->w()->visIdsPage->header->text(), QStringLiteral("You have no visible IDs. Do a Sync !"));
    // Only the header row.
    QCOMPARE(f->w()->visIdsPage->grid->RowCount(), 1);
}

void TstVisIdsPage::countsLineAndColumns()
{
    seed();
    f->start();
    TStringGrid *g = f->w()->visIdsPage->grid;
    QCOMPARE(f->w()->visIdsPage->header->text(), QStringLiteral("You have 3 EIDs on file"));
    QStringList headers;
    for (int c = 0; c < g->ColCount(); ++c)
        headers << g->Cells(c, 0);
    // Six columns: the hidden index, three texts and two button columns without header text.
    QCOMPARE(headers, QStringList({"Index", "Visible ID", "EID", "Date", QString(), QString()}));
    // Stored order, buttons on every row.
    QCOMPARE(g->Cells(2, 1), m_eidC);
    QCOMPARE(g->Cells(1, 1), QStringLiteral("Y3"));
    QCOMPARE(g->Cells(3, 1), QStringLiteral("03/15 12:00 PM"));
    // Button captions appear on every row, here rows 2 and 3.
    QCOMPARE(g->Cells(4, 2), QStringLiteral(" Show Scans "));
    QCOMPARE(g->Cells(5, 3), QStringLiteral(" Edit "));
    QVERIFY(g->IsColumnHidden(0));
}

void TstVisIdsPage::showScansListsTheEidAcrossSessions()
{
    seed();
    f->start();
    TKestrunF *w = f->w();
    TStringGrid *g = w->visIdsPage->grid;
    clickHeader(g, 2); // by "EID": A, B, C
    QCOMPARE(g->Cells(2, 2), m_eidB);
    // Column 4 is " Show Scans " for B, which switches to the scans page for that EID.
    clickButton(g, 4, 2);
    QCOMPARE(w->pages->currentIndex(), int(TKestrunF::PageScans));
    QCOMPARE(w->scansPage->sessionInfo->text(),
        QStringLiteral("2 scans for %1, 0 selected").arg(m_eidB));
    TStringGrid *s = w->scansPage->grid;
    // Header plus B's two scans, one from each session.
    QCOMPARE(s->RowCount(), 3);
    QCOMPARE(s->ColCount(), 10);
    QCOMPARE(s->Cells(9, 1), QStringLiteral("Pen 1"));
    QCOMPARE(s->Cells(9, 2), QStringLiteral("Pen 2"));
    QCOMPARE(s->Cells(5, 0), QStringLiteral("Value 1"));
    // Selecting a scan rewrites the info line in the "All Scans" form with the selection count.
    clickCell(s, 1, 1);
    QCOMPARE(
        w->scansPage->sessionInfo->text(), QStringLiteral("All Scans has 2 scans, 1 selected"));

    // An EID without scans: an empty grid and 0 scans.
    w->showPage(TKestrunF::PageVisIDs);
    // The EID sort still holds after returning, so row 3 is C, which has no scans.
    clickButton(g, 4, 3);
    QCOMPARE(w->scansPage->sessionInfo->text(),
        QStringLiteral("0 scans for %1, 0 selected").arg(m_eidC));
    QCOMPARE(s->RowCount(), 1);
}

void TstVisIdsPage::editAnswered_data()
{
    // clang-format off
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    // Cancel leaves Y2; OK with an empty text stores an empty ID; blanks around a typed value are
    // kept.
    QTest::newRow("Cancel") << false << "ignored" << "Y2";
    QTest::newRow("OK, empty") << true << "" << "";
    QTest::newRow("OK, new value, kept as typed") << true << " Z 9 " << " Z 9 ";
    // clang-format on
}

void TstVisIdsPage::editAnswered()
{
    QFETCH(bool, accepted);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    seed();
    f->start();
    TStringGrid *g = f->w()->visIdsPage->grid;
    clickHeader(g, 1); // by "Visible ID": Y1, Y2, Y3
    clickHeader(g, 1); // descending: Y3, Y2, Y1
    QCOMPARE(g->Cells(2, 2), m_eidB);
    // Queued before the click, because the Edit button asks for the value at once.
    f->dialogs.push({accepted, typed});
    clickButton(g, 5, 2);
    f->waitIdle();
    // One input dialog, prefilled with B's current ID.
    QCOMPARE(f->dialogs.requests().size(), size_t(1));
    const DialogRequest &r = f->dialogs.requests()[0];
    QCOMPARE(r.kind, DialogKind::Input);
    QCOMPARE(r.caption, QStringLiteral("Enter Visible ID for ") + m_eidB);
    QCOMPARE(r.text, QStringLiteral("Visible ID"));
    QCOMPARE(r.value, QStringLiteral("Y2"));
    // The same value in the store and the cloud, while A's lookup stays as seeded on both sides.
    QCOMPARE(storedVisId(m_eidB), expected);
    QCOMPARE(cloudVisId(m_eidB), expected);
    QCOMPARE(storedVisId(m_eidA), QStringLiteral("Y1"));
    QCOMPARE(cloudVisId(m_eidA), QStringLiteral("Y1"));
    // The rebuilt grid shows the stored value in the stored order.
    const int row = rowWithText(g, 2, m_eidB);
    QCOMPARE(g->Cells(1, row), expected);
}

void TstVisIdsPage::searchedAndSortedRowsActOnTheirOwnLookup()
{
    seed();
    f->start();
    TKestrunF *w = f->w();
    TStringGrid *g = w->visIdsPage->grid;
    clickHeader(g, 2);
    clickHeader(g, 2); // by "EID", descending: C, B, A
    // "y1" matches A's visible ID "Y1" regardless of case, leaving one data row.
    QTest::keyClicks(w->visIdsPage->search, QStringLiteral("y1"));
    QCOMPARE(g->RowCount(), 2);
    QCOMPARE(g->Cells(2, 1), m_eidA);
    f->dialogs.push({true, QStringLiteral("N1")});
    // Row 1 of the filtered, sorted grid is A, so the edit asks about A and writes only A.
    clickButton(g, 5, 1);
    f->waitIdle();
    QCOMPARE(f->dialogs.requests().size(), size_t(1));
    QCOMPARE(f->dialogs.requests()[0].caption, QStringLiteral("Enter Visible ID for ") + m_eidA);
    QCOMPARE(storedVisId(m_eidA), QStringLiteral("N1"));
    QCOMPARE(storedVisId(m_eidB), QStringLiteral("Y2"));
    // Rebuilt with the new value, the search still applies: "N1" no longer holds "y1".
    QCOMPARE(g->RowCount(), 1);
    w->visIdsPage->search->clear();
    // "222" occurs only in B's EID.
    QTest::keyClicks(w->visIdsPage->search, QStringLiteral("222"));
    // The " Show Scans " cell, reached from the box by keys.
    QTest::keyClick(w->visIdsPage->search, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(g));
    // End moves to the last column, " Edit ", and Left one step back to " Show Scans ", real
    // column 4.
    QTest::keyClick(g, Qt::Key_End);
    QTest::keyClick(g, Qt::Key_Left);
    QCOMPARE(g->visibleToReal(g->currentIndex().column()), 4);
    // Space presses the focused button cell as a click would.
    QTest::keyClick(g, Qt::Key_Space);
    QCOMPARE(w->scansPage->sessionInfo->text(),
        QStringLiteral("2 scans for %1, 0 selected").arg(m_eidB));
}

void TstVisIdsPage::editCloudFailureKeepsBothStores()
{
    seed();
    FaultServer server;
    // Every request gets a 503 with the service-error body; the seed above already went to the
    // emulator.
    server.setHandler(FaultServer::status(503, kServiceError));
    useEndpoint(QString::fromLatin1(server.url()) + QStringLiteral("/devstoreaccount1"));
    f->start();
    TStringGrid *g = f->w()->visIdsPage->grid;
    // No sort here, so the row is found by A's EID.
    const int row = rowWithText(g, 2, m_eidA);
    f->dialogs.push({true, QStringLiteral("NEW")});
    clickButton(g, 5, row);
    f->waitIdle();
    const QStringList msgs = f->dialogs.messages();
    QCOMPARE(msgs.size(), 1);
    QVERIFY2(msgs[0].startsWith(QStringLiteral("The visible ID of %1 was not changed").arg(m_eidA)),
        qPrintable(msgs[0]));
    // The message names what was not changed and includes the server's reason.
    QVERIFY2(msgs[0].contains(QStringLiteral("The server is busy.")), qPrintable(msgs[0]));
    QCOMPARE(storedVisId(m_eidA), QStringLiteral("Y1"));
    // The window's in-memory lookups keep Y1 as well, not only the store and the grid.
    for (const auto &l : f->w()->workspace().lookups())
        if (l->Eid == m_eidA)
            QCOMPARE(l->VisibleID, QStringLiteral("Y1"));
    QCOMPARE(g->Cells(1, row), QStringLiteral("Y1"));
    // Back on the emulator to read the cloud, which still holds Y1.
    useAzurite(*m_azurite);
    QCOMPARE(cloudVisId(m_eidA), QStringLiteral("Y1"));
}

// A typed value would be saved nowhere and silently put back: the cells take no typing, which
// looks a row up instead; " Edit " is the way to change a visible ID.
void TstVisIdsPage::cellsAreReadOnly()
{
    seed();
    f->start();
    TStringGrid *g = f->w()->visIdsPage->grid;
    const QModelIndex cell = g->cellIndex(1, 1);
    QVERIFY(!(g->model()->flags(cell) & Qt::ItemIsEditable));
    g->setFocus();
    g->setCurrentIndex(cell);
    // On an editable cell, typing or F2 would start an editor; here neither does.
    QTest::keyClicks(g, QStringLiteral("Y"));
    QTest::keyClick(g, Qt::Key_F2);
    QVERIFY(!g->indexWidget(cell) && !g->viewport()->findChild<QLineEdit *>());
    // The model refuses the edit outright.
    QVERIFY(!g->model()->setData(cell, QStringLiteral("typed"), Qt::EditRole));
    QCOMPARE(g->Cells(1, 1), QStringLiteral("Y3"));
    QCOMPARE(storedVisId(m_eidC), QStringLiteral("Y3"));
}

void TstVisIdsPage::cliSetVisibleId()
{
    seed();
    QString output;
    // Exit code 0 and a confirmation that quotes the value with its blank.
    QCOMPARE(runCli({QStringLiteral("set-visible-id"), m_eidB, QStringLiteral("T 7")}, &output), 0);
    QCOMPARE(output, QStringLiteral("Visible ID of %1 set to \"T 7\".\n").arg(m_eidB));
    QCOMPARE(storedVisId(m_eidB), QStringLiteral("T 7"));
    QCOMPARE(cloudVisId(m_eidB), QStringLiteral("T 7"));
    // An empty value clears the ID in both stores.
    QCOMPARE(runCli({QStringLiteral("set-visible-id"), m_eidB, QString()}, &output), 0);
    QCOMPARE(storedVisId(m_eidB), QString());
    QCOMPARE(cloudVisId(m_eidB), QString());
    // An EID with no stored lookup ends with exit code 1 and a message.
    QCOMPARE(runCli({QStringLiteral("set-visible-id"), QStringLiteral("1"), QStringLiteral("x")},
                 &output),
        1);
    QCOMPARE(output, QStringLiteral("No stored visible-ID lookup has the EID 1.\n"));
}

void TstVisIdsPage::cliSetVisibleIdCloudFailure()
{
    seed();
    FaultServer server;
    server.setHandler(FaultServer::status(503, kServiceError));
    useEndpoint(QString::fromLatin1(server.url()) + QStringLiteral("/devstoreaccount1"));
    QString output;
    const int rc
        = runCli({QStringLiteral("set-visible-id"), m_eidA, QStringLiteral("NEW")}, &output);
    // Restored before the checks so cloudVisId below reads the emulator.
    useAzurite(*m_azurite);
    QCOMPARE(rc, 1);
    QVERIFY2(output.contains(QStringLiteral("The server is busy.")), qPrintable(output));
    QCOMPARE(storedVisId(m_eidA), QStringLiteral("Y1"));
    QCOMPARE(cloudVisId(m_eidA), QStringLiteral("Y1"));
}

// Against a table service that never answers, the window keeps answering while the edit
// waits, and Cancel ends it within 2 s with the local store as it was.
void TstVisIdsPage::editWaitsBesideTheWindow()
{
    seed();
    SilentServer server;
    QVERIFY(server.ok());
    useEndpoint(QString::fromLatin1(server.url()) + QStringLiteral("/devstoreaccount1"));
    f->start();
    TKestrunF *w = f->w();
    w->showPage(TKestrunF::PageVisIDs);
    TStringGrid *g = w->visIdsPage->grid;
    f->dialogs.push({true, QStringLiteral("N1")});
    int ticks = 0;
    QTimer timer;
    // 20 ms ticks over the 500 ms wait give at most 25, and 10 or more show the event loop kept
    // running while the save waited.
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    clickButton(g, 5, rowWithText(g, 2, m_eidA));
    // The save runs as a background task, so the click returns while it waits.
    QVERIFY(w->Background->running());
    QTest::qWait(500);
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    QCOMPARE(
        w->busyLine->text->text(), QStringLiteral("Saving the visible ID of %1 ...").arg(m_eidA));
    QElapsedTimer t;
    t.start();
    QTest::mouseClick(w->busyLine->cancelButton, Qt::LeftButton);
    // Polls until the background task has stopped, for at most 2000 ms.
    QTRY_VERIFY_WITH_TIMEOUT(!w->Background->running(), 2000);
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
    const QStringList msgs = f->dialogs.messages();
    QCOMPARE(msgs.size(), 1);
    QVERIFY2(msgs[0].startsWith(
                 QStringLiteral("Changing the visible ID of %1 was cancelled").arg(m_eidA)),
        qPrintable(msgs[0]));
    QCOMPARE(storedVisId(m_eidA), QStringLiteral("Y1"));
}

void TstVisIdsPage::cliSetVisibleIdInterrupted()
{
    seed();
    SilentServer server;
    QVERIFY(server.ok());
    useEndpoint(QString::fromLatin1(server.url()) + QStringLiteral("/devstoreaccount1"));
    QString output;
    // The interrupted command exits with 130 and says the cloud never answered; the store keeps
    // Y1.
    QCOMPARE(
        interruptedCli({QStringLiteral("set-visible-id"), m_eidA, QStringLiteral("N1")}, &output),
        130);
    QVERIFY2(output.contains(QStringLiteral("was cancelled before the cloud answered")),
        qPrintable(output));
    QCOMPARE(storedVisId(m_eidA), QStringLiteral("Y1"));
}

// Scanned EIDs without a visible ID and visible IDs never scanned, in place of the lookups; a
// scanned EID without any lookup gets one from there, in the cloud and the store.
void TstVisIdsPage::reconciliationViewAndItsEdit()
{
    seed();
    const QString eidD = QStringLiteral("982000000000444");
    QVERIFY(dbOpenScans(f->db()));
    // D is scanned in a new session and has no lookup in either store.
    QVERIFY(dbInsert(makeScan(uniqueName("s3-"), eidD, 45011.5, 1)));
    dbClose();
    f->start();
    // The email here is the one cloudVisId queries, so the lookup created below is found under it.
    f->w()->workspace().settings().Email = f->email;
    VisIdsPage *page = f->w()->visIdsPage;
    TStringGrid *g = page->grid;
    QTest::mouseClick(page->reconcileButton, Qt::LeftButton);
    QVERIFY(page->showingReconciliation());
    QCOMPARE(page->reconcileButton->text(), QStringLiteral("Back to visible IDs"));
    // Header plus two rows: D, scanned without an ID, and C, with ID Y3 but no scan; A and B are
    // scanned and have IDs, so they do not appear.
    QCOMPARE(g->RowCount(), 3);
    QCOMPARE(g->Cells(1, 1), QStringLiteral("no-visible-id"));
    QCOMPARE(g->Cells(2, 1), eidD);
    QCOMPARE(g->Cells(1, 2), QStringLiteral("never-scanned"));
    QCOMPARE(g->Cells(2, 2), m_eidC);
    QCOMPARE(g->Cells(3, 2), QStringLiteral("Y3"));
    QVERIFY2(page->header->text().startsWith(QStringLiteral(
                 "1 scanned EIDs without a visible ID, 1 visible IDs never scanned")),
        qPrintable(page->header->text()));

    f->dialogs.push({true, QStringLiteral("D4")});
    // Edit on the no-visible-id row creates D's lookup with D4 in both stores.
    clickButton(g, 5, 1);
    f->waitIdle();
    QCOMPARE(f->dialogs.requests()[0].caption, QStringLiteral("Enter Visible ID for ") + eidD);
    QCOMPARE(storedVisId(eidD), QStringLiteral("D4"));
    QCOMPARE(cloudVisId(eidD), QStringLiteral("D4"));
    // Worked out again: only the never-scanned visible ID is left.
    QCOMPARE(g->RowCount(), 2);
    QCOMPARE(g->Cells(2, 1), m_eidC);

    QTest::mouseClick(page->reconcileButton, Qt::LeftButton);
    QVERIFY(!page->showingReconciliation());
    // Back in the lookup list: header plus A, B, C and the new D.
    QCOMPARE(g->RowCount(), 5);
}

// "Import visible IDs": the file asked for, the preview asked about, then both stores written.
void TstVisIdsPage::importVisibleIdsFromAFile()
{
    seed();
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("tags.csv"));
    QFile csv(file);
    QVERIFY(csv.open(QIODevice::WriteOnly));
    csv.write("RFID;Visible ID\r\n982 000000000111;NEWA\r\n982000000000222;Y2\r\n"
              "982000000000555;E5\r\n9.82E+14;X\r\n");
    csv.close();
    f->start();
    // The owner written into the imported lookups, matching what cloudVisId queries.
    f->w()->workspace().settings().Email = f->email;
    f->dialogs.push({true, file}); // the file
    f->dialogs.push({true, QString()}); // Yes to the preview
    QTest::mouseClick(f->w()->visIdsPage->importIdsButton, Qt::LeftButton);
    f->waitIdle();
    const std::vector<DialogRequest> &asked = f->dialogs.requests();
    QCOMPARE(asked[0].kind, DialogKind::OpenFile);
    QCOMPARE(asked[1].kind, DialogKind::YesNo);
    QVERIFY2(asked[1].text.startsWith(
                 QStringLiteral("tags.csv: Added 1, Changed 1, Unchanged 1, Refused 1\n"
                                "Changed 982000000000111: Y1 -> NEWA\nRefused line 5: ")),
        qPrintable(asked[1].text));
    // Two lookups are written: the added one and the changed one.
    QCOMPARE(
        f->dialogs.messages().last(), QStringLiteral("Imported 2 visible IDs from %1.").arg(file));
    QCOMPARE(storedVisId(m_eidA), QStringLiteral("NEWA"));
    QCOMPARE(cloudVisId(m_eidA), QStringLiteral("NEWA"));
    QCOMPARE(storedVisId(QStringLiteral("982000000000555")), QStringLiteral("E5"));
    // Header plus the three seeded lookups and the added one.
    QCOMPARE(f->w()->visIdsPage->grid->RowCount(), 5);
}

namespace {
// What a screen reader is told of a cell of the grid (view column) and of its column's header.
QPair<QString, QString> spokenCell(TStringGrid *g, int row, int viewColumn)
{
    // An empty pair comes back when there is no table or cell interface, so the comparisons fail
    // on visible empty strings.
    QAccessibleTableInterface *t = QAccessible::queryAccessibleInterface(g)->tableInterface();
    if (!t)
        return {};
    // Accessible rows count data rows from 0 without the header, so grid row r is asked for as r -
    // 1.
    QAccessibleInterface *cell = t->cellAt(row, viewColumn);
    if (!cell || !cell->tableCellInterface())
        return {};
    const QList<QAccessibleInterface *> headers = cell->tableCellInterface()->columnHeaderCells();
    // The cell's name and the name of its first column header, empty when there is no header.
    return {cell->text(QAccessible::Name),
        headers.isEmpty() ? QString() : headers.first()->text(QAccessible::Name)};
}
} // namespace

// A button cell says what it does to which record; its column has a header text too.
void TstVisIdsPage::buttonCellsSpeakToScreenReaders()
{
#ifdef KESTRUN_SANITIZED
    // Qt's table accessibility keeps the cell interfaces it hands out until the program ends,
    // which LeakSanitizer reports as leaks; the normal tree runs this case.
    QSKIP("Qt's accessible table cells outlive the test");
#endif
    seed();
    f->start();
    TKestrunF *w = f->w();
    // Accessibility is switched on for this test only and off again at its end.
    QAccessible::setActive(true);
    TStringGrid *g = w->visIdsPage->grid;
    clickHeader(g, 2); // by "EID": A, B, C
    using Spoken = QPair<QString, QString>;
    // In EID order A, B, C, accessible row 1 is grid row 2, which is B; realToVisible turns real
    // column 4 into the view column with the index hidden.
    QCOMPARE(spokenCell(g, 1, g->realToVisible(4)),
        Spoken(QStringLiteral("Show scans of ") + m_eidB, QStringLiteral("Show Scans")));
    QCOMPARE(spokenCell(g, 2, g->realToVisible(5)),
        Spoken(QStringLiteral("Edit visible ID of ") + m_eidC, QStringLiteral("Edit")));
    // Text cells say their text under the header shown.
    QCOMPARE(spokenCell(g, 0, g->realToVisible(1)), Spoken(QStringLiteral("Y1"), "Visible ID"));
    TStringGrid *s = w->sessionsPage->grid;
    const int pen2 = rowWithText(s, 1, QStringLiteral("Pen 2"));
    QVERIFY(pen2 > 0);
    // rowWithText gives a grid row, so one is taken off for the accessible row.
    QCOMPARE(spokenCell(s, pen2 - 1, s->realToVisible(5)),
        Spoken(QStringLiteral("Archive session Pen 2"), QStringLiteral("Archive")));
    QAccessible::setActive(false);
}

KESTRUN_UI_TEST_MAIN(TstVisIdsPage)
#include "tst_visidspage.moc"
