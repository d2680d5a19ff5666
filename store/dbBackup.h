#pragma once

#include <QDate>
#include <QString>

// Copies of the local store: made while it is in use, encrypted as the store is, checked
// before one replaces it. None of these needs the process-wide connection.

// Writes a consistent copy of the store into copyFile through SQLite's online backup, with
// the store's key: other programs may go on writing meanwhile, and the store is only read.
// The copy appears under its name only once whole and checked; on failure none is left and
// *error says why.
bool dbBackup(const QString &dbFileName, const QString &copyFile, QString *error);

// Why the file is no whole copy of a Kestrun store (it does not open with our key, fails
// PRAGMA integrity_check, or lacks our tables); empty when it is one.
QString dbCheckCopy(const QString &copyFile);

// Replaces the store's contents with a checked copy, through SQLite, so that a program with
// the store open sees the change whole. The store as it was is first copied beside it
// (*keptFile). A copy that fails its check, a keeping copy that cannot be written, a full disk
// or a running Collect Scans leave the store as it was.
bool dbRestore(
    const QString &dbFileName, const QString &copyFile, QString *keptFile, QString *error);

// The copy of the day beside the store (scans.db.daily-YYYY-MM-DD), made when there is none
// yet; the daily copies of more than seven days back are removed. True when there is one.
bool dbDailyBackup(
    const QString &dbFileName, QString *error, const QDate &today = QDate::currentDate());
inline constexpr int kDailyBackupsKept = 7;

// A copy before a change that cannot be undone (what: "upgrade", "removepass"), named
// scans.db.before-WHAT-YYYYMMDD-HHMMSS.
bool dbBackupBefore(
    const QString &dbFileName, const QString &what, QString *copyFile, QString *error);
