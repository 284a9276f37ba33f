#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (port 0) for the transport tests. Each
// path answers with a scripted reply that can be sent whole, withheld,
// delayed, cut short or chunked, with any headers (Set-Cookie included). With
// a certificate it speaks TLS. Lives on the test's thread.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QUrl>

#include <functional>

struct TestRequest
{
    QByteArray method;
    QByteArray target; // path and query as sent
    QByteArray path;
    QByteArray query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header of that name (case-insensitive); empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
};

struct TestReply
{
    enum class Mode
    {
        Answer,      // status, headers and body
        Withhold,    // never a byte
        HeadersOnly, // status line and headers (announcing the body), then silence
        Cut,         // announces the whole body, sends cutAfter bytes, closes
        Chunked,     // chunked encoding, chunkSize bytes every chunkIntervalMs (all at once when < 0)
        Delay,       // Answer after delayMs
        Paced,       // announces the whole body, sends chunkSize bytes every chunkIntervalMs, each on its own
        ChunkCut,    // chunked encoding: one chunk announced as chunkSize bytes, the body alone sent of it, closes
        Drop,        // closes the connection once the request has come, without a byte
    };
    // What the server does with the connection once a reply (Answer, Chunked)
    // has been written.
    enum class Closing
    {
        Stay,      // keeps it open for the next request
        Announced, // says "Connection: close" and closes
        Silent,    // closes without a word
        // Keeps it open, then closes it without a word the moment the next
        // request comes, that request unread (not counted): a server
        // closing an idle connection just as the client writes onto it.
        OnNext,
    };

    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Mode mode = Mode::Answer;
    bool announceLength = true; // Answer/Delay: send Content-Length
    int cutAfter = 0;
    int chunkSize = 1024;
    int chunkIntervalMs = 0;
    int delayMs = 0;
    Closing closing = Closing::Stay;

    static TestReply ok(const QByteArray &body);
    static TestReply withStatus(int status, const QByteArray &body = QByteArray());
    static TestReply redirect(int status, const QByteArray &location);
    static TestReply withMode(Mode mode, const QByteArray &body = QByteArray());
    // 200 with body packed as gzip and "Content-Encoding: gzip".
    static TestReply gzipped(const QByteArray &body);
    // 200 with an already coded body and "Content-Encoding: contentEncoding".
    static TestReply coded(const QByteArray &contentEncoding, const QByteArray &codedBody);
    TestReply &header(const QByteArray &name, const QByteArray &value);
};

// How a body is packed on the wire.
enum class Packing
{
    Gzip,       // one gzip member
    Zlib,       // deflate in its zlib wrapping
    RawDeflate, // deflate without any wrapping
};

// body packed that way (zlib, best compression).
QByteArray pack(Packing packing, const QByteArray &body);
// A packed body of `inflated` zero bytes (one stream, one gzip member), built
// from one packed mebibyte repeated: a GiB costs a megabyte of memory and
// next to no time to make.
QByteArray packedZeros(Packing packing, qint64 inflated);

class TestServer : public QTcpServer
{
    Q_OBJECT
public:
    using Handler = std::function<TestReply(const TestRequest &)>;

    explicit TestServer(QObject *parent = nullptr);
    ~TestServer() override;

    // Serve TLS with this certificate and key.
    void setTls(const QSslCertificate &certificate, const QSslKey &key);
    // Listens on 127.0.0.1 with a port the system chooses.
    bool start();
    // "http(s)://127.0.0.1:<port>" followed by pathAndQuery.
    QUrl url(const QString &pathAndQuery) const;
    QString baseUrl() const;

    void on(const QByteArray &path, Handler handler);
    void on(const QByteArray &path, const TestReply &reply);

    const QList<TestRequest> &requests() const { return m_requests; }
    int count(const QByteArray &path) const;
    // Connections clients opened (over TLS: handshakes begun).
    int connectionCount() const { return m_connectionCount; }
    // Closes every open connection (for example withheld ones).
    void dropConnections();
    // Forgets the requests received so far (a test that sends many large
    // bodies would otherwise hold them all).
    void forgetRequests() { m_requests.clear(); }

signals:
    void requestReceived(const TestRequest &request);
    void tlsHandshakeFailed();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    friend class TestConnection;
    QList<QPointer<class TestConnection>> m_connections;
    TestReply replyFor(const TestRequest &request);

    QMap<QByteArray, Handler> m_handlers;
    QList<TestRequest> m_requests;
    QSslCertificate m_certificate;
    QSslKey m_key;
    bool m_tls = false;
    int m_connectionCount = 0;
};
