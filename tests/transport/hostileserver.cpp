/*
 * Runs an HTTP server on loopback, plain or TLS, with one thread per accepted connection. Each
 * thread reads a request's head and any Content-Length body. It answers "/ok " targets with a
 * small 200 and reads on; for anything else it sends the answer sendHostile builds and closes.
 * m_open and m_threads are shared under m_mutex, and atomic counters let tests watch answers while
 * they run. Teardown sets m_stopping, shuts the listener and joins accepting, then shuts open
 * sockets and joins the serving threads.
 */
#include "hostileserver.h"

#include "throwawaycert.h"
#include "loopbacksocket.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

struct HostileServer::Connection
{
    int fd = -1;
    SSL *ssl = nullptr;

    bool send(const char *data, size_t size)
    {
        for (size_t at = 0; at < size;) {
            // Pieces are at most 1,048,576 bytes, so the length passed to SSL_write always fits in
            // an int.
            const size_t piece = std::min<size_t>(size - at, 1 << 20);
            const ssize_t n = ssl ? SSL_write(ssl, data + at, int(piece))
                                  : ::send(fd, data + at, piece, MSG_NOSIGNAL);
            if (n <= 0)
                return false; // the client gave up, or the server stops
            at += size_t(n);
        }
        return true;
    }
    bool send(const std::string &text) { return send(text.data(), text.size()); }

    ssize_t receive(char *buffer, size_t size)
    {
        return ssl ? SSL_read(ssl, buffer, int(size)) : ::recv(fd, buffer, size, 0);
    }
};

HostileServer::HostileServer(int status, Shape shape, qint64 capBytes)
    : m_status(status)
    , m_shape(shape)
    , m_cap(capBytes)
{
}

HostileServer::~HostileServer()
{
    // This is set first, so accepting, serve and sendHostile loops see it once their blocking call
    // returns.
    m_stopping = true;
    if (m_listening >= 0)
        shutdown(m_listening, SHUT_RDWR); // wakes accept
    if (m_accepting.joinable())
        m_accepting.join();
    {
        // This runs under the lock, so a serving thread that is ending cannot close its
        // descriptor, and let the number be reused, while it is shut down here.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const int fd : m_open)
            shutdown(fd, SHUT_RDWR); // wakes a send or a read
    }
    // No lock is needed, since accepting has been joined and nothing adds threads any more.
    for (std::thread &thread : m_threads)
        thread.join();
    if (m_listening >= 0)
        close(m_listening);
    if (m_tls)
        SSL_CTX_free(static_cast<SSL_CTX *>(m_tls));
}

bool HostileServer::start(const QSslCertificate &certificate, const QSslKey &key)
{
    // A client that goes away mid-answer must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    if (!certificate.isNull()) {
        m_tls = serverTlsContext(certificate, key);
        if (!m_tls)
            return false;
    }
    m_listening = listenOnLoopback(16, &m_port);
    if (m_listening < 0)
        return false;
    m_accepting = std::thread([this]() { accepting(); });
    return true;
}

QString HostileServer::url(const QString &path) const
{
    // A non-null m_tls picks https.
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(m_tls ? "https" : "http").arg(m_port).arg(path);
}

void HostileServer::accepting()
{
    while (!m_stopping) {
        const int fd = accept(m_listening, nullptr, nullptr);
        if (fd < 0)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        // A connection accepted just as the destructor began is closed here, never registered.
        if (m_stopping) {
            close(fd);
            return;
        }
        m_open.push_back(fd);
        m_threads.emplace_back([this, fd]() { serve(fd); });
    }
}

void HostileServer::serve(int fd)
{
    Connection connection;
    connection.fd = fd;
    if (m_tls) {
        connection.ssl = SSL_new(static_cast<SSL_CTX *>(m_tls));
        SSL_set_fd(connection.ssl, fd);
    }
    // A failed TLS handshake skips serving, but still frees and closes below.
    if (!connection.ssl || SSL_accept(connection.ssl) == 1) {
        std::string input;
        char buffer[16384];
        while (!m_stopping) {
            // input keeps bytes past one request, so requests sent back to back are served in
            // turn.
            const size_t headEnd = input.find("\r\n\r\n");
            if (headEnd == std::string::npos) {
                const ssize_t n = connection.receive(buffer, sizeof buffer);
                if (n <= 0)
                    break;
                input.append(buffer, size_t(n));
                continue;
            }
            // The body of a POST is read whole before the answer.
            size_t length = 0;
            std::string head = input.substr(0, headEnd);
            // The head is lowercased so the header name matches in any case; the target is
            // lowercased too, so "/OK " also counts.
            std::transform(head.begin(), head.end(), head.begin(), ::tolower);
            const size_t at = head.find("content-length:");
            if (at != std::string::npos)
                length = size_t(std::strtoull(head.c_str() + at + 15, nullptr, 10));
            // The whole request must be here first. For example, a head ending at 100 with length
            // 12 needs 116 bytes.
            if (input.size() < headEnd + 4 + length) {
                const ssize_t n = connection.receive(buffer, sizeof buffer);
                if (n <= 0)
                    break;
                input.append(buffer, size_t(n));
                continue;
            }
            const std::string target = head.substr(0, head.find("\r\n"));
            input.erase(0, headEnd + 4 + length);
            // The space after "/ok" means the path must end there before the version: "get /ok
            // http/1.1" matches, but "/ok?x" does not.
            if (target.find("/ok ") != std::string::npos) {
                if (!connection.send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfine"))
                    break;
                continue;
            }
            // Sending before counted, so that a test waiting for a number of
            // answers and then for none sending sees each one that began.
            ++m_sending;
            ++m_hostile;
            const qint64 sent = sendHostile(connection);
            --m_sending;
            qint64 most = m_mostSent.load();
            // This raises m_mostSent only when sent is larger; on failure compare_exchange_weak
            // reloads most and the loop tests again.
            while (sent > most && !m_mostSent.compare_exchange_weak(most, sent)) {
            }
            // After a hostile answer the connection is always closed.
            break;
        }
    }
    if (connection.ssl)
        SSL_free(connection.ssl);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The fd is removed before close, so the destructor never shuts down a reused descriptor
    // number.
    m_open.erase(std::remove(m_open.begin(), m_open.end(), fd), m_open.end());
    close(fd);
}

qint64 HostileServer::sendHostile(Connection &connection)
{
    std::string head;
    std::string repeated;
    // Any status other than 407 gets the 401 answer.
    const char *status = m_status == 407 ? "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                         "Proxy-Authenticate: Basic realm=\"proxy\"\r\n"
                                         : "HTTP/1.1 401 Unauthorized\r\n"
                                           "WWW-Authenticate: Basic realm=\"gallery\"\r\n";
    switch (m_shape) {
    case Shape::MiBChunks:
        head = std::string(status) + "Transfer-Encoding: chunked\r\n\r\n";
        // The hex size 100000 is 1,048,576, matching the 1 << 20 bytes that follow.
        repeated = "100000\r\n" + std::string(1 << 20, 'x') + "\r\n";
        break;
    case Shape::HugeLength:
        head = std::string(status) + "Content-Length: 100000000000\r\n\r\n";
        repeated = std::string(1 << 20, 'x');
        break;
    case Shape::OneByteChunks:
        head = std::string(status) + "Transfer-Encoding: chunked\r\n\r\n";
        for (int i = 0; i < 10000; ++i)
            repeated += "1\r\nx\r\n";
        break;
    case Shape::EndlessContinue:
        // The head stays empty here: 2000 responses of 25 bytes make 50,000 bytes a send.
        for (int i = 0; i < 2000; ++i)
            repeated += "HTTP/1.1 100 Continue\r\n\r\n";
        break;
    case Shape::EndlessHeader:
        // No CRLF ever follows, so this header line never ends.
        head = "HTTP/1.1 200 OK\r\nX-Filler: ";
        repeated = std::string(64 * 1024, 'a');
        break;
    }
    if (!connection.send(head))
        return 0;
    qint64 sent = qint64(head.size());
    // sent can pass m_cap by up to one block, for example 1,048,586 bytes for a MiBChunks block.
    while (!m_stopping && sent < m_cap) {
        if (!connection.send(repeated))
            return sent;
        sent += qint64(repeated.size());
        // m_totalSent counts only the repeated blocks, never the head or the final chunk.
        m_totalSent += qint64(repeated.size());
        qint64 most = m_mostSent.load();
        while (sent > most && !m_mostSent.compare_exchange_weak(most, sent)) {
        }
    }
    // Past the cap, a chunked body ends as it should: a client that read it
    // all gets the 401 or 407 whole.
    if (!m_stopping && (m_shape == Shape::MiBChunks || m_shape == Shape::OneByteChunks) && connection.send("0\r\n\r\n"))
        sent += 5;
    return sent;
}
