/*
 * Serves every request on a loopback port of its own, on a background thread, through one dispatch
 * that records the request and runs whatever handler is set at that moment. Tests swap handlers
 * with setHandler between requests and read the record with requests(); the static functions build
 * common handlers, and forward lets a handler pass a request on to a real service. m_mutex guards
 * both the handler and the record, since requests arrive on server threads.
 */
#pragma once

#include <httplib.h>

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

// A small HTTP server on loopback for answers a real service will not give: error statuses,
// garbage bodies, slow answers and connections dropped mid-answer. Every request is
// recorded.
class FaultServer
{
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    FaultServer()
    {
        auto dispatch = [this](const httplib::Request &req, httplib::Response &res) {
            Handler h;
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(req);
                // The handler is copied under the lock and called outside it, so a slow handler
                // neither blocks other requests nor setHandler.
                h = m_handler;
            }
            if (h)
                h(req, res);
        };
        // One pattern matching every path sends all methods and paths to dispatch.
        const char *pattern = R"(/.*)";
        m_server.Get(pattern, dispatch);
        m_server.Post(pattern, dispatch);
        m_server.Put(pattern, dispatch);
        m_server.Delete(pattern, dispatch);
        m_server.Patch(pattern, dispatch);
        m_server.Options(pattern, dispatch);
        // Allows up to 1000 requests on one kept-alive connection before the server closes it.
        m_server.set_keep_alive_max_count(1000);
        m_server.set_socket_options([](int sock) { // no shared ports
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        // Binds to a free port on loopback and keeps the number the server chose.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Waits until the server accepts, so a test may connect as soon as the constructor
        // returns.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FaultServer()
    {
        m_server.stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    int port() const { return m_port; }
    QByteArray url() const { return "http://127.0.0.1:" + QByteArray::number(m_port); }
    void setHandler(Handler h)
    {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(h);
    }
    // Returns a copy, so the caller can inspect it while the server keeps recording.
    std::vector<httplib::Request> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // Common answers.
    static Handler status(int code, std::string body = {}, std::string type = "application/json")
    {
        // Captures by value, so the handler outlives the arguments it was built from.
        return [=](const httplib::Request &, httplib::Response &res) {
            res.status = code;
            res.set_content(body, type);
        };
    }
    static Handler slow(std::chrono::milliseconds delay, int code = 200, std::string body = "{}")
    {
        return [=](const httplib::Request &, httplib::Response &res) {
            std::this_thread::sleep_for(delay);
            res.status = code;
            res.set_content(body, "application/json");
        };
    }
    // Sends the headers and part of a body, then closes the connection.
    static Handler dropMidAnswer(std::string part = "{\"value\":[{\"Partition")
    {
        return [=](const httplib::Request &, httplib::Response &res) {
            res.status = 200;
            // Announces four times the part's length: the default part is 21 bytes, so 84 are
            // announced and only 21 are sent before the provider gives up.
            res.set_content_provider(part.size() * 4, "application/json",
                [part](size_t offset, size_t, httplib::DataSink &sink) {
                    if (offset == 0) {
                        sink.write(part.data(), part.size());
                        return true;
                    }
                    return false; // abort: the connection closes short of the length
                });
        };
    }
    // Passes a request on to a real server on loopback port and its answer back, for a handler
    // that stands in front of one; false when no answer came.
    static bool forward(int port, const httplib::Request &req, httplib::Response &res)
    {
        httplib::Client service("127.0.0.1", port);
        httplib::Headers headers;
        // Host and Content-Length are set anew by the client; the address entries are ones httplib
        // adds to incoming requests, not headers the caller sent.
        for (const auto &[name, value] : req.headers)
            if (name != "Host" && name != "Content-Length" && name != "REMOTE_ADDR"
                && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT")
                headers.emplace(name, value);
        httplib::Request passed;
        passed.method = req.method;
        // The target keeps the query string as it came in.
        passed.path = req.target;
        passed.headers = headers;
        passed.body = req.body;
        const auto answer = service.send(passed);
        if (!answer)
            return false;
        res.status = answer->status;
        // Framing headers are dropped because set_content below sets the length for this server's
        // own answer.
        for (const auto &[name, value] : answer->headers)
            if (name != "Content-Length" && name != "Transfer-Encoding" && name != "Connection")
                res.set_header(name, value);
        res.set_content(answer->body, answer->get_header_value("Content-Type"));
        return true;
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    Handler m_handler;
    std::vector<httplib::Request> m_requests;
};
