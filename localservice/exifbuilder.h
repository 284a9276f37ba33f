#pragma once
// Builds the EXIF block of a camera JPEG: IFD0 (make, model, orientation,
// date), the Exif IFD (exposure, aperture, ISO, flash, focal length, pixel
// size, original date) and, when wanted, the GPS IFD; in either byte order.
#include <cstdint>
#include <string>

namespace LocalService {

struct ExifFields {
    bool bigEndian = false;
    std::string make;
    std::string model;
    std::string dateTime; // "YYYY:MM:DD HH:MM:SS"
    uint16_t orientation = 1;
    uint32_t exposureNum = 1, exposureDen = 125;
    uint32_t fNumberNum = 28, fNumberDen = 10;
    uint16_t iso = 100;
    bool flash = false;
    uint32_t focalNum = 4150, focalDen = 1000;
    uint32_t width = 0, height = 0;
    bool hasGps = false;
    double latitude = 0;  // negative: south
    double longitude = 0; // negative: west
    double altitude = 0;  // negative: below sea level
};

// The APP1 body: "Exif\0\0" followed by the TIFF structure.
std::string buildExifApp1(const ExifFields& fields);

} // namespace LocalService
