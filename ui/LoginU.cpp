/*
 * Builds the modal log-in dialog with two pages, log-in and register, switched only by its panels
 * and buttons, and sends each account request through one background worker. Each request (log in,
 * password reset, sign up) reads its fields on the dialog's thread and hands a work closure to
 * runRequest, which shows the busy row with Cancel and starts the worker. The answer goes into a
 * shared string that the done closure reads back on the dialog's thread, and an empty answer means
 * success in all three. Every key press of the dialog and its children is filtered, so Escape
 * always closes it, and closing abandons a request on its way. DoLogin keeps one dialog in LoginF
 * and reuses it.
 */
#include "LoginU.h"

#include "BackgroundWork.h"
#include "Controls.h"
#include "Dialogs.h"
#include "TApplication.h"
#include "qzBackendless.h"
#include "qzTagSettings.h"
#include "qzUtils.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

// The one dialog DoLogin reuses; the destructor clears it when that dialog goes, so the next
// DoLogin makes a new one.
TLoginF *LoginF = nullptr;

namespace {
// Selectors match object names set in the constructor and the builders, so a renamed widget loses
// its style; the TClickPanel rules give the panels a button look with hover and focus states.
const char *const kStyle = R"(
#LoginF, #tbLogin, #tbRegister { background: palette(base); }
#Panel1 { background: #000000; color: #ffffff; }
TClickPanel { border: 1px solid #9a9a9a; border-radius: 3px; background: #f4f4f4; color: #000000; }
TClickPanel:hover { background: #e6eef8; }
TClickPanel:focus { border: 1px solid #3070c0; }
#pnLogin { background: #000000; color: #ffffff; font-weight: bold; }
#pnLogin:hover { background: #303030; }
#PageControl1::pane { border: 0; }
#edPassword, #edRegPassword, #EdRegPasswordConfirm { lineedit-password-character: 42; }
)";

// Adds a label, its line edit and a 6-pixel gap to the layout. The label is named after the edit
// with "Label" added (edEmail gives edEmailLabel) and is made its buddy. Password edits hide what
// is typed.
QLineEdit *labelledEdit(
    QWidget *page, QVBoxLayout *l, const char *name, const QString &label, bool password)
{
    auto *lb = new QLabel(label, page);
    lb->setObjectName(QLatin1String(name) + QStringLiteral("Label"));
    auto *ed = new QLineEdit(page);
    ed->setObjectName(QLatin1String(name));
    setLeastHeight(ed, 26);
    if (password)
        ed->setEchoMode(QLineEdit::Password);
    lb->setBuddy(ed);
    l->addWidget(lb);
    l->addWidget(ed);
    l->addSpacing(6);
    return ed;
}

// A TClickPanel that acts as a button: centred caption, at least 34 pixels high, and reached by
// Tab only, not by a click.
TClickPanel *borderedPanel(QWidget *page, const char *name, const QString &caption)
{
    auto *p = new TClickPanel(caption, page);
    p->setObjectName(QLatin1String(name));
    p->setAlignment(Qt::AlignCenter);
    setLeastHeight(p, 34);
    // Space, Enter and Return press it, as a button.
    p->setKeyboardClick(true);
    p->setFocusPolicy(Qt::TabFocus);
    return p;
}
} // namespace

// The checks run in order and the first failure is returned: the email, then a non-empty password
// equal to its confirmation, then the name. The name must give at least two tokens when split on
// spaces, so "Ann Lee" passes and "Ann" fails. An empty password with an empty confirmation fails.
QString registrationProblem(
    const QString &email, const QString &password, const QString &confirmation, const QString &name)
{
    if (!IsValidEmail(email))
        return QStringLiteral("Valid Email required");
    if (password.isEmpty() || password != confirmation)
        return QStringLiteral("Passwords missing or dont match");
    if (GetTokenCount(name, QStringLiteral(" ")) < 2)
        return QStringLiteral("First and last name are required");
    return {};
}

TLoginF::TLoginF(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("LoginF"));
    setWindowTitle(QStringLiteral("Log in"));
    setAttribute(Qt::WA_StyledBackground);
    setFont(windowFont(QStringLiteral("Segoe UI"), 13));
    setModal(true);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The black header bar; its height is fixed, so the page control below takes any extra room.
    Panel1 = new QLabel(QStringLiteral("Login to orvalo"), this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setAlignment(Qt::AlignCenter);
    Panel1->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QFont header = windowFont(QStringLiteral("Segoe UI"), 15);
    header.setBold(true);
    Panel1->setFont(header);
    setLeastHeight(Panel1, 41);
    outer->addWidget(Panel1);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setDocumentMode(true);
    // Pages change only by the panels, never by Tab into the page control.
    PageControl1->setFocusPolicy(Qt::NoFocus);
    PageControl1->tabBar()->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(PageControl1, 1);
    buildLoginPage();
    buildRegisterPage();
    // What the dialog waits for, with Cancel: shown only while a request is on its way.
    busyRow = new QWidget(this);
    busyRow->setObjectName(QStringLiteral("busyRow"));
    auto *busy = new QHBoxLayout(busyRow);
    busy->setContentsMargins(64, 4, 64, 8);
    busyText = new QLabel(busyRow);
    busyText->setObjectName(QStringLiteral("busyText"));
    busyText->setTextFormat(Qt::PlainText);
    busyCancelButton = new QPushButton(QStringLiteral("Cancel"), busyRow);
    busyCancelButton->setObjectName(QStringLiteral("busyCancelButton"));
    busyCancelButton->setAutoDefault(false);
    busy->addWidget(busyText, 1);
    busy->addWidget(busyCancelButton);
    busyRow->hide();
    outer->addWidget(busyRow);
    // The worker is a child of the dialog; runRequest, Cancel, reject and the destructor all act
    // on it.
    m_worker = new TBackgroundWork(this);
    // Cancel only raises the worker's flag; the request ends when the work reads it. The button is
    // disabled so it cannot be pressed again while the done step is awaited.
    connect(busyCancelButton, &QPushButton::clicked, this, [this] {
        m_worker->cancel();
        busyCancelButton->setEnabled(false);
    });
    setStyleSheet(QString::fromLatin1(kStyle));

    // One Tab chain runs over both pages: the log-in fields and panels first, then the register
    // fields. Name comes after Sign Up, and Cancel comes last.
    QWidget::setTabOrder(edEmail, edPassword);
    QWidget::setTabOrder(edPassword, pnLogin);
    QWidget::setTabOrder(pnLogin, Panel2);
    QWidget::setTabOrder(Panel2, Panel3);
    QWidget::setTabOrder(Panel3, Panel4);
    QWidget::setTabOrder(Panel4, edRegEmail);
    QWidget::setTabOrder(edRegEmail, edRegPassword);
    QWidget::setTabOrder(edRegPassword, EdRegPasswordConfirm);
    QWidget::setTabOrder(EdRegPasswordConfirm, btSignup);
    QWidget::setTabOrder(btSignup, edRegName);
    QWidget::setTabOrder(edRegName, Button1);

    // This must come after both pages and the busy row are built. Widgets made later would not be
    // filtered and would not close the dialog on Escape.
    installEventFilter(this);
    for (QWidget *w : findChildren<QWidget *>())
        w->installEventFilter(this);
    // Wrapped lines keep the height they need at the page's usual width.
    const QMargins m = tbRegister->layout()->contentsMargins();
    // The width the labels wrap at is the usual 428-pixel dialog width, or the minimum size hint
    // where that is wider, less the register page's side margins. With the 64-pixel margins it is
    // 428 - 128 = 300 at the usual width.
    const int lineWidth = qMax(428, minimumSizeHint().width()) - m.left() - m.right();
    for (QLabel *l : {Label1, Label2})
        l->setMinimumHeight(l->heightForWidth(lineWidth));
    // As laid out for the usual font; larger where a large system font needs the room.
    resize(QSize(428, 464).expandedTo(minimumSizeHint()));
}

// Abandons any request on its way before the widgets go. LoginF is cleared only when it points to
// this dialog.
TLoginF::~TLoginF()
{
    m_worker->abandon();
    if (LoginF == this)
        LoginF = nullptr;
}

// Lays out the log-in page top to bottom: the email, the password, the Login panel, the result
// line and Close. A stretch then pushes the new-user and forgot-password panels to the bottom.
void TLoginF::buildLoginPage()
{
    tbLogin = new QWidget;
    tbLogin->setObjectName(QStringLiteral("tbLogin"));
    tbLogin->setAttribute(Qt::WA_StyledBackground);
    PageControl1->addTab(tbLogin, QStringLiteral("Login"));
    auto *l = new QVBoxLayout(tbLogin);
    l->setContentsMargins(64, 22, 64, 18);
    l->setSpacing(3);
    edEmail = labelledEdit(tbLogin, l, "edEmail", QStringLiteral("EMail"), false);
    edPassword = labelledEdit(tbLogin, l, "edPassword", QStringLiteral("Password"), true);
    l->addSpacing(4);
    pnLogin = borderedPanel(tbLogin, "pnLogin", QStringLiteral("Login"));
    l->addWidget(pnLogin);
    lbLoginResult = new QLabel(tbLogin);
    lbLoginResult->setTextFormat(Qt::PlainText);
    lbLoginResult->setObjectName(QStringLiteral("lbLoginResult"));
    lbLoginResult->setAlignment(Qt::AlignCenter);
    lbLoginResult->setWordWrap(true);
    lbLoginResult->setMinimumHeight(36);
    l->addWidget(lbLoginResult);
    Panel2 = borderedPanel(tbLogin, "Panel2", QStringLiteral("Close"));
    Panel2->setCursor(Qt::ArrowCursor);
    l->addWidget(Panel2);
    l->addStretch(1);
    Panel3 = borderedPanel(tbLogin, "Panel3", QStringLiteral("I'm a new user "));
    l->addWidget(Panel3);
    l->addSpacing(8);
    Panel4 = borderedPanel(tbLogin, "Panel4", QStringLiteral("Forgot my Password"));
    l->addWidget(Panel4);

    connect(pnLogin, &TClickPanel::clicked, this, &TLoginF::pnLoginClick);
    connect(Panel2, &TClickPanel::clicked, this, &TLoginF::Panel2Click);
    connect(Panel3, &TClickPanel::clicked, this, &TLoginF::Panel3Click);
    connect(Panel4, &TClickPanel::clicked, this, &TLoginF::Panel4Click);
}

// The register page: the help text, four labelled edits, a note on the confirmation email, then
// Sign Up and Cancel side by side.
void TLoginF::buildRegisterPage()
{
    tbRegister = new QWidget;
    tbRegister->setObjectName(QStringLiteral("tbRegister"));
    tbRegister->setAttribute(Qt::WA_StyledBackground);
    PageControl1->addTab(tbRegister, QStringLiteral("Register"));
    auto *l = new QVBoxLayout(tbRegister);
    l->setContentsMargins(64, 14, 64, 14);
    l->setSpacing(3);
    Label1 = new QLabel(
        QStringLiteral("Please enter all information and click \"Register\"."), tbRegister);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    l->addWidget(Label1);
    l->addSpacing(6);
    edRegEmail
        = labelledEdit(tbRegister, l, "edRegEmail", QStringLiteral("Your EMail address"), false);
    edRegPassword
        = labelledEdit(tbRegister, l, "edRegPassword", QStringLiteral("Create a password"), true);
    EdRegPasswordConfirm = labelledEdit(tbRegister, l, "EdRegPasswordConfirm",
        QStringLiteral("Enter password again to confirm"), true);
    edRegName = labelledEdit(
        tbRegister, l, "edRegName", QStringLiteral("Your Name (First and Last)"), false);
    Label2 = new QLabel(
        QStringLiteral("You will receive a confirmation email to complete the registration. "),
        tbRegister);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setWordWrap(true);
    l->addWidget(Label2);
    l->addSpacing(4);
    auto *buttons = new QHBoxLayout;
    btSignup = new QPushButton(QStringLiteral("Sign Up"), tbRegister);
    btSignup->setObjectName(QStringLiteral("btSignup"));
    Button1 = new QPushButton(QStringLiteral("Cancel"), tbRegister);
    Button1->setObjectName(QStringLiteral("Button1"));
    // Enter starts nothing: no button is the default one.
    for (QPushButton *b : {btSignup, Button1}) {
        b->setAutoDefault(false);
        b->setDefault(false);
        setLeastHeight(b, 30);
    }
    buttons->addWidget(btSignup);
    buttons->addWidget(Button1);
    l->addLayout(buttons);
    l->addStretch(1);

    connect(btSignup, &QPushButton::clicked, this, &TLoginF::btSignupClick);
    connect(Button1, &QPushButton::clicked, this, &TLoginF::Button1Click);
}

void TLoginF::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // Only a show the program asks for resets the dialog, not one sent by the window system.
    if (!e->spontaneous())
        FormShow();
}

// Each reset hides the tab bar, returns to the log-in page and reloads the saved email and
// password from the settings file, so a saved log-in is offered again. The last result line is
// hidden.
void TLoginF::FormShow()
{
    PageControl1->tabBar()->hide();
    PageControl1->setCurrentWidget(tbLogin);
    TTagSettings settings;
    settings.Load();
    edEmail->setText(settings.Email);
    edPassword->setText(settings.Password);
    lbLoginResult->hide();
}

bool TLoginF::busy() const
{
    return m_worker->running();
}

void TLoginF::runRequest(const QString &what,
    std::function<void(const std::atomic<bool> *cancel)> work, std::function<void()> done)
{
    busyText->setText(what);
    busyCancelButton->setEnabled(true);
    // The control pressed gets the focus back afterwards, as if the wait had not been.
    const QPointer<QWidget> pressed = focusWidget();
    busyRow->show();
    busyCancelButton->setFocus();
    // The flag pointer is taken before start and captured by value, so the work reaches it without
    // touching the dialog; the work passes it on to the service call.
    const std::atomic<bool> *cancel = m_worker->cancelFlag();
    m_worker->start([work = std::move(work), cancel] { work(cancel); },
        [this, pressed, done = std::move(done)] {
            if (pressed)
                pressed->setFocus();
            busyRow->hide();
            done();
        },
        {busyCancelButton});
}

void TLoginF::reject()
{
    // Closed while a request is on its way: it ends at once, its answer is not waited for.
    m_worker->abandon();
    // The row is hidden here because the abandoned request's done step, which would hide it, is
    // not waited for.
    busyRow->hide();
    QDialog::reject();
}

bool TLoginF::eventFilter(QObject *watched, QEvent *event)
{
    // Sees every key press of the dialog and its children before its target does. Escape is
    // consumed; any other key goes on.
    if (event->type() == QEvent::KeyPress && FormKeyPress(static_cast<QKeyEvent *>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

bool TLoginF::FormKeyPress(QKeyEvent *e)
{
    if (e->key() != Qt::Key_Escape)
        return false;
    // Escape goes through reject, so it closes the dialog even from a line edit and also abandons
    // a request on its way.
    reject();
    return true;
}

void TLoginF::keyPressEvent(QKeyEvent *e)
{
    // Enter and Return do nothing here; QDialog would press a default button.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TLoginF::pnLoginClick()
{
    lbLoginResult->hide();
    const QString email = edEmail->text();
    const QString password = edPassword->text();
    // Blank or whitespace-only fields start nothing and show nothing; otherwise the fields are
    // sent as typed, untrimmed.
    if (email.trimmed().isEmpty() || password.trimmed().isEmpty())
        return;
    // The log-in is saved to the settings file; whoever opened the dialog reads it again.
    auto settings = std::make_shared<TTagSettings>();
    // The settings are loaded on the dialog's thread and shared with the work, which hands them to
    // the logon call. The answer is shared so the done step reads what the work wrote.
    settings->Load();
    auto answer = std::make_shared<QString>();
    runRequest(
        QStringLiteral("Logging in ..."),
        [settings, answer, email, password](const std::atomic<bool> *cancel) {
            *answer = BackendlessLogon(*settings, email, password, nullptr, cancel);
        },
        [this, answer] { showLoginResult(*answer); });
}

void TLoginF::showLoginResult(const QString &result)
{
    QPalette pal = lbLoginResult->palette();
    // An empty result is a success, shown in green; any other result is the service's message,
    // shown in red.
    if (result.isEmpty()) {
        lbLoginResult->setText(QStringLiteral("Login Successful"));
        pal.setColor(QPalette::WindowText, QColor(0, 128, 0));
    } else {
        lbLoginResult->setText(result);
        pal.setColor(QPalette::WindowText, QColor(255, 0, 0));
    }
    lbLoginResult->setPalette(pal);
    lbLoginResult->show();
}

void TLoginF::Panel2Click()
{
    // Close accepts, while Cancel and Escape reject; DoLogin returns nothing, so its caller does
    // not see which happened.
    accept();
}

void TLoginF::Panel3Click()
{
    PageControl1->setCurrentWidget(tbRegister);
}

void TLoginF::Panel4Click()
{
    DoRestorePassword();
}

void TLoginF::DoRestorePassword()
{
    // The address is lowered before it is checked and sent. An invalid one only prompts the user
    // and sends no request.
    const QString email = edEmail->text().toLower();
    if (!IsValidEmail(email)) {
        ShowMessage(QStringLiteral("Enter your email above"));
        return;
    }
    auto answer = std::make_shared<QString>();
    runRequest(
        QStringLiteral("Asking for a password reset ..."),
        [answer, email](const std::atomic<bool> *cancel) {
            *answer = BackendlessRestorePassword(email, cancel);
        },
        [answer] {
            if (answer->isEmpty())
                ShowMessage(QStringLiteral("Check your email - including your spam or junk folder "
                                           "- for the password reset link"));
            else
                ShowMessage(QStringLiteral("Error : ") + *answer);
        });
}

bool TLoginF::RegistrationReady()
{
    // On a problem, shows it and returns false; otherwise returns true and shows nothing.
    const QString problem = registrationProblem(
        edRegEmail->text(), edRegPassword->text(), EdRegPasswordConfirm->text(), edRegName->text());
    if (problem.isEmpty())
        return true;
    ShowMessage(problem);
    return false;
}

void TLoginF::btSignupClick()
{
    if (!RegistrationReady())
        return;
    auto answer = std::make_shared<QString>();
    // The fields are copied on the dialog's thread; the done step uses the email and password
    // copies to fill the log-in page.
    const QString email = edRegEmail->text(), password = edRegPassword->text(),
                  name = edRegName->text();
    runRequest(
        QStringLiteral("Signing up ..."),
        [answer, email, password, name](const std::atomic<bool> *cancel) {
            *answer = BackendlessRegister(
                email, password, name, QStringLiteral("tag"), nullptr, cancel);
        },
        [this, answer, email, password] {
            // A non-empty answer is the service's error: it is shown and the page stays on
            // Register.
            if (!answer->isEmpty()) {
                ShowMessage(*answer);
                return;
            }
            ShowMessage(QStringLiteral("Registration created. Open the confirmation email (might "
                                       "be in your spam or junk folder) and click the "
                                       "confirmation link."));
            // After a sign-up the log-in page gets the new email and password, so once the account
            // is confirmed the user only presses Login.
            edEmail->setText(email);
            edPassword->setText(password);
            PageControl1->setCurrentWidget(tbLogin);
        });
}

void TLoginF::Button1Click()
{
    // Cancel on the register page closes the whole dialog; it does not go back to the log-in page.
    reject();
}

void DoLogin(QWidget *parent)
{
    // The dialog is made only on the first call; later calls reuse it with the parent given then.
    // exec blocks until it closes, and FormShow refills the fields on each exec.
    if (!LoginF)
        LoginF = new TLoginF(parent);
    LoginF->exec();
}
