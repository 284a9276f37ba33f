#include "silentreplywatch.h"

#include "connectionwatch.h"

#include <QDebug>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <utility>

namespace {

// The reply's id at the watch, kept on the reply for its readers.
constexpr char watchIdProperty[] = "nubiloConnectionWatchId";

// What a request to url connects to: the HTTP proxy it goes through (a plain
// request and the tunnel of an https one alike), or its own host. The address
// only when the URL or the proxy names one: a name is not looked up again
// (it may answer otherwise than it did for Qt), so any address on that port
// may carry it.
ConnectionWatch::Peer peerOf(const QUrl &url)
{
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    QString host = url.host();
    quint16 port = quint16(url.port(https ? 443 : 80));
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
    ConnectionWatch::Peer peer;
    peer.address = QHostAddress(host);
    peer.port = port;
    return peer;
}

} // namespace

SilentReplyWatch::SilentReplyWatch(QObject *parent)
    : QObject(parent)
{
}

SilentReplyWatch::~SilentReplyWatch()
{
    // Replies that outlive their owner's watch are no longer watched; a cut
    // after this tells nobody.
    for (const Entry &entry : qAsConst(m_entries))
        ConnectionWatch::instance().ended(entry.watchId);
}

void SilentReplyWatch::watch(QNetworkReply *reply, qint64 readAheadBytes, std::function<void(qint64)> stop)
{
    ConnectionWatch &connections = ConnectionWatch::instance();
    if (!reply || !connections.available())
        return;
    const quint64 id = ++m_nextId;
    Entry entry;
    entry.reply = reply;
    entry.stop = std::move(stop);
    // The notice comes on the watch's thread, under its lock, which this
    // watch takes to let its replies go before it is destroyed: it may
    // only post to this thread, where the event goes with this watch.
    entry.watchId = connections.add(peerOf(reply->url()), readAheadBytes, m_maxUnseen, [this, id](qint64 unseen) {
        QMetaObject::invokeMethod(this, [this, id, unseen]() { onCut(id, unseen); }, Qt::QueuedConnection);
    });
    reply->setProperty(watchIdProperty, entry.watchId);
    m_entries.insert(id, entry);
    ++m_silent;
    // A child of the reply tells when it goes, also when its own signals were
    // cut off first (its reader does so before it drops it).
    auto *marker = new QObject(reply);
    connect(marker, &QObject::destroyed, this, [this, id]() { end(id); });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, id]() { onMetaData(id); });
    connect(reply, &QNetworkReply::finished, this, [this, id]() { end(id); });
}

void SilentReplyWatch::noteGot(QNetworkReply *reply, qint64 bytes)
{
    const QVariant id = reply->property(watchIdProperty);
    if (id.isValid())
        ConnectionWatch::instance().got(id.toULongLong(), bytes);
}

void SilentReplyWatch::onMetaData(quint64 id)
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end() || !it->silent ||
        !it->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return;
    // The reply reports from here on: its status line and headers reached
    // its reader, and Qt may now read ahead of that reader as far as the
    // reader's read buffer lets it.
    it->silent = false;
    --m_silent;
    ConnectionWatch::instance().reported(it->watchId);
}

void SilentReplyWatch::onCut(quint64 id, qint64 unseen)
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end() || !it->silent || !it->stop)
        return;
    std::exchange(it->stop, {})(unseen);
}

void SilentReplyWatch::end(quint64 id)
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    if (it->silent)
        --m_silent;
    ConnectionWatch::instance().ended(it->watchId);
    m_entries.erase(it);
}

bool SilentReplyWatch::cutIfReadUnseen(QNetworkReply *reply)
{
    for (const Entry &entry : qAsConst(m_entries)) {
        if (entry.reply != reply)
            continue;
        if (!entry.silent)
            return false;
        const int cut = ConnectionWatch::instance().cutUncovered(entry.watchId, socketSlackBytes);
        if (cut > 0)
            qWarning().noquote() << "a reply given up while Qt read unseen bytes for it:" << cut << "connection(s) cut";
        return cut > 0;
    }
    return false;
}
