#pragma once
// A small HTTP proxy on 127.0.0.1 (port 0) that asks for Basic credentials:
// a request without the right Proxy-Authorization gets a 407 (its body read
// and dropped, the connection kept). With them, a plain request is passed on
// to the origin (whatever host it names) with its head in origin form and
// the proxy's own headers taken out, and a CONNECT becomes a tunnel to the
// origin. Plain replies are passed back whole when they carry a length, or
// until the origin closes. Lives on the thread that made it.

#include <QByteArray>
#include <QTcpServer>

class AuthProxy : public QTcpServer
{
    Q_OBJECT
public:
    AuthProxy(const QByteArray &user, const QByteArray &password, quint16 originPort, QObject *parent = nullptr);
    ~AuthProxy() override;

    bool start();

    // Connections clients opened to the proxy.
    int connections() const { return m_connections; }
    // 407 replies sent (to plain requests and to CONNECTs).
    int challenges() const { return m_challenges; }
    // Plain requests passed on to the origin, and tunnels opened.
    int forwarded() const { return m_forwarded; }
    int tunnels() const { return m_tunnels; }
    // Requests that reached the proxy with a Proxy-Authorization header,
    // right or wrong.
    int withCredentials() const { return m_withCredentials; }

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    friend class AuthProxyConnection;
    QByteArray m_expected; // "Basic <base64 of user:password>"
    quint16 m_originPort;
    int m_connections = 0;
    int m_challenges = 0;
    int m_forwarded = 0;
    int m_tunnels = 0;
    int m_withCredentials = 0;
};
