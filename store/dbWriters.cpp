/*
 * Turns the three record types into SQL statements on the thread's open connection. Each writer
 * packs a record's fields into a fixed array of parameters, in the order of its statement's ?N
 * markers, and hands it to runCached, which reuses one prepared statement per SQL text. Doubles
 * pass through round15 and ints widen to 64 bits, so numbers are bound as the store keeps them.
 * dbStore runs an UPDATE by identity, then an INSERT when dbChanges reports that the update
 * touched no row.
 */
#include "dbWriters.h"

#include "qzSQL.h"

#include <charconv>

// Column order here is the table's own. The writers name their columns, so this order need not
// match the order of their parameters.
template<> QString TableCreate<TScanSession>()
{
    return QStringLiteral(
        "CREATE TABLE ScanSession ( Id INT,  Creator TEXT,  Date REAL,  Name TEXT,  Uid TEXT,  "
        "LastUpdate REAL,  Count INT,  PromptOption TEXT,  Value1Name TEXT,  Value1Format TEXT,  "
        "Value1Default TEXT,  Value2Name TEXT,  Value2Format TEXT,  Value2Default TEXT,  "
        "Value3Name TEXT,  Value3Format TEXT,  Value3Default TEXT,  MStatus TEXT,  DStatus TEXT,  "
        "TimeStamp REAL )");
}

template<> QString TableCreate<TScan>()
{
    return QStringLiteral(
        "CREATE TABLE Scan ( Id INT,  SessionUid TEXT,  Uid TEXT,  Eid TEXT,  Date REAL,  "
        "Creator TEXT,  Latitude REAL,  Longitude REAL,  PremiseId TEXT,  Sequence INT,  "
        "Value1 TEXT,  Value2 TEXT,  Value3 TEXT,  VisibleID TEXT,  MStatus TEXT,  DStatus TEXT,  "
        "Herdcode TEXT )");
}

template<> QString TableCreate<TVisIDLookup>()
{
    return QStringLiteral(
        "CREATE TABLE Lookup ( Id INT,  Creator TEXT,  Eid TEXT,  Date REAL,  TimeStamp REAL,  "
        "VisibleID TEXT,  Name TEXT,  MStatus TEXT,  DStatus TEXT )");
}

// Prints v with 15 significant digits and parses the text back, dropping binary noise past that
// point: 0.1 + 0.2, held as 0.30000000000000004, prints as 0.3 and comes back as 0.3. When parsing
// fails, from_chars leaves out untouched and v is returned as given.
double round15(double v)
{
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    double out = v;
    std::from_chars(buf, res.ptr, out);
    return out;
}

namespace {
const QString kSessionColumns = QStringLiteral(
    "Id=?1, Creator=?2, Date=?3, Name=?4, Uid=?5, Count=?6, PromptOption=?7, Value1Name=?8, "
    "Value1Format=?9, Value1Default=?10, Value2Name=?11, Value2Format=?12, Value2Default=?13, "
    "Value3Name=?14, Value3Format=?15, Value3Default=?16, MStatus=?17, DStatus=?18, "
    "TimeStamp=?19");

// Parameter ?N takes the Nth element of the writer's array, so the arrays below must list fields
// in this column order, not the table's.
const QString kInsertSession = QStringLiteral(
    "REPLACE INTO ScanSession (Id, Creator, Date, Name, Uid, Count, PromptOption, Value1Name, "
    "Value1Format, Value1Default, Value2Name, Value2Format, Value2Default, Value3Name, "
    "Value3Format, Value3Default, MStatus, DStatus, TimeStamp) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
    "?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)");
// Shares the column list with the insert and adds ?20 for the WHERE, so the update's array holds
// the Uid twice: once as the new value, once as the key.
const QString kUpdateSession = QStringLiteral("UPDATE ScanSession SET ") + kSessionColumns
    + QStringLiteral(" WHERE uid=?20");

const QString kInsertScan = QStringLiteral(
    "REPLACE INTO Scan (Id, SessionUid, Uid, Date, Creator, Eid, Latitude, Longitude, "
    "PremiseId, Value1, Value2, Value3, VisibleID, Sequence, MStatus, DStatus, Herdcode) VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");

const QString kInsertLookup = QStringLiteral(
    "REPLACE INTO Lookup (Id, Creator, Eid, Date, VisibleID, Name, MStatus, DStatus, TimeStamp) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
const QString kUpdateLookup = QStringLiteral(
    "UPDATE Lookup SET Id=?1, Creator=?2, Date=?3, Eid=?4, VisibleID=?5, Name=?6, MStatus=?7, "
    "DStatus=?8, TimeStamp=?9 WHERE Creator=?10 AND Eid=?11");

// Each number is bound as the store keeps it: a double rounded by round15, an int widened to
// qint64 so it binds as a 64-bit integer.
SqlParam num(double v)
{
    return round15(v);
}

SqlParam num(int v)
{
    return qint64(v);
}

// N is taken from the array, so the span always covers every parameter the caller listed.
template<size_t N> bool run(const QString &sql, const SqlParam (&params)[N])
{
    return runCached(sql, std::span<const SqlParam>(params, N));
}
} // namespace

bool dbInsert(const TScanSession &s)
{
    const SqlParam p[] = {num(s.Id), s.Creator, num(s.Date), s.Name, s.Uid, num(s.Count),
        s.PromptOption, s.Value1Name, s.Value1Format, s.Value1Default, s.Value2Name, s.Value2Format,
        s.Value2Default, s.Value3Name, s.Value3Format, s.Value3Default, s.MStatus, s.DStatus,
        num(s.TimeStamp)};
    return run(kInsertSession, p);
}

bool dbUpdate(const TScanSession &s)
{
    const SqlParam p[] = {num(s.Id), s.Creator, num(s.Date), s.Name, s.Uid, num(s.Count),
        s.PromptOption, s.Value1Name, s.Value1Format, s.Value1Default, s.Value2Name, s.Value2Format,
        s.Value2Default, s.Value3Name, s.Value3Format, s.Value3Default, s.MStatus, s.DStatus,
        num(s.TimeStamp), s.Uid};
    return run(kUpdateSession, p);
}

bool dbInsert(const TScan &s)
{
    const SqlParam p[] = {num(s.Id), s.SessionUid, s.Uid, num(s.Date), s.Creator, s.Eid,
        num(s.Latitude), num(s.Longitude), s.PremiseId, s.Value1, s.Value2, s.Value3, s.VisibleID,
        num(s.Sequence), s.MStatus, s.DStatus, s.Herdcode};
    return run(kInsertScan, p);
}

bool dbInsert(const TVisIDLookup &l)
{
    const SqlParam p[] = {num(l.Id), l.Creator, l.Eid, num(l.Date), l.VisibleID, l.Name, l.MStatus,
        l.DStatus, num(l.TimeStamp)};
    return run(kInsertLookup, p);
}

bool dbUpdate(const TVisIDLookup &l)
{
    const SqlParam p[] = {num(l.Id), l.Creator, num(l.Date), l.Eid, l.VisibleID, l.Name, l.MStatus,
        l.DStatus, num(l.TimeStamp), l.Creator, l.Eid};
    return run(kUpdateLookup, p);
}

// Touches only DStatus of every session with that Uid; no row is added when none matches.
bool dbUpdateDStatus(const QString &uid, const QString &dstatus)
{
    const SqlParam p[] = {dstatus, uid};
    return run(QStringLiteral("UPDATE ScanSession SET DStatus=?1 WHERE Uid=?2"), p);
}

bool dbUpdateVisibleId(
    const QString &creator, const QString &eid, const QString &visibleId, TDateTime date)
{
    const SqlParam p[] = {visibleId, num(date), creator, eid};
    return run(
        QStringLiteral("UPDATE Lookup SET VisibleID=?1, Date=?2 WHERE Creator=?3 AND Eid=?4"), p);
}

// dbChanges reads the row count of the UPDATE just run. Zero means no row has that Uid, so a row
// is inserted; two rows with the Uid give 2, both are overwritten and nothing is inserted.
// *inserted is set before the insert runs, so it can say true while the function returns false.
bool dbStore(const TScanSession &s, bool *inserted)
{
    if (!dbUpdate(s))
        return false;
    const bool none = dbChanges() == 0;
    if (inserted)
        *inserted = none;
    return !none || dbInsert(s);
}

bool dbStore(const TVisIDLookup &l, bool *inserted)
{
    if (!dbUpdate(l))
        return false;
    const bool none = dbChanges() == 0;
    if (inserted)
        *inserted = none;
    return !none || dbInsert(l);
}
