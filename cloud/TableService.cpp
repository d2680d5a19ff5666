/*
 * Talks to a table storage service over HTTP: it signs each request with the account's Shared Key,
 * sends it through one HttpClient and turns the JSON answers into TCloudTableRow lists or
 * CloudError values. TableProtocol holds the steps that need no connection: strings to sign,
 * dates, key paths, entity bodies and descriptions of failures. Every TAzureTableService operation
 * goes through send(), which calls prepare() to build the signed URL and headers. Queries follow
 * the continuation headers page by page, and queryAllPages parses one page on a worker thread
 * while the next is fetched. SubmitBatch wraps several writes in one multipart change set and
 * reads the nested multipart answer back.
 */
#include "TableService.h"

#include "qzLog.h"
#include "qzUtils.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUuid>
#include <QXmlStreamReader>

#include <cmath>
#include <thread>

using namespace std::chrono_literals;

namespace {
const QLatin1String kTypeSuffix("@odata.type");

QString trimmedBase(const TAzureConnectionInfo &c)
{
    QString base = c.Endpoint.trimmed();
    if (base.isEmpty())
        base = c.Protocol + QStringLiteral("://") + c.AccountName
            + QStringLiteral(".table.core.windows.net");
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

// Whole numbers that fit come back untyped from Int32 properties; the rest are Doubles.
TCloudColumn numberColumn(const QString &name, double v)
{
    // The bound 2147483648.0 is 2^31, so -2147483648 itself counts as a Double. Examples: 3.0
    // gives "3" as Edm.Int32, 3.5 gives "3.5" as Edm.Double, 1e10 gives "1e+10" as Edm.Double.
    const bool whole = std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 2147483648.0;
    if (whole)
        return {name, QString::number(qint64(v)), QStringLiteral("Edm.Int32")};
    // The shortest text that reads back as the same double, e.g. 0.1 gives "0.1" rather than
    // seventeen digits.
    return {name, QString::number(v, 'g', QLocale::FloatingPointShortest),
        QStringLiteral("Edm.Double")};
}

// One pass over the object: QJsonObject looks keys up by a linear search, and this runs for
// every entity of a query.
TCloudTableRow rowFromJson(const QJsonObject &o)
{
    // Columns keep the order in which the object iterates its keys.
    QList<TCloudColumn> columns;
    columns.reserve(o.size());
    // Type annotations are collected here and applied after the loop, because an annotation can
    // come before or after the property it types.
    QList<QPair<QString, QString>> declared;
    for (auto it = o.begin(); it != o.end(); ++it) {
        const QString name = it.key();
        // Object-level metadata keys beginning with "odata." are not properties and are skipped.
        if (name.startsWith(QLatin1String("odata.")))
            continue;
        const QJsonValue v = it.value();
        if (name.endsWith(kTypeSuffix)) {
            declared.append({name.chopped(kTypeSuffix.size()), v.toString()});
            continue;
        }
        switch (v.type()) {
        case QJsonValue::String:
            columns.append({name, v.toString(), {}});
            break;
        case QJsonValue::Double:
            columns.append(numberColumn(name, v.toDouble()));
            break;
        case QJsonValue::Bool:
            columns.append({name, v.toBool() ? QStringLiteral("true") : QStringLiteral("false"),
                QStringLiteral("Edm.Boolean")});
            break;
        default:
            break; // null, arrays and objects are no property values of this service
        }
    }
    // Each annotation is matched to its column by exact name. An annotation whose property was
    // skipped (null, array or object) matches nothing and is dropped.
    for (const auto &[name, type] : declared) {
        for (TCloudColumn &c : columns) {
            if (c.Name == name) {
                // A typed number keeps its type (a whole Double stays a Double).
                if (type != QLatin1String("Edm.Int32") && c.DataType == QLatin1String("Edm.Int32"))
                    c.Value = QString::number(c.Value.toLongLong());
                c.DataType = type;
                break;
            }
        }
    }
    return TCloudTableRow(std::move(columns));
}

// All parse failures of an answer body share this kind, Unreadable, with the reason in
// parentheses.
CloudError unreadable(const QString &why)
{
    return {CloudErrorKind::Unreadable,
        QStringLiteral("The table service's answer could not be read (%1).").arg(why)};
}

// Only the first line of the trimmed text is kept, trimmed again: " A\nB " gives "A".
QString firstLine(const QString &s)
{
    const QString t = s.trimmed();
    const qsizetype nl = t.indexOf(QLatin1Char('\n'));
    return (nl < 0 ? t : t.left(nl)).trimmed();
}

// The service's error code and message, from its JSON or (Azurite's auth errors) XML.
void serviceError(const HttpResponse &r, QString *code, QString *message)
{
    *code = QString::fromUtf8(r.header("x-ms-error-code"));
    // JSON comes first. The x-ms-error-code header, read above, takes precedence over the body's
    // code, which is used only when the header is empty.
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &pe);
    // The message may be a plain string or an object holding it under "value"; both forms are
    // read.
    if (pe.error == QJsonParseError::NoError && doc.isObject()) {
        const QJsonObject err = doc.object().value(QLatin1String("odata.error")).toObject();
        if (!err.isEmpty()) {
            if (code->isEmpty())
                *code = err.value(QLatin1String("code")).toString();
            const QJsonValue m = err.value(QLatin1String("message"));
            *message
                = firstLine(m.isObject() ? m.toObject().value(QLatin1String("value")).toString()
                                         : m.toString());
        }
        // Any body that parses as a JSON object ends the search here, even without "odata.error",
        // so XML is never tried for it.
        return;
    }
    // The XML path is taken only when the body starts like an XML document or an <Error> element.
    if (r.body.trimmed().startsWith("<?xml") || r.body.trimmed().startsWith("<Error")) {
        QXmlStreamReader xml(r.body);
        while (!xml.atEnd()) {
            // The first Code element sets the code only if it is still empty. For Message, the
            // last one in the document wins.
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            // Element names in either case: some gateways write <code> and <message>.
            if (xml.name().compare(QLatin1String("Code"), Qt::CaseInsensitive) == 0
                && code->isEmpty())
                *code = xml.readElementText();
            else if (xml.name().compare(QLatin1String("Message"), Qt::CaseInsensitive) == 0)
                *message = firstLine(xml.readElementText());
        }
    }
}
} // namespace

QString TAzureConnectionInfo::baseUrl() const
{
    return trimmedBase(*this);
}

// Names match case-insensitively, so "rowkey" finds "RowKey". An existing column stays as it is
// unless ReplaceIfExists, and replacing also takes the new spelling of Name. An unmatched name is
// appended, so columns keep their insertion order.
void TCloudTableRow::SetColumn(
    const QString &Name, const QString &Value, const QString &DataType, bool ReplaceIfExists)
{
    for (TCloudColumn &c : m_columns) {
        if (c.Name.compare(Name, Qt::CaseInsensitive) == 0) {
            if (ReplaceIfExists)
                c = {Name, Value, DataType};
            return;
        }
    }
    m_columns.append({Name, Value, DataType});
}

// The pointer points into m_columns and stays valid only until the row's columns change.
const TCloudColumn *TCloudTableRow::GetColumn(const QString &Name) const
{
    // The exact name first: it is the usual case and much cheaper.
    for (const TCloudColumn &c : m_columns)
        if (c.Name == Name)
            return &c;
    // The case-insensitive pass runs only when no column matches the name exactly.
    for (const TCloudColumn &c : m_columns)
        if (c.Name.compare(Name, Qt::CaseInsensitive) == 0)
            return &c;
    return nullptr;
}

namespace TableProtocol {

// Shared Key string to sign: verb, Content-MD5, Content-Type, date and canonical resource,
// separated by newlines with none at the end. prepare() passes an empty Content-MD5, which leaves
// an empty line.
QByteArray stringToSign(const QByteArray &verb, const QByteArray &contentMd5,
    const QByteArray &contentType, const QByteArray &date, const QByteArray &canonicalResource)
{
    return verb + '\n' + contentMd5 + '\n' + contentType + '\n' + date + '\n' + canonicalResource;
}

// HMAC-SHA256 of the string to sign, keyed with the already base64-decoded account key, then
// base64-encoded for the Authorization header.
QByteArray signature(const QByteArray &decodedKey, const QByteArray &toSign)
{
    return QMessageAuthenticationCode::hash(toSign, decodedKey, QCryptographicHash::Sha256)
        .toBase64();
}

// "/" + account + path, plus only the first comp= parameter of the query. Example: account "acct",
// path "/Tables", query "$filter=x&comp=list" gives "/acct/Tables?comp=list".
QByteArray canonicalizedResource(
    const QString &account, const QByteArray &encodedPath, const QByteArray &query)
{
    QByteArray r = '/' + account.toUtf8() + encodedPath;
    for (const QByteArray &part : query.split('&')) {
        if (part.startsWith("comp=")) {
            r += "?" + part;
            break;
        }
    }
    return r;
}

// RFC 1123 form with English names from fixed tables, so the locale never changes the signed date.
// dayOfWeek() counts Monday as 1, hence the -1. Example: "Tue, 05 Mar 2024 09:07:03 GMT".
QByteArray httpDate(const QDateTime &utc)
{
    static const char *const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *const months[]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime t = utc.toUTC();
    const QDate d = t.date();
    const QTime tm = t.time();
    return QString::asprintf("%s, %02d %s %04d %02d:%02d:%02d GMT", days[d.dayOfWeek() - 1],
        d.day(), months[d.month() - 1], d.year(), tm.hour(), tm.minute(), tm.second())
        .toLatin1();
}

// The C locale reads the English day and month names. Text that does not match gives an invalid
// QDateTime, which callers check with isValid(). setTimeSpec marks the parsed time as UTC, not as
// local time.
QDateTime parseHttpDate(const QByteArray &text)
{
    QDateTime t = QLocale::c().toDateTime(
        QString::fromLatin1(text), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    t.setTimeSpec(Qt::UTC);
    return t;
}

// OData string literal: each single quote is doubled, so "O'Brien" becomes "O''Brien". The
// surrounding quotes are added by the caller.
QString quoteLiteral(const QString &s)
{
    QString r = s;
    r.replace(QLatin1Char('\''), QLatin1String("''"));
    return r;
}

// Percent-encodes every byte outside the unreserved set, including '/', '\'' and spaces.
QByteArray encode(const QString &s)
{
    return QUrl::toPercentEncoding(s);
}

// Quotes are doubled before encoding, so they reach the URL as %27%27. Example: keys "a b" and
// "x'y" give "(PartitionKey='a%20b',RowKey='x%27%27y')".
QByteArray entityKeyPath(const QString &partitionKey, const QString &rowKey)
{
    return "(PartitionKey='" + encode(quoteLiteral(partitionKey)) + "',RowKey='"
        + encode(quoteLiteral(rowKey)) + "')";
}

// Expects {"value": [entity, ...]}. Any failure returns nullopt with *error set, and a single
// non-object entry fails the whole page.
std::optional<TCloudTableRows> parseEntities(const QByteArray &body, CloudError *error)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &pe);
    if (pe.error != QJsonParseError::NoError) {
        *error = unreadable(pe.errorString());
        return std::nullopt;
    }
    // On a document that is not an object, object() is empty, so this lookup finds nothing before
    // the isObject check below rejects it.
    const QJsonValue value = doc.object().value(QLatin1String("value"));
    if (!doc.isObject() || !value.isArray()) {
        *error = unreadable(QStringLiteral("no entity list"));
        return std::nullopt;
    }
    const QJsonArray list = value.toArray();
    TCloudTableRows rows;
    rows.reserve(size_t(list.size()));
    for (const QJsonValue &e : list) {
        if (!e.isObject()) {
            *error = unreadable(QStringLiteral("an entity is not an object"));
            return std::nullopt;
        }
        rows.push_back(rowFromJson(e.toObject()));
    }
    return rows;
}

std::optional<TCloudTableRow> parseEntity(const QByteArray &body, CloudError *error)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = unreadable(pe.error != QJsonParseError::NoError ? pe.errorString()
                                                                 : QStringLiteral("not an entity"));
        return std::nullopt;
    }
    return rowFromJson(doc.object());
}

// Reverses rowFromJson. An empty or Edm.String type gives a plain JSON string; Edm.Int32 gives a
// number when the text passes parseStrictInt; Edm.Boolean and Edm.Double are converted as below.
// Any other type keeps its text and adds an annotation.
QByteArray entityBody(const TCloudTableRow &Row)
{
    QJsonObject o;
    for (const TCloudColumn &c : Row.Columns()) {
        const QString &type = c.DataType;
        if (type.isEmpty() || type == QLatin1String("Edm.String")) {
            o.insert(c.Name, c.Value);
        } else if (type == QLatin1String("Edm.Int32")) {
            int v = 0;
            if (parseStrictInt(c.Value, v))
                o.insert(c.Name, v);
            else // the service refuses it, as it should
                o.insert(c.Name, c.Value);
        } else if (type == QLatin1String("Edm.Boolean")) {
            // Only "true", in any case, gives true; "1", "yes" or an empty value give false.
            o.insert(c.Name, c.Value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0);
        } else if (type == QLatin1String("Edm.Double")) {
            // Typed explicitly: an untyped whole number would be taken for an Int32.
            bool ok = false;
            const double v = c.Value.toDouble(&ok);
            // Non-finite values cannot be JSON numbers, so they are sent as the strings "NaN",
            // "Infinity" or "-Infinity" with the Edm.Double annotation.
            if (ok && std::isfinite(v))
                o.insert(c.Name, v);
            else if (ok && std::isnan(v))
                o.insert(c.Name, QStringLiteral("NaN"));
            else if (ok)
                o.insert(c.Name, v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity"));
            else
                o.insert(c.Name, c.Value);
            // The annotation is written for every Edm.Double column, including those whose text
            // did not parse.
            o.insert(c.Name + kTypeSuffix, type);
        } else {
            o.insert(c.Name, c.Value);
            o.insert(c.Name + kTypeSuffix, type);
        }
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Cases are tried in order: an answer past the size cap, no answer at all, status 403, then the
// rest by status and service code.
CloudError describeFailure(const HttpResponse &r, const QByteArray &what)
{
    const QString op = QString::fromUtf8(what);
    if (!r.answered() && r.transportKind() == CloudErrorKind::Unreadable)
        return {CloudErrorKind::Unreadable,
            QStringLiteral("The table service's answer to the %1 could not be read (%2).")
                .arg(op, r.transportError)};
    // The transport error text goes through withoutSecrets before it is put in the message.
    if (!r.answered())
        return {r.transportKind(),
            QStringLiteral("No connection to the table service for the %1 (%2).")
                .arg(op, withoutSecrets(r.transportError))};
    QString code, message;
    serviceError(r, &code, &message);
    // detail joins code and message, e.g. "AuthenticationFailed: Server failed to authenticate the
    // request.", or is just the one that is present.
    QString detail = code;
    if (!message.isEmpty())
        detail += (detail.isEmpty() ? QString() : QStringLiteral(": ")) + message;
    if (detail.isEmpty())
        detail = QStringLiteral("no reason given");
    // The service's own words may quote what it was sent.
    detail = withoutSecrets(detail);
    // 403 is the service's answer to a wrong key and to a clock too far off alike; the answer's
    // own Date tells the two apart.
    if (r.status == 403) {
        // Skew is in whole seconds. A missing or unreadable Date gives 0, so such a 403 is always
        // reported as refused credentials.
        const QDateTime served = parseHttpDate(r.header("date"));
        const qint64 skew
            = served.isValid() ? std::abs(served.secsTo(QDateTime::currentDateTimeUtc())) : 0;
        // More than 900 seconds apart counts as a clock problem. The minutes shown are rounded to
        // the nearest: 1000 s gives (1000 + 30) / 60 = 17.
        if (skew > 15 * 60)
            return {CloudErrorKind::Credentials,
                QStringLiteral("The table service refused the %1: this computer's clock is %2 "
                               "minutes off the service's. Check the computer's date, time and "
                               "time zone (status 403, %3).")
                    .arg(op)
                    .arg((skew + 30) / 60)
                    .arg(detail)};
        return {CloudErrorKind::Credentials,
            QStringLiteral("The table service refused the storage account's credentials for "
                           "the %1 (status 403, %2).")
                .arg(op, detail)};
    }
    // 429 is always throttling, but 503 only with code ServerBusy. A 404 is NotFound only with
    // code ResourceNotFound; any other status is a plain Status failure.
    const bool throttled = r.status == 429 || (r.status == 503 && code == u"ServerBusy");
    const bool missing = r.status == 404 && code == u"ResourceNotFound";
    return {throttled ? CloudErrorKind::Throttled
            : missing ? CloudErrorKind::NotFound
                      : CloudErrorKind::Status,
        QStringLiteral("The table service answered the %1 with status %2 (%3).")
            .arg(op)
            .arg(r.status)
            .arg(detail)};
}

} // namespace TableProtocol

// m_base is the start of every URL. m_basePath is its path alone, e.g. "/acct" for an endpoint
// with the account in the path, and goes into the canonical resource. The key is decoded once and
// registered with addSecret.
TAzureTableService::TAzureTableService(const TAzureConnectionInfo &conn) : m_conn(conn)
{
    const QString base = m_conn.baseUrl();
    m_base = base.toUtf8();
    m_basePath = QUrl(base).path(QUrl::FullyEncoded).toUtf8();
    while (m_basePath.endsWith('/'))
        m_basePath.chop(1);
    m_key = QByteArray::fromBase64(m_conn.AccountKey.toLatin1());
    addSecret(m_conn.AccountKey);
    m_http.setTimeouts(10s, 60s);
    // Transient failures get a few tries with growing waits, as the service's SDKs do.
    m_http.setRetryPolicy({4, 250ms, 2.0});
}

// The copy has its own HttpClient and so its own connection, with this one's time-outs, retry
// policy, body cap and cancel flag.
std::unique_ptr<TAzureTableService> TAzureTableService::sibling() const
{
    auto s = std::make_unique<TAzureTableService>(m_conn);
    s->m_http.copySettings(m_http);
    return s;
}

TAzureTableService::SignedRequest TAzureTableService::prepare(const QByteArray &verb,
    const QByteArray &resource, const QByteArray &query, const QByteArray &contentType,
    const QDateTime &when) const
{
    using namespace TableProtocol;
    SignedRequest r;
    r.url = m_base + '/' + resource;
    if (!query.isEmpty())
        r.url += '?' + query;
    const QByteArray date = httpDate(when);
    const QByteArray toSign = stringToSign(verb, {}, contentType, date,
        canonicalizedResource(m_conn.AccountName, m_basePath + '/' + resource, query));
    r.headers = {
        "x-ms-date: " + date,
        QByteArray("x-ms-version: ") + Version,
        "DataServiceVersion: 3.0",
        "MaxDataServiceVersion: 3.0;NetFx",
        "Accept: application/json;odata=minimalmetadata",
    };
    // Content-Type is sent only when it was also signed, since the service rebuilds the string to
    // sign from the headers it receives.
    if (!contentType.isEmpty())
        r.headers.append("Content-Type: " + contentType);
    r.headers.append(
        "Authorization: SharedKey " + m_conn.AccountName.toUtf8() + ':' + signature(m_key, toSign));
    return r;
}

// Without an account name nothing is sent, and the answer is missing with kind NoConnection. The
// date is signed once here, so HttpClient's retries repeat the same x-ms-date and signature.
HttpResponse TAzureTableService::send(const QByteArray &verb, const QByteArray &resource,
    const QByteArray &query, const QByteArray &body, const QList<QByteArray> &extraHeaders,
    const QByteArray &contentType)
{
    if (m_conn.AccountName.isEmpty()) {
        HttpResponse r;
        r.transportError = QStringLiteral("no storage account is set");
        r.failure = CloudErrorKind::NoConnection;
        return r;
    }
    // A request without a body signs and sends no Content-Type, whatever contentType holds.
    SignedRequest req = prepare(verb, resource, query, body.isEmpty() ? QByteArray() : contentType);
    // Extra headers come after Authorization and are not part of the string to sign.
    req.headers += extraHeaders;
    HttpResponse r = m_http.request(verb, req.url, req.headers, body);
    // An error answer that quotes the request's signature must not pass it on to a message.
    if (r.answered() && (r.status < 200 || r.status >= 300)) {
        for (const QByteArray &h : std::as_const(req.headers)) {
            if (!h.startsWith("Authorization: "))
                continue;
            // The header is "Authorization: SharedKey account:signature", and base64 has no ':',
            // so the last colon ends the account name.
            const QByteArray signature = h.mid(h.lastIndexOf(':') + 1);
            QByteArray escaped = signature;
            escaped.replace("/", "\\/");
            r.body.replace(signature, "***").replace(escaped, "***");
        }
    }
    return r;
}

namespace {
// Parameters are joined with '&' in a fixed order. With no filter and an empty continuation the
// query is empty and no '?' is added.
QByteArray pageQuery(const QString &Filter, const TableContinuation &from)
{
    using TableProtocol::encode;
    QList<QByteArray> params;
    if (!Filter.isEmpty())
        params.append("$filter=" + encode(Filter));
    if (!from.NextPartitionKey.isEmpty())
        params.append("NextPartitionKey=" + encode(from.NextPartitionKey));
    if (!from.NextRowKey.isEmpty())
        params.append("NextRowKey=" + encode(from.NextRowKey));
    return params.join('&');
}

// A header that is absent gives an empty string, and both empty mean no further page.
TableContinuation continuationOf(const HttpResponse &r)
{
    return {QString::fromUtf8(r.header("x-ms-continuation-nextpartitionkey")),
        QString::fromUtf8(r.header("x-ms-continuation-nextrowkey"))};
}
} // namespace

// Fetches one page. Rows are appended to *rows, which is not cleared. On failure *rows and *next
// are left untouched. error may be null.
bool TAzureTableService::queryPage(const QString &TableName, const QString &Filter,
    const TableContinuation &from, TCloudTableRows *rows, TableContinuation *next,
    CloudError *error)
{
    CloudError dummy;
    CloudError &err = error ? *error : dummy;
    err.clear();
    const HttpResponse r
        = send("GET", TableProtocol::encode(TableName) + "()", pageQuery(Filter, from));
    if (!r.answered() || r.status != 200) {
        err = TableProtocol::describeFailure(r, "query of table " + TableName.toUtf8());
        return false;
    }
    auto page = TableProtocol::parseEntities(r.body, &err);
    if (!page)
        return false;
    rows->insert(
        rows->end(), std::make_move_iterator(page->begin()), std::make_move_iterator(page->end()));
    *next = continuationOf(r);
    return true;
}

bool TAzureTableService::queryAllPages(
    const QString &TableName, const QString &Filter, const PageSink &sink, CloudError *error)
{
    CloudError dummy;
    CloudError &err = error ? *error : dummy;
    err.clear();
    // At most one page is being read while the next request runs.
    std::thread reader;
    CloudError readError;
    bool readFailed = false;
    // Every return path must pass through here or through fail: destroying a std::thread that is
    // still joinable calls std::terminate.
    auto finishReading = [&] {
        if (reader.joinable())
            reader.join();
        if (readFailed)
            err = readError;
        return !readFailed;
    };
    // The reader is joined first, and its own error, if any, is then overwritten by why.
    auto fail = [&](const QString &why) {
        finishReading();
        err = {CloudErrorKind::Unreadable, why};
        return false;
    };
    // A service that repeats itself would keep us here for ever, or hand the same entities on
    // twice: every place and every entity key may come once only.
    QSet<QPair<QString, QString>> places;
    QSet<QPair<QString, QString>> keys;
    // One that never stops, with fresh continuations, is stopped by what its pages hold: the
    // counts are of the pages read so far (the page in hand is read while the next one comes).
    qint64 entities = 0;
    size_t lastPageEntities = 0;
    int emptyInARow = 0;
    QElapsedTimer sinceFirstPage;
    TableContinuation from;
    // Each round checks the time allowed, sends the next request while the previous page is still
    // being parsed, joins that parse, checks the counts, then starts parsing the new page.
    for (int pages = 1;; ++pages) {
        using namespace PagingLimits;
        if (pages > 1) {
            // The time allowed is Deadline plus DeadlinePerThousand for every EntitiesPerPage
            // entities read so far, measured from the first page's answer.
            const auto allowed = std::chrono::milliseconds(Deadline)
                + std::chrono::milliseconds(DeadlinePerThousand) * entities / EntitiesPerPage;
            if (sinceFirstPage.elapsed() > allowed.count())
                return fail(QStringLiteral("The query of table %1 was stopped: it took longer "
                                           "than %2 s for %3 entities.")
                                .arg(TableName)
                                .arg(allowed.count() / 1000)
                                .arg(entities));
        }
        const HttpResponse r
            = send("GET", TableProtocol::encode(TableName) + "()", pageQuery(Filter, from));
        // Joining here, after the request, lets the parse and the request overlap. It also means
        // the counts checked below include the page before this one.
        if (!finishReading())
            return false;
        if (pages > 1) {
            // lastPageEntities belongs to the page just joined, so a run of empty pages is counted
            // one page late.
            emptyInARow = lastPageEntities == 0 ? emptyInARow + 1 : 0;
            if (emptyInARow > EmptyPagesInARow)
                return fail(QStringLiteral("The query of table %1 was stopped: the table "
                                           "service sent %2 empty pages in a row.")
                                .arg(TableName)
                                .arg(emptyInARow));
            // filled is the number of pages the entities read so far would need: entities divided
            // by EntitiesPerPage, rounded up.
            const qint64 filled = (entities + EntitiesPerPage - 1) / EntitiesPerPage;
            if (pages > filled + PagesBeyondData)
                return fail(QStringLiteral("The query of table %1 was stopped: the table "
                                           "service sent more pages (%2) than its %3 entities "
                                           "could fill.")
                                .arg(TableName)
                                .arg(pages)
                                .arg(entities));
        }
        if (!r.answered() || r.status != 200) {
            err = TableProtocol::describeFailure(r, "query of table " + TableName.toUtf8());
            return false;
        }
        // Only the first page sets m_lastQueryServiceTime, from the service's Date header, and
        // starts the timer.
        if (pages == 1) {
            m_lastQueryServiceTime = TableProtocol::parseHttpDate(r.header("date"));
            sinceFirstPage.start();
        }
        // The body is copied into the thread, and sink runs on that thread, once per page and in
        // page order, since only one reader exists at a time.
        reader = std::thread(
            [&sink, &readError, &readFailed, &keys, &entities, &lastPageEntities, body = r.body] {
                try {
                    auto rows = TableProtocol::parseEntities(body, &readError);
                    if (!rows) {
                        readFailed = true;
                        return;
                    }
                    lastPageEntities = rows->size();
                    entities += qint64(rows->size());
                    for (const TCloudTableRow &row : *rows) {
                        const TCloudColumn *pk = row.GetColumn(QStringLiteral("PartitionKey"));
                        const TCloudColumn *rk = row.GetColumn(QStringLiteral("RowKey"));
                        const QPair<QString, QString> key {
                            pk ? pk->Value : QString(), rk ? rk->Value : QString()};
                        // Entities without both keys are never taken as repeats. keys spans every
                        // page of the query.
                        if (!(key.first.isEmpty() && key.second.isEmpty()) && keys.contains(key)) {
                            readError = {CloudErrorKind::Unreadable,
                                QStringLiteral("The table service sent the entity %1 / %2 twice in "
                                               "one query.")
                                    .arg(key.first, key.second)};
                            readFailed = true;
                            return;
                        }
                        keys.insert(key);
                    }
                    sink(std::move(*rows));
                } catch (const std::bad_alloc &) {
                    readError = {CloudErrorKind::Unreadable,
                        QStringLiteral("There is not enough memory to read the table service's "
                                       "answer.")};
                    readFailed = true;
                }
            });
        // The continuation comes from the page just answered. An empty one ends the query with the
        // last parse's result.
        const TableContinuation next = continuationOf(r);
        if (next.isEmpty())
            return finishReading();
        // The query also stops when a continuation equals the previous one or any earlier one.
        if (places.contains({next.NextPartitionKey, next.NextRowKey}) || next == from)
            return fail(QStringLiteral("The table service repeated a continuation of the query "
                                       "of table %1.")
                            .arg(TableName));
        places.insert({next.NextPartitionKey, next.NextRowKey});
        from = next;
    }
}

// All pages are gathered into one list. On any failure the rows collected so far are dropped and
// nullopt is returned. The sink runs on the reader thread, but queryAllPages joins it before
// returning.
std::optional<TCloudTableRows> TAzureTableService::QueryEntities(
    const QString &TableName, const QString &Filter, CloudError *error)
{
    TCloudTableRows rows;
    const bool ok = queryAllPages(
        TableName, Filter,
        [&rows](TCloudTableRows &&page) {
            rows.insert(rows.end(), std::make_move_iterator(page.begin()),
                std::make_move_iterator(page.end()));
        },
        error);
    if (!ok)
        return std::nullopt;
    return rows;
}

// A missing entity gives nullopt with the error cleared; any other failure gives nullopt with the
// error set, so callers tell them apart by the error.
std::optional<TCloudTableRow> TAzureTableService::QueryEntity(
    const QString &TableName, const QString &PartitionKey, const QString &RowKey, CloudError *error)
{
    using namespace TableProtocol;
    CloudError dummy;
    CloudError &err = error ? *error : dummy;
    err.clear();
    const HttpResponse r = send("GET", encode(TableName) + entityKeyPath(PartitionKey, RowKey), {});
    if (r.answered() && r.status == 404) {
        QString code, message;
        serviceError(r, &code, &message);
        // A missing entity is an answer; a missing table or a stray 404 page is a failure.
        if (code == QLatin1String("ResourceNotFound"))
            return std::nullopt;
    }
    if (!r.answered() || r.status != 200) {
        err = describeFailure(r, "look-up in table " + TableName.toUtf8());
        return std::nullopt;
    }
    return parseEntity(r.body, &err);
}

namespace {
// Success is only the exact status wanted; any other 2xx is a failure too.
bool writeResult(const HttpResponse &r, long wanted, const QByteArray &what, CloudError *error)
{
    if (r.answered() && r.status == wanted) {
        if (error)
            error->clear();
        return true;
    }
    if (error)
        *error = TableProtocol::describeFailure(r, what);
    return false;
}

// Looked up case-insensitively. A missing key gives an empty string and the path
// "(PartitionKey='',RowKey='')".
QString keyOf(const TCloudTableRow &row, const char *name)
{
    const TCloudColumn *c = row.GetColumn(QLatin1String(name));
    return c ? c->Value : QString();
}
} // namespace

// Prefer: return-no-content makes a successful insert answer 204 instead of echoing the entity.
bool TAzureTableService::InsertEntity(
    const QString &TableName, const TCloudTableRow &Row, CloudError *error)
{
    // A retried insert whose first try did arrive answers 409: reported, never taken as done.
    const HttpResponse r = send("POST", TableProtocol::encode(TableName), {},
        TableProtocol::entityBody(Row), {"Prefer: return-no-content"});
    return writeResult(r, 204, "insert into table " + TableName.toUtf8(), error);
}

// If-Match: * replaces only an entity that exists; a missing one answers 404 and fails.
bool TAzureTableService::UpdateEntity(
    const QString &TableName, const TCloudTableRow &Row, CloudError *error)
{
    const HttpResponse r = send("PUT",
        TableProtocol::encode(TableName)
            + TableProtocol::entityKeyPath(keyOf(Row, "PartitionKey"), keyOf(Row, "RowKey")),
        {}, TableProtocol::entityBody(Row), {"If-Match: *"});
    return writeResult(r, 204, "update in table " + TableName.toUtf8(), error);
}

bool TAzureTableService::InsertOrReplaceEntity(
    const QString &TableName, const TCloudTableRow &Row, CloudError *error)
{
    // No If-Match: the service inserts or replaces in one step.
    const HttpResponse r = send("PUT",
        TableProtocol::encode(TableName)
            + TableProtocol::entityKeyPath(keyOf(Row, "PartitionKey"), keyOf(Row, "RowKey")),
        {}, TableProtocol::entityBody(Row));
    return writeResult(r, 204, "write to table " + TableName.toUtf8(), error);
}

bool TAzureTableService::MergeEntity(
    const QString &TableName, const TCloudTableRow &Row, CloudError *error)
{
    // The service's Merge Entity, with PATCH as its current clients send it (the older MERGE verb
    // is refused by many proxies). If-Match makes it an update only: without it the service
    // would create the entity.
    const HttpResponse r = send("PATCH",
        TableProtocol::encode(TableName)
            + TableProtocol::entityKeyPath(keyOf(Row, "PartitionKey"), keyOf(Row, "RowKey")),
        {}, TableProtocol::entityBody(Row), {"If-Match: *"});
    return writeResult(r, 204, "update in table " + TableName.toUtf8(), error);
}

// With If-Match: * a missing entity answers 404, which is reported as a failure rather than as
// done.
bool TAzureTableService::DeleteEntity(
    const QString &TableName, const QString &PartitionKey, const QString &RowKey, CloudError *error)
{
    const HttpResponse r = send("DELETE",
        TableProtocol::encode(TableName) + TableProtocol::entityKeyPath(PartitionKey, RowKey), {},
        {}, {"If-Match: *"});
    return writeResult(r, 204, "delete from table " + TableName.toUtf8(), error);
}

namespace {
// The parts of a multipart answer between its boundary lines (the boundary read from the
// Content-Type), each with its headers still in front.
QList<QByteArray> multipartParts(const QByteArray &body, const QByteArray &contentType)
{
    QList<QByteArray> parts;
    // Example: "multipart/mixed; boundary=batch_1" gives the boundary line "--batch_1". Quotes are
    // removed and a following ';' parameter is cut off.
    const qsizetype b = contentType.indexOf("boundary=");
    if (b < 0)
        return parts;
    QByteArray boundary = contentType.mid(b + 9);
    const qsizetype semi = boundary.indexOf(';');
    if (semi >= 0)
        boundary.truncate(semi);
    boundary = "--" + boundary.trimmed().replace("\"", "");
    qsizetype at = body.indexOf(boundary);
    while (at >= 0) {
        const qsizetype start = at + boundary.size();
        // "--boundary--" closes the body. A part with no boundary after it is not taken.
        if (body.mid(start, 2) == "--")
            break;
        const qsizetype next = body.indexOf(boundary, start);
        if (next < 0)
            break;
        parts.append(body.mid(start, next - start).trimmed());
        at = next;
    }
    return parts;
}

// One response inside a batch answer: "HTTP/1.1 409 Conflict", headers, a blank line, a body.
HttpResponse innerResponse(const QByteArray &part)
{
    HttpResponse r;
    r.status = -1;
    const qsizetype http = part.indexOf("HTTP/1.1 ");
    if (http < 0)
        return r;
    const QByteArray rest = part.mid(http);
    const qsizetype headEnd = rest.indexOf("\r\n\r\n");
    const QByteArray head = headEnd < 0 ? rest : rest.left(headEnd);
    r.body = headEnd < 0 ? QByteArray() : rest.mid(headEnd + 4).trimmed();
    const QList<QByteArray> lines = head.split('\n');
    bool ok = false;
    // The three characters after "HTTP/1.1 ": "HTTP/1.1 409 Conflict" gives 409.
    r.status = lines.first().mid(9, 3).toInt(&ok);
    if (!ok)
        r.status = -1;
    // Lines are split on '\n', and trimming drops the '\r'. Names are lower-cased to match
    // HttpResponse::header().
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            r.headers.append(
                {lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
    }
    return r;
}

// The operation a batch failure names: the service's message starts with its index and ':'.
int failedIndexOf(const HttpResponse &inner, int count)
{
    QString code, message;
    serviceError(inner, &code, &message);
    const qsizetype colon = message.indexOf(QLatin1Char(':'));
    bool ok = false;
    const int index = colon > 0 ? message.left(colon).toInt(&ok) : -1;
    if (ok && index >= 0 && index < count)
        return index;
    return count == 1 ? 0 : -1;
}

// One change-set part: MIME headers, a blank line, the inner request line with an absolute URL,
// its headers, a blank line and the JSON entity. Inner requests carry no signature; only the outer
// $batch request is signed.
QByteArray batchOperation(const QByteArray &base, const QString &table, const TableBatchOp &op)
{
    using namespace TableProtocol;
    QByteArray verb = "POST";
    QByteArray url = base + '/' + encode(table);
    QByteArray headers;
    const QString pk = keyOf(op.row, "PartitionKey");
    const QString rk = keyOf(op.row, "RowKey");
    // Insert posts to the table; Merge is PATCH with If-Match, so it only updates; InsertOrReplace
    // is PUT without If-Match.
    switch (op.kind) {
    case TableBatchOp::Insert:
        headers = "Prefer: return-no-content\r\n";
        break;
    case TableBatchOp::Merge:
        verb = "PATCH";
        url += entityKeyPath(pk, rk);
        headers = "If-Match: *\r\n";
        break;
    case TableBatchOp::InsertOrReplace:
        verb = "PUT";
        url += entityKeyPath(pk, rk);
        break;
    }
    return "Content-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n\r\n" + verb
        + ' ' + url
        + " HTTP/1.1\r\nContent-Type: application/json\r\nAccept: "
          "application/json;odata=minimalmetadata\r\nDataServiceVersion: 3.0\r\n"
        + headers + "\r\n" + entityBody(op.row) + "\r\n";
}
} // namespace

// An empty list succeeds without a request. Otherwise *failedAt, when given, ends as -1 or as the
// index of the failed operation.
bool TAzureTableService::SubmitBatch(const QString &TableName, const std::vector<TableBatchOp> &ops,
    int *failedAt, CloudError *error)
{
    CloudError dummy;
    CloudError &err = error ? *error : dummy;
    err.clear();
    if (failedAt)
        *failedAt = -1;
    if (ops.empty())
        return true;
    const QByteArray what = "batch write to table " + TableName.toUtf8();
    // Both boundaries come from a fresh UUID, so each batch gets its own.
    const QByteArray id = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    const QByteArray batch = "batch_" + id;
    const QByteArray changeset = "changeset_" + id;
    QByteArray body
        = "--" + batch + "\r\nContent-Type: multipart/mixed; boundary=" + changeset + "\r\n\r\n";
    for (const TableBatchOp &op : ops)
        body += "--" + changeset + "\r\n" + batchOperation(m_base, TableName, op);
    body += "--" + changeset + "--\r\n--" + batch + "--\r\n";

    // The outer Content-Type names the batch boundary; the change set boundary is declared inside
    // the body.
    const HttpResponse r
        = send("POST", "$batch", {}, body, {}, "multipart/mixed; boundary=" + batch);
    if (!r.answered() || r.status != 202) {
        err = TableProtocol::describeFailure(r, what);
        return false;
    }
    // The batch answer holds one change set answer, which holds one answer per operation, or
    // the one that failed.
    QList<HttpResponse> answers;
    // A dummy status line in front of the part's headers lets innerResponse read them, including
    // the Content-Type of a nested change set.
    for (const QByteArray &part : multipartParts(r.body, r.header("content-type"))) {
        const qsizetype headEnd = part.indexOf("\r\n\r\n");
        const QByteArray partType
            = innerResponse("HTTP/1.1 000 x\r\n" + part.left(headEnd)).header("content-type");
        const QList<QByteArray> inner = partType.startsWith("multipart/mixed")
            ? multipartParts(part.mid(headEnd + 4), partType)
            : QList<QByteArray> {part};
        for (const QByteArray &p : inner)
            answers.append(innerResponse(p));
    }
    // The first non-2xx answer is the failure. An answer without a status ends the scan, and the
    // count check below then decides.
    for (const HttpResponse &a : std::as_const(answers)) {
        if (a.status >= 200 && a.status < 300)
            continue;
        if (a.status < 0)
            break;
        if (failedAt)
            *failedAt = failedIndexOf(a, int(ops.size()));
        err = TableProtocol::describeFailure(a, what);
        // The index in front of the service's words is for us, not for the reader.
        err.message.replace(QRegularExpression(QStringLiteral(": \\d+:")), QStringLiteral(": "));
        return false;
    }
    // Success needs exactly one 2xx answer per operation; fewer or more answers make the batch
    // unreadable.
    if (answers.size() != qsizetype(ops.size())) {
        err = {CloudErrorKind::Unreadable,
            QStringLiteral("The table service's answer to the %1 could not be read (%2 answers "
                           "for %3 writes).")
                .arg(QString::fromUtf8(what))
                .arg(answers.size())
                .arg(ops.size())};
        return false;
    }
    return true;
}

// A table that already exists (409 with code TableAlreadyExists) counts as created. Otherwise only
// 204 succeeds.
bool TAzureTableService::CreateTable(const QString &TableName, CloudError *error)
{
    QJsonObject o;
    o.insert(QLatin1String("TableName"), TableName);
    const HttpResponse r = send("POST", "Tables", {},
        QJsonDocument(o).toJson(QJsonDocument::Compact), {"Prefer: return-no-content"});
    if (r.answered() && r.status == 409) {
        QString code, message;
        serviceError(r, &code, &message);
        if (code == QLatin1String("TableAlreadyExists")) {
            if (error)
                error->clear();
            return true;
        }
    }
    return writeResult(r, 204, "creation of table " + TableName.toUtf8(), error);
}
