#pragma once
// Bounds what Qt reads of a reply before the reply says anything. Qt reads a
// 401 or 407 reply whole, with its body, in its network thread before the
// reply gets its status, its headers or a byte of data (as it reads interim
// 100 answers, and a status line or header block however long): no read-ahead
// bound reaches such a reply and nothing of it reaches the program's readers.
// So a reply counts as silent from when it is sent until its status shows or
// it ends, and while an owner has silent replies a short timer compares what
// the network threads read since each was sent (NetworkReadAccount) with what
// the program's readers got meanwhile and the read-ahead that replies which
// report their data may hold. Beyond the bound, the silent replies that saw it
// are stopped: their connections are cut (ConnectionCut: Qt's thread may be
// held in its pass over a host that sends faster than it parses, where an
// abort never lands), then they are aborted, which frees what Qt held.
//
// The count is process-wide (Qt says nothing of which reply a thread's bytes
// belong to), so a reply still silent while another one pours in unseen bytes
// is stopped with it: only replies sent before those bytes came and still
// waiting for their status, and they fail like a lost connection.
//
// One per owner of replies (an HTTP layer, the downloaders' thread), living on
// the thread of its replies; the timer runs only while one of them is silent.

#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>

#include "networkreadaccount.h"

class QNetworkReply;

class SilentReplyWatch : public QObject
{
    Q_OBJECT
public:
    // The most bytes the network threads may read unseen since a silent reply
    // was sent. An honest silent reply reads a status line and headers; a body
    // in one-byte chunks costs Qt about ten times its bytes as it holds them.
    static constexpr qint64 defaultMaxUnseenBytes = qint64(3) << 20;
    static constexpr int defaultIntervalMs = 10;
    // Beyond its read buffer, what a reply that reports its data may have read
    // ahead of its reader: the socket's buffer, the piece being parsed, TLS
    // records.
    static constexpr qint64 socketSlackBytes = 192 * 1024;

    explicit SilentReplyWatch(QObject *parent = nullptr);
    ~SilentReplyWatch() override;

    // Watches reply, just sent on this thread, until it ends. readAheadBytes:
    // the most its reader lets Qt hold for it once it reports (its largest
    // read buffer). stop runs on this thread, at most once, with the bytes
    // read unseen, when the reply was still silent while the network threads
    // read more than the bound unseen since it was sent; it ends the reply
    // (aborts it), and the reply's own signals may run inside it.
    void watch(QNetworkReply *reply, qint64 readAheadBytes, std::function<void(qint64)> stop);

    int silentCount() const { return m_silent; }
    // Tests: a lower bound, a shorter interval.
    void setMaxUnseenBytes(qint64 bytes) { m_maxUnseen = bytes; }
    // Its owner gives reply up (a time-out) while it may still lack a status:
    // if Qt has read more than a socket's buffers hold that nobody saw since
    // the reply was sent, Qt's thread may be held in its pass over a host's
    // bytes, where the abort would never land. Its connections are cut first,
    // as for a reply stopped beyond the bound. True when it cut them.
    bool cutIfReadUnseen(QNetworkReply *reply);
    void setInterval(int ms) { m_timer->setInterval(ms); }

private:
    struct Entry
    {
        QNetworkReply *reply = nullptr;
        NetworkReadAccount::Mark mark;
        std::function<void(qint64)> stop;
        qint64 readAhead = 0;
        qint64 allowed = 0; // while it reports
        bool silent = true;
        bool canceled = false; // aborted by the program
    };

    void onMetaData(quint64 id);
    // Stops the timer once nothing is left to watch.
    void settle();
    // The reply finished, or is going (its reader may have cut its signals
    // off before): it is asked nothing more.
    void end(quint64 id);
    void check();
    // Shuts the established connections to reply's peer (its HTTP proxy or
    // its host); how many.
    static int cutPeerOf(const QNetworkReply &reply);

    QHash<quint64, Entry> m_entries;
    quint64 m_nextId = 0;
    int m_silent = 0;
    qint64 m_maxUnseen = defaultMaxUnseenBytes;
    QTimer *m_timer;
};
