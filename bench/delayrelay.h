#pragma once
// A relay on 127.0.0.1 in front of a server on 127.0.0.1 that holds every
// chunk it reads, from either side, for a set time before it writes it on,
// in order: a link with that much delay each way (25 ms each way makes a
// 50 ms round trip; a new connection's first bytes come a round trip later
// still, for the connection's own set-up), so connection set-ups and TLS
// handshakes cost the round trips they cost on a real link (it limits no
// bandwidth, so a slow start costs nothing here). With a certificate it speaks TLS to
// its clients and plain to the server (put a delaying relay in front of a
// TLS one, so that the handshake crosses the delay too). Runs on a thread of
// its own, so that the bench's event loop does not bend its timing, and
// counts the connections its clients opened. Made and destroyed by the bench
// on its main thread.

#include <QSslCertificate>
#include <QSslKey>
#include <QtGlobal>

#include <atomic>
#include <memory>

class QObject;
class QThread;

class DelayRelay
{
public:
    // oneWayMs: how long each chunk is held (0: written on at once).
    DelayRelay(int oneWayMs, const QSslCertificate &certificate = QSslCertificate(), const QSslKey &key = QSslKey());
    ~DelayRelay();

    quint16 port() const { return m_port; }
    // Where the relay connects for each client (settable once the server is
    // up; clients that come before wait in the listen queue of nothing).
    void setServerPort(quint16 port) { m_shared->serverPort = port; }
    int connections() const { return m_shared->connections; }

    struct Shared
    {
        std::atomic<int> serverPort{0};
        std::atomic<int> connections{0};
    };

private:
    std::shared_ptr<Shared> m_shared;
    QThread *m_thread = nullptr;
    QObject *m_server = nullptr; // lives on m_thread
    quint16 m_port = 0;
};
