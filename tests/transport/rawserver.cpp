/*
 * Runs a loopback HTTP/1.1 server whose accept loop and each connection have their own
 * std::thread, optionally over OpenSSL. accepting() registers each socket in m_open and starts
 * serve() on it. serve() parses requests by hand, counts targets and bodies and calls the handler
 * under m_mutex, and ends through finish(), which drops the descriptor from m_open. The destructor
 * shuts down the listening socket and every open connection so that blocked accept, read and poll
 * calls return, then joins all threads before freeing the TLS context.
 */
#include "rawserver.h"

#include "throwawaycert.h"
#include "loopbacksocket.h"

#include <QList>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

RawServer::RawServer(Handler handler)
    : m_handler(std::move(handler))
{
    // The accepting thread starts only after m_listening is set, since it reads it.
    m_listening = listenOnLoopback(64, &m_port);
    m_accepting = std::thread([this]() { accepting(); });
}

RawServer::RawServer(Handler handler, const Tls &tls)
    : m_handler(std::move(handler))
{
    m_tls = serverTlsContext(tls.certificate, tls.key);
    // The version cap is applied only when onlyTls12 is set; a null context or a failed cap leaves
    // m_port at 0, so listening() reports false and no thread starts.
    const bool ready = m_tls && (!tls.onlyTls12 || SSL_CTX_set_max_proto_version(m_tls, TLS1_2_VERSION) == 1);
    if (!ready)
        return; // not listening
    // A client that goes while the server writes must not end the process.
    signal(SIGPIPE, SIG_IGN);
    m_listening = listenOnLoopback(64, &m_port);
    m_accepting = std::thread([this]() { accepting(); });
}

RawServer::~RawServer()
{
    // Joining the accepting thread first means nothing appends to m_connections while the loops
    // below run.
    shutdown(m_listening, SHUT_RDWR); // wakes accept
    if (m_accepting.joinable())
        m_accepting.join();
    {
        // Wakes serve() threads blocked in read, SSL_read or poll. finish() closes descriptors
        // under the same lock, so this loop never touches a closed one.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int fd : m_open)
            shutdown(fd, SHUT_RDWR);
    }
    // Joined without the lock, since each thread's finish() needs m_mutex.
    for (auto &connection : m_connections)
        connection.join();
    close(m_listening);
    // Freed last, after every SSL object made from it has been freed in finish().
    SSL_CTX_free(m_tls);
}

std::string RawServer::url(const std::string &pathAndQuery) const
{
    return (m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port) + pathAndQuery;
}

std::map<std::string, int> RawServer::received() const
{
    // Returns a copy taken under the lock, since connection threads update the map.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::map<std::string, int> RawServer::receivedBodies() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bodies;
}

void RawServer::accepting()
{
    for (;;) {
        // Fails once the destructor shuts the listening socket down, which ends this thread.
        const int fd = accept(m_listening, nullptr, nullptr);
        if (fd < 0)
            return;
        const int on = 1;
        // Small replies leave at once instead of waiting to be coalesced.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard<std::mutex> lock(m_mutex);
        // Registered before its thread starts, so the destructor can always reach it.
        m_open.push_back(fd);
        m_connections.emplace_back([this, fd]() { serve(fd); });
    }
}

void RawServer::serve(int fd)
{
    SSL *ssl = nullptr;
    if (m_tls) {
        ssl = SSL_new(m_tls);
        SSL_set_fd(ssl, fd);
        // A failed handshake ends the connection without counting a request.
        if (SSL_accept(ssl) != 1)
            return finish(fd, ssl);
    }
    QByteArray pending;
    char buffer[65536];
    // Appends whatever one read gives; end of stream or an error returns false and the caller ends
    // the connection.
    const auto readMore = [&]() {
        const ssize_t n = ssl ? SSL_read(ssl, buffer, sizeof buffer) : read(fd, buffer, sizeof buffer);
        if (n > 0)
            pending.append(buffer, int(n));
        return n > 0;
    };
    // One write call only, so a short write counts as failure. MSG_NOSIGNAL keeps a vanished
    // client from raising SIGPIPE on the plain path.
    const auto sendAll = [&](const QByteArray &bytes) {
        if (bytes.isEmpty())
            return true;
        if (ssl)
            return SSL_write(ssl, bytes.constData(), bytes.size()) == bytes.size();
        return send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    };
    for (;;) {
        int end;
        while ((end = pending.indexOf("\r\n\r\n")) < 0)
            if (!readMore())
                return finish(fd, ssl);
        const QByteArray head = pending.left(end);
        // Lowercasing makes the match case-insensitive; 15 is the length of "content-length:". For
        // "Content-Length: 5\r\n" the slice is " 5", which trims to 5. With no such header the
        // length is 0.
        const int at = head.toLower().indexOf("content-length:");
        const int length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toInt();
        while (pending.size() < end + 4 + length)
            if (!readMore())
                return finish(fd, ssl);
        const QByteArray body = pending.mid(end + 4, length);
        // Only this request is removed; bytes of a pipelined next request stay in pending.
        pending.remove(0, end + 4 + length);
        const QByteArray target = head.split(' ').value(1);
        Answer answer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_received[target.toStdString()];
            ++m_bodies[body.toStdString()];
            // The handler runs under the lock, so calls are serialized and n counts earlier
            // requests.
            answer = m_handler(target, m_requests++);
        }
        if (!sendAll(answer.bytes) || answer.close)
            return finish(fd, ssl);
        // Ignored without TLS. After the alert, plain read() bypasses SSL, so nothing is
        // decrypted.
        if (answer.closeAlert && ssl) {
            SSL_shutdown(ssl);
            // Whatever the client sends from now on is read and dropped
            // unanswered, until it ends the connection (or the destructor
            // shuts it down).
            while (read(fd, buffer, sizeof buffer) > 0) {
            }
            return finish(fd, ssl);
        }
        if (answer.closeOnNext) {
            // Bytes already buffered count as the client's next send, so the connection ends at
            // once.
            if (!pending.isEmpty())
                return finish(fd, ssl);
            // Woken by the client's next bytes, its close, or the destructor's
            // shutdown; nothing more is read.
            pollfd watched = {fd, POLLIN, 0};
            while (poll(&watched, 1, -1) < 0 && errno == EINTR) {
            }
            return finish(fd, ssl);
        }
    }
}

void RawServer::finish(int fd, SSL *ssl)
{
    // For a plain connection ssl is null. The descriptor is closed under the lock, so the
    // destructor never shuts down a number that has been reused.
    SSL_free(ssl);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open.erase(std::remove(m_open.begin(), m_open.end(), fd), m_open.end());
    close(fd);
}
