#pragma once
// What a JPEG file's headers tell about the memory its decoding takes before
// the first pixel comes out. A progressive file, or one whose components come
// in separate scans, makes the JPEG library gather the coefficients of the
// whole picture at full size, about two bytes per sample of every component,
// whatever size the picture is then decoded to; a picture of a few hundred
// megapixels, or a few hundred bytes announcing one, takes gigabytes. The
// headers, up to the first scan, are read by the same library that will decode
// the picture, so its judgement of the file is the decoder's own. A value
// type; any thread.

#include <QSize>
#include <QtGlobal>

class QIODevice;

class JpegHeader
{
public:
    // More than this of tables and frame before the first scan is no honest
    // file (a real one has a few kilobytes); the parts of the file the library
    // passes over unread, such as embedded thumbnails and profiles, do not count.
    static constexpr qint64 maxHeaderBytes = qint64(1) * 1024 * 1024;

    // Reads the headers of the JPEG file on device from its start, up to its
    // first scan, and leaves the device where it was. Invalid when the device
    // cannot seek, holds no JPEG the library accepts, or ends or fails before
    // the first scan.
    static JpegHeader read(QIODevice *device);

    bool isValid() const { return valid; }
    QSize size() const { return pictureSize; }
    int components() const { return componentCount; }
    bool progressive() const { return progressiveFrame; }
    // The decoder gathers every scan before it puts out a row: a progressive
    // file, or a first scan that does not hold every component.
    bool multiScan() const { return multipleScans; }
    // Bytes the decoder holds for the whole picture besides the rows it
    // produces: the full-size coefficients of a multi-scan file, none for a
    // file in a single scan, which is decoded a few rows at a time.
    qint64 heldBytes() const { return held; }

private:
    bool valid = false;
    QSize pictureSize;
    int componentCount = 0;
    bool progressiveFrame = false;
    bool multipleScans = false;
    qint64 held = 0;
};
