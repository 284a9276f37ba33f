#pragma once
// Builds small EXIF blocks and JPEG wrappers for the reader's tests: IFD0, the
// Exif IFD and the GPS IFD with chosen entries in either byte order. Values longer
// than four bytes go to a data area after the IFDs; the pointers to the Exif and
// GPS IFDs are added to IFD0 by build() when those IFDs have entries.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ExifTest {

enum Ifd
{
    Ifd0,
    ExifIfd,
    GpsIfd
};

struct Entry
{
    uint16_t tag;
    uint16_t format;
    uint32_t count;
    std::string bytes; // the value in file byte order; inline when at most 4 bytes
};

class ExifBuilder
{
public:
    explicit ExifBuilder(bool intel = true) : intel_(intel) {}

    ExifBuilder &raw(Ifd ifd, uint16_t tag, uint16_t format, uint32_t count, std::string bytes)
    {
        ifds_[ifd].push_back(Entry{tag, format, count, std::move(bytes)});
        return *this;
    }
    // ASCII with its terminating NUL counted, as cameras write it.
    ExifBuilder &ascii(Ifd ifd, uint16_t tag, const std::string &text)
    {
        return raw(ifd, tag, 2, uint32_t(text.size() + 1), text + std::string(1, '\0'));
    }
    ExifBuilder &u16(Ifd ifd, uint16_t tag, uint16_t value) { return raw(ifd, tag, 3, 1, pad(short_(value))); }
    ExifBuilder &u32(Ifd ifd, uint16_t tag, uint32_t value) { return raw(ifd, tag, 4, 1, long_(value)); }
    ExifBuilder &rational(Ifd ifd, uint16_t tag, uint32_t num, uint32_t den, uint16_t format = 5)
    {
        return raw(ifd, tag, format, 1, long_(num) + long_(den));
    }
    ExifBuilder &rationals(Ifd ifd, uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>> &values,
                           uint16_t format = 5)
    {
        std::string bytes;
        for (const auto &v : values)
            bytes += long_(v.first) + long_(v.second);
        return raw(ifd, tag, format, uint32_t(values.size()), bytes);
    }
    // GPS reference letters are ASCII of count 2 ("S\0"), held in the value field.
    ExifBuilder &ref(uint16_t tag, char letter) { return raw(GpsIfd, tag, 2, 2, pad(std::string{letter, '\0'})); }
    ExifBuilder &byte(Ifd ifd, uint16_t tag, unsigned char value)
    {
        return raw(ifd, tag, 1, 1, pad(std::string(1, char(value))));
    }

    // The TIFF structure: header, IFD0, Exif IFD, GPS IFD, then the data area.
    std::string tiff() const
    {
        std::vector<Entry> ifd0 = ifds_[Ifd0];
        const bool hasExif = !ifds_[ExifIfd].empty(), hasGps = !ifds_[GpsIfd].empty();
        if (hasExif)
            ifd0.push_back(Entry{34665, 4, 1, long_(0)});
        if (hasGps)
            ifd0.push_back(Entry{34853, 4, 1, long_(0)});
        const uint32_t ifd0At = 8;
        const uint32_t exifAt = ifd0At + ifdSize(ifd0);
        const uint32_t gpsAt = exifAt + (hasExif ? ifdSize(ifds_[ExifIfd]) : 0);
        uint32_t dataAt = gpsAt + (hasGps ? ifdSize(ifds_[GpsIfd]) : 0);
        if (hasExif)
            ifd0[ifd0.size() - (hasGps ? 2 : 1)].bytes = long_(exifAt);
        if (hasGps)
            ifd0.back().bytes = long_(gpsAt);

        std::string out = intel_ ? "II" : "MM";
        out += short_(42) + long_(ifd0At);
        std::string data;
        const std::vector<Entry> *order[] = {&ifd0, &ifds_[ExifIfd], &ifds_[GpsIfd]};
        for (const std::vector<Entry> *ifd : order) {
            if (ifd != &ifd0 && ifd->empty())
                continue;
            out += short_(uint16_t(ifd->size()));
            for (const Entry &e : *ifd) {
                out += short_(e.tag) + short_(e.format) + long_(e.count);
                if (e.bytes.size() <= 4) {
                    out += pad(e.bytes);
                } else {
                    out += long_(dataAt + uint32_t(data.size()));
                    data += e.bytes;
                }
            }
            out += long_(0); // no next IFD
        }
        return out + data;
    }
    // Where the Exif and GPS IFDs start, counted from the TIFF header (as in tiff()).
    uint32_t exifIfdAt() const { return 8 + ifdSize(ifds_[Ifd0]) + 12 * pointerCount(); }
    uint32_t gpsIfdAt() const
    {
        return exifIfdAt() + (ifds_[ExifIfd].empty() ? 0 : ifdSize(ifds_[ExifIfd]));
    }

    // The APP1 body: "Exif\0\0" and the TIFF structure.
    std::string segment() const { return std::string("Exif\0\0", 6) + tiff(); }
    // A JPEG with this EXIF block as its first APP1 block.
    std::string jpeg() const { return wrapJpeg(segment()); }

    static std::string wrapJpeg(const std::string &app1Body, const std::string &before = std::string())
    {
        const size_t len = app1Body.size() + 2;
        std::string out("\xFF\xD8", 2);
        out += before;
        out += std::string("\xFF\xE1", 2) + char(len >> 8) + char(len & 0xFF) + app1Body;
        return out + std::string("\xFF\xD9", 2);
    }

    std::string short_(uint16_t v) const
    {
        return intel_ ? std::string{char(v & 0xFF), char(v >> 8)} : std::string{char(v >> 8), char(v & 0xFF)};
    }
    std::string long_(uint32_t v) const
    {
        std::string out(4, '\0');
        for (int i = 0; i < 4; ++i)
            out[intel_ ? i : 3 - i] = char((v >> (8 * i)) & 0xFF);
        return out;
    }

private:
    static std::string pad(std::string bytes)
    {
        bytes.resize(4, '\0');
        return bytes;
    }
    uint32_t pointerCount() const
    {
        return (ifds_[ExifIfd].empty() ? 0 : 1) + (ifds_[GpsIfd].empty() ? 0 : 1);
    }
    static uint32_t ifdSize(const std::vector<Entry> &entries)
    {
        return 2 + 12 * uint32_t(entries.size()) + 4;
    }

    bool intel_;
    std::vector<Entry> ifds_[3];
};

// Offsets into a JPEG built by ExifBuilder::jpeg(): the APP1 body starts after
// SOI (2), marker (2) and length (2); the TIFF header 6 bytes later.
constexpr size_t kTiffInJpeg = 2 + 2 + 2 + 6;

} // namespace ExifTest
