#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

// The Account page: who is logged in, the log's debug choice, About.
class AccountPage : public QWidget
{
    Q_OBJECT
public:
    explicit AccountPage(QWidget *parent = nullptr);

    void showAccount(const QString &name, const QString &email);

    QLabel *name = nullptr;
    QLabel *email = nullptr;
    QCheckBox *logDebug = nullptr; // debug lines to the log for support
    QPushButton *aboutButton = nullptr;
    // Collect Scans that reads everything of the account again and repairs the store.
    QPushButton *checkEverythingButton = nullptr;
    // A copy of the local database, made while it is in use.
    QPushButton *backupButton = nullptr;

signals:
    void checkEverythingRequested();
    void backupRequested();

private:
    void logDebugClicked();
    void showAbout();
};
