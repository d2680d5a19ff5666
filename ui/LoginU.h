#pragma once

#include <QDialog>

#include <atomic>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class TBackgroundWork;
class TClickPanel;

// The first failed check of the Register page's input, in the order the page asks for it;
// empty when all pass.
QString registrationProblem(const QString &email, const QString &password,
    const QString &confirmation, const QString &name);

class TLoginF : public QDialog
{
    Q_OBJECT
public:
    explicit TLoginF(QWidget *parent = nullptr);
    ~TLoginF() override;

    QLabel *Panel1 = nullptr; // header
    QLineEdit *edEmail = nullptr;
    QLineEdit *edPassword = nullptr;
    TClickPanel *pnLogin = nullptr;
    QLabel *lbLoginResult = nullptr;
    TClickPanel *Panel2 = nullptr; // "Close"
    QTabWidget *PageControl1 = nullptr;
    QWidget *tbLogin = nullptr;
    QWidget *tbRegister = nullptr;
    QLineEdit *edRegEmail = nullptr;
    QLineEdit *edRegPassword = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *EdRegPasswordConfirm = nullptr;
    QPushButton *btSignup = nullptr;
    QLineEdit *edRegName = nullptr;
    TClickPanel *Panel3 = nullptr; // "I'm a new user "
    QPushButton *Button1 = nullptr; // "Cancel"
    QLabel *Label2 = nullptr;
    TClickPanel *Panel4 = nullptr; // "Forgot my Password"
    // Shown while a request to the account service is on its way.
    QWidget *busyRow = nullptr;
    QLabel *busyText = nullptr;
    QPushButton *busyCancelButton = nullptr;

    // A request to the account service on its way.
    bool busy() const;

public slots:
    void FormShow();
    void pnLoginClick();
    void Panel2Click();
    void Panel3Click();
    void Panel4Click();
    void DoRestorePassword();
    bool RegistrationReady();
    void btSignupClick();
    void Button1Click();
    // Also ends a request on its way.
    void reject() override;

protected:
    void showEvent(QShowEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Key preview: the form sees each key press before the focused control does.
    bool FormKeyPress(QKeyEvent *e);
    void buildLoginPage();
    void buildRegisterPage();
    // Runs a request beside the dialog's thread with the busy row and Cancel; done runs after,
    // on the dialog's thread.
    void runRequest(const QString &what, std::function<void(const std::atomic<bool> *cancel)> work,
        std::function<void()> done);
    void showLoginResult(const QString &result);

    TBackgroundWork *m_worker = nullptr;
};

extern TLoginF *LoginF;

// Shows LoginF (made on first use, over parent) modally; returns when it closes, however it
// was closed. A log-in is saved to the settings file: the caller reads it again.
void DoLogin(QWidget *parent = nullptr);
