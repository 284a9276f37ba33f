#include "ratednetworkreply.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <limits>

RatedNetworkReply::RatedNetworkReply(QNetworkReply *reply, QObject *parent)
    : QObject(parent)
{
    if (reply)
        m_reply = QSharedPointer<QNetworkReply>(reply, [](QNetworkReply *r) { r->deleteLater(); });
    m_buffer.reserve(reservedBufferBytes);
    if (reply) {
        // Any network error ends the request: a transport failure, an HTTP
        // status of 400 or more, or the cancellation that abort causes.
        connect(reply, &QNetworkReply::errorOccurred, this, [this](QNetworkReply::NetworkError) { finish(); },
                Qt::DirectConnection);
    }
}

RatedNetworkReply::~RatedNetworkReply()
{
    m_buffer.clear();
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
    return m_buffer;
}

QByteArray RatedNetworkReply::takeBuffer()
{
    QByteArray taken;
    taken.swap(m_buffer);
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
    qint64 moved = 0;
    if (maxBytes > 0) {
        const int oldSize = m_buffer.size();
        const qint64 room = qMin<qint64>(maxBytes, std::numeric_limits<int>::max() - oldSize);
        if (room > 0) {
            m_buffer.resize(oldSize + static_cast<int>(room));
            moved = qMax<qint64>(0, m_reply->read(m_buffer.data() + oldSize, room));
            m_buffer.resize(oldSize + static_cast<int>(moved));
        }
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
        m_incomplete = ok && announced > m_buffer.size();
    }
    emit readFinished();
}
