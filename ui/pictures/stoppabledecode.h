#pragma once
// Reading the part of a picture that is shown, at the size it is shown, in a
// way that a decode no longer wanted leaves within milliseconds in every phase:
// the reading stops at the device's next read, and the conversion and scaling,
// which read nothing, are done here a row at a time with the stop looked at
// between rows. The image readers' own scaling converts and scales the whole
// picture in one call that nothing can stop. Any thread; stop may be set from
// any thread.

#include <QImage>
#include <QImageIOHandler>
#include <QRectF>
#include <QSize>

#include <atomic>

class QByteArray;
class QIODevice;
class QImageReader;

namespace StoppableDecode {

// The part from of the picture reader has open, as a picture of size to, both
// in the upright picture: the stored one turned as its metadata say (a JPEG's
// EXIF orientation, see upright), which is how it is meant to be seen.
// original is the stored picture's size as the header gives it. The part is
// decoded as stored and only the result is turned. A JPEG is decoded at a
// half, a quarter or an eighth where that still leaves at least to, and only
// down to the part's last stored row; any other picture whole. Besides that
// decoded picture only a row and the result are held. Null once stop is set,
// or when the reader fails or produces another size or a deeper pixel format
// than its header announced. The reader should read through a device whose
// reads fail once stop is set (StoppableDevice).
QImage read(QImageReader &reader, const QSize &original, const QRectF &from, const QSize &to,
            const std::atomic<bool> &stop);

// The size of a stored picture of size stored once turned (the reader's
// transformation): its sides swapped when it is to be turned a quarter.
QSize upright(const QSize &stored, QImageIOHandler::Transformations turn);

// The part of a stored picture of size stored that shows as uprightPart once
// the picture is turned.
QRectF storedPart(const QRectF &uprightPart, const QSize &stored, QImageIOHandler::Transformations turn);

// image turned as the reader's transformation says, the way Qt's readers turn
// a picture: mirrored, flipped, then turned a quarter clockwise.
QImage turned(QImage image, QImageIOHandler::Transformations turn);

// The part from of image averaged into a picture of size to, every source
// pixel weighted by how much of it each target pixel covers, converted one
// row at a time; null once stop is set. A part that is not larger than to is
// enlarged smoothly instead, which costs no more than the result itself.
QImage scale(const QImage &image, const QRectF &from, const QSize &to, const std::atomic<bool> &stop);

// Whether the image reader scales the picture on device while it decodes it,
// reading a row, scaling it, then reading the next: the PNG reader does so for
// 8-bit RGB and RGBA pictures that are not interlaced. Looks at the file's
// header and leaves the device where it was.
bool scalesWhileReading(QIODevice *device, const QByteArray &format);

} // namespace StoppableDecode
