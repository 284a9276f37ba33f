#pragma once
// Ends a reply whose body costs the event loop far more calls than its bytes
// are worth. Qt hands every piece of a body (a chunk of a chunked body, or
// what one read of the socket found) from its network thread to the reply as
// one queued call, with an allocation of its own, and no Qt setting bounds
// how many there are: a host that cuts a body into one-byte chunks makes a
// megabyte cost a million calls, tens of seconds of a busy event loop and
// hundreds of megabytes of queued calls.
//
// What is judged is what the pieces cost for the bytes they bring: a reply
// fails once its last few thousand pieces average only a few bytes and came
// within a short window. A piece counts for at most twice that average, so
// large pieces cannot hide a flood of tiny ones among them (a large start,
// or a large chunk now and then); the last pieces are counted, not the last
// moments, so nothing that came long before hides a flood either. Pieces of a
// healthy size pass at any rate, however late this thread handles them (a
// busy thread finds them bunched); and small pieces pass however long they
// come, as long as they come slowly (a slow link's trickle).
//
// Qt's network thread parses a chunked body as far ahead of the reply's
// reader as the reply's read buffer lets it, in one pass that takes nothing
// else of that thread (a refusal, or the other requests of its manager), and
// queues a call for every chunk it finds there: the read buffer bounds that
// pass. So a chunked body keeps a small read buffer throughout: a pass ends
// after readAheadBytes of one-byte chunks at most, whatever came before (a
// large start, a pause). The price: a chunked body moves at most that much
// per turn of the reader's event loop. A body framed otherwise (by its
// length, or by the end of its connection) comes a piece per read of the
// socket, whatever it holds, so its pass costs what the network brought:
// once its headers tell so, it gets the reader's own read buffer (at most
// maxReadAheadBytes), and a large transfer keeps its speed.
//
// The guard watches the calls queued to the reply (it filters the reply's
// events) and lives as the reply's child. Once it has called `refuse`, it
// drops whatever Qt still queued for the reply: the reply has been aborted
// and would ignore them anyway.

#include <QObject>

#include <array>
#include <functional>

class QNetworkReply;

class TinyChunkGuard : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultWindowMs = 1000;
    static constexpr qint64 defaultMaxCallsPerWindow = 4096;
    static constexpr qint64 defaultMinAverageBytes = 128;
    static constexpr qint64 defaultReadAheadBytes = 32 * 1024;
    static constexpr qint64 defaultMaxReadAheadBytes = 1024 * 1024;

    struct Limits
    {
        // A reply fails once its last maxCallsPerWindow pieces (a few dozen
        // more at most) arrived within windowMs and average fewer than
        // minAverageBytes. A maxCallsPerWindow or minAverageBytes of 0 or less
        // judges nothing.
        int windowMs = defaultWindowMs;
        qint64 maxCallsPerWindow = defaultMaxCallsPerWindow;
        qint64 minAverageBytes = defaultMinAverageBytes;
        // The most body bytes Qt reads ahead of the reply's reader (the
        // reply's read buffer) for a chunked body, and for any body until its
        // headers have come. Only for a reply whose body is read as it comes:
        // one that keeps its body until it finishes would stall. 0 leaves the
        // reply's read buffer as it is.
        qint64 readAheadBytes = defaultReadAheadBytes;
        // A body that is not chunked gets the reader's own read buffer, but
        // never beyond this (0: the reader's own, whatever it is).
        qint64 maxReadAheadBytes = defaultMaxReadAheadBytes;
        // Milliseconds on a clock that never goes back; empty: steadyNowMs.
        std::function<qint64()> clock;
    };

    // bytesSoFar tells how many body bytes the reply has delivered so far;
    // refuse ends the request (it is called once, while the reply's queued
    // call is held back).
    TinyChunkGuard(QNetworkReply *reply, Limits limits, std::function<qint64()> bytesSoFar,
                   std::function<void()> refuse);

    // The queued calls that reached the reply since its status arrived (the
    // pieces of its body, and a few for progress and its end).
    qint64 deliveries() const;

    static qint64 steadyNowMs();

    // The largest read buffer a guard with these limits lets a reply have
    // whose reader asked for readersBuffer (0: no bound).
    static qint64 mostReadAhead(const Limits &limits, qint64 readersBuffer);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The last pieces are kept as this many buckets of an equal count each
    // (the newest one filling): what is judged spans the last
    // maxCallsPerWindow pieces, and at most a bucket more.
    static constexpr int bucketCount = 64;
    struct Bucket
    {
        qint64 startMs = 0;       // when its first piece arrived
        qint64 countedBefore = 0; // body bytes counted before its first piece
        qint64 pieces = 0;        // 0: unused
    };

    // Counts one piece arriving now; true when the last pieces are a flood.
    bool countPiece();
    bool judging() const;
    void applyReadAhead();
    // Whether Qt parses the body chunk by chunk, as it decides from the
    // reply's headers.
    bool chunked() const;

    QNetworkReply *m_reply; // the parent
    Limits m_limits;
    std::function<qint64()> m_bytesSoFar;
    std::function<void()> m_refuse;
    std::array<Bucket, bucketCount> m_buckets;
    int m_newest = 0;          // the bucket filling now
    qint64 m_bucketPieces = 1; // the pieces of a full bucket
    qint64 m_windowPieces = 0; // in all buckets
    // The body bytes delivered before the last piece, and those counted
    // (each piece for at most twice minAverageBytes) before this one.
    qint64 m_lastBytes = -1;
    qint64 m_countedBytes = 0;
    // The read buffer the guard lifts the cap to for a body that is not
    // chunked (0: none); -1 while the guard leaves the reply's read buffer
    // alone.
    qint64 m_liftedReadAhead = -1;
    bool m_readAheadLimited = false;
    qint64 m_lastNow = 0;
    qint64 m_deliveries = 0;
    bool m_bodyStarted = false;
    bool m_refused = false;
};
