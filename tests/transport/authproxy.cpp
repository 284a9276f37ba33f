/*
 * Runs the test proxy: each accepted socket goes to an AuthProxyConnection that owns it and parses
 * requests from its buffered input in turn. A request whose Proxy-Authorization is not exactly the
 * expected Basic value gets a 407 and parsing goes on. A matching one opens a socket to the origin
 * port on localhost, which relays raw bytes both ways after CONNECT and otherwise carries one
 * rewritten request. m_busy holds back parsing until that reply has been passed back.
 */
#include "authproxy.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>

namespace {

// The value of the first header of that name in a head (case-insensitive);
// empty when absent.
QByteArray headerOf(const QByteArray &head, const QByteArray &name)
{
    const QList<QByteArray> lines = head.split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

} // namespace

// One client connection: its requests one after the other, each answered
// with a challenge, passed on, or turned into a tunnel.
class AuthProxyConnection : public QObject
{
public:
    AuthProxyConnection(AuthProxy *proxy, QTcpSocket *client) : QObject(proxy), m_proxy(proxy), m_client(client)
    {
        client->setParent(this);
        connect(client, &QTcpSocket::readyRead, this, &AuthProxyConnection::onClientData);
        connect(client, &QTcpSocket::disconnected, this, &AuthProxyConnection::finish);
    }

private:
    // Runs when either side disconnects and after a reply without a length; the delete is deferred
    // because it is called from the sockets' own signals.
    void finish()
    {
        if (m_origin)
            m_origin->disconnectFromHost();
        m_client->disconnectFromHost();
        deleteLater();
    }

    void onClientData()
    {
        m_input += m_client->readAll();
        // After CONNECT every client byte belongs to the tunnel; until the origin connects it
        // waits in m_input, which the connected handler flushes.
        if (m_tunnel) {
            if (m_origin && m_origin->state() == QAbstractSocket::ConnectedState) {
                m_origin->write(m_input);
                m_input.clear();
            }
            return;
        }
        // Pipelined requests are taken in turn: a 407 leaves m_busy false so the loop goes on,
        // while a forward or tunnel sets it and stops the loop.
        while (!m_busy) {
            const int end = m_input.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // The head keeps its last header's CRLF, and a missing Content-Length reads as 0; with
            // end at 40 and a length of 5, the request is whole once 49 bytes are buffered.
            const QByteArray head = m_input.left(end + 2);
            const int length = headerOf(head, "Content-Length").toInt();
            if (m_input.size() < end + 4 + length)
                return;
            const QByteArray body = m_input.mid(end + 4, length);
            m_input.remove(0, end + 4 + length);
            handle(head, body);
        }
    }

    void handle(const QByteArray &head, const QByteArray &body)
    {
        const QList<QByteArray> first = head.left(head.indexOf('\r')).split(' ');
        const QByteArray method = first.value(0);
        const QByteArray target = first.value(1);
        const QByteArray credentials = headerOf(head, "Proxy-Authorization");
        if (!credentials.isEmpty())
            ++m_proxy->m_withCredentials;
        // An absent header is empty and fails too; the 407 carries a Content-Length so the client
        // can read it off the still-open connection.
        if (credentials != m_proxy->m_expected) {
            ++m_proxy->m_challenges;
            const QByteArray text = "credentials, please";
            m_client->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                            "Proxy-Authenticate: Basic realm=\"test proxy\"\r\n"
                            "Content-Length: " +
                            QByteArray::number(text.size()) + "\r\n\r\n" + text);
            return;
        }
        m_busy = true;
        // The target's host is not used: both paths connect to the origin port on localhost.
        m_origin = new QTcpSocket(this);
        if (method == "CONNECT") {
            ++m_proxy->m_tunnels;
            m_tunnel = true;
            connect(m_origin, &QTcpSocket::connected, this, [this]() {
                m_client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                if (!m_input.isEmpty())
                    m_origin->write(m_input);
                m_input.clear();
            });
            connect(m_origin, &QTcpSocket::readyRead, this, [this]() { m_client->write(m_origin->readAll()); });
            connect(m_origin, &QTcpSocket::disconnected, this, &AuthProxyConnection::finish);
            m_origin->connectToHost(QHostAddress::LocalHost, m_proxy->m_originPort);
            return;
        }
        ++m_proxy->m_forwarded;
        // "http://host:port/path" becomes "/path"; the proxy's own headers
        // stay here.
        const int slash = target.indexOf('/', target.indexOf("://") + 3);
        QByteArray out = method + ' ' + (slash < 0 ? QByteArray("/") : target.mid(slash)) + " HTTP/1.1\r\n";
        const QList<QByteArray> lines = head.split('\n');
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
            if (line.isEmpty() || name == "proxy-authorization" || name == "proxy-connection")
                continue;
            out += line + "\r\n";
        }
        out += "\r\n" + body;
        m_reply.clear();
        connect(m_origin, &QTcpSocket::connected, this, [this, out]() { m_origin->write(out); });
        connect(m_origin, &QTcpSocket::readyRead, this, &AuthProxyConnection::onOriginData);
        connect(m_origin, &QTcpSocket::disconnected, this, [this]() {
            // A reply without a length ends with its connection.
            m_reply += m_origin->readAll();
            // Still busy only when onOriginData never passed on a length-framed reply, so whatever
            // was gathered goes out and the client connection is closed as well.
            if (m_busy) {
                m_client->write(m_reply);
                finish();
            }
        });
        m_origin->connectToHost(QHostAddress::LocalHost, m_proxy->m_originPort);
    }

    void onOriginData()
    {
        m_reply += m_origin->readAll();
        const int end = m_reply.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray length = headerOf(m_reply.left(end + 2), "Content-Length");
        // Without a Content-Length the reply is left to the disconnected handler; bytes past the
        // declared body are not passed on.
        if (length.isEmpty() || m_reply.size() < end + 4 + length.toInt())
            return;
        m_client->write(m_reply.left(end + 4 + length.toInt()));
        m_reply.clear();
        // m_origin is cleared and the socket's signals to this object are cut before it closes, so
        // its disconnected handler cannot send the reply again or end the client connection.
        QTcpSocket *origin = m_origin;
        m_origin = nullptr;
        origin->disconnect(this);
        origin->disconnectFromHost();
        origin->deleteLater();
        m_busy = false;
        onClientData();
    }

    AuthProxy *m_proxy;
    QTcpSocket *m_client;
    QPointer<QTcpSocket> m_origin;
    QByteArray m_input;
    QByteArray m_reply;
    bool m_busy = false;
    bool m_tunnel = false;
};

AuthProxy::AuthProxy(const QByteArray &user, const QByteArray &password, quint16 originPort, QObject *parent)
    : QTcpServer(parent)
    , m_expected("Basic " + (user + ':' + password).toBase64())
    , m_originPort(originPort)
{
}

AuthProxy::~AuthProxy()
{
    close();
}

bool AuthProxy::start()
{
    return listen(QHostAddress::LocalHost, 0);
}

void AuthProxy::incomingConnection(qintptr socketDescriptor)
{
    ++m_connections;
    auto *socket = new QTcpSocket(this);
    socket->setSocketDescriptor(socketDescriptor);
    new AuthProxyConnection(this, socket);
}
