/*
 * Makes the sign-in captcha. randomCode picks characters from a fixed set, and render draws each
 * one from a 5×7 bitmap scaled four times into a 150×50 image, which it returns as a JPEG at
 * quality 85. The position jitter and the crossing lines all come from one buffer of random bytes
 * taken for each render.
 */
#include "captchaimage.h"

#include "imagecodec.h"
#include "servicecrypto.h"

#include <array>
#include <map>

namespace LocalService {

namespace {

// sizeof minus one below counts these 19 characters without the terminating NUL.
const char kCharset[] = "ACEFHKMNPRTWXY34679";

// Seven rows of five pixels per character, the top bit of each row on the left.
const std::map<char, std::array<uint8_t, 7>>& glyphs()
{
    static const std::map<char, std::array<uint8_t, 7>> g = {
        {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
        {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
        {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
        {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
        {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
        {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x1B, 0x11}},
        {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}}, {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}},
        {'3', {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E}}, {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
        {'6', {0x0E, 0x10, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
        {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E}},
    };
    return g;
}

} // namespace

std::string CaptchaImage::randomCode(int length)
{
    const std::string bytes = randomBytes(static_cast<size_t>(length));
    std::string code;
    for (unsigned char b : bytes)
        code += kCharset[b % (sizeof kCharset - 1)];
    return code;
}

std::string CaptchaImage::render(const std::string& code)
{
    const int scale = 4, width = 150, height = 50;
    RgbImage img(width, height);
    // The first code.size() bytes jitter x, the next code.size() jitter y, and the bytes from 2 ×
    // code.size() onward set the line ends; the 64 extra bytes keep those reads inside the buffer.
    const std::string noise = randomBytes(64 + code.size() * 2);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.set(x, y, 235 - y / 4, 238 - x / 20, 228);
    for (size_t i = 0; i < code.size(); ++i) {
        const auto glyph = glyphs().find(code[i]);
        // A character without a glyph leaves a gap but still takes its 34-pixel slot.
        if (glyph == glyphs().end())
            continue;
        // Slots start at x 12, 34 pixels apart, each moved right by 0 to 5 pixels; y starts
        // between 6 and 15.
        const int x0 = 12 + static_cast<int>(i) * 34 + static_cast<unsigned char>(noise[i]) % 6;
        const int y0 = 6 + static_cast<unsigned char>(noise[i + code.size()]) % 10;
        // Each character gets its own colour; the first is (30, 40, 105) and the fourth (105, 40,
        // 68).
        const int shade = 30 + static_cast<int>(i) * 25;
        // 0x10 >> col tests the bits from left to right; each set bit becomes a 4×4 block, and row
        // / 3 shifts rows 3 to 5 right by one pixel and row 6 by two, which slants the glyph.
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (glyph->second[row] & (0x10 >> col))
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx)
                            img.set(x0 + col * scale + dx + row / 3, y0 + row * scale + dy, shade, 40, 120 - shade / 2);
    }
    // A few thin lines across the text keep it from being a plain bitmap font.
    for (int line = 0; line < 4; ++line) {
        // ya and yb are the line's heights at the left and right edges; the loop interpolates
        // between them across the width.
        const int ya = static_cast<unsigned char>(noise[2 * code.size() + line]) % height;
        const int yb = static_cast<unsigned char>(noise[2 * code.size() + line + 8]) % height;
        for (int x = 0; x < width; ++x)
            img.set(x, ya + (yb - ya) * x / width, 120, 120, 140);
    }
    return encodeJpeg(img, 85);
}

} // namespace LocalService
