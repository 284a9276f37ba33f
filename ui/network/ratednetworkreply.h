#pragma once
// Wraps one network reply of the HTTP layer: collects the reply's body into a
// buffer of its own (inflating a body in a coding the program offered, see
// ContentDecoder) and emits readFinished exactly once, when the reply has
// finished (completely or short of its announced length) or has failed.
// Owned by shared pointers of the layer and of RateController; lives on the
// layer's thread.

#include <QByteArray>
#include <QObject>
#include <QSharedPointer>

#include <memory>
#include <string>

class ContentDecoder;
class QNetworkReply;

class RatedNetworkReply : public QObject
{
    Q_OBJECT
public:
    // A Content-Length up to this is reserved in one piece when the reply
    // starts, so a body of that size is never copied while it grows. Beyond
    // it, an announcement is only believed as far as bytes have arrived: the
    // buffer then grows by at most four times what it holds, up to the
    // announced length, so a peer that lies about the length costs a bounded
    // reservation.
    static constexpr qint64 maxReservedBytes = qint64(64) << 20;
    // The reply's own buffer is bounded: the body is moved out as it arrives,
    // and a bounded buffer lets the network thread hand data over in small,
    // reused pieces (far faster for large bodies than one growing buffer).
    static constexpr qint64 replyReadBufferBytes = 4 * 1024 * 1024;
    // No reply this program expects comes near this (blocks are 4 MiB): a body
    // beyond it, as it came or once inflated, ends the request as failed.
    static constexpr qint64 defaultBodyCeiling = qint64(64) << 20;

    explicit RatedNetworkReply(QNetworkReply *reply, QObject *parent = nullptr);
    ~RatedNetworkReply() override;

    QSharedPointer<QNetworkReply> reply() const;
    // A copy of the bytes collected so far.
    QByteArray buffer() const;
    // Hands the collected body over and leaves the buffer empty (no copy).
    std::string takeBody();
    bool isAborted() const;
    // The reply finished without a network error but with fewer body bytes
    // than its Content-Length announced, or its body could not be held or
    // decoded, or it was refused: the body is not whole.
    bool isIncomplete() const;
    // The body came in a coding its request did not offer, or its coded
    // stream was broken or ended early: it was given back, and the request
    // has failed (an error status still reaches the caller as that status).
    bool isUndecodable() const;
    // The body could not be held (memory ran out): the request has failed.
    bool isOutOfMemory() const;

    // The most body bytes this reply may bring (see defaultBodyCeiling). Set
    // it before the reply's data arrives.
    void setBodyCeiling(qint64 bytes);
    qint64 bodyCeiling() const;
    // The reply broke a bound (a body beyond the ceiling, announced or
    // arriving): it was stopped, its bytes were given back, and the request
    // has failed.
    bool isRefused() const;
    // Body bytes received so far as they came (before any inflating),
    // whether or not they were handed over.
    qint64 bytesReceived() const;
    // Refuses the reply when its headers announce a body beyond the ceiling or
    // name a coding its request did not offer (transfer checks them too). May
    // end the request, so the caller holds a strong reference.
    void checkHeaders();
    // Stops the reply for breaking a bound and gives its bytes back; the
    // request fails (status 0). May end the request, so the caller holds a
    // strong reference.
    void refuse(const char *why);

    // Tests: a body buffer beyond this many bytes is refused as if memory had
    // run out (0, the default, sets no ceiling). Any thread, process-wide.
    static void setMemoryCeilingForTests(size_t bytes);

    // Moves up to maxBytes from the reply into the buffer and returns how many
    // it moved; emits readFinished once the reply has finished and nothing is
    // left to read.
    qint64 transfer(qint64 maxBytes);
    // Marks the wrapper aborted and aborts a running reply, which then fails
    // with a cancellation error (and so emits readFinished).
    void abort();

signals:
    void readFinished();

private:
    void finish();
    // Gives the body back and ends the request: it cannot be decoded.
    void rejectCoding(const char *why);
    // Keeps the next bytes of the body (as inflated); false once the request
    // has ended (beyond the ceiling, or out of memory).
    bool keep(const char *data, size_t size);
    // Makes room for `more` bytes beyond what the buffer holds; false when
    // the memory cannot be had.
    bool makeRoom(size_t more);

    QSharedPointer<QNetworkReply> m_reply;
    std::string m_body;
    bool m_reservedForLength = false;
    bool m_aborted = false;
    bool m_incomplete = false;
    bool m_finished = false;
    bool m_outOfMemory = false;
    bool m_refused = false;
    bool m_undecodable = false;
    std::unique_ptr<ContentDecoder> m_decoder; // from the reply's headers on
    qint64 m_bodyCeiling = defaultBodyCeiling;
    qint64 m_received = 0;  // as the bytes came
    qint64 m_announced = -1; // Content-Length of a body held as it comes, else -1
};
