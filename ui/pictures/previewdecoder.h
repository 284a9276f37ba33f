#pragma once
// Reads the upload page's preview: the centred square of a picture file,
// decoded at the size it is shown and never beyond a memory bound. decode is
// what the decoder process (nubilo-decoder) runs; the program starts one with
// start, which waits for that process on a thread of its own that nothing ever
// waits for: whoever asked for it may go away meanwhile, and a cancel kills the
// process within milliseconds. Everything here works on QImage and touches no
// widget, so any thread may call it.

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QIODevice;
class QImageReader;

namespace PreviewDecoder {

// Memory that reading a preview may take at once: the decoded picture, any
// copy of it in another pixel format, and the rows being worked on.
constexpr qint64 maxDecodedBytes = qint64(256) * 1024 * 1024;

// Set to stop a decode started with start: its decoder process is killed.
using Cancel = std::shared_ptr<std::atomic<bool>>;

// Called once, on the decode's own thread, with the square, or a null image
// when the file is no picture, is too large to preview or the decode was
// cancelled; refused tells a picture too large to preview from the others.
using Done = std::function<void(const QImage &, bool refused)>;

// side is the square's edge in device-independent pixels; the picture is
// read at side times devicePixelRatio so that it stays sharp on dense screens.
// The square is the middle of the picture as it is meant to be seen, upright
// as its EXIF orientation says. A file that is no PNG, JPEG or GIF (told by
// its first bytes, whatever its name), or whose picture stops before its end,
// gives a null image. refused, when given, tells whether a null result is a
// picture too large to preview.
QImage decode(const QString &path, int side, qreal devicePixelRatio, bool *refused = nullptr);

// Runs decode in a decoder process (DecodeProcess::preview), waited for on a
// new thread that is never joined, and returns what cancels it: a cancel
// kills the process within milliseconds.
Cancel start(const QString &path, int side, qreal devicePixelRatio, Done done);

// Decodes started with start that have not ended yet.
int running();
// Waits until no decode started with start runs or ms have passed; true when none runs.
bool settle(int ms);

// The reduced size a picture of size original is read at, so that its
// shorter side becomes side, and the centred side x side square of it.
// Sizes stay between 1 pixel and a few times side along each edge, so an
// extreme aspect ratio gives a thin strip instead of a huge image; the
// clip never reaches beyond the scaled image.
void geometry(const QSize &original, int side, QSize *scaled, QRect *clip);

// How a picture is read, if at all.
enum class Plan
{
    Refused, // it cannot be read within maxDecodedBytes
    Reader,  // read within what the image reader's own scaling would take (a copy of the whole in 32 bits included)
    Rows,    // read whole in its own pixel format, then scaled a row at a time, with no copy of the whole
};
// The plan for a picture of this size, file format and pixel format (as the
// reader announces them from the header), read at scaled and clipped to clip.
// scalesWhileReading: the reader scales the picture row by row as it decodes
// it (see scalesWhileReading below), so it never holds it whole. held: bytes
// the decoder keeps for the whole picture besides what it puts out (a JPEG in
// several scans gathers its coefficients at full size), as the file's headers
// tell; negative when they cannot be judged, which refuses the picture.
Plan plan(const QSize &original, const QByteArray &format, QImage::Format pixelFormat, const QSize &scaled,
          const QRect &clip, bool scalesWhileReading = false, qint64 held = 0);
// Whether the image reader scales the picture on device while it decodes it:
// the PNG reader does so for 8-bit RGB and RGBA pictures that are not interlaced.
// Looks at the file's header and leaves the device where it was.
bool scalesWhileReading(QIODevice *device, const QByteArray &format);
// Whether such a picture is read at all.
bool affordable(const QSize &original, const QByteArray &format, QImage::Format pixelFormat, const QSize &scaled);
// The same for the picture a reader has opened, from its headers alone.
bool affordable(QImageReader &reader, const QSize &scaled);

} // namespace PreviewDecoder
