#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class TClickImage;
class TClickPanel;
struct SyncProgress;

// The Home page: the welcome line, the counts, and Collect Scans with its progress, Cancel and
// result line.
class HomePage : public QWidget
{
    Q_OBJECT
public:
    explicit HomePage(QWidget *parent = nullptr);

    void showWelcome(bool newUser, const QString &name);
    void showStatus(const QString &line);
    // Collect Scans logging in: the line says so, Cancel appears.
    void showLoggingIn();
    // Collect Scans merging: the button says so, the progress bar appears.
    void showCollecting();
    void showCollectProgress(const SyncProgress &p);
    // Cancel pressed: the run ends after the session being written.
    void showCancelling();
    // The run is over (its result line follows, or not).
    void showCollectDone();
    // The result line of a Collect Scans beside the button, in red when it failed.
    void showCollectResult(const QString &text, bool failed);
    void hideCollectResult();

    QWidget *header = nullptr;
    QLabel *welcome = nullptr;
    QLabel *status = nullptr;
    TClickPanel *collectButton = nullptr;
    QProgressBar *collectProgress = nullptr;
    QPushButton *cancelCollectButton = nullptr; // shown while Collect Scans runs
    QLabel *collectResult = nullptr;
    QLabel *introLine1 = nullptr, *introLine2 = nullptr;
    TClickImage *cattleImage = nullptr;

signals:
    void collectRequested();
    void cancelRequested();

private:
    QHBoxLayout *m_resultRow = nullptr; // the Collect Scans button and its result line
};
