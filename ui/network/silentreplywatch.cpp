#include "silentreplywatch.h"

#include "connectioncut.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVector>

#include <utility>

namespace {

// About what the status line and headers took on the wire.
qint64 headBytes(const QNetworkReply &reply)
{
    qint64 bytes = 32;
    for (const auto &pair : reply.rawHeaderPairs())
        bytes += pair.first.size() + pair.second.size() + 4;
    return bytes;
}

} // namespace

SilentReplyWatch::SilentReplyWatch(QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(defaultIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &SilentReplyWatch::check);
}

SilentReplyWatch::~SilentReplyWatch()
{
    // Replies that outlive their owner's watch are no longer counted: what
    // they may still hold ahead of their readers is theirs.
    for (const Entry &entry : qAsConst(m_entries))
        if (!entry.silent)
            NetworkReadAccount::instance().release(entry.allowed, 0);
}

void SilentReplyWatch::watch(QNetworkReply *reply, qint64 readAheadBytes, std::function<void(qint64)> stop)
{
    NetworkReadAccount &account = NetworkReadAccount::instance();
    if (!reply || !account.available())
        return;
    const quint64 id = ++m_nextId;
    Entry entry;
    entry.mark = account.mark();
    entry.reply = reply;
    entry.stop = std::move(stop);
    entry.readAhead = readAheadBytes;
    m_entries.insert(id, entry);
    ++m_silent;
    // A child of the reply tells when it goes, also when its own signals were
    // cut off first (its reader does so before it drops it).
    auto *marker = new QObject(reply);
    connect(marker, &QObject::destroyed, this, [this, id]() { end(id); });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, id]() { onMetaData(id); });
    connect(reply, &QNetworkReply::errorOccurred, this, [this, id](QNetworkReply::NetworkError code) {
        const auto it = m_entries.find(id);
        if (it != m_entries.end() && code == QNetworkReply::OperationCanceledError)
            it->canceled = true;
    });
    connect(reply, &QNetworkReply::finished, this, [this, id]() { end(id); });
    if (!m_timer->isActive())
        m_timer->start();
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
    it->allowed = it->readAhead + socketSlackBytes;
    NetworkReadAccount &account = NetworkReadAccount::instance();
    account.noteGot(headBytes(*it->reply));
    account.allow(it->allowed);
    --m_silent;
    settle();
}

void SilentReplyWatch::settle()
{
    if (m_silent == 0)
        m_timer->stop();
}

void SilentReplyWatch::end(quint64 id)
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    if (it->silent) {
        --m_silent;
    } else {
        // A reply the program stopped (aborted, refused, given up) takes with
        // it what Qt had read ahead of its reader: those bytes are never got.
        NetworkReadAccount::instance().release(it->allowed, it->canceled ? it->allowed : 0);
    }
    m_entries.erase(it);
    settle();
}

int SilentReplyWatch::cutPeerOf(const QNetworkReply &reply)
{
    const QPair<QHostAddress, quint16> peer = ConnectionCut::peerOf(reply.url());
    return ConnectionCut::cutConnections(peer.first, peer.second);
}

bool SilentReplyWatch::cutIfReadUnseen(QNetworkReply *reply)
{
    for (const Entry &entry : qAsConst(m_entries)) {
        if (entry.reply != reply)
            continue;
        // A reply stopped beyond the bound had its connections cut then.
        if (!entry.silent || !entry.stop)
            return false;
        const qint64 unseen = NetworkReadAccount::instance().unseenSince(entry.mark);
        if (unseen <= socketSlackBytes)
            return false;
        qWarning().noquote() << "a reply given up while Qt read" << unseen << "bytes unseen:" << cutPeerOf(*reply)
                             << "connections to its host cut";
        return true;
    }
    return false;
}

void SilentReplyWatch::check()
{
    NetworkReadAccount &account = NetworkReadAccount::instance();
    // Stopping a reply can end it, start another or drop its owner: the
    // calls are made once the entries have been looked at.
    QVector<QPair<std::function<void(qint64)>, qint64>> stops;
    for (Entry &entry : m_entries) {
        if (!entry.silent || !entry.stop)
            continue;
        const qint64 unseen = account.unseenSince(entry.mark);
        if (unseen > m_maxUnseen) {
            stops.append({std::exchange(entry.stop, {}), unseen});
            // Qt's thread may be held in its pass over the host's bytes (one
            // that sends faster than the pass parses), where the abort would
            // never land (and a manager that goes with its reply waits for its
            // thread): the connections are cut first, so the pass ends at its
            // next read.
            qWarning().noquote() << "a reply read unseen beyond the bound:" << cutPeerOf(*entry.reply)
                                 << "connections to its host cut";
        }
    }
    for (const auto &stop : qAsConst(stops))
        stop.first(stop.second);
    settle();
}
