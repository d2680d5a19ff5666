/*
 * Keeps one SQLite connection per thread and routes every read and write of the local store
 * through it. dbOpenScans creates the connection, keyed with the built-in key or else plain,
 * refuses a database holding only other programs' tables, switches it to WAL, and builds or
 * extends the tables after copying an older store. DoSQL runs one-off statements, runCached reuses
 * prepared ones kept in the connection's cache, and TSQLQuery steps through a result row by row
 * for the Query functions that turn rows into record lists. Transactions take the write lock at
 * BEGIN, and dbRemovePassword rewrites the store unencrypted through a checked copy renamed over
 * it.
 */
#include "qzSQL.h"

#include "dbBackup.h"
#include "dbWriters.h"
#include "qzConfig.h"
#include "qzUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QLoggingCategory>
#include <QSet>
#include <QStandardPaths>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {
// One per thread: the window's thread and each background run open their own.
thread_local std::unique_ptr<SqlConnection> Connection;
} // namespace

// Null when this thread has opened no store; a connection opened on another thread is never seen
// here.
SqlConnection *dbConnection()
{
    return Connection.get();
}

namespace {
const void *utf16(const QString &s)
{
    return s.utf16();
}

// SQLite's 16-bit functions take a length in bytes, not characters: "abc" gives 6.
int bytes16(const QString &s)
{
    return int(s.size() * sizeof(char16_t));
}

// Null on failure; the reason stays on the connection, where dbLastError reads it.
sqlite3_stmt *prepare(sqlite3 *db, const QString &sql)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare16_v2(db, utf16(sql), bytes16(sql), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

// Writers bind texts without a copy (their params outlive the run); queries copy them.
bool bindAll(sqlite3_stmt *stmt, std::span<const SqlParam> params, bool copyTexts = false)
{
    // SQLite numbers parameters from 1, so ?1 takes params[0] and the array's order must match the
    // markers.
    int i = 1;
    for (const SqlParam &p : params) {
        int rc;
        if (const auto *n = std::get_if<qint64>(&p))
            rc = sqlite3_bind_int64(stmt, i, *n);
        else if (const auto *d = std::get_if<double>(&p))
            rc = sqlite3_bind_double(stmt, i, *d);
        else {
            // Anything that is neither qint64 nor double is taken as the variant's QString.
            const QString &s = std::get<QString>(p);
            // An empty text is stored as '' and not NULL.
            rc = sqlite3_bind_text16(stmt, i, s.isNull() ? u"" : utf16(s), bytes16(s),
                copyTexts ? SQLITE_TRANSIENT : SQLITE_STATIC);
        }
        // The first bind that fails stops the loop, leaving the later parameters unbound.
        if (rc != SQLITE_OK)
            return false;
        ++i;
    }
    return true;
}

// Rows are stepped through and dropped. Only SQLITE_DONE counts, so an error part-way, such as a
// store still busy past the timeout, returns false.
bool stepToEnd(sqlite3_stmt *stmt)
{
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) { }
    return rc == SQLITE_DONE;
}

// True only when the first 16 bytes are the header an unencrypted SQLite file starts with; a file
// that will not open, or is shorter, gives false.
bool isPlainSqliteFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return f.read(16) == QByteArray("SQLite format 3\0", 16);
}

// Doubles each single quote so the text fits inside a '...' literal: it's becomes it''s.
QString escapeSqlText(const QString &s)
{
    QString r = s;
    return r.replace(QLatin1Char('\''), QLatin1String("''"));
}

// Doubles each double quote and wraps the name: a"b becomes "a""b".
QString quoteIdentifier(const QString &s)
{
    QString r = s;
    return QLatin1Char('"') + r.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

// Lookups the queries and updates filter on; they change no result.
const char *const kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS ScanSession_Uid ON ScanSession(Uid)",
    "CREATE INDEX IF NOT EXISTS Scan_SessionUid ON Scan(SessionUid)",
    // An animal's scans in date order; it serves the EID filter too, so the plain EID index
    // of earlier stores is dropped.
    "CREATE INDEX IF NOT EXISTS Scan_Eid_Date ON Scan(Eid, Date)",
    "DROP INDEX IF EXISTS Scan_Eid",
    "CREATE INDEX IF NOT EXISTS Lookup_Creator_Eid ON Lookup(Creator, Eid)",
    // An EID's lookups, of any account.
    "CREATE INDEX IF NOT EXISTS Lookup_Eid ON Lookup(Eid)",
};
} // namespace

// Records the opening thread for checkThread; no file is touched until open.
SqlConnection::SqlConnection(QString path)
    : m_path(std::move(path)), m_owner(std::this_thread::get_id())
{
}

// Runs only in debug builds, or with KESTRUN_THREAD_CHECKS defined; qFatal ends the process.
void SqlConnection::checkThread() const
{
#if !defined(QT_NO_DEBUG) || defined(KESTRUN_THREAD_CHECKS)
    if (std::this_thread::get_id() != m_owner)
        qFatal("SqlConnection: used by a thread that did not open it");
#endif
}

SqlConnection::~SqlConnection()
{
    closeHandle();
}

// The cached statements belong to this handle, so they are finalized and the cache emptied before
// it is closed. m_db is set to null, so a second call does nothing.
void SqlConnection::closeHandle()
{
    for (auto &entry : m_cache)
        sqlite3_finalize(entry.second);
    m_cache.clear();
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

// Any earlier handle is closed first, so open can try keyed and then plain, each on a fresh
// handle. The key is set before anything reads the file. A failure at any step returns false and
// leaves the handle for the next closeHandle.
bool SqlConnection::openHandle(bool keyed)
{
    closeHandle();
    const QByteArray native = QFile::encodeName(m_path);
    if (sqlite3_open_v2(
            native.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK)
        return false;
    if (keyed) {
        const QString key = QStringLiteral("PRAGMA key = '%1'")
                                .arg(escapeSqlText(QString::fromLatin1(KESTRUN_DB_PASSWORD)));
        if (!DoSQL(key))
            return false;
    }
    m_encrypted = keyed;
    // Another program writing for a moment (a second Kestrun, a backup) is waited for.
    sqlite3_busy_timeout(m_db, 5000);
    // Only takes effect on a new file, before its first table.
    DoSQL(QStringLiteral("PRAGMA encoding = \"UTF-16\""));
    // A wrong key or a file that is no database shows at the first read.
    sqlite3_stmt *probe = prepare(m_db, QStringLiteral("SELECT count(*) FROM sqlite_master"));
    const bool ok = probe && sqlite3_step(probe) == SQLITE_ROW;
    sqlite3_finalize(probe);
    return ok;
}

// Tries the built-in key first. Only a file with a plain SQLite header gets a second, unkeyed try,
// so a keyed file that fails the probe is not reopened unkeyed.
bool SqlConnection::open()
{
    if (!QFile::exists(m_path)) {
        // Created readable by the user only; an empty file is a new database. A second process
        // may have made it a moment before.
        if (!makePrivateFile(m_path) && !QFile::exists(m_path))
            return false;
    }
    if (openHandle(true))
        return true;
    // A file whose encryption was removed must still open.
    if (isPlainSqliteFile(m_path) && openHandle(false))
        return true;
    // Neither way worked, so no handle is kept and m_db is left null.
    closeHandle();
    return false;
}

// Keyed by the SQL text: each distinct statement is prepared once per connection and kept until
// closeHandle. A failed prepare is not stored, so the next call tries again. The one statement is
// shared by every caller, which is why runCached resets it after each use.
sqlite3_stmt *SqlConnection::cached(const QString &sql)
{
    checkThread();
    auto it = m_cache.find(sql);
    if (it != m_cache.end())
        return it->second;
    sqlite3_stmt *stmt = prepare(m_db, sql);
    if (stmt)
        m_cache.emplace(sql, stmt);
    return stmt;
}

TSQLQuery::~TSQLQuery()
{
    close();
}

// Sets eof so every accessor returns its empty value until the next open.
void TSQLQuery::close()
{
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    m_eof = true;
}

// Texts are copied into the statement, since the caller's parameters may be gone before the last
// row is read. The first step runs here, so after a true return the first row, if any, is current
// and eof marks an empty result. A failure before that sets no error on the query, so callers read
// dbLastError instead.
bool TSQLQuery::open(const QString &sql, std::span<const SqlParam> params)
{
    close();
    m_failed = false;
    m_error.clear();
    if (!Connection || !Connection->handle())
        return false;
    m_stmt = prepare(Connection->handle(), sql);
    if (!m_stmt)
        return false;
    if (!bindAll(m_stmt, params, true)) {
        close();
        return false;
    }
    const int rc = sqlite3_step(m_stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        close();
        return false;
    }
    m_eof = rc != SQLITE_ROW;
    return true;
}

// A step error ends the rows the same way the last row does, but marks the query failed with
// SQLite's message, which finishList turns into an empty list.
void TSQLQuery::next()
{
    if (!m_stmt || m_eof)
        return;
    const int rc = sqlite3_step(m_stmt);
    m_eof = rc != SQLITE_ROW;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        m_failed = true;
        m_error = QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(m_stmt)));
    }
}

// A case-insensitive scan of the result's column names. Gives -1 when none matches, and every
// accessor answers -1 with 0, an empty text or null.
int TSQLQuery::fieldIndex(const QString &name) const
{
    if (!m_stmt)
        return -1;
    const int n = sqlite3_column_count(m_stmt);
    for (int i = 0; i < n; ++i) {
        const auto *col = static_cast<const char16_t *>(sqlite3_column_name16(m_stmt, i));
        if (col && QStringView(col).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// sqlite3_column_int gives 32 bits; values past that are read through asFloat below.
int TSQLQuery::asInteger(int index) const
{
    return (m_stmt && !m_eof && index >= 0) ? sqlite3_column_int(m_stmt, index) : 0;
}

double TSQLQuery::asFloat(int index) const
{
    return (m_stmt && !m_eof && index >= 0) ? sqlite3_column_double(m_stmt, index) : 0.0;
}

QString TSQLQuery::asString(int index) const
{
    return asView(index).toString();
}

// Points into SQLite's buffer and is valid only until the next step or close; asString copies it.
// The byte count is halved to give characters, and a NULL value gives an empty view.
QStringView TSQLQuery::asView(int index) const
{
    if (!m_stmt || m_eof || index < 0)
        return {};
    const void *text = sqlite3_column_text16(m_stmt, index);
    if (!text)
        return {};
    const int n = sqlite3_column_bytes16(m_stmt, index);
    return QStringView(reinterpret_cast<const QChar *>(text), n / int(sizeof(char16_t)));
}

// A position with no current row counts as NULL too.
bool TSQLQuery::isNull(int index) const
{
    return !m_stmt || m_eof || index < 0 || sqlite3_column_type(m_stmt, index) == SQLITE_NULL;
}

int TSQLQuery::columnCount() const
{
    return m_stmt ? sqlite3_column_count(m_stmt) : 0;
}

void dbInit()
{
    Connection.reset();
}

// Compares the path text as given, so another spelling of the same file counts as not open.
bool dbIsOpen(const QString &dbName)
{
    return Connection && Connection->path() == dbName;
}

void dbClose()
{
    Connection.reset();
}

namespace {
// Shared by all threads, unlike the connection. It is reset at each dbOpenScans and set only when
// that call refuses a foreign database.
bool g_openRefusedForeign = false;

// Built once on the first call. kSchemaTables must equal the array's length, since every loop
// indexes it from 0 to 5.
const std::pair<const char *, QString> &schemaTable(int i)
{
    static const std::pair<const char *, QString> tables[] = {
        {"ScanSession", TableCreate<TScanSession>()},
        {"Scan", TableCreate<TScan>()},
        {"Lookup", TableCreate<TVisIDLookup>()},
        {"CloudStamp", QStringLiteral("CREATE TABLE CloudStamp ( Uid TEXT,  StampMs INT )")},
        {"SyncMark", QStringLiteral("CREATE TABLE SyncMark ( Name TEXT,  Value REAL )")},
        // The trait the user chose for a value caption (ops/Animals): weight-kg, weight-lb,
        // condition, sex or other.
        {"Trait", QStringLiteral("CREATE TABLE Trait ( Caption TEXT,  Trait TEXT )")},
    };
    return tables[i];
}
constexpr int kSchemaTables = 6;

// Tables, and none of ours: another program's database, which must stay as it is.
bool holdsOnlyForeignTables()
{
    // A failed listing gives false, so opening goes on. A file with no tables at all, such as a
    // new one, also gives false. A file with only Customers gives true; one with Customers and
    // Scan gives false.
    TSQLQuery q;
    if (!DoQuery(q,
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                           "LIKE 'sqlite_%'")))
        return false;
    bool any = false;
    for (; !q.eof(); q.next()) {
        any = true;
        for (int i = 0; i < kSchemaTables; ++i)
            if (q.asString(0).compare(QLatin1String(schemaTable(i).first), Qt::CaseInsensitive)
                == 0)
                return false;
    }
    return any;
}

bool anySchemaTable()
{
    for (int i = 0; i < kSchemaTables; ++i)
        if (TableExists(QString::fromLatin1(schemaTable(i).first)))
            return true;
    return false;
}

// The Herdcode column marks the current layout: a store with all six tables but without that
// column still counts as incomplete. ColumnExists throws on a read failure, which dbOpenScans
// catches.
bool schemaComplete()
{
    for (int i = 0; i < kSchemaTables; ++i)
        if (!TableExists(QString::fromLatin1(schemaTable(i).first)))
            return false;
    return ColumnExists(QStringLiteral("Scan"), QStringLiteral("Herdcode"));
}

// Made under the write lock, so a second process making it at the same time waits and then
// finds it made.
bool createSchema()
{
    // Checked first so that a complete store takes no write lock. Inside the transaction each
    // missing table is made and existing ones are left alone. Any early return rolls the whole set
    // back through tx's destructor.
    if (schemaComplete())
        return true;
    DbTransaction tx;
    if (!tx.active())
        return false;
    for (int i = 0; i < kSchemaTables; ++i) {
        const auto &[name, create] = schemaTable(i);
        if (!TableExists(QString::fromLatin1(name)) && !DoSQL(create))
            return false;
    }
    if (!ColumnExists(QStringLiteral("Scan"), QStringLiteral("Herdcode"))
        && !DoSQL(QStringLiteral("ALTER TABLE Scan add column Herdcode TEXT")))
        return false;
    return tx.commit();
}
} // namespace

bool dbOpenRefusedForeign()
{
    return g_openRefusedForeign;
}

bool dbOpenScans(const QString &dbName)
{
    // Reuses this thread's connection only for the very same path.
    if (dbIsOpen(dbName))
        return true;
    dbClose();
    dbInit();
    g_openRefusedForeign = false;
    Connection = std::make_unique<SqlConnection>(dbName);
    // Any failure leaves no connection, so the next call tries again.
    auto fail = [] {
        dbClose();
        return false;
    };
    // Opening sets the file up (its header, WAL mode, the tables); a second process doing the
    // same at that moment reads a file half set up, or cannot switch its journal. One at a time:
    // where no lock can be made beside the file (a read-only folder), nothing is set up anyway.
    QLockFile setup(dbName + QStringLiteral("-open.lock"));
    // The result is ignored. After ten seconds, or where no lock file can be made, opening goes on
    // without the lock; the lock is freed when setup goes out of scope.
    setup.tryLock(10000);
    if (!Connection->open())
        return fail();
    // Checked before anything is written: journal mode and tables would change that file.
    if (holdsOnlyForeignTables()) {
        // Lets the caller tell this refusal apart from other failures through
        // dbOpenRefusedForeign.
        g_openRefusedForeign = true;
        return fail();
    }
    // WAL lets readers go on while another connection writes; NORMAL syncs less often in that
    // mode.
    if (!DoSQL(QStringLiteral("PRAGMA synchronous = NORMAL"))
        || !DoSQL(QStringLiteral("PRAGMA journal_mode = WAL")))
        return fail();
    try {
        // A store of an earlier version is copied before its tables change.
        if (!schemaComplete() && anySchemaTable()) {
            QString copy, why;
            if (!dbBackupBefore(dbName, QStringLiteral("upgrade"), &copy, &why))
                return fail();
        }
        if (!createSchema())
            return fail();
    } catch (const ESQLError &) {
        return fail();
    }
    // Failures are ignored here, and opening still succeeds.
    for (const char *index : kIndexes)
        DoSQL(QString::fromLatin1(index));
    return true;
}

bool DoSQL(const QString &SqlStr)
{
    return DoSQL(SqlStr, {});
}

// The statement is finalized before return, so binding texts without a copy is enough.
bool DoSQL(const QString &SqlStr, std::span<const SqlParam> params)
{
    if (!Connection || !Connection->handle())
        return false;
    sqlite3_stmt *stmt = prepare(Connection->handle(), SqlStr);
    if (!stmt)
        return false;
    const bool ok = bindAll(stmt, params) && stepToEnd(stmt);
    sqlite3_finalize(stmt);
    return ok;
}

// Reset and cleared after each run so the shared statement keeps no pointers into the caller's
// parameters and is ready for the next caller. An error inside the run is still reported through
// the return value.
bool runCached(const QString &sql, std::span<const SqlParam> params)
{
    if (!Connection || !Connection->handle())
        return false;
    sqlite3_stmt *stmt = Connection->cached(sql);
    if (!stmt)
        return false;
    const bool ok = bindAll(stmt, params) && stepToEnd(stmt);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return ok;
}

bool DoQuery(TSQLQuery &aQuery, const QString &SqlStr, std::span<const SqlParam> params)
{
    return aQuery.open(SqlStr, params);
}

// Views count as tables, names match in any case, and a failed query reads as absent.
bool TableExists(const QString &tableName)
{
    TSQLQuery q;
    const SqlParam p[] = {tableName};
    return DoQuery(q,
               QStringLiteral("SELECT name FROM sqlite_master WHERE type IN ('table', 'view') "
                              "AND name = ?1 COLLATE NOCASE"),
               p)
        && !q.eof();
}

// Throws rather than answering false, so an unreadable table is never taken for one missing the
// column and then altered.
bool ColumnExists(const QString &TableName, const QString &FieldName)
{
    TSQLQuery q;
    if (!DoQuery(q, QStringLiteral("PRAGMA table_info(%1)").arg(quoteIdentifier(TableName))))
        throw ESQLError("cannot read the columns of " + TableName.toStdString());
    const int name = q.fieldIndex(QStringLiteral("name"));
    for (; !q.eof(); q.next())
        if (q.asString(name).compare(FieldName, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString StringValue(const TSQLQuery &Query, const QString &Field)
{
    return Query.asString(Query.fieldIndex(Field));
}

namespace {
// The query's result for a caller: the whole list, or nothing with the reason.
template<typename List> List finishList(List list, const TSQLQuery &q, QString *error)
{
    // A success clears *error, so no earlier text stays; a failure part-way drops the rows read so
    // far.
    if (error)
        *error = q.failed() ? q.error() : QString();
    if (q.failed())
        list.clear();
    return list;
}

// A column whose few values repeat over many rows (the session, the creator, a pen, a
// weight) keeps one shared copy of each: years of scans hold hundreds of distinct values in
// hundreds of thousands of rows. Past the cap, texts are copied as usual.
class SharedTexts
{
public:
    // Copies of a QString share one buffer, so handing out the stored copy adds no new text:
    // 100,000 scans of one session hold one session string. The m_last test skips the hash lookup
    // when a row repeats the one before. Once 4096 distinct texts are stored, new ones are copied
    // each time, while those already seen stay shared.
    QString get(QStringView text)
    {
        if (text == m_last)
            return m_last;
        QString copy = text.toString();
        const auto found = m_seen.constFind(copy);
        if (found != m_seen.cend())
            m_last = *found;
        else if (m_seen.size() < kCap)
            m_last = *m_seen.insert(copy);
        else
            return copy;
        return m_last;
    }

private:
    static constexpr qsizetype kCap = 4096;
    QSet<QString> m_seen;
    QString m_last;
};

// The query never ran, so the reason comes from the connection, not from the query.
template<typename List> List openFailed(QString *error)
{
    if (error)
        *error = dbLastError();
    return {};
}
} // namespace

TScanSessionList QueryScanSessions(QString *error)
{
    TScanSessionList list;
    TSQLQuery q;
    // Newest TimeStamp first. Column positions are looked up once, not per row.
    if (!DoQuery(q, QStringLiteral("SELECT * FROM ScanSession ORDER BY TimeStamp DESC")))
        return openFailed<TScanSessionList>(error);
    auto f = [&q](const char *name) { return q.fieldIndex(QString::fromLatin1(name)); };
    const int id = f("Id"), count = f("Count"), date = f("Date"), ts = f("TimeStamp"),
              name = f("Name"), uid = f("Uid"), prompt = f("PromptOption"), creator = f("Creator"),
              v1n = f("Value1Name"), v1f = f("Value1Format"), v1d = f("Value1Default"),
              v2n = f("Value2Name"), v2f = f("Value2Format"), v2d = f("Value2Default"),
              v3n = f("Value3Name"), v3f = f("Value3Format"), v3d = f("Value3Default"),
              dstatus = f("DStatus"), mstatus = f("MStatus");
    for (; !q.eof(); q.next()) {
        auto s = std::make_unique<TScanSession>();
        s->Id = q.asInteger(id);
        s->Count = q.asInteger(count);
        s->Date = q.asFloat(date);
        s->TimeStamp = q.asFloat(ts);
        s->Name = q.asString(name);
        s->Uid = q.asString(uid);
        s->PromptOption = q.asString(prompt);
        s->Creator = q.asString(creator);
        s->Value1Name = q.asString(v1n);
        s->Value1Format = q.asString(v1f);
        s->Value1Default = q.asString(v1d);
        s->Value2Name = q.asString(v2n);
        s->Value2Format = q.asString(v2f);
        s->Value2Default = q.asString(v2d);
        s->Value3Name = q.asString(v3n);
        s->Value3Format = q.asString(v3f);
        s->Value3Default = q.asString(v3d);
        s->DStatus = q.asString(dstatus);
        s->MStatus = q.asString(mstatus);
        list.push_back(std::move(s));
    }
    return finishList(std::move(list), q, error);
}

TScanList QueryScans(const QString &SessionID, const QString &EID, QString *error)
{
    TScanList list;
    QString sql = QStringLiteral("SELECT * FROM Scan ");
    // Holds the one parameter; the span stays empty when no filter applies.
    SqlParam filter[1];
    std::span<const SqlParam> params;
    // An EID takes precedence over a session: given both, only the EID filters; given neither,
    // every scan is read.
    if (!EID.isEmpty()) {
        sql += QStringLiteral(" WHERE EID=?1");
        filter[0] = EID;
        params = filter;
    } else if (!SessionID.isEmpty()) {
        sql += QStringLiteral(" WHERE SessionUid=?1");
        filter[0] = SessionID;
        params = filter;
    }
    sql += QStringLiteral(" ORDER BY Date DESC");
    TSQLQuery q;
    if (!DoQuery(q, sql, params))
        return openFailed<TScanList>(error);
    auto f = [&q](const char *name) { return q.fieldIndex(QString::fromLatin1(name)); };
    const int id = f("Id"), seq = f("Sequence"), date = f("Date"), lat = f("Latitude"),
              lon = f("Longitude"), eid = f("Eid"), vis = f("VisibleID"), suid = f("SessionUid"),
              v1 = f("Value1"), v2 = f("Value2"), v3 = f("Value3"), premise = f("PremiseId"),
              creator = f("Creator"), herd = f("Herdcode");
    // One pool per column. Eid and VisibleID are copied plainly.
    SharedTexts sessions, values1, values2, values3, premises, creators, herds;
    for (; !q.eof(); q.next()) {
        auto s = std::make_unique<TScan>();
        s->Id = q.asInteger(id);
        s->Sequence = q.asInteger(seq);
        s->Date = q.asFloat(date);
        s->Latitude = q.asFloat(lat);
        s->Longitude = q.asFloat(lon);
        s->Eid = q.asString(eid);
        s->VisibleID = q.asString(vis);
        s->SessionUid = sessions.get(q.asView(suid));
        s->Value1 = values1.get(q.asView(v1));
        s->Value2 = values2.get(q.asView(v2));
        s->Value3 = values3.get(q.asView(v3));
        s->PremiseId = premises.get(q.asView(premise));
        s->Creator = creators.get(q.asView(creator));
        s->Herdcode = herds.get(q.asView(herd));
        list.push_back(std::move(s));
    }
    return finishList(std::move(list), q, error);
}

QHash<QString, qint64> QueryCloudStamps(QString *error)
{
    QHash<QString, qint64> stamps;
    TSQLQuery q;
    if (!DoQuery(q, QStringLiteral("SELECT Uid, StampMs FROM CloudStamp")))
        return openFailed<QHash<QString, qint64>>(error);
    // Read as a double and cast, since asInteger gives only 32 bits; a double holds whole
    // milliseconds exactly up to 2^53.
    for (; !q.eof(); q.next())
        stamps.insert(q.asString(0), qint64(q.asFloat(1)));
    return finishList(std::move(stamps), q, error);
}

QHash<QString, qint64> QueryScanCounts(QString *error)
{
    QHash<QString, qint64> counts;
    TSQLQuery q;
    if (!DoQuery(q, QStringLiteral("SELECT SessionUid, count(*) FROM Scan GROUP BY SessionUid")))
        return openFailed<QHash<QString, qint64>>(error);
    for (; !q.eof(); q.next())
        counts.insert(q.asString(0), qint64(q.asFloat(1)));
    return finishList(std::move(counts), q, error);
}

// The first column is the key, and each other column is written followed by 0x1f, with a NULL
// written as \N. Rows sharing a key are joined by 0x1e. Rows (k, a, NULL) and (k, b, '') give, for
// k: a, 0x1f, \N, 0x1f, 0x1e, b, 0x1f, 0x1f.
QHash<QString, QString> QueryRowTexts(
    const QString &sql, std::span<const SqlParam> params, QString *error)
{
    QHash<QString, QString> rows;
    TSQLQuery q;
    if (!DoQuery(q, sql, params))
        return openFailed<QHash<QString, QString>>(error);
    const int columns = q.columnCount();
    for (; !q.eof(); q.next()) {
        QString text;
        for (int i = 1; i < columns; ++i) {
            // NULL and the empty text differ in the store.
            text += q.isNull(i) ? QStringLiteral("\\N") : q.asString(i);
            text += QChar(0x1f);
        }
        QString &row = rows[q.asString(0)];
        row += row.isEmpty() ? text : QChar(0x1e) + text;
    }
    return finishList(std::move(rows), q, error);
}

// True only when a row is found and reading it did not fail. *value is written only when a row is
// found, and *error holds the step error or is cleared.
bool QuerySyncMark(const QString &name, double *value, QString *error)
{
    TSQLQuery q;
    const SqlParam p[] = {name};
    if (!DoQuery(q, QStringLiteral("SELECT Value FROM SyncMark WHERE Name=?1"), p)) {
        if (error)
            *error = dbLastError();
        return false;
    }
    const bool found = !q.eof();
    if (found)
        *value = q.asFloat(0);
    if (error)
        *error = q.error();
    return found && !q.failed();
}

// Deleting and then inserting leaves exactly one row per name, even when duplicates were there;
// the DELETE gets only the first parameter. Outside a transaction the two statements commit
// separately.
bool dbStoreSyncMark(const QString &name, double value)
{
    const SqlParam p[] = {name, value};
    return runCached(QStringLiteral("DELETE FROM SyncMark WHERE Name=?1"),
               std::span<const SqlParam>(p, 1))
        && runCached(QStringLiteral("INSERT INTO SyncMark (Name, Value) VALUES (?1, ?2)"), p);
}

bool dbStoreCloudStamp(const QString &uid, qint64 ms)
{
    const SqlParam p[] = {uid, ms};
    return runCached(QStringLiteral("DELETE FROM CloudStamp WHERE Uid=?1"),
               std::span<const SqlParam>(p, 1))
        && runCached(QStringLiteral("INSERT INTO CloudStamp (Uid, StampMs) VALUES (?1, ?2)"), p);
}

TVisIDLookupList QueryLookups(QString *error)
{
    TVisIDLookupList list;
    TSQLQuery q;
    if (!DoQuery(q, QStringLiteral("SELECT * FROM Lookup")))
        return openFailed<TVisIDLookupList>(error);
    const int id = q.fieldIndex(QStringLiteral("Id")), date = q.fieldIndex(QStringLiteral("Date")),
              ts = q.fieldIndex(QStringLiteral("TimeStamp")),
              eid = q.fieldIndex(QStringLiteral("Eid")),
              vis = q.fieldIndex(QStringLiteral("VisibleID")),
              creator = q.fieldIndex(QStringLiteral("Creator"));
    for (; !q.eof(); q.next()) {
        auto l = std::make_unique<TVisIDLookup>();
        l->Id = q.asInteger(id);
        l->Date = q.asFloat(date);
        l->TimeStamp = q.asFloat(ts);
        l->Eid = q.asString(eid);
        l->VisibleID = q.asString(vis);
        l->Creator = q.asString(creator);
        list.push_back(std::move(l));
    }
    return finishList(std::move(list), q, error);
}

bool dbBeginTransaction()
{
    // The write lock is taken at once, so what the transaction reads no other process changes
    // before it writes.
    return DoSQL(QStringLiteral("BEGIN IMMEDIATE"));
}

// Rows changed by the latest INSERT, UPDATE or DELETE on this thread's connection; 0 when no
// connection is open.
int dbChanges()
{
    return Connection && Connection->handle() ? sqlite3_changes(Connection->handle()) : 0;
}

bool dbCommit()
{
    if (DoSQL(QStringLiteral("COMMIT")))
        return true;
    // A COMMIT refused with SQLITE_BUSY (and some I/O errors) leaves the transaction open:
    // every later BEGIN would fail and reads would see the uncommitted rows.
    if (Connection && Connection->handle() && !sqlite3_get_autocommit(Connection->handle()))
        dbRollback();
    // Returns false even after the rollback, since the transaction's writes are gone.
    return false;
}

bool dbRollback()
{
    return DoSQL(QStringLiteral("ROLLBACK"));
}

// m_active is false when BEGIN failed, so commit then returns false and the destructor sends no
// ROLLBACK.
DbTransaction::DbTransaction() : m_active(dbBeginTransaction()) { }

DbTransaction::~DbTransaction()
{
    if (m_active)
        dbRollback();
}

bool DbTransaction::commit()
{
    if (!m_active)
        return false;
    // Cleared before the commit, so a failed COMMIT is never followed by a second ROLLBACK from
    // the destructor; dbCommit rolls back on its own when needed.
    m_active = false;
    return dbCommit();
}

bool dbSyncPath(const QString &path, bool directory)
{
    // A directory can only be opened read-only; its fsync makes a rename within it last.
    const int fd = ::open(QFile::encodeName(path).constData(), directory ? O_RDONLY : O_RDWR);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void dbRemoveWithJournals(const QString &path)
{
    // Files that do not exist are skipped.
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

// Makes the folder and limits it to the owner on each call, then gives the path.
QString scansDbFileName()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    makePrivatePath(dir);
    QFile::setPermissions(
        dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + QStringLiteral("scans.db");
}

namespace {

// A connection of its own, closed on every path out.
struct RawDb
{
    sqlite3 *db = nullptr;
    ~RawDb()
    {
        // sqlite3_open_v2 leaves a handle even when it fails, and that handle must be closed too.
        // db stays null only when SQLite could not allocate one, which is why message gives that
        // text.
        if (db)
            sqlite3_close_v2(db);
    }
    QString message() const
    {
        return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    }
};

bool execAll(sqlite3 *db, const QString &sql)
{
    // sqlite3_exec runs every statement in the text, passed as UTF-8.
    return sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The first column of the first row as text; empty when the statement fails.
QString firstValue(sqlite3 *db, const QString &sql, bool *ok = nullptr)
{
    sqlite3_stmt *stmt = prepare(db, sql);
    QString value;
    // A NULL value also gives the empty text; *ok is true whenever a row came, so it tells a NULL
    // apart from a failure.
    const bool row = stmt && sqlite3_step(stmt) == SQLITE_ROW;
    if (row)
        value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    if (ok)
        *ok = row;
    return value;
}

} // namespace

QString dbLastError()
{
    if (!Connection || !Connection->handle())
        return QStringLiteral("the database is not open");
    return QString::fromUtf8(sqlite3_errmsg(Connection->handle()));
}

namespace {
// The steps of dbRemovePassword. Each gives the empty text when it worked, else why not.

QString whyNotRemovable(const QString &fileName)
{
    // Refused while this thread has the store open, since the file is renamed over. A plain header
    // means there is no password to remove.
    if (dbIsOpen(fileName))
        return QStringLiteral("the database is still open");
    if (!QFile::exists(fileName))
        return QStringLiteral("%1 does not exist").arg(fileName);
    if (isPlainSqliteFile(fileName))
        return QStringLiteral("%1 has no password").arg(fileName);
    return {};
}

QString openEncrypted(RawDb &src, const QString &fileName)
{
    // No CREATE flag is given, so a missing file fails instead of being made.
    if (sqlite3_open_v2(
            QFile::encodeName(fileName).constData(), &src.db, SQLITE_OPEN_READWRITE, nullptr)
        != SQLITE_OK)
        return QStringLiteral("cannot open %1: %2").arg(fileName, src.message());
    const QString key = QStringLiteral("PRAGMA key = '%1'")
                            .arg(escapeSqlText(QString::fromLatin1(KESTRUN_DB_PASSWORD)));
    // Readable only when the key is set and the probe returns a row.
    bool readable = false;
    if (execAll(src.db, key))
        firstValue(src.db, QStringLiteral("SELECT count(*) FROM sqlite_master"), &readable);
    if (!readable)
        return QStringLiteral("%1 cannot be read: %2").arg(fileName, src.message());
    return {};
}

// Writes the unencrypted copy into plain, attached to src as "plaintext".
QString exportPlainCopy(RawDb &src, const QString &plain)
{
    // The copy is made readable by the user only before anything is written to it.
    if (!makePrivateFile(plain))
        return QStringLiteral("cannot create %1: %2")
            .arg(plain, QString::fromLocal8Bit(std::strerror(errno)));
    // An empty key attaches the target without encryption; sqlcipher_export then copies main's
    // schema and rows into it.
    sqlite3_stmt *attach = prepare(src.db, QStringLiteral("ATTACH DATABASE ? AS plaintext KEY ''"));
    const bool attached = attach
        && sqlite3_bind_text16(attach, 1, plain.utf16(), int(plain.size() * 2), SQLITE_TRANSIENT)
            == SQLITE_OK
        && sqlite3_step(attach) == SQLITE_DONE;
    sqlite3_finalize(attach);
    bool exported = false;
    if (attached)
        firstValue(src.db, QStringLiteral("SELECT sqlcipher_export('plaintext')"), &exported);
    if (!exported)
        return QStringLiteral("the unencrypted copy could not be written: %1").arg(src.message());
    const QString version = firstValue(src.db, QStringLiteral("PRAGMA main.user_version"));
    execAll(src.db, QStringLiteral("PRAGMA plaintext.user_version = %1").arg(version.toInt()));
    return {};
}

// Every table must hold as many rows in the copy as in the original.
QString compareRowCounts(RawDb &src)
{
    QStringList tables;
    // Tables come from main only. Counts are compared as text, and a table missing from the copy
    // fails its count query.
    sqlite3_stmt *list = prepare(src.db,
        QStringLiteral("SELECT name FROM main.sqlite_master WHERE type = 'table' AND name "
                       "NOT LIKE 'sqlite_%'"));
    while (list && sqlite3_step(list) == SQLITE_ROW)
        tables << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(list, 0)));
    sqlite3_finalize(list);
    for (const QString &t : tables) {
        const QString quoted = QLatin1Char('"')
            + QString(t).replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
        bool a = false, b = false;
        const QString na
            = firstValue(src.db, QStringLiteral("SELECT count(*) FROM main.") + quoted, &a);
        const QString nb
            = firstValue(src.db, QStringLiteral("SELECT count(*) FROM plaintext.") + quoted, &b);
        if (!a || !b || na != nb)
            return QStringLiteral("the unencrypted copy of table %1 is incomplete").arg(t);
    }
    return {};
}

QString makePlainCopy(const QString &fileName, const QString &plain)
{
    RawDb src;
    QString why = openEncrypted(src, fileName);
    if (!why.isEmpty())
        return why;
    why = exportPlainCopy(src, plain);
    if (why.isEmpty())
        why = compareRowCounts(src);
    // Detached on every path. The checkpoint runs only after success and empties the log, so that
    // when src closes on return as the last connection, no -wal file is left for checkPlainCopy to
    // find.
    execAll(src.db, QStringLiteral("DETACH DATABASE plaintext"));
    if (why.isEmpty())
        execAll(src.db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    return why;
}

QString checkPlainCopy(const QString &fileName, const QString &plain)
{
    // A log left behind means another program still has the database open; the renamed
    // copy would meet the original's log.
    if (QFile::exists(fileName + QStringLiteral("-wal")))
        return QStringLiteral("%1 is in use by another program").arg(fileName);
    RawDb check;
    bool ok = false;
    QString verdict;
    // Opened read-only; quick_check answers with the single row ok when the file is sound.
    if (sqlite3_open_v2(
            QFile::encodeName(plain).constData(), &check.db, SQLITE_OPEN_READONLY, nullptr)
        == SQLITE_OK)
        verdict = firstValue(check.db, QStringLiteral("PRAGMA quick_check"), &ok);
    if (!ok || verdict != u"ok")
        return QStringLiteral("the unencrypted copy did not pass its check");
    return {};
}

QString replaceWithCopy(const QString &fileName, const QString &plain)
{
    // The copy's data reaches the disk before the rename, so after a crash the name never points
    // at a file with missing content. rename replaces the old file in one step, and the folder's
    // sync, whose result is ignored, makes the new name last.
    if (!dbSyncPath(plain, false))
        return QStringLiteral("the unencrypted copy could not be flushed to disk");
    if (::rename(QFile::encodeName(plain).constData(), QFile::encodeName(fileName).constData())
        != 0)
        return QStringLiteral("cannot replace %1: %2")
            .arg(fileName, QString::fromLocal8Bit(std::strerror(errno)));
    dbSyncPath(QFileInfo(fileName).absolutePath(), true);
    return {};
}
} // namespace

bool dbRemovePassword(const QString &fileName, QString *error)
{
    // Each step runs only while why is empty, so the first reason stops the rest and becomes
    // *error.
    QString why = whyNotRemovable(fileName);
    const QString plain = fileName + QStringLiteral(".plain");
    // The encrypted store is kept as a copy beside it.
    if (QString copy;
        why.isEmpty() && !dbBackupBefore(fileName, QStringLiteral("removepass"), &copy, &why))
        why = QStringLiteral("no copy could be kept first (%1)").arg(why);
    if (why.isEmpty()) {
        // Any .plain file already there, with its journals, is removed first.
        dbRemoveWithJournals(plain);
        why = makePlainCopy(fileName, plain);
        if (why.isEmpty())
            why = checkPlainCopy(fileName, plain);
        if (why.isEmpty())
            why = replaceWithCopy(fileName, plain);
        // Nothing half-made stays behind.
        if (!why.isEmpty())
            dbRemoveWithJournals(plain);
    }
    if (error)
        *error = why;
    return why.isEmpty();
}
