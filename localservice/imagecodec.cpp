/*
 * Converts RgbImage buffers to and from JPEG through libjpeg, scales images by nearest neighbour,
 * and writes PNG files itself with zlib's deflate and CRC-32. Both libjpeg paths set up a
 * JpegError handler and arm its setjmp point before any other libjpeg call, so a library error
 * comes back as false. encodeJpeg turns that false into an exception and frees the memory buffer
 * libjpeg allocated in either case. The PNG writer builds the signature and the IHDR, IDAT and
 * IEND chunks, each with a big-endian length and a CRC.
 */
#include "imagecodec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>
#include <zlib.h>

namespace LocalService {

namespace {

// libjpeg ends the process on an error unless the handler jumps back out.
struct JpegError {
    // Must stay the first member: libjpeg keeps only the jpeg_error_mgr pointer, and onJpegError
    // casts it back to the whole struct to reach the jump buffer.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void onJpegError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Swallows the warnings and trace text that the standard manager would print to stderr.
void onJpegMessage(j_common_ptr) {}

// Returns false when libjpeg failed; the output buffer is released either way.
bool compress(const RgbImage& image, int quality, const std::string& exif, unsigned char** buffer,
              unsigned long* size)
{
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onJpegError;
    err.mgr.output_message = onJpegMessage;
    // setjmp returns nonzero when onJpegError jumps back; the compressor is then destroyed, and
    // the caller still frees whatever jpeg_mem_dest had put into buffer.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // A camera file starts with its EXIF block, not with a JFIF header.
    if (!exif.empty())
        cinfo.write_JFIF_header = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    // The APP1 marker has to be written after jpeg_start_compress and before the first scanline,
    // which puts it right after SOI when no JFIF header is written.
    if (!exif.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                          static_cast<unsigned>(exif.size()));
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg takes a non-const row pointer but only reads input rows, so the image's row is
        // passed without a copy.
        JSAMPROW row = const_cast<JSAMPROW>(image.at(0, static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

bool decompress(const std::string& data, int minWidth, int minHeight, RgbImage& out)
{
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onJpegError;
    err.mgr.output_message = onJpegMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = JCS_RGB;
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1;
    // Tries denominators 8, 4 and 2 and keeps the first whose reduced size still meets both
    // minimums; if none does, the scale stays 1/1. Example: 4000x3000 with a 600x600 minimum fails
    // at 8 (500x375) and takes 4 (1000x750).
    for (unsigned denom = 8; denom > 1; denom /= 2) {
        if (static_cast<int>(cinfo.image_width / denom) >= minWidth
            && static_cast<int>(cinfo.image_height / denom) >= minHeight) {
            cinfo.scale_denom = denom;
            break;
        }
    }
    jpeg_start_decompress(&cinfo);
    // Rows are copied into out at three bytes per pixel, so any other component count is refused.
    if (cinfo.output_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    out = RgbImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &out.pixels[static_cast<size_t>(cinfo.output_scanline) * out.width * 3];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

void putBig32(std::string& out, uint32_t v)
{
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

void pngChunk(std::string& out, const char* type, const std::string& data)
{
    putBig32(out, static_cast<uint32_t>(data.size()));
    // The CRC covers the four type letters and the data, not the length field.
    const std::string body = std::string(type, 4) + data;
    out += body;
    putBig32(out, static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(body.data()),
                                              static_cast<uInt>(body.size()))));
}

} // namespace

std::string encodeJpeg(const RgbImage& image, int quality, const std::string& exifApp1)
{
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = compress(image, quality, exifApp1, &buffer, &size);
    // The bytes are copied out before the free, because the buffer comes from libjpeg's memory
    // destination.
    std::string out = ok ? std::string(reinterpret_cast<char*>(buffer), size) : std::string();
    std::free(buffer);
    if (!ok)
        throw std::runtime_error("JPEG encoding failed");
    return out;
}

bool decodeJpeg(const std::string& data, int minWidth, int minHeight, RgbImage& out)
{
    // Refuses anything that does not start with the SOI marker FF D8 before libjpeg sees it.
    if (data.size() < 4 || static_cast<unsigned char>(data[0]) != 0xFF || static_cast<unsigned char>(data[1]) != 0xD8)
        return false;
    return decompress(data, minWidth, minHeight, out);
}

RgbImage scaleToFit(const RgbImage& image, int maxWidth, int maxHeight)
{
    if (image.width <= 0 || image.height <= 0)
        return image;
    // The factor is capped at 1, so images only shrink. Example: 4000x3000 into 160x160 gives f
    // 0.04 and a 160x120 result, and output column x samples source column x*25.
    const double f = std::min(1.0, std::min(static_cast<double>(maxWidth) / image.width,
                                            static_cast<double>(maxHeight) / image.height));
    // Each side keeps at least one pixel, so a very thin image still gives a usable buffer.
    const int w = std::max(1, static_cast<int>(image.width * f));
    const int h = std::max(1, static_cast<int>(image.height * f));
    RgbImage out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = image.at(x * image.width / w, y * image.height / h);
            out.set(x, y, p[0], p[1], p[2]);
        }
    return out;
}

std::string encodePng(const RgbImage& image)
{
    std::string raw;
    raw.reserve(static_cast<size_t>(image.height) * (image.width * 3 + 1));
    for (int y = 0; y < image.height; ++y) {
        // Every PNG scanline begins with a filter-type byte, and 0 stores the row's bytes
        // unchanged.
        raw += '\0'; // filter type: none
        raw.append(reinterpret_cast<const char*>(image.at(0, y)), static_cast<size_t>(image.width) * 3);
    }
    // compressBound is the largest deflate output for this input, so compress2 has room; it then
    // writes the real length into packedSize for the resize.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 9) != Z_OK)
        throw std::runtime_error("PNG compression failed");
    packed.resize(packedSize);

    std::string header;
    putBig32(header, static_cast<uint32_t>(image.width));
    putBig32(header, static_cast<uint32_t>(image.height));
    header += '\x08'; // bit depth
    header += '\x02'; // colour type RGB
    // Compression, filter and interlace method bytes, all 0: deflate, the standard filter set, no
    // interlacing.
    header += std::string(3, '\0');

    std::string out("\x89PNG\r\n\x1a\n", 8);
    pngChunk(out, "IHDR", header);
    pngChunk(out, "IDAT", packed);
    pngChunk(out, "IEND", std::string());
    return out;
}

} // namespace LocalService
