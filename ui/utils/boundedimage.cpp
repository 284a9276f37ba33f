#include "utils/boundedimage.h"

#include <QBuffer>
#include <QImageReader>
#include <QSize>

namespace BoundedImage {

namespace {

bool withinBound(const QSize &size)
{
    return size.isValid() && size.width() <= maxSide && size.height() <= maxSide;
}

} // namespace

QImage decode(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&buffer);
    // The header's size decides before a single pixel is allocated; a format
    // that cannot tell its size without decoding is not risked.
    if (!withinBound(reader.size()))
        return QImage();
    const QImage image = reader.read();
    // A reader may still produce more than its header said.
    return withinBound(image.size()) ? image : QImage();
}

} // namespace BoundedImage
