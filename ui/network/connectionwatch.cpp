#include "connectionwatch.h"

#include <QDebug>

#include <algorithm>
#include <chrono>
#include <utility>
#include <dirent.h>

namespace {

// Without a request sent meanwhile, the process's sockets are listed again
// after this many looks (a connection Qt opens again for a reply by itself).
constexpr int rescanLooks = 8;
// An ended reply's allowance stays this many looks: its connection's last
// bytes were taken before its reader got them, so before it ended.
constexpr int endedLooksKept = 2;
// The bound of a connection no watched reply names a bound for.
constexpr qint64 defaultMaxUnseen = qint64(3) << 20;

} // namespace

ConnectionWatch &ConnectionWatch::instance()
{
    // Never destroyed, nor its thread: owners may still report while the
    // program's statics go.
    static ConnectionWatch *watch = new ConnectionWatch();
    return *watch;
}

bool ConnectionWatch::available()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_checked) {
        m_checked = true;
        DIR *fds = ::opendir("/proc/self/fd");
        m_available = fds != nullptr;
        if (fds)
            ::closedir(fds);
        if (!m_available)
            qWarning() << "the process's connections cannot be listed here (/proc/self/fd):"
                       << "what Qt reads of a reply before its status is not bounded";
    }
    return m_available;
}

quint64 ConnectionWatch::add(const Peer &peer, qint64 readAhead, qint64 maxUnseen, CutNotice notice)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const quint64 id = ++m_nextId;
    Reply reply;
    reply.peer = peer;
    reply.readAhead = readAhead;
    reply.maxUnseen = maxUnseen;
    reply.notice = std::move(notice);
    m_replies.emplace(id, std::move(reply));
    ++m_silent;
    // Its connection may be a new one.
    m_rescan = true;
    if (!m_running) {
        m_running = true;
        m_connections.clear();
        m_baseline = true;
        if (!m_thread.joinable())
            m_thread = std::thread([this]() { run(); });
        m_wake.notify_all();
    }
    return id;
}

void ConnectionWatch::reported(quint64 id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_replies.find(id);
    if (it == m_replies.end() || it->second.reporting || it->second.endedLooks >= 0)
        return;
    it->second.reporting = true;
    --m_silent;
}

void ConnectionWatch::got(quint64 id, qint64 bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_replies.find(id);
    if (it != m_replies.end())
        it->second.got += bytes;
}

void ConnectionWatch::ended(quint64 id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_replies.find(id);
    if (it == m_replies.end() || it->second.endedLooks >= 0)
        return;
    if (!it->second.reporting)
        --m_silent;
    it->second.notice = nullptr;
    if (!m_running) {
        m_replies.erase(it);
        return;
    }
    it->second.endedLooks = 0;
}

int ConnectionWatch::cutUncovered(quint64 id, qint64 slack)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_replies.find(id);
    if (it == m_replies.end() || !m_running)
        return 0;
    std::vector<quint64> cuts;
    for (auto &entry : m_connections)
        if (entry.second.counted && entry.second.unseen > slack && mayRide(it->second, entry.second))
            cuts.push_back(entry.first);
    for (const quint64 inode : cuts)
        cutConnection(inode, "a reply given up for its time-out", false);
    return int(cuts.size());
}

void ConnectionWatch::setIntervalMs(int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_intervalMs = std::max(1, ms);
}

qint64 ConnectionWatch::cutCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cuts;
}

void ConnectionWatch::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this]() { return m_running; });
        if (m_baseline) {
            scan(true);
            m_baseline = false;
        }
        look();
        bool ending = false;
        for (auto it = m_replies.begin(); it != m_replies.end();) {
            if (it->second.endedLooks >= 0 && ++it->second.endedLooks > endedLooksKept) {
                it = m_replies.erase(it);
                continue;
            }
            ending = ending || it->second.endedLooks >= 0;
            ++it;
        }
        if (m_silent == 0 && !ending) {
            // Nothing can pour in unseen now: a reply that reports is read
            // only as far as its reader lets it.
            m_running = false;
            m_connections.clear();
            continue;
        }
        m_wake.wait_for(lock, std::chrono::milliseconds(m_intervalMs));
    }
}

void ConnectionWatch::scan(bool baseline)
{
    m_rescan = false;
    m_scannedAt = m_looks;
    std::unordered_map<quint64, Connection> connections;
    for (const ConnectionCut::Socket &socket : ConnectionCut::sockets()) {
        const auto known = m_connections.find(socket.inode);
        if (known != m_connections.end()) {
            Connection connection = known->second;
            connection.socket = socket;
            connections.emplace(socket.inode, connection);
            continue;
        }
        Connection connection;
        connection.socket = socket;
        const ConnectionCut::Kind kind = ConnectionCut::tcpPeer(socket, &connection.address, &connection.port);
        if (kind == ConnectionCut::Kind::Connecting) {
            // Asked again at the next look: Qt is connecting it for a reply
            // that may be watched, and it counts from its first byte then.
            m_rescan = true;
            continue;
        }
        connection.tcp = kind == ConnectionCut::Kind::Connected;
        // What a connection had read when the watch began, or one no watched
        // reply may ride had read when it was found, is no one's concern; one
        // that came since for a watched reply counts from its first byte.
        if (connection.tcp && (baseline || !watchedPort(connection.port))) {
            connection.taken = std::max<qint64>(0, ConnectionCut::takenBytes(socket));
            connection.counted = true;
            connection.sampledAt = m_looks;
        }
        connections.emplace(socket.inode, connection);
    }
    m_connections.swap(connections);
}

bool ConnectionWatch::watchedPort(quint16 port) const
{
    for (const auto &entry : m_replies)
        if (entry.second.peer.port == port)
            return true;
    return false;
}

bool ConnectionWatch::mayRide(const Reply &reply, const Connection &connection)
{
    return connection.tcp && reply.peer.port == connection.port &&
           (reply.peer.address.isNull() ||
            reply.peer.address.isEqual(connection.address, QHostAddress::TolerantConversion));
}

qint64 ConnectionWatch::capacity(const Reply &reply) const
{
    // A silent reply is let read nothing its owner has not seen; one that
    // reports, what its reader got twice over (framing, records, chunk
    // lines), what it may hold ahead of its reader, and a head.
    return reply.reporting ? slackBytes + 2 * (reply.readAhead + reply.got) : 0;
}

void ConnectionWatch::cover(Connection &connection)
{
    // The reply that covered it last is asked first: a connection carries one
    // reply at a time.
    auto draw = [&connection, this](quint64 id, Reply &reply) {
        const qint64 spare = capacity(reply) - reply.used;
        if (spare <= 0 || connection.unseen <= 0 || !mayRide(reply, connection))
            return;
        const qint64 taken = std::min(spare, connection.unseen);
        reply.used += taken;
        connection.unseen -= taken;
        connection.lastCover = id;
    };
    const auto last = m_replies.find(connection.lastCover);
    if (last != m_replies.end())
        draw(last->first, last->second);
    // Replies that name this very address before those that name a host.
    for (int named = 1; named >= 0 && connection.unseen > 0; --named)
        for (auto &entry : m_replies)
            if (!entry.second.peer.address.isNull() == bool(named))
                draw(entry.first, entry.second);
}

void ConnectionWatch::look()
{
    ++m_looks;
    if (m_rescan || m_looks - m_scannedAt >= rescanLooks)
        scan(false);

    std::vector<std::pair<qint64, quint64>> needing;
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        Connection &connection = it->second;
        if (!connection.tcp || !watchedPort(connection.port)) {
            ++it;
            continue;
        }
        const qint64 taken = ConnectionCut::takenBytes(connection.socket);
        if (taken < 0) {
            it = m_connections.erase(it);
            continue;
        }
        if (!connection.counted) {
            connection.counted = true;
            connection.taken = 0;
        } else if (connection.sampledAt < m_looks - 1) {
            // Not looked at while no watched reply could ride it: what it
            // took meanwhile was no watched reply's.
            connection.taken = taken;
        }
        connection.sampledAt = m_looks;
        connection.unseen += std::max<qint64>(0, taken - connection.taken);
        connection.taken = taken;
        if (connection.unseen > 0)
            needing.emplace_back(connection.unseen, it->first);
        ++it;
    }
    // The smallest needs first: a connection pouring in more than any reply
    // covers cannot take the allowance an honest one needs this look.
    std::sort(needing.begin(), needing.end());
    for (const auto &need : needing)
        cover(m_connections[need.second]);

    std::vector<std::pair<qint64, quint64>> over;
    std::vector<quint64> cuts;
    qint64 total = 0;
    for (const auto &need : needing) {
        const Connection &connection = m_connections[need.second];
        if (connection.unseen <= 0)
            continue;
        qint64 bound = -1;
        for (const auto &entry : m_replies)
            if (!entry.second.reporting && entry.second.endedLooks < 0 && mayRide(entry.second, connection))
                bound = bound < 0 ? entry.second.maxUnseen : std::min(bound, entry.second.maxUnseen);
        if (bound < 0)
            bound = defaultMaxUnseen;
        if (connection.unseen > bound) {
            cuts.push_back(need.second);
        } else if (connection.unseen > programFloorBytes && bound <= programBoundBytes) {
            over.emplace_back(connection.unseen, need.second);
            total += connection.unseen;
        }
    }
    // All of them together: the connections holding the most go first.
    std::sort(over.rbegin(), over.rend());
    for (const auto &connection : over) {
        if (total <= programBoundBytes)
            break;
        cuts.push_back(connection.second);
        total -= connection.first;
    }
    for (const quint64 inode : cuts)
        cutConnection(inode, "beyond the bound", true);
}

void ConnectionWatch::cutConnection(quint64 inode, const char *why, bool notify)
{
    const auto it = m_connections.find(inode);
    if (it == m_connections.end())
        return;
    const Connection connection = it->second;
    m_connections.erase(it);
    if (!ConnectionCut::cut(connection.socket))
        return;
    ++m_cuts;
    qWarning().noquote() << "a connection to" << connection.address.toString() + QLatin1Char(':') +
                                                     QString::number(connection.port)
                         << "read" << connection.unseen << "bytes nobody saw (" + QString::fromLatin1(why) + "): cut";
    if (!notify)
        return;
    // The reply that rode it fails as at a lost connection. The replies
    // still silent that name this very host (its address in their URL) are
    // stopped with it: the host pays for its own bytes. Of those that name a
    // host by name, one is stopped only when it is the only one that could
    // have ridden it (another name may stand for another host).
    std::vector<Reply *> named;
    std::vector<Reply *> byName;
    for (auto &entry : m_replies) {
        Reply &reply = entry.second;
        if (reply.reporting || reply.endedLooks >= 0 || !reply.notice || !mayRide(reply, connection))
            continue;
        (reply.peer.address.isNull() ? byName : named).push_back(&reply);
    }
    if (named.empty() && byName.size() == 1)
        named.push_back(byName.front());
    for (Reply *reply : named)
        std::exchange(reply->notice, nullptr)(connection.unseen);
}
