#pragma once
// What the program asks of the picture decoder process (nubilo-decoder) and
// what that process hands back, as bytes on the pipes between the two, and the
// limits the process puts on itself for each kind of request. Both sides are
// built from this one file, so their idea of the format is the same. A value
// type; any thread.
//
// On the wire, the request (the decoder's standard input) is a fixed head
// followed by its payload: the file's path in UTF-8 for a preview, the
// picture's bytes for any other picture. The answer (its standard output) is a
// fixed head followed, for a decoded picture, by its rows of 32-bit pixels.
// A decoder serves one request after another, each answered before the next
// is sent.

#include "pictures/boundedimage.h"
#include "pictures/previewdecoder.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QtGlobal>

class DecodeRequest
{
public:
    enum class Kind : quint32
    {
        Preview = 1, // the upload page's square of a file the user chose
        Picture = 2, // a picture a host sent: a cover or the captcha
    };

    // How a request ended, as the decoder tells it.
    enum class Outcome : quint32
    {
        Decoded = 0,
        NoPicture = 1, // the bytes are no picture it reads, or they are broken
        Refused = 2,   // a picture too large to preview
    };

    // What the process may allocate besides the bytes it is handed (its code
    // and the libraries' read-only parts do not count): for a preview the
    // preview's own bound, for a host's picture what a picture of the largest
    // accepted size takes at 16 bits a channel; each with room for what Qt and
    // the image readers take for themselves.
    static constexpr qint64 libraryAllowance = qint64(64) * 1024 * 1024;
    static constexpr qint64 previewMemory = PreviewDecoder::maxDecodedBytes + libraryAllowance;
    static constexpr qint64 pictureMemory = qint64(BoundedImage::maxSide) * BoundedImage::maxSide * 8 + libraryAllowance;
    // CPU time a picture may take, in seconds: several times what the largest
    // honest picture of each kind takes here.
    static constexpr int previewCpuSeconds = 20;
    static constexpr int pictureCpuSeconds = 10;
    // A cover's first attempt, in milliseconds: about twice what an honest
    // progressive 4096 x 3072 cover takes; one that needs more is tried again
    // under the full bound, on a lane of its own.
    static constexpr int quickPictureCpuMs = 1000;
    // The wall time a picture may take, beside its CPU time: a busy machine
    // gives a decoder a share of a core, a decoder that waits for nothing
    // never ends by its CPU time.
    static constexpr int wallPerCpu = 3;
    static constexpr int wallSlackMs = 2000;
    // The CPU time a decoder kept between pictures may take in all, in
    // pictures of the most the kind allows; it is replaced before a picture
    // could take it there.
    static constexpr int lifetimePictures = 3;
    // The most a decoder may have in use of its heap between two pictures to
    // be kept for the next one, and the most it may hold from the system in
    // all (what is free of it serves the next picture without fresh memory).
    static constexpr qint64 keptHeapBytes = qint64(16) * 1024 * 1024;
    static constexpr qint64 keptHeldBytes = qint64(80) * 1024 * 1024;
    // Bytes of a request that a kept decoder takes: a host's picture of up
    // to 16 MiB, a preview's path; a larger one gets a decoder of its own,
    // sized for it.
    static constexpr qint64 keptPictureBytes = qint64(16) * 1024 * 1024;
    static constexpr qint64 keptPathBytes = 4096;
    static qint64 keptPayloadBytes(Kind kind) { return kind == Kind::Preview ? keptPathBytes : keptPictureBytes; }
    // The decoder's exit status when an allocation failed: it reached its memory limit.
    static constexpr int outOfMemoryStatus = 3;

    static DecodeRequest preview(const QString &path, int side, qreal devicePixelRatio);
    // A picture from a host, kept at no more than atMost pixels; a non-empty
    // shape cuts it first to that shape's proportions from its top left
    // corner, as a cover tile shows it.
    static DecodeRequest picture(const QByteArray &bytes, const QSize &atMost, const QSize &shape = QSize());

    Kind kind() const { return requestKind; }
    const QByteArray &payload() const { return data; }
    QString path() const { return QString::fromUtf8(data); }
    int side() const { return previewSide; }
    qreal devicePixelRatio() const { return ratio; }
    // The square's edge in device pixels.
    int previewPixels() const;
    QSize atMost() const { return largest; }
    QSize shape() const { return cut; }

    // The part of a picture of this size that a Picture request keeps.
    BoundedImage::Part part(const QSize &picture) const;
    // The part of a picture of size cover that a tile of this shape shows (its
    // top left, cut to the tile's proportions), at no more than atMost pixels.
    static BoundedImage::Part cutToShape(const QSize &cover, const QSize &shape, const QSize &atMost);

    // The memory limit of a decoder for this kind, taking pictures of up to payloadBytes.
    static qint64 memoryLimit(Kind kind, qint64 payloadBytes);
    qint64 memoryLimit() const { return memoryLimit(requestKind, data.size()); }
    // The CPU time this picture may take, in milliseconds: its kind's, unless set lower.
    int cpuMs() const;
    void setCpuMs(int ms) { budget = ms; }
    // The wall time it may take.
    qint64 wallMs() const { return qint64(cpuMs()) * wallPerCpu + wallSlackMs; }
    // The CPU time a decoder of this kind may take in its life.
    static int lifetimeCpuSeconds(Kind kind);
    // Whether an answer of this size is one this request can have, for a
    // picture whose upright size is picture (a Picture request's answer is
    // exactly the part it keeps of it; a preview's, its square).
    bool answerFits(const QSize &size, const QSize &picture) const;

    // The request's head, to be followed by payload().
    QByteArray head() const;
    static constexpr int headBytes = 44;
    // The request a head describes, without its payload (set with setPayload);
    // ok is false for a head that is no request.
    static DecodeRequest fromHead(const QByteArray &head, qint64 *payloadBytes, bool *ok);
    void setPayload(const QByteArray &bytes) { data = bytes; }

    // The answer's head, followed by height rows of width 32-bit pixels in
    // the given format (premultiplied ARGB or RGB32) when decoded. It names
    // the picture's own upright size (empty for a preview), and what the
    // decoder holds and spent.
    struct Answer
    {
        Outcome outcome = Outcome::NoPicture;
        QSize size;
        QImage::Format format = QImage::Format_Invalid;
        QSize picture;
        qint64 heapBytes = 0;       // the decoder's heap in use once the picture is answered
        qint64 heldBytes = 0;       // what its heap holds from the system then
        qint64 cpuMicroseconds = 0; // the decoder's CPU time for this picture
        qint64 peakKiB = 0;         // its peak resident memory while it decoded this picture
        qint64 lifetimeCpuMicroseconds = 0;
    };
    static constexpr int answerHeadBytes = 68;
    static QByteArray answerHead(const Answer &answer);
    static QByteArray answerHead(Outcome outcome, const QImage &image, const QSize &picture = QSize());
    // false for a head that is no answer.
    static bool fromAnswerHead(const QByteArray &head, Answer *answer);

    static QByteArray kindName(Kind kind);

private:
    Kind requestKind = Kind::Picture;
    QByteArray data;
    int previewSide = 0;
    qreal ratio = 1;
    QSize largest;
    QSize cut;
    int budget = 0; // 0: the kind's
};
