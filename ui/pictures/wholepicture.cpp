#include "pictures/wholepicture.h"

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

using Bytes = const unsigned char *;

// JPEG: segments up to each start of scan, entropy-coded data up to the next
// marker, and so on until the end-of-image marker (a progressive picture has
// many scans).
Walk walkJpeg(Bytes b, qint64 n)
{
    qint64 pos = 2; // after the start-of-image marker
    for (;;) {
        // A marker is 0xFF, any number of fill bytes 0xFF, and its code.
        while (pos < n && b[pos] != 0xFF)
            ++pos; // stray bytes between segments, which readers skip
        while (pos < n && b[pos] == 0xFF)
            ++pos;
        if (pos >= n)
            return Walk::Cut;
        const unsigned char code = b[pos++];
        if (code == 0xD9)
            return Walk::Whole;
        if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD7))
            continue; // no length follows these
        if (pos + 2 > n)
            return Walk::Cut;
        const qint64 length = (qint64(b[pos]) << 8) | b[pos + 1];
        if (length < 2)
            return Walk::Malformed;
        pos += length;
        if (pos > n)
            return Walk::Cut;
        if (code != 0xDA)
            continue;
        // Entropy-coded data: 0xFF is followed by 0x00 (a stuffed byte) or a
        // restart marker inside a scan; anything else is the next marker.
        for (;;) {
            const void *ff = pos < n ? std::memchr(b + pos, 0xFF, size_t(n - pos)) : nullptr;
            if (!ff)
                return Walk::Cut;
            const qint64 at = static_cast<Bytes>(ff) - b;
            if (at + 1 >= n)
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
Walk walkPng(Bytes b, qint64 n)
{
    qint64 pos = 8; // after the signature
    for (;;) {
        if (pos + 8 > n)
            return Walk::Cut;
        const quint32 length = (quint32(b[pos]) << 24) | (quint32(b[pos + 1]) << 16) | (quint32(b[pos + 2]) << 8) |
                               quint32(b[pos + 3]);
        if (length > 0x7fffffffu)
            return Walk::Malformed;
        const bool end = std::memcmp(b + pos + 4, "IEND", 4) == 0;
        pos += 12 + qint64(length);
        if (pos > n)
            return Walk::Cut;
        if (end)
            return Walk::Whole;
    }
}

// Skips a GIF colour table that flags announce; false when the bytes stop.
bool skipColourTable(unsigned char flags, qint64 &pos, qint64 n)
{
    if (flags & 0x80)
        pos += 3 * (qint64(1) << ((flags & 0x07) + 1));
    return pos <= n;
}

// Skips GIF data sub-blocks up to their empty terminator; false when the
// bytes stop first.
bool skipSubBlocks(Bytes b, qint64 &pos, qint64 n)
{
    for (;;) {
        if (pos >= n)
            return false;
        const unsigned char size = b[pos++];
        if (size == 0)
            return true;
        pos += size;
    }
}

// GIF: header, screen descriptor, colour table, then extensions and images
// until the trailer.
Walk walkGif(Bytes b, qint64 n)
{
    if (n < 13)
        return Walk::Cut;
    qint64 pos = 13;
    if (!skipColourTable(b[10], pos, n))
        return Walk::Cut;
    for (;;) {
        if (pos >= n)
            return Walk::Cut;
        const unsigned char block = b[pos++];
        if (block == 0x3B)
            return Walk::Whole;
        if (block == 0x21) {
            ++pos; // the extension's label
        } else if (block == 0x2C) {
            if (pos + 9 > n)
                return Walk::Cut;
            const unsigned char flags = b[pos + 8];
            pos += 9;
            if (!skipColourTable(flags, pos, n))
                return Walk::Cut;
            ++pos; // the smallest code size of the image data
        } else {
            return Walk::Malformed;
        }
        if (!skipSubBlocks(b, pos, n))
            return Walk::Cut;
    }
}

} // namespace

bool endsEarly(const QByteArray &bytes)
{
    const auto b = reinterpret_cast<Bytes>(bytes.constData());
    const qint64 n = bytes.size();
    Walk walk = Walk::Malformed;
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xD8)
        walk = walkJpeg(b, n);
    else if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0)
        walk = walkPng(b, n);
    else if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0))
        walk = walkGif(b, n);
    return walk == Walk::Cut;
}

} // namespace WholePicture
