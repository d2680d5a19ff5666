#pragma once

#include <QApplication>
#include <QLabel>
#include <QWidget>

// The few kinds of control that the window platform has and Qt names differently.

// A panel used as a button: a framed caption that reports a left click. Its Tag tells the
// handler which panel it was.
class TClickPanel : public QLabel
{
    Q_OBJECT
public:
    explicit TClickPanel(const QString &caption = {}, QWidget *parent = nullptr);
    int Tag = 0;
    // Reached by Tab and a click; Space, Enter and Return click it.
    void setKeyboardClick(bool on);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    bool m_pressed = false;
    bool m_keys = false;
};

// A picture drawn from an SVG resource at the control's size; clickable, with a Tag.
class TClickImage : public QLabel
{
    Q_OBJECT
public:
    explicit TClickImage(const QString &resource, QSize size, QWidget *parent = nullptr);
    int Tag = 0;
    void setKeyboardClick(bool on);
    const QString &resource() const { return m_resource; }

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    QString m_resource;
    bool m_pressed = false;
    bool m_keys = false;
};

// The navigation pane: opened with icons and captions, or compact with icons only.
class TSplitView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int OpenedWidth = 200;
    static constexpr int CompactWidth = 54;

    explicit TSplitView(QWidget *parent = nullptr);
    bool Opened() const { return m_opened; }
    void Open();
    void Close();

private:
    bool m_opened = true;
};

class QAbstractButton;
// Enter and Return press the focused button as Space does, also where no dialog's default
// button rule would (a page) or where the dialog keeps them from its default button.
void pressOnEnter(QAbstractButton *button);

// The SVG resource drawn into a pixmap of the given size.
QPixmap svgPixmap(const QString &resource, QSize size);

// The hourglass for as long as a service call blocks the window.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};
