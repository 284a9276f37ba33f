#pragma once
// Reads the upload page's preview: the centred square of a picture file,
// decoded at the size it is shown and never beyond a memory bound. A decode can
// take seconds for a large picture, so the page runs it on a worker thread:
// everything here works on QImage and touches no widget, so any thread may
// call it.

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QRunnable>
#include <QSize>
#include <QString>

#include <functional>

class QImageReader;

class PreviewDecoder : public QRunnable
{
public:
    // Called once, on the worker thread, with the square, or a null image when
    // the file is no picture or too large to preview.
    using Done = std::function<void(const QImage &)>;

    // side is the square's edge in device-independent pixels; the picture is
    // read at side times devicePixelRatio so that it stays sharp on dense screens.
    PreviewDecoder(const QString &path, int side, qreal devicePixelRatio, Done done);
    void run() override;

    static QImage decode(const QString &path, int side, qreal devicePixelRatio);

    // The reduced size a picture of size original is read at, so that its
    // shorter side becomes side, and the centred side x side square of it.
    // Sizes stay between 1 pixel and a few times side along each edge, so an
    // extreme aspect ratio gives a thin strip instead of a huge image; the
    // clip never reaches beyond the scaled image.
    static void geometry(const QSize &original, int side, QSize *scaled, QRect *clip);
    // Bytes a decoder spends on one pixel of this format; a format the reader
    // cannot tell counts as the deepest one it produces.
    static int bytesPerPixel(QImage::Format format);
    // Whether decoding a picture of this size, file format and pixel format
    // stays within the memory a preview may take. Formats other than JPEG are
    // decoded whole before they are scaled; JPEG is decoded at down to an
    // eighth per edge.
    static bool affordable(const QSize &original, const QByteArray &format, QImage::Format pixelFormat,
                           const QSize &scaled);
    // The same for the picture a reader has opened, from its header alone.
    static bool affordable(QImageReader &reader, const QSize &scaled);

private:
    QString path;
    int side;
    qreal devicePixelRatio;
    Done done;
};
