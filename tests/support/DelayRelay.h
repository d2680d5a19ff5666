/*
 * Relays through one acceptor thread and, per accepted client, a Connection holding two Pipes
 * (client to server and back), each run by its own reader and writer threads. The constructor
 * binds and starts accepting; the destructor stops the acceptor first and only then shuts down and
 * joins every connection. m_connections is the only state shared between the acceptor and the
 * destructor, guarded by m_mutex.
 */
#pragma once

// A TCP relay on loopback that holds every chunk for a set time before passing it on, each way:
// with 25 ms each way, loopback behaves like a link with 50 ms round trips (a rural line, a
// mobile hotspot). Bandwidth is not limited: each chunk is held for the delay from the moment
// it arrived, not queued behind the others' delays.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DelayRelay
{
public:
    // Relays 127.0.0.1:port() to 127.0.0.1:targetPort with delay each way.
    DelayRelay(int targetPort, std::chrono::milliseconds delay)
        : m_target(targetPort), m_delay(delay)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port; getsockname below reads back which one.
        a.sin_port = 0;
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // On failure m_port stays 0, so ok() is false and no acceptor thread runs.
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0
            || ::listen(m_listen, 64) != 0)
            return;
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~DelayRelay()
    {
        // Shutting down the listening socket makes the blocked accept return an error, so
        // acceptLoop exits and the join cannot hang.
        m_stopping = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        if (m_acceptor.joinable())
            m_acceptor.join();
        // The acceptor is already joined, so the list can no longer grow while it is walked here.
        std::lock_guard lock(m_mutex);
        for (auto &c : m_connections)
            c->close();
        // All sockets are shut down before any join, so every reader's recv returns and no join
        // waits on another connection.
        for (auto &c : m_connections)
            c->join();
    }
    DelayRelay(const DelayRelay &) = delete;
    DelayRelay &operator=(const DelayRelay &) = delete;

    int port() const { return m_port; }
    bool ok() const { return m_port > 0; }

private:
    // One direction of one connection: a reader stamps the chunks, a writer sends each when its
    // time has come.
    struct Pipe
    {
        int from = -1, to = -1;
        std::chrono::milliseconds delay;
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> chunks;
        bool ended = false;
        std::thread reader, writer;

        // The threads capture this, so a Pipe must not move once started; Connections are held by
        // unique_ptr for that reason.
        void start()
        {
            reader = std::thread([this] {
                char buf[65536];
                for (;;) {
                    const ssize_t n = ::recv(from, buf, sizeof buf, 0);
                    // recv returning 0 (peer closed) or an error both end the pipe.
                    std::lock_guard lock(mutex);
                    if (n <= 0) {
                        ended = true;
                        ready.notify_all();
                        return;
                    }
                    chunks.emplace_back(
                        std::chrono::steady_clock::now() + delay, std::string(buf, size_t(n)));
                    ready.notify_all();
                }
            });
            writer = std::thread([this] {
                for (;;) {
                    std::unique_lock lock(mutex);
                    ready.wait(lock, [this] { return ended || !chunks.empty(); });
                    // The writer only quits once the queue is empty, so data read before the end
                    // is still delivered before the half-close passes the end on.
                    if (chunks.empty()) {
                        ::shutdown(to, SHUT_WR);
                        return;
                    }
                    auto [due, data] = std::move(chunks.front());
                    chunks.pop_front();
                    // Unlocking before the sleep lets the reader keep queuing chunks during the
                    // delay.
                    lock.unlock();
                    std::this_thread::sleep_until(due);
                    size_t sent = 0;
                    while (sent < data.size()) {
                        const ssize_t n
                            = ::send(to, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
                        if (n <= 0)
                            return;
                        sent += size_t(n);
                    }
                }
            });
        }
    };

    struct Connection
    {
        int client = -1, server = -1;
        Pipe up, down;
        void close()
        {
            ::shutdown(client, SHUT_RDWR);
            ::shutdown(server, SHUT_RDWR);
        }
        void join()
        {
            for (Pipe *p : {&up, &down}) {
                if (p->reader.joinable())
                    p->reader.join();
                {
                    // Clearing the queue and marking the end lets a writer still waiting on chunks
                    // finish at once instead of sleeping out their delays.
                    std::lock_guard lock(p->mutex);
                    p->ended = true;
                    p->chunks.clear();
                    p->ready.notify_all();
                }
                if (p->writer.joinable())
                    p->writer.join();
            }
            ::close(client);
            ::close(server);
        }
    };

    void acceptLoop()
    {
        while (!m_stopping) {
            const int client = ::accept(m_listen, nullptr, nullptr);
            if (client < 0)
                return;
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(uint16_t(m_target));
            // When the target refuses, the client's connection is closed and the relay goes on
            // accepting.
            if (::connect(server, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            int one = 1;
            // TCP_NODELAY keeps Nagle's algorithm from holding small writes, which would add
            // latency on top of the set delay.
            for (int fd : {client, server})
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto c = std::make_unique<Connection>();
            c->client = client;
            c->server = server;
            c->up.from = client;
            c->up.to = server;
            c->up.delay = m_delay;
            c->down.from = server;
            c->down.to = client;
            c->down.delay = m_delay;
            c->up.start();
            c->down.start();
            std::lock_guard lock(m_mutex);
            m_connections.push_back(std::move(c));
        }
    }

    int m_target;
    std::chrono::milliseconds m_delay;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping {false};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Connection>> m_connections;
};
