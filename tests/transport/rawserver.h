#pragma once
// A bare HTTP/1.1 server on 127.0.0.1 (port 0) with a thread of its own, so
// that its timing is not the client's event loop's: a server on the test's
// thread sends and closes only when that loop runs, which hides the races of
// a separate server closing a connection while the client sends on it. Each
// request (head and Content-Length body) is answered with the bytes the
// handler gives, after which the connection stays open or closes (at once,
// or the moment the client sends anything more on it). With a certificate it
// speaks TLS (OpenSSL on the server's side, so it can do what Qt's own
// socket would not: send its close alert and keep the TCP connection open).

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;

class RawServer
{
public:
    struct Answer
    {
        QByteArray bytes; // sent as they are
        bool close = false; // the connection ends after them, without a word
        // The connection stays open until the client sends more on it, then
        // ends without a word, what came left unread: a server closing an
        // idle connection just as the client writes its next request there.
        bool closeOnNext = false;
        // Over TLS: after the bytes, the close alert, the TCP connection kept
        // open (whatever comes on it left unanswered) until the client ends it.
        bool closeAlert = false;
    };
    struct Tls
    {
        QSslCertificate certificate;
        QSslKey key;
        bool onlyTls12 = false; // at most TLS 1.2 (else up to 1.3)
    };
    // target: the request's path and query; n: how many requests came before.
    // Runs on the server's threads, one at a time.
    using Handler = std::function<Answer(const QByteArray &target, int n)>;

    explicit RawServer(Handler handler);
    RawServer(Handler handler, const Tls &tls);
    // Ends every connection and joins the threads.
    ~RawServer();

    bool listening() const { return m_port != 0; }
    // "http(s)://127.0.0.1:<port>" followed by pathAndQuery.
    std::string url(const std::string &pathAndQuery) const;
    // How often each request target arrived.
    std::map<std::string, int> received() const;
    // How often each request body arrived (requests read whole only).
    std::map<std::string, int> receivedBodies() const;

private:
    void accepting();
    void serve(int fd);
    void finish(int fd, ssl_st *ssl);

    Handler m_handler;
    ssl_ctx_st *m_tls = nullptr;
    int m_listening = -1;
    int m_port = 0;
    std::thread m_accepting;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_connections;
    std::vector<int> m_open;
    std::map<std::string, int> m_received;
    std::map<std::string, int> m_bodies;
    int m_requests = 0;
};
