#pragma once
// Decoding of pictures that a host sends (the captcha, album covers) with a
// bound on their pixel size. A few bytes of a compressed picture can announce
// a size that takes gigabytes and seconds to decode; the size is read from the
// picture's header first and a picture beyond the bound is never decoded.

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <functional>

namespace BoundedImage {

// Neither side of an accepted picture is longer than this. A captcha is a few
// hundred pixels wide and a cover is a thumbnail drawn in a 100-pixel box, so
// neither comes close; at 4 bytes a pixel the largest accepted picture still
// decodes into 64 MiB.
constexpr int maxSide = 4096;

// The picture in bytes, upright as its EXIF orientation says, or a null image
// when the bytes are no PNG, JPEG or GIF picture (told by their first bytes;
// the readers of other formats are never used), when they stop before the
// picture's end, when their header gives no size, or when that size exceeds
// maxSide on either side. Any thread.
QImage decode(const QByteArray &bytes);

// What to keep of a picture: the part inside clip (in the upright picture's
// pixels) at no more than atMost pixels, its proportions kept.
struct Part
{
    QRect clip;
    QSize atMost;
};

// The size decode hands back for the part of an upright picture of size
// upright: the part's clip within the picture, reduced to atMost with its
// proportions kept; empty when the clip misses the picture.
QSize partSize(const Part &part, const QSize &upright);

// Like decode, but only the part that choose picks, given the upright
// picture's size from its header (clip is in the upright picture), and
// decoded straight at the reduced size where the format allows it, so a large
// picture shown small is never kept whole. A part is never enlarged. Any
// thread; choose runs on the caller's thread.
QImage decode(const QByteArray &bytes, const std::function<Part(const QSize &)> &choose);

} // namespace BoundedImage
