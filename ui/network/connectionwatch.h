#pragma once
// Bounds what Qt reads of a connection that nobody sees, each connection by
// its own bytes. Qt reads some replies before the program sees anything of
// them (a 401 or 407 with its body, interim 100 answers, a status line or a
// header block however long), in its network thread, with no signal and no
// read-ahead bound; a host that sends such a reply without end grows the
// program without end. The kernel counts, per connection, what Qt took out of
// it (ConnectionCut); what the program's readers got out of the replies that
// report their data explains those bytes. So while a reply waits for its
// status, a thread of this watch looks at the connections to the peers of the
// watched replies every few milliseconds: bytes a connection gave Qt are
// covered by what the replies to that peer (port, and address when the URL
// names one) were let read: a reply that reports is let read twice what its
// reader got plus its read-ahead plus a head's worth; a reply still silent
// is let read nothing. Bytes nobody covers stay on the connection that
// carried them. A connection holding more than its bound of them, or the
// connections holding the most once all of them together pass the program's
// bound, are shut down: only that connection. The replies still silent whose
// URL names that host are stopped with it; any other reply that rode it fails
// like a lost connection.
//
// The look runs on a thread of its own, so a busy window or a held network
// thread does not delay it; it runs only while a watched reply has no status
// yet, and costs a few system calls per connection to a watched peer.
//
// One instance for the process, never destroyed; every function may be
// called from any thread.

#include <QHostAddress>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "connectioncut.h"

class ConnectionWatch
{
public:
    static ConnectionWatch &instance();

    // What a reply connects to: its HTTP proxy or its own host. A null
    // address when the URL names a host (any address on that port then).
    struct Peer
    {
        QHostAddress address;
        quint16 port = 0;
    };
    // Runs on the watch's thread with its lock held, when a connection that
    // may have carried the reply was cut: it may only post to another thread.
    using CutNotice = std::function<void(qint64 unseen)>;

    // Beyond what a reply that reports is let read for its reader: what a
    // head, the socket's buffer and a piece being parsed hold.
    static constexpr qint64 slackBytes = 256 * 1024;
    // All connections together: each counted once it holds more than the
    // floor (well beyond what an honest reply whose status its owner has not
    // seen yet may hold: Qt reads such a reply at most its first read-ahead,
    // 32 KiB, and a socket's read ahead of it), and the largest cut first
    // while their sum is beyond the bound. Several hosts sending one-byte
    // chunks at once, which cost Qt about ten times their bytes, stay
    // bounded together.
    static constexpr qint64 programFloorBytes = 512 * 1024;
    static constexpr qint64 programBoundBytes = qint64(3) << 20;
    static constexpr int defaultIntervalMs = 5;

    // Whether connections can be watched here (logged once when not).
    bool available();

    // A reply just sent, silent until reported. maxUnseen: the most a
    // connection that may carry it holds uncovered. notice: see CutNotice;
    // called when a connection it may ride is cut beyond the bound and its
    // URL names that connection's address (or it alone could have ridden it).
    quint64 add(const Peer &peer, qint64 readAhead, qint64 maxUnseen, CutNotice notice);
    // Its status reached its owner: it reports from here on.
    void reported(quint64 id);
    // Its reader took bytes out of it.
    void got(quint64 id, qint64 bytes);
    // It ended (or its owner let it go); its allowance stays a moment, for
    // the last bytes its connection gave.
    void ended(quint64 id);
    // Its owner gives it up (a time-out): the connections to its peer that
    // hold more than slack bytes nobody covers are cut now; how many.
    int cutUncovered(quint64 id, qint64 slack);

    // Tests and benches: how often the look runs; connections cut so far.
    void setIntervalMs(int ms);
    qint64 cutCount();

private:
    ConnectionWatch() = default;

    struct Reply
    {
        Peer peer;
        qint64 readAhead = 0;
        qint64 maxUnseen = 0;
        CutNotice notice;
        bool reporting = false;
        qint64 got = 0;
        qint64 used = 0; // covered so far
        int endedLooks = -1; // looks since it ended, -1 while it runs
    };
    struct Connection
    {
        ConnectionCut::Socket socket;
        QHostAddress address;
        quint16 port = 0;
        bool tcp = false;
        bool counted = false; // its taken bytes were read once
        qint64 taken = 0;
        int sampledAt = -1; // the look that read its count last
        qint64 unseen = 0;
        quint64 lastCover = 0;
        int seen = 0;
    };

    // Under m_mutex.
    void run();
    void look();
    void scan(bool baseline);
    bool watchedPort(quint16 port) const;
    static bool mayRide(const Reply &reply, const Connection &connection);
    qint64 capacity(const Reply &reply) const;
    // Covers what connection holds unseen from the replies that may ride it.
    void cover(Connection &connection);
    // notify: tell the silent replies that name its host (see the .cpp).
    void cutConnection(quint64 inode, const char *why, bool notify);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    bool m_checked = false;
    bool m_available = false;
    bool m_running = false; // the look is on (silent replies, or ended ones to let go)
    bool m_rescan = true;
    bool m_baseline = true;
    int m_intervalMs = defaultIntervalMs;
    int m_looks = 0;
    int m_scannedAt = 0;
    int m_silent = 0;
    quint64 m_nextId = 0;
    qint64 m_cuts = 0;
    std::unordered_map<quint64, Reply> m_replies;
    std::unordered_map<quint64, Connection> m_connections; // by inode
};
