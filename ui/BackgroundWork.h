#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <thread>

class QWidget;

// Runs one piece of work on a thread of its own while the window keeps painting. Meanwhile the
// program takes no user input but for the widgets let through (a Cancel button): the work
// changes what the window shows, so nothing may be clicked into the middle of it.
class TBackgroundWork : public QObject
{
    Q_OBJECT
public:
    explicit TBackgroundWork(QObject *parent = nullptr);
    // Cancels and waits for the work; its done is not run then.
    ~TBackgroundWork() override;

    bool running() const { return m_running; }
    // work runs on the thread; done runs afterwards on this object's thread. False (nothing
    // started) while another work runs.
    bool start(std::function<void()> work, std::function<void()> done,
        const QList<QWidget *> &allowed = {});
    // Runs f on this object's thread, for progress the work reports.
    void post(std::function<void()> f);
    // The flag the work polls; set by cancel().
    const std::atomic<bool> *cancelFlag() const { return &m_cancel; }
    void cancel() { m_cancel = true; }
    // Cancels and waits until the thread is gone (every request of the work ends at once on a
    // cancel); done is not run, even when its call is already queued.
    void abandon();
    // Counts the runs started: a completion queued by an earlier run is told apart from the
    // current one's by it.
    quint64 runId() const { return m_runId; }

signals:
    void finished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::thread m_thread;
    std::atomic<bool> m_cancel = false;
    bool m_running = false;
    quint64 m_runId = 0;
    QList<QPointer<QWidget>> m_allowed;
};
