#include "pictures/boundedimage.h"

#include "pictures/pictureformat.h"
#include "pictures/shownpart.h"
#include "pictures/wholepicture.h"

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

QSize partSize(const Part &part, const QSize &upright)
{
    const QRect clip = part.clip.intersected(QRect(QPoint(0, 0), upright));
    if (clip.isEmpty())
        return QSize();
    if (!part.atMost.isEmpty() && (clip.width() > part.atMost.width() || clip.height() > part.atMost.height()))
        return clip.size().scaled(part.atMost, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    return clip.size();
}

QImage decode(const QByteArray &bytes)
{
    return decode(bytes, [](const QSize &size) { return Part{QRect(QPoint(0, 0), size), size}; });
}

QImage decode(const QByteArray &bytes, const std::function<Part(const QSize &)> &choose)
{
    // Bytes that stop before their picture ends would come out with a grey part.
    if (WholePicture::endsEarly(bytes))
        return QImage();
    QBuffer device;
    device.setData(bytes);
    if (!device.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&device);
    if (!PictureFormat::choose(reader))
        return QImage();
    // The header's size decides before a single pixel is allocated; a format
    // that cannot tell its size without decoding is not risked.
    const QSize size = reader.size();
    if (!withinBound(size))
        return QImage();
    // The part is chosen in the picture as it is meant to be seen.
    const QSize upright = ShownPart::upright(size, reader.transformation());
    const Part part = choose(upright);
    const QRect clip = part.clip.intersected(QRect(QPoint(0, 0), upright));
    const QSize target = partSize(part, upright);
    if (target.isEmpty())
        return QImage();
    // Only the reduced picture is kept.
    return ShownPart::read(reader, size, QRectF(clip), target);
}

} // namespace BoundedImage
