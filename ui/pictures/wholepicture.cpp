#include "pictures/wholepicture.h"

#include "pictures/pictureformat.h"

#include <QIODevice>

#include <array>
#include <cstring>

namespace WholePicture {

namespace {

// What walking a format's structure found.
enum class Walk
{
    Whole,     // its end was reached
    Cut,       // the bytes stopped before it
    Malformed, // not the structure the format has: left to the decoder
};

// The bytes walked, wherever they are. A source tells its size, gives the
// byte at a position below it, finds the next 0xFF, and shrinks its size to
// where a read failed, so that every walk ends there as at a cut.

// Bytes in memory.
class MemorySource
{
public:
    explicit MemorySource(const QByteArray &bytes)
        : b(reinterpret_cast<const unsigned char *>(bytes.constData())), n(bytes.size())
    {
    }
    qint64 size() const { return n; }
    unsigned char operator[](qint64 pos) { return b[pos]; }
    // The position of the first 0xFF at or after pos, -1 when none comes.
    qint64 nextFF(qint64 pos)
    {
        const void *ff = pos < n ? std::memchr(b + pos, 0xFF, size_t(n - pos)) : nullptr;
        return ff ? static_cast<const unsigned char *>(ff) - b : -1;
    }

private:
    const unsigned char *b;
    qint64 n;
};

// A device that seeks, read forward through a window of a few kilobytes, so
// that a large file is judged without being held.
class DeviceSource
{
public:
    explicit DeviceSource(QIODevice *device) : device(device), n(device->size()) {}
    qint64 size() const { return n; }
    unsigned char operator[](qint64 pos)
    {
        if (!hold(pos))
            return 0;
        return window[size_t(pos - windowAt)];
    }
    qint64 nextFF(qint64 pos)
    {
        while (pos < n && hold(pos)) {
            const qint64 offset = pos - windowAt;
            const void *ff = std::memchr(window.data() + offset, 0xFF, size_t(windowLength - offset));
            if (ff)
                return windowAt + (static_cast<const unsigned char *>(ff) - window.data());
            pos = windowAt + windowLength;
        }
        return -1;
    }

private:
    // Brings pos into the window; false, and the size cut to pos, when it cannot be read.
    bool hold(qint64 pos)
    {
        if (pos >= windowAt && pos < windowAt + windowLength)
            return true;
        const qint64 got = pos < n && device->seek(pos)
                               ? device->read(reinterpret_cast<char *>(window.data()), qint64(window.size()))
                               : -1;
        if (got <= 0) {
            n = qMin(n, pos);
            windowLength = 0;
            return false;
        }
        windowAt = pos;
        windowLength = got;
        return true;
    }

    QIODevice *device;
    qint64 n;
    std::array<unsigned char, 64 * 1024> window{};
    qint64 windowAt = 0;
    qint64 windowLength = 0;
};

// JPEG: segments up to each start of scan, entropy-coded data up to the next
// marker, and so on until the end-of-image marker (a progressive picture has
// many scans).
template <class Source>
Walk walkJpeg(Source &b)
{
    qint64 pos = 2; // after the start-of-image marker
    for (;;) {
        // A marker is 0xFF, any number of fill bytes 0xFF, and its code.
        while (pos < b.size() && b[pos] != 0xFF)
            ++pos; // stray bytes between segments, which readers skip
        while (pos < b.size() && b[pos] == 0xFF)
            ++pos;
        if (pos >= b.size())
            return Walk::Cut;
        const unsigned char code = b[pos++];
        if (code == 0xD9)
            return Walk::Whole;
        if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD7))
            continue; // no length follows these
        if (pos + 2 > b.size())
            return Walk::Cut;
        const qint64 length = (qint64(b[pos]) << 8) | b[pos + 1];
        if (length < 2)
            return Walk::Malformed;
        pos += length;
        if (pos > b.size())
            return Walk::Cut;
        if (code != 0xDA)
            continue;
        // Entropy-coded data: 0xFF is followed by 0x00 (a stuffed byte) or a
        // restart marker inside a scan; anything else is the next marker.
        for (;;) {
            const qint64 at = b.nextFF(pos);
            if (at < 0)
                return Walk::Cut;
            if (at + 1 >= b.size())
                return Walk::Cut;
            const unsigned char next = b[at + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                pos = at + 2;
                continue;
            }
            pos = at;
            break;
        }
    }
}

// PNG: chunks (length, type, data, check) until IEND.
template <class Source>
Walk walkPng(Source &b)
{
    qint64 pos = 8; // after the signature
    for (;;) {
        if (pos + 8 > b.size())
            return Walk::Cut;
        const quint32 length = (quint32(b[pos]) << 24) | (quint32(b[pos + 1]) << 16) | (quint32(b[pos + 2]) << 8) |
                               quint32(b[pos + 3]);
        if (length > 0x7fffffffu)
            return Walk::Malformed;
        const bool end = b[pos + 4] == 'I' && b[pos + 5] == 'E' && b[pos + 6] == 'N' && b[pos + 7] == 'D';
        pos += 12 + qint64(length);
        if (pos > b.size())
            return Walk::Cut;
        if (end)
            return Walk::Whole;
    }
}

// Skips a GIF colour table that flags announce; false when the bytes stop.
bool skipColourTable(unsigned char flags, qint64 &pos, qint64 size)
{
    if (flags & 0x80)
        pos += 3 * (qint64(1) << ((flags & 0x07) + 1));
    return pos <= size;
}

// Skips GIF data sub-blocks up to their empty terminator; false when the
// bytes stop first.
template <class Source>
bool skipSubBlocks(Source &b, qint64 &pos)
{
    for (;;) {
        if (pos >= b.size())
            return false;
        const unsigned char size = b[pos++];
        if (size == 0)
            return true;
        pos += size;
    }
}

// GIF: header, screen descriptor, colour table, then extensions and images
// until the trailer.
template <class Source>
Walk walkGif(Source &b)
{
    if (b.size() < 13)
        return Walk::Cut;
    qint64 pos = 13;
    if (!skipColourTable(b[10], pos, b.size()))
        return Walk::Cut;
    for (;;) {
        if (pos >= b.size())
            return Walk::Cut;
        const unsigned char block = b[pos++];
        if (block == 0x3B)
            return Walk::Whole;
        if (block == 0x21) {
            ++pos; // the extension's label
        } else if (block == 0x2C) {
            if (pos + 9 > b.size())
                return Walk::Cut;
            const unsigned char flags = b[pos + 8];
            pos += 9;
            if (!skipColourTable(flags, pos, b.size()))
                return Walk::Cut;
            ++pos; // the smallest code size of the image data
        } else {
            return Walk::Malformed;
        }
        if (!skipSubBlocks(b, pos))
            return Walk::Cut;
    }
}

// Whether the picture in source, of the format its first bytes tell, stops before its end.
template <class Source>
bool walkEndsEarly(Source &source, const QByteArray &format)
{
    Walk walk = Walk::Malformed;
    if (format == "jpeg")
        walk = walkJpeg(source);
    else if (format == "png")
        walk = walkPng(source);
    else if (format == "gif")
        walk = walkGif(source);
    return walk == Walk::Cut;
}

} // namespace

bool endsEarly(const QByteArray &bytes)
{
    MemorySource source(bytes);
    return walkEndsEarly(source, PictureFormat::of(bytes.left(PictureFormat::headBytes)));
}

bool endsEarly(QIODevice *device)
{
    if (!device || !device->isOpen() || device->isSequential())
        return false;
    const qint64 at = device->pos();
    bool early = false;
    if (device->seek(0)) {
        const QByteArray format = PictureFormat::of(device->peek(PictureFormat::headBytes));
        DeviceSource source(device);
        early = walkEndsEarly(source, format);
    }
    device->seek(at);
    return early;
}

} // namespace WholePicture
