#pragma once

#include "ScanRecords.h"

#include <QHash>
#include <QString>

#include <memory>
#include <span>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

// Raised by ColumnExists when its statement cannot run.
class ESQLError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A value bound to a statement parameter; texts never enter the statement text.
using SqlParam = std::variant<qint64, double, QString>;

// A connection to the local database file. It belongs to the thread that made it: each thread
// has its own (dbConnection), and a debug build stops at any use from another thread.
class SqlConnection
{
public:
    explicit SqlConnection(QString path);
    ~SqlConnection();
    SqlConnection(const SqlConnection &) = delete;
    SqlConnection &operator=(const SqlConnection &) = delete;

    const QString &path() const { return m_path; }
    sqlite3 *handle() const
    {
        checkThread();
        return m_db;
    }
    // Opens the file (created 0600 when missing), keyed; a plain SQLite file opens unkeyed.
    bool open();
    // A statement prepared once and kept for the life of the connection.
    sqlite3_stmt *cached(const QString &sql);
    bool encrypted() const { return m_encrypted; }

private:
    bool openHandle(bool keyed);
    void closeHandle();
    // Stops a debug build when the connection is used from a thread that does not own it.
    void checkThread() const;

    QString m_path;
    std::thread::id m_owner;
    sqlite3 *m_db = nullptr;
    bool m_encrypted = false;
    std::unordered_map<QString, sqlite3_stmt *> m_cache;
};

// The calling thread's connection, or null when that thread has none open. The store's
// functions below all work on it, so two threads never share one.
SqlConnection *dbConnection();

// A statement's result rows, walked from the first. Columns are found by name without
// regard to case.
class TSQLQuery
{
public:
    TSQLQuery() = default;
    ~TSQLQuery();
    TSQLQuery(const TSQLQuery &) = delete;
    TSQLQuery &operator=(const TSQLQuery &) = delete;

    bool open(const QString &sql, std::span<const SqlParam> params = {});
    void close();
    bool isOpen() const { return m_stmt != nullptr; }
    bool eof() const { return m_eof; }
    void next();
    // A row that could not be read (a damaged page, say) ended the walk early: what was read
    // is not the whole result. error() has SQLite's reason.
    bool failed() const { return m_failed; }
    const QString &error() const { return m_error; }

    int fieldIndex(const QString &name) const; // -1 when there is no such column
    int asInteger(int index) const;
    double asFloat(int index) const;
    QString asString(int index) const; // NULL and absent columns give the empty text
    // The text in place, valid until next(): for callers that may not need a copy.
    QStringView asView(int index) const;
    bool isNull(int index) const;
    int columnCount() const;

private:
    sqlite3_stmt *m_stmt = nullptr;
    bool m_eof = true;
    bool m_failed = false;
    QString m_error;
};

bool dbOpenScans(const QString &dbName);
// The last dbOpenScans found another program's database (tables, none of Kestrun's) and left it
// as it was.
bool dbOpenRefusedForeign();
void dbClose();
bool dbIsOpen(const QString &dbName);
void dbInit();
bool DoSQL(const QString &SqlStr);
bool DoSQL(const QString &SqlStr, std::span<const SqlParam> params);
bool DoQuery(TSQLQuery &aQuery, const QString &SqlStr, std::span<const SqlParam> params = {});
bool TableExists(const QString &tableName);
bool ColumnExists(const QString &TableName, const QString &FieldName);
QString StringValue(const TSQLQuery &Query, const QString &Field);

// Every row, or an empty list when the query failed at any row: then *error (when given) has
// SQLite's reason; it is empty on success, so an empty table is told apart.
TScanSessionList QueryScanSessions(QString *error = nullptr);
TScanList QueryScans(const QString &SessionID, const QString &EID, QString *error = nullptr);
TVisIDLookupList QueryLookups(QString *error = nullptr);
// The service Timestamp, in milliseconds since 1970, of each session (by Uid) as it was when
// Collect Scans last wrote it; and the writer of one, for use inside that write's transaction.
QHash<QString, qint64> QueryCloudStamps(QString *error = nullptr);
bool dbStoreCloudStamp(const QString &uid, qint64 ms);
// A named value Collect Scans keeps in the store (the time of its last complete read of an
// account's lookups): false when there is none or it cannot be read (*error then says why).
bool QuerySyncMark(const QString &name, double *value, QString *error = nullptr);
bool dbStoreSyncMark(const QString &name, double value);
// How many scans the store holds of each session (by SessionUid).
QHash<QString, qint64> QueryScanCounts(QString *error = nullptr);
// The rows of a statement whose first column is a key, each row's other columns as one text
// (rows of the same key joined): what a write changed is told by comparing two such reads.
QHash<QString, QString> QueryRowTexts(
    const QString &sql, std::span<const SqlParam> params = {}, QString *error = nullptr);

// Runs a kept statement with its parameters; used by the record writers.
bool runCached(const QString &sql, std::span<const SqlParam> params);

// Rows changed by the connection's last statement.
int dbChanges();

// Batches of writes: one commit instead of one per statement.
bool dbBeginTransaction();
bool dbCommit();
bool dbRollback();

// Rolls back unless committed.
class DbTransaction
{
public:
    DbTransaction();
    ~DbTransaction();
    DbTransaction(const DbTransaction &) = delete;
    DbTransaction &operator=(const DbTransaction &) = delete;
    bool active() const { return m_active; }
    bool commit();

private:
    bool m_active = false;
};

// The file (or folder) written through to the disk; false when it cannot be.
bool dbSyncPath(const QString &path, bool directory);
// A database file with its journal, WAL and shared-memory files removed.
void dbRemoveWithJournals(const QString &path);

// scans.db directly in the application-data folder (created with the folder when missing).
QString scansDbFileName();

// The reason of the connection's last failed statement, in SQLite's words.
QString dbLastError();

// Stores the database at fileName without its password: an unencrypted copy is written
// beside it, checked, and renamed over it. The database must be closed. On failure the
// original file is left as it was and error says why.
bool dbRemovePassword(const QString &fileName, QString *error);
