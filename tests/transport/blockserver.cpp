/*
 * Serves one fixed reply to every request on loopback from a background thread, plain or over TLS
 * when setTls came first. start makes a wake pipe and the listening socket, then runs serve, which
 * polls the pipe, the listener and up to kMaxConnections preallocated slots. serveOne reads a
 * request's head into its slot's buffer, reads and drops the body, and writes m_reply. The
 * destructor writes to the pipe so serve leaves its poll, then joins the thread before closing the
 * descriptors.
 */
#include "blockserver.h"

#include "throwawaycert.h"
#include "loopbacksocket.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kMaxConnections = 16;

bool sendAll(int fd, SSL *ssl, const char *data, size_t size)
{
    // A single SSL_write call; anything short of the full size counts as failure.
    if (ssl)
        return SSL_write(ssl, data, int(size)) == int(size);
    for (size_t at = 0; at < size;) {
        // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE on plain sockets; partial sends
        // are resumed until everything is written.
        const ssize_t n = send(fd, data + at, size - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += size_t(n);
    }
    return true;
}

// The value of a Content-Length header in head, 0 when there is none.
size_t contentLength(const char *head, size_t size)
{
    static const char name[] = "content-length:";
    const size_t n = sizeof name - 1;
    // at + n < size leaves room for the name and one byte after it; the first match in the head
    // wins, and strtoull skips the space after the colon, so "Content-Length: 42" gives 42.
    for (size_t at = 0; at + n < size; ++at)
        if (strncasecmp(head + at, name, n) == 0)
            return size_t(std::strtoull(head + at + n, nullptr, 10));
    return 0;
}

} // namespace

BlockServer::BlockServer(QByteArray reply) : m_reply(std::move(reply)) {}

BlockServer::~BlockServer()
{
    if (m_thread.joinable()) {
        // The byte makes serve's poll return and its loop end; only a started server has a thread
        // to join.
        const char stop = 's';
        (void)!write(m_wake[1], &stop, 1);
        m_thread.join();
    }
    for (int fd : {m_listening, m_wake[0], m_wake[1]})
        if (fd >= 0)
            close(fd);
    SSL_CTX_free(m_tls);
}

void BlockServer::setTls(const QSslCertificate &certificate, const QSslKey &key)
{
    m_tls = serverTlsContext(certificate, key);
    // A client that goes while the server writes must not end the process.
    signal(SIGPIPE, SIG_IGN);
}

QByteArray BlockServer::okReply(const QByteArray &body)
{
    // Made in one piece: a large temporary freed here would change how the
    // C library hands out memory afterwards, which tests of it measure.
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\n\r\n";
    QByteArray reply;
    // A 3-byte body gives a head ending in "Content-Length: 3" and a blank line, followed by those
    // 3 bytes.
    reply.reserve(head.size() + body.size());
    reply.append(head).append(body);
    return reply;
}

bool BlockServer::start()
{
    // The pipe comes first so the destructor can always wake the thread; descriptors made before a
    // later failure are closed by the destructor.
    if (pipe(m_wake) != 0)
        return false;
    m_listening = listenOnLoopback(kMaxConnections, &m_port);
    if (m_listening < 0)
        return false;
    // The thread starts only once both the pipe and the listener exist.
    m_thread = std::thread([this]() { serve(); });
    return true;
}

QString BlockServer::url(const QString &pathAndQuery) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port)
        .arg(pathAndQuery);
}

void BlockServer::serve()
{
    struct Connection
    {
        int fd;
        SSL *ssl; // over TLS
        size_t held; // bytes of the next request already in its buffer
        char buffer[16384];
    };
    // Every slot is made before the first request, so serving allocates nothing.
    std::vector<Connection> connections(kMaxConnections);
    for (Connection &connection : connections) {
        connection.fd = -1;
        connection.ssl = nullptr;
    }
    const auto drop = [](Connection &connection) {
        SSL_free(connection.ssl);
        connection.ssl = nullptr;
        close(connection.fd);
        connection.fd = -1;
    };
    // Entry 0 is the wake pipe, 1 the listener, then one per slot; free slots carry fd -1, which
    // poll ignores.
    std::vector<pollfd> watched(kMaxConnections + 2);
    for (;;) {
        watched[0] = {m_wake[0], POLLIN, 0};
        watched[1] = {m_listening, POLLIN, 0};
        for (int i = 0; i < kMaxConnections; ++i)
            watched[size_t(i) + 2] = {connections[size_t(i)].fd, POLLIN, 0};
        // No timeout: only the pipe, a new client or client data ends the wait, and an
        // interrupting signal just polls again.
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[0].revents)
            break;
        if (watched[1].revents) {
            // A new client takes the first free slot with Nagle's delay off; when every slot is
            // taken it is closed at once.
            const int fd = accept(m_listening, nullptr, nullptr);
            bool placed = false;
            for (Connection &connection : connections) {
                if (fd >= 0 && connection.fd < 0) {
                    const int on = 1;
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    connection.fd = fd;
                    connection.held = 0;
                    placed = true;
                    if (m_tls) {
                        connection.ssl = SSL_new(m_tls);
                        SSL_set_fd(connection.ssl, fd);
                        // The TLS handshake runs here on the serving thread; a failed one frees
                        // the slot again.
                        if (SSL_accept(connection.ssl) != 1)
                            drop(connection);
                    }
                    break;
                }
            }
            if (fd >= 0 && !placed)
                close(fd);
        }
        for (int i = 0; i < kMaxConnections; ++i) {
            Connection &connection = connections[size_t(i)];
            // A connection accepted in this round had fd -1 in its entry, so it is first served
            // after the next poll.
            if (connection.fd < 0 || !watched[size_t(i) + 2].revents)
                continue;
            // Requests that came together are answered in turn (over TLS,
            // also those the TLS layer has read but not handed over yet).
            const auto more = [&connection]() {
                // The TLS layer may hold decrypted bytes that poll cannot see on the socket, so
                // they are served now rather than waiting for new data.
                return memmem(connection.buffer, connection.held, "\r\n\r\n", 4) ||
                       (connection.ssl && SSL_pending(connection.ssl) > 0);
            };
            bool open = serveOne(connection.fd, connection.ssl, connection.buffer, sizeof connection.buffer,
                                 connection.held);
            while (open && more())
                open = serveOne(connection.fd, connection.ssl, connection.buffer, sizeof connection.buffer,
                                connection.held);
            if (!open)
                drop(connection);
        }
    }
    for (Connection &connection : connections)
        if (connection.fd >= 0)
            drop(connection);
}

bool BlockServer::serveOne(int fd, SSL *ssl, char *buffer, size_t size, size_t &held)
{
    const auto readSome = [fd, ssl](char *into, size_t most) -> ssize_t {
        return ssl ? SSL_read(ssl, into, int(most)) : read(fd, into, most);
    };
    // The head is read whole into the buffer; a body is read through it and
    // dropped.
    const char *end = nullptr;
    // Reads block until a whole head is present; end of stream, a read error, or a head filling
    // all 16384 bytes without its terminator drops the connection.
    while (!(end = static_cast<const char *>(memmem(buffer, held, "\r\n\r\n", 4)))) {
        if (held == size)
            return false;
        const ssize_t n = readSome(buffer + held, size - held);
        if (n <= 0)
            return false;
        held += size_t(n);
    }
    // With held 100, a 60-byte head and Content-Length 30, all 30 body bytes are buffered, 90
    // bytes are consumed, and the last 10, the start of a pipelined request, move to the front
    // with held 10.
    const size_t headSize = size_t(end - buffer) + 4;
    size_t bodyLeft = contentLength(buffer, headSize);
    const size_t inBuffer = std::min(bodyLeft, held - headSize);
    bodyLeft -= inBuffer;
    const size_t consumed = headSize + inBuffer;
    std::memmove(buffer, buffer + consumed, held - consumed);
    held -= consumed;
    // With Content-Length 50 instead, 40 body bytes are buffered and 10 more are read over the
    // buffer and dropped; no read asks for more than the body's remainder, so the next request
    // stays unread.
    while (bodyLeft > 0) {
        const ssize_t n = readSome(buffer, std::min(bodyLeft, size));
        if (n <= 0)
            return false;
        bodyLeft -= size_t(n);
    }
    // Every request gets the same bytes; a failed send makes serve drop the connection.
    return sendAll(fd, ssl, m_reply.constData(), size_t(m_reply.size()));
}
