#pragma once
// Reads the EXIF block of a JPEG held in memory and decodes a fixed set of tags.
// A plain value: every field is reset by clear(), which parse() calls first, so
// one reader may be reused. It only reads from the buffer it is given, never past
// its end, and never throws; every problem ends in one of the result codes.

#include <cstdint>
#include <string>

namespace Vaelstor {

class ExifReader
{
public:
    enum Result : int
    {
        ExifSuccess = 0,
        ExifErrorNotJpeg = 1982,  // does not start with 0xFF 0xD8
        ExifErrorNoExif = 1983,   // no APP1 block, or it does not start with "Exif\0\0"
        ExifErrorByteOrder = 1984, // byte-order mark neither "II" nor "MM"
        ExifErrorCorrupt = 1985,  // a length, offset or count runs past the data
    };

    struct GeoComponents
    {
        double degrees = 0;
        double minutes = 0;
        double seconds = 0;
        char direction = 0; // the reference letter: 'N', 'S', 'E' or 'W'
    };

    ExifReader();

    // 0 on success, else one of the codes above.
    int parse(const unsigned char *data, unsigned length);
    int parse(const std::string &data);
    // Parses an APP1 body that starts with "Exif\0\0"; the data may run past the block.
    int parseExifSegment(const unsigned char *buf, unsigned len);
    void clear();

    bool byteOrderIntel;
    // Texts hold the tag's bytes as stored; a terminating NUL counted by the file is part of them.
    std::string imageDescription;
    std::string make;
    std::string model;
    uint16_t orientation;
    uint16_t bitsPerSample;
    std::string software;
    std::string dateTime;
    std::string dateTimeOriginal;
    std::string dateTimeDigitized;
    std::string subSecTimeOriginal;
    std::string copyright;
    double exposureTime;
    double fNumber;
    uint16_t isoSpeedRatings;
    double shutterSpeedValue;
    double exposureBiasValue;
    double subjectDistance;
    double focalLength;
    uint16_t focalLengthIn35mm;
    bool flash;
    uint16_t meteringMode;
    uint32_t imageWidth;
    uint32_t imageHeight;
    double latitude;
    double longitude;
    double altitude;
    unsigned char altitudeRef;
    GeoComponents latComponents;
    GeoComponents lonComponents;
};

} // namespace Vaelstor
