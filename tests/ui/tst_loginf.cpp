/*
 * Runs the login dialog TLoginF through QtTest. Each test gets a fresh TestHome, reset program
 * state, a DialogScript that records the message boxes the dialog asks for, and a new TLoginF set
 * as the global LoginF. The offline tests check texts, tab order, key handling and the validation
 * messages, which all appear before any request is sent. Tests that need an account service call
 * needService, which starts a local AccountService and points KESTRUN_ACCOUNTS_URL at it. Others
 * point that variable at a SilentServer, which never answers, or at a FaultServer, which records
 * each request it receives.
 */
#include "AccountServiceFixture.h"
#include "Controls.h"
#include "Dialogs.h"
#include "FaultServer.h"
#include "LoginU.h"
#include "ProgramState.h"
#include "SilentServer.h"
#include "TestHome.h"
#include "UiTestMain.h"
#include "qzBackendless.h"
#include "qzTagSettings.h"
#include "qzUtils.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <atomic>

// QtTest runs each private slot as one test, with init before it and cleanup after it; each slot
// ending in _data supplies the rows for the slot of the same name.
class TstLoginF : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void controlsAndTexts();
    void tabOrder();
    void showingPrefillsAndStartsOnLogin();
    void blankFieldsDoNothing_data();
    void blankFieldsDoNothing();
    void registrationChecksInOrder_data();
    void registrationChecksInOrder();
    void passwordResetNeedsAnAddress();
    void escapeClosesEitherPage_data();
    void escapeClosesEitherPage();
    void enterStartsNothing();
    void keysPressThePanels_data();
    void keysPressThePanels();
    void closeAndCancel();

    // Against the local account service.
    void refusedThenAcceptedLogin();
    void loginWaitsBesideTheDialog_data();
    void loginWaitsBesideTheDialog();
    void signUpAccepted_data();
    void signUpAccepted();
    void signUpRefusedKeepsThePage();
    void passwordResetSendsTheLowerCasedLoginAddress();
    void passwordResetRefused();

private:
    void needService();
    std::unique_ptr<AccountService> m_service;
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<DialogScript> m_dialogs;
    std::unique_ptr<TLoginF> m_f;
};

// The global LoginF is pointed at this test's dialog, so any code that reaches the dialog through
// LoginF sees the same instance the test drives; m_f keeps ownership.
void TstLoginF::init()
{
    m_home = std::make_unique<TestHome>();
    resetProgramState();
    m_dialogs = std::make_unique<DialogScript>();
    m_f = std::make_unique<TLoginF>();
    LoginF = m_f.get();
}

// The service is created only if none exists yet, so a second call within one test reuses it and
// its users. The environment variable is what sends the dialog's requests to this service instead
// of a real one.
void TstLoginF::needService()
{
    if (!m_service)
        m_service = std::make_unique<AccountService>();
    // QVERIFY2 returns only from this helper on failure; QtTest still records the failure with the
    // service's error text.
    QVERIFY2(m_service->ok(), qPrintable(m_service->error()));
    qputenv("KESTRUN_ACCOUNTS_URL", m_service->baseUrl().toUtf8());
}

void TstLoginF::cleanup()
{
    // Unsetting the variable keeps a later test from reaching this test's server, which is
    // destroyed on the next line.
    qunsetenv("KESTRUN_ACCOUNTS_URL");
    m_service.reset(); // each test its own users file
    // The dialog is destroyed before the DialogScript and the TestHome it may still use.
    m_f.reset();
    m_dialogs.reset();
    m_home.reset();
}

void TstLoginF::controlsAndTexts()
{
    m_f->show();
    QCOMPARE(m_f->windowTitle(), QStringLiteral("Log in"));
    // The fixed size is 428 by 464 pixels; the heading panel alone must be 41 pixels high.
    QCOMPARE(m_f->size(), QSize(428, 464));
    QCOMPARE(m_f->Panel1->text(), QStringLiteral("Login to orvalo"));
    QCOMPARE(m_f->Panel1->height(), 41);
    QCOMPARE(m_f->pnLogin->text(), QStringLiteral("Login"));
    QCOMPARE(m_f->Panel2->text(), QStringLiteral("Close"));
    QCOMPARE(m_f->Panel3->text(), QStringLiteral("I'm a new user "));
    QCOMPARE(m_f->Panel4->text(), QStringLiteral("Forgot my Password"));
    QCOMPARE(m_f->btSignup->text(), QStringLiteral("Sign Up"));
    QCOMPARE(m_f->Button1->text(), QStringLiteral("Cancel"));
    QCOMPARE(m_f->Label1->text(),
        QStringLiteral("Please enter all information and click \"Register\"."));
    QCOMPARE(m_f->Label2->text(),
        QStringLiteral("You will receive a confirmation email to complete the registration. "));
    const QList<QPair<QLineEdit *, QString>> labels {{m_f->edEmail, "EMail"},
        {m_f->edPassword, "Password"}, {m_f->edRegEmail, "Your EMail address"},
        {m_f->edRegPassword, "Create a password"},
        {m_f->EdRegPasswordConfirm, "Enter password again to confirm"},
        {m_f->edRegName, "Your Name (First and Last)"}};
    for (const auto &[edit, text] : labels) {
        // Each field's caption is found as a child named after the field plus "Label", for example
        // "edEmailLabel". The caption must also have the field as its buddy, so that its shortcut
        // moves focus there.
        auto *label = m_f->findChild<QLabel *>(edit->objectName() + QStringLiteral("Label"));
        QVERIFY(label);
        QCOMPARE(label->text(), text);
        QCOMPARE(label->buddy(), edit);
    }
    QCOMPARE(m_f->edPassword->echoMode(), QLineEdit::Password);
    QCOMPARE(m_f->edRegPassword->echoMode(), QLineEdit::Password);
    QCOMPARE(m_f->EdRegPasswordConfirm->echoMode(), QLineEdit::Password);
    QCOMPARE(m_f->edEmail->echoMode(), QLineEdit::Normal);
    // Three typed characters must show as three masking characters. This checks what is drawn, not
    // only the echo mode.
    m_f->edPassword->setText(QStringLiteral("abc"));
    QCOMPARE(m_f->edPassword->displayText(), QStringLiteral("***"));
    QCOMPARE(m_f->PageControl1->tabText(0), QStringLiteral("Login"));
    QCOMPARE(m_f->PageControl1->tabText(1), QStringLiteral("Register"));
    // Only these three clickable panels need the pointing hand cursor.
    for (TClickPanel *p : {m_f->pnLogin, m_f->Panel3, m_f->Panel4})
        QCOMPARE(p->cursor().shape(), Qt::PointingHandCursor);
}

void TstLoginF::tabOrder()
{
    m_f->show();
    // The walk sets focus on the first widget, presses Tab steps − 1 times and records the focus
    // after each press. With 7 steps this gives 7 entries, so a last entry equal to the first
    // proves the order wraps around.
    const auto walk = [&](QWidget *first, int steps) {
        QList<QWidget *> seen {first};
        first->setFocus();
        for (int i = 1; i < steps; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen << QApplication::focusWidget();
        }
        return seen;
    };
    // Key presses move focus only inside the active window, so the dialog is made active before
    // walking.
    QApplication::setActiveWindow(m_f.get());
    QCOMPARE(walk(m_f->edEmail, 7),
        (QList<QWidget *> {m_f->edEmail, m_f->edPassword, m_f->pnLogin, m_f->Panel2, m_f->Panel3,
            m_f->Panel4, m_f->edEmail}));
    // On the Register page the sign-up button comes before the name field in the tab order, and
    // Cancel comes last.
    m_f->Panel3Click();
    QCOMPARE(walk(m_f->edRegEmail, 7),
        (QList<QWidget *> {m_f->edRegEmail, m_f->edRegPassword, m_f->EdRegPasswordConfirm,
            m_f->btSignup, m_f->edRegName, m_f->Button1, m_f->edRegEmail}));
}

void TstLoginF::showingPrefillsAndStartsOnLogin()
{
    testSettings.Email = QStringLiteral("ann@example.com");
    testSettings.Password = QStringLiteral("Secret 1");
    // Settings saved before show are the ones the dialog reads when it appears, which fills the
    // login fields.
    testSettings.Save();
    m_f->show();
    QVERIFY(m_f->PageControl1->tabBar()->isHidden());
    QCOMPARE(m_f->PageControl1->currentWidget(), m_f->tbLogin);
    QCOMPARE(m_f->edEmail->text(), QStringLiteral("ann@example.com"));
    QCOMPARE(m_f->edPassword->text(), QStringLiteral("Secret 1"));
    QVERIFY(m_f->lbLoginResult->isHidden());
    // The next showing begins on the Login page again; Register keeps what was typed.
    QTest::mouseClick(m_f->Panel3, Qt::LeftButton);
    QCOMPARE(m_f->PageControl1->currentWidget(), m_f->tbRegister);
    QTest::keyClicks(m_f->edRegName, QStringLiteral("Ann Smith"));
    // The result label is shown by hand so the next show can be seen to hide it again.
    m_f->lbLoginResult->show();
    m_f->hide();
    // Only the email is changed, so a refilled field proves the dialog reads the settings again on
    // every show.
    testSettings.Email = QStringLiteral("bob@example.com");
    testSettings.Save();
    m_f->show();
    QCOMPARE(m_f->PageControl1->currentWidget(), m_f->tbLogin);
    QCOMPARE(m_f->edEmail->text(), QStringLiteral("bob@example.com"));
    QVERIFY(m_f->lbLoginResult->isHidden());
    QCOMPARE(m_f->edRegName->text(), QStringLiteral("Ann Smith"));
}

void TstLoginF::blankFieldsDoNothing_data()
{
    // clang-format off
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    // "Blank" here means spaces only; such fields are treated like empty ones.
    QTest::newRow("both empty") << "" << "";
    QTest::newRow("blank email") << "   " << "secret";
    QTest::newRow("blank password") << "ann@example.com" << "  ";
    QTest::newRow("empty password") << "ann@example.com" << "";
    // clang-format on
}

void TstLoginF::blankFieldsDoNothing()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    m_f->show();
    // Showing the label first proves that the click hides an earlier result, even though it sends
    // nothing.
    m_f->lbLoginResult->show(); // an earlier result is hidden first
    m_f->edEmail->setText(email);
    m_f->edPassword->setText(password);
    QTest::mouseClick(m_f->pnLogin, Qt::LeftButton);
    // QTRY_VERIFY keeps the event loop running until the dialog is no longer busy, so any late
    // effect of the click would show up before the checks below.
    QTRY_VERIFY(!m_f->busy());
    QVERIFY(m_f->lbLoginResult->isHidden());
    // An empty list shows that no message box was requested either.
    QVERIFY(m_dialogs->requests().empty());
    QVERIFY(m_f->isVisible());
}

void TstLoginF::registrationChecksInOrder_data()
{
    // clang-format off
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    // The rows fix the order of the checks: email first, then passwords, then name. Each row shows
    // only the first failure. For example, "not-an-address" with an empty password and the
    // one-word name "Ann" gives only the email message.
    const QString email = QStringLiteral("new.farmer@example.com");
    QTest::newRow("invalid email before everything") << "not-an-address" << "" << "x" << "Ann" << "Valid Email required";
    QTest::newRow("empty passwords") << email << "" << "" << "Ann Smith" << "Passwords missing or dont match";
    // Passwords are compared exactly: "Secret" against "secret", or against "Secret " with a
    // trailing blank, counts as a mismatch.
    QTest::newRow("case differs") << email << "Secret" << "secret" << "Ann Smith" << "Passwords missing or dont match";
    QTest::newRow("blank differs") << email << "Secret" << "Secret " << "Ann Smith" << "Passwords missing or dont match";
    QTest::newRow("password before name") << email << "a" << "b" << "Ann" << "Passwords missing or dont match";
    QTest::newRow("one word") << email << "Secret" << "Secret" << "Ann" << "First and last name are required";
    // Blanks around a single word do not make a second name, so "  Ann  " still fails.
    QTest::newRow("one word in blanks") << email << "Secret" << "Secret" << "  Ann  " << "First and last name are required";
    QTest::newRow("empty name") << email << "Secret" << "Secret" << "" << "First and last name are required";
    // clang-format on
}

void TstLoginF::registrationChecksInOrder()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    QFETCH(QString, name);
    QFETCH(QString, message);
    m_f->show();
    m_f->Panel3Click();
    m_f->edRegEmail->setText(email);
    m_f->edRegPassword->setText(password);
    m_f->EdRegPasswordConfirm->setText(confirm);
    m_f->edRegName->setText(name);
    QTest::mouseClick(m_f->btSignup, Qt::LeftButton);
    QTRY_VERIFY(!m_f->busy());
    // Exactly one message box, with the expected text. The page and the typed name stay as they
    // were, so the user can correct the form.
    QCOMPARE(m_dialogs->messages(), QStringList {message});
    QCOMPARE(m_f->PageControl1->currentWidget(), m_f->tbRegister);
    QCOMPARE(m_f->edRegName->text(), name);
}

void TstLoginF::passwordResetNeedsAnAddress()
{
    m_f->show();
    m_f->Panel3Click();
    // The reset reads the Login page's email field. A valid address typed on the Register page
    // does not satisfy it.
    m_f->edRegEmail->setText(QStringLiteral("ann@example.com")); // not the box it reads
    m_f->PageControl1->setCurrentWidget(m_f->tbLogin);
    // An address without "@" is rejected before any request is made.
    m_f->edEmail->setText(QStringLiteral("ann at example"));
    QTest::mouseClick(m_f->Panel4, Qt::LeftButton);
    QTRY_VERIFY(!m_f->busy());
    QCOMPARE(m_dialogs->messages(), QStringList {QStringLiteral("Enter your email above")});
}

void TstLoginF::escapeClosesEitherPage_data()
{
    // Each row decides which page is open when Escape is pressed.
    QTest::addColumn<bool>("registerPage");
    QTest::newRow("Login page") << false;
    QTest::newRow("Register page") << true;
}

void TstLoginF::escapeClosesEitherPage()
{
    QFETCH(bool, registerPage);
    int result = -1;
    // exec() blocks in its own event loop, so the keys are queued with a zero timer and run inside
    // that loop once the dialog is showing.
    QTimer::singleShot(0, [&] {
        if (registerPage)
            QTest::mouseClick(m_f->Panel3, Qt::LeftButton);
        QLineEdit *focus = registerPage ? m_f->edRegName : m_f->edPassword;
        focus->setFocus();
        // Escape is pressed in a line edit, to show that a focused field does not swallow it.
        QTest::keyClick(focus, Qt::Key_Escape);
    });
    result = m_f->exec();
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(!m_f->isVisible());
}

void TstLoginF::enterStartsNothing()
{
    m_f->show();
    m_f->Panel3Click();
    // The invalid address means a submitted registration would have requested a message box, so an
    // empty request list shows that neither Return nor Enter submitted it.
    m_f->edRegEmail->setText(QStringLiteral("bad"));
    for (QLineEdit *e : {m_f->edRegEmail, m_f->edRegName}) {
        QTest::keyClick(e, Qt::Key_Return);
        QTest::keyClick(e, Qt::Key_Enter);
    }
    QVERIFY(m_f->isVisible());
    QVERIFY(m_dialogs->requests().empty());
    m_f->PageControl1->setCurrentWidget(m_f->tbLogin);
    m_f->edEmail->setText(QStringLiteral("ann@example.com"));
    m_f->edPassword->setText(QStringLiteral("secret"));
    // On the Login page Return does not log in either: no result label appears and the dialog
    // stays open.
    QTest::keyClick(m_f->edPassword, Qt::Key_Return);
    QVERIFY(m_f->lbLoginResult->isHidden());
    QVERIFY(m_f->isVisible());
}

void TstLoginF::keysPressThePanels_data()
{
    QTest::addColumn<QString>("panel");
    QTest::addColumn<int>("key");
    // Four panels with three keys each give twelve rows, named like "Panel2, Space".
    for (const char *panel : {"pnLogin", "Panel2", "Panel3", "Panel4"})
        for (const auto &[name, key] : {std::pair {"Space", Qt::Key_Space},
                 std::pair {"Return", Qt::Key_Return}, std::pair {"Enter", Qt::Key_Enter}})
            QTest::addRow("%s, %s", panel, name) << QString::fromLatin1(panel) << int(key);
}

// A keyboard user reaches each panel with Tab and presses it as a button.
void TstLoginF::keysPressThePanels()
{
    QFETCH(QString, panel);
    QFETCH(int, key);
    // Only the login panel sends a request, so only its rows start a service.
    if (panel == u"pnLogin")
        needService();
    m_f->show();
    // The reset panel gets an address without "@", so it stops at its message. The other panels
    // get a valid address, and with no registered user the login with "wrong" is refused.
    m_f->edEmail->setText(
        panel == u"Panel4" ? QStringLiteral("ann at example") : QStringLiteral("ann@example.com"));
    m_f->edPassword->setText(QStringLiteral("wrong"));
    auto *p = m_f->findChild<TClickPanel *>(panel);
    QVERIFY(p);
    // The panel must accept Tab focus; otherwise a keyboard user could not reach it.
    QVERIFY(p->focusPolicy() & Qt::TabFocus);
    p->setFocus(Qt::TabFocusReason);
    QTest::keyClick(p, Qt::Key(key));
    if (panel == u"pnLogin") {
        QTRY_VERIFY(!m_f->busy());
        QCOMPARE(m_f->lbLoginResult->text(), QStringLiteral("Invalid login or password."));
    } else if (panel == u"Panel2") {
        // Close hides the dialog and accepts it; it does not reject it.
        QVERIFY(!m_f->isVisible());
        QCOMPARE(m_f->result(), int(QDialog::Accepted));
    } else if (panel == u"Panel3") {
        QCOMPARE(m_f->PageControl1->currentWidget(), m_f->tbRegister);
    } else {
        QCOMPARE(m_dialogs->messages(), QStringList {QStringLiteral("Enter your email above")});
    }
}

void TstLoginF::closeAndCancel()
{
    // The click is queued to run inside exec()'s event loop. Close ends exec() with Accepted,
    // while Cancel on the Register page ends the second exec() with Rejected.
    QTimer::singleShot(0, [&] { QTest::mouseClick(m_f->Panel2, Qt::LeftButton); });
    QCOMPARE(m_f->exec(), int(QDialog::Accepted));
    QTimer::singleShot(0, [&] {
        m_f->Panel3Click();
        QTest::mouseClick(m_f->Button1, Qt::LeftButton);
    });
    QCOMPARE(m_f->exec(), int(QDialog::Rejected));
}

namespace {
// The result colour is read from the label's WindowText role; the test below expects red for a
// refusal and green for a success.
QColor textColour(const QLabel *l)
{
    return l->palette().color(QPalette::WindowText);
}
} // namespace

void TstLoginF::refusedThenAcceptedLogin()
{
    needService();
    // The account is created directly through BackendlessRegister; an empty return string means
    // the service accepted it.
    QCOMPARE(BackendlessRegister(QStringLiteral("ann@example.com"), QStringLiteral("Right 1"),
                 QStringLiteral("Ann Smith"), QStringLiteral("tag")),
        QString());
    m_f->show();
    m_f->edEmail->setText(QStringLiteral("ann@example.com"));
    m_f->edPassword->setText(QStringLiteral("wrong"));
    QTest::mouseClick(m_f->pnLogin, Qt::LeftButton);
    QTRY_VERIFY(!m_f->busy());
    QVERIFY(m_f->lbLoginResult->isVisible());
    QCOMPARE(m_f->lbLoginResult->text(), QStringLiteral("Invalid login or password."));
    QCOMPARE(textColour(m_f->lbLoginResult), QColor(255, 0, 0));
    // A refused login stores nothing in the settings.
    QVERIFY(testSettings.Email.isEmpty());

    // The second click hides the red text before the service answers.
    bool hiddenFirst = false;
    QString textWhenHidden;
    // The filter records the first Hide event of the result label and the text at that moment.
    // This proves the old red text is hidden before the new answer replaces it. It returns false
    // so the label still handles the event.
    struct HideSpy : QObject
    {
        std::function<void()> f;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Hide)
                f();
            return false;
        }
    } spy;
    spy.f = [&] {
        hiddenFirst = true;
        textWhenHidden = m_f->lbLoginResult->text();
    };
    m_f->lbLoginResult->installEventFilter(&spy);
    m_f->edPassword->setText(QStringLiteral("Right 1"));
    QTest::mouseClick(m_f->pnLogin, Qt::LeftButton);
    QTRY_VERIFY(!m_f->busy());
    // The filter is removed before the spy goes out of scope.
    m_f->lbLoginResult->removeEventFilter(&spy);
    QVERIFY(hiddenFirst);
    QCOMPARE(textWhenHidden, QStringLiteral("Invalid login or password."));
    QVERIFY(m_f->lbLoginResult->isVisible());
    QCOMPARE(m_f->lbLoginResult->text(), QStringLiteral("Login Successful"));
    QCOMPARE(textColour(m_f->lbLoginResult), QColor(0, 128, 0));
    QVERIFY(m_dialogs->requests().empty()); // no message box for a log-in
    QVERIFY(m_f->isVisible()); // the user closes it
    // The settings are reloaded from storage, so the check covers what was saved and not only what
    // is in memory.
    testSettings.Load();
    QCOMPARE(testSettings.Email, QStringLiteral("ann@example.com"));
    QCOMPARE(testSettings.Name, QStringLiteral("Ann Smith"));

    // Shown again: the account just used, no result.
    m_f->hide();
    m_f->show();
    QCOMPARE(m_f->edEmail->text(), QStringLiteral("ann@example.com"));
    QCOMPARE(m_f->edPassword->text(), QStringLiteral("Right 1"));
    QVERIFY(m_f->lbLoginResult->isHidden());
    // A default-constructed TTagSettings is loaded from storage, so the NewUser flag that is
    // checked comes from storage alone.
    testSettings = TTagSettings();
    testSettings.Load();
    QVERIFY(!testSettings.NewUser);
}

// Against an account service that never answers, the dialog keeps answering while it waits,
// and Cancel ends the wait at once; closing the dialog does too.
void TstLoginF::loginWaitsBesideTheDialog()
{
    QFETCH(bool, byClosing);
    SilentServer server;
    QVERIFY(server.ok());
    // The path after the server address is "/APP/KEY". The silent server accepts the request but
    // never answers.
    qputenv("KESTRUN_ACCOUNTS_URL", server.url() + "/APP/KEY");
    m_f->show();
    m_f->edEmail->setText(QStringLiteral("ann@example.com"));
    m_f->edPassword->setText(QStringLiteral("x"));
    int ticks = 0;
    QTimer timer;
    // The timer ticks every 20 ms. If the login wait blocked the event loop, few ticks would
    // arrive. Half a second allows about 25 ticks, and at least 10 are required.
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    QTest::mouseClick(m_f->pnLogin, Qt::LeftButton);
    QVERIFY(m_f->busy());
    QTest::qWait(500);
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    QVERIFY(m_f->busyRow->isVisible());
    QCOMPARE(m_f->busyText->text(), QStringLiteral("Logging in ..."));
    // Other controls take no click meanwhile.
    QTest::mouseClick(m_f->Panel3, Qt::LeftButton);
    QCOMPARE(m_f->PageControl1->currentWidget(), m_f->tbLogin);
    QElapsedTimer t;
    t.start();
    if (byClosing) {
        // Rejecting the dialog is the "closed" row. It must end the wait at once, with no timed
        // wait like the Cancel branch.
        m_f->reject();
        QVERIFY(!m_f->isVisible());
    } else {
        QTest::mouseClick(m_f->busyCancelButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!m_f->busy(), 2000);
        QCOMPARE(m_f->lbLoginResult->text(),
            QStringLiteral("Cancelled before the account service answered."));
    }
    QVERIFY(!m_f->busy());
    // Both ways must finish within 2 seconds, although the server would never answer.
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(m_f->busyRow->isHidden());
    testSettings.Load();
    // NewUser is still set, so the cancelled login saved nothing.
    QVERIFY(testSettings.NewUser);
}

void TstLoginF::loginWaitsBesideTheDialog_data()
{
    QTest::addColumn<bool>("byClosing");
    QTest::newRow("Cancel") << false;
    QTest::newRow("closed") << true;
}

void TstLoginF::signUpAccepted_data()
{
    QTest::addColumn<QString>("name");
    // Both names pass the first-and-last-name check: a double blank between words, and three
    // words.
    QTest::newRow("two words, two blanks") << "Ann  Smith";
    QTest::newRow("three words") << "Ann B Smith";
}

void TstLoginF::signUpAccepted()
{
    QFETCH(QString, name);
    needService();
    m_f->show();
    QTest::mouseClick(m_f->Panel3, Qt::LeftButton);
    const QString email = QStringLiteral("new.farmer@example.com");
    // keyClicks types real key presses, so the fields also go through the dialog's key handling.
    QTest::keyClicks(m_f->edRegEmail, email);
    QTest::keyClicks(m_f->edRegPassword, QStringLiteral("Pw 1"));
    QTest::keyClicks(m_f->EdRegPasswordConfirm, QStringLiteral("Pw 1"));
    QTest::keyClicks(m_f->edRegName, name);
    QTest::mouseClick(m_f->btSignup, Qt::LeftButton);
    QTRY_VERIFY(!m_f->busy());
    QCOMPARE(m_dialogs->messages(),
        QStringList {QStringLiteral("Registration created. Open the confirmation email (might be "
                                    "in your spam or junk folder) and click the confirmation "
                                    "link.")});
    // The name is stored exactly as typed, double blank included, with "tag" as partnerid.
    const QJsonObject props
        = m_service->storedUser(email).value(QStringLiteral("properties")).toObject();
    QCOMPARE(props.value(QStringLiteral("name")).toString(), name);
    QCOMPARE(props.value(QStringLiteral("partnerid")).toString(), QStringLiteral("tag"));
    // Back on the Login page with the new account filled in, not yet logged in.
    QCOMPARE(m_f->PageControl1->currentWidget(), m_f->tbLogin);
    QCOMPARE(m_f->edEmail->text(), email);
    QCOMPARE(m_f->edPassword->text(), QStringLiteral("Pw 1"));
    // Signing up fills the Login page but does not log in: the settings email stays empty and no
    // result is shown.
    QVERIFY(testSettings.Email.isEmpty());
    QVERIFY(m_f->lbLoginResult->isHidden());
}

void TstLoginF::signUpRefusedKeepsThePage()
{
    needService();
    // The address is registered first, so the dialog's sign-up for the same address is refused.
    QCOMPARE(BackendlessRegister(QStringLiteral("ann@example.com"), QStringLiteral("a"),
                 QStringLiteral("Ann Smith"), QStringLiteral("tag")),
        QString());
    m_f->show();
    m_f->Panel3Click();
    m_f->edRegEmail->setText(QStringLiteral("ann@example.com"));
    m_f->edRegPassword->setText(QStringLiteral("b"));
    m_f->EdRegPasswordConfirm->setText(QStringLiteral("b"));
    m_f->edRegName->setText(QStringLiteral("Ann Other"));
    QTest::mouseClick(m_f->btSignup, Qt::LeftButton);
    QTRY_VERIFY(!m_f->busy());
    const QStringList shown = m_dialogs->messages();
    QCOMPARE(shown.size(), 1);
    // The expected text is obtained by repeating the same registration through
    // BackendlessRegister, which returns the service's refusal reason. The dialog shows that
    // reason unchanged as its only message.
    QCOMPARE(shown.first(),
        BackendlessRegister(QStringLiteral("ann@example.com"), QStringLiteral("b"),
            QStringLiteral("Ann Other"), "tag"));
    QVERIFY(!shown.first().isEmpty());
    QCOMPARE(m_f->PageControl1->currentWidget(), m_f->tbRegister);
    QCOMPARE(m_f->edRegName->text(), QStringLiteral("Ann Other"));
    // A refused sign-up does not copy the address to the Login page.
    QVERIFY(m_f->edEmail->text().isEmpty());
}

void TstLoginF::passwordResetSendsTheLowerCasedLoginAddress()
{
    needService();
    QCOMPARE(BackendlessRegister(QStringLiteral("ann@example.com"), QStringLiteral("a"),
                 QStringLiteral("Ann Smith"), QStringLiteral("tag")),
        QString());
    m_f->show();
    m_f->Panel3Click();
    // A different address on the Register page shows that the reset uses only the Login page's
    // field.
    m_f->edRegEmail->setText(QStringLiteral("other@example.com"));
    m_f->PageControl1->setCurrentWidget(m_f->tbLogin);
    m_f->edEmail->setText(QStringLiteral("ANN@Example.COM"));
    QTest::mouseClick(m_f->Panel4, Qt::LeftButton);
    QTRY_VERIFY(!m_f->busy());
    QCOMPARE(m_dialogs->messages(),
        QStringList {QStringLiteral("Check your email - including your spam or junk folder - for "
                                    "the password reset link")});

    // What reached the service: the Login page's address, lower-cased.
    FaultServer server;
    // The FaultServer answers every request with status 200 and an empty body, so the reset
    // succeeds. Its recorded request shows the exact path that was sent.
    server.setHandler(FaultServer::status(200, ""));
    qputenv("KESTRUN_ACCOUNTS_URL", server.url() + "/APP/KEY");
    QTest::mouseClick(m_f->Panel4, Qt::LeftButton);
    QTRY_VERIFY(!m_f->busy());
    QCOMPARE(server.requests().size(), size_t(1));
    QCOMPARE(QString::fromStdString(server.requests().front().path),
        QStringLiteral("/APP/KEY/users/restorepassword/ann@example.com"));
}

void TstLoginF::passwordResetRefused()
{
    needService();
    m_f->show();
    m_f->edEmail->setText(QStringLiteral("nobody@example.com"));
    QTest::mouseClick(m_f->Panel4, Qt::LeftButton);
    QTRY_VERIFY(!m_f->busy());
    // The expected reason is obtained by sending the same reset directly. The dialog must show it
    // behind the prefix "Error : ".
    const QString reason = BackendlessRestorePassword(QStringLiteral("nobody@example.com"));
    QVERIFY(!reason.isEmpty());
    QCOMPARE(m_dialogs->messages(), QStringList {QStringLiteral("Error : ") + reason});
}

KESTRUN_UI_TEST_MAIN(TstLoginF)
#include "tst_loginf.moc"
