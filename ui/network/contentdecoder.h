#pragma once
// Turns the body of one reply, as its pieces arrive, into the bytes the
// caller gets: gzip (every member of it) and deflate (zlib-wrapped or raw)
// are inflated in steps of at most stepBytes, so that whoever keeps them can
// count each step against a bound and stop the moment it is passed. The
// program offers these codings itself (offerOn), which keeps Qt from
// inflating a reply whole in its network thread before anyone can count it.
// A body in a coding that was not offered, or whose coded stream is broken
// or ends early, never passes as the body.
//
// Owned by whoever reads the reply (the layer's reply wrapper, the simple
// downloader), on that reader's thread.

#include <QByteArray>

#include <functional>
#include <memory>

class QNetworkReply;
class QNetworkRequest;

class ContentDecoder
{
public:
    // What the program offers on a request that names no coding of its own.
    static const char offeredCodings[];
    // The most inflated bytes handed on in one step.
    static constexpr size_t stepBytes = 64 * 1024;

    enum class Coding
    {
        Identity,  // no Content-Encoding, or "identity": the body as it came
        Gzip,      // offered by the program: inflated here
        Deflate,   // offered by the program: inflated here, zlib-wrapped or raw
        AsItCame,  // named in an Accept-Encoding of the caller's own: handed on coded
        NotOffered // anything else: never handed on
    };

    // Sets the program's offer on a request that has no Accept-Encoding of its
    // own; one that has keeps it, and the codings it names are then the
    // caller's to decode (AsItCame).
    static void offerOn(QNetworkRequest &request);
    // The coding of reply's body, judged by its Content-Encoding against
    // what its request offered.
    static Coding codingOf(const QNetworkReply &reply);
    static const char *name(Coding coding);

    explicit ContentDecoder(Coding coding);
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder &) = delete;
    ContentDecoder &operator=(const ContentDecoder &) = delete;

    Coding coding() const;

    // Receives the body's bytes in steps; returns false to stop at once.
    using Sink = std::function<bool(const char *data, size_t size)>;
    // Takes the next size bytes of the body as they came and hands what they
    // give to sink. Returns false when the body cannot be decoded (a coding
    // not offered, a broken stream, bytes after its end) or sink stopped;
    // after that, every later write returns false at once and gives nothing.
    bool write(const char *data, size_t size, const Sink &sink);
    // Whether what came is a whole body: no coded stream begun and left
    // unfinished, nothing refused. An empty body is whole in any offered coding.
    bool isComplete() const;

private:
    bool inflateSome(const char *data, size_t size, const Sink &sink);

    struct Stream;
    Coding m_coding;
    std::unique_ptr<Stream> m_stream; // zlib's state, from the first coded byte
    QByteArray m_head;                // a deflate body's first byte until its second comes
    bool m_started = false;
    bool m_ended = false; // the last stream (or gzip member) came to its end
    bool m_failed = false;
};
