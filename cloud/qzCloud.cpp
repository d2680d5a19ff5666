/*
 * Connects the program to a cloud table service and converts between its entities and the scan
 * records: sessions, scans and lookups. The globals azConn and TableService hold one connection
 * and one client from AzureStart to AzureStop, and every call uses them unless the caller passes a
 * client of its own. Reads go through queryPartition, which pages through one partition and builds
 * each record with Create<T>; the column readers give empty text, zero or NullDate for a missing
 * or malformed value. Writes go through withService, which turns a missing client into a
 * NoConnection error and an EConvertError from ToTableRow into BadRecord. The lookup import merges
 * where the cloud already holds the entity and inserts where it does not.
 */
#include "qzCloud.h"

#include "qzConfig.h"
#include "qzUtils.h"

#include <QSet>

#include <cmath>

// AzureStop releases TableService before these settings, the ones it was built from.
std::unique_ptr<TAzureConnectionInfo> azConn;
std::unique_ptr<TAzureTableService> TableService;

namespace {
// The overrides for development, tests and scripts; an unset or empty variable keeps the
// compiled-in value.
QString overridden(const char *name, const char *compiled)
{
    // qEnvironmentVariable gives empty text both for an unset and an empty variable, so an
    // override can never clear a compiled-in value.
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() ? QString::fromUtf8(compiled) : v;
}

// The error every entry point reports when no client is given and the global one has not been
// started or was stopped.
CloudError notStarted()
{
    return {CloudErrorKind::NoConnection, QStringLiteral("The cloud connection is not started.")};
}

// ISO 8601 as the service writes it: UTC with Z (or an offset), fraction optional; a text
// without a zone is taken as UTC, as every stored value is. By hand: it runs twice for every
// entity of a query.
bool parseIso(const QString &text, qint64 *msSinceEpoch)
{
    // i is the shared read position: digits and take advance it only over what they match, and the
    // text must be used up exactly by the end.
    const QString t = text.trimmed();
    qsizetype i = 0;
    auto isDigit = [&](qsizetype k) {
        return k < t.size() && t[k].unicode() >= '0' && t[k].unicode() <= '9';
    };
    // Reads exactly n digits as one number; the whole parse fails on the first non-digit, so "7"
    // in place of "07" is refused.
    auto digits = [&](int n, int *out) {
        int v = 0;
        for (int k = 0; k < n; ++k, ++i) {
            if (!isDigit(i))
                return false;
            v = v * 10 + (t[i].unicode() - '0');
        }
        *out = v;
        return true;
    };
    auto take = [&](char c) {
        // toUpper lets "t" and "z" stand for "T" and "Z".
        if (i < t.size() && t[i].toUpper() == QLatin1Char(c)) {
            ++i;
            return true;
        }
        return false;
    };
    // sec and ms start at 0, so a time given only to the minute, "hh:mm", is accepted.
    int y, mo, d, h, mi, sec = 0, ms = 0;
    if (!digits(4, &y) || !take('-') || !digits(2, &mo) || !take('-') || !digits(2, &d)
        || !take('T') || !digits(2, &h) || !take(':') || !digits(2, &mi))
        return false;
    if (take(':')) {
        if (!digits(2, &sec))
            return false;
        if (take('.') || take(',')) {
            // Fraction to the millisecond, cut rather than rounded, so it never rolls into
            // the next second.
            int n = 0;
            // n counts every fraction digit but only the first three are kept: ".1234567" gives ms
            // 123.
            for (; isDigit(i); ++i, ++n)
                if (n < 3)
                    ms = ms * 10 + (t[i].unicode() - '0');
            // A separator with no digit after it, as in "30.", is refused.
            if (n == 0)
                return false;
            // Scales a short fraction up to milliseconds: ".5" gives 5, then 50, then 500.
            for (; n < 3; ++n)
                ms *= 10;
        }
    }
    int offset = 0;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        const bool negative = t[i] == QLatin1Char('-');
        ++i;
        int oh = 0, om = 0;
        if (!digits(2, &oh))
            return false;
        // After the offset hours, anything left must be two minute digits, with or without a
        // colon: "+02", "+0230" and "+02:30" all pass, and "+02:30" gives offset 9000 seconds.
        if (i < t.size()) {
            take(':');
            if (!digits(2, &om))
                return false;
        }
        offset = (oh * 3600 + om * 60) * (negative ? -1 : 1);
    } else {
        // With no offset the Z is optional and offset stays 0, so zoneless text is read as UTC.
        take('Z');
    }
    if (i != t.size())
        return false;
    // QDate and QTime refuse what the digit checks let through, such as month 13, day 31 in a
    // 30-day month or hour 24.
    const QDate date(y, mo, d);
    const QTime time(h, mi, sec, ms);
    if (!date.isValid() || !time.isValid())
        return false;
    *msSinceEpoch = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch() - qint64(offset) * 1000;
    return true;
}

// Reads one whole partition of a table into records of type T, optionally narrowed by an extra
// OData condition. The list is either every matching row or empty, and *error tells a failure from
// an empty partition.
template<typename T>
std::vector<std::unique_ptr<T>> queryPartition(TAzureTableService *service, const QString &table,
    const QString &key, CloudError *error, const QString &andFilter = {})
{
    std::vector<std::unique_ptr<T>> list;
    CloudError err;
    // An empty key gives an empty list with err left as on success.
    if (!service) {
        err = notStarted();
    } else if (key.isEmpty()) {
        // No query leaves without its partition: an empty key would read every account's rows.
    } else {
        // Records are made page by page as the pages come in.
        const bool ok = service->queryAllPages(
            table,
            andFilter.isEmpty() ? PartitionFilter(key)
                                : PartitionFilter(key) + QStringLiteral("and ") + andFilter,
            [&list](TCloudTableRows &&rows) {
                // Grows the list once per page instead of once per row.
                list.reserve(list.size() + rows.size());
                for (const TCloudTableRow &row : rows)
                    list.push_back(std::make_unique<T>(Create<T>(row)));
            },
            &err);
        // Part of a partition is no answer: Collect Scans would take it for all of it.
        if (!ok)
            list.clear();
    }
    // error may be null; err is kept locally so the query itself always has somewhere to report.
    if (error)
        *error = err;
    return list;
}

// Missing stays NullDate; a real service time loses its milliseconds.
TDateTime serviceTime(const TCloudTableRow &Row, const QString &Name)
{
    // Read as UTC with no local conversion; the cut to whole seconds applies only to a real time,
    // so NullDate passes unchanged.
    const TDateTime t = GetColDateTime(Row, Name, true);
    return t == NullDate ? t : truncateToSecond(t);
}

QString cloudDate(TDateTime local)
{
    // The record's local Date goes out as UTC text with a Z, matching how parseIso reads it back.
    return GetUTCTimeStr(local) + QLatin1Char('Z');
}

QString cloudDouble(double v)
{
    // Fifteen significant digits keep a coordinate's decimal text exact without binary noise: 0.1
    // goes out as "0.1", not "0.10000000000000001".
    return QString::number(v, 'g', 15);
}

// Type names the service's entity data model gives to typed properties; they are set on Date, the
// counters and the coordinates.
const QString kDateTime = QStringLiteral("Edm.DateTime");
const QString kInt32 = QStringLiteral("Edm.Int32");
const QString kDouble = QStringLiteral("Edm.Double");

// Runs a write on the service (the global one when none is given), or says that it is not
// started.
template<typename Write>
bool withService(CloudError *error, Write write, TAzureTableService *service = nullptr)
{
    // err starts empty and is copied out whether or not the write succeeded, so a success always
    // clears the caller's error.
    CloudError err;
    bool ok = false;
    if (!service)
        service = TableService.get();
    if (!service) {
        err = notStarted();
    } else {
        // Only EConvertError is turned into an error here; any other exception reaches the caller.
        try {
            // The write reports through &err, which is never null, so the lambdas may write to it
            // without a check.
            ok = write(*service, &err);
        } catch (const EConvertError &e) {
            err = {CloudErrorKind::BadRecord,
                QStringLiteral("The record's date cannot be written (%1).")
                    .arg(QString::fromUtf8(e.what()))};
        }
    }
    if (error)
        *error = err;
    return ok;
}

template<typename T>
bool store(
    const QString &table, const T &record, CloudError *error, TAzureTableService *service = nullptr)
{
    // Insert or replace: the whole entity is replaced, and properties the record does not write
    // are gone afterwards.
    return withService(
        error,
        [&](TAzureTableService &s, CloudError *e) {
            return s.InsertOrReplaceEntity(table, ToTableRow(record), e);
        },
        service);
}
} // namespace

void AzureStart(char WhichApp)
{
    // A second call replaces both the settings and the client.
    azConn = std::make_unique<TAzureConnectionInfo>();
    azConn->Protocol = QStringLiteral("https");
    azConn->Endpoint = overridden("KESTRUN_TABLE_ENDPOINT", KESTRUN_TABLE_ENDPOINT);
    // Only 'S' and 'B' set credentials; the endpoint is set for any value.
    if (WhichApp == 'S') {
        azConn->AccountName = overridden("KESTRUN_TABLE_ACCOUNT", KESTRUN_ACCOUNT_NAME_SCAN);
        azConn->AccountKey = overridden("KESTRUN_TABLE_KEY", KESTRUN_ACCOUNT_KEY_SCAN);
    } else if (WhichApp == 'B') {
        azConn->AccountName = overridden("KESTRUN_TABLE_ACCOUNT", KESTRUN_ACCOUNT_NAME_PELLAM);
        azConn->AccountKey = overridden("KESTRUN_TABLE_KEY", KESTRUN_ACCOUNT_KEY_PELLAM);
    }
    TableService = std::make_unique<TAzureTableService>(*azConn);
}

void AzureStop()
{
    TableService.reset();
    azConn.reset();
}

TScanSessionList AzureQueryScanSessions(const QString &Email, CloudError *error)
{
    // Sessions are partitioned by the creator's email.
    return queryPartition<TScanSession>(TableService.get(), CloudTables::Sessions, Email, error);
}

TScanSessionList AzureQueryScanSessions(
    TAzureTableService &Service, const QString &Email, CloudError *error)
{
    return queryPartition<TScanSession>(&Service, CloudTables::Sessions, Email, error);
}

TScanList AzureQueryScans(const QString &SessionID, CloudError *error)
{
    // Scans are partitioned by their session's Uid.
    return queryPartition<TScan>(TableService.get(), CloudTables::Scans, SessionID, error);
}

TScanList AzureQueryScans(TAzureTableService &Service, const QString &SessionID, CloudError *error)
{
    return queryPartition<TScan>(&Service, CloudTables::Scans, SessionID, error);
}

TVisIDLookupList AzureQueryLookups(
    TAzureTableService &Service, const QString &Email, CloudError *error)
{
    return queryPartition<TVisIDLookup>(&Service, CloudTables::Lookups, Email, error);
}

TVisIDLookupList AzureQueryLookupsChangedSince(
    TAzureTableService &Service, const QString &Email, TDateTime sinceUtc, CloudError *error)
{
    // The service's Timestamp is compared as UTC; "ge" makes the bound inclusive, so a lookup
    // changed at exactly sinceUtc comes back again.
    const QString since = toQDateTime(sinceUtc, Qt::UTC).toString(Qt::ISODate);
    return queryPartition<TVisIDLookup>(&Service, CloudTables::Lookups, Email, error,
        QStringLiteral("Timestamp ge datetime'%1'").arg(since));
}

TVisIDLookupList AzureQueryLookups(const QString &Email, CloudError *error)
{
    return queryPartition<TVisIDLookup>(TableService.get(), CloudTables::Lookups, Email, error);
}

std::optional<TCloudTableRows> QueryEntities(
    const QString &TableName, const QString &FilterS, CloudError *error)
{
    // Same not-started guard as withService, but here the failure is std::nullopt rather than
    // false.
    if (!TableService) {
        if (error)
            *error = notStarted();
        return std::nullopt;
    }
    return TableService->QueryEntities(TableName, FilterS, error);
}

bool EntityExists(const QString &TableName, const QString &PK, const QString &RK, CloudError *error)
{
    if (!TableService) {
        if (error)
            *error = notStarted();
        return false;
    }
    // Both a missing entity and a failed request give no value, so only *error separates them.
    return TableService->QueryEntity(TableName, PK, RK, error).has_value();
}

QString ReQuote(const QString &S)
{
    return TableProtocol::quoteLiteral(S);
}

QString PartitionFilter(const QString &Key)
{
    // An empty key means no filter at all; queryPartition refuses an empty key before it gets
    // here.
    if (Key.isEmpty())
        return {};
    // Quotes are doubled inside the literal: the key a'b gives "PartitionKey eq 'a''b' ".
    return QStringLiteral("PartitionKey eq '") + ReQuote(Key) + QStringLiteral("' ");
}

QString GetColValue(const TCloudTableRow &Row, const QString &Name)
{
    const TCloudColumn *c = Row.GetColumn(Name);
    // A missing column reads as empty text, the same as an empty value.
    return c ? c->Value : QString();
}

int GetColIntValue(const TCloudTableRow &Row, const QString &Name)
{
    int v = 0;
    // Missing, empty or non-numeric text all give 0.
    return parseStrictInt(GetColValue(Row, Name), v) ? v : 0;
}

double GetColFloatValue(const TCloudTableRow &Row, const QString &Name)
{
    bool ok = false;
    const double v = GetColValue(Row, Name).toDouble(&ok);
    // NaN and infinities would travel on as positions no map can show.
    return ok && std::isfinite(v) ? v : 0.0;
}

TDateTime GetColDateTime(const TCloudTableRow &Row, const QString &Name, bool isUTC)
{
    const TCloudColumn *c = Row.GetColumn(Name);
    // "YYYY-MM-DDThh:mm" is 16 characters, the shortest text parseIso accepts, so shorter values
    // are dropped without parsing.
    if (!c || c->Value.size() < 16)
        return NullDate;
    qint64 ms = 0;
    if (!parseIso(c->Value, &ms))
        return NullDate;
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    // Record dates (isUTC false) are turned into local time; service times stay in UTC.
    return fromQDateTime(isUTC ? utc : utc.toLocalTime());
}

TScanSession CreateScanSession(const TCloudTableRow &Row)
{
    TScanSession s;
    s.Id = 0;
    // Creator comes from the partition key, although ToTableRow also writes a Creator property
    // with the same value.
    s.Creator = GetColValue(Row, QStringLiteral("PartitionKey"));
    s.Uid = GetColValue(Row, QStringLiteral("RowKey"));
    // Date is held in local time, and cloudDate converts it back to UTC on the way out.
    s.Date = GetColDateTime(Row, QStringLiteral("Date"), false);
    s.Name = GetColValue(Row, QStringLiteral("Name"));
    s.Count = GetColIntValue(Row, QStringLiteral("Count"));
    s.PromptOption = GetColValue(Row, QStringLiteral("PromptOption"));
    s.Value1Name = GetColValue(Row, QStringLiteral("Value1Name"));
    s.Value1Format = GetColValue(Row, QStringLiteral("Value1Format"));
    s.Value1Default = GetColValue(Row, QStringLiteral("Value1Default"));
    s.Value2Name = GetColValue(Row, QStringLiteral("Value2Name"));
    s.Value2Format = GetColValue(Row, QStringLiteral("Value2Format"));
    s.Value2Default = GetColValue(Row, QStringLiteral("Value2Default"));
    s.Value3Name = GetColValue(Row, QStringLiteral("Value3Name"));
    s.Value3Format = GetColValue(Row, QStringLiteral("Value3Format"));
    s.Value3Default = GetColValue(Row, QStringLiteral("Value3Default"));
    s.MStatus = GetColValue(Row, QStringLiteral("MStatus"));
    s.DStatus = GetColValue(Row, QStringLiteral("DStatus"));
    // The service's own "Timestamp", never a property of the phone's spelled alike.
    s.TimeStamp = serviceTime(Row, QStringLiteral("Timestamp"));
    // CloudStampMs keeps the service time to the millisecond, unlike TimeStamp, which was cut to
    // seconds; 0 means missing or unreadable.
    if (const TCloudColumn *c = Row.GetColumn(QStringLiteral("Timestamp"));
        !c || !parseIso(c->Value, &s.CloudStampMs))
        s.CloudStampMs = 0;
    return s;
}

TScan CreateScan(const TCloudTableRow &Row)
{
    TScan s;
    s.Id = 0;
    // A scan's partition is its session, so all scans of a session can go in one entity group
    // transaction.
    s.SessionUid = GetColValue(Row, QStringLiteral("PartitionKey"));
    // The Uid property that ToTableRow also writes is not read back; RowKey is used.
    s.Uid = GetColValue(Row, QStringLiteral("RowKey"));
    s.Date = GetColDateTime(Row, QStringLiteral("Date"), false);
    s.Eid = GetColValue(Row, QStringLiteral("Eid"));
    s.Creator = GetColValue(Row, QStringLiteral("Creator"));
    // Non-finite or unreadable coordinates read as 0.0.
    s.Latitude = GetColFloatValue(Row, QStringLiteral("Latitude"));
    s.Longitude = GetColFloatValue(Row, QStringLiteral("Longitude"));
    s.PremiseId = GetColValue(Row, QStringLiteral("PremiseId"));
    s.Value1 = GetColValue(Row, QStringLiteral("Value1"));
    s.Value2 = GetColValue(Row, QStringLiteral("Value2"));
    s.Value3 = GetColValue(Row, QStringLiteral("Value3"));
    s.VisibleID = GetColValue(Row, QStringLiteral("VisibleID"));
    s.Sequence = GetColIntValue(Row, QStringLiteral("Sequence"));
    s.MStatus = GetColValue(Row, QStringLiteral("MStatus"));
    s.DStatus = GetColValue(Row, QStringLiteral("DStatus"));
    s.Herdcode = GetColValue(Row, QStringLiteral("Herdcode"));
    s.TimeStamp = serviceTime(Row, QStringLiteral("Timestamp"));
    return s;
}

TVisIDLookup CreateVisIDLookup(const TCloudTableRow &Row)
{
    TVisIDLookup l;
    l.Id = 0;
    l.Creator = GetColValue(Row, QStringLiteral("PartitionKey"));
    // The EID is the row key, so each creator holds at most one lookup per EID.
    l.Eid = GetColValue(Row, QStringLiteral("RowKey"));
    l.Date = GetColDateTime(Row, QStringLiteral("Date"), false);
    l.Name = GetColValue(Row, QStringLiteral("Name"));
    l.VisibleID = GetColValue(Row, QStringLiteral("VisibleID"));
    l.MStatus = GetColValue(Row, QStringLiteral("MStatus"));
    l.DStatus = GetColValue(Row, QStringLiteral("DStatus"));
    l.TimeStamp = serviceTime(Row, QStringLiteral("Timestamp"));
    return l;
}

TCloudTableRow ToTableRow(const TScanSession &Session)
{
    // No Timestamp is written; the service keeps that one itself.
    TCloudTableRow r;
    r.SetColumn(QStringLiteral("PartitionKey"), Session.Creator);
    r.SetColumn(QStringLiteral("RowKey"), Session.Uid);
    // cloudDate is where a local Date that cannot be converted makes ToTableRow raise
    // EConvertError.
    r.SetColumn(QStringLiteral("Date"), cloudDate(Session.Date), kDateTime);
    r.SetColumn(QStringLiteral("Name"), Session.Name);
    r.SetColumn(QStringLiteral("Creator"), Session.Creator);
    // Typed Edm.Int32 so the service stores a number, not the digit text.
    r.SetColumn(QStringLiteral("Count"), QString::number(Session.Count), kInt32);
    r.SetColumn(QStringLiteral("PromptOption"), Session.PromptOption);
    r.SetColumn(QStringLiteral("Value1Name"), Session.Value1Name);
    r.SetColumn(QStringLiteral("Value1Format"), Session.Value1Format);
    r.SetColumn(QStringLiteral("Value1Default"), Session.Value1Default);
    r.SetColumn(QStringLiteral("Value2Name"), Session.Value2Name);
    r.SetColumn(QStringLiteral("Value2Format"), Session.Value2Format);
    r.SetColumn(QStringLiteral("Value2Default"), Session.Value2Default);
    r.SetColumn(QStringLiteral("Value3Name"), Session.Value3Name);
    r.SetColumn(QStringLiteral("Value3Format"), Session.Value3Format);
    r.SetColumn(QStringLiteral("Value3Default"), Session.Value3Default);
    r.SetColumn(QStringLiteral("MStatus"), Session.MStatus);
    r.SetColumn(QStringLiteral("DStatus"), Session.DStatus);
    return r;
}

TCloudTableRow ToTableRow(const TScan &Scan)
{
    TCloudTableRow r;
    r.SetColumn(QStringLiteral("PartitionKey"), Scan.SessionUid);
    r.SetColumn(QStringLiteral("RowKey"), Scan.Uid);
    r.SetColumn(QStringLiteral("Date"), cloudDate(Scan.Date), kDateTime);
    r.SetColumn(QStringLiteral("Uid"), Scan.Uid);
    r.SetColumn(QStringLiteral("Eid"), Scan.Eid);
    r.SetColumn(QStringLiteral("Creator"), Scan.Creator);
    // Coordinates are typed Edm.Double, written with cloudDouble's 15 significant digits.
    r.SetColumn(QStringLiteral("Latitude"), cloudDouble(Scan.Latitude), kDouble);
    r.SetColumn(QStringLiteral("Longitude"), cloudDouble(Scan.Longitude), kDouble);
    r.SetColumn(QStringLiteral("PremiseId"), Scan.PremiseId);
    r.SetColumn(QStringLiteral("Value1"), Scan.Value1);
    r.SetColumn(QStringLiteral("Value2"), Scan.Value2);
    r.SetColumn(QStringLiteral("Value3"), Scan.Value3);
    r.SetColumn(QStringLiteral("VisibleID"), Scan.VisibleID);
    r.SetColumn(QStringLiteral("Sequence"), QString::number(Scan.Sequence), kInt32);
    r.SetColumn(QStringLiteral("MStatus"), Scan.MStatus);
    r.SetColumn(QStringLiteral("DStatus"), Scan.DStatus);
    r.SetColumn(QStringLiteral("Herdcode"), Scan.Herdcode);
    return r;
}

TCloudTableRow ToTableRow(const TVisIDLookup &Lookup)
{
    TCloudTableRow r;
    r.SetColumn(QStringLiteral("PartitionKey"), Lookup.Creator);
    // Keyed as CreateVisIDLookup reads it: creator as partition, EID as row.
    r.SetColumn(QStringLiteral("RowKey"), Lookup.Eid);
    r.SetColumn(QStringLiteral("Date"), cloudDate(Lookup.Date), kDateTime);
    r.SetColumn(QStringLiteral("Name"), Lookup.Name);
    r.SetColumn(QStringLiteral("VisibleID"), Lookup.VisibleID);
    r.SetColumn(QStringLiteral("MStatus"), Lookup.MStatus);
    r.SetColumn(QStringLiteral("DStatus"), Lookup.DStatus);
    return r;
}

bool AzureStore(const TScanSession &Session, CloudError *error)
{
    // Uses the global client.
    return store(CloudTables::Sessions, Session, error);
}

bool AzureStore(TAzureTableService *Service, const TScanSession &Session, CloudError *error)
{
    return store(CloudTables::Sessions, Session, error, Service);
}

bool AzureStore(const TScan &Scan, CloudError *error)
{
    return store(CloudTables::Scans, Scan, error);
}

bool AzureStore(const TVisIDLookup &Lookup, CloudError *error)
{
    return store(CloudTables::Lookups, Lookup, error);
}

bool AzureStoreBatch(const TScanList &Scans, CloudError *error)
{
    // A null client makes withService fall back to the global one.
    return AzureStoreBatch(nullptr, Scans, error);
}

bool AzureStoreBatch(TAzureTableService *Service, const TScanList &Scans, CloudError *error)
{
    return withService(
        error,
        [&](TAzureTableService &s, CloudError *e) {
            // ToTableRow may throw while the list is built; then withService reports BadRecord and
            // no request is sent.
            std::vector<TableBatchOp> ops;
            for (const auto &scan : Scans)
                ops.push_back({TableBatchOp::InsertOrReplace, ToTableRow(*scan)});
            // The position of the refused operation is not used: the transaction stores all rows
            // or none, and only the overall result counts.
            int failedAt = -1;
            return s.SubmitBatch(CloudTables::Scans, ops, &failedAt, e);
        },
        Service);
}

namespace {
// Only the keys, Date and VisibleID, so a merge with this row leaves Name and the statuses as the
// cloud holds them.
TCloudTableRow visibleIdRow(const TVisIDLookup &Lookup)
{
    TCloudTableRow r;
    r.SetColumn(QStringLiteral("PartitionKey"), Lookup.Creator);
    r.SetColumn(QStringLiteral("RowKey"), Lookup.Eid);
    r.SetColumn(QStringLiteral("Date"), cloudDate(Lookup.Date), kDateTime);
    r.SetColumn(QStringLiteral("VisibleID"), Lookup.VisibleID);
    return r;
}
} // namespace

bool AzureMergeArchive(const TScanSession &Session, CloudError *error)
{
    return AzureMergeArchive(nullptr, Session, error);
}

bool AzureMergeArchive(TAzureTableService *Service, const TScanSession &Session, CloudError *error)
{
    return withService(
        error,
        [&](TAzureTableService &s, CloudError *e) {
            // Only the keys and DStatus, so a merge changes the archive state and nothing else.
            TCloudTableRow r;
            r.SetColumn(QStringLiteral("PartitionKey"), Session.Creator);
            r.SetColumn(QStringLiteral("RowKey"), Session.Uid);
            r.SetColumn(QStringLiteral("DStatus"), Session.DStatus);
            return s.MergeEntity(CloudTables::Sessions, r, e);
        },
        Service);
}

bool AzureMergeVisibleId(const TVisIDLookup &Lookup, CloudError *error)
{
    return AzureMergeVisibleId(nullptr, Lookup, error);
}

bool AzureMergeVisibleId(TAzureTableService *Service, const TVisIDLookup &Lookup, CloudError *error)
{
    return withService(
        error,
        [&](TAzureTableService &s, CloudError *e) {
            return s.MergeEntity(CloudTables::Lookups, visibleIdRow(Lookup), e);
        },
        Service);
}

bool AzureImportLookup(const TVisIDLookup &Lookup, CloudError *error)
{
    // Works on the global client only; e is withService's own error, never null.
    return withService(error, [&](TAzureTableService &s, CloudError *e) {
        const TCloudTableRow changed = visibleIdRow(Lookup);
        if (s.MergeEntity(CloudTables::Lookups, changed, e))
            return true;
        // Any failure other than a missing entity is final; only NotFound leads to the insert.
        if (e->kind != CloudErrorKind::NotFound)
            return false;
        // New to the cloud: the whole record. Where a phone made it meanwhile, the insert is
        // refused and the imported values go into the phone's lookup after all.
        CloudError insertError;
        if (s.InsertEntity(CloudTables::Lookups, ToTableRow(Lookup), &insertError))
            return true;
        // When the service cannot be reached, retrying the merge would fail the same way, so the
        // insert's error is reported.
        if (insertError.unreachable()) {
            *e = insertError;
            return false;
        }
        if (s.MergeEntity(CloudTables::Lookups, changed, e))
            return true;
        // When the entity has vanished again, the insert's refusal is reported, since a second
        // NotFound says less about why nothing was stored.
        if (e->kind == CloudErrorKind::NotFound)
            *e = insertError;
        return false;
    });
}

LookupBatchResult AzureImportLookupBatch(
    TAzureTableService &Service, const std::vector<const TVisIDLookup *> &lookups)
{
    LookupBatchResult result;
    // Counts failed lookups but keeps only the first reason.
    const auto fail = [&](int count, const CloudError &why) {
        result.failed += count;
        if (result.firstFailure.isEmpty())
            result.firstFailure = why;
    };
    std::vector<const TVisIDLookup *> todo = lookups;
    std::vector<TableBatchOp> ops;
    CloudError error;
    // A phone that adds or removes one of these lookups between the read and the write makes
    // the batch fail on it: then the read is made again. Any other refusal leaves that write
    // out, counted failed.
    int rereads = 0;
    bool read = true;
    // refusals counts the submissions so far; with the limit of 8 below, at most nine batches are
    // sent.
    for (int refusals = 0; !todo.empty(); ++refusals) {
        if (read) {
            // One read of the EIDs' range: sorted, so it is narrow and the ranges of a file's
            // batches never overlap.
            const auto held = Service.QueryEntities(CloudTables::Lookups,
                QStringLiteral("PartitionKey eq '%1' and RowKey ge '%2' and RowKey le '%3'")
                    .arg(ReQuote(todo.front()->Creator), ReQuote(todo.front()->Eid),
                        ReQuote(todo.back()->Eid)),
                &error);
            // Without knowing what the cloud holds, no lookup can be sent the right way, so all of
            // them fail.
            if (!held) {
                fail(int(todo.size()), error);
                return result;
            }
            QSet<QString> existing;
            for (const TCloudTableRow &row : *held)
                existing.insert(GetColValue(row, QStringLiteral("RowKey")));
            // ops is rebuilt after every read so that each operation's kind matches what the cloud
            // now holds.
            ops.clear();
            try {
                for (const TVisIDLookup *l : todo)
                    ops.push_back(existing.contains(l->Eid)
                            ? TableBatchOp {TableBatchOp::Merge, visibleIdRow(*l)}
                            : TableBatchOp {TableBatchOp::Insert, ToTableRow(*l)});
            } catch (const EConvertError &e) {
                fail(int(todo.size()),
                    {CloudErrorKind::BadRecord,
                        QStringLiteral("The record's date cannot be written (%1).")
                            .arg(QString::fromUtf8(e.what()))});
                return result;
            }
            read = false;
        }
        int failedAt = -1;
        // The transaction stores all its operations or none, so success counts every one of them.
        if (Service.SubmitBatch(CloudTables::Lookups, ops, &failedAt, &error)) {
            result.stored += int(ops.size());
            return result;
        }
        // Past a few refusals the service refuses the batch as a whole, whatever it names.
        if (failedAt < 0 || error.unreachable() || refusals >= 8) {
            fail(int(ops.size()), error);
            return result;
        }
        const TableBatchOp::Kind kind = ops[size_t(failedAt)].kind;
        const bool appeared
            = kind == TableBatchOp::Insert && error.message.contains(u"with status 409");
        const bool vanished = kind == TableBatchOp::Merge && error.kind == CloudErrorKind::NotFound;
        // A changed cloud state leads to a fresh read at most three times; after that the
        // operation is dropped like any other refusal.
        if ((appeared || vanished) && rereads < 3) {
            ++rereads;
            read = true;
            continue;
        }
        // Drops only the refused lookup and sends the rest again without reading.
        fail(1, error);
        ops.erase(ops.begin() + failedAt);
        todo.erase(todo.begin() + failedAt);
    }
    // Reached when every lookup has been dropped as refused.
    return result;
}

std::unique_ptr<TAzureTableService> AzureServiceSibling()
{
    // Empty when not started, matching the other entry points' not-started case but without an
    // error.
    return TableService ? TableService->sibling() : nullptr;
}

bool AzureCreateTables(CloudError *error)
{
    if (!TableService) {
        if (error)
            *error = notStarted();
        return false;
    }
    // Stops at the first table that fails; tables created before it remain.
    for (const QString &t : {CloudTables::Sessions, CloudTables::Scans, CloudTables::Lookups})
        if (!TableService->CreateTable(t, error))
            return false;
    return true;
}
