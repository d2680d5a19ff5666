/*
 * Builds the busy line, a label and a Cancel button, and drives TBackgroundWork through it. run
 * fills the label, shows the line, moves focus to Cancel and starts the work with the worker's
 * cancel flag, letting input through only to the Cancel button. The done wrapper restores focus,
 * hides the line and calls the caller's done. Cancel sets the worker's flag and disables itself,
 * so it acts once per run.
 */
#include "BusyLine.h"

#include "BackgroundWork.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

BusyLine::BusyLine(TBackgroundWork &worker, QWidget *parent) : QWidget(parent), m_worker(worker)
{
    setObjectName(QStringLiteral("busyLine"));
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(12, 4, 12, 4);
    l->setSpacing(10);
    text = new QLabel(this);
    text->setObjectName(QStringLiteral("busyText"));
    text->setTextFormat(Qt::PlainText);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("busyCancelButton"));
    // Not auto-default, so Enter inside a dialog does not press Cancel by becoming its default
    // button.
    cancelButton->setAutoDefault(false);
    l->addWidget(text, 1);
    l->addWidget(cancelButton);
    hide();
    connect(cancelButton, &QPushButton::clicked, this, [this] {
        m_worker.cancel();
        cancelButton->setEnabled(false);
        // Appends to the text of the current run; run sets a fresh text and re-enables the button
        // for the next one.
        text->setText(text->text() + QStringLiteral(" Cancelling ..."));
    });
}

bool BusyLine::busy() const
{
    return m_worker.running();
}

bool BusyLine::run(const QString &what, std::function<void(const std::atomic<bool> *cancel)> work,
    std::function<void()> done)
{
    // Checked before touching the label, so a refused run leaves the line showing the work already
    // running.
    if (m_worker.running())
        return false;
    text->setText(what);
    cancelButton->setEnabled(true);
    cancelButton->setAccessibleName(QStringLiteral("Cancel: ") + what);
    // The control pressed gets the focus back afterwards, as if the wait had not been.
    const QPointer<QWidget> pressed = QApplication::focusWidget();
    show();
    cancelButton->setFocus();
    const std::atomic<bool> *cancel = m_worker.cancelFlag();
    // cancelButton is the only widget the worker's input filter lets through while the work runs.
    return m_worker.start([work = std::move(work), cancel] { work(cancel); },
        [this, pressed, done = std::move(done)] {
            // pressed is a QPointer: if that control is deleted during the wait it is null and no
            // focus is restored.
            if (pressed)
                pressed->setFocus();
            hide();
            if (done)
                done();
        },
        {cancelButton});
}
