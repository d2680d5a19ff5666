#pragma once

#include <QString>
#include <QtGlobal>

// The log for support: warnings and failures always, the debug lines of kestrun.debug when
// asked for, every registered secret masked (withoutSecrets). It is a Qt message handler, so
// every message also goes to standard error as before, masked as well.

// $XDG_STATE_HOME/Kestrun/kestrun.log; by default ~/.local/state/Kestrun/kestrun.log.
QString defaultLogFilePath();

// Installs the handler. The file is made readable by the user only (0600, its folder 0700).
// When a line would take it past cap bytes, it becomes PATH.1 (PATH.1 becomes PATH.2, ... up
// to PATH.keep) and a new file is begun.
void startLogFile(
    const QString &path = defaultLogFilePath(), qint64 cap = 1024 * 1024, int keep = 3);
// Puts the handler that was there before back, for tests.
void stopLogFile();

// The debug lines of kestrun.debug: on, they are shown and written to the log.
void setLogDebugLines(bool on);
bool logDebugLines();

// A failure the user was already told of in words of its own: to the log only.
void logFailure(const QString &text);

// The Account page's choice, remembered in QSettings ($XDG_CONFIG_HOME/Kestrun/Kestrun.conf).
bool savedLogDebugLines();
void saveLogDebugLines(bool on);
