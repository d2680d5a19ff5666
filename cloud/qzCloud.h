#pragma once

#include "ScanRecords.h"
#include "TableService.h"

#include <QString>

#include <memory>
#include <optional>

// The cloud connection: one of each from AzureStart to AzureStop.
extern std::unique_ptr<TAzureConnectionInfo> azConn;
extern std::unique_ptr<TAzureTableService> TableService;

namespace CloudTables {
inline const QString Sessions = QStringLiteral("sessions");
inline const QString Scans = QStringLiteral("scans");
inline const QString Lookups = QStringLiteral("lookups");
} // namespace CloudTables

// 'S' or 'B' select a compiled-in storage account; anything else leaves the credentials
// empty. KESTRUN_TABLE_ENDPOINT, KESTRUN_TABLE_ACCOUNT and KESTRUN_TABLE_KEY override the
// compiled-in values. No network traffic happens here.
void AzureStart(char WhichApp);
void AzureStop();

// One partition each, every page of it. A failed query gives an empty list and sets *error
// to the kind and reason; *error is empty on success, so an empty partition is told apart.
TScanSessionList AzureQueryScanSessions(const QString &Email, CloudError *error = nullptr);
TScanList AzureQueryScans(const QString &SessionID, CloudError *error = nullptr);
TVisIDLookupList AzureQueryLookups(const QString &Email, CloudError *error = nullptr);
// The same over another client than the global one (a reader on another thread has its own).
TScanSessionList AzureQueryScanSessions(
    TAzureTableService &Service, const QString &Email, CloudError *error = nullptr);
TScanList AzureQueryScans(
    TAzureTableService &Service, const QString &SessionID, CloudError *error = nullptr);
TVisIDLookupList AzureQueryLookups(
    TAzureTableService &Service, const QString &Email, CloudError *error = nullptr);
// The user's lookups that the service changed at or after sinceUtc (its own Timestamp).
TVisIDLookupList AzureQueryLookupsChangedSince(TAzureTableService &Service, const QString &Email,
    TDateTime sinceUtc, CloudError *error = nullptr);

// Every row matching the filter, or nothing when the query failed.
std::optional<TCloudTableRows> QueryEntities(
    const QString &TableName, const QString &FilterS, CloudError *error = nullptr);
// False for a missing entity and for a failed request; *error tells them apart.
bool EntityExists(
    const QString &TableName, const QString &PK, const QString &RK, CloudError *error = nullptr);
// S ready to stand between single quotes of an OData literal: every ' doubled.
QString ReQuote(const QString &S);
// "PartitionKey eq 'key' ", or the empty text (the whole table) for an empty key.
QString PartitionFilter(const QString &Key);

QString GetColValue(const TCloudTableRow &Row, const QString &Name);
int GetColIntValue(const TCloudTableRow &Row, const QString &Name);
double GetColFloatValue(const TCloudTableRow &Row, const QString &Name);
TDateTime GetColDateTime(const TCloudTableRow &Row, const QString &Name, bool isUTC);

// Create(Row): a record from one entity.
TScanSession CreateScanSession(const TCloudTableRow &Row);
TScan CreateScan(const TCloudTableRow &Row);
TVisIDLookup CreateVisIDLookup(const TCloudTableRow &Row);
template<typename T> T Create(const TCloudTableRow &Row);
template<> inline TScanSession Create<TScanSession>(const TCloudTableRow &Row)
{
    return CreateScanSession(Row);
}
template<> inline TScan Create<TScan>(const TCloudTableRow &Row)
{
    return CreateScan(Row);
}
template<> inline TVisIDLookup Create<TVisIDLookup>(const TCloudTableRow &Row)
{
    return CreateVisIDLookup(Row);
}

// The record as an entity. Raises EConvertError for a local Date inside a skipped hour.
TCloudTableRow ToTableRow(const TScanSession &Session);
TCloudTableRow ToTableRow(const TScan &Scan);
TCloudTableRow ToTableRow(const TVisIDLookup &Lookup);

// Insert or replace the record's entity in one request; true when the service confirmed it.
bool AzureStore(const TScanSession &Session, CloudError *error = nullptr);
bool AzureStore(const TScan &Scan, CloudError *error = nullptr);
bool AzureStore(const TVisIDLookup &Lookup, CloudError *error = nullptr);

// Insert or replace the scans' entities, all of one session (at most 100), in one entity group
// transaction: all of them are stored or none.
bool AzureStoreBatch(const TScanList &Scans, CloudError *error = nullptr);
// The same over a client of the caller's own (null: the global one).
bool AzureStore(
    TAzureTableService *Service, const TScanSession &Session, CloudError *error = nullptr);
bool AzureStoreBatch(
    TAzureTableService *Service, const TScanList &Scans, CloudError *error = nullptr);

// The desktop's own changes to records the phone owns: only the changed properties go, with the
// service's merge, and an entity the cloud no longer holds is never made again (NotFound).
// Archive: DStatus. Visible ID: VisibleID and Date.
bool AzureMergeArchive(const TScanSession &Session, CloudError *error = nullptr);
bool AzureMergeVisibleId(const TVisIDLookup &Lookup, CloudError *error = nullptr);
// The same over a client of the caller's own (null: the global one).
bool AzureMergeArchive(
    TAzureTableService *Service, const TScanSession &Session, CloudError *error = nullptr);
bool AzureMergeVisibleId(
    TAzureTableService *Service, const TVisIDLookup &Lookup, CloudError *error = nullptr);
// The DNL import: VisibleID and Date into the cloud's lookup, or the whole lookup where the
// cloud has none yet.
bool AzureImportLookup(const TVisIDLookup &Lookup, CloudError *error = nullptr);

// Part of the DNL import: lookups of one creator, sorted by EID, at most 100. One read of which
// of them the cloud holds, then one entity group transaction: VisibleID and Date into those,
// whole lookups for the others. A write the service refuses is left out and counted failed;
// one that a phone made or removed in between is sent the other way.
struct LookupBatchResult
{
    int stored = 0;
    int failed = 0;
    CloudError firstFailure;
};
LookupBatchResult AzureImportLookupBatch(
    TAzureTableService &Service, const std::vector<const TVisIDLookup *> &lookups);

// A client of the started table service on a connection of its own, for work on another
// thread; nothing when the service is not started.
std::unique_ptr<TAzureTableService> AzureServiceSibling();

// Creates the three tables where they are missing (demo data and tests).
bool AzureCreateTables(CloudError *error = nullptr);
