#include "tinychunkguard.h"

#include <QEvent>
#include <QNetworkReply>

#include <algorithm>
#include <chrono>
#include <utility>

TinyChunkGuard::TinyChunkGuard(QNetworkReply *reply, Limits limits, std::function<qint64()> bytesSoFar,
                               std::function<void()> refuse)
    : QObject(reply)
    , m_reply(reply)
    , m_limits(std::move(limits))
    , m_bytesSoFar(std::move(bytesSoFar))
    , m_refuse(std::move(refuse))
{
    if (!m_limits.clock)
        m_limits.clock = &TinyChunkGuard::steadyNowMs;
    if (!reply)
        return;
    reply->installEventFilter(this);
    m_bucketPieces = std::max<qint64>(1, (m_limits.maxCallsPerWindow + bucketCount - 2) / (bucketCount - 1));
    // Qt's network thread parses a body as far ahead of the reply's reader
    // as the reply's read buffer lets it, and queues a call for every piece
    // it finds there: under a cap of megabytes, a body in one-byte chunks
    // queues millions of calls before the first of them reaches the guard.
    // So the body starts under the small cap, and gets a larger one while its
    // pieces prove large (a small cap would slow a fast honest transfer to
    // one round trip between threads per cap).
    if (m_limits.readAheadBytes <= 0 || !judging())
        return;
    const qint64 readers = reply->readBufferSize();
    qint64 lifted = readers;
    if (m_limits.maxReadAheadBytes > 0 && (lifted == 0 || lifted > m_limits.maxReadAheadBytes))
        lifted = m_limits.maxReadAheadBytes;
    if (lifted != 0 && lifted <= m_limits.readAheadBytes) {
        if (lifted != readers)
            reply->setReadBufferSize(lifted);
        return;
    }
    m_liftedReadAhead = lifted;
    setReadAheadLimited(true);
    // A request with a body starts from the event loop, and Qt hands its
    // network thread only the read buffers set after that: set it again
    // then, or the reply of an upload would be read ahead without a cap.
    QMetaObject::invokeMethod(
        this, [this]() { applyReadAhead(); }, Qt::QueuedConnection);
}

void TinyChunkGuard::setReadAheadLimited(bool limited)
{
    m_readAheadLimited = limited;
    applyReadAhead();
}

void TinyChunkGuard::applyReadAhead()
{
    m_reply->setReadBufferSize(m_readAheadLimited ? m_limits.readAheadBytes : m_liftedReadAhead);
}

bool TinyChunkGuard::judging() const
{
    return m_limits.maxCallsPerWindow > 0 && m_limits.minAverageBytes > 0;
}

qint64 TinyChunkGuard::deliveries() const
{
    return m_deliveries;
}

qint64 TinyChunkGuard::steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool TinyChunkGuard::eventFilter(QObject *, QEvent *event)
{
    // Each piece of the body reaches the reply as a queued call from Qt's
    // network thread.
    if (event->type() != QEvent::MetaCall)
        return false;
    if (m_refused)
        return true;
    // Only the pieces of the reply's body count: the calls that report the
    // progress of a request body (an upload) come before the reply's status
    // and bring no body.
    if (!m_bodyStarted) {
        m_bodyStarted = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        if (!m_bodyStarted)
            return false;
    }
    ++m_deliveries;
    if (!judging() || !countPiece())
        return false;
    m_refused = true;
    m_refuse();
    return true;
}

bool TinyChunkGuard::countPiece()
{
    const qint64 now = std::max(m_lastNow, m_limits.clock());
    m_lastNow = now;
    // The bytes of the pieces delivered before this one: this piece's own
    // are not known yet.
    const qint64 bytes = m_bytesSoFar();
    const qint64 minAverage = m_limits.minAverageBytes;
    Bucket *newest = &m_buckets[size_t(m_newest)];
    if (newest->pieces >= m_bucketPieces) {
        // A full bucket of small pieces brings the small cap back at once,
        // before a flood that follows large pieces can queue many calls.
        m_lastBucketSmall = bytes - newest->bytesBefore < newest->pieces * minAverage;
        if (m_lastBucketSmall && !m_readAheadLimited && m_liftedReadAhead >= 0)
            setReadAheadLimited(true);
        m_newest = (m_newest + 1) % bucketCount;
        newest = &m_buckets[size_t(m_newest)];
        m_windowPieces -= newest->pieces;
        newest->pieces = 0;
    }
    if (newest->pieces == 0) {
        newest->startMs = now;
        newest->bytesBefore = bytes;
    }
    ++newest->pieces;
    ++m_windowPieces;

    // Buckets are filled in turn from the first: the oldest in use is the
    // next one once they have all been used, else the first.
    const Bucket &next = m_buckets[size_t((m_newest + 1) % bucketCount)];
    const Bucket &oldest = next.pieces > 0 ? next : m_buckets[0];
    const qint64 counted = m_windowPieces - 1;
    const qint64 windowBytes = bytes - oldest.bytesBefore;
    const bool small = windowBytes < counted * minAverage;
    if (small && counted >= m_limits.maxCallsPerWindow && now - oldest.startMs < m_limits.windowMs)
        return true;
    // Large pieces worth a whole small cap lift it, unless the last full
    // bucket held small ones.
    if (m_readAheadLimited && m_liftedReadAhead >= 0 && !small && !m_lastBucketSmall &&
        windowBytes >= m_limits.readAheadBytes)
        setReadAheadLimited(false);
    return false;
}
