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
    // CPU time, in seconds: several times what the largest honest picture of
    // each kind takes here.
    static constexpr int previewCpuSeconds = 20;
    static constexpr int pictureCpuSeconds = 10;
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

    qint64 memoryLimit() const;
    int cpuSeconds() const;
    // Whether an answer of this size is one this request can have.
    bool answerFits(const QSize &size) const;

    // The request's head, to be followed by payload().
    QByteArray head() const;
    static constexpr int headBytes = 40;
    // The request a head describes, without its payload (set with setPayload);
    // ok is false for a head that is no request.
    static DecodeRequest fromHead(const QByteArray &head, qint64 *payloadBytes, bool *ok);
    void setPayload(const QByteArray &bytes) { data = bytes; }

    // The answer's head, followed by height rows of width 32-bit pixels in
    // the given format (premultiplied ARGB or RGB32) when decoded.
    static constexpr int answerHeadBytes = 20;
    static QByteArray answerHead(Outcome outcome, const QImage &image);
    // ok is false for a head that is no answer.
    static Outcome fromAnswerHead(const QByteArray &head, QSize *size, QImage::Format *format, bool *ok);

    static QByteArray kindName(Kind kind);

private:
    Kind requestKind = Kind::Picture;
    QByteArray data;
    int previewSide = 0;
    qreal ratio = 1;
    QSize largest;
    QSize cut;
};
