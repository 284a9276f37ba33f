#include "ratednetworkreply.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>

RatedNetworkReply::RatedNetworkReply(QNetworkReply *reply, QObject *parent)
    : QObject(parent)
{
    if (reply)
        m_reply = QSharedPointer<QNetworkReply>(reply, [](QNetworkReply *r) { r->deleteLater(); });
    m_body.reserve(reservedBufferBytes);
    if (reply) {
        reply->setReadBufferSize(replyReadBufferBytes);
        // Any network error ends the request: a transport failure, an HTTP
        // status of 400 or more, or the cancellation that abort causes.
        connect(reply, &QNetworkReply::errorOccurred, this, [this](QNetworkReply::NetworkError) { finish(); },
                Qt::DirectConnection);
    }
}

RatedNetworkReply::~RatedNetworkReply()
{
    m_body.clear();
    if (m_reply) {
        // Nothing of this reply may reach a handler of the wrapper any more;
        // then stop a reply that is still transferring (one that has failed
        // already finishes by itself).
        m_reply->disconnect();
        if (!m_reply->isFinished() && m_reply->error() == QNetworkReply::NoError)
            m_reply->abort();
    }
    qDebug() << "RatedNetworkReply destructed";
}

QSharedPointer<QNetworkReply> RatedNetworkReply::reply() const
{
    return m_reply;
}

QByteArray RatedNetworkReply::buffer() const
{
    return QByteArray(m_body.data(), static_cast<int>(m_body.size()));
}

std::string RatedNetworkReply::takeBody()
{
    std::string taken;
    taken.swap(m_body);
    return taken;
}

bool RatedNetworkReply::isAborted() const
{
    return m_aborted;
}

bool RatedNetworkReply::isIncomplete() const
{
    return m_incomplete;
}

qint64 RatedNetworkReply::transfer(qint64 maxBytes)
{
    if (!m_reply || m_finished)
        return 0;
    if (!m_reservedForLength) {
        m_reservedForLength = true;
        bool ok = false;
        const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        if (ok && announced > qint64(m_body.capacity()) && announced <= maxReservedBytes)
            m_body.reserve(static_cast<size_t>(announced));
    }
    // Through a small chunk that stays in the cache, so the body's own pages
    // are written once.
    char chunk[64 * 1024];
    qint64 moved = 0;
    while (moved < maxBytes) {
        const qint64 n = m_reply->read(chunk, qMin<qint64>(sizeof chunk, maxBytes - moved));
        if (n <= 0)
            break;
        m_body.append(chunk, static_cast<size_t>(n));
        moved += n;
    }
    if (m_reply->isFinished() && m_reply->bytesAvailable() <= 0)
        finish();
    return moved;
}

void RatedNetworkReply::abort()
{
    m_aborted = true;
    if (m_reply)
        m_reply->abort();
}

void RatedNetworkReply::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_reply && m_reply->error() == QNetworkReply::NoError) {
        bool ok = false;
        const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        // A connection that closed early can end a reply without an error
        // but with a body shorter than announced: that body is not whole.
        m_incomplete = ok && announced > qint64(m_body.size());
    }
    emit readFinished();
}
