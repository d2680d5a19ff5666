// The windows under the user's own theme and font size: a dark palette, an 18 point font.
#include "AccountPage.h"
#include "BusyLine.h"
#include "HomePage.h"
#include "KestrunU.h"
#include "LoginU.h"
#include "MaintenancePage.h"
#include "ProgramState.h"
#include "ScanExport.h"
#include "ScansPage.h"
#include "SessionsPage.h"
#include "TestHome.h"
#include "UiTestMain.h"
#include "VisIdsPage.h"
#include "Workspace.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QScrollBar>
#include <QStyleOption>
#include <QTableWidget>

namespace {
// Only these ten roles are set; every other role keeps the default palette's colour.
QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2b), text(0xee, 0xee, 0xee);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
    return p;
}

// True when the painted widget holds pixels far apart in lightness: its text shows against
// its background. Text drawn in the background's colour leaves one flat colour.
bool textContrasts(QWidget *w, QString *why)
{
    // Grabbed from the window, so that what is painted behind the widget counts too.
    QWidget *top = w->window();
    // The grab is taken from the window at the widget's position, mapped into window coordinates.
    const QImage img = top->grab(QRect(w->mapTo(top, QPoint(0, 0)), w->size())).toImage();
    // The bounds start inverted, so the first pixel sets both of them.
    int lo = 255, hi = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const int l = qGray(img.pixel(x, y));
            lo = qMin(lo, l);
            hi = qMax(hi, l);
        }
    *why = QStringLiteral("%1: lightness %2 to %3").arg(w->objectName()).arg(lo).arg(hi);
    // Grey levels run from 0 to 255, and the text must differ from the background by at least 100.
    // For example, text at 0xee (238) on a window at 0x2b (43) gives a range of 195.
    return hi - lo >= 100;
}

// Every label and button shown gets the width its text asks for.
void checkNothingClipped(QWidget *top)
{
    // Every descendant is checked, not only direct children. Hidden widgets and widgets that are
    // neither labels nor buttons are skipped, as are labels without text.
    for (QWidget *w : top->findChildren<QWidget *>()) {
        if (!w->isVisible())
            continue;
        const auto *label = qobject_cast<QLabel *>(w);
        if (!label && !qobject_cast<QAbstractButton *>(w))
            continue;
        if (label && label->text().isEmpty())
            continue;
        // A wrapping label can be narrower than its hint, so it only needs the height its text
        // takes at its actual width.
        if (label && label->wordWrap()) {
            QVERIFY2(w->height() >= label->heightForWidth(w->width()),
                qPrintable(QStringLiteral("%1: %2 high for %3")
                               .arg(w->objectName())
                               .arg(w->height())
                               .arg(label->heightForWidth(w->width()))));
            continue;
        }
        // QVERIFY2 returns from this helper on failure, so the scan stops at the first widget that
        // is too small.
        QVERIFY2(w->width() >= w->sizeHint().width() && w->height() >= w->sizeHint().height(),
            qPrintable(QStringLiteral("%1 \"%2\": %3x%4 for %5x%6")
                           .arg(w->objectName(),
                               label ? label->text() : qobject_cast<QAbstractButton *>(w)->text())
                           .arg(w->width())
                           .arg(w->height())
                           .arg(w->sizeHint().width())
                           .arg(w->sizeHint().height())));
    }
}
// The largest lightness step from the middle of a painted indicator to its edge: an outline
// shows as a step, a box without one as none.
int outlineStep(QWidget *w, const QRect &indicator, QString *why)
{
    QWidget *top = w->window();
    const QImage img
        = top->grab(QRect(w->mapTo(top, indicator.topLeft()), indicator.size())).toImage();
    // The centre pixel is taken as the indicator's face.
    const int face = qGray(img.pixel(img.width() / 2, img.height() / 2));
    int step = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (x < 2 || y < 2 || x >= img.width() - 2 || y >= img.height() - 2)
                step = qMax(step, qAbs(qGray(img.pixel(x, y)) - face));
    *why = QStringLiteral("%1: face %2, step %3").arg(w->objectName()).arg(face).arg(step);
    return step;
}
} // namespace

// Each test opens one window by name in a dark palette or a large font, checks it, and cleanup
// puts the application's palette and font back.
class TstLooks : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void darkPaletteKeepsTextReadable_data();
    void darkPaletteKeepsTextReadable();
    void largeFontIsNotClipped_data();
    void largeFontIsNotClipped();
    void everyControlHasAName_data();
    void everyControlHasAName();
    void darkPaletteShowsCheckBoxOutlines();

private:
    // The dialog (or page) of a row, shown.
    QWidget *open(const QString &which);

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<QWidget> m_window;
    // One scan and its session are the data the export dialog is built from.
    TScan m_scan;
    TScanSession m_session;
    QPalette m_palette;
    QFont m_font;
};

void TstLooks::init()
{
    m_home = std::make_unique<TestHome>();
    resetProgramState();
    // The application's palette and font are saved here because the tests change them for the
    // whole application.
    m_palette = QApplication::palette();
    m_font = QApplication::font();
    m_scan.Eid = QStringLiteral("982000420103750");
    m_scan.Value1 = QStringLiteral("Pen 4");
    m_session.Name = QStringLiteral("Weaning");
    m_session.Value1Name = QStringLiteral("Pen");
}

void TstLooks::cleanup()
{
    m_window.reset();
    // Palette and font are restored after the window is gone, so the next row starts from the
    // originals.
    delete LoginF;
    QApplication::setPalette(m_palette);
    QApplication::setFont(m_font);
    m_home.reset();
}

QWidget *TstLooks::open(const QString &which)
{
    // Login and Register use the same dialog; FormShow runs after show, and Register then switches
    // pages.
    if (which == QLatin1String("login") || which == QLatin1String("register")) {
        auto *f = new TLoginF;
        m_window.reset(f);
        f->show();
        f->FormShow();
        if (which == QLatin1String("register"))
            f->Panel3Click();
    } else if (which == QLatin1String("export")) {
        // The export dialog gets a single scan reference and the session.
        m_window = std::make_unique<TExportF>(TScanRefs {&m_scan}, m_session);
        m_window->show();
    } else {
        // A saved name and email give the account page text to show.
        testSettings.Name = QStringLiteral("Ann Smith");
        testSettings.Email = QStringLiteral("ann@example.com");
        testSettings.Save();
        auto *w = new TKestrunF;
        m_window.reset(w);
        w->show();
        w->showAccount();
        if (which == QLatin1String("sessions"))
            w->showPage(TKestrunF::PageSessions);
    }
    // The checks grab painted pixels, so the window must really be on screen. qFail records a
    // failure, and callers test currentTestFailed because a failure here cannot end their slot.
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        QTest::qFail("not shown", __FILE__, __LINE__);
    return m_window.get();
}

void TstLooks::darkPaletteKeepsTextReadable_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("login") << "login" << QStringList {"edEmailLabel", "edPasswordLabel"};
    QTest::newRow("register") << "register"
                              << QStringList {
                                     "Label1", "edRegEmailLabel", "edRegNameLabel", "Label2"};
    QTest::newRow("export") << "export" << QStringList {"Label2", "lbPreview", "grd"};
    QTest::newRow("account page") << "account" << QStringList {"accountName", "accountEmail"};
    QTest::newRow("sessions page") << "sessions" << QStringList {"sessionCounts", "activeOnly"};
}

void TstLooks::darkPaletteKeepsTextReadable()
{
    QFETCH(QString, which);
    QFETCH(QStringList, labels);
    // The palette is set before the window is built, so every widget in it is created under the
    // dark colours.
    QApplication::setPalette(darkPalette());
    QWidget *top = open(which);
    if (QTest::currentTestFailed())
        return;
    // The preview label is given text so that there is something to compare against its
    // background.
    if (auto *f = qobject_cast<TExportF *>(top))
        f->lbPreview->setText(QStringLiteral("Preview :   1 Scans selected"));
    for (const QString &name : labels) {
        QWidget *w = top->findChild<QWidget *>(name);
        QVERIFY2(w, qPrintable(name));
        QString why;
        // The message names the widget and its lightness range, for example "Label2: lightness 43
        // to 43" when the text vanishes.
        QVERIFY2(textContrasts(w, &why), qPrintable(why));
    }
}

void TstLooks::largeFontIsNotClipped_data()
{
    QTest::addColumn<QString>("which");
    QTest::newRow("login") << "login";
    QTest::newRow("register") << "register";
    QTest::newRow("export") << "export";
}

void TstLooks::largeFontIsNotClipped()
{
    QFETCH(QString, which);
    QFont big = QApplication::font();
    // 18 points is set for the whole application before the window opens.
    big.setPointSize(18);
    QApplication::setFont(big);
    const int bigPixels = QFontInfo(big).pixelSize();
    QWidget *top = open(which);
    if (QTest::currentTestFailed())
        return;
    checkNothingClipped(top);
    // The text follows the user's size, and the dialog can be made larger still.
    const auto *button = top->findChild<QAbstractButton *>();
    QVERIFY(button);
    // The first button's font must reach at least 80 % of the large font's pixel size; multiplying
    // by 10 and 8 keeps the check in integers. At 24 pixels, a 20-pixel button passes (200 ≥ 192)
    // and a 19-pixel one fails (190 < 192).
    QVERIFY2(QFontInfo(button->font()).pixelSize() * 10 >= bigPixels * 8,
        qPrintable(QString::number(QFontInfo(button->font()).pixelSize())));
    // Every field row of the export fits without scrolling sideways.
    if (auto *f = qobject_cast<TExportF *>(top)) {
        QVERIFY(!f->grd->horizontalScrollBar()->isVisible());
        // The eight default fields in sight; the six after them may scroll into view.
        QVERIFY(f->grd->rowViewportPosition(1 + ScanFieldDefaultCount - 1) >= 0);
        QVERIFY(f->grd->rowViewportPosition(ScanFieldDefaultCount) + f->grd->rowHeight(8)
            <= f->grd->viewport()->height());
        QVERIFY(f->cbxDateFormat->width() >= f->cbxDateFormat->sizeHint().width());
    }
    // A maximum size larger than the current size means the user can still enlarge the window.
    QVERIFY(top->maximumSize().width() > top->width());
    QVERIFY(top->maximumSize().height() > top->height());
}

void TstLooks::everyControlHasAName_data()
{
    // The same three windows are checked as in the font test.
    largeFontIsNotClipped_data();
}

void TstLooks::everyControlHasAName()
{
    QFETCH(QString, which);
    QWidget *top = open(which);
    if (QTest::currentTestFailed())
        return;
    // Accessibility is switched on so that each widget yields an interface with a name.
    QAccessible::setActive(true);
    for (QWidget *c : top->findChildren<QWidget *>()) {
        // Only visible widgets that can take focus are checked. Labels and Qt's own internal
        // widgets, named with "qt_", are skipped.
        if (!c->isVisible() || c->focusPolicy() == Qt::NoFocus || qobject_cast<QLabel *>(c)
            || c->objectName().startsWith(QLatin1String("qt_")))
            continue;
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(c);
        QVERIFY(a);
        QVERIFY2(!a->text(QAccessible::Name).trimmed().isEmpty(),
            qPrintable(c->metaObject()->className() + QStringLiteral(" ") + c->objectName()));
    }
    QAccessible::setActive(false);
}

// Unticked boxes keep an outline under a dark palette: in the export's field grid and beside
// its preview.
void TstLooks::darkPaletteShowsCheckBoxOutlines()
{
    QApplication::setPalette(darkPalette());
    auto *f = qobject_cast<TExportF *>(open(QStringLiteral("export")));
    QVERIFY(f);
    QVERIFY(!f->IsChecked(TExportF::ColQuoted, 1));
    // A view-item option is filled from the grid for row 1 of the quoted column, with a check
    // indicator. The style can then say where it draws the box inside that cell.
    QStyleOptionViewItem item;
    item.initFrom(f->grd);
    item.rect = f->grd->visualRect(f->grd->model()->index(1, TExportF::ColQuoted));
    item.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect inCell
        = f->grd->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &item, f->grd);
    QString why;
    // The rectangle is relative to the viewport, so the grab starts there. A step of at least 60
    // means an outline is visible.
    QVERIFY2(outlineStep(f->grd->viewport(), inCell, &why) >= 60, qPrintable(why));
    for (QCheckBox *box : {f->cbTextSafe, f->cbCurrentVisIds}) {
        QVERIFY(!box->isChecked());
        QStyleOptionButton opt;
        opt.initFrom(box);
        // For the plain check boxes, the style is asked where it draws the indicator within each
        // box.
        const QRect r = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, box);
        QVERIFY2(outlineStep(box, r, &why) >= 60, qPrintable(why));
    }
}

KESTRUN_UI_TEST_MAIN(TstLooks)
#include "tst_looks.moc"
