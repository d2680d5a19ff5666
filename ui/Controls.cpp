/*
 * Implements the clickable label controls, the navigation pane's width switch and the
 * Enter-to-press filter. TClickPanel and TClickImage share the helpers in the unnamed namespace. A
 * press sets m_pressed, and a left-button release inside the control turns it into clicked(); a
 * double-click event clears it. With keyboard click on, Space, Return and Enter emit clicked()
 * directly. pressOnEnter attaches an event filter that the button owns.
 */
#include "Controls.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>

// Rendered at the application's device pixel ratio so the picture stays sharp on scaled screens.
// E.g. size 120x200 at ratio 2 gives a 240x400 pixmap that still lays out as 120x200. Without a
// QGuiApplication the ratio is 1.
QPixmap svgPixmap(const QString &resource, QSize size)
{
    const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    // Filled transparent first, since a new QPixmap's contents are undefined and the SVG need not
    // cover every pixel.
    pm.fill(Qt::transparent);
    QSvgRenderer svg(resource);
    QPainter p(&pm);
    svg.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    return pm;
}

TClickPanel::TClickPanel(const QString &caption, QWidget *parent) : QLabel(caption, parent)
{
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
}

namespace {
// A press and release of the left button inside the control is a click. The second press of a
// double click comes as a double-click event: it is no second click, so a double click on
// "Collect Scans" runs it once.
void notePress(bool &pressed, QMouseEvent *e)
{
    pressed = e->button() == Qt::LeftButton;
    e->accept();
}

// Keyboard click and Tab focus go together: with it off the control takes no focus, so it never
// receives key presses.
void allowKeys(QWidget *w, bool &keys, bool on)
{
    keys = on;
    w->setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus);
}

// The keys that press a focused button.
bool clickKey(bool keys, QKeyEvent *e)
{
    // Any modifier other than the keypad one rules out a click, so Ctrl+Space or Shift+Return fall
    // through to QLabel, while keypad Enter counts.
    if (!keys || e->modifiers() & ~Qt::KeypadModifier)
        return false;
    const int k = e->key();
    return k == Qt::Key_Space || k == Qt::Key_Return || k == Qt::Key_Enter;
}

bool endsClick(bool &pressed, QMouseEvent *e, const QWidget *w)
{
    // A release outside the control, or of another button, ends the press without a click, so
    // dragging off backs out.
    const bool click = pressed && e->button() == Qt::LeftButton && w->rect().contains(e->pos());
    pressed = false;
    e->accept();
    return click;
}
} // namespace

void TClickPanel::mousePressEvent(QMouseEvent *e)
{
    notePress(m_pressed, e);
}

void TClickPanel::setKeyboardClick(bool on)
{
    allowKeys(this, m_keys, on);
}

void TClickPanel::keyPressEvent(QKeyEvent *e)
{
    // Keys that are not a click go to QLabel's handler.
    if (!clickKey(m_keys, e))
        return QLabel::keyPressEvent(e);
    e->accept();
    emit clicked();
}

void TClickPanel::mouseDoubleClickEvent(QMouseEvent *e)
{
    // The double-click event stands for the second press, so the release that follows finds
    // m_pressed false and emits nothing.
    m_pressed = false;
    e->accept();
}

void TClickPanel::mouseReleaseEvent(QMouseEvent *e)
{
    if (endsClick(m_pressed, e, this))
        emit clicked();
}

TClickImage::TClickImage(const QString &resource, QSize size, QWidget *parent)
    : QLabel(parent), m_resource(resource)
{
    setFixedSize(size);
    setAlignment(Qt::AlignCenter);
    setPixmap(svgPixmap(resource, size));
}

void TClickImage::mousePressEvent(QMouseEvent *e)
{
    notePress(m_pressed, e);
}

void TClickImage::setKeyboardClick(bool on)
{
    allowKeys(this, m_keys, on);
}

void TClickImage::keyPressEvent(QKeyEvent *e)
{
    if (!clickKey(m_keys, e))
        return QLabel::keyPressEvent(e);
    e->accept();
    emit clicked();
}

void TClickImage::mouseDoubleClickEvent(QMouseEvent *e)
{
    m_pressed = false;
    e->accept();
}

void TClickImage::mouseReleaseEvent(QMouseEvent *e)
{
    if (endsClick(m_pressed, e, this))
        emit clicked();
}

TSplitView::TSplitView(QWidget *parent) : QWidget(parent)
{
    // Starts at the opened width, matching m_opened's initial true.
    setFixedWidth(OpenedWidth);
}

void TSplitView::Open()
{
    m_opened = true;
    setFixedWidth(OpenedWidth);
}

void TSplitView::Close()
{
    m_opened = false;
    setFixedWidth(CompactWidth);
}

namespace {
class EnterPresses : public QObject
{
public:
    // Parented to the button, so the filter is deleted with it.
    explicit EnterPresses(QAbstractButton *button) : QObject(button), m_button(button) { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only key presses on the button itself are handled; every other event passes on.
        if (watched != m_button || event->type() != QEvent::KeyPress)
            return false;
        const auto *k = static_cast<QKeyEvent *>(event);
        if ((k->key() != Qt::Key_Return && k->key() != Qt::Key_Enter)
            || (k->modifiers() & ~Qt::KeypadModifier) || !m_button->isEnabled())
            return false;
        // click() emits the button's clicked signal as a press would; returning true keeps the key
        // from going any further.
        m_button->click();
        return true;
    }

private:
    QAbstractButton *m_button;
};
} // namespace

void pressOnEnter(QAbstractButton *button)
{
    button->installEventFilter(new EnterPresses(button));
}
