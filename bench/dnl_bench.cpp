// The DNL import's cloud writes: N new EIDs, then the same N again (all merges). Prints, in the
// same run, the import's time beside the floor (a bare libcurl loop sending the same requests,
// one read and one batch per 100 EIDs, with the same number in flight), the official client
// library's batched upload of the same lookups (when node and @azure/data-tables are there) and
// the old way, one request or two per EID, timed on the first --old EIDs and scaled.
//   dnl_bench [--eids N] [--rtt MS] [--writers W] [--old K]
// --rtt puts a relay in front of the table service that holds every chunk MS/2 each way.
// Uses the table service of KESTRUN_TABLE_ENDPOINT / _ACCOUNT / _KEY when set, otherwise a
// local one (the test run's, or one started for the bench).
#include "AzuriteFixture.h"
#include "BenchTables.h"
#include "qzCloud.h"
#include "qzDNL.h"
#include "qzUtils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QUrl>
#include <QUuid>

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {
// EIDs step by 7 from a 15-digit base, so for any realistic count they keep the same length and
// their string order equals their numeric order; e.g. i = 0 and 1 give ...000 and ...007 with
// visible IDs 1 and 2.
TVisIDLookupList makeLookups(const QString &owner, int n)
{
    TVisIDLookupList list;
    for (int i = 0; i < n; ++i) {
        auto l = std::make_unique<TVisIDLookup>();
        l->Creator = owner;
        l->Eid = QString::number(982000700000000LL + i * 7);
        l->VisibleID = QString::number(i + 1);
        l->Date = encodeDate(2019, 3, 7);
        list.push_back(std::move(l));
    }
    return list;
}

// A fresh owner per measurement, from a prefix and the first 10 characters of a new UUID, keeps
// each measurement's lookups in their own partition and apart from earlier runs.
QString newOwner(const char *what)
{
    return QStringLiteral("dnl-%1-%2@example.com")
        .arg(QLatin1String(what), QUuid::createUuid().toString(QUuid::Id128).left(10));
}

// One signed request by hand; true on the wanted status.
bool bareRequest(CURL *curl, const TAzureConnectionInfo &conn, const QByteArray &verb,
    const QByteArray &resource, const QByteArray &query, const QByteArray &contentType,
    const QByteArray &body, long wanted)
{
    using namespace TableProtocol;
    // The full URL comes from the base, while the signed canonical resource needs only its encoded
    // path; the account key is stored base64-encoded.
    const QByteArray base = conn.baseUrl().toUtf8();
    const QByteArray basePath = QUrl(conn.baseUrl()).path(QUrl::FullyEncoded).toUtf8();
    const QByteArray key = QByteArray::fromBase64(conn.AccountKey.toLatin1());
    const QByteArray url = base + '/' + resource + (query.isEmpty() ? "" : "?" + query);
    const QByteArray date = httpDate(QDateTime::currentDateTimeUtc());
    const QByteArray sig = signature(key,
        stringToSign(verb, {}, contentType, date,
            canonicalizedResource(conn.AccountName, basePath + '/' + resource, query)));
    curl_slist *headers = nullptr;
    // The standard table-service headers; the date here is the same one signed above.
    QList<QByteArray> lines {"x-ms-date: " + date, QByteArray("x-ms-version: ") + Version,
        "DataServiceVersion: 3.0", "MaxDataServiceVersion: 3.0;NetFx",
        "Accept: application/json;odata=minimalmetadata",
        "Authorization: SharedKey " + conn.AccountName.toUtf8() + ':' + sig};
    // A content type is sent only when one was given, matching the value that went into the string
    // to sign.
    if (!contentType.isEmpty())
        lines.append("Content-Type: " + contentType);
    for (const QByteArray &h : lines)
        headers = curl_slist_append(headers, h.constData());
    QByteArray answer;
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb.constData());
    // The handle is reused across GETs and POSTs, so HTTPGET turns a previous POST back into a
    // GET; for POST the body size is given explicitly rather than read as a C string.
    if (verb == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // The answer is collected only to be dropped, and a header callback left by earlier use of the
    // handle is cleared.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, BenchTables::collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, nullptr);
    const CURLcode rc = curl_easy_perform(curl);
    // The header list is freed only after the transfer, since curl reads it during perform.
    curl_slist_free_all(headers);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Succeeds only when the transfer worked and the status is exactly the wanted one, 200 for the
    // read and 202 for the batch.
    return rc == CURLE_OK && status == wanted;
}

// The floor: per 100 EIDs the range read and one batch of inserts, prepared beforehand.
double bareImport(const TAzureConnectionInfo &conn, const TVisIDLookupList &list, int writers)
{
    struct Batch
    {
        QByteArray query, body;
    };
    std::vector<Batch> batches;
    const QByteArray base = conn.baseUrl().toUtf8();
    // Chunks of kDnlBatchSize lookups, the last one shorter; e.g. with a size of 100, 2050 EIDs
    // give 21 batches, the last of 50.
    for (size_t from = 0; from < list.size(); from += kDnlBatchSize) {
        const size_t to = std::min(list.size(), from + kDnlBatchSize);
        Batch b;
        // The read covers the chunk's first to last EID, a valid range because makeLookups
        // produced them in ascending order.
        b.query = "$filter="
            + TableProtocol::encode(
                QStringLiteral("PartitionKey eq '%1' and RowKey ge '%2' and RowKey le '%3'")
                    .arg(list[from]->Creator, list[from]->Eid, list[to - 1]->Eid));
        // The batch body's boundaries must match the batch_b named in the POST's content type;
        // each lookup becomes one insert into the lookups table.
        b.body = "--batch_b\r\nContent-Type: multipart/mixed; boundary=changeset_c\r\n\r\n";
        for (size_t i = from; i < to; ++i)
            b.body += "--changeset_c\r\nContent-Type: application/http\r\n"
                      "Content-Transfer-Encoding: binary\r\n\r\nPOST "
                + base
                + "/lookups HTTP/1.1\r\nContent-Type: application/json\r\nAccept: "
                  "application/json;odata=minimalmetadata\r\nDataServiceVersion: "
                  "3.0\r\nPrefer: return-no-content\r\n\r\n"
                + TableProtocol::entityBody(ToTableRow(*list[i])) + "\r\n";
        b.body += "--changeset_c--\r\n--batch_b--\r\n";
        batches.push_back(std::move(b));
    }
    // Timing starts only after every request body is built, so the floor measures the network work
    // alone.
    QElapsedTimer t;
    t.start();
    // Workers take batch indexes from a shared counter until it passes the end, so each batch is
    // sent once and at most writers batches are in flight.
    std::atomic<size_t> next = 0;
    std::atomic<bool> failed = false;
    std::vector<std::thread> pool;
    for (int w = 0; w < writers; ++w) {
        pool.emplace_back([&] {
            // Each worker has its own curl handle, since one easy handle is not used by two
            // threads at once.
            CURL *curl = curl_easy_init();
            for (size_t i = next++; i < batches.size(); i = next++)
                if (!bareRequest(curl, conn, "GET", "lookups()", batches[i].query, {}, {}, 200)
                    || !bareRequest(curl, conn, "POST", "$batch", {},
                        "multipart/mixed; boundary=batch_b", batches[i].body, 202))
                    failed = true;
            curl_easy_cleanup(curl);
        });
    }
    for (auto &th : pool)
        th.join();
    // Any failed request makes the whole floor -1 rather than a time.
    return failed ? -1 : t.nsecsElapsed() / 1e6;
}

// The official client library's upload: transactions of 100 upserts, one after the other.
double officialUpload(const TAzureConnectionInfo &conn, const QString &owner, int n)
{
    QProcess node;
    // The node script's errors go to this process's stderr; its standard output is read afterwards
    // as the upload time in milliseconds.
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    node.setWorkingDirectory(QStringLiteral(KESTRUN_SOURCE_DIR));
    node.start(QStringLiteral("node"),
        {QStringLiteral(KESTRUN_SOURCE_DIR "/bench/official_upload.mjs"), conn.baseUrl(),
            conn.AccountName, conn.AccountKey, owner, QString::number(n)});
    // Waits up to 600 s; a timeout or non-zero exit gives -1, and an unreadable number gives 0,
    // both reported as not measured.
    if (!node.waitForFinished(600000) || node.exitCode() != 0)
        return -1;
    return QString::fromUtf8(node.readAllStandardOutput()).trimmed().toDouble();
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int nEids = 2000, rtt = 0, writers = 8, nOld = 200;
    const QStringList args = app.arguments();
    // Options are read in pairs; an unknown name is skipped with its value, and values are clamped
    // to at least 1, or 0 for --rtt and --old.
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--eids"))
            nEids = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--rtt"))
            rtt = std::max(0, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--writers"))
            writers = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--old"))
            nOld = std::max(0, args[i + 1].toInt());
    }
    // Capping --old at the EID count keeps the scale factor nEids / nOld at 1 or more.
    nOld = std::min(nOld, nEids);
    std::unique_ptr<AzuriteFixture> local;
    if (qEnvironmentVariableIsEmpty("KESTRUN_TABLE_ENDPOINT")) {
        local = std::make_unique<AzuriteFixture>();
        if (!local->ok()) {
            std::fprintf(stderr, "dnl_bench: no table service: %s\n", qPrintable(local->error()));
            return 1;
        }
        local->exportEnv();
    }
    AzureStart('S');
    CloudError error;
    if (!AzureCreateTables(&error)) {
        std::fprintf(stderr, "dnl_bench: %s\n", qPrintable(error.message));
        return 1;
    }
    TAzureConnectionInfo conn = *azConn;
    // The relay is set up after the tables exist, so only the measured requests pay the added
    // delay; with no --rtt a null relay is fine.
    const auto relay = BenchTables::relayTableService(conn, rtt);
    if (rtt > 0 && !relay)
        return 1;
    // The import gets the same number of concurrent batches as the floor's worker threads.
    setDnlWriteConcurrency(writers);

    // The same list is stored twice: the first pass finds every EID new, the second finds each one
    // already there and merges.
    const TVisIDLookupList list = makeLookups(newOwner("ours"), nEids);
    QElapsedTimer t;
    t.start();
    const DnlImportResult fresh = storeDnlLookups(list);
    const double freshMs = t.nsecsElapsed() / 1e6;
    t.restart();
    const DnlImportResult again = storeDnlLookups(list);
    const double againMs = t.nsecsElapsed() / 1e6;
    // Both passes must report every EID stored, or the times mean nothing.
    if (fresh.stored != nEids || again.stored != nEids) {
        std::fprintf(
            stderr, "dnl_bench: import failed: %s\n", qPrintable(fresh.reason + again.reason));
        return 1;
    }
    // The floor writes a fresh owner's lookups, so its inserts create new entities like the first
    // import pass it is compared with.
    const double floorMs = bareImport(conn, makeLookups(newOwner("floor"), nEids), writers);
    std::printf("%d EIDs, %d batches at once\n", nEids, writers);
    std::printf("%-26s %8.0f ms\n", "import, all new", freshMs);
    std::printf("%-26s %8.0f ms\n", "import again, all merges", againMs);
    std::printf("%-26s %8.0f ms   import / floor %.2fx\n", "floor (bare libcurl)", floorMs,
        freshMs / floorMs);
    const double officialMs = officialUpload(conn, newOwner("official"), nEids);
    if (officialMs > 0)
        std::printf("%-26s %8.0f ms   import / official %.2fx\n", "official client, batched",
            officialMs, freshMs / officialMs);
    else
        std::printf("%-26s not measured (node or @azure/data-tables missing)\n",
            "official client, batched");
    if (nOld > 0) {
        const TVisIDLookupList old = makeLookups(newOwner("old"), nOld);
        t.restart();
        for (const auto &l : old)
            AzureImportLookup(*l);
        // The old way is timed on the first nOld EIDs and scaled linearly; e.g. 200 EIDs in 4000
        // ms with 2000 EIDs gives 40000 ms.
        const double oldMs = t.nsecsElapsed() / 1e6 * nEids / nOld;
        std::printf("%-26s %8.0f ms   (%d EIDs timed, scaled)   old / import %.1fx\n",
            "old way, one EID a time", oldMs, nOld, oldMs / freshMs);
    }
    AzureStop();
    return 0;
}
