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
    // Qt's network thread parses a chunked body as far ahead of the reply's
    // reader as the reply's read buffer lets it, and queues a call for every
    // chunk it finds there: under a cap of megabytes, a body in one-byte
    // chunks costs it seconds in one pass, before the first call reaches the
    // guard and before it takes a refusal or another request. So the body
    // starts under the small cap, and gets a larger one only once its
    // headers show that Qt reads it a piece per read of the socket (a small
    // cap would slow a fast honest transfer to one round trip between
    // threads per cap).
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
    m_readAheadLimited = true;
    applyReadAhead();
    // A request with a body starts from the event loop, and Qt hands its
    // network thread only the read buffers set after that: set it again
    // then, or the reply of an upload would be read ahead without a cap.
    QMetaObject::invokeMethod(
        this, [this]() { applyReadAhead(); }, Qt::QueuedConnection);
}

void TinyChunkGuard::applyReadAhead()
{
    m_reply->setReadBufferSize(m_readAheadLimited ? m_limits.readAheadBytes : m_liftedReadAhead);
}

qint64 TinyChunkGuard::mostReadAhead(const Limits &limits, qint64 readersBuffer)
{
    // As the constructor sets it: the reader's own, or at most
    // maxReadAheadBytes once lifted.
    if (limits.readAheadBytes <= 0 || limits.maxCallsPerWindow <= 0 || limits.minAverageBytes <= 0)
        return readersBuffer;
    qint64 lifted = readersBuffer;
    if (limits.maxReadAheadBytes > 0 && (lifted == 0 || lifted > limits.maxReadAheadBytes))
        lifted = limits.maxReadAheadBytes;
    return lifted;
}

bool TinyChunkGuard::chunked() const
{
    // As Qt's own parser decides: any mention of "chunked" in the
    // Transfer-Encoding headers, merged. Where in doubt, chunked.
    return m_reply->rawHeader("Transfer-Encoding").toLower().contains("chunked");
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
        // The headers have come: a body that Qt does not parse chunk by
        // chunk may be read ahead as far as its reader wants.
        if (m_liftedReadAhead >= 0 && !chunked()) {
            m_readAheadLimited = false;
            applyReadAhead();
        }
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
    // The body bytes of the pieces delivered before this one (this piece's
    // own are not known yet): the last piece brought what came since the
    // last look, and counts for at most twice the average asked for.
    const qint64 bytes = m_bytesSoFar();
    const qint64 minAverage = m_limits.minAverageBytes;
    if (m_lastBytes >= 0)
        m_countedBytes += std::min(std::max<qint64>(bytes - m_lastBytes, 0), 2 * minAverage);
    m_lastBytes = bytes;
    Bucket *newest = &m_buckets[size_t(m_newest)];
    if (newest->pieces >= m_bucketPieces) {
        m_newest = (m_newest + 1) % bucketCount;
        newest = &m_buckets[size_t(m_newest)];
        m_windowPieces -= newest->pieces;
        newest->pieces = 0;
    }
    if (newest->pieces == 0) {
        newest->startMs = now;
        newest->countedBefore = m_countedBytes;
    }
    ++newest->pieces;
    ++m_windowPieces;

    // Buckets are filled in turn from the first: the oldest in use is the
    // next one once they have all been used, else the first.
    const Bucket &next = m_buckets[size_t((m_newest + 1) % bucketCount)];
    const Bucket &oldest = next.pieces > 0 ? next : m_buckets[0];
    const qint64 counted = m_windowPieces - 1;
    const bool small = m_countedBytes - oldest.countedBefore < counted * minAverage;
    return small && counted >= m_limits.maxCallsPerWindow && now - oldest.startMs < m_limits.windowMs;
}
