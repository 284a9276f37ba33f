#include "widgets/previewdecoder.h"

#include <QDebug>
#include <QImageReader>
#include <QPainter>
#include <QtGlobal>

#include <cmath>

namespace {

// Beyond this many times the preview's side along its longer edge, a picture
// of an extreme aspect ratio is read as a thinner strip instead of a longer one.
constexpr int longEdgeFactor = 16;
// Memory that a preview may decode at once.
constexpr qint64 maxDecodedBytes = qint64(256) * 1024 * 1024;

} // namespace

PreviewDecoder::PreviewDecoder(const QString &path, int side, qreal devicePixelRatio, Done done)
    : path(path)
    , side(side)
    , devicePixelRatio(devicePixelRatio)
    , done(std::move(done))
{
    setAutoDelete(true);
}

void PreviewDecoder::run()
{
    done(decode(path, side, devicePixelRatio));
}

void PreviewDecoder::geometry(const QSize &original, int side, QSize *scaled, QRect *clip)
{
    // An empty edge counts as one pixel, so the ratio is never a division by zero.
    const double width = qMax(1, original.width());
    const double height = qMax(1, original.height());
    const double ratio = height / width;
    double w = side;
    double h = side;
    if (ratio > 1)
        h = side * ratio;
    else
        w = side / ratio;
    const double longest = double(side) * longEdgeFactor;
    if (h > longest) {
        w = w * longest / h;
        h = longest;
    }
    if (w > longest) {
        h = h * longest / w;
        w = longest;
    }
    *scaled = QSize(qMax(1, int(w)), qMax(1, int(h)));
    *clip = QRect(qMax(0, (scaled->width() - side) / 2), qMax(0, (scaled->height() - side) / 2),
                  qMin(side, scaled->width()), qMin(side, scaled->height()));
}

int PreviewDecoder::bytesPerPixel(QImage::Format format)
{
    if (format == QImage::Format_Invalid)
        return 8;
    return qMax(1, QImage::toPixelFormat(format).bitsPerPixel() / 8);
}

bool PreviewDecoder::affordable(const QSize &original, const QByteArray &format, QImage::Format pixelFormat,
                                const QSize &scaled)
{
    const qint64 width = qMax(0, original.width());
    const qint64 height = qMax(0, original.height());
    qint64 shrink = 1;
    if (format == "jpeg" || format == "jpg") {
        // The JPEG decoder scales by up to an eighth per edge while it decodes.
        const qint64 factor = qMin(width / qMax(1, scaled.width()), height / qMax(1, scaled.height()));
        shrink = factor >= 8 ? 8 : factor >= 4 ? 4 : factor >= 2 ? 2 : 1;
    }
    // Compared as pixels, so that no product of the sizes overflows.
    return (width / shrink) * (height / shrink) <= maxDecodedBytes / bytesPerPixel(pixelFormat);
}

bool PreviewDecoder::affordable(QImageReader &reader, const QSize &scaled)
{
    return affordable(reader.size(), reader.format(), reader.imageFormat(), scaled);
}

QImage PreviewDecoder::decode(const QString &path, int side, qreal devicePixelRatio)
{
    QImageReader reader(path);
    reader.setAutoDetectImageFormat(true);
    // Only the header is read here; nothing is decoded before the size is known to be affordable.
    const QSize original = reader.size();
    if (!reader.canRead() || original.width() <= 0 || original.height() <= 0)
        return QImage();
    reader.setQuality(60);
    const int pixels = qMax(1, int(std::lround(side * qMax(qreal(1), devicePixelRatio))));
    QSize scaled;
    QRect clip;
    geometry(original, pixels, &scaled, &clip);
    if (!affordable(reader, scaled)) {
        qDebug() << "too large for a preview" << original << reader.format() << reader.imageFormat();
        return QImage();
    }
    qDebug() << "original size" << original << "ideal size" << scaled << "clip " << clip;
    reader.setScaledSize(scaled);
    reader.setScaledClipRect(clip);
    QImage read = reader.read();
    if (!read.isNull() && read.size() != QSize(pixels, pixels)) {
        // A strip of a very long or very tall picture sits centred in the square.
        QImage square(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        square.fill(Qt::transparent);
        QPainter painter(&square);
        painter.drawImage((pixels - read.width()) / 2, (pixels - read.height()) / 2, read);
        painter.end();
        read = square;
    }
    read.setDevicePixelRatio(pixels / qreal(side));
    return read;
}
