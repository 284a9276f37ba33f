/*
 * Serves a generated chunked reply on a loopback socket from one background thread, one connection
 * at a time. serve() accepts a connection, publishes it in m_connection under m_connectionMutex,
 * runs serveOne() and closes it. serveOne() reads the request head and any Content-Length body,
 * then writes m_body's runs as chunks whose bytes come from byteAt(). m_stopping and the
 * destructor's shutdown of both sockets end a blocked accept, send or pause. m_requests and m_sent
 * are atomics read from the test's thread.
 */
#include "streamingserver.h"
#include "loopbacksocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool sendAll(int fd, const char *data, size_t size, std::atomic<qint64> &sent)
{
    for (size_t at = 0; at < size;) {
        // Partial sends are continued from where they stopped, and each accepted byte is added to
        // sent. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
        const ssize_t n = send(fd, data + at, size - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false; // the client gave up, or the server stops
        at += size_t(n);
        sent += n;
    }
    return true;
}

} // namespace

qint64 StreamingServer::Body::size() const
{
    // Counts body bytes only, not chunk framing.
    qint64 total = 0;
    for (const Run &run : runs)
        total += run.bytes;
    return total;
}

StreamingServer::StreamingServer(Body body)
    : m_body(std::move(body))
{
}

StreamingServer::~StreamingServer()
{
    // Set before the wake-ups below, so the loops that return see it.
    m_stopping = true;
    if (m_listening >= 0)
        shutdown(m_listening, SHUT_RDWR); // wakes accept
    {
        // Ends a reply being sent to a client that reads no more.
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        if (m_connection >= 0)
            shutdown(m_connection, SHUT_RDWR);
    }
    if (m_thread.joinable())
        m_thread.join();
    if (m_listening >= 0)
        close(m_listening);
}

char StreamingServer::byteAt(qint64 offset)
{
    // Indexed by offset across the whole body: 0 gives 'a', 25 gives 'z', 26 gives 'a' again, and
    // 27 gives 'b'.
    return char('a' + offset % 26);
}

bool StreamingServer::start()
{
    // On failure no thread starts, and the destructor skips both sockets.
    m_listening = listenOnLoopback(8, &m_port);
    if (m_listening < 0)
        return false;
    m_thread = std::thread([this]() { serve(); });
    return true;
}

QString StreamingServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1/streamed").arg(m_port);
}

void StreamingServer::serve()
{
    while (!m_stopping) {
        const int fd = accept(m_listening, nullptr, nullptr);
        // Happens after the destructor's shutdown of the listening socket, ending the thread.
        if (fd < 0)
            return;
        {
            std::lock_guard<std::mutex> lock(m_connectionMutex);
            m_connection = fd;
        }
        serveOne(fd);
        // Reset and closed under the lock, so the destructor never shuts down a closed descriptor.
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        m_connection = -1;
        close(fd);
    }
}

void StreamingServer::serveOne(int fd)
{
    std::string request;
    char input[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(fd, input, sizeof input);
        // A client that leaves before the head is complete is dropped uncounted.
        if (n <= 0)
            return;
        request.append(input, size_t(n));
    }
    // A request body (an upload) is read whole before the reply goes out.
    const size_t headEnd = request.find("\r\n\r\n") + 4;
    size_t length = 0;
    // Only these two spellings are found, and only inside the head. strtoull skips the space, so
    // "Content-Length: 12" yields 12.
    for (const char *name : {"Content-Length:", "content-length:"}) {
        const size_t at = request.find(name);
        if (at != std::string::npos && at < headEnd)
            length = size_t(std::strtoull(request.c_str() + at + std::strlen(name), nullptr, 10));
    }
    while (request.size() < headEnd + length) {
        const ssize_t n = read(fd, input, sizeof input);
        if (n <= 0)
            return;
        request.append(input, size_t(n));
    }
    // Counted only once the whole request, body included, has arrived.
    ++m_requests;
    const bool paced = m_body.bytesPerSecond > 0;
    if (paced) {
        const int on = 1;
        // Without this, paced chunks could be held back and merged.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                      "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    // Sent once this much is gathered (as fast as the client reads), or chunk
    // by chunk as each falls due (paced).
    constexpr size_t gathered = 256 * 1024;
    // Holds the byteAt pattern at least n + 26 long, so any chunk is one copy starting at offset %
    // 26. For offset 30 and n 4 the copy starts at index 4 and gives "efgh", which matches
    // byteAt(30..33).
    std::string alphabet;
    const auto start = std::chrono::steady_clock::now();
    qint64 offset = 0;
    for (const Run &run : m_body.runs) {
        if (run.pauseBeforeMs > 0) {
            // What has been gathered is sent before the pause, so the client has it while it
            // waits. The sleep is taken in 5 ms slices so that m_stopping can cut it short.
            if (!sendAll(fd, out.data(), out.size(), m_sent))
                return;
            out.clear();
            // Woken early by the destructor's shutdown of the connection.
            for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(run.pauseBeforeMs);
                 !m_stopping && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (qint64 done = 0; done < run.bytes;) {
            if (m_stopping)
                return;
            const qint64 n = std::min<qint64>(run.chunkSize, run.bytes - done);
            if (alphabet.size() < size_t(n) + 26) {
                alphabet.resize(size_t(n) + 26);
                for (size_t i = 0; i < alphabet.size(); ++i)
                    alphabet[i] = byteAt(qint64(i));
            }
            char size[32];
            // The size goes out in hex: n = 4096 gives "1000\r\n".
            const int digits = std::snprintf(size, sizeof size, "%llx\r\n", static_cast<long long>(n));
            out.append(size, size_t(digits));
            out.append(alphabet, size_t(offset % 26), size_t(n));
            out.append("\r\n", 2);
            if (paced) {
                // Each chunk waits until its first byte falls due. At 1000 bytes per second,
                // offset 500 is due 500000 µs after start.
                std::this_thread::sleep_until(start + std::chrono::microseconds(offset * 1000000 / m_body.bytesPerSecond));
                if (!sendAll(fd, out.data(), out.size(), m_sent))
                    return;
                out.clear();
            } else if (out.size() >= gathered) {
                if (!sendAll(fd, out.data(), out.size(), m_sent))
                    return;
                out.clear();
            }
            done += n;
            offset += n;
        }
    }
    out.append("0\r\n\r\n");
    // The closing zero-size chunk; its result does not matter, since nothing follows.
    sendAll(fd, out.data(), out.size(), m_sent);
}
