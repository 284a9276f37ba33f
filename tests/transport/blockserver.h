#pragma once
// Answers every request with one prebuilt reply, over kept connections, from
// a thread of its own on 127.0.0.1 (port 0). A request body (an upload) is
// read and thrown away. Nothing is allocated per request or per byte once a
// connection is open, so what a test counts of the process's memory work
// (page faults, mappings, what stays resident) is the client's alone, however
// the bytes happen to arrive. With a certificate it speaks TLS.

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <thread>

struct ssl_st;
struct ssl_ctx_st;

class BlockServer
{
public:
    // `reply`: the whole answer, head and body, sent to each request.
    explicit BlockServer(QByteArray reply);
    // Stops the server and joins its thread.
    ~BlockServer();
    BlockServer(const BlockServer &) = delete;
    BlockServer &operator=(const BlockServer &) = delete;

    // Serve TLS with this certificate and key (before start).
    void setTls(const QSslCertificate &certificate, const QSslKey &key);
    bool start();
    QString url(const QString &pathAndQuery) const;
    // A 200 reply carrying `body` with its length.
    static QByteArray okReply(const QByteArray &body);

private:
    void serve();
    // Reads one request (head and body) from fd and answers it; false once
    // the connection has ended.
    bool serveOne(int fd, ssl_st *ssl, char *buffer, size_t size, size_t &held);

    QByteArray m_reply;
    ssl_ctx_st *m_tls = nullptr;
    int m_listening = -1;
    int m_wake[2] = {-1, -1}; // written by the destructor to end the loop
    int m_port = 0;
    std::thread m_thread;
};
