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
    // Qt's network thread parses a body as far ahead of the reply's reader
    // as the reply's read buffer lets it, and queues a call for every piece
    // it finds there: under the reader's own cap of megabytes, a body in
    // one-byte chunks queues millions of calls before the first of them
    // reaches the guard. So the body starts under the small cap, and gets
    // the reader's own once its pieces prove large (a small cap would slow a
    // fast honest transfer to one round trip between threads per cap).
    if (m_limits.readAheadBytes <= 0 || !judging())
        return;
    const qint64 readers = reply->readBufferSize();
    if (readers != 0 && readers <= m_limits.readAheadBytes)
        return;
    m_readerReadAhead = readers;
    setReadAheadLimited(true);
}

void TinyChunkGuard::setReadAheadLimited(bool limited)
{
    m_readAheadLimited = limited;
    m_reply->setReadBufferSize(limited ? m_limits.readAheadBytes : m_readerReadAhead);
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
    const qint64 slotMs = std::max(1, m_limits.windowMs / slotCount);
    const qint64 index = now / slotMs;
    // The bytes of the pieces delivered before this one.
    const qint64 bytes = m_bytesSoFar();
    Slot &current = m_slots[static_cast<size_t>(index % slotCount)];
    if (current.index != index)
        current = Slot{index, 0, bytes};
    ++current.calls;

    qint64 calls = 0;
    qint64 bytesAtWindowStart = bytes;
    for (const Slot &slot : m_slots) {
        if (slot.index < 0 || slot.index <= index - slotCount)
            continue;
        calls += slot.calls;
        bytesAtWindowStart = std::min(bytesAtWindowStart, slot.bytesBefore);
    }
    // This piece's own bytes are not known yet: the window's bytes are those
    // of the pieces before it.
    const qint64 windowBytes = bytes - bytesAtWindowStart;
    const bool small = windowBytes < (calls - 1) * m_limits.minAverageBytes;
    if (small && calls > m_limits.maxCallsPerWindow)
        return true;
    // Large pieces worth a whole small cap lift it; small ones, more than a
    // few, bring it back.
    if (m_readAheadLimited && !small && windowBytes >= m_limits.readAheadBytes)
        setReadAheadLimited(false);
    else if (!m_readAheadLimited && m_readerReadAhead >= 0 && small && calls > limitAgainAfterCalls)
        setReadAheadLimited(true);
    return false;
}
