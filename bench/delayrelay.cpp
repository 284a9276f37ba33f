#include "delayrelay.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <deque>

namespace {

// One way of one connection: what was read, held until its time comes.
class HeldWay : public QObject
{
public:
    // Nothing leaves before notBefore (on clock).
    HeldWay(QTcpSocket *from, QTcpSocket *to, int delayMs, qint64 notBefore, const QElapsedTimer *clock,
            QObject *parent)
        : QObject(parent), m_to(to), m_delayMs(delayMs), m_notBefore(notBefore), m_clock(clock)
    {
        // The timer always aims at the front piece only, and it is restarted for each next front.
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &HeldWay::release);
        // readAll takes all that has arrived, so each readyRead adds at most one piece.
        connect(from, &QIODevice::readyRead, this, [this, from]() { hold(from->readAll(), false); });
        // The close is queued like data, so it follows every chunk already held instead of cutting
        // them off.
        connect(from, &QAbstractSocket::disconnected, this, [this]() { hold(QByteArray(), true); });
    }

private:
    struct Piece
    {
        qint64 due;
        QByteArray bytes;
        bool close;
    };

    // Due is max(now + delay, notBefore). With a delay of 25 and notBefore 75, bytes read at 10
    // are due at 75 and bytes read at 60 are due at 85. Due times never fall within a way, so the
    // front piece is always the earliest and one timer is enough.
    void hold(QByteArray bytes, bool close)
    {
        if (bytes.isEmpty() && !close)
            return;
        const qint64 now = m_clock->elapsed();
        m_pieces.push_back({qMax(now + m_delayMs, m_notBefore), std::move(bytes), close});
        // A running timer already aims at the front piece, which is due no later than the new one.
        if (m_pieces.front().due <= now)
            release();
        else if (!m_timer.isActive())
            m_timer.start(int(m_pieces.front().due - now));
    }

    void release()
    {
        const qint64 now = m_clock->elapsed();
        // Everything due is written now, in order; a close disconnects after the writes before it,
        // which disconnectFromHost still flushes.
        while (!m_pieces.empty() && m_pieces.front().due <= now) {
            Piece piece = std::move(m_pieces.front());
            m_pieces.pop_front();
            if (piece.close) {
                m_to->disconnectFromHost();
                return;
            }
            m_to->write(piece.bytes);
        }
        // The next piece is not due yet, so the timer waits for it.
        if (!m_pieces.empty())
            m_timer.start(int(m_pieces.front().due - now));
    }

    QTcpSocket *m_to;
    int m_delayMs;
    qint64 m_notBefore;
    // The RelayServer owns this clock, and every way of every connection reads it.
    const QElapsedTimer *m_clock;
    QTimer m_timer;
    std::deque<Piece> m_pieces;
};

// Accepts connections on the relay thread; its clock starts at construction and dates every piece.
class RelayServer : public QTcpServer
{
public:
    RelayServer(int delayMs, const QSslCertificate &certificate, const QSslKey &key,
                std::shared_ptr<DelayRelay::Shared> shared)
        : m_delayMs(delayMs), m_certificate(certificate), m_key(key), m_shared(std::move(shared))
    {
        m_clock.start();
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // Counted at once, and atomic because the bench reads it from its own thread.
        ++m_shared->connections;
        // The parent of both sockets and both ways: deleting it tears the whole connection down.
        auto *link = new QObject(this);
        QTcpSocket *client = nullptr;
        // With a null certificate the client is spoken to in plain.
        if (m_certificate.isNull()) {
            client = new QTcpSocket(link);
            client->setSocketDescriptor(descriptor);
        } else {
            auto *tls = new QSslSocket(link);
            tls->setSocketDescriptor(descriptor);
            tls->setLocalCertificate(m_certificate);
            tls->setPrivateKey(m_key);
            tls->startServerEncryption();
            client = tls;
        }
        // The relay's own writes leave at once: the delay is the link's only.
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto *server = new QTcpSocket(link);
        connect(server, &QAbstractSocket::connected, server,
                [server]() { server->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
        // The client's system took the connection at once, where over a real
        // link its first bytes could leave only once the connection's own
        // round trip (SYN, SYN-ACK) had passed: they come that much later.
        new HeldWay(client, server, m_delayMs, m_clock.elapsed() + 3 * m_delayMs, &m_clock, link);
        new HeldWay(server, client, m_delayMs, 0, &m_clock, link);
        // The link goes only when both sides have closed, whichever closes last.
        const auto gone = [link, client, server]() {
            if (client->state() == QAbstractSocket::UnconnectedState &&
                server->state() == QAbstractSocket::UnconnectedState)
                link->deleteLater();
        };
        connect(client, &QAbstractSocket::disconnected, link, gone, Qt::QueuedConnection);
        connect(server, &QAbstractSocket::disconnected, link, gone, Qt::QueuedConnection);
        // If the server cannot be reached, the client is closed too.
        connect(server, &QAbstractSocket::errorOccurred, link, [client](QAbstractSocket::SocketError) {
            client->disconnectFromHost();
        });
        // The port is read for each connection, so setServerPort applies to every connection that
        // comes after it.
        server->connectToHost(QHostAddress::LocalHost, quint16(m_shared->serverPort.load()));
    }

private:
    int m_delayMs;
    QSslCertificate m_certificate;
    QSslKey m_key;
    std::shared_ptr<DelayRelay::Shared> m_shared;
    QElapsedTimer m_clock;
};

} // namespace

DelayRelay::DelayRelay(int oneWayMs, const QSslCertificate &certificate, const QSslKey &key)
    : m_shared(std::make_shared<Shared>())
    , m_thread(new QThread())
{
    m_thread->setObjectName(QStringLiteral("delay relay"));
    m_thread->start();
    auto *server = new RelayServer(oneWayMs, certificate, key, m_shared);
    // The server has no parent, so it can move; its sockets and timers then live on the relay
    // thread.
    server->moveToThread(m_thread);
    QMetaObject::invokeMethod(
        server,
        [this, server]() {
            // If listen fails, m_port stays 0.
            if (server->listen(QHostAddress::LocalHost, 0))
                m_port = server->serverPort();
        },
        Qt::BlockingQueuedConnection);
    m_server = server;
}

DelayRelay::~DelayRelay()
{
    // Deleted on its own thread, where its sockets live, and blocking, so the thread quits only
    // after.
    QMetaObject::invokeMethod(m_server, [server = m_server]() { delete server; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}
