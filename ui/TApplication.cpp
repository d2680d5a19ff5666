#include "TApplication.h"

#include "Dialogs.h"
#include "kestrunVersion.h"
#include "qzLog.h"

#include <QFont>
#include <QFontInfo>
#include <QIcon>
#include <QPainter>
#include <QPointer>
#include <QStyleHints>
#include <QStyleOption>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {
struct Press
{
    QPointer<QObject> receiver;
    quint64 timestamp = 0;
    QPointF globalPosition;
};
// The last two presses delivered to widgets.
Press g_lastPress, g_previousPress;

std::function<void(int)> &haltHandler()
{
    static std::function<void(int)> h;
    return h;
}
} // namespace

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Kestrun"));
    setApplicationVersion(QStringLiteral(KESTRUN_VERSION));
    // The desktop entry's name, so that the desktop puts the window under its entry and icon.
    setDesktopFileName(QStringLiteral(KESTRUN_APP_ID));
    setWindowIcon(QIcon(QStringLiteral(":/icons/cattle.svg")));
    // Over the platform's own style, which stays whatever it is.
    setStyle(new TOutlineStyle);
}

void TOutlineStyle::drawPrimitive(
    PrimitiveElement element, const QStyleOption *option, QPainter *p, const QWidget *w) const
{
    QProxyStyle::drawPrimitive(element, option, p, w);
    const bool box = element == PE_IndicatorCheckBox || element == PE_IndicatorItemViewItemCheck;
    const bool radio = element == PE_IndicatorRadioButton;
    if ((!box && !radio) || !option)
        return;
    // Styles draw the outline from the window colour, darker: on a dark palette it vanishes
    // into the box's own dark face. Half way between the face and the text shows on both.
    const QColor base = option->palette.color(QPalette::Base);
    if (base.lightness() >= 128)
        return;
    const QColor text = option->palette.color(QPalette::Text);
    const QColor outline((base.red() + text.red()) / 2, (base.green() + text.green()) / 2,
        (base.blue() + text.blue()) / 2);
    p->save();
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setPen(QPen(outline, 1));
    p->setBrush(Qt::NoBrush);
    const QRectF r = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (radio)
        p->drawEllipse(r);
    else
        p->drawRoundedRect(r, 2, 2);
    p->restore();
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    // A press reaches the window first, then its widget: only the widget's counts.
    if (event->type() == QEvent::MouseButtonPress && receiver->isWidgetType()) {
        const auto *e = static_cast<const QMouseEvent *>(event);
        g_previousPress = g_lastPress;
        g_lastPress = {receiver, e->timestamp(), e->globalPosition()};
    }
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        // Whatever a lower layer put into the text, no key or password reaches the box.
        ShowMessage(withoutSecrets(QString::fromLocal8Bit(e.what())));
    }
    return true;
}

bool clickEndsDoubleClickBegunElsewhere(const QObject *receiver, const QMouseEvent *e)
{
    // The press that began it: for a press, the one before it; a double click comes after its
    // second press, or instead of it.
    const bool isPress = e->type() == QEvent::MouseButtonPress;
    if (isPress && (g_lastPress.receiver != receiver || g_lastPress.timestamp != e->timestamp()))
        return false;
    const Press &first = isPress ? g_previousPress : g_lastPress;
    if (!first.receiver || first.receiver == receiver || e->timestamp() < first.timestamp)
        return false;
    const QStyleHints *hints = QGuiApplication::styleHints();
    const QPointF moved = e->globalPosition() - first.globalPosition;
    return e->timestamp() - first.timestamp <= quint64(hints->mouseDoubleClickInterval())
        && qAbs(moved.x()) + qAbs(moved.y()) <= hints->mouseDoubleClickDistance();
}

void Halt(int code)
{
    if (haltHandler()) {
        haltHandler()(code);
        return;
    }
    std::fflush(nullptr);
    std::exit(code);
}

void setHaltHandler(std::function<void(int)> handler)
{
    haltHandler() = std::move(handler);
}

double systemFontScale()
{
    // The windows' sizes suit system fonts up to about 11 points (15 pixels at 96 dpi); a user
    // who chose a larger one gets every window font larger alike.
    constexpr double normalPixels = 15;
    const int pixels = QFontInfo(QApplication::font()).pixelSize();
    return pixels > normalPixels ? pixels / normalPixels : 1.0;
}

void setLeastHeight(QWidget *w, int height)
{
    w->setMinimumHeight(qMax(height, w->sizeHint().height()));
}

QFont windowFont(const QString &family, int pixelSize)
{
    QFont f;
    // The original platform's font where it is installed, else its nearest free look-alike.
    f.setFamilies({family, QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    f.setPixelSize(qRound(pixelSize * systemFontScale()));
    return f;
}

namespace {
class InputDropper : public QObject
{
protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::ShortcutOverride:
            return true;
        default:
            return false;
        }
    }
};
} // namespace

void DropQueuedUserInput()
{
    if (!qApp)
        return;
    InputDropper dropper;
    qApp->installEventFilter(&dropper);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    qApp->removeEventFilter(&dropper);
}
