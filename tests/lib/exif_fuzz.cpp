// libFuzzer target for the EXIF reader: any bytes must give one of the result
// codes, never a read outside the buffer (run under AddressSanitizer).
#include "libvaelstor/gallery/exifjsoninfo.h"
#include "libvaelstor/gallery/exifreader.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    // An exact copy, so that any read past the end hits the sanitizer's red zone.
    unsigned char *copy = static_cast<unsigned char *>(std::malloc(size ? size : 1));
    std::copy(data, data + size, copy);
    Vaelstor::ExifReader reader;
    const int code = reader.parse(copy, unsigned(size));
    if (code != 0 && (code < 1982 || code > 1985))
        std::abort();
    // Straight into the APP1 body parser too, which must hold up on its own.
    reader.parseExifSegment(copy, unsigned(size));
    std::free(copy);
    Vaelstor::exifToJsonInfo(std::string(reinterpret_cast<const char *>(data), size));
    return 0;
}
