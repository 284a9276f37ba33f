#pragma once
// The optional EXIF fields of an upload, sent under "exifInfo" of the upload query.
// Each field is absent until set; the JSON key is the field name.

#include <cstdint>
#include <optional>
#include <string>

namespace Vaelstor {

struct ExifJsonInfo
{
    std::optional<std::string> model;
    std::optional<std::string> make;
    std::optional<std::string> dateTime;
    std::optional<int64_t> imageLength;
    std::optional<int64_t> imageWidth;
    std::optional<int64_t> orientation;
    std::optional<int64_t> whiteBalance;
    std::optional<std::string> focalLength;
    std::optional<int64_t> flash;
    std::optional<std::string> exposureTime;
    std::optional<std::string> ISOSpeedRatings;
    std::optional<std::string> GPSProcessingMethod;
    std::optional<std::string> GPSDateStamp;
    std::optional<std::string> GPSTimeStamp;
    std::optional<std::string> GPSLongitude;
    std::optional<std::string> GPSLongitudeRef;
    std::optional<std::string> GPSLatitude;
    std::optional<std::string> GPSLatitudeRef;
    std::optional<std::string> GPSAltitude;
    std::optional<int64_t> GPSAltitudeRef;
    std::optional<std::string> FNumber;
};

// Reads the EXIF block of a whole JPEG file held in memory; empty when the reader
// reports any failure. Pure function, any thread.
std::optional<ExifJsonInfo> exifToJsonInfo(const std::string &file);

} // namespace Vaelstor
