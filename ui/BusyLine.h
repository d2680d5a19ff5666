#pragma once

#include <QWidget>

#include <atomic>
#include <functional>

class QLabel;
class QPushButton;
class TBackgroundWork;

// The window's busy line: what is waited for, and Cancel. Every service call of the window that
// is not Collect Scans (archive, visible-ID edit, the maintenance page's calls) runs through it
// on the background worker, so the window keeps painting and answering meanwhile.
class BusyLine : public QWidget
{
    Q_OBJECT
public:
    BusyLine(TBackgroundWork &worker, QWidget *parent = nullptr);

    // Shows text and Cancel, runs work beside the window with the worker's cancel flag, then
    // hides and runs done on the window's thread. False (nothing started) while other work
    // runs.
    bool run(const QString &text, std::function<void(const std::atomic<bool> *cancel)> work,
        std::function<void()> done);
    bool busy() const;

    QLabel *text = nullptr;
    QPushButton *cancelButton = nullptr;

private:
    TBackgroundWork &m_worker;
};
