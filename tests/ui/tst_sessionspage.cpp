/*
 * Checks the sessions page of the main window and the archive and login commands of the
 * command-line tool, against the table service that AzuriteFixture runs, or against FaultServer
 * and SilentServer when a failing or silent cloud is needed. initTestCase starts the emulator and
 * creates the tables once. init points the cloud back at the emulator and builds a new
 * PagesFixture before each test. Most tests call seed to write the same sessions into the local
 * store and the cloud, start the window, queue dialog answers in advance, act through the grid or
 * the CLI, and then read the result back from both sides through storedDStatus and cloudDStatus.
 */
#include "PagesFixture.h"
#include "RecordEdits.h"
#include "SilentServer.h"
#include "UiTestMain.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

// Each private slot is a Qt Test case; a slot ending in _data supplies the rows that the slot of
// the same name runs once each.
class TstSessionsPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyStore();
    void naitFileOfSelectedSessions();
    void countsLineAndActiveFilter();
    void archiveAnswered_data();
    void archiveAnswered();
    void archiveCloudFailureKeepsTheSessionActive();
    void searchedAndSortedRowsActOnTheirOwnSession();
    void archiveWaitsBesideTheWindow_data();
    void archiveWaitsBesideTheWindow();
    void keysOnARow_data();
    void keysOnARow();
    void nameCellOpensTheSessionOfItsRow_data();
    void nameCellOpensTheSessionOfItsRow();
    void cliArchive_data();
    void cliArchive();
    void cliArchiveCloudFailure();
    void cliArchiveInterrupted();
    void cliLoginInterrupted();

private:
    // Four sessions in the store and in the cloud: active, archived, without Uid, active.
    void seed();
    // Both helpers return a marker text instead of a status when the session is not found, so a
    // failed QCOMPARE shows why rather than comparing against an empty status.
    QString cloudDStatus(const QString &uid);
    QString storedDStatus(const QString &uid);

    // Created once in initTestCase and kept for the whole run, so every test shares one emulator
    // and its tables.
    std::unique_ptr<AzuriteFixture> m_azurite;
    std::unique_ptr<PagesFixture> f;
    // Uids made by uniqueName, so the sessions of different tests stay apart in the shared cloud
    // tables.
    QString m_active, m_archived, m_second;
};

void TstSessionsPage::initTestCase()
{
    // The emulator must be up before anything else; every later test depends on its tables, which
    // are created here once.
    m_azurite = std::make_unique<AzuriteFixture>();
    QVERIFY2(m_azurite->ok(), qPrintable(m_azurite->error()));
    useAzurite(*m_azurite);
    CloudError error;
    QVERIFY2(AzureCreateTables(&error), qPrintable(error.message));
}

void TstSessionsPage::init()
{
    // Tests switch the endpoint to fault or silent servers, so it is pointed back at the emulator
    // before each new fixture is built.
    useAzurite(*m_azurite);
    f = std::make_unique<PagesFixture>();
}

void TstSessionsPage::cleanup()
{
    f.reset();
}

void TstSessionsPage::seed()
{
    // Distinct prefixes keep the three Uids apart; the third seeded session has an empty Uid on
    // purpose.
    m_active = uniqueName("a-");
    m_archived = uniqueName("b-");
    m_second = uniqueName("d-");
    const TScanSession sessions[] = {
        makeSession(f->email, m_active, QStringLiteral("Heifers"), 9, 45010.5),
        makeSession(
            f->email, m_archived, QStringLiteral("Old pen"), 40, 45009.5, QStringLiteral("D")),
        makeSession(f->email, QString(), QStringLiteral("No identity"), 100, 45008.5),
        makeSession(f->email, m_second, QStringLiteral("Bulls"), 120, 45007.5),
    };
    QVERIFY(dbOpenScans(f->db()));
    CloudError error;
    for (const TScanSession &s : sessions) {
        QVERIFY(dbInsert(s));
        // A session without a Uid exists only in the local store; it is never sent to the cloud,
        // so cloudDStatus cannot find it.
        if (!s.Uid.isEmpty())
            QVERIFY2(AzureStore(s, &error), qPrintable(error.message));
    }
    // Only the first and last sessions get a stored scan, one each, while their recorded scan
    // counts are 9 and 120; tests use this to tell the recorded count apart from the stored rows.
    QVERIFY(dbInsert(makeScan(m_active, QStringLiteral("982000000000001"), 45010.6, 1)));
    QVERIFY(dbInsert(makeScan(m_second, QStringLiteral("982000000000002"), 45007.6, 1)));
    // The store is closed again before the window starts, leaving it to the code under test to
    // open.
    dbClose();
}

QString TstSessionsPage::cloudDStatus(const QString &uid)
{
    CloudError error;
    // The cloud is queried by the fixture's email and filtered by Uid here; on a failed query the
    // list is empty and the error text ends up in the marker.
    const TScanSessionList cloud = AzureQueryScanSessions(f->email, &error);
    for (const auto &s : cloud)
        if (s->Uid == uid)
            return s->DStatus;
    return QStringLiteral("<missing: %1>").arg(error.message);
}

QString TstSessionsPage::storedDStatus(const QString &uid)
{
    // Opens and closes the store on every call, so it reads what was committed rather than what
    // the window holds in memory.
    if (!dbOpenScans(f->db()))
        return QStringLiteral("<no store>");
    QString out = QStringLiteral("<missing>");
    for (const auto &s : QueryScanSessions())
        if (s->Uid == uid)
            out = s->DStatus;
    dbClose();
    return out;
}

void TstSessionsPage::emptyStore()
{
    f->start();
    // With nothing stored, the counts line shows zeros, and the grid keeps only its header row
    // (RowCount 1) while the active filter starts checked.
    QCOMPARE(f->w()->sessionsPage->counts->text(), QStringLiteral(" 0 Sessions, 0 Active"));
    QCOMPARE(f->w()->sessionsPage->grid->RowCount(), 1);
    QVERIFY(f->w()->sessionsPage->activeOnly->isChecked());
    QCOMPARE(f->w()->sessionsPage->grid->Cells(1, 0), QStringLiteral("Session Name"));
}

void TstSessionsPage::countsLineAndActiveFilter()
{
    seed();
    f->start();
    TKestrunF *w = f->w();
    TStringGrid *g = w->sessionsPage->grid;
    // Four sessions but two active: the archived one is left out, and so is the one without a Uid,
    // even though that session still gets a row below.
    QCOMPARE(w->sessionsPage->counts->text(), QStringLiteral(" 4 Sessions, 2 Active"));
    QStringList headers;
    for (int c = 0; c < g->ColCount(); ++c)
        headers << g->Cells(c, 0);
    QCOMPARE(
        headers, QStringList({"Index", "Session Name", "Scans", "Updated", "Creator", QString()}));
    // Column 0 carries the index but is hidden; tests address cells by real column, so the archive
    // button stays in column 5.
    QVERIFY(g->IsColumnHidden(0));

    // Checked at start: the archived session is left out, the counts still hold it.
    QCOMPARE(g->RowCount(), 4);
    // With the filter on, the grid has the header plus Heifers, No identity and Bulls (RowCount
    // 4), and Old pen is absent.
    QCOMPARE(rowWithText(g, 1, QStringLiteral("Old pen")), -1);
    const int noId = rowWithText(g, 1, QStringLiteral("No identity"));
    const int heifers = rowWithText(g, 1, QStringLiteral("Heifers"));
    QVERIFY(noId > 0 && heifers > 0);
    // Only sessions with a Uid get an archive button; the Uid-less row has neither text nor a
    // button rectangle in column 5.
    QCOMPARE(g->Cells(5, heifers), QStringLiteral(" Archive "));
    QCOMPARE(g->Cells(5, noId), QString());
    QVERIFY(!g->buttonRect(5, noId).isValid());
    // Rows keep the list's order, newest TimeStamp first; the index names each one.
    QCOMPARE(g->Cells(1, 1), QStringLiteral("Heifers"));
    // The hidden index gives the session's position in the list: No identity is third, so its
    // index is 2.
    QCOMPARE(g->Cells(0, noId), QStringLiteral("2"));
    QCOMPARE(g->Cells(2, heifers), QStringLiteral("9"));
    QCOMPARE(g->Cells(3, heifers), gridDateText(GetLocalTime(45010.5), false));

    // The hint over the button column, by visible position, on any row.
    const QString hint = QStringLiteral("Makes session inactive, does not delete anything");
    // The hint is found by visible position over column 5, whether or not that row has a button;
    // the Creator column next to it gives no hint.
    QCOMPARE(g->hintAt(cellCentre(g, 5, noId)), hint);
    QCOMPARE(g->hintAt(cellCentre(g, 5, heifers)), hint);
    QCOMPARE(g->hintAt(cellCentre(g, 4, heifers)), QString());

    // Unchecking the filter adds Old pen as a fifth row with no button, while the counts line
    // stays the same because it always counted every session.
    QTest::mouseClick(w->sessionsPage->activeOnly, Qt::LeftButton);
    QVERIFY(!w->sessionsPage->activeOnly->isChecked());
    QCOMPARE(g->RowCount(), 5);
    const int old = rowWithText(g, 1, QStringLiteral("Old pen"));
    QVERIFY(old > 0);
    QCOMPARE(g->Cells(5, old), QString());
    QCOMPARE(w->sessionsPage->counts->text(), QStringLiteral(" 4 Sessions, 2 Active"));
    // Widths fit the content plus 8 pixels.
    const QFontMetrics fm(g->font());
    // realToVisible is needed because column widths are kept by visible position, and the hidden
    // column shifts that position.
    QVERIFY(g->columnWidth(g->realToVisible(4)) >= fm.horizontalAdvance(f->email) + 8);
    // Nothing in this test may open a dialog.
    QVERIFY(f->dialogs.requests().empty());
}

void TstSessionsPage::archiveAnswered_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes") << true;
    QTest::newRow("No") << false;
}

void TstSessionsPage::archiveAnswered()
{
    QFETCH(bool, yes);
    seed();
    f->start();
    TKestrunF *w = f->w();
    TStringGrid *g = w->sessionsPage->grid;
    // Sorted by "Scans", then the button of the row that shows "Bulls".
    clickHeader(g, 2);
    QCOMPARE(g->Cells(1, g->RowCount() - 1), QStringLiteral("Bulls"));
    const int row = rowWithText(g, 1, QStringLiteral("Bulls"));
    // The Yes or No answer is queued before the click, because the confirmation is asked while the
    // click is handled.
    f->dialogs.push({yes, {}});
    clickButton(g, 5, row);
    f->waitIdle();

    // One YesNo request is made in both cases; only the answer decides whether the cloud and the
    // store change.
    QCOMPARE(f->dialogs.requests().size(), size_t(1));
    QCOMPARE(f->dialogs.requests()[0].kind, DialogKind::YesNo);
    QCOMPARE(f->dialogs.requests()[0].text,
        QStringLiteral("Archive Session \"Bulls\", and remove it from mobile devices ? "));
    QCOMPARE(cloudDStatus(m_second), yes ? QStringLiteral("D") : QString());
    QCOMPARE(storedDStatus(m_second), yes ? QStringLiteral("D") : QString());
    QCOMPARE(cloudDStatus(m_active), QString());
    QCOMPARE(storedDStatus(m_active), QString());
    // Archiving Bulls drops the active count from 2 to 1, and with the active filter on its row
    // leaves the grid: 4 rows become 3.
    QCOMPARE(w->sessionsPage->counts->text(),
        yes ? QStringLiteral(" 4 Sessions, 1 Active") : QStringLiteral(" 4 Sessions, 2 Active"));
    QCOMPARE(rowWithText(g, 1, QStringLiteral("Bulls")) > 0, !yes);
    QCOMPARE(g->RowCount(), yes ? 3 : 4);
}

void TstSessionsPage::archiveCloudFailureKeepsTheSessionActive()
{
    seed();
    FaultServer server;
    // Every cloud request gets a 503 carrying kServiceError, so the archive fails at the cloud
    // step.
    server.setHandler(FaultServer::status(503, kServiceError));
    useEndpoint(QString::fromLatin1(server.url()) + QStringLiteral("/devstoreaccount1"));
    f->start();
    TStringGrid *g = f->w()->sessionsPage->grid;
    const int row = rowWithText(g, 1, QStringLiteral("Heifers"));
    clickButton(g, 5, row);
    f->waitIdle();

    const QStringList msgs = f->dialogs.messages();
    // Two messages are expected: the confirmation first, then the failure report, which must carry
    // the service's busy text.
    QCOMPARE(msgs.size(), 2);
    QVERIFY2(msgs[1].startsWith(QStringLiteral("Session \"Heifers\" was not archived")),
        qPrintable(msgs[1]));
    QVERIFY2(msgs[1].contains(QStringLiteral("The server is busy.")), qPrintable(msgs[1]));
    QVERIFY(!server.requests().empty());
    // Memory, store and grid all still say active, as the cloud does.
    const TScanSession *s = nullptr;
    // The window's in-memory list is checked as well as the store, so a status changed only in
    // memory would also fail the test.
    for (const auto &x : f->w()->workspace().sessions())
        if (x->Uid == m_active)
            s = x.get();
    QVERIFY(s);
    QCOMPARE(s->DStatus, QString());
    QCOMPARE(storedDStatus(m_active), QString());
    QCOMPARE(f->w()->sessionsPage->counts->text(), QStringLiteral(" 4 Sessions, 2 Active"));
    QCOMPARE(
        g->Cells(5, rowWithText(g, 1, QStringLiteral("Heifers"))), QStringLiteral(" Archive "));
    // The endpoint goes back to the emulator just to confirm that the cloud copy is still active.
    useAzurite(*m_azurite);
    QCOMPARE(cloudDStatus(m_active), QString());
}

void TstSessionsPage::archiveWaitsBesideTheWindow_data()
{
    QTest::addColumn<bool>("byClosing");
    QTest::newRow("Cancel") << false;
    QTest::newRow("window closed") << true;
}

// Against a table service that never answers, the window keeps painting and answering while
// the archive waits, and Cancel or closing the window ends the wait within 2 s; nothing is
// changed on this computer.
void TstSessionsPage::archiveWaitsBesideTheWindow()
{
    QFETCH(bool, byClosing);
    seed();
    SilentServer server;
    QVERIFY(server.ok());
    useEndpoint(QString::fromLatin1(server.url()) + QStringLiteral("/devstoreaccount1"));
    f->start();
    TKestrunF *w = f->w();
    w->showPage(TKestrunF::PageSessions);
    TStringGrid *g = w->sessionsPage->grid;
    // The timer counts event-loop turns while the archive waits; at 20 ms a tick, a 500 ms wait
    // allows about 25, and at least 10 are required to show that the window was not blocked.
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    clickButton(g, 5, rowWithText(g, 1, QStringLiteral("Heifers")));
    // The archive runs in the background: it is already running as soon as the click returns.
    QVERIFY(w->Background->running());
    QTest::qWait(500);
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    QVERIFY(w->busyLine->isVisible());
    QCOMPARE(w->busyLine->text->text(), QStringLiteral("Archiving session \"Heifers\" ..."));
    QElapsedTimer t;
    t.start();
    if (byClosing) {
        // Closing the window must stop the background work before close returns, so this is
        // checked at once rather than polled.
        w->close();
        QVERIFY(!w->Background->running());
    } else {
        QTest::mouseClick(w->busyLine->cancelButton, Qt::LeftButton);
        // Cancel is polled for up to 2 s, and then a message saying the archive was cancelled and
        // a hidden busy line are expected.
        QTRY_VERIFY_WITH_TIMEOUT(!w->Background->running(), 2000);
        const QStringList msgs = f->dialogs.messages();
        QCOMPARE(msgs.size(), 2);
        QVERIFY2(msgs[1].startsWith(QStringLiteral("Archiving session \"Heifers\" was cancelled")),
            qPrintable(msgs[1]));
        QVERIFY(w->busyLine->isHidden());
    }
    // Either way of ending the wait must finish in under 2 s, measured from just before Cancel or
    // close.
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(storedDStatus(m_active), QString());
    useAzurite(*m_azurite);
    QCOMPARE(cloudDStatus(m_active), QString());
}

void TstSessionsPage::searchedAndSortedRowsActOnTheirOwnSession()
{
    seed();
    f->start();
    TKestrunF *w = f->w();
    w->showPage(TKestrunF::PageSessions);
    TStringGrid *g = w->sessionsPage->grid;
    clickHeader(g, 2);
    // Clicking the Scans header twice sorts it descending before the search narrows the rows.
    clickHeader(g, 2); // by "Scans", descending: Bulls, No identity, Heifers
    QTest::keyClicks(w->sessionsPage->search, QStringLiteral("E"));
    // "E" keeps the header plus all three rows, because it matches every creator address.
    QCOMPARE(g->RowCount(), 4); // every creator address holds an "e"
    w->sessionsPage->search->clear();
    QTest::keyClicks(w->sessionsPage->search, QStringLiteral("heif"));
    QCOMPARE(g->RowCount(), 2);
    QCOMPARE(g->Cells(1, 1), QStringLiteral("Heifers"));
    f->dialogs.push({true, {}});
    // After the "heif" search, row 1 is Heifers no matter how the full list is sorted, so the
    // button must act on that session and leave Bulls untouched.
    clickButton(g, 5, 1);
    f->waitIdle();
    QCOMPARE(f->dialogs.messages(),
        QStringList({"Archive Session \"Heifers\", and remove it from mobile devices ? "}));
    QCOMPARE(storedDStatus(m_active), QStringLiteral("D"));
    QCOMPARE(storedDStatus(m_second), QString());
    // The rebuilt grid keeps the search: the archived session is gone from it.
    QCOMPARE(w->sessionsPage->search->text(), QStringLiteral("heif"));
    // The grid is rebuilt after archiving and keeps the search text, so only the header is left
    // (RowCount 1).
    QCOMPARE(g->RowCount(), 1);

    w->sessionsPage->search->clear();
    QTest::keyClicks(w->sessionsPage->search, QStringLiteral("bul"));
    // A click on the name cell of the only row left by "bul" opens that row's session, not the
    // session at that position in the unsorted list.
    clickCell(g, 1, 1);
    QVERIFY(w->workspace().currentSession());
    QCOMPARE(w->workspace().currentSession()->Uid, m_second);
}

void TstSessionsPage::keysOnARow_data()
{
    QTest::addColumn<int>("realCol"); // the focused cell's column
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("archiveAsked");
    QTest::addColumn<bool>("opened");
    QTest::newRow("Enter on the name") << 1 << int(Qt::Key_Return) << false << true;
    QTest::newRow("Enter on Updated") << 3 << int(Qt::Key_Enter) << false << true;
    QTest::newRow("Space on Archive") << 5 << int(Qt::Key_Space) << true << false;
    QTest::newRow("Enter on Archive") << 5 << int(Qt::Key_Return) << true << false;
    QTest::newRow("Space on the name") << 1 << int(Qt::Key_Space) << false << false;
}

void TstSessionsPage::keysOnARow()
{
    QFETCH(int, realCol);
    QFETCH(int, key);
    QFETCH(bool, archiveAsked);
    QFETCH(bool, opened);
    seed();
    f->start();
    TKestrunF *w = f->w();
    w->showPage(TKestrunF::PageSessions);
    TStringGrid *g = w->sessionsPage->grid;
    clickHeader(g, 2); // by "Scans": Heifers, No identity, Bulls
    // From the search box down into the grid, then along the row by arrows.
    QTest::keyClicks(w->sessionsPage->search, QStringLiteral("bul"));
    // Down from the search box moves focus into the grid at its first index row, which after "bul"
    // is Bulls.
    QTest::keyClick(w->sessionsPage->search, Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(g));
    QCOMPARE(g->currentIndex().row(), 0);
    // The arrow keys move by visible column, while the data rows use real columns, so the loop
    // maps back with visibleToReal until it reaches the wanted column.
    while (g->visibleToReal(g->currentIndex().column()) < realCol)
        QTest::keyClick(g, Qt::Key_Right);
    QCOMPARE(g->visibleToReal(g->currentIndex().column()), realCol);
    // A No answer is queued, so an archive question, if asked, changes nothing and the page stays
    // on Sessions.
    f->dialogs.push({false, {}});
    QTest::keyClick(g, Qt::Key(key));
    QCOMPARE(f->dialogs.messages(),
        archiveAsked
            ? QStringList({"Archive Session \"Bulls\", and remove it from mobile devices ? "})
            : QStringList());
    // Enter on any non-button cell opens the session on the Scans page; Space on a name cell does
    // nothing, and Space or Enter on the button only asks to archive.
    QCOMPARE(
        w->pages->currentIndex(), int(opened ? TKestrunF::PageScans : TKestrunF::PageSessions));
    if (opened)
        QCOMPARE(w->workspace().currentSession()->Uid, m_second);
}

void TstSessionsPage::nameCellOpensTheSessionOfItsRow_data()
{
    QTest::addColumn<int>("realCol");
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<bool>("opens");
    QTest::newRow("name, click") << 1 << false << true;
    QTest::newRow("name, double click") << 1 << true << true;
    QTest::newRow("Scans") << 2 << false << false;
    QTest::newRow("Updated") << 3 << false << false;
    QTest::newRow("Creator, double click") << 4 << true << false;
}

void TstSessionsPage::nameCellOpensTheSessionOfItsRow()
{
    QFETCH(int, realCol);
    QFETCH(bool, doubleClick);
    QFETCH(bool, opens);
    seed();
    f->start();
    TKestrunF *w = f->w();
    w->showPage(TKestrunF::PageSessions);
    TStringGrid *g = w->sessionsPage->grid;
    clickHeader(g, 2); // by "Scans": Heifers (9) first
    clickHeader(g, 2); // and again: descending, Bulls (120) first
    QCOMPARE(g->Cells(1, 1), QStringLiteral("Bulls"));
    // Through the window, as a real double click is routed: by where the pointer is, so its
    // second press lands on whatever page the first click opened.
    if (doubleClick)
        QTest::mouseDClick(w->windowHandle(), Qt::LeftButton, {},
            g->viewport()->mapTo(w, cellCentre(g, realCol, 1)));
    else
        clickCell(g, realCol, 1);
    // Clicks outside the name column, and a double click on Creator, must neither change the page
    // nor set a current session.
    if (!opens) {
        QCOMPARE(w->pages->currentIndex(), int(TKestrunF::PageSessions));
        QVERIFY(!w->workspace().currentSession());
        return;
    }
    QCOMPARE(w->pages->currentIndex(), int(TKestrunF::PageScans));
    QVERIFY(w->workspace().currentSession());
    QCOMPARE(w->workspace().currentSession()->Uid, m_second);
    // The session's recorded count, not the one row of the store.
    QCOMPARE(w->scansPage->sessionInfo->text(), QStringLiteral("120 scans in Bulls, 0 selected"));
    // The Scans page shows the recorded 120 in its info line, while its grid has the header plus
    // the one scan stored for Bulls.
    QCOMPARE(w->scansPage->grid->RowCount(), 2);
    // The nine scan columns include headers made from the session name, such as "Bulls weight" and
    // "Bulls note".
    QCOMPARE(w->scansPage->grid->ColCount(), 9);
    QCOMPARE(w->scansPage->grid->Cells(5, 0), QStringLiteral("Bulls weight"));
    QCOMPARE(w->scansPage->grid->Cells(7, 0), QStringLiteral("Bulls note"));
}

void TstSessionsPage::cliArchive_data()
{
    QTest::addColumn<bool>("yesOption");
    QTest::newRow("--yes") << true;
    QTest::newRow("no terminal: not asked") << false;
}

void TstSessionsPage::cliArchive()
{
    QFETCH(bool, yesOption);
    seed();
    QStringList args {QStringLiteral("archive"), m_active};
    // Both data rows expect the same output and exit code 0, so run this way the command archives
    // without prompting even when --yes is left out.
    if (yesOption)
        args << QStringLiteral("--yes");
    QString output;
    QCOMPARE(runCli(args, &output), 0);
    QCOMPARE(output, QStringLiteral("Archived session \"Heifers\".\n"));
    QCOMPARE(cloudDStatus(m_active), QStringLiteral("D"));
    QCOMPARE(storedDStatus(m_active), QStringLiteral("D"));
    QCOMPARE(storedDStatus(m_second), QString());

    // A second archive of the same session exits with 1 and says it is archived already, and so
    // does an unknown Uid.
    QCOMPARE(runCli({QStringLiteral("archive"), m_active}, &output), 1);
    QCOMPARE(output, QStringLiteral("Session \"Heifers\" is archived already.\n"));
    QCOMPARE(runCli({QStringLiteral("archive"), QStringLiteral("no-such-uid")}, &output), 1);
    // With no Uid given, the command exits with 2, kept apart from the exit code 1 of a refused
    // archive.
    QCOMPARE(runCli({QStringLiteral("archive")}, &output), 2);
}

void TstSessionsPage::cliArchiveCloudFailure()
{
    seed();
    FaultServer server;
    server.setHandler(FaultServer::status(503, kServiceError));
    useEndpoint(QString::fromLatin1(server.url()) + QStringLiteral("/devstoreaccount1"));
    QString output;
    const int rc = runCli({QStringLiteral("archive"), m_active, QStringLiteral("--yes")}, &output);
    // The endpoint is restored right after the run, before any check can return early, because
    // cloudDStatus needs the emulator.
    useAzurite(*m_azurite);
    QCOMPARE(rc, 1);
    QVERIFY2(output.startsWith(QStringLiteral("Session \"Heifers\" was not archived")),
        qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("The server is busy.")), qPrintable(output));
    QCOMPARE(storedDStatus(m_active), QString());
    QCOMPARE(cloudDStatus(m_active), QString());
}

// Ctrl+C ends a kestrun-cli archive that waits on a service that never answers at once, as
// it does a collect: exit code 130, nothing changed locally.
void TstSessionsPage::cliArchiveInterrupted()
{
    seed();
    SilentServer server;
    QVERIFY(server.ok());
    useEndpoint(QString::fromLatin1(server.url()) + QStringLiteral("/devstoreaccount1"));
    QString output;
    QCOMPARE(
        interruptedCli({QStringLiteral("archive"), m_active, QStringLiteral("--yes")}, &output),
        130);
    QVERIFY2(output.contains(QStringLiteral("was cancelled before the cloud answered")),
        qPrintable(output));
    QCOMPARE(storedDStatus(m_active), QString());
}

// The same for a log-in whose account service never answers: no account is stored.
void TstSessionsPage::cliLoginInterrupted()
{
    SilentServer silent;
    QVERIFY(silent.ok());
    // The account service URL comes from this environment variable; its old value is kept and put
    // back right after the run, before the checks.
    const QByteArray accounts = qgetenv("KESTRUN_ACCOUNTS_URL");
    qputenv("KESTRUN_ACCOUNTS_URL", silent.url() + "/APP/KEY");
    QString output;
    // The command is interrupted while it waits on the silent server and must exit with 130.
    const int rc = interruptedCli(
        {QStringLiteral("login"), QStringLiteral("ann@example.com")}, &output, "Secret 1\n");
    qputenv("KESTRUN_ACCOUNTS_URL", accounts);
    QCOMPARE(rc, 130);
    QVERIFY2(output.contains(QStringLiteral("Cancelled: not logged in")), qPrintable(output));
    // The settings are reloaded from storage, so the check sees what the interrupted login wrote,
    // not a copy held in memory.
    testSettings.Load();
    QVERIFY(testSettings.NewUser);
    QVERIFY(testSettings.Email.isEmpty());
}

// The NAIT file of two selected sessions (from the grid's context menu): the numbers and date asked
// for, then offered again.
void TstSessionsPage::naitFileOfSelectedSessions()
{
    // These three sessions go only into the local store, with no cloud copy; Pen 3 is written but
    // never selected, so its scan must stay out of the file.
    const QString s1 = uniqueName("s1-"), s2 = uniqueName("s2-"), s3 = uniqueName("s3-");
    QVERIFY(dbOpenScans(f->db()));
    QVERIFY(dbInsert(makeSession(f->email, s1, QStringLiteral("Pen 1"), 2, 45010.5)));
    QVERIFY(dbInsert(makeSession(f->email, s2, QStringLiteral("Pen 2"), 1, 45009.5)));
    QVERIFY(dbInsert(makeSession(f->email, s3, QStringLiteral("Pen 3"), 1, 45008.5)));
    QVERIFY(dbInsert(makeScan(s1, QStringLiteral("982000000000002"), 45010.6, 1)));
    QVERIFY(dbInsert(makeScan(s1, QStringLiteral("982000000000001"), 45010.55, 2)));
    QVERIFY(dbInsert(makeScan(s2, QStringLiteral("982000000000001"), 45009.6, 1)));
    QVERIFY(dbInsert(makeScan(s3, QStringLiteral("982000000000003"), 45008.6, 1)));
    dbClose();
    f->start();
    SessionsPage *page = f->w()->sessionsPage;
    const int row1 = rowWithText(page->grid, 1, QStringLiteral("Pen 1"));
    const int row2 = rowWithText(page->grid, 1, QStringLiteral("Pen 2"));
    // Pen 1 and Pen 2 together hold three scans, but RFID 982000000000001 appears in both, so the
    // file lists two animals.
    page->grid->SelectRows({row1, row2});
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("move.csv"));
    // The answers are queued in the order they are asked: sending number, receiving number, date
    // sent, and then the file path.
    f->dialogs.push({true, QStringLiteral("123")});
    f->dialogs.push({true, QStringLiteral("456")});
    const QString sent = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
    f->dialogs.push({true, sent});
    f->dialogs.push({true, file});
    page->naitAction->trigger();
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The rows come out ordered by RFID, ...001 then ...002, each split after its first three
    // digits; the Date Received field is left empty and every line ends with CRLF.
    QCOMPARE(written.readAll(),
        QByteArray("Sending NAIT Number,Receiving NAIT Number,NAIT RFID,NAIT Visual Tag Number,"
                   "External Record ID,Date Sent,Date Received\r\n"
                   "123,456,982 000000000001,V1,1,"
            + sent.toLatin1() + ",\r\n123,456,982 000000000002,V1,2," + sent.toLatin1() + ",\r\n"));
    QCOMPARE(f->dialogs.messages().last(), QStringLiteral("Wrote 2 animals to %1.").arg(file));

    // Asked once: the next file offers the same numbers and date.
    f->dialogs.push({false, QString()});
    // The second run is declined at the first question; the check only needs that question to
    // offer the 123 kept from the first run.
    page->naitAction->trigger();
    QCOMPARE(f->dialogs.requests().back().kind, DialogKind::Input);
    QCOMPARE(f->dialogs.requests().back().value, QStringLiteral("123"));
}

// KESTRUN_UI_TEST_MAIN supplies main for this test class; the moc include after it is needed
// because the class is declared in this .cpp file.
KESTRUN_UI_TEST_MAIN(TstSessionsPage)
#include "tst_sessionspage.moc"
