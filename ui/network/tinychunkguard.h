#pragma once
// Ends a reply whose body costs the event loop far more calls than its bytes
// are worth. Qt hands every piece of a body (a chunk of a chunked body, or
// what one read of the socket found) from its network thread to the reply as
// one queued call, with an allocation of its own, and no Qt setting bounds
// how many there are: a host that cuts a body into one-byte chunks makes a
// megabyte cost a million calls, tens of seconds of a busy event loop and
// hundreds of megabytes of queued calls.
//
// What is judged is the rate of those calls, not their number: over a short
// sliding window, a reply may bring as many pieces as it likes while they
// are few (a slow link's small pieces pass however long it runs) or large
// (a fast link's pieces carry kilobytes); only many small pieces in one
// window, a flood, end it. Until a body's pieces prove large, the guard also
// caps how far Qt's network thread may read ahead of the reply's reader,
// which bounds how many calls a flood can queue before the guard sees them.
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
    static constexpr qint64 defaultMinAverageBytes = 256;
    static constexpr qint64 defaultReadAheadBytes = 64 * 1024;

    struct Limits
    {
        // A reply fails once the pieces of its body that arrived within one
        // window of windowMs number more than maxCallsPerWindow and average
        // fewer than minAverageBytes. A maxCallsPerWindow or minAverageBytes
        // of 0 or less judges nothing.
        int windowMs = defaultWindowMs;
        qint64 maxCallsPerWindow = defaultMaxCallsPerWindow;
        qint64 minAverageBytes = defaultMinAverageBytes;
        // The most body bytes Qt reads ahead of the reply's reader (the
        // reply's read buffer) until the body's pieces have proved large, and
        // again whenever they turn small. Only for a reply whose body is read
        // as it comes: one that keeps its body until it finishes would stall.
        // 0 leaves the reply's read buffer as it is.
        qint64 readAheadBytes = defaultReadAheadBytes;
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
    // The window is kept as this many slots of a fraction of it each: what
    // is counted spans between 7/8 of the window and all of it.
    static constexpr int slotCount = 8;
    struct Slot
    {
        qint64 index = -1;      // time divided by the slot's length; -1: unused
        qint64 calls = 0;       // pieces that arrived in it
        qint64 bytesBefore = 0; // body bytes delivered before its first piece
    };

    // Counts one piece arriving now; true when the window's pieces are a flood.
    bool countPiece();
    bool judging() const;
    void setReadAheadLimited(bool limited);

    // Small pieces in a window, more than this many, bring the small
    // read-ahead cap back.
    static constexpr qint64 limitAgainAfterCalls = 64;

    QNetworkReply *m_reply; // the parent
    Limits m_limits;
    std::function<qint64()> m_bytesSoFar;
    std::function<void()> m_refuse;
    std::array<Slot, slotCount> m_slots;
    // The read buffer the reply's reader chose (0: none); -1 while the guard
    // leaves it alone.
    qint64 m_readerReadAhead = -1;
    bool m_readAheadLimited = false;
    qint64 m_lastNow = 0;
    qint64 m_deliveries = 0;
    bool m_bodyStarted = false;
    bool m_refused = false;
};
