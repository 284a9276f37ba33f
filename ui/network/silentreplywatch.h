#pragma once
// Bounds what Qt reads of a reply before the reply says anything. Qt reads a
// 401 or 407 reply whole, with its body, in its network thread before the
// reply gets its status, its headers or a byte of data (as it reads interim
// 100 answers, and a status line or header block however long): no read-ahead
// bound reaches such a reply and nothing of it reaches the program's readers.
// So a reply counts as silent from when it is sent until its status shows or
// it ends, and the process's ConnectionWatch looks meanwhile at the
// connections that may carry it: a connection that gives Qt more than the
// bound that no reply's reader covers is shut down, and the reply that rode
// it fails like a lost connection (stopped at once when it is the only silent
// reply that could have ridden it). A host pays for its own bytes only:
// another host's connections, and another connection to the same host, are
// not touched.
//
// One per owner of replies (an HTTP layer, the downloaders' thread), living on
// the thread of its replies.

#include <QHash>
#include <QObject>

#include <functional>

class QNetworkReply;

class SilentReplyWatch : public QObject
{
    Q_OBJECT
public:
    // The most bytes a connection that may carry a silent reply gives Qt that
    // no reader covers. An honest silent reply reads a status line and
    // headers; a body in one-byte chunks costs Qt about ten times its bytes as
    // it holds them.
    static constexpr qint64 defaultMaxUnseenBytes = qint64(3) << 20;
    // What a connection may hold unseen when its reply is given up for a
    // time-out without being cut: a socket's buffers.
    static constexpr qint64 socketSlackBytes = 192 * 1024;

    explicit SilentReplyWatch(QObject *parent = nullptr);
    ~SilentReplyWatch() override;

    // Watches reply, just sent on this thread, until it ends. readAheadBytes:
    // the most its reader lets Qt hold for it once it reports (its largest
    // read buffer). stop runs on this thread, at most once, with the bytes
    // read unseen, when the connection it alone could ride was cut beyond the
    // bound; it ends the reply (aborts it), and the reply's own signals may
    // run inside it.
    void watch(QNetworkReply *reply, qint64 readAheadBytes, std::function<void(qint64)> stop);
    // A reader took bytes out of reply (any thread).
    static void noteGot(QNetworkReply *reply, qint64 bytes);

    int silentCount() const { return m_silent; }
    // Tests: a lower or higher bound for the replies watched from now on.
    void setMaxUnseenBytes(qint64 bytes) { m_maxUnseen = bytes; }
    // Its owner gives reply up (a time-out) while it may still lack a status:
    // if a connection it may ride gave Qt more than a socket's buffers hold
    // that nobody saw, Qt's thread may be held in its pass over that host's
    // bytes, where the abort would never land: that connection is cut first.
    // True when one was.
    bool cutIfReadUnseen(QNetworkReply *reply);

private:
    struct Entry
    {
        QNetworkReply *reply = nullptr;
        quint64 watchId = 0;
        std::function<void(qint64)> stop;
        bool silent = true;
    };

    void onMetaData(quint64 id);
    void onCut(quint64 id, qint64 unseen);
    // The reply finished, or is going (its reader may have cut its signals
    // off before): it is asked nothing more.
    void end(quint64 id);

    QHash<quint64, Entry> m_entries;
    quint64 m_nextId = 0;
    int m_silent = 0;
    qint64 m_maxUnseen = defaultMaxUnseenBytes;
};
