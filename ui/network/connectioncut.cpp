#include "connectioncut.h"

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSet>
#include <QUrl>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// An address as /proc/net/tcp and tcp6 print it: the bytes of the address in
// network order, printed as 32-bit words of this machine's order.
QHostAddress parseAddress(const QByteArray &hex)
{
    if (hex.size() == 8) {
        const quint32 word = quint32(hex.toULong(nullptr, 16));
        return QHostAddress(ntohl(word));
    }
    if (hex.size() != 32)
        return QHostAddress();
    Q_IPV6ADDR bytes;
    for (int i = 0; i < 4; ++i) {
        const quint32 word = quint32(hex.mid(i * 8, 8).toULong(nullptr, 16));
        memcpy(&bytes[i * 4], &word, 4);
    }
    return QHostAddress(bytes);
}

bool samePeer(const QHostAddress &a, const QHostAddress &b)
{
    return a.isEqual(b, QHostAddress::TolerantConversion);
}

// Inodes of the established connections (of any process) to the peer.
QSet<quint64> connectedInodes(const QHostAddress &address, quint16 port)
{
    QSet<quint64> inodes;
    for (const char *table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (int i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
            if (fields.size() < 10 || fields[3] != "01") // established
                continue;
            const QList<QByteArray> remote = fields[2].split(':');
            if (remote.size() != 2)
                continue;
            if (quint16(remote[1].toUInt(nullptr, 16)) != port || !samePeer(parseAddress(remote[0]), address))
                continue;
            inodes.insert(fields[9].toULongLong());
        }
    }
    return inodes;
}

} // namespace

QPair<QHostAddress, quint16> ConnectionCut::peerOf(const QUrl &url)
{
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    QString host = url.host();
    quint16 port = quint16(url.port(https ? 443 : 80));
    // Both a plain request and the tunnel of an https one go to an HTTP proxy.
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    for (const QNetworkProxy &proxy : proxies) {
        if (proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy) {
            host = proxy.hostName();
            port = proxy.port();
            break;
        }
        if (proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::DefaultProxy)
            break;
    }
    QHostAddress address(host);
    if (address.isNull()) {
        const QList<QHostAddress> found = QHostInfo::fromName(host).addresses();
        if (!found.isEmpty())
            address = found.first();
    }
    return {address, port};
}

int ConnectionCut::cutConnections(const QHostAddress &address, quint16 port)
{
    if (address.isNull())
        return 0;
    const QSet<quint64> inodes = connectedInodes(address, port);
    if (inodes.isEmpty())
        return 0;
    int cut = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(name));
        const int open = target.indexOf(QLatin1String("socket:["));
        if (open < 0)
            continue;
        const quint64 inode = target.mid(open + 8).chopped(1).toULongLong();
        if (inodes.contains(inode) && ::shutdown(name.toInt(), SHUT_RDWR) == 0)
            ++cut;
    }
    return cut;
}
