#include "tinychunkguard.h"

#include <QEvent>
#include <QNetworkReply>

#include <utility>

TinyChunkGuard::TinyChunkGuard(QNetworkReply *reply, qint64 minAverageBytes, std::function<qint64()> bytesSoFar,
                               std::function<void()> refuse)
    : QObject(reply)
    , m_reply(reply)
    , m_minAverageBytes(minAverageBytes)
    , m_bytesSoFar(std::move(bytesSoFar))
    , m_refuse(std::move(refuse))
{
    if (reply)
        reply->installEventFilter(this);
}

qint64 TinyChunkGuard::deliveries() const
{
    return m_deliveries;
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
    if (m_minAverageBytes <= 0 || m_deliveries <= judgedAfter)
        return false;
    // The bytes of the pieces delivered before this one.
    if (m_bytesSoFar() >= (m_deliveries - 1) * m_minAverageBytes)
        return false;
    m_refused = true;
    m_refuse();
    return true;
}
