#include "contentdecoder.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <zlib.h>

namespace {

// Marks a request whose Accept-Encoding is the program's own offer.
const QNetworkRequest::Attribute ownOfferAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);

// Whether an Accept-Encoding value accepts the coding: named (or "*"), with
// no weight of zero.
bool accepts(const QByteArray &acceptEncoding, const QByteArray &coding)
{
    for (const QByteArray &entry : acceptEncoding.split(',')) {
        const QList<QByteArray> parts = entry.split(';');
        const QByteArray token = parts.first().trimmed().toLower();
        if (token != coding && token != "*")
            continue;
        bool refused = false;
        for (int i = 1; i < parts.size(); ++i) {
            const QByteArray parameter = parts.at(i).trimmed().toLower();
            if (parameter.startsWith("q=")) {
                bool ok = false;
                const double weight = parameter.mid(2).toDouble(&ok);
                refused = ok && weight <= 0;
            }
        }
        if (!refused)
            return true;
    }
    return false;
}

// The two first bytes of a zlib stream: deflate, a window zlib knows, and the
// header check. Raw deflate seldom begins so.
bool looksZlibWrapped(unsigned char first, unsigned char second)
{
    return (first & 0x0f) == Z_DEFLATED && (first >> 4) <= 7 && ((first << 8) | second) % 31 == 0;
}

} // namespace

const char ContentDecoder::offeredCodings[] = "gzip, deflate";

struct ContentDecoder::Stream
{
    z_stream z{};
    char out[stepBytes];
    ~Stream() { inflateEnd(&z); }
};

void ContentDecoder::offerOn(QNetworkRequest &request)
{
    if (request.hasRawHeader("Accept-Encoding"))
        return;
    request.setRawHeader("Accept-Encoding", offeredCodings);
    request.setAttribute(ownOfferAttribute, true);
}

ContentDecoder::Coding ContentDecoder::codingOf(const QNetworkReply &reply)
{
    // Repeated headers read as one list: "gzip" twice is "gzip, gzip", a body
    // packed twice, which nothing here unpacks.
    QByteArray named;
    for (const auto &pair : reply.rawHeaderPairs()) {
        if (pair.first.compare("Content-Encoding", Qt::CaseInsensitive) != 0)
            continue;
        if (!named.isEmpty())
            named += ", ";
        named += pair.second;
    }
    named = named.trimmed().toLower();
    if (named.isEmpty() || named == "identity")
        return Coding::Identity;
    const QNetworkRequest request = reply.request();
    if (request.attribute(ownOfferAttribute).toBool()) {
        // "x-gzip" is the older name of gzip, still sent by some servers.
        if (named == "gzip" || named == "x-gzip")
            return Coding::Gzip;
        if (named == "deflate")
            return Coding::Deflate;
        return Coding::NotOffered;
    }
    // The caller offered codings of its own and decodes what it offered.
    if (!named.contains(',') && accepts(request.rawHeader("Accept-Encoding"), named))
        return Coding::AsItCame;
    return Coding::NotOffered;
}

const char *ContentDecoder::name(Coding coding)
{
    switch (coding) {
    case Coding::Identity:
        return "identity";
    case Coding::Gzip:
        return "gzip";
    case Coding::Deflate:
        return "deflate";
    case Coding::AsItCame:
        return "a coding the caller offered";
    case Coding::NotOffered:
        break;
    }
    return "a coding not offered";
}

ContentDecoder::ContentDecoder(Coding coding)
    : m_coding(coding)
    , m_failed(coding == Coding::NotOffered)
{
}

ContentDecoder::~ContentDecoder() = default;

ContentDecoder::Coding ContentDecoder::coding() const
{
    return m_coding;
}

bool ContentDecoder::isComplete() const
{
    if (m_failed)
        return false;
    if (m_coding != Coding::Gzip && m_coding != Coding::Deflate)
        return true;
    return !m_started || m_ended;
}

bool ContentDecoder::write(const char *data, size_t size, const Sink &sink)
{
    if (m_failed)
        return false;
    if (size == 0)
        return true;
    if (m_coding == Coding::Identity || m_coding == Coding::AsItCame) {
        m_failed = !sink(data, size);
        return !m_failed;
    }
    m_started = true;
    if (!m_stream) {
        int windowBits = 15 + 16; // gzip framing only
        if (m_coding == Coding::Deflate) {
            // Servers send "deflate" both zlib-wrapped, as it is defined, and
            // raw: the first two bytes tell which.
            if (m_head.isEmpty() && size == 1) {
                m_head = QByteArray(data, 1);
                return true;
            }
            const auto first = static_cast<unsigned char>(m_head.isEmpty() ? data[0] : m_head[0]);
            const auto second = static_cast<unsigned char>(m_head.isEmpty() ? data[1] : data[0]);
            windowBits = looksZlibWrapped(first, second) ? 15 : -15;
        }
        m_stream.reset(new Stream);
        if (inflateInit2(&m_stream->z, windowBits) != Z_OK) {
            m_stream.reset();
            m_failed = true;
            return false;
        }
        if (!m_head.isEmpty()) {
            const QByteArray head = m_head;
            m_head.clear();
            if (!inflateSome(head.constData(), size_t(head.size()), sink))
                return false;
        }
    }
    return inflateSome(data, size, sink);
}

bool ContentDecoder::inflateSome(const char *data, size_t size, const Sink &sink)
{
    z_stream &z = m_stream->z;
    // zlib counts input in uInt: a larger piece goes in parts.
    while (size > 0) {
        const uInt part = uInt(qMin<size_t>(size, 1u << 30));
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        z.avail_in = part;
        data += part;
        size -= part;
        for (;;) {
            if (m_ended) {
                // Another gzip member may follow the last one; nothing may
                // follow the end of a deflate stream.
                if (m_coding != Coding::Gzip || inflateReset(&z) != Z_OK) {
                    m_failed = true;
                    return false;
                }
                m_ended = false;
            }
            z.next_out = reinterpret_cast<Bytef *>(m_stream->out);
            z.avail_out = stepBytes;
            const int rc = inflate(&z, Z_NO_FLUSH);
            const size_t produced = stepBytes - z.avail_out;
            if (produced > 0 && !sink(m_stream->out, produced)) {
                m_failed = true;
                return false;
            }
            if (rc == Z_STREAM_END) {
                m_ended = true;
                if (z.avail_in == 0)
                    break;
                continue;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                m_failed = true;
                return false;
            }
            // A full step may leave more output behind the same input.
            if (z.avail_in == 0 && z.avail_out != 0)
                break;
            if (rc == Z_BUF_ERROR && z.avail_out != 0) {
                // No progress with input and room at hand cannot happen in a
                // sound stream.
                m_failed = true;
                return false;
            }
        }
    }
    return true;
}
