/*
 * Copies, checks and restores the local SQLite store, each file through a connection of its own. A
 * file is opened the way the program opens it: plain when it starts with SQLite's plain header,
 * otherwise keyed with the build's password, and then read once to prove that it can be read.
 * dbBackup writes to a private ".part" file, copies every page with SQLite's online backup,
 * flushes the file, checks its integrity and only then renames it into place. dbRestore checks the
 * copy, keeps the current store as a ".replaced-" copy, and copies the pages back over it.
 * dbDailyBackup and dbBackupBefore name their copies by date or by time and go through dbBackup.
 */
#include "dbBackup.h"

#include "qzConfig.h"
#include "qzSQL.h"
#include "qzUtils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A connection of its own, closed on every path out.
struct Db
{
    sqlite3 *db = nullptr;
    // Set by setKey; dbBackup keys the copy only when the source is keyed, and dbRestore compares
    // copy and store by it.
    bool keyed = false;
    ~Db()
    {
        if (db)
            sqlite3_close_v2(db);
    }
    QString message() const
    {
        // sqlite3_open_v2 leaves the handle null only when it could not allocate one.
        return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    }
};

bool isPlainSqliteFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be read, or is shorter than 16 bytes, is not plain, so it is opened with
    // the key.
    return f.open(QIODevice::ReadOnly) && f.read(16) == QByteArray("SQLite format 3\0", 16);
}

bool exec(sqlite3 *db, const QString &sql)
{
    // Any rows are discarded; only whether the statement succeeded counts.
    return sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// One column of each row as text; false when the statement failed.
bool column(sqlite3 *db, const QString &sql, QStringList *values, int index = 0)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
        return false;
    int rc;
    // A NULL value is read from a null pointer and becomes a null string.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        *values << QString::fromUtf8(
            reinterpret_cast<const char *>(sqlite3_column_text(stmt, index)));
    sqlite3_finalize(stmt);
    // True only when stepping reached the end; an error partway leaves the rows read so far and
    // returns false.
    return rc == SQLITE_DONE;
}

bool setKey(Db &d)
{
    QString password = QString::fromLatin1(KESTRUN_DB_PASSWORD);
    // Single quotes are doubled so that none can end the SQL literal: a'b becomes 'a''b'.
    password.replace(QLatin1Char('\''), QLatin1String("''"));
    d.keyed = exec(d.db, QStringLiteral("PRAGMA key = '%1'").arg(password));
    return d.keyed;
}

// Opens an existing store or copy as the program does: with our key, or plain when its
// password was removed. Empty when it opened and reads.
QString openExisting(Db &d, const QString &path, int flags)
{
    if (!QFileInfo(path).isFile())
        return QStringLiteral("%1 does not exist").arg(path);
    const bool plain = isPlainSqliteFile(path);
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &d.db, flags, nullptr) != SQLITE_OK)
        return QStringLiteral("%1 cannot be opened: %2").arg(path, d.message());
    if (!plain && !setKey(d))
        return QStringLiteral("%1 cannot be opened: %2").arg(path, d.message());
    sqlite3_busy_timeout(d.db, 5000);
    QStringList n;
    // Opening reads nothing, so this first read is what shows a wrong key or a file that is not a
    // database.
    if (!column(d.db, QStringLiteral("SELECT count(*) FROM sqlite_master"), &n))
        return QStringLiteral("%1 cannot be read: %2").arg(path, d.message());
    return {};
}

// Copies every page of from into to in one step: the source is read in one read transaction
// (a consistent state, whatever other connections write), the target written in one write
// transaction (whole, or rolled back).
QString copyPages(Db &from, Db &to)
{
    // Errors of the init are reported by the destination connection, so its message is used.
    sqlite3_backup *b = sqlite3_backup_init(to.db, "main", from.db, "main");
    if (!b)
        return to.message();
    int rc;
    // Busy or locked steps are retried up to 50 times, 100 ms apart, so it gives up after about 5
    // seconds of waiting.
    for (int tries = 0;; ++tries) {
        // -1 copies all remaining pages in one step.
        rc = sqlite3_backup_step(b, -1);
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || tries >= 50)
            break;
        sqlite3_sleep(100);
    }
    // The backup object is released on every path, while rc keeps the step's result.
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE)
        return QString::fromUtf8(sqlite3_errstr(rc)) + QStringLiteral(" (") + to.message()
            + QLatin1Char(')');
    return {};
}

QString stampNow()
{
    // Local time to the second, as digits with one dash, so that stamps sort in time order.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

} // namespace

namespace {
QString checkIntegrity(Db &d, const QString &copyFile)
{
    if (QString why = openExisting(d, copyFile, SQLITE_OPEN_READONLY); !why.isEmpty())
        return why;
    QStringList verdict;
    // The check returns the single row "ok" for a whole file; otherwise the first problem it
    // reports is named.
    if (!column(d.db, QStringLiteral("PRAGMA integrity_check"), &verdict))
        return QStringLiteral("%1 cannot be checked: %2").arg(copyFile, d.message());
    if (verdict != QStringList {QStringLiteral("ok")})
        return QStringLiteral("%1 is damaged (%2)").arg(copyFile, verdict.value(0));
    return {};
}
} // namespace

QString dbCheckCopy(const QString &copyFile)
{
    Db d;
    if (QString why = checkIntegrity(d, copyFile); !why.isEmpty())
        return why;
    // The tables of the records, with the columns that say which record a row is.
    const std::pair<const char *, const char *> needed[]
        = {{"ScanSession", "Uid"}, {"Scan", "SessionUid"}, {"Lookup", "Eid"}};
    for (const auto &[table, key] : needed) {
        QStringList columns;
        // Column 1 of table_info is the column name. A missing table gives no rows, so its key is
        // not found and the copy is refused.
        column(d.db, QStringLiteral("PRAGMA table_info(\"%1\")").arg(table), &columns, 1);
        if (!columns.contains(QLatin1String(key), Qt::CaseInsensitive))
            return QStringLiteral("%1 is no copy of a Kestrun database (it has no table %2)")
                .arg(copyFile, QLatin1String(table));
    }
    return {};
}

bool dbBackup(const QString &dbFileName, const QString &copyFile, QString *error)
{
    // The copy is written under another name, so copyFile never holds a half-written copy.
    const QString part = copyFile + QStringLiteral(".part");
    auto fail = [&](const QString &why) {
        dbRemoveWithJournals(part);
        if (error)
            *error = QStringLiteral("No copy of the local database was made: %1.").arg(why);
        return false;
    };
    Db from;
    if (QString why = openExisting(from, dbFileName, SQLITE_OPEN_READWRITE); !why.isEmpty())
        return fail(why);
    // A part file left from an earlier run is removed before the new one is made.
    dbRemoveWithJournals(part);
    // Readable by the user only before anything is written to it.
    if (!makePrivateFile(part))
        return fail(QStringLiteral("%1 cannot be created").arg(part));
    {
        Db to;
        if (sqlite3_open_v2(
                QFile::encodeName(part).constData(), &to.db, SQLITE_OPEN_READWRITE, nullptr)
                != SQLITE_OK
            || (from.keyed && !setKey(to)))
            return fail(QStringLiteral("%1 cannot be written: %2").arg(part, to.message()));
        if (QString why = copyPages(from, to); !why.isEmpty())
            return fail(QStringLiteral("%1 could not be written whole: %2").arg(part, why));
        // The copy stands alone: no log beside it.
        exec(to.db, QStringLiteral("PRAGMA journal_mode = DELETE"));
    }
    if (!dbSyncPath(part, false))
        return fail(QStringLiteral("%1 could not be flushed to disk").arg(part));
    // Whole as the store was; whether that is Kestrun's is for a restore to ask.
    if (Db check; !checkIntegrity(check, part).isEmpty())
        return fail(QStringLiteral("the copy %1 did not pass its check").arg(part));
    QFile::remove(part + QStringLiteral("-journal"));
    // rename replaces an existing copyFile in one step.
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(copyFile).constData()) != 0)
        return fail(QStringLiteral("%1 cannot be written").arg(copyFile));
    // The directory is synced as well, so that the rename itself lasts.
    dbSyncPath(QFileInfo(copyFile).absolutePath(), true);
    return true;
}

bool dbRestore(
    const QString &dbFileName, const QString &copyFile, QString *keptFile, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("The local database was left as it was: %1.").arg(why);
        return false;
    };
    // A Collect Scans writing meanwhile would mix its sessions into the restored ones.
    QLockFile collect(dbFileName + QStringLiteral(".collect-lock"));
    // A stale time of 0 keeps the lock from being broken by age. Only a lock held elsewhere
    // refuses the restore; any other lock error lets it go on.
    collect.setStaleLockTime(0);
    if (!collect.tryLock(3000) && collect.error() == QLockFile::LockFailedError)
        return fail(QStringLiteral("a Collect Scans is running on it; try again when it has "
                                   "finished"));
    // The copy is checked before anything of the store is touched.
    if (QString why = dbCheckCopy(copyFile); !why.isEmpty())
        return fail(why);
    Db copy;
    if (QString why = openExisting(copy, copyFile, SQLITE_OPEN_READONLY); !why.isEmpty())
        return fail(why);
    // keptFile must not be null; it stays empty when there was no store to keep.
    keptFile->clear();
    if (QFileInfo(dbFileName).isFile()) {
        // The store is kept through dbBackup, so the kept copy is whole and has passed its check
        // before anything is replaced.
        const QString kept = dbFileName + QStringLiteral(".replaced-") + stampNow();
        if (QString why; !dbBackup(dbFileName, kept, &why))
            return fail(
                QStringLiteral("the database it would replace could not be kept (%1)").arg(why));
        *keptFile = kept;
    } else if (!makePrivateFile(dbFileName)) {
        return fail(QStringLiteral("%1 cannot be created").arg(dbFileName));
    }
    Db store;
    if (sqlite3_open_v2(
            QFile::encodeName(dbFileName).constData(), &store.db, SQLITE_OPEN_READWRITE, nullptr)
        != SQLITE_OK)
        return fail(QStringLiteral("%1 cannot be opened: %2").arg(dbFileName, store.message()));
    // An empty new file reads fewer than 16 bytes, so it is not plain and gets the key.
    if (!isPlainSqliteFile(dbFileName) && !setKey(store))
        return fail(QStringLiteral("%1 cannot be opened: %2").arg(dbFileName, store.message()));
    sqlite3_busy_timeout(store.db, 5000);
    // Both must be keyed or both plain; otherwise nothing is copied.
    if (store.keyed != copy.keyed)
        return fail(store.keyed ? QStringLiteral("the copy has no password and the database has")
                                : QStringLiteral("the copy has a password and the database has "
                                                 "none"));
    // The store is written in one transaction, so a failure leaves it as it was.
    if (QString why = copyPages(copy, store); !why.isEmpty())
        return fail(why);
    return true;
}

bool dbDailyBackup(const QString &dbFileName, QString *error, const QDate &today)
{
    const QFileInfo store(dbFileName);
    const QString prefix = store.fileName() + QStringLiteral(".daily-");
    const QDir dir = store.absoluteDir();
    const QRegularExpression daily(QLatin1Char('^') + QRegularExpression::escape(prefix)
        + QStringLiteral("(\\d{4}-\\d{2}-\\d{2})$"));
    for (const QString &name : dir.entryList({prefix + QLatin1Char('*')}, QDir::Files)) {
        const auto m = daily.match(name);
        const QDate day = m.hasMatch() ? QDate::fromString(m.captured(1), Qt::ISODate) : QDate();
        // A copy dated N days before today is removed once N reaches kDailyBackupsKept. Names that
        // do not match the pattern get an invalid date and are kept.
        if (day.isValid() && day.daysTo(today) >= kDailyBackupsKept)
            QFile::remove(dir.filePath(name));
    }
    const QString copy = dir.filePath(prefix + today.toString(Qt::ISODate));
    // A copy already made today, or no store to copy, counts as success with nothing written.
    if (QFileInfo::exists(copy) || !store.isFile())
        return true;
    return dbBackup(dbFileName, copy, error);
}

bool dbBackupBefore(
    const QString &dbFileName, const QString &what, QString *copyFile, QString *error)
{
    *copyFile = dbFileName + QStringLiteral(".before-%1-").arg(what) + stampNow();
    return dbBackup(dbFileName, *copyFile, error);
}
