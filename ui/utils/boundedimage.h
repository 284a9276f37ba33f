#pragma once
// Decoding of pictures that a host sends (the captcha, album covers) with a
// bound on their pixel size. A few bytes of a compressed picture can announce
// a size that takes gigabytes and seconds to decode; the size is read from the
// picture's header first and a picture beyond the bound is never decoded.

#include <QByteArray>
#include <QImage>

namespace BoundedImage {

// Neither side of an accepted picture is longer than this. A captcha is a few
// hundred pixels wide and a cover is a thumbnail drawn in a 100-pixel box, so
// neither comes close; at 4 bytes a pixel the largest accepted picture still
// decodes into 64 MiB.
constexpr int maxSide = 4096;

// The picture in bytes (any format the Qt image readers recognise, detected
// from the data), or a null image when the bytes are no picture, when their
// header gives no size, or when that size exceeds maxSide on either side.
// Any thread.
QImage decode(const QByteArray &bytes);

} // namespace BoundedImage
