/*
 * Runs an HTTP/1.1 test server on the Qt event loop. TestServer accepts sockets, wrapping them in
 * QSslSocket for TLS, and hands each to a TestConnection. The connection parses keep-alive
 * requests from its buffer and gets a TestReply from TestServer::replyFor, chosen by exact path.
 * The reply's Mode decides which bytes leave and when, using single-shot timers for delays, pacing
 * and chunk intervals. Its Closing decides whether the next request is read. pack and packedZeros
 * build gzip, zlib or raw deflate bodies, the latter without allocating the inflated bytes.
 */
#include "testserver.h"

#include <QPointer>
#include <QSslSocket>
#include <QTimer>

#include <zlib.h>

QByteArray TestRequest::header(const QByteArray &name) const
{
    // Case-insensitive linear scan where the first match wins. A missing header and an empty value
    // both give an empty array; hasHeader tells them apart.
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

bool TestRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

TestReply TestReply::ok(const QByteArray &body)
{
    TestReply r;
    r.body = body;
    return r;
}

TestReply TestReply::withStatus(int status, const QByteArray &body)
{
    TestReply r;
    r.status = status;
    r.body = body;
    return r;
}

TestReply TestReply::redirect(int status, const QByteArray &location)
{
    TestReply r;
    r.status = status;
    r.body = "moved";
    // A null location sends no Location header; an empty non-null one sends it empty.
    if (!location.isNull())
        r.headers << qMakePair(QByteArray("Location"), location);
    return r;
}

TestReply TestReply::withMode(Mode mode, const QByteArray &body)
{
    TestReply r;
    r.mode = mode;
    r.body = body;
    return r;
}

TestReply TestReply::gzipped(const QByteArray &body)
{
    // pack() yields a complete gzip member, so its bytes become the body unchanged.
    return coded("gzip", pack(Packing::Gzip, body));
}

TestReply TestReply::coded(const QByteArray &contentEncoding, const QByteArray &codedBody)
{
    TestReply r = ok(codedBody);
    r.header("Content-Encoding", contentEncoding);
    return r;
}

namespace {

int windowBitsFor(Packing packing)
{
    // zlib's windowBits: 15 selects a 32 KiB window; adding 16 requests gzip wrapping; a negative
    // value requests raw deflate.
    switch (packing) {
    case Packing::Gzip:
        return 15 + 16;
    case Packing::Zlib:
        return 15;
    case Packing::RawDeflate:
        break;
    }
    return -15;
}

// Runs deflate over input with flush and appends what it gives to out.
void deflateInto(z_stream &stream, const QByteArray &input, int flush, QByteArray &out)
{
    // zlib's next_in is not const, but deflate only reads the input.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
    stream.avail_in = uInt(input.size());
    char buffer[64 * 1024];
    // Loops while the output buffer came back full, since more output may be pending, or input
    // remains.
    do {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        deflate(&stream, flush);
        out.append(buffer, int(sizeof buffer - stream.avail_out));
    } while (stream.avail_out == 0 || stream.avail_in > 0);
}

void appendLittleEndian(QByteArray &out, quint32 value)
{
    // Least significant byte first: 0x12345678 is written as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

} // namespace

QByteArray pack(Packing packing, const QByteArray &body)
{
    z_stream stream{};
    // Level 9 and memLevel 9 trade time for the smallest output.
    deflateInit2(&stream, 9, Z_DEFLATED, windowBitsFor(packing), 9, Z_DEFAULT_STRATEGY);
    QByteArray packed;
    deflateInto(stream, body, Z_FINISH, packed);
    deflateEnd(&stream);
    return packed;
}

QByteArray packedZeros(Packing packing, qint64 inflated)
{
    const int piece = 1 << 20;
    // Up to 8 MiB is packed directly; only beyond that is the repeated form used.
    if (inflated <= 8 * piece)
        return pack(packing, QByteArray(int(inflated), '\0'));
    // After a full flush deflate refers to nothing before it, so the packed
    // form of one zero mebibyte, once it has settled, may be repeated.
    const QByteArray zeros(piece, '\0');
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    QByteArray first, second, third;
    // The first flushed piece may differ from later ones, so it is kept apart. The repeated form
    // is reused only once two consecutive pieces match, and otherwise the process aborts.
    deflateInto(stream, zeros, Z_FULL_FLUSH, first);
    deflateInto(stream, zeros, Z_FULL_FLUSH, second);
    deflateInto(stream, zeros, Z_FULL_FLUSH, third);
    if (second != third)
        qFatal("deflate did not settle on one packed form of a zero mebibyte");
    // With inflated = 9.5 MiB there are 9 pieces: first, then second eight times, then the last
    // half MiB finished with Z_FINISH. The full flushes mean this tail refers to none of the
    // earlier pieces.
    const qint64 pieces = inflated / piece;
    QByteArray deflated = first;
    deflated.reserve(int(first.size() + (pieces - 1) * second.size() + 1024));
    for (qint64 i = 1; i < pieces; ++i)
        deflated += second;
    deflateInto(stream, QByteArray(int(inflated % piece), '\0'), Z_FINISH, deflated);
    deflateEnd(&stream);

    // The checks over all those zeros, pieced together.
    const quint32 pieceCrc = quint32(crc32(0, reinterpret_cast<const Bytef *>(zeros.constData()), piece));
    const quint32 pieceAdler = quint32(adler32(1, reinterpret_cast<const Bytef *>(zeros.constData()), piece));
    quint32 crc = quint32(crc32(0, nullptr, 0));
    quint32 adler = quint32(adler32(0, nullptr, 0));
    for (qint64 i = 0; i < pieces; ++i) {
        crc = quint32(crc32_combine(crc, pieceCrc, piece));
        adler = quint32(adler32_combine(adler, pieceAdler, piece));
    }
    const int rest = int(inflated % piece);
    crc = quint32(crc32_combine(crc, crc32(0, reinterpret_cast<const Bytef *>(zeros.constData()), uInt(rest)), rest));
    adler = quint32(
        adler32_combine(adler, adler32(1, reinterpret_cast<const Bytef *>(zeros.constData()), uInt(rest)), rest));

    QByteArray out;
    switch (packing) {
    case Packing::Gzip:
        // The stream is raw deflate, so the gzip wrapping is written by hand: a fixed header, then
        // a trailer with the CRC-32 and the length modulo 2^32, both little-endian.
        out = QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10);
        out += deflated;
        appendLittleEndian(out, crc);
        appendLittleEndian(out, quint32(inflated & 0xffffffffu));
        break;
    case Packing::Zlib:
        // The zlib wrapping ends with the Adler-32 most significant byte first, the reverse of
        // gzip's order.
        out = QByteArray("\x78\xda", 2);
        out += deflated;
        for (int i = 3; i >= 0; --i)
            out.append(char((adler >> (8 * i)) & 0xff));
        break;
    case Packing::RawDeflate:
        out = deflated;
        break;
    }
    return out;
}

TestReply &TestReply::header(const QByteArray &name, const QByteArray &value)
{
    // Appends without replacing, so repeated names are all sent; returns *this for chaining.
    headers << qMakePair(name, value);
    return *this;
}

// One client connection: reads requests one after the other (keep-alive) and
// writes each scripted reply.
class TestConnection : public QObject
{
public:
    TestConnection(TestServer *server, QTcpSocket *socket) : QObject(server), m_server(server), m_socket(socket)
    {
        // The socket is reparented to the connection, which is parented to the server, so both go
        // with it. A disconnect deletes the connection.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &TestConnection::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

    void close()
    {
        // Drops the connection at once, discarding anything unsent.
        m_socket->abort();
        deleteLater();
    }

private:
    void onReadyRead()
    {
        m_input += m_socket->readAll();
        // After an OnNext reply, any new bytes end the connection. The request is never parsed, so
        // replyFor neither records nor counts it.
        if (m_closeOnNext && !m_input.isEmpty()) {
            m_busy = true;
            m_socket->disconnectFromHost();
            return;
        }
        // Handles pipelined requests in turn until one leaves a reply in flight.
        while (!m_busy) {
            const int end = m_input.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            TestRequest request;
            // Lines are split on '\n', and trimming removes the '\r'.
            const QList<QByteArray> lines = m_input.left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.target = first.value(1);
            const int q = request.target.indexOf('?');
            request.path = q < 0 ? request.target : request.target.left(q);
            request.query = q < 0 ? QByteArray() : request.target.mid(q + 1);
            for (int i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const int colon = line.indexOf(':');
                if (colon > 0)
                    request.headers << qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
            }
            // A missing or non-numeric Content-Length counts as 0. Parsing waits until the whole
            // body is buffered.
            const int length = request.header("Content-Length").toInt();
            if (m_input.size() < end + 4 + length)
                return;
            request.body = m_input.mid(end + 4, length);
            m_input.remove(0, end + 4 + length);
            respond(request);
        }
    }

    static QByteArray statusLine(int status)
    {
        // The reason phrase is always "Status", whatever the code.
        return "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
    }

    QByteArray head(const TestReply &reply, bool chunked, qint64 length)
    {
        QByteArray out = statusLine(reply.status);
        for (const auto &h : reply.headers)
            out += h.first + ": " + h.second + "\r\n";
        if (chunked)
            out += "Transfer-Encoding: chunked\r\n";
        else if (length >= 0)
            out += "Content-Length: " + QByteArray::number(length) + "\r\n";
        // With neither chunking nor a length, the body ends when the connection closes, so that is
        // announced.
        if ((!chunked && length < 0) || reply.closing == TestReply::Closing::Announced)
            out += "Connection: close\r\n";
        return out + "\r\n";
    }

    // After a whole reply: the next request, or the end of the connection.
    void afterReply(const TestReply &reply)
    {
        // Stay and OnNext go on to any buffered request; every other Closing flushes and
        // disconnects, with m_busy blocking further parsing.
        if (reply.closing == TestReply::Closing::Stay || reply.closing == TestReply::Closing::OnNext) {
            m_busy = false;
            m_closeOnNext = reply.closing == TestReply::Closing::OnNext;
            onReadyRead();
            return;
        }
        m_busy = true;
        m_socket->flush();
        m_socket->disconnectFromHost();
    }

    void respond(const TestRequest &request)
    {
        const TestReply reply = m_server->replyFor(request);
        switch (reply.mode) {
        case TestReply::Mode::Answer:
            answer(reply);
            break;
        case TestReply::Mode::Withhold:
            // m_busy stays set, so nothing more is read until the connection is dropped.
            m_busy = true;
            break;
        case TestReply::Mode::HeadersOnly:
            m_busy = true;
            // Content-Length announces a body that never comes.
            m_socket->write(head(reply, false, reply.body.size()));
            break;
        case TestReply::Mode::Cut:
            m_busy = true;
            m_socket->write(head(reply, false, reply.body.size()));
            m_socket->write(reply.body.left(reply.cutAfter));
            m_socket->flush();
            m_socket->disconnectFromHost();
            break;
        case TestReply::Mode::Chunked:
            m_busy = true;
            m_socket->write(head(reply, true, -1));
            sendChunks(reply, 0);
            break;
        case TestReply::Mode::Drop:
            m_busy = true;
            m_socket->disconnectFromHost();
            break;
        case TestReply::Mode::ChunkCut: {
            m_busy = true;
            m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // With a delay, the head, the piece of the chunk and the close
            // each come on their own, that long apart.
            const QByteArray piece = QByteArray::number(reply.chunkSize, 16) + "\r\n" + reply.body;
            m_socket->write(head(reply, true, -1));
            if (reply.delayMs <= 0) {
                m_socket->write(piece);
                m_socket->flush();
                m_socket->disconnectFromHost();
                break;
            }
            m_socket->flush();
            // The socket may be gone when the timer fires; the QPointer catches that. The inner
            // timer lives on the socket itself.
            QPointer<QTcpSocket> socket = m_socket;
            QTimer::singleShot(reply.delayMs, this, [socket, piece, reply]() {
                if (!socket)
                    return;
                socket->write(piece);
                socket->flush();
                QTimer::singleShot(reply.delayMs, socket, [socket]() { socket->disconnectFromHost(); });
            });
            break;
        }
        case TestReply::Mode::Paced:
            m_busy = true;
            // Each piece leaves at once, not held back to join the next.
            m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            m_socket->write(head(reply, false, reply.body.size()));
            // When the pieces run out, reading resumes; Closing is not applied in this mode.
            sendPieces(reply, 0);
            break;
        case TestReply::Mode::Delay: {
            m_busy = true;
            // The reply is captured by value. After answering, requests that arrived during the
            // wait are parsed.
            QTimer::singleShot(reply.delayMs, this, [this, reply]() {
                m_busy = false;
                answer(reply);
                onReadyRead();
            });
            break;
        }
        }
    }

    void answer(const TestReply &reply)
    {
        m_socket->write(head(reply, false, reply.announceLength ? reply.body.size() : -1));
        m_socket->write(reply.body);
        // Without a length, head() has added "Connection: close", and the close marks the body's
        // end.
        if (!reply.announceLength) {
            m_socket->flush();
            m_socket->disconnectFromHost();
            m_busy = true;
        } else if (reply.closing != TestReply::Closing::Stay) {
            afterReply(reply);
        }
    }

    void sendPieces(const TestReply &reply, int offset)
    {
        if (offset >= reply.body.size()) {
            m_busy = false;
            onReadyRead();
            return;
        }
        // A 10-byte body with chunkSize 4 leaves as pieces of 4, 4 and 2. A negative interval is
        // treated as 0.
        const QByteArray piece = reply.body.mid(offset, reply.chunkSize);
        m_socket->write(piece);
        m_socket->flush();
        QTimer::singleShot(qMax(0, reply.chunkIntervalMs), Qt::PreciseTimer, this,
                           [this, reply, offset, n = piece.size()]() { sendPieces(reply, offset + n); });
    }

    void sendChunks(const TestReply &reply, int offset)
    {
        if (offset >= reply.body.size()) {
            // The zero-size chunk ends the body, then Closing is applied.
            m_socket->write("0\r\n\r\n");
            afterReply(reply);
            return;
        }
        if (reply.chunkIntervalMs < 0) {
            // Every chunk at once, as a fast host sends them.
            QByteArray all;
            // Rounds up: 10 bytes with chunkSize 4 make 3 chunks. The reservation allows each
            // chunk its hex size and two CRLFs.
            const int chunks = (reply.body.size() - offset + reply.chunkSize - 1) / reply.chunkSize;
            all.reserve(reply.body.size() - offset + chunks * (QByteArray::number(reply.chunkSize, 16).size() + 4));
            for (int at = offset; at < reply.body.size(); at += reply.chunkSize) {
                const int n = qMin(reply.chunkSize, reply.body.size() - at);
                all.append(QByteArray::number(n, 16)).append("\r\n", 2);
                all.append(reply.body.constData() + at, n).append("\r\n", 2);
            }
            m_socket->write(all);
            // Jumps to the end so the final chunk and Closing are handled in one place.
            sendChunks(reply, reply.body.size());
            return;
        }
        const QByteArray chunk = reply.body.mid(offset, reply.chunkSize);
        m_socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
        // Even a 0 ms interval goes through the event loop, so each chunk leaves in its own turn.
        QTimer::singleShot(reply.chunkIntervalMs, this,
                           [this, reply, offset, n = chunk.size()]() { sendChunks(reply, offset + n); });
    }

    TestServer *m_server;
    QTcpSocket *m_socket;
    QByteArray m_input;
    // True while a reply is in flight or withheld, or while the connection is closing; parsing
    // waits until it clears.
    bool m_busy = false;
    bool m_closeOnNext = false;
};

TestServer::TestServer(QObject *parent)
    : QTcpServer(parent)
{
}

TestServer::~TestServer()
{
    dropConnections();
}

void TestServer::setTls(const QSslCertificate &certificate, const QSslKey &key)
{
    m_certificate = certificate;
    m_key = key;
    m_tls = true;
}

bool TestServer::start()
{
    return listen(QHostAddress::LocalHost, 0);
}

QString TestServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(serverPort());
}

QUrl TestServer::url(const QString &pathAndQuery) const
{
    return QUrl(baseUrl() + pathAndQuery);
}

void TestServer::on(const QByteArray &path, Handler handler)
{
    m_handlers[path] = std::move(handler);
}

void TestServer::on(const QByteArray &path, const TestReply &reply)
{
    m_handlers[path] = [reply](const TestRequest &) { return reply; };
}

int TestServer::count(const QByteArray &path) const
{
    int n = 0;
    for (const auto &r : m_requests)
        n += r.path == path ? 1 : 0;
    return n;
}

void TestServer::dropConnections()
{
    // Copied and cleared first, since close() leads to deletion; entries for connections already
    // deleted are null.
    const auto connections = m_connections;
    m_connections.clear();
    for (const auto &c : connections)
        if (c)
            c->close();
}

TestReply TestServer::replyFor(const TestRequest &request)
{
    // Every request is recorded and signalled before lookup, including those that get 404.
    // Matching uses the path without the query.
    m_requests << request;
    emit requestReceived(request);
    const auto it = m_handlers.constFind(request.path);
    if (it == m_handlers.constEnd())
        return TestReply::withStatus(404, "no such path");
    return it.value()(request);
}

void TestServer::incomingConnection(qintptr socketDescriptor)
{
    // Counted before any TLS handshake, so failed handshakes are included.
    ++m_connectionCount;
    if (!m_tls) {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(socketDescriptor);
        m_connections << new TestConnection(this, socket);
        return;
    }
    auto *socket = new QSslSocket(this);
    socket->setSocketDescriptor(socketDescriptor);
    socket->setLocalCertificate(m_certificate);
    socket->setPrivateKey(m_key);
    connect(socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), this,
            [this]() { emit tlsHandshakeFailed(); });
    // Only errors before encryption is established count as handshake failures.
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) {
        if (!socket->isEncrypted())
            emit tlsHandshakeFailed();
    });
    m_connections << new TestConnection(this, socket);
    // The connection is wired up before encryption starts, so readyRead after the handshake
    // reaches it.
    socket->startServerEncryption();
}
