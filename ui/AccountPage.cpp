/*
 * Builds the Account page as one column: the account's name and address, filled in by showAccount,
 * a choice for debug log lines, an About box, and two buttons whose clicks only re-emit the page's
 * signals for its owner to act on. The debug choice is read from the saved setting when the page
 * is made and, on each click, is both saved and put into effect at once.
 */
#include "AccountPage.h"

#include "Dialogs.h"
#include "TApplication.h"
#include "kestrunVersion.h"
#include "qzLogFile.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AccountPage::AccountPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("accountPage"));
    setAttribute(Qt::WA_StyledBackground);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(24, 24, 24, 24);
    page->setSpacing(8);
    name = new QLabel(this);
    name->setTextFormat(Qt::PlainText); // as the account service gave it, never markup
    name->setObjectName(QStringLiteral("accountName"));
    QFont nameFont = windowFont(QStringLiteral("Tahoma"), 19);
    nameFont.setBold(true);
    name->setFont(nameFont);
    email = new QLabel(this);
    email->setTextFormat(Qt::PlainText);
    email->setObjectName(QStringLiteral("accountEmail"));
    email->setFont(windowFont(QStringLiteral("Tahoma"), 13));
    // Both labels can be selected with the mouse, so the name or address can be copied out of the
    // page.
    for (QLabel *l : {name, email})
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    page->addWidget(name);
    page->addWidget(email);
    page->addSpacing(16);
    logDebug = new QCheckBox(QStringLiteral("Write debug lines to the log"), this);
    logDebug->setObjectName(QStringLiteral("logDebug"));
    // The tooltip shows the log file's path, so the user can see where the debug lines will be
    // written.
    logDebug->setToolTip(defaultLogFilePath());
    // setChecked does not emit clicked, so loading the saved state neither saves it again nor
    // re-applies it through logDebugClicked.
    logDebug->setChecked(savedLogDebugLines());
    connect(logDebug, &QCheckBox::clicked, this, &AccountPage::logDebugClicked);
    page->addWidget(logDebug);
    aboutButton = new QPushButton(QStringLiteral("About Kestrun"), this);
    aboutButton->setObjectName(QStringLiteral("aboutButton"));
    // Auto-default is off on each button, so taking focus never makes it the button that Enter
    // presses.
    aboutButton->setAutoDefault(false);
    connect(aboutButton, &QPushButton::clicked, this, &AccountPage::showAbout);
    page->addWidget(aboutButton, 0, Qt::AlignLeft);
    page->addSpacing(16);
    checkEverythingButton = new QPushButton(QStringLiteral("Check everything"), this);
    checkEverythingButton->setObjectName(QStringLiteral("checkEverythingButton"));
    checkEverythingButton->setAutoDefault(false);
    checkEverythingButton->setToolTip(
        QStringLiteral("Collect Scans that reads every session, scan and visible ID of your "
                       "account again and repairs this computer's copy"));
    // Signal to signal: the page does none of the checking itself and only tells its owner that it
    // was asked for.
    connect(
        checkEverythingButton, &QPushButton::clicked, this, &AccountPage::checkEverythingRequested);
    page->addWidget(checkEverythingButton, 0, Qt::AlignLeft);
    backupButton = new QPushButton(QStringLiteral("Back up the database"), this);
    backupButton->setObjectName(QStringLiteral("backupButton"));
    backupButton->setAutoDefault(false);
    backupButton->setToolTip(
        QStringLiteral("Writes an encrypted copy of this computer's database"));
    connect(backupButton, &QPushButton::clicked, this, &AccountPage::backupRequested);
    page->addWidget(backupButton, 0, Qt::AlignLeft);
    page->addStretch(1);
}

void AccountPage::showAccount(const QString &accountName, const QString &accountEmail)
{
    email->setText(accountEmail);
    name->setText(accountName);
}

void AccountPage::logDebugClicked()
{
    // The state after the click is saved for the next start and also applied to the running log,
    // so no restart is needed.
    saveLogDebugLines(logDebug->isChecked());
    setLogDebugLines(logDebug->isChecked());
}

void AccountPage::showAbout()
{
    // Built with is the Qt version compiled against, while running on is the library loaded now,
    // and the two differ when another Qt is installed; %3 appears twice and the multi-argument arg
    // replaces both.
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
