/*
 * Pulls a fixed set of EXIF tags out of a JPEG held in memory. parse checks the JPEG start marker,
 * finds the first APP1 marker pair and hands everything after its length bytes to
 * parseExifSegment. parseExifSegment checks the "Exif" and TIFF headers, then reads IFD0, and
 * after it the Exif sub-IFD and GPS IFD whose offsets IFD0 gives. Segment holds the bytes, the
 * TIFF start and the byte order, and decodes 16-bit, 32-bit and rational values; IfdEntry uses it
 * to decode one 12-byte entry. clear resets every field once the start marker is seen, so values
 * from an earlier file do not leak into a later parse.
 */
#include "libvaelstor/gallery/exifreader.h"

#include <cstring>

namespace Vaelstor {

namespace {

// Positions are 64-bit so that an offset read from the file plus a length can never
// wrap around: a position outside the data always fails its bounds check.
struct Segment
{
    const unsigned char *data;
    uint64_t len;
    uint64_t tiff; // start of the TIFF header; IFD offsets count from here
    // True for "II" (little-endian), false for "MM"; set by parseExifSegment before any value is
    // read.
    bool intel;

    // Callers have checked that the bytes lie inside the data.
    uint16_t u16(uint64_t pos) const
    {
        // Each byte is promoted to int before the shift, so the high byte keeps its bits; the cast
        // keeps the low 16.
        return intel ? uint16_t(data[pos] | (data[pos + 1] << 8)) : uint16_t((data[pos] << 8) | data[pos + 1]);
    }
    uint32_t u32(uint64_t pos) const
    {
        if (intel)
            return uint32_t(data[pos]) | (uint32_t(data[pos + 1]) << 8) | (uint32_t(data[pos + 2]) << 16) |
                   (uint32_t(data[pos + 3]) << 24);
        return (uint32_t(data[pos]) << 24) | (uint32_t(data[pos + 1]) << 16) | (uint32_t(data[pos + 2]) << 8) |
               uint32_t(data[pos + 3]);
    }
    // A rational whose 8 bytes are not all inside the data reads as 0, and so does
    // one with a zero denominator.
    double rational(uint64_t pos) const
    {
        // pos is 64-bit, so for example a tiff of 6 plus an offset of 0xFFFFFFF8 gives 4294967294,
        // which fails this check instead of wrapping to a small position.
        if (pos + 8 > len)
            return 0;
        const double numerator = u32(pos);
        const double denominator = u32(pos + 4);
        // Both parts are whole numbers held in doubles, so this is a test for a zero denominator.
        if (denominator < 1e-20)
            return 0;
        return numerator / denominator;
    }
};

// The TIFF value types this reader tells apart; any other format marks the entry as unknown.
enum Format : uint16_t
{
    FormatByte = 1,
    FormatAscii = 2,
    FormatShort = 3,
    FormatLong = 4,
    FormatRational = 5,
    FormatUndefined = 7,
    FormatSLong = 9,
    FormatSRational = 10,
};

// One 12-byte IFD entry while it is decoded.
struct IfdEntry
{
    uint16_t tag = 0;
    uint16_t format = 0;
    uint32_t valueField = 0; // the last four bytes as one number in the file's byte order
    uint32_t count = 0;
    // The fields below hold the decoded value; parse fills only the one that matches format.
    std::string text;
    uint16_t shortValue = 0;
    uint32_t longValue = 0;
    double rationalValue = 0;
    unsigned char byteValue = 0;

    // The caller has checked that the 12 bytes at p lie inside the data.
    void parse(const Segment &s, uint64_t p)
    {
        tag = s.u16(p);
        format = s.u16(p + 2);
        count = s.u32(p + 4);
        valueField = s.u32(p + 8);
        switch (format) {
        case FormatByte:
            byteValue = s.data[p + 8];
            break;
        case FormatAscii:
            // Up to four characters sit in the value field itself. Longer text lies at the offset
            // the field gives, counted from the TIFF start, and stays empty when it would run past
            // the data.
            if (count <= 4) {
                text.assign(reinterpret_cast<const char *>(s.data + p + 8), count);
            } else {
                const uint64_t at = s.tiff + valueField;
                if (at + count <= s.len)
                    text.assign(reinterpret_cast<const char *>(s.data + at), count);
            }
            break;
        case FormatShort:
            // Only the first short of the value field is read, whatever count says.
            shortValue = s.u16(p + 8);
            break;
        case FormatLong:
            longValue = valueField;
            break;
        case FormatRational:
            // A rational needs 8 bytes and never fits in the field, so the field is always an
            // offset; only the first of count rationals is read.
            rationalValue = s.rational(s.tiff + valueField);
            break;
        case FormatUndefined:
        case FormatSLong:
        case FormatSRational:
            break;
        default:
            tag = 0xFF; // no handler matches an entry of an unknown format
            break;
        }
    }
};

// Reads three rationals at the offset valueField gives and folds them into decimal degrees; for
// example, 48, 51 and 29.5 give 48 + 0.85 + 0.008194, about 48.858194. The sign flips here only
// when the reference tag was already read.
void readGeo(const Segment &s, uint32_t valueField, ExifReader::GeoComponents &geo, double &coordinate,
             char negative)
{
    const uint64_t at = s.tiff + valueField;
    geo.degrees = s.rational(at);
    geo.minutes = s.rational(at + 8);
    geo.seconds = s.rational(at + 16);
    coordinate = geo.degrees + geo.minutes / 60 + geo.seconds / 3600;
    if (geo.direction == negative)
        coordinate = -coordinate;
}

} // namespace

ExifReader::ExifReader()
{
    // A reader that never parsed reads as a file with no tags.
    clear();
}

void ExifReader::clear()
{
    byteOrderIntel = false;
    imageDescription.clear();
    make.clear();
    model.clear();
    orientation = 0;
    bitsPerSample = 0;
    software.clear();
    dateTime.clear();
    dateTimeOriginal.clear();
    dateTimeDigitized.clear();
    subSecTimeOriginal.clear();
    copyright.clear();
    exposureTime = 0;
    fNumber = 0;
    isoSpeedRatings = 0;
    shutterSpeedValue = 0;
    exposureBiasValue = 0;
    subjectDistance = 0;
    focalLength = 0;
    focalLengthIn35mm = 0;
    flash = false;
    meteringMode = 0;
    imageWidth = 0;
    imageHeight = 0;
    latitude = 0;
    longitude = 0;
    altitude = 0;
    altitudeRef = 0;
    latComponents = GeoComponents();
    lonComponents = GeoComponents();
}

int ExifReader::parse(const std::string &data)
{
    return parse(reinterpret_cast<const unsigned char *>(data.data()), unsigned(data.size()));
}

int ExifReader::parse(const unsigned char *data, unsigned length)
{
    // A null pointer, or three bytes or fewer, counts as no EXIF.
    if (!data || length <= 3)
        return ExifErrorNoExif;
    if (data[0] != 0xFF || data[1] != 0xD8)
        return ExifErrorNotJpeg;
    // The fields are reset only after the start marker check, so the two failures above leave the
    // previous parse's values in place.
    clear();

    // Only the first 0xFF 0xE1 byte pair counts, wherever it lies.
    uint64_t i = 0;
    // The scan stops at length-1 when no pair is found, and then i+4 > length ends the parse with
    // no EXIF.
    while (i < uint64_t(length) - 1 && !(data[i] == 0xFF && data[i + 1] == 0xE1))
        ++i;
    if (i + 4 > length)
        return ExifErrorNoExif;

    // The two big-endian bytes after the marker give the block length, which counts those two
    // bytes; for example, 0x01 0x2C gives 300.
    const uint64_t blockLength = (uint64_t(data[i + 2]) << 8) | data[i + 3];
    // The 2 length bytes, the 6-byte Exif header and the 8-byte TIFF header need at least 16.
    if (i + 2 + blockLength > length || blockLength <= 15)
        return ExifErrorCorrupt;
    // The segment runs to the end of the data, not to the end of the APP1 block.
    return parseExifSegment(data + i + 4, unsigned(length - i - 4));
}

int ExifReader::parseExifSegment(const unsigned char *buf, unsigned len)
{
    static const unsigned char header[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (!buf || len <= 5 || std::memcmp(buf, header, 6) != 0)
        return ExifErrorNoExif;

    // The TIFF header starts right after the 6-byte Exif header; intel is settled just below.
    Segment s{buf, len, 6, false};
    const uint64_t tiff = s.tiff;
    if (tiff + 8 > s.len)
        return ExifErrorCorrupt;
    if (buf[tiff] == 'I' && buf[tiff + 1] == 'I')
        s.intel = true;
    else if (buf[tiff] == 'M' && buf[tiff + 1] == 'M')
        s.intel = false;
    else
        return ExifErrorByteOrder;
    byteOrderIntel = s.intel;
    // 42 is the TIFF magic number, read in the byte order just found.
    if (s.u16(tiff + 2) != 42)
        return ExifErrorCorrupt;

    // IFD offsets count from the TIFF start; for example, an offset of 8 puts IFD0 at segment byte
    // 14, right after the TIFF header.
    const uint64_t ifd0 = tiff + s.u32(tiff + 4);
    if (ifd0 >= s.len || ifd0 + 2 > s.len)
        return ExifErrorCorrupt;
    uint64_t count = s.u16(ifd0);
    // The count, the entries and the next-IFD offset must fit.
    if (ifd0 + 6 + 12 * count > s.len)
        return ExifErrorCorrupt;

    // Starting at len makes the bounds checks below skip an IFD that IFD0 never names.
    uint64_t exifIfd = s.len; // absent until IFD0 names it
    uint64_t gpsIfd = s.len;
    for (uint64_t k = 0; k < count; ++k) {
        IfdEntry e;
        e.parse(s, ifd0 + 2 + 12 * k);
        // Each tag is taken only in its expected format, so an entry of another or an unknown
        // format leaves its field as cleared. A tag that appears twice keeps its last value.
        switch (e.tag) {
        case 258:
            if (e.format == FormatShort)
                bitsPerSample = e.shortValue;
            break;
        case 270:
            if (e.format == FormatAscii)
                imageDescription = e.text;
            break;
        case 271:
            if (e.format == FormatAscii)
                make = e.text;
            break;
        case 272:
            if (e.format == FormatAscii)
                model = e.text;
            break;
        case 274:
            if (e.format == FormatShort)
                orientation = e.shortValue;
            break;
        case 305:
            if (e.format == FormatAscii)
                software = e.text;
            break;
        case 306:
            if (e.format == FormatAscii)
                dateTime = e.text;
            break;
        case 33432:
            if (e.format == FormatAscii)
                copyright = e.text;
            break;
        // The pointer tags are taken whatever their format, as raw offsets from the TIFF start.
        case 34665:
            exifIfd = tiff + e.valueField;
            break;
        case 34853:
            gpsIfd = tiff + e.valueField;
            break;
        default:
            break;
        }
    }

    // A missing or out-of-range Exif IFD is skipped without error, and parsing goes on to the GPS
    // IFD.
    if (exifIfd + 4 <= s.len) {
        count = s.u16(exifIfd);
        if (exifIfd + 6 + 12 * count > s.len)
            return ExifErrorCorrupt;
        for (uint64_t k = 0; k < count; ++k) {
            IfdEntry e;
            e.parse(s, exifIfd + 2 + 12 * k);
            switch (e.tag) {
            case 36867:
                if (e.format == FormatAscii)
                    dateTimeOriginal = e.text;
                break;
            case 36868:
                if (e.format == FormatAscii)
                    dateTimeDigitized = e.text;
                break;
            case 37521:
                if (e.format == FormatAscii)
                    subSecTimeOriginal = e.text;
                break;
            case 33434:
                if (e.format == FormatRational)
                    exposureTime = e.rationalValue;
                break;
            case 33437:
                if (e.format == FormatRational)
                    fNumber = e.rationalValue;
                break;
            case 34855:
                if (e.format == FormatShort)
                    isoSpeedRatings = e.shortValue;
                break;
            case 37377:
                if (e.format == FormatRational)
                    shutterSpeedValue = e.rationalValue;
                break;
            case 37380:
                if (e.format == FormatRational)
                    exposureBiasValue = e.rationalValue;
                break;
            case 37382:
                if (e.format == FormatRational)
                    subjectDistance = e.rationalValue;
                break;
            case 37386:
                if (e.format == FormatRational)
                    focalLength = e.rationalValue;
                break;
            case 41989:
                if (e.format == FormatShort)
                    focalLengthIn35mm = e.shortValue;
                break;
            case 37385:
                // Set from all four bytes of the value field, not from the decoded short.
                if (e.format == FormatShort)
                    flash = e.valueField != 0;
                break;
            case 37383:
                if (e.format == FormatShort)
                    meteringMode = e.shortValue;
                break;
            // The width is accepted as either a long or a short; the height below works the same
            // way.
            case 40962:
                if (e.format == FormatLong)
                    imageWidth = e.longValue;
                else if (e.format == FormatShort)
                    imageWidth = e.shortValue;
                break;
            case 40963:
                if (e.format == FormatLong)
                    imageHeight = e.longValue;
                else if (e.format == FormatShort)
                    imageHeight = e.shortValue;
                break;
            default:
                break;
            }
        }
    }

    // A GPS IFD that IFD0 does not name, or whose offset leaves fewer than 4 bytes, is skipped,
    // and the parse succeeds. One whose entries overrun the data fails the parse, though the
    // fields above are already set.
    if (gpsIfd + 4 > s.len)
        return ExifSuccess;
    count = s.u16(gpsIfd);
    if (gpsIfd + 6 + 12 * count > s.len)
        return ExifErrorCorrupt;
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t p = gpsIfd + 2 + 12 * k;
        // GPS entries are decoded inline, not through IfdEntry.
        const uint16_t tag = s.u16(p);
        const uint16_t format = s.u16(p + 2);
        const uint32_t entryCount = s.u32(p + 4);
        const uint32_t valueField = s.u32(p + 8);
        // For the reference tags, the letter or flag is the first byte of the value field.
        const unsigned char firstByte = buf[p + 8];
        // The sign comes out right whichever of a value and its reference comes first.
        switch (tag) {
        case 1:
            // Any byte is stored as the direction; only 'S' here, or 'W' for longitude, makes the
            // coordinate negative.
            latComponents.direction = char(firstByte);
            if (latComponents.direction == 'S')
                latitude = -latitude;
            break;
        case 2:
            // Only three rationals (degrees, minutes, seconds) are read; any other count or format
            // leaves the latitude 0. The longitude below works the same way.
            if (format == FormatRational && entryCount == 3)
                readGeo(s, valueField, latComponents, latitude, 'S');
            break;
        case 3:
            lonComponents.direction = char(firstByte);
            if (lonComponents.direction == 'W')
                longitude = -longitude;
            break;
        case 4:
            if (format == FormatRational && entryCount == 3)
                readGeo(s, valueField, lonComponents, longitude, 'W');
            break;
        case 5:
            // A reference of 1 makes the altitude negative.
            altitudeRef = firstByte;
            if (altitudeRef == 1)
                altitude = -altitude;
            break;
        case 6:
            if (format == FormatRational) {
                // A single rational read at the offset, negated when the reference has already
                // been seen.
                altitude = s.rational(tiff + valueField);
                if (altitudeRef == 1)
                    altitude = -altitude;
            }
            break;
        default:
            break;
        }
    }
    return ExifSuccess;
}

} // namespace Vaelstor
