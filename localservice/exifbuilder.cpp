/*
 * Builds an APP1 EXIF payload: "Exif\0\0" followed by a TIFF structure that holds IFD0, the Exif
 * IFD and, when asked for, a GPS IFD. TiffWriter writes integers in the chosen byte order and
 * turns values into 12-byte IFD entries. buildExifApp1 first builds every entry list, then works
 * out each IFD's offset with ifdSize so the pointer entries in IFD0 can be patched, and only then
 * writes the IFDs in that same order. Offsets count from the start of the TIFF header, so ifdSize
 * and ifd must agree byte for byte, padding included.
 */
#include "exifbuilder.h"

#include <cmath>
#include <vector>

namespace LocalService {

namespace {

// These are TIFF field type codes and go into each entry's type field as they stand.
enum Format : uint16_t { Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5 };

// count is measured in values of the format, not in bytes: characters plus the terminator for
// Ascii, and number/denominator pairs for Rational.
struct Entry {
    uint16_t tag;
    uint16_t format;
    uint32_t count;
    std::string data; // the value in file byte order
};

class TiffWriter {
public:
    explicit TiffWriter(bool big) : big_(big) {}

    std::string u16(uint32_t v) const
    {
        std::string s(2, '\0');
        // Only the low 16 bits are written. For example, 258 becomes bytes 1,2 in big-endian order
        // and 2,1 in little-endian order.
        s[big_ ? 0 : 1] = static_cast<char>(v >> 8);
        s[big_ ? 1 : 0] = static_cast<char>(v);
        return s;
    }
    std::string u32(uint32_t v) const
    {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i)
            s[big_ ? 3 - i : i] = static_cast<char>(v >> (8 * i));
        return s;
    }
    Entry ascii(uint16_t tag, const std::string& text) const
    {
        // The count includes the terminating NUL, so a five-letter make is written with count 6
        // and six bytes of data.
        return {tag, Ascii, static_cast<uint32_t>(text.size() + 1), text + std::string(1, '\0')};
    }
    Entry shortValue(uint16_t tag, uint32_t v) const { return {tag, Short, 1, u16(v)}; }
    Entry longValue(uint16_t tag, uint32_t v) const { return {tag, Long, 1, u32(v)}; }
    Entry byteValue(uint16_t tag, uint8_t v) const { return {tag, Byte, 1, std::string(1, static_cast<char>(v))}; }
    Entry rationals(uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>>& values) const
    {
        std::string data;
        for (const auto& [num, den] : values)
            data += u32(num) + u32(den);
        // Each pair takes 8 bytes, so any rational entry is too big for the inline field and is
        // always stored after the IFD.
        return {tag, Rational, static_cast<uint32_t>(values.size()), data};
    }

    // Writes one IFD at `offset` (from the TIFF header); values that do not
    // fit the four-byte field follow the IFD. Returns the IFD's bytes.
    std::string ifd(std::vector<Entry> entries, uint32_t offset) const
    {
        std::string head = u16(static_cast<uint32_t>(entries.size()));
        std::string extra;
        // Out-of-line values start after the fixed part: a 2-byte entry count, 12 bytes per entry
        // and the 4-byte next-IFD link. For example, offset 8 with 5 entries gives 8+2+60+4 = 74.
        const uint32_t dataStart = offset + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
        for (const auto& e : entries) {
            head += u16(e.tag) + u16(e.format) + u32(e.count);
            // Values of up to four bytes sit inline in the entry, left-justified and zero-padded
            // to four bytes.
            if (e.data.size() <= 4) {
                head += e.data + std::string(4 - e.data.size(), '\0');
            } else {
                head += u32(dataStart + static_cast<uint32_t>(extra.size()));
                extra += e.data;
                // Each out-of-line value is padded to an even length, which keeps the offset of
                // the next value even.
                if (extra.size() % 2)
                    extra += '\0';
            }
        }
        head += u32(0); // no next IFD
        return head + extra;
    }

    // Size of an IFD as ifd() writes it, for laying out the ones after it.
    static uint32_t ifdSize(const std::vector<Entry>& entries)
    {
        // Repeats the arithmetic in ifd(): the fixed part, plus every out-of-line value rounded up
        // to an even length.
        uint32_t size = 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
        for (const auto& e : entries)
            if (e.data.size() > 4)
                size += static_cast<uint32_t>(e.data.size() + e.data.size() % 2);
        return size;
    }

private:
    bool big_;
};

std::vector<std::pair<uint32_t, uint32_t>> degrees(double value)
{
    value = std::fabs(value);
    const uint32_t d = static_cast<uint32_t>(value);
    const double minutesFull = (value - d) * 60;
    const uint32_t m = static_cast<uint32_t>(minutesFull);
    const uint32_t s = static_cast<uint32_t>(std::lround((minutesFull - m) * 60 * 10000));
    return {{d, 1}, {m, 1}, {s, 10000}};
}

} // namespace

std::string buildExifApp1(const ExifFields& f)
{
    // Every number below, including the tag numbers and offsets, goes through this writer's byte
    // order.
    const TiffWriter w(f.bigEndian);
    // Entries are listed in ascending tag order. The Exif pointer holds 0 until the offsets are
    // known and is found again by its tag.
    std::vector<Entry> ifd0 = {
        w.ascii(271, f.make),
        w.ascii(272, f.model),
        w.shortValue(274, f.orientation),
        w.ascii(306, f.dateTime),
        w.longValue(34665, 0), // Exif IFD offset, filled below
    };
    // The GPS pointer is appended after the Exif pointer so that the ascending tag order still
    // holds. It is a 4-byte inline value, so it adds only 12 bytes to IFD0.
    if (f.hasGps)
        ifd0.push_back(w.longValue(34853, 0));
    std::vector<Entry> exif = {
        w.rationals(33434, {{f.exposureNum, f.exposureDen}}),
        w.rationals(33437, {{f.fNumberNum, f.fNumberDen}}),
        w.shortValue(34855, f.iso),
        w.ascii(36867, f.dateTime),
        w.ascii(36868, f.dateTime),
        w.shortValue(37385, f.flash ? 1 : 0),
        w.rationals(37386, {{f.focalNum, f.focalDen}}),
        w.longValue(40962, f.width),
        w.longValue(40963, f.height),
    };
    std::vector<Entry> gps;
    if (f.hasGps) {
        // The reference entries are built by hand as a letter plus a NUL, which makes count 2 and
        // lets them fit inline.
        gps = {
            {1, Ascii, 2, std::string(f.latitude < 0 ? "S" : "N") + std::string(1, '\0')},
            w.rationals(2, degrees(f.latitude)),
            {3, Ascii, 2, std::string(f.longitude < 0 ? "W" : "E") + std::string(1, '\0')},
            w.rationals(4, degrees(f.longitude)),
            w.byteValue(5, f.altitude < 0 ? 1 : 0),
            w.rationals(6, {{static_cast<uint32_t>(std::lround(std::fabs(f.altitude) * 10)), 10}}),
        };
    }
    // The 8 bytes before IFD0 are the byte-order mark, the number 42 and the 4-byte offset of
    // IFD0.
    const uint32_t ifd0Offset = 8;
    // The Exif IFD follows IFD0 directly and the GPS IFD follows the Exif IFD. The appends below
    // must keep this order, or the patched pointers would miss.
    const uint32_t exifOffset = ifd0Offset + TiffWriter::ifdSize(ifd0);
    const uint32_t gpsOffset = exifOffset + TiffWriter::ifdSize(exif);
    // Patching cannot change any size, because the pointers stay 4-byte inline values; this is why
    // the offsets worked out above remain valid.
    for (auto& e : ifd0) {
        if (e.tag == 34665)
            e.data = w.u32(exifOffset);
        if (e.tag == 34853)
            e.data = w.u32(gpsOffset);
    }
    std::string tiff = f.bigEndian ? "MM" : "II";
    tiff += w.u16(42) + w.u32(ifd0Offset);
    tiff += w.ifd(ifd0, ifd0Offset);
    tiff += w.ifd(exif, exifOffset);
    if (f.hasGps)
        tiff += w.ifd(gps, gpsOffset);
    // The length 6 is given explicitly so that both NUL bytes are kept; a plain literal would end
    // at the first NUL.
    return std::string("Exif\0\0", 6) + tiff;
}

} // namespace LocalService
