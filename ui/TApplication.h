#pragma once

#include <QApplication>
#include <QFont>
#include <QMouseEvent>
#include <QProxyStyle>

#include <functional>

// The application object: an error raised inside an event handler ends that handler, its text
// is shown in a message box and the program goes on.
class TApplication : public QApplication
{
public:
    TApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// The platform's style, with the outlines of check boxes and radio buttons visible under a
// dark palette too.
class TOutlineStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *p,
        const QWidget *w = nullptr) const override;
};

// True when this press or double click on receiver ends a double click whose first press went
// to another widget: that first click may have put receiver under the pointer (a page switch),
// and the second must not act on what the user never aimed at.
bool clickEndsDoubleClickBegunElsewhere(const QObject *receiver, const QMouseEvent *e);

// Handles what is waiting in the event queue but drops the mouse clicks, key presses and wheel
// turns in it: input the user made while the window could not answer (a long Collect Scans) is
// not replayed once it can, where it would act on a window the user has not seen yet.
void DropQueuedUserInput();

// Ends the program at once with the exit code; no window's close handling runs. Tests put a
// handler of their own in its place.
void Halt(int code);
void setHaltHandler(std::function<void(int)> handler);

// A font of the given family and character height in pixels, larger in the same proportion
// as a large system font is.
QFont windowFont(const QString &family, int pixelSize);
// The height as laid out for the usual font, or more where the widget's text needs it.
void setLeastHeight(QWidget *w, int height);
// 1, or more for a system font larger than the windows were laid out for.
double systemFontScale();
