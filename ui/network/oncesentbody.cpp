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
    if (m_sentWhole && !m_answered) {
        m_refusedResend = true;
        // Written onto a kept connection that ended before the reply's head
        // came whole: the server may have closed it as idle just as the
        // request came (nothing taken), or taken it and cut its reply. Qt
        // would send it again through the reply it already read the start of
        // that cut reply into, which it keeps and reads the next answer
        // behind, so that answer would be lost and the request sent a third
        // time. The layer sends it again itself, as a new request.
        // A GET, which only reads, goes once more wherever it went.
        m_layerSendsAgain = m_onlyReads || (m_mayRideKept && !m_newConnection);
        if (m_layerSendsAgain)
            qDebug() << "a request's connection ended before its reply's head; the layer sends it once more";
        else
            qWarning() << "a request whose body went out whole would be sent again without a reply; it fails instead";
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
