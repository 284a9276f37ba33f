#pragma once
// A server on 127.0.0.1 (port 0), plain or TLS, that answers every request
// with what Qt reads before its reply says anything: a 401 or 407 with an
// endless body (chunked in 1 MiB or one-byte chunks, or under a length of
// 100 GB), endless interim 100 answers, or a header line that never ends.
// It stops after `capBytes` of the answer (a chunked body then ends properly,
// anything else closes the connection), so a client that reads it all fails
// a test rather than the machine. A request whose path ends in "/ok" gets a
// small honest 200 instead, on the same kept connection. As a proxy (its
// address set as an HTTP proxy) it answers the requests sent through it the
// same way. Each connection is served on a thread of its own, as fast as the
// client reads; the destructor ends them and joins the threads.

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class HostileServer
{
public:
    enum class Shape
    {
        MiBChunks,     // chunked, 1 MiB a chunk
        HugeLength,    // Content-Length of 100 GB
        OneByteChunks, // chunked, one byte a chunk
        EndlessContinue, // "HTTP/1.1 100 Continue" again and again
        EndlessHeader,   // a status line, then one header line that never ends
    };

    // status: 401 (with WWW-Authenticate: Basic) or 407 (with
    // Proxy-Authenticate: Basic), for the body shapes.
    HostileServer(int status, Shape shape, qint64 capBytes);
    ~HostileServer();
    HostileServer(const HostileServer &) = delete;
    HostileServer &operator=(const HostileServer &) = delete;

    // With a certificate and key it speaks TLS.
    bool start(const QSslCertificate &certificate = QSslCertificate(), const QSslKey &key = QSslKey());
    quint16 port() const { return quint16(m_port); }
    QString url(const QString &path) const;
    // The most bytes one hostile answer got out before it ended.
    qint64 mostSent() const { return m_mostSent.load(); }
    // The bytes of every hostile answer together, as they go.
    qint64 totalSent() const { return m_totalSent.load(); }
    int hostileAnswers() const { return m_hostile.load(); }
    // Hostile answers still being sent (their client has not let go yet).
    int sending() const { return m_sending.load(); }

private:
    struct Connection;
    void accepting();
    void serve(int fd);
    // Sends the hostile answer; returns the bytes sent.
    qint64 sendHostile(Connection &connection);

    int m_status;
    Shape m_shape;
    qint64 m_cap;
    void *m_tls = nullptr; // SSL_CTX, when speaking TLS
    int m_listening = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<qint64> m_mostSent{0};
    std::atomic<qint64> m_totalSent{0};
    std::atomic<int> m_hostile{0};
    std::atomic<int> m_sending{0};
    std::thread m_accepting;
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
    std::vector<int> m_open;
};
