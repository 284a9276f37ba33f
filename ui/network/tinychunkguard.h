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
// within a short window. The last pieces are counted, not the last moments,
// so a large start cannot hide a flood that follows it; pieces of a healthy
// size pass at any rate, however late this thread handles them (a busy
// thread finds them bunched); and small pieces pass however long they come,
// as long as they come slowly (a slow link's trickle).
//
// Qt reads a body ahead of the reply's reader only as far as the reply's
// read buffer lets it, and queues a call for every piece it finds there, so
// that buffer bounds how many calls a flood can queue before the guard sees
// them. The guard keeps it small until the body's pieces prove large, lifts
// it (to the reader's own cap, at most maxReadAheadBytes) while they stay so,
// and brings it back as soon as a few dozen small pieces follow.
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
    static constexpr qint64 defaultReadAheadBytes = 64 * 1024;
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
        // reply's read buffer) until the body's pieces have proved large, and
        // again whenever they turn small. Only for a reply whose body is read
        // as it comes: one that keeps its body until it finishes would stall.
        // 0 leaves the reply's read buffer as it is.
        qint64 readAheadBytes = defaultReadAheadBytes;
        // While the pieces are large, the read buffer is the reader's own, but
        // never beyond this (0: the reader's own, whatever it is): one-byte
        // pieces that follow large ones can queue up to that many calls
        // before the guard sees them.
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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The last pieces are kept as this many buckets of an equal count each
    // (the newest one filling): what is judged spans the last
    // maxCallsPerWindow pieces, and at most a bucket more.
    static constexpr int bucketCount = 64;
    struct Bucket
    {
        qint64 startMs = 0;     // when its first piece arrived
        qint64 bytesBefore = 0; // body bytes delivered before its first piece
        qint64 pieces = 0;      // 0: unused
    };

    // Counts one piece arriving now; true when the last pieces are a flood.
    bool countPiece();
    bool judging() const;
    void setReadAheadLimited(bool limited);
    void applyReadAhead();

    QNetworkReply *m_reply; // the parent
    Limits m_limits;
    std::function<qint64()> m_bytesSoFar;
    std::function<void()> m_refuse;
    std::array<Bucket, bucketCount> m_buckets;
    int m_newest = 0;          // the bucket filling now
    qint64 m_bucketPieces = 1; // the pieces of a full bucket
    qint64 m_windowPieces = 0; // in all buckets
    // The read buffer the guard lifts the cap to (0: none); -1 while the
    // guard leaves the reply's read buffer alone.
    qint64 m_liftedReadAhead = -1;
    bool m_readAheadLimited = false;
    // The last bucket filled held small pieces: the cap stays small.
    bool m_lastBucketSmall = false;
    qint64 m_lastNow = 0;
    qint64 m_deliveries = 0;
    bool m_bodyStarted = false;
    bool m_refused = false;
};
