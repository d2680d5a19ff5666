// The Animals page and the comparison of two sessions, offscreen, on a real encrypted store.
#include "AnimalsPage.h"
#include "CompareDialog.h"
#include "Controls.h"
#include "PagesFixture.h"
#include "UiTestMain.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QXYSeries>

// Each test seeds a store or leaves it empty, then opens the main window offscreen and drives the
// Animals page or the compare dialog.
class TstAnimalsPage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void listsEveryAnimal();
    void searchAndSort();
    void animalShowsWeighingsAndChart();
    void keyboardReachesTheAnimal();
    void showScansOpensTheScansPage();
    void compareFromTheSessionsPage();
    void compareFromTheAnimalsPage();
    void compareTheSameSessionIsRefused();
    void emptyStore();

private:
    void seed();
    // Made anew in init and dropped in cleanup, so each test gets its own home, store and window.
    std::unique_ptr<PagesFixture> f;
    // Three animals: A is weighed in all three sessions, B only in November and C only in March.
    const QString m_a = QStringLiteral("982000000000001");
    const QString m_b = QStringLiteral("982000000000002");
    const QString m_c = QStringLiteral("982000000000003");
};

namespace {
TDateTime day(int y, int m, int d, int hour = 10)
{
    // The hour is added as a fraction of a day, e.g. the default 10 adds 10/24 ≈ 0.417 to
    // encodeDate's value.
    return encodeDate(y, m, d) + hour / 24.0;
}

// slot chooses which value holds the weight. With 1, Value 1 is named 'Weight (kg)'; with 2, Value
// 2 is named 'LW kg'. The other value gets a name that is not a weight, and Value 3 gets no name.
TScanSession weighDay(
    const QString &email, const QString &uid, const QString &name, TDateTime date, int slot)
{
    TScanSession s = makeSession(email, uid, name, 0, date);
    s.Value1Name = slot == 1 ? QStringLiteral("Weight (kg)") : QStringLiteral("Condition");
    s.Value2Name = slot == 2 ? QStringLiteral("LW kg") : QStringLiteral("Sex");
    s.Value3Name.clear();
    return s;
}

// The weight goes into the value chosen by slot, and the other value gets '3' or 'F', in line with
// weighDay's names.
TScan weighing(
    const QString &session, const QString &eid, TDateTime date, int slot, const QString &kg)
{
    TScan s = makeScan(session, eid, date, 1);
    s.Value1 = slot == 1 ? kg : QStringLiteral("3");
    s.Value2 = slot == 2 ? kg : QStringLiteral("F");
    return s;
}

// Counts the points of the chart's first XY series; gives -1 when the chart has none.
int pointsOf(QChartView *view)
{
    for (QAbstractSeries *s : view->chart()->series())
        if (auto *xy = qobject_cast<QXYSeries *>(s))
            return int(xy->count());
    return -1;
}
} // namespace

void TstAnimalsPage::init()
{
    f = std::make_unique<PagesFixture>();
}

void TstAnimalsPage::cleanup()
{
    f.reset();
}

// November (weight in Value 1), January and March (weight in Value 2). A: 197, 300, 541 kg;
// B: 250 kg in November only; C: only in March, 400 kg.
void TstAnimalsPage::seed()
{
    // The store is closed again at the end, so the window opens it itself.
    QVERIFY(dbOpenScans(f->db()));
    QVERIFY(dbInsert(weighDay(
        f->email, QStringLiteral("nov"), QStringLiteral("November"), day(2025, 11, 20), 1)));
    QVERIFY(dbInsert(
        weighDay(f->email, QStringLiteral("jan"), QStringLiteral("January"), day(2026, 1, 10), 2)));
    QVERIFY(dbInsert(
        weighDay(f->email, QStringLiteral("mar"), QStringLiteral("March"), day(2026, 3, 5), 2)));
    QVERIFY(dbInsert(weighing(QStringLiteral("nov"), m_a, day(2025, 11, 20), 1, "197")));
    QVERIFY(dbInsert(weighing(QStringLiteral("nov"), m_b, day(2025, 11, 20), 1, "250")));
    // '300 kg' carries a unit and '400,0' a decimal comma; the figures checked below read them as
    // 300 and 400.
    QVERIFY(dbInsert(weighing(QStringLiteral("jan"), m_a, day(2026, 1, 10), 2, "300 kg")));
    QVERIFY(dbInsert(weighing(QStringLiteral("mar"), m_a, day(2026, 3, 5), 2, "541")));
    QVERIFY(dbInsert(weighing(QStringLiteral("mar"), m_c, day(2026, 3, 5), 2, "400,0")));
    // Only C has a visible ID lookup, which is what the search for 'red' finds.
    QVERIFY(dbInsert(makeLookup(f->email, m_c, QStringLiteral("Red 7"))));
    dbClose();
}

void TstAnimalsPage::listsEveryAnimal()
{
    seed();
    f->start();
    TKestrunF *w = f->w();
    QTest::mouseClick(w->navAnimals, Qt::LeftButton);
    QCOMPARE(w->pages->currentIndex(), int(TKestrunF::PageAnimals));
    AnimalsPage *p = w->animalsPage;
    // The header row plus one row per animal.
    QCOMPARE(p->grid->RowCount(), 4);
    QCOMPARE(p->counts->text(), QStringLiteral("3 animals, 3 weighed"));
    const int a = rowWithText(p->grid, 1, m_a);
    QVERIFY(a > 0);
    QCOMPARE(p->grid->Cells(3, a), QStringLiteral("2025-11-20"));
    QCOMPARE(p->grid->Cells(5, a), QStringLiteral("3"));
    QCOMPARE(p->grid->Cells(7, a), QStringLiteral("541.0"));
    QCOMPARE(p->grid->Cells(8, a), QStringLiteral("2026-03-05"));
    // 241 = 541 − 300, the change since January's weighing; from Jan 10 to Mar 5 is 21 + 28 + 5 =
    // 54 days.
    QCOMPARE(p->grid->Cells(9, a), QStringLiteral("241.0"));
    QCOMPARE(p->grid->Cells(10, a), QStringLiteral("4.463")); // 241 kg over 54 days
    const int c = rowWithText(p->grid, 1, m_c);
    QCOMPARE(p->grid->Cells(2, c), QStringLiteral("Red 7"));
    // C was weighed only once, so there is no gain.
    QCOMPARE(p->grid->Cells(9, c), QString());
}

void TstAnimalsPage::searchAndSort()
{
    seed();
    f->start();
    TKestrunF *w = f->w();
    w->showPage(TKestrunF::PageAnimals);
    AnimalsPage *p = w->animalsPage;
    // The match ignores case, so 'red' finds 'Red 7' and leaves only the header and C's row.
    p->search->setText(QStringLiteral("red"));
    p->search->apply();
    QCOMPARE(p->grid->RowCount(), 2);
    QCOMPARE(p->grid->Cells(1, 1), m_c);
    // Clearing the search brings every animal back before sorting.
    p->search->setText(QString());
    p->search->apply();
    // By last weight, lowest first: B 250, C 400, A 541.
    clickHeader(p->grid, 7);
    QStringList order;
    for (int r = 1; r < p->grid->RowCount(); ++r)
        order << p->grid->Cells(1, r);
    if (order.first() != m_b) {
        clickHeader(p->grid, 7);
        order.clear();
        for (int r = 1; r < p->grid->RowCount(); ++r)
            order << p->grid->Cells(1, r);
        std::reverse(order.begin(), order.end());
    }
    QCOMPARE(order, (QStringList {m_b, m_c, m_a}));
}

void TstAnimalsPage::animalShowsWeighingsAndChart()
{
    seed();
    f->start();
    TKestrunF *w = f->w();
    w->showPage(TKestrunF::PageAnimals);
    AnimalsPage *p = w->animalsPage;
    // Nothing is selected yet, so the chart has no points.
    QCOMPARE(pointsOf(p->chartView), 0);
    clickCell(p->grid, 1, rowWithText(p->grid, 1, m_a));
    QCOMPARE(p->shownEid(), m_a);
    // The header plus A's three weighings; 103.0 = 300 − 197, the change from November to January.
    QCOMPARE(p->weighingsGrid->RowCount(), 4);
    QCOMPARE(p->weighingsGrid->Cells(2, 1), QStringLiteral("November"));
    QCOMPARE(p->weighingsGrid->Cells(3, 3), QStringLiteral("541.0"));
    QCOMPARE(p->weighingsGrid->Cells(4, 2), QStringLiteral("103.0"));
    QCOMPARE(pointsOf(p->chartView), 3);
    QVERIFY(p->animalTitle->text().contains(QStringLiteral("3 weighings")));
    // Set KESTRUN_ANIMALS_SCREENSHOT to a file path to save an image of the window.
    if (const QByteArray shot = qgetenv("KESTRUN_ANIMALS_SCREENSHOT"); !shot.isEmpty())
        w->grab().save(QString::fromLocal8Bit(shot));
    // After a new read of the store the animal stays shown.
    w->openLocalStore();
    QCOMPARE(p->shownEid(), m_a);
    QCOMPARE(pointsOf(p->chartView), 3);
}

void TstAnimalsPage::keyboardReachesTheAnimal()
{
    seed();
    f->start();
    TKestrunF *w = f->w();
    w->showPage(TKestrunF::PageAnimals);
    AnimalsPage *p = w->animalsPage;
    // Ctrl+F puts the focus in the search field.
    QTest::keyClick(w, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(p->search->hasFocus());
    p->grid->setFocus();
    p->grid->setCurrentIndex(p->grid->cellIndex(1, rowWithText(p->grid, 1, m_c)));
    // Return on a row opens that animal as a click would; C has one weighing, so the chart shows
    // one point.
    QTest::keyClick(p->grid, Qt::Key_Return);
    QCOMPARE(p->shownEid(), m_c);
    QCOMPARE(pointsOf(p->chartView), 1);
}

void TstAnimalsPage::showScansOpensTheScansPage()
{
    seed();
    f->start();
    TKestrunF *w = f->w();
    w->showPage(TKestrunF::PageAnimals);
    AnimalsPage *p = w->animalsPage;
    // Column 11 holds the row's button.
    clickButton(p->grid, 11, rowWithText(p->grid, 1, m_a));
    QCOMPARE(w->pages->currentIndex(), int(TKestrunF::PageScans));
    QCOMPARE(w->scansPage->grid->RowCount(), 4); // A's three scans
}

void TstAnimalsPage::compareFromTheSessionsPage()
{
    seed();
    f->start();
    TKestrunF *w = f->w();
    w->showPage(TKestrunF::PageSessions);
    // The menu of January's row: January is the later session, November the one before it.
    SessionsPage *sp = w->sessionsPage;
    // The menu is owned here and freed when the test returns.
    std::unique_ptr<QMenu> menu(sp->rowMenu(rowWithText(sp->grid, 1, QStringLiteral("January"))));
    QVERIFY(menu);
    QAction *compare = menu->findChild<QAction *>(QStringLiteral("compareAction"));
    QVERIFY(compare);
    compare->trigger();
    CompareDialog *d = w->compareDialog;
    QVERIFY(d && d->isVisible());
    QCOMPARE(d->toSession->currentData().toString(), QStringLiteral("jan"));
    QCOMPARE(d->fromSession->currentData().toString(), QStringLiteral("nov"));
    // The header row has no menu.
    QVERIFY(!sp->rowMenu(0));
    // choose takes the earlier session first, then the later one, as the checks after reopening
    // confirm.
    QVERIFY(d->choose(QStringLiteral("nov"), QStringLiteral("mar")));
    QTest::mouseClick(d->compareButton, Qt::LeftButton);
    // The header plus A (in both sessions), B (only in November) and C (only in March).
    QCOMPARE(d->grid->RowCount(), 4);
    const int a = rowWithText(d->grid, 2, m_a);
    QCOMPARE(d->grid->Cells(1, a), QStringLiteral("both"));
    // From Nov 20 to Mar 5 is 10 + 31 + 31 + 28 + 5 = 105 days; the gain is 541 − 197 = 344, and
    // 344 / 105 ≈ 3.276 a day.
    QCOMPARE(d->grid->Cells(6, a), QStringLiteral("105"));
    QCOMPARE(d->grid->Cells(7, a), QStringLiteral("344.0"));
    QCOMPARE(d->grid->Cells(8, a), QStringLiteral("3.276"));
    QCOMPARE(d->grid->Cells(1, rowWithText(d->grid, 2, m_b)), QStringLiteral("missing"));
    QCOMPARE(d->grid->Cells(1, rowWithText(d->grid, 2, m_c)), QStringLiteral("new"));
    QVERIFY2(d->summary->text().contains(QStringLiteral("1 in both, 1 missing")),
        qPrintable(d->summary->text()));
    QVERIFY(d->summary->text().contains(QStringLiteral("total gain 344.0 kg")));
    // Saved as the user names it.
    const QString file = f->home.file(QStringLiteral("mob.csv"));
    f->dialogs.push({true, file});
    QTest::mouseClick(d->exportButton, Qt::LeftButton);
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    // UTF-8 with its byte-order mark, as the export writes it; the EID kept as text.
    QVERIFY(text.startsWith(
        "\xEF\xBB\xBFStatus,EID,VisibleID,FromWeight,ToWeight,Days,Gain,DailyGain\r\n"));
    // Unlike the grid, the file writes the weights and gain without decimals and the daily gain
    // unrounded.
    QVERIFY(text.contains("both,\"=\"\"982000000000001\"\"\",V1,197,541,105,344,3.2761904761904"));
    // Open again later without a session named: the two chosen stay chosen.
    d->close();
    // compareSessions shows the same dialog again.
    w->compareSessions();
    QCOMPARE(d->fromSession->currentData().toString(), QStringLiteral("nov"));
    QCOMPARE(d->toSession->currentData().toString(), QStringLiteral("mar"));
}

void TstAnimalsPage::compareFromTheAnimalsPage()
{
    seed();
    f->start();
    TKestrunF *w = f->w();
    w->showPage(TKestrunF::PageAnimals);
    QTest::mouseClick(w->animalsPage->compareButton, Qt::LeftButton);
    CompareDialog *d = w->compareDialog;
    QVERIFY(d && d->isVisible());
    // Newest first: March is the later, January the earlier.
    QCOMPARE(d->toSession->currentData().toString(), QStringLiteral("mar"));
    QCOMPARE(d->fromSession->currentData().toString(), QStringLiteral("jan"));
    // compare() runs without a click and returns true on success.
    QVERIFY(d->compare());
    QCOMPARE(d->grid->RowCount(), 3); // A in both, C new
    // From Jan 10 to Mar 5 is 54 days.
    QCOMPARE(d->grid->Cells(6, rowWithText(d->grid, 2, m_a)), QStringLiteral("54"));
}

void TstAnimalsPage::compareTheSameSessionIsRefused()
{
    seed();
    f->start();
    TKestrunF *w = f->w();
    w->compareSessions();
    CompareDialog *d = w->compareDialog;
    QVERIFY(d->choose(QStringLiteral("mar"), QStringLiteral("mar")));
    // One session chosen twice makes compare() return false; the grid keeps only its header and
    // export stays off.
    QVERIFY(!d->compare());
    QVERIFY(d->summary->text().contains(QStringLiteral("two different sessions")));
    QCOMPARE(d->grid->RowCount(), 1);
    QVERIFY(!d->exportButton->isEnabled());
}

void TstAnimalsPage::emptyStore()
{
    f->start();
    TKestrunF *w = f->w();
    QTest::mouseClick(w->navAnimals, Qt::LeftButton);
    // Only the header row.
    QCOMPARE(w->animalsPage->grid->RowCount(), 1);
    QCOMPARE(w->animalsPage->counts->text(), QStringLiteral("0 animals, 0 weighed"));
    w->compareSessions();
    // With no sessions to pick, Compare stays off and the summary asks for two sessions.
    QVERIFY(!w->compareDialog->compareButton->isEnabled());
    QVERIFY(w->compareDialog->summary->text().contains(QStringLiteral("Two sessions")));
}

KESTRUN_UI_TEST_MAIN(TstAnimalsPage)
#include "tst_animalspage.moc"
