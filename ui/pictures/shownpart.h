#pragma once
// Reading the part of a picture that is shown, at the size it is shown, holding
// little besides the decoded picture: the conversion and scaling are done here
// a row at a time, where the image readers' own scaling converts the whole
// picture first. Any thread.

#include <QImage>
#include <QImageIOHandler>
#include <QRectF>
#include <QSize>


class QByteArray;
class QIODevice;
class QImageReader;

namespace ShownPart {

// The part from of the picture reader has open, as a picture of size to, both
// in the upright picture: the stored one turned as its metadata say (a JPEG's
// EXIF orientation, see upright), which is how it is meant to be seen.
// original is the stored picture's size as the header gives it. The part is
// decoded as stored and only the result is turned. A JPEG is decoded at a
// half, a quarter or an eighth where that still leaves at least to, and only
// down to the part's last stored row; any other picture whole. Besides that
// decoded picture only a row and the result are held. Null when the reader
// fails or produces another size or a deeper pixel format than its header
// announced.
QImage read(QImageReader &reader, const QSize &original, const QRectF &from, const QSize &to);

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
// row at a time. A part that is not larger than to is enlarged smoothly
// instead, which costs no more than the result itself.
QImage scale(const QImage &image, const QRectF &from, const QSize &to);

// Whether the image reader scales the picture on device while it decodes it,
// reading a row, scaling it, then reading the next: the PNG reader does so for
// 8-bit RGB and RGBA pictures that are not interlaced. Looks at the file's
// header and leaves the device where it was.
bool scalesWhileReading(QIODevice *device, const QByteArray &format);

} // namespace ShownPart
