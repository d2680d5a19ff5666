/*
 * Runs one job on a std::thread while an application-wide event filter swallows user input outside
 * the allowed widgets. start records a run id, installs the filter and launches the thread. When
 * the work returns, the thread queues a call onto this object's thread; that call joins the
 * thread, removes the filter, runs done and emits finished. abandon bumps the id and joins, so a
 * completion already queued finds a stale id and does nothing. Only one run is active at a time.
 */
#include "BackgroundWork.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

TBackgroundWork::TBackgroundWork(QObject *parent) : QObject(parent) { }

TBackgroundWork::~TBackgroundWork()
{
    // Joins the std::thread before the object goes, since destroying a joinable std::thread calls
    // std::terminate.
    abandon();
}

bool TBackgroundWork::start(
    std::function<void()> work, std::function<void()> done, const QList<QWidget *> &allowed)
{
    if (m_running)
        return false;
    if (m_thread.joinable())
        m_thread.join(); // the last one's thread has ended: its done has run
    m_cancel = false;
    m_running = true;
    // The thread carries this id into its queued completion. abandon increments m_runId, so an
    // abandoned run's call compares unequal and is dropped: e.g. run 3 abandoned makes m_runId 4,
    // while its queued call still holds 3.
    const quint64 id = ++m_runId;
    m_allowed.clear();
    for (QWidget *w : allowed)
        m_allowed.append(w);
    // Installed on the application, the filter sees events for every object, so input is held off
    // until the completion or abandon removes it.
    qApp->installEventFilter(this);
    m_thread = std::thread([this, id, work = std::move(work), done = std::move(done)] {
        work();
        QMetaObject::invokeMethod(
            this,
            [this, id, done] {
                if (!m_running || id != m_runId)
                    return; // abandoned: never taken for a later run's end
                if (m_thread.joinable())
                    m_thread.join();
                // Cleared before done runs, so done may itself call start for a following run.
                m_running = false;
                qApp->removeEventFilter(this);
                if (done)
                    done();
                emit finished();
            },
            Qt::QueuedConnection);
    });
    return true;
}

void TBackgroundWork::post(std::function<void()> f)
{
    // Queued rather than called directly, so f runs later in the event loop of this object's
    // thread.
    QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

void TBackgroundWork::abandon()
{
    if (!m_running)
        return;
    // The flag is set before the join so that a work polling cancelFlag returns and the join can
    // end.
    m_cancel = true;
    ++m_runId;
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;
    qApp->removeEventFilter(this);
}

bool TBackgroundWork::eventFilter(QObject *watched, QEvent *event)
{
    // Only user input is filtered; paint, timer and other events pass, so the window keeps
    // drawing.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::ContextMenu:
        break;
    default:
        return false;
    }
    // An allowed widget also lets through input for its children. An allowed widget already
    // deleted is a null QPointer and is skipped. For anything else, objects that are not widgets
    // included, returning true swallows the event.
    if (auto *w = qobject_cast<QWidget *>(watched)) {
        for (const QPointer<QWidget> &allowed : std::as_const(m_allowed))
            if (allowed && (w == allowed || allowed->isAncestorOf(w)))
                return false;
    }
    return true;
}
