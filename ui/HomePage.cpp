/*
 * Builds the home page: a header with the welcome line, the clickable cattle picture, and a row
 * holding the Collect Scans panel, a progress bar, a Cancel button and a result label, followed by
 * two intro lines. Clicking the picture or the panel emits collectRequested; Cancel switches the
 * row to its cancelling text and emits cancelRequested. The show methods follow a run from login
 * through progress to its result. The Cancel button's enabled state is shared among them:
 * showCollecting and showCollectProgress overwrite the result text only while it is enabled, so a
 * cancelling text stays.
 */
#include "HomePage.h"

#include "CollectScans.h"
#include "Controls.h"
#include "TApplication.h"
#include "qzLogFile.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

HomePage::HomePage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("homePage"));
    // Lets the style sheet paint the page's background, which a plain QWidget would not draw.
    setAttribute(Qt::WA_StyledBackground);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    header = new QWidget(this);
    header->setObjectName(QStringLiteral("homeHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setFixedHeight(41);
    auto *top = new QHBoxLayout(header);
    top->setContentsMargins(12, 0, 12, 0);
    welcome = new QLabel(header);
    welcome->setTextFormat(Qt::PlainText);
    welcome->setObjectName(QStringLiteral("welcome"));
    top->addWidget(welcome);
    page->addWidget(header);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(12, 12, 12, 12);
    body->setSpacing(18);
    cattleImage = new TClickImage(QStringLiteral(":/icons/cattle.svg"), {120, 200}, this);
    cattleImage->setObjectName(QStringLiteral("cattleImage"));
    cattleImage->setAccessibleName(QStringLiteral("Collect Scans"));
    cattleImage->setCursor(Qt::PointingHandCursor);
    body->addWidget(cattleImage, 0, Qt::AlignTop);

    auto *col = new QVBoxLayout;
    col->setSpacing(10);
    status = new QLabel(this);
    status->setTextFormat(Qt::PlainText);
    status->setObjectName(QStringLiteral("status"));
    col->addWidget(status);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    collectButton = new TClickPanel(QStringLiteral("Collect Scans"), this);
    collectButton->setObjectName(QStringLiteral("collectButton"));
    collectButton->setAlignment(Qt::AlignCenter);
    collectButton->setFixedSize(297, 41);
    // Reached by Tab and pressed by Space, Enter or Return, like a button.
    collectButton->setKeyboardClick(true);
    collectButton->setToolTip(QStringLiteral("Collect Scans (F5)"));
    row->addWidget(collectButton);
    collectProgress = new QProgressBar(this);
    collectProgress->setObjectName(QStringLiteral("collectProgress"));
    collectProgress->setFixedSize(160, 18);
    collectProgress->setTextVisible(false);
    collectProgress->setAccessibleName(QStringLiteral("Collect Scans progress"));
    // Progress and Cancel stay hidden until a collect starts.
    collectProgress->hide();
    row->addWidget(collectProgress);
    cancelCollectButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelCollectButton->setObjectName(QStringLiteral("cancelCollectButton"));
    cancelCollectButton->setAccessibleName(QStringLiteral("Cancel Collect Scans"));
    cancelCollectButton->hide();
    row->addWidget(cancelCollectButton);
    collectResult = new QLabel(this);
    collectResult->setTextFormat(Qt::PlainText);
    collectResult->setObjectName(QStringLiteral("collectResult"));
    collectResult->setAttribute(Qt::WA_StyledBackground);
    collectResult->setMinimumHeight(41);
    row->addWidget(collectResult);
    row->addStretch(1);
    // Kept so showCollectResult can change the result label's stretch in this row.
    m_resultRow = row;
    col->addLayout(row);
    introLine1 = new QLabel(
        QStringLiteral("Collect Scans will collect all new scans from mobile devices, and "), this);
    introLine1->setObjectName(QStringLiteral("introLine1"));
    introLine2 = new QLabel(QStringLiteral("synchronize your account settings."), this);
    introLine2->setObjectName(QStringLiteral("introLine2"));
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(introLine1);
    lines->addWidget(introLine2);
    col->addLayout(lines);
    col->addStretch(1);
    body->addLayout(col, 1);
    page->addLayout(body, 1);

    connect(collectButton, &TClickPanel::clicked, this, &HomePage::collectRequested);
    connect(cattleImage, &TClickImage::clicked, this, &HomePage::collectRequested);
    connect(cancelCollectButton, &QPushButton::clicked, this, [this] {
        // The row shows the cancelling state before the signal reaches its receivers.
        showCancelling();
        emit cancelRequested();
    });
}

void HomePage::showWelcome(bool newUser, const QString &name)
{
    welcome->setText(
        newUser ? QStringLiteral("Welcome New User !") : QStringLiteral("Welcome ") + name);
}

void HomePage::showStatus(const QString &line)
{
    status->setText(line);
}

void HomePage::showLoggingIn()
{
    collectResult->setWordWrap(false);
    // Clears the red failure colour a previous result may have left.
    collectResult->setStyleSheet(QString());
    collectResult->setText(QStringLiteral("Logging in ..."));
    collectResult->show();
    // Enabled means no cancel has been asked for yet; the later show methods read this.
    cancelCollectButton->setEnabled(true);
    cancelCollectButton->show();
    cancelCollectButton->setFocus();
}

void HomePage::showCollecting()
{
    // After a cancel the cancelling text is kept; otherwise the old result or login text is
    // cleared.
    if (cancelCollectButton->isEnabled())
        collectResult->clear();
    collectButton->setText(QStringLiteral("Checking ..."));
    // A 0..1 range at value 0 shows an empty bar until the first progress gives real totals.
    collectProgress->setRange(0, 1);
    collectProgress->setValue(0);
    collectProgress->show();
    // Painted now, not merged with the first progress into one later paint.
    collectButton->repaint();
    collectProgress->repaint();
}

void HomePage::showCollectProgress(const SyncProgress &p)
{
    // qMax keeps the maximum at 1 or more, so a run with 0 sessions shows an empty bar rather than
    // the busy indicator Qt draws for a 0..0 range.
    collectProgress->setRange(0, qMax(1, p.sessionsTotal));
    collectProgress->setValue(p.sessionsDone);
    if (cancelCollectButton->isEnabled())
        collectResult->setText(QStringLiteral("%1 of %2 sessions, %3 scans written")
                                   .arg(p.sessionsDone)
                                   .arg(p.sessionsTotal)
                                   .arg(p.scansWritten));
    // repaint draws at once instead of waiting for the event loop, as showCollecting does.
    collectProgress->repaint();
}

void HomePage::showCancelling()
{
    // Disabled rather than hidden, so the button stays in place while its state marks the cancel
    // for the other show methods.
    cancelCollectButton->setEnabled(false);
    collectResult->setText(QStringLiteral("Cancelling after the session being written ..."));
}

void HomePage::showCollectDone()
{
    // Cancel held the focus and goes away: a keyboard user would be left with none.
    const bool keysHere = cancelCollectButton->hasFocus() || !QApplication::focusWidget();
    collectProgress->hide();
    cancelCollectButton->hide();
    collectButton->setText(QStringLiteral("Collect Scans"));
    // Focus goes to the panel only when it can take focus.
    if (keysHere && collectButton->focusPolicy() != Qt::NoFocus)
        collectButton->setFocus(Qt::OtherFocusReason);
}

void HomePage::hideCollectResult()
{
    collectResult->hide();
}

void HomePage::showCollectResult(const QString &text, bool failed)
{
    // Failures are logged with a prefix; the text shown stays as given.
    if (failed)
        logFailure(QStringLiteral("Collect Scans: ") + text);
    // A line that does not fit beside the button wraps in the room there is (the window keeps
    // its width); a short one stays on one line. All of it is also the tool tip.
    // Room: to the page's margin, less the spacing; the label's padding is 8 px a side.
    const int room = width() - collectButton->geometry().right() - 22;
    // E.g. a page 800 px wide with the button's right edge at 330 gives room 448; a text 440 px
    // wide needs 456 with its padding, so it wraps.
    const bool fits = collectResult->fontMetrics().horizontalAdvance(text) + 16 <= room;
    collectResult->setWordWrap(!fits);
    // A large stretch lets a wrapping label take the row's spare room ahead of the trailing
    // stretch of 1; 0 keeps a fitting label at its own width.
    m_resultRow->setStretchFactor(collectResult, fits ? 0 : 1000);
    collectResult->setText(text);
    collectResult->setToolTip(text);
    // A run that failed in part must not read as a plain result.
    collectResult->setStyleSheet(failed ? QStringLiteral("color: #c00000;") : QString());
    collectResult->show();
}
