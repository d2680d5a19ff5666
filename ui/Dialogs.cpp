/*
 * Routes every dialog through one function-local responder. When a responder is installed, each
 * helper builds a DialogRequest and returns what it answers; otherwise it opens the real Qt dialog
 * over the active window. DialogScript installs a responder that records each request, runs
 * onRequest and hands out queued answers in order, accepting with the offered value once the queue
 * is empty. Its destructor restores the real dialogs.
 */
#include "Dialogs.h"

#include "qzLogFile.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {
DialogResponder &responder()
{
    // A function-local static, so it exists on first use whatever the order of static
    // initialization.
    static DialogResponder r;
    return r;
}

QWidget *dialogParent()
{
    // May be null when no window is active; the box is then top-level.
    return QApplication::activeWindow();
}

QString title()
{
    return QApplication::applicationName();
}

int showBox(QMessageBox::Icon icon, const QString &text, QMessageBox::StandardButtons buttons,
    QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title(), text, buttons, dialogParent());
    // Texts carry session names and the services' words; none of it is markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    // exec blocks in a nested event loop and returns the standard button that was pressed.
    return box.exec();
}
} // namespace

void setDialogResponder(DialogResponder r)
{
    responder() = std::move(r);
}

void ShowMessage(const QString &text)
{
    if (responder()) {
        responder()({DialogKind::Message, title(), text, {}, {}});
        return;
    }
    showBox(QMessageBox::Information, text, QMessageBox::Ok, QMessageBox::Ok);
}

void ShowError(const QString &text)
{
    // Logged before either path, so scripted runs log errors too.
    logFailure(text);
    if (responder()) {
        responder()({DialogKind::Error, title(), text, {}, {}});
        return;
    }
    showBox(QMessageBox::Critical, text, QMessageBox::Ok, QMessageBox::Ok);
}

void ShowAbout(const QString &caption, const QString &text)
{
    if (responder()) {
        responder()({DialogKind::About, caption, text, {}, {}});
        return;
    }
    QMessageBox::about(dialogParent(), caption,
        text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>")));
}

bool MessageDlgYesNo(const QString &text)
{
    if (responder())
        return responder()({DialogKind::YesNo, title(), text, {}, {}}).accepted;
    return showBox(
               QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
        == QMessageBox::Yes;
}

DialogChoice MessageDlgYesNoCancel(const QString &text)
{
    if (responder()) {
        const DialogAnswer a = responder()({DialogKind::YesNoCancel, title(), text, {}, {}});
        if (!a.accepted)
            return DialogChoice::Cancel;
        // A responder answers No by accepting with the value "No"; any other accepted value counts
        // as Yes.
        return a.value == QLatin1String("No") ? DialogChoice::No : DialogChoice::Yes;
    }
    switch (showBox(QMessageBox::Question, text,
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes)) {
    case QMessageBox::Yes:
        return DialogChoice::Yes;
    case QMessageBox::No:
        return DialogChoice::No;
    default:
        // Escape or closing the box gives neither Yes nor No, which counts as Cancel.
        return DialogChoice::Cancel;
    }
}

bool InputQuery(const QString &caption, const QString &prompt, QString &value)
{
    if (responder()) {
        const DialogAnswer a = responder()({DialogKind::Input, caption, prompt, value, {}});
        // The offered value stays unless the answer is accepted.
        if (a.accepted)
            value = a.value;
        return a.accepted;
    }
    QInputDialog dialog(dialogParent());
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextValue(value);
    // Wide enough for the whole title ("Enter Visible ID for " and 15 digits), with room for
    // the title bar's buttons, which the system draws outside Qt's reach.
    const int titleWidth = dialog.fontMetrics().horizontalAdvance(caption) + 120;
    // The height stays at the size hint; only the width grows when the title needs it.
    dialog.resize(qMax(dialog.sizeHint().width(), titleWidth), dialog.sizeHint().height());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = dialog.textValue();
    return true;
}

QString PromptOpenFileName(const QString &caption, const QString &filter)
{
    if (responder()) {
        const DialogAnswer a = responder()({DialogKind::OpenFile, caption, {}, {}, filter});
        // A declined answer gives the empty string, as a cancelled real dialog does.
        return a.accepted ? a.value : QString();
    }
    return QFileDialog::getOpenFileName(dialogParent(), caption, QString(), filter);
}

QString PromptSaveFileName(const QString &caption, const QString &fileName, const QString &filter)
{
    if (responder()) {
        const DialogAnswer a = responder()({DialogKind::SaveFile, caption, {}, fileName, filter});
        return a.accepted ? a.value : QString();
    }
    return QFileDialog::getSaveFileName(dialogParent(), caption, fileName, filter);
}

DialogScript::DialogScript()
{
    setDialogResponder([this](const DialogRequest &r) {
        m_requests.push_back(r);
        if (onRequest)
            onRequest(r);
        // With no queued answer it accepts with the offered value: an input box keeps its text,
        // and a save dialog returns the offered file name.
        if (m_answers.empty())
            return DialogAnswer {true, r.value};
        DialogAnswer a = m_answers.front();
        m_answers.erase(m_answers.begin());
        return a;
    });
}

DialogScript::~DialogScript()
{
    // The empty responder stops the lambda that captured this from being called after destruction.
    setDialogResponder({});
}

QStringList DialogScript::messages() const
{
    QStringList out;
    // Input and file dialogs are left out; only boxes that show a text are collected.
    for (const DialogRequest &r : m_requests)
        if (r.kind == DialogKind::Message || r.kind == DialogKind::YesNo
            || r.kind == DialogKind::YesNoCancel || r.kind == DialogKind::Error
            || r.kind == DialogKind::About)
            out << r.text;
    return out;
}
