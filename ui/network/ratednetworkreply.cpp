#include "ratednetworkreply.h"

#include "contentdecoder.h"
#include "silentreplywatch.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <atomic>
#include <new>

#include "libvaelstor/bufferpool.h"

using Vaelstor::BufferPool;

namespace {
std::atomic<size_t> memoryCeiling{0};
}

void RatedNetworkReply::setMemoryCeilingForTests(size_t bytes)
{
    memoryCeiling = bytes;
}

RatedNetworkReply::RatedNetworkReply(QNetworkReply *reply, QObject *parent)
    : QObject(parent)
{
    if (reply)
        m_reply = QSharedPointer<QNetworkReply>(reply, [](QNetworkReply *r) { r->deleteLater(); });
    // The body's room is reserved once its length is announced (transfer), so
    // that a small reply never holds a large buffer.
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
    // A body nobody took belongs to a failed, cut, refused or aborted request:
    // its bytes are let go, never kept for the next reply.
    std::string().swap(m_body);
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
    return m_incomplete || m_outOfMemory || m_refused || m_undecodable;
}

bool RatedNetworkReply::isUndecodable() const
{
    return m_undecodable;
}

bool RatedNetworkReply::isOutOfMemory() const
{
    return m_outOfMemory;
}

void RatedNetworkReply::setBodyCeiling(qint64 bytes)
{
    m_bodyCeiling = bytes;
}

qint64 RatedNetworkReply::bodyCeiling() const
{
    return m_bodyCeiling;
}

bool RatedNetworkReply::isRefused() const
{
    return m_refused;
}

qint64 RatedNetworkReply::bytesReceived() const
{
    return m_received;
}

void RatedNetworkReply::checkHeaders()
{
    if (!m_reply || m_finished)
        return;
    bool ok = false;
    const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    // The length is that of the body as it comes; a coded body's inflated
    // bytes are counted as they are made.
    if (ok && announced > m_bodyCeiling) {
        refuse("announced body beyond the ceiling");
        return;
    }
    // The headers are whole once the status has come.
    if (!m_decoder && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        m_decoder.reset(new ContentDecoder(ContentDecoder::codingOf(*m_reply)));
        if (m_decoder->coding() == ContentDecoder::Coding::NotOffered)
            rejectCoding("a body in a coding not offered");
    }
}

void RatedNetworkReply::rejectCoding(const char *why)
{
    if (m_finished)
        return;
    qWarning().nospace() << "reply refused: " << why << " (" << m_received << " bytes received); the request fails";
    m_undecodable = true;
    std::string().swap(m_body);
    abort();
    // A reply that had already finished ignores the abort: end it here.
    finish();
}

void RatedNetworkReply::refuse(const char *why)
{
    if (m_finished)
        return;
    qWarning().nospace() << "reply refused: " << why << " (ceiling " << m_bodyCeiling << " bytes, " << m_received
                         << " received); the request fails";
    m_refused = true;
    std::string().swap(m_body);
    abort();
    // A reply that had already finished ignores the abort: end it here.
    finish();
}

bool RatedNetworkReply::makeRoom(size_t more)
{
    const size_t needed = m_body.size() + more;
    if (needed <= m_body.capacity())
        return true;
    size_t target;
    if (m_announced >= 0 && size_t(m_announced) >= needed) {
        // Believe the announcement as far as four times what has arrived (and
        // wholly up to the bound), never beyond what it announced.
        const size_t believed = std::max(size_t(maxReservedBytes), m_body.size() * 4);
        target = std::max(needed, std::min(size_t(m_announced), believed));
    } else {
        // No (or an outgrown) length: double, from a size that suits the
        // small replies of the gallery API.
        target = std::max<size_t>({needed, m_body.capacity() * 2, size_t(64 * 1024)});
    }
    try {
        const size_t ceiling = memoryCeiling.load();
        if (ceiling != 0 && target > ceiling)
            throw std::bad_alloc();
        std::string grown;
        // A block-sized body starts in a kept buffer whose pages are ready.
        if (m_body.empty() && target >= BufferPool::kMinKept)
            grown = BufferPool::instance().take(target);
        if (grown.capacity() < target)
            BufferPool::reserveFresh(grown, target);
        grown.append(m_body);
        // The outgrown buffer is freed: this body may yet fail.
        m_body.swap(grown);
        return true;
    } catch (const std::bad_alloc &) {
        // The request fails; the process goes on.
        qWarning() << "no memory for a reply body of" << target << "bytes; the request fails";
        m_outOfMemory = true;
        std::string().swap(m_body);
        abort();
        // A reply that had already finished ignores the abort: end it here.
        finish();
        return false;
    }
}

qint64 RatedNetworkReply::transfer(qint64 maxBytes)
{
    if (!m_reply || m_finished)
        return 0;
    if (!m_reservedForLength) {
        m_reservedForLength = true;
        checkHeaders();
        if (m_finished)
            return 0;
        bool ok = false;
        const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        if (!m_decoder) // a reply without a status line
            m_decoder.reset(new ContentDecoder(ContentDecoder::Coding::Identity));
        const ContentDecoder::Coding coding = m_decoder->coding();
        // The announced length is that of the body as it comes: it tells
        // nothing of how large an inflated body grows.
        const bool heldAsItComes =
            coding == ContentDecoder::Coding::Identity || coding == ContentDecoder::Coding::AsItCame;
        m_announced = heldAsItComes && ok && announced >= 0 ? announced : -1;
        if (heldAsItComes && m_announced > 0 && !makeRoom(size_t(std::min(m_announced, maxReservedBytes))))
            return 0;
    }
    // Through a small chunk that stays in the cache, so the body's own pages
    // are written once.
    char chunk[64 * 1024];
    qint64 moved = 0;
    const ContentDecoder::Sink sink = [this](const char *data, size_t size) { return keep(data, size); };
    while (moved < maxBytes) {
        const qint64 n = m_reply->read(chunk, qMin<qint64>(sizeof chunk, maxBytes - moved));
        if (n <= 0)
            break;
        m_received += n;
        moved += n;
        // What Qt read for this reply reached the program (SilentReplyWatch).
        SilentReplyWatch::noteGot(m_reply.data(), n);
        // The bytes as they come are bounded too: a coded body that inflates
        // to little (empty gzip members, one after the other) cannot go on
        // for ever either.
        if (m_received > m_bodyCeiling) {
            refuse("body beyond the ceiling");
            return moved;
        }
        if (!m_decoder->write(chunk, size_t(n), sink)) {
            // keep() ends the request itself when it stops the decoder.
            rejectCoding("a coded body that does not inflate");
            return moved;
        }
    }
    if (m_reply->isFinished() && m_reply->bytesAvailable() <= 0)
        finish();
    return moved;
}

bool RatedNetworkReply::keep(const char *data, size_t size)
{
    if (m_finished)
        return false;
    // Counted step by step as they are inflated, so a small coded body that
    // inflates far beyond the ceiling stops right at it.
    if (qint64(m_body.size() + size) > m_bodyCeiling) {
        refuse("body beyond the ceiling");
        return false;
    }
    if (!makeRoom(size))
        return false;
    m_body.append(data, size);
    return true;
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
        m_incomplete = ok && announced > m_received;
        // Nor is a coded stream that stopped before its end.
        if (m_decoder && !m_decoder->isComplete()) {
            qWarning().nospace() << "reply refused: a coded body that ends before its stream does (" << m_received
                                 << " bytes received); the request fails";
            m_undecodable = true;
            std::string().swap(m_body);
        }
    }
    emit readFinished();
}
