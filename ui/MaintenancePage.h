#pragma once

#include <QWidget>

class BusyLine;
class QLabel;
class QPushButton;
class TBackgroundWork;
class Workspace;

// The maintenance ("Debug") page, shown to administrators: the test account's log-in and
// sign-up, the web page, demo data, the DNL import and removing the database's password. Its
// service calls run beside the window.
class MaintenancePage : public QWidget
{
    Q_OBJECT
public:
    MaintenancePage(
        Workspace &workspace, BusyLine &busy, TBackgroundWork &worker, QWidget *parent = nullptr);

    QLabel *title = nullptr;
    QPushButton *loginButton = nullptr, *registerButton = nullptr, *webPageButton = nullptr,
                *makeDemoButton = nullptr, *importDnlButton = nullptr,
                *removePasswordButton = nullptr;

signals:
    // The settings file changed (a log-in): the window reads it again.
    void settingsChanged();

private:
    void logInTestAccount();
    void registerTestAccount();
    void openWebPage();
    void makeDemoData();
    void importDnl();
    void removePassword();

    Workspace &m_workspace;
    BusyLine &m_busy;
    TBackgroundWork &m_worker;
};
