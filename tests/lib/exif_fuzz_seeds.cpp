// Writes a few well-formed EXIF JPEGs as the fuzzer's starting corpus.
#include "tests/lib/exifbuilder.h"

#include <fstream>

using namespace ExifTest;

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const std::string dir = argv[1];
    for (bool intel : {true, false}) {
        ExifBuilder b(intel);
        b.ascii(Ifd0, 271, "Acme")
            .ascii(Ifd0, 306, "2021:07:04 10:11:12")
            .rational(ExifIfd, 33434, 1, 250)
            .u32(ExifIfd, 40962, 4032)
            .ref(1, 'S')
            .rationals(GpsIfd, 2, {{31, 1}, {15, 1}, {0, 1}})
            .byte(GpsIfd, 5, 1)
            .rational(GpsIfd, 6, 50, 1);
        std::ofstream(dir + (intel ? "/seed-ii.jpg" : "/seed-mm.jpg"), std::ios::binary) << b.jpeg();
    }
    return 0;
}
