#pragma once
// A stand-in table service for the benches at sizes the local one cannot hold in reasonable
// time: it answers the queries Collect Scans sends (a partition, in pages of up to 1,000, with
// continuations; lookups changed since a time) from pages of the real answer's shape, rendered
// once at start. Writes are not served. No signature is checked.
#include "TableService.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace BenchTables {

class GeneratedTables
{
public:
    using Make = std::function<TCloudTableRow(int)>;

    // Rows 0..n-1 of each table, made by its function; rows of one partition must come
    // together, in RowKey order, as the service keeps them.
    GeneratedTables(const Make &sessions, int nSessions, const Make &scans, int nScans,
        const Make &lookups, int nLookups)
    {
        render(QStringLiteral("sessions"), sessions, nSessions);
        render(QStringLiteral("scans"), scans, nScans);
        render(QStringLiteral("lookups"), lookups, nLookups);
        m_server.Get(R"(/([^/]+)/(\w+)\(\))",
            [this](const httplib::Request &req, httplib::Response &res) { answer(req, res); });
        m_server.set_keep_alive_max_count(100000);
        // Each kept-alive connection holds a thread: enough for every reader of both sides.
        // Headers and body leave in separate writes: without this, each answer would wait for
        // the client's delayed acknowledgement.
        m_server.set_tcp_nodelay(true);
        m_server.new_task_queue = [] { return new httplib::ThreadPool(64); };
        m_port = m_server.bind_to_any_port("127.0.0.1");
        widenBacklog(m_port);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~GeneratedTables()
    {
        m_server.stop();
        m_thread.join();
    }
    GeneratedTables(const GeneratedTables &) = delete;
    GeneratedTables &operator=(const GeneratedTables &) = delete;

    int port() const { return m_port; }

private:
    // The server listens with a backlog of 5: ten readers connecting at once would see SYNs
    // dropped and retried a second later. Listening again on the same socket widens it.
    static void widenBacklog(int port)
    {
        for (int fd = 3; fd < 4096; ++fd) {
            sockaddr_in a {};
            socklen_t len = sizeof a;
            int listening = 0;
            socklen_t optLen = sizeof listening;
            if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0
                && a.sin_family == AF_INET && ntohs(a.sin_port) == port
                && getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) == 0 && listening)
                ::listen(fd, 256);
        }
    }

    struct Partition
    {
        std::vector<std::string> pages; // each a whole answer body
        std::vector<std::string> nextRowKeys; // the continuation after each page
    };

    void render(const QString &table, const Make &make, int n)
    {
        // Every entity was last written at one time in the past: a read of what changed since a
        // later time finds nothing.
        const QByteArray stamp = "\"Timestamp\":\"2025-01-01T00:00:00.0000000Z\","
                                 "\"Timestamp@odata.type\":\"Edm.DateTime\","
                                 "\"odata.etag\":\"W/\\\"datetime'2025-01-01T00%3A00%3A00Z'\\\"\",";
        auto &partitions = m_tables[table.toStdString()];
        std::string body;
        int onPage = 0;
        QString pk, lastRk;
        const auto close = [&](const QString &nextRk) {
            if (onPage == 0)
                return;
            body += "]}";
            Partition &p = partitions[pk.toStdString()];
            p.pages.push_back(std::move(body));
            p.nextRowKeys.push_back(nextRk.toStdString());
            body.clear();
            onPage = 0;
        };
        for (int i = 0; i < n; ++i) {
            const TCloudTableRow row = make(i);
            const QString rowPk = row.GetColumn(QStringLiteral("PartitionKey"))->Value;
            const QString rowRk = row.GetColumn(QStringLiteral("RowKey"))->Value;
            if (rowPk != pk || onPage == 1000)
                close(rowPk == pk ? rowRk : QString());
            pk = rowPk;
            if (onPage == 0)
                body = "{\"odata.metadata\":\"generated\",\"value\":[";
            else
                body += ',';
            const QByteArray entity = TableProtocol::entityBody(row);
            body += '{';
            body += stamp.toStdString();
            body.append(entity.constData() + 1, size_t(entity.size() - 1));
            ++onPage;
        }
        close({});
    }

    void answer(const httplib::Request &req, httplib::Response &res)
    {
        res.set_header(
            "Date", TableProtocol::httpDate(QDateTime::currentDateTimeUtc()).toStdString());
        const std::string filter = req.get_param_value("$filter");
        const auto table = m_tables.find(req.matches[2]);
        const size_t quote = filter.find('\'');
        const size_t end = quote == std::string::npos ? quote : filter.find('\'', quote + 1);
        if (table == m_tables.end() || end == std::string::npos) {
            res.status = 400;
            res.set_content(R"({"odata.error":{"code":"NotServed","message":{"value":"x"}}})",
                "application/json");
            return;
        }
        const std::string pk = filter.substr(quote + 1, end - quote - 1);
        const auto partition = table->second.find(pk);
        if (partition == table->second.end() || filter.find("Timestamp ge") != std::string::npos) {
            res.set_content(R"({"odata.metadata":"generated","value":[]})", "application/json");
            return;
        }
        // Pages are found by the row key the last one handed out.
        size_t page = 0;
        const std::string from = req.get_param_value("NextRowKey");
        if (!from.empty()) {
            const auto &keys = partition->second.nextRowKeys;
            page = size_t(std::find(keys.begin(), keys.end(), from) - keys.begin()) + 1;
        }
        if (page >= partition->second.pages.size()) {
            res.set_content(R"({"odata.metadata":"generated","value":[]})", "application/json");
            return;
        }
        const std::string &next = partition->second.nextRowKeys[page];
        if (!next.empty()) {
            res.set_header("x-ms-continuation-NextPartitionKey", pk);
            res.set_header("x-ms-continuation-NextRowKey", next);
        }
        res.set_content(partition->second.pages[page], "application/json");
    }

    std::map<std::string, std::map<std::string, Partition>> m_tables;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

} // namespace BenchTables
