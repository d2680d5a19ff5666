#pragma once

#include "HttpClient.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Where and as whom table requests go.
struct TAzureConnectionInfo
{
    QString Protocol = QStringLiteral("https");
    QString AccountName;
    QString AccountKey; // Base64 of the shared key
    // Base URL without a trailing slash; empty means Protocol://AccountName.table.core.windows.net.
    // A path-style local endpoint carries the account in its path.
    QString Endpoint;

    QString baseUrl() const;
};

// One property of an entity: name, text value and Edm type (empty for a string).
struct TCloudColumn
{
    QString Name;
    QString Value;
    QString DataType;
};

// An entity as named, typed text values; names are looked up without regard to case.
class TCloudTableRow
{
public:
    TCloudTableRow() = default;
    // Columns with distinct names, as a service answer holds them.
    explicit TCloudTableRow(QList<TCloudColumn> columns) : m_columns(std::move(columns)) { }
    void SetColumn(const QString &Name, const QString &Value, const QString &DataType = {},
        bool ReplaceIfExists = true);
    const TCloudColumn *GetColumn(const QString &Name) const;
    const QList<TCloudColumn> &Columns() const { return m_columns; }

private:
    QList<TCloudColumn> m_columns;
};

using TCloudTableRows = std::vector<TCloudTableRow>;

// Where a query page left off; both empty once the service sends no more.
struct TableContinuation
{
    QString NextPartitionKey;
    QString NextRowKey;
    bool isEmpty() const { return NextPartitionKey.isEmpty() && NextRowKey.isEmpty(); }
    bool operator==(const TableContinuation &) const = default;
};

// One write of an entity group transaction.
struct TableBatchOp
{
    enum Kind {
        Insert, // fails when the entity exists
        Merge, // into an existing entity only, keeping the properties the row does not name
        InsertOrReplace,
    };
    Kind kind = Insert;
    TCloudTableRow row;
};

// A client of the Table service REST protocol (JSON, Shared Key). Every request goes through
// one HttpClient, so the connection is kept alive between them. Failing calls return
// false / nothing and put the kind and a plain-language reason into *error.
class TAzureTableService
{
public:
    explicit TAzureTableService(const TAzureConnectionInfo &conn);

    const TAzureConnectionInfo &connection() const { return m_conn; }
    HttpClient &http() { return m_http; }
    // The service's clock (its Date header, UTC) when the last queryAllPages began: everything
    // written after that carries a later Timestamp. Invalid when the answer had no Date.
    QDateTime lastQueryServiceTime() const { return m_lastQueryServiceTime; }
    // A second client of the same account with the same time-outs and retries but its own
    // connection, for work on another thread.
    std::unique_ptr<TAzureTableService> sibling() const;

    // Every entity matching the filter (empty: the whole table), following continuations.
    std::optional<TCloudTableRows> QueryEntities(
        const QString &TableName, const QString &Filter, CloudError *error = nullptr);
    // The same, handing each page's rows to sink in order. A page is read while the next one
    // is on its way, so sink runs on a helper thread, one page at a time; the call returns
    // when all is done. False when any page failed: what sink was given is then incomplete.
    using PageSink = std::function<void(TCloudTableRows &&rows)>;
    bool queryAllPages(const QString &TableName, const QString &Filter, const PageSink &sink,
        CloudError *error = nullptr);
    // One page: rows appended to *rows, the continuation returned in *next.
    bool queryPage(const QString &TableName, const QString &Filter, const TableContinuation &from,
        TCloudTableRows *rows, TableContinuation *next, CloudError *error = nullptr);
    // The entity, or nothing: then *error is empty when the service has no such entity.
    std::optional<TCloudTableRow> QueryEntity(const QString &TableName, const QString &PartitionKey,
        const QString &RowKey, CloudError *error = nullptr);

    bool InsertEntity(
        const QString &TableName, const TCloudTableRow &Row, CloudError *error = nullptr);
    bool UpdateEntity(
        const QString &TableName, const TCloudTableRow &Row, CloudError *error = nullptr);
    bool InsertOrReplaceEntity(
        const QString &TableName, const TCloudTableRow &Row, CloudError *error = nullptr);
    // Writes the row's properties into the existing entity and keeps all others as they are;
    // never creates one (a missing entity fails with NotFound).
    bool MergeEntity(
        const QString &TableName, const TCloudTableRow &Row, CloudError *error = nullptr);
    bool DeleteEntity(const QString &TableName, const QString &PartitionKey, const QString &RowKey,
        CloudError *error = nullptr);
    // One entity group transaction: every operation (one partition, at most 100 entities, each
    // once) is carried out, or none is. When the service refused one of them, *failedAt is its
    // index (otherwise -1) and *error says why.
    bool SubmitBatch(const QString &TableName, const std::vector<TableBatchOp> &ops, int *failedAt,
        CloudError *error = nullptr);
    // True when the table was made or is there already.
    bool CreateTable(const QString &TableName, CloudError *error = nullptr);

    // The request as sent: the URL and its signed headers.
    struct SignedRequest
    {
        QByteArray url;
        QList<QByteArray> headers;
    };
    // resource is the percent-encoded path below the base URL, query the text after '?'.
    SignedRequest prepare(const QByteArray &verb, const QByteArray &resource,
        const QByteArray &query, const QByteArray &contentType,
        const QDateTime &when = QDateTime::currentDateTimeUtc()) const;
    HttpResponse send(const QByteArray &verb, const QByteArray &resource, const QByteArray &query,
        const QByteArray &body = {}, const QList<QByteArray> &extraHeaders = {},
        const QByteArray &contentType = "application/json");

private:
    TAzureConnectionInfo m_conn;
    QByteArray m_base; // base URL, no trailing slash
    QByteArray m_basePath; // its encoded path, e.g. "/devstoreaccount1" or ""
    QByteArray m_key; // decoded account key
    HttpClient m_http;
    QDateTime m_lastQueryServiceTime;
};

// How far one query may page. The service fills a page with up to 1,000 entities and sends
// fewer only where it stopped early (its five seconds of work, a partition's end); a query of
// one partition that goes on past these limits is a service that does not stop.
namespace PagingLimits {
inline constexpr int EntitiesPerPage = 1000;
// Empty pages with a continuation, one after the other.
inline constexpr int EmptyPagesInARow = 20;
// Pages beyond those the entities received would fill.
inline constexpr int PagesBeyondData = 100;
// From the first page on: this long, and more for every thousand entities received.
inline constexpr std::chrono::seconds Deadline {60};
inline constexpr std::chrono::seconds DeadlinePerThousand {30};
} // namespace PagingLimits

namespace TableProtocol {
inline constexpr char Version[] = "2019-02-02";

// The Shared Key string to sign of the Table service.
QByteArray stringToSign(const QByteArray &verb, const QByteArray &contentMd5,
    const QByteArray &contentType, const QByteArray &date, const QByteArray &canonicalResource);
// Base64 of HMAC-SHA256 with the decoded key.
QByteArray signature(const QByteArray &decodedKey, const QByteArray &stringToSign);
// "/account" + the encoded path as sent, plus "?comp=..." when the query has one.
QByteArray canonicalizedResource(
    const QString &account, const QByteArray &encodedPath, const QByteArray &query);
// RFC 1123 date in GMT with English names, whatever the locale.
QByteArray httpDate(const QDateTime &utc);
// Such a date read back (invalid when it is none).
QDateTime parseHttpDate(const QByteArray &text);
// A text inside an OData string literal: every ' doubled.
QString quoteLiteral(const QString &s);
// Percent-encoding of everything but the unreserved characters.
QByteArray encode(const QString &s);
// "(PartitionKey='..',RowKey='..')" with the keys quoted and encoded.
QByteArray entityKeyPath(const QString &partitionKey, const QString &rowKey);

// Entities of a query answer; nothing when the body is not the expected JSON.
std::optional<TCloudTableRows> parseEntities(const QByteArray &body, CloudError *error);
std::optional<TCloudTableRow> parseEntity(const QByteArray &body, CloudError *error);
QByteArray entityBody(const TCloudTableRow &Row);
// The kind of a failed answer and a plain-language reason: no connection, refused key, status
// and message.
CloudError describeFailure(const HttpResponse &r, const QByteArray &what);
} // namespace TableProtocol
