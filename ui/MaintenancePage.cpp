/*
 * Builds the maintenance page as a column of buttons, each wired to one private action. The test
 * log-in, the test sign-up and the demo data run through the shared BusyLine: a work closure uses
 * data captured by value or through shared pointers, and a done closure on the window's thread
 * reports or signals. The DNL import uses the shared TBackgroundWork directly, so it can post
 * progress to a dialog. The log-in emits settingsChanged so the window reloads the settings file,
 * and removing the password closes the store first and ends the program when it succeeds.
 */
#include "MaintenancePage.h"

#include "BackgroundWork.h"
#include "BusyLine.h"
#include "Controls.h"
#include "DemoScans.h"
#include "Dialogs.h"
#include "TApplication.h"
#include "Workspace.h"
#include "qzBackendless.h"
#include "qzCloud.h"
#include "qzConfig.h"
#include "qzDNL.h"
#include "qzLog.h"
#include "qzSQL.h"
#include "qzUtils.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

MaintenancePage::MaintenancePage(
    Workspace &workspace, BusyLine &busy, TBackgroundWork &worker, QWidget *parent)
    : QWidget(parent), m_workspace(workspace), m_busy(busy), m_worker(worker)
{
    setObjectName(QStringLiteral("maintenancePage"));
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("maintenancePanel"));
    outer->addWidget(panel);
    auto *col = new QVBoxLayout(panel);
    col->setContentsMargins(24, 16, 24, 16);
    col->setSpacing(8);
    title = new QLabel(QStringLiteral("Debug Page"), panel);
    title->setObjectName(QStringLiteral("maintenanceTitle"));
    col->addWidget(title);
    // Each button gets an object name, is never a default button, is at least 160 pixels wide and
    // left-aligned, and is pressed by Enter through pressOnEnter; a click calls the given member
    // slot.
    auto button = [&](QPushButton *&b, const char *name, const QString &text,
                      void (MaintenancePage::*slot)()) {
        b = new QPushButton(text, panel);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        b->setMinimumWidth(160);
        col->addWidget(b, 0, Qt::AlignLeft);
        pressOnEnter(b);
        connect(b, &QPushButton::clicked, this, slot);
    };
    button(loginButton, "testLoginButton", QStringLiteral("Login"),
        &MaintenancePage::logInTestAccount);
    button(registerButton, "testRegisterButton", QStringLiteral("RegisterUser"),
        &MaintenancePage::registerTestAccount);
    button(
        webPageButton, "webPageButton", QStringLiteral("webpage"), &MaintenancePage::openWebPage);
    button(makeDemoButton, "makeDemoButton", QStringLiteral("btMakeDemo"),
        &MaintenancePage::makeDemoData);
    button(
        importDnlButton, "importDnlButton", QStringLiteral("DnlEids"), &MaintenancePage::importDnl);
    button(removePasswordButton, "removePasswordButton", QStringLiteral("removepass"),
        &MaintenancePage::removePassword);
    col->addStretch(1);
}

void MaintenancePage::logInTestAccount()
{
    // The run logs in with settings of its own; the window reads the saved file afterwards.
    auto settings = std::make_shared<TTagSettings>(m_workspace.settings());
    m_busy.run(
        QStringLiteral("Logging in ..."),
        [settings](const std::atomic<bool> *cancel) {
            BackendlessLogon(*settings, QStringLiteral(KESTRUN_TEST_EMAIL),
                QStringLiteral(KESTRUN_TEST_PASSWORD), nullptr, cancel);
        },
        [this] { emit settingsChanged(); });
}

void MaintenancePage::registerTestAccount()
{
    // The answer is shared between the work and the done step, which shows it and writes it to the
    // debug log.
    auto result = std::make_shared<QString>();
    m_busy.run(
        QStringLiteral("Registering the test account ..."),
        [result](const std::atomic<bool> *cancel) {
            *result = BackendlessRegister(QStringLiteral(KESTRUN_TEST_EMAIL),
                QStringLiteral(KESTRUN_TEST_PASSWORD), QStringLiteral(KESTRUN_TEST_NAME),
                QStringLiteral("tag"), nullptr, cancel);
        },
        [result] {
            ShowMessage(*result);
            debugLog(*result);
        });
}

void MaintenancePage::openWebPage()
{
    QDesktopServices::openUrl(QUrl(QStringLiteral(KESTRUN_WEB_PAGE)));
}

void MaintenancePage::makeDemoData()
{
    ShowMessage(QStringLiteral("delete from azure first"));
    auto result = std::make_shared<DemoResult>();
    m_busy.run(
        QStringLiteral("Storing the demo data in the cloud ..."),
        [result](const std::atomic<bool> *cancel) {
            // The service is made inside the work. When there is one, its HTTP client gets the
            // cancel flag so Cancel reaches its requests; CreateDemoScans gets the pointer either
            // way.
            auto service = AzureServiceSibling();
            if (service)
                service->http().setCancelFlag(cancel);
            *result = CreateDemoScans(service.get());
        },
        [result] {
            // A run that stored nothing must not pass for one that worked.
            if (result->failed > 0)
                ShowError(demoFailureText(*result));
        });
}

void MaintenancePage::importDnl()
{
    // Lookups are stored under the user's address; without one they would reach nobody.
    // NewUser is not asked: it keeps its start-up value after this page's own "Login".
    const QString email = m_workspace.settings().Email;
    if (email.isEmpty()) {
        ShowError(dnlNoAccountText());
        return;
    }
    // An empty name means the file dialog was cancelled; nothing is read.
    const QString fileName = PromptOpenFileName(QStringLiteral("Open a DNL file"), QString());
    if (fileName.isEmpty())
        return;
    TVisIDLookupList list;
    // A bad date in the file raises EConvertError; it is reported with the file name and nothing
    // is stored.
    try {
        list = VisIdsFromDNL(fileName, email);
    } catch (const EConvertError &e) {
        ShowError(dnlBadDateText(fileName, QString::fromUtf8(e.what())));
        return;
    }
    if (list.empty()) {
        ShowMessage(dnlNoEidsText(fileName));
        return;
    }
    // The writes run beside the window, which shows how far they got and can cancel them.
    struct Run
    {
        TVisIDLookupList list;
        DnlImportResult result;
        ~Run() { FreeLookupList(list); }
    };
    auto run = std::make_shared<Run>();
    run->list = std::move(list);
    // The range runs from 0 to the number of lookups, so setValue(done) fills it as they are
    // stored. A minimum duration of 300 ms hides the dialog for short imports, and with auto-close
    // and auto-reset off it stays until the done step deletes it.
    auto *progress = new QProgressDialog(QStringLiteral("Storing visible IDs in the cloud ..."),
        QStringLiteral("Cancel"), 0, int(run->list.size()), this);
    progress->setWindowTitle(QStringLiteral("Import visible IDs"));
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(300);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    // Cancel on the dialog raises the worker's flag, which the import reads.
    connect(progress, &QProgressDialog::canceled, &m_worker, &TBackgroundWork::cancel);
    const std::atomic<bool> *cancel = m_worker.cancelFlag();
    // The progress callback runs on the worker's thread, so each update is posted to the window's
    // thread. There the QPointer is checked, because the dialog may be gone by then.
    const QPointer<QProgressDialog> shown(progress);
    TBackgroundWork *worker = &m_worker;
    m_worker.start(
        [worker, run, cancel, shown] {
            run->result = storeDnlLookups(
                run->list,
                [worker, shown](int done, int total) {
                    worker->post([shown, done, total] {
                        if (shown) {
                            shown->setLabelText(QStringLiteral("Stored %1 of %2 visible IDs ...")
                                                    .arg(done)
                                                    .arg(total));
                            shown->setValue(done);
                        }
                    });
                },
                cancel);
        },
        [run, fileName, progress] {
            progress->deleteLater();
            const DnlImportResult &r = run->result;
            // Any failed write makes the summary an error; otherwise it is shown as a message.
            if (r.failed > 0)
                ShowError(dnlImportSummary(fileName, r));
            else
                ShowMessage(dnlImportSummary(fileName, r));
        },
        {progress});
}

void MaintenancePage::removePassword()
{
    // The store is closed before its file is changed. On success the program ends with Halt(0).
    dbClose();
    QString error;
    if (dbRemovePassword(m_workspace.dbFileName(), &error)) {
        Halt(0);
        return;
    }
    ShowError(QStringLiteral("The password of the local database was not removed: %1. The "
                             "database is unchanged.")
                  .arg(error));
}
