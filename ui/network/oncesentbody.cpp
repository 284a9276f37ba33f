#include "oncesentbody.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cstring>

OnceSentBody::OnceSentBody(const QByteArray &body, QObject *parent)
    : QIODevice(parent)
    , m_body(body)
    , m_sentWhole(body.isEmpty())
{
    open(QIODevice::ReadOnly);
}

void OnceSentBody::watch(QNetworkReply *reply)
{
    setParent(reply);
    // Both arrive on this thread before Qt's request to rewind, which it
    // makes later, through the same queue.
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 done, qint64 total) {
        if (total > 0 && done >= total)
            m_sentWhole = true;
    });
    // Emitted for the first request written onto each connection Qt has
    // just set up over TLS, before it is written, never for one written onto
    // a kept connection.
    connect(reply, &QNetworkReply::encrypted, this, [this]() { m_newConnection = true; });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply]() {
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            m_answered = true;
    });
}

bool OnceSentBody::reset()
{
    if (m_sentWhole && !m_answered && m_keptResendAllowed && !m_newConnection) {
        // Servers close idle connections at will; one that did so just as
        // this request came never took it. Qt sends it again on the new
        // connection it sets up for it (it may ask to rewind more than once
        // before that connection stands; nothing goes out meanwhile). Once
        // that connection stands, the request is never sent again.
        if (!m_resentFromKept)
            qDebug() << "a request written onto a kept connection ended before any reply; it goes once more";
        m_resentFromKept = true;
        m_sentWhole = m_body.isEmpty();
        return QIODevice::reset();
    }
    if (m_sentWhole && !m_answered) {
        qWarning() << "a request whose body went out whole would be sent again without a reply; it fails instead";
        m_refusedResend = true;
        return false;
    }
    return QIODevice::reset();
}

bool OnceSentBody::seek(qint64 pos)
{
    if (pos < 0 || pos > m_body.size())
        return false;
    return QIODevice::seek(pos);
}

qint64 OnceSentBody::readData(char *data, qint64 maxSize)
{
    const qint64 n = qMin(maxSize, qint64(m_body.size()) - pos());
    if (n <= 0)
        return 0;
    std::memcpy(data, m_body.constData() + pos(), size_t(n));
    return n;
}
