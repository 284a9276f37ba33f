/*
 * Chooses the image reader by a file's first bytes alone: of matches a header against three
 * signatures, and choose fixes the reader on that format with detection by content and name off.
 */
#include "pictures/pictureformat.h"

#include <QIODevice>
#include <QImageReader>

namespace PictureFormat {

QByteArray of(const QByteArray &head)
{
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return QByteArrayLiteral("png");
    if (head.startsWith("\xff\xd8"))
        return QByteArrayLiteral("jpeg");
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return QByteArrayLiteral("gif");
    return QByteArray();
}

bool choose(QImageReader &reader)
{
    QIODevice *device = reader.device();
    if (!device || !device->isOpen())
        return false;
    // peek leaves the bytes on the device for the reader to read.
    const QByteArray format = of(device->peek(headBytes));
    if (format.isEmpty())
        return false;
    reader.setDecideFormatFromContent(false);
    reader.setAutoDetectImageFormat(false);
    reader.setFormat(format);
    return true;
}

} // namespace PictureFormat
