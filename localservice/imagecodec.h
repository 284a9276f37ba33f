#pragma once
// Pixel buffers and their JPEG and PNG files, for the demo photos, the
// captcha and the thumbnails. JPEG goes through libjpeg, PNG is written with
// zlib's deflate and CRC.
#include <cstdint>
#include <string>
#include <vector>

namespace LocalService {

struct RgbImage {
    RgbImage() = default;
    RgbImage(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 3, 0) {}

    void set(int x, int y, int r, int g, int b)
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return;
        uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
        p[0] = static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
        p[1] = static_cast<uint8_t>(g < 0 ? 0 : g > 255 ? 255 : g);
        p[2] = static_cast<uint8_t>(b < 0 ? 0 : b > 255 ? 255 : b);
    }
    const uint8_t* at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 3]; }

    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // RGB, row by row
};

// exifApp1 is the body of an APP1 segment ("Exif\0\0" and the TIFF data);
// when given it is written right after the start-of-image marker, where
// readers look for it. Throws std::runtime_error when libjpeg fails.
std::string encodeJpeg(const RgbImage& image, int quality, const std::string& exifApp1 = std::string());

// Decodes with libjpeg's DCT scaling, choosing the smallest scale that is
// still at least minWidth x minHeight. False for data that is not a JPEG.
bool decodeJpeg(const std::string& data, int minWidth, int minHeight, RgbImage& out);

// Nearest-neighbour scaling that keeps the proportions and fits the box.
RgbImage scaleToFit(const RgbImage& image, int maxWidth, int maxHeight);

std::string encodePng(const RgbImage& image);

} // namespace LocalService
