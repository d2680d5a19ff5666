// The Account page and the maintenance ("Debug") page of the main window.
#include "BackgroundWork.h"
#include "Controls.h"
#include "DemoScans.h"
#include "Dialogs.h"
#include "KestrunU.h"
#include "TApplication.h"
#include "kestrunVersion.h"
#include "qzBackendless.h"
#include "qzConfig.h"
#include "qzDNL.h"
#include "qzLog.h"
#include "qzLogFile.h"
#include "qzSQL.h"
#include "qzTagSettings.h"
#include "qzUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

void TKestrunF::buildAccountPage()
{
    auto *page = new QVBoxLayout(tbAccount);
    page->setContentsMargins(24, 24, 24, 24);
    page->setSpacing(8);
    lbName = new QLabel(tbAccount);
    lbName->setTextFormat(Qt::PlainText); // as the account service gave it, never markup
    lbName->setObjectName(QStringLiteral("lbName"));
    QFont nameFont = windowFont(QStringLiteral("Tahoma"), 19);
    nameFont.setBold(true);
    lbName->setFont(nameFont);
    lbEmail = new QLabel(tbAccount);
    lbEmail->setTextFormat(Qt::PlainText);
    lbEmail->setObjectName(QStringLiteral("lbEmail"));
    lbEmail->setFont(windowFont(QStringLiteral("Tahoma"), 13));
    for (QLabel *l : {lbName, lbEmail})
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    page->addWidget(lbName);
    page->addWidget(lbEmail);
    page->addSpacing(16);
    cbLogDebug = new QCheckBox(QStringLiteral("Write debug lines to the log"), tbAccount);
    cbLogDebug->setObjectName(QStringLiteral("cbLogDebug"));
    cbLogDebug->setToolTip(defaultLogFilePath());
    cbLogDebug->setChecked(savedLogDebugLines());
    connect(cbLogDebug, &QCheckBox::clicked, this, &TKestrunF::cbLogDebugClick);
    page->addWidget(cbLogDebug);
    btAbout = new QPushButton(QStringLiteral("About Kestrun"), tbAccount);
    btAbout->setObjectName(QStringLiteral("btAbout"));
    btAbout->setAutoDefault(false);
    connect(btAbout, &QPushButton::clicked, this, &TKestrunF::btAboutClick);
    page->addWidget(btAbout, 0, Qt::AlignLeft);
    page->addStretch(1);
}

void TKestrunF::cbLogDebugClick()
{
    saveLogDebugLines(cbLogDebug->isChecked());
    setLogDebugLines(cbLogDebug->isChecked());
}

void TKestrunF::btAboutClick()
{
    ShowAbout(QStringLiteral("About Kestrun"),
        QStringLiteral("Kestrun %1\n"
                       "Built with Qt %2, running on Qt %3.\n\n"
                       "Kestrun: copyright Orvalo, all rights reserved.\n\n"
                       "It uses:\n"
                       "Qt %3 (Core, GUI, Widgets, SVG, WebEngine), under the GNU Lesser General "
                       "Public License version 3 (LGPLv3); Qt WebEngine includes Chromium, under "
                       "BSD-style and other open-source licences.\n"
                       "SQLCipher, linked in, under its BSD-style licence (Zetetic LLC); it "
                       "includes SQLite, in the public domain.\n"
                       "libcurl, under the curl licence (MIT/X style).\n"
                       "OpenSSL, under the Apache License 2.0.")
            .arg(QStringLiteral(KESTRUN_VERSION), QStringLiteral(QT_VERSION_STR),
                QLatin1String(qVersion())));
}

void TKestrunF::buildDebugPage()
{
    auto *outer = new QVBoxLayout(tbDebug);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *panel = new QWidget(tbDebug);
    panel->setObjectName(QStringLiteral("pnDebug"));
    outer->addWidget(panel);
    auto *col = new QVBoxLayout(panel);
    col->setContentsMargins(24, 16, 24, 16);
    col->setSpacing(8);
    Label3 = new QLabel(QStringLiteral("Debug Page"), panel);
    Label3->setObjectName(QStringLiteral("Label3"));
    col->addWidget(Label3);
    auto button
        = [&](QPushButton *&b, const char *name, const QString &text, void (TKestrunF::*slot)()) {
              b = new QPushButton(text, panel);
              b->setObjectName(QLatin1String(name));
              b->setAutoDefault(false);
              b->setMinimumWidth(160);
              col->addWidget(b, 0, Qt::AlignLeft);
              connect(b, &QPushButton::clicked, this, slot);
          };
    button(Button2, "Button2", QStringLiteral("Login"), &TKestrunF::Button2Click);
    button(Button3, "Button3", QStringLiteral("RegisterUser"), &TKestrunF::Button3Click);
    button(BitBtn1, "BitBtn1", QStringLiteral("webpage"), &TKestrunF::BitBtn1Click);
    button(btMakeDemo, "btMakeDemo", QStringLiteral("btMakeDemo"), &TKestrunF::btMakeDemoClick);
    button(Button5, "Button5", QStringLiteral("DnlEids"), &TKestrunF::Button5Click);
    button(Button7, "Button7", QStringLiteral("removepass"), &TKestrunF::Button7Click);
    col->addStretch(1);
}

void TKestrunF::ShowAccount()
{
    GotoMainPage(PageAccount);
    lbEmail->setText(TagSettings.Email);
    lbName->setText(TagSettings.Name);
}

void TKestrunF::Button2Click()
{
    BackendlessLogon(QStringLiteral(KESTRUN_TEST_EMAIL), QStringLiteral(KESTRUN_TEST_PASSWORD));
}

void TKestrunF::Button3Click()
{
    const QString s = BackendlessRegister(QStringLiteral(KESTRUN_TEST_EMAIL),
        QStringLiteral(KESTRUN_TEST_PASSWORD), QStringLiteral(KESTRUN_TEST_NAME),
        QStringLiteral("tag"));
    ShowMessage(s);
    debugLog(s);
}

void TKestrunF::BitBtn1Click()
{
    QDesktopServices::openUrl(QUrl(QStringLiteral(KESTRUN_WEB_PAGE)));
}

void TKestrunF::btMakeDemoClick()
{
    ShowMessage(QStringLiteral("delete from azure first"));
    DemoResult r;
    {
        WaitCursor busy;
        r = CreateDemoScans();
    }
    // A run that stored nothing must not pass for one that worked.
    if (r.failed > 0)
        ShowError(demoFailureText(r));
}

void TKestrunF::Button5Click()
{
    // Lookups are stored under the user's address; without one they would reach nobody.
    // NewUser is not asked: it keeps its start-up value after this page's own "Login".
    if (TagSettings.Email.isEmpty()) {
        ShowError(dnlNoAccountText());
        return;
    }
    const QString fileName = PromptOpenFileName(QStringLiteral("Open a DNL file"), QString());
    if (fileName.isEmpty())
        return;
    TVisIDLookupList list;
    try {
        list = VisIdsFromDNL(fileName, TagSettings.Email);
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
    auto *progress = new QProgressDialog(QStringLiteral("Storing visible IDs in the cloud ..."),
        QStringLiteral("Cancel"), 0, int(run->list.size()), this);
    progress->setWindowTitle(QStringLiteral("Import visible IDs"));
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(300);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    connect(progress, &QProgressDialog::canceled, Background, &TBackgroundWork::cancel);
    const std::atomic<bool> *cancel = Background->cancelFlag();
    const QPointer<QProgressDialog> shown(progress);
    Background->start(
        [this, run, cancel, shown] {
            run->result = storeDnlLookups(
                run->list,
                [this, shown](int done, int total) {
                    Background->post([shown, done, total] {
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
            if (r.failed > 0)
                ShowError(dnlImportSummary(fileName, r));
            else
                ShowMessage(dnlImportSummary(fileName, r));
        },
        {progress});
}

void TKestrunF::Button7Click()
{
    dbClose();
    QString error;
    if (dbRemovePassword(dbFileName, &error)) {
        Halt(0);
        return;
    }
    ShowError(QStringLiteral("The password of the local database was not removed: %1. The "
                             "database is unchanged.")
                  .arg(error));
}
