#pragma once
// Photo-like pictures for decode tests and benches: smooth gradients with
// grain, so that their JPEG takes the decoder real work on every block, as a
// photograph's does.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QSize>

namespace PhotoPicture {

inline QImage make(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    quint32 grain = 1;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            grain = grain * 1664525u + 1013904223u;
            const int g = int(grain >> 27); // 0 to 31
            line[x] = qRgb((x / 16 + g) & 0xff, (y / 12 + g) & 0xff, (((x ^ y) >> 4) + g) & 0xff);
        }
    }
    return image;
}

// The picture in format ("jpeg" at quality 90, optionally progressive, or
// "png"); empty when it cannot be written.
inline QByteArray encoded(const QImage &image, const char *format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    return writer.write(image) ? bytes : QByteArray();
}

} // namespace PhotoPicture
