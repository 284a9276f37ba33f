// The EXIF reader over hand-built blocks: one table of cases, each run in both
// byte orders, plus the JSON fields an upload derives from the record.
#include "libvaelstor/gallery/exifjsoninfo.h"
#include "libvaelstor/gallery/exifreader.h"
#include "tests/lib/exifbuilder.h"

#include <gtest/gtest.h>

#include <functional>

using Vaelstor::ExifReader;
using namespace ExifTest;

namespace {

// Runs ExifReader over JPEGs built with ExifBuilder, with patch overwriting bytes in place for the
// corrupt cases. Each kCases entry builds its bytes for a byte order, names the code parse must
// return and may check the record. The parameterised test runs every entry once with little-endian
// and once with big-endian data. Expected codes are 0 on success, 1982 for data that is not a
// JPEG, 1983 when no EXIF block is found, 1984 for an unknown byte order and 1985 for cut or
// out-of-range structure. Further tests compare both byte orders, check that a reused reader drops
// old fields, and check what exifToJsonInfo derives.
std::string patch(std::string data, size_t at, const std::string &bytes)
{
    // The replaced span has the same length as the new bytes, so the size and every later offset
    // stay as built.
    data.replace(at, bytes.size(), bytes);
    return data;
}

// A record with every field the reader knows, used by several cases.
ExifBuilder fullRecord(bool intel)
{
    // Values are chosen to convert exactly, e.g. 1/250 gives 0.004 and 415/100 gives 4.15. The
    // eight IFD0 entries fix where the pointer entries fall.
    ExifBuilder b(intel);
    b.ascii(Ifd0, 270, "A quiet harbour")
        .ascii(Ifd0, 271, "Acme")
        .ascii(Ifd0, 272, "Lens-o-matic 3000")
        .u16(Ifd0, 274, 6)
        .u16(Ifd0, 258, 8)
        .ascii(Ifd0, 305, "Darkroom 2.1")
        .ascii(Ifd0, 306, "2021:07:04 10:11:12")
        .ascii(Ifd0, 33432, "(c) nobody")
        .rational(ExifIfd, 33434, 1, 250)
        .rational(ExifIfd, 33437, 28, 10)
        .u16(ExifIfd, 34855, 400)
        .ascii(ExifIfd, 36867, "2021:07:04 10:11:10")
        .ascii(ExifIfd, 36868, "2021:07:04 10:11:11")
        .rational(ExifIfd, 37377, 8, 1)
        .rational(ExifIfd, 37380, 1, 3)
        .rational(ExifIfd, 37382, 5, 2)
        .u16(ExifIfd, 37383, 5)
        .u16(ExifIfd, 37385, 1)
        .rational(ExifIfd, 37386, 415, 100)
        .ascii(ExifIfd, 37521, "42")
        .u32(ExifIfd, 40962, 4032)
        .u16(ExifIfd, 40963, 3024)
        .u16(ExifIfd, 41989, 26)
        .ref(1, 'N')
        .rationals(GpsIfd, 2, {{31, 1}, {14, 1}, {625, 10000}})
        .ref(3, 'E')
        .rationals(GpsIfd, 4, {{121, 1}, {30, 1}, {0, 1}})
        .byte(GpsIfd, 5, 0)
        .rational(GpsIfd, 6, 1234, 10);
    return b;
}

struct Case
{
    const char *name;
    // Builds the input for the given byte order; cases that ignore the flag run the same bytes
    // twice.
    std::function<std::string(bool intel)> data;
    int code;
    // Null when only the return code is checked.
    std::function<void(const ExifReader &)> check;
};

// Lets gtest print a case by its name rather than as raw bytes.
std::ostream &operator<<(std::ostream &out, const Case &c)
{
    return out << c.name;
}

const Case kCases[] = {
    {"pngIsNotJpeg", [](bool) { return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16); }, 1982, nullptr},
    {"emptyData", [](bool) { return std::string(); }, 1983, nullptr},
    {"threeBytes", [](bool) { return std::string("\xFF\xD8\xFF", 3); }, 1983, nullptr},
    {"jpegWithoutApp1", [](bool) { return std::string("\xFF\xD8\xFF\xDB\x00\x04\x00\x00\xFF\xD9", 10); }, 1983,
     nullptr},
    {"markerWithoutRoomForLength", [](bool) { return std::string("\xFF\xD8\x00\xFF\xE1\x00", 6); }, 1983, nullptr},
    {"firstApp1IsNotExif",
     [](bool intel) {
         const std::string other("Other\0metadata block", 20);
         // The length byte is the body size plus its own two bytes, 22 here. A 1983 even with a
         // valid EXIF block after it shows that only the first APP1 block is tried.
         std::string before = std::string("\xFF\xE1\x00", 3) + char(other.size() + 2) + other;
         return ExifBuilder::wrapJpeg(fullRecord(intel).segment(), before);
     },
     1983, nullptr},
    {"markerBytesInsideEarlierBlock",
     [](bool intel) {
         // An APP0 block whose payload happens to hold 0xFF 0xE1 before the real EXIF block.
         std::string payload = std::string("\xFF\xE1\x00\x10", 4) + "JUNKJUNKJUNKJUNK";
         // The expected 1983 means the 0xFF 0xE1 inside the payload is taken as the first APP1
         // block. Its length 16 is the smallest not refused as too short, and its body is not
         // Exif.
         std::string before = std::string("\xFF\xE0\x00", 3) + char(payload.size() + 2) + payload;
         return ExifBuilder::wrapJpeg(fullRecord(intel).segment(), before);
     },
     1983, nullptr},
    {"app1LengthBelow16",
     [](bool intel) { return patch(fullRecord(intel).jpeg(), 4, std::string("\x00\x0F", 2)); }, 1985, nullptr},
    {"app1LengthPastData",
     [](bool intel) { return patch(fullRecord(intel).jpeg(), 4, std::string("\xFF\xFF", 2)); }, 1985, nullptr},
    {"unknownByteOrder", [](bool intel) { return patch(fullRecord(intel).jpeg(), kTiffInJpeg, "IM"); }, 1984,
     nullptr},
    {"tiffHeaderCut", [](bool) { return ExifBuilder::wrapJpeg(std::string("Exif\0\0II*\0", 10)); }, 1985, nullptr},
    {"magicNot42",
     [](bool intel) {
         ExifBuilder b(intel);
         // A builder of the same byte order writes 43 in place of the 42 at TIFF offset 2.
         return patch(fullRecord(intel).jpeg(), kTiffInJpeg + 2, b.short_(43));
     },
     1985, nullptr},
    {"ifd0OffsetWrapsAround",
     [](bool intel) {
         ExifBuilder b(intel);
         // Added to 8 in 32 bits this offset wraps to 0, so a bounds check made on such a sum
         // would pass it.
         return patch(fullRecord(intel).jpeg(), kTiffInJpeg + 4, b.long_(0xFFFFFFF8));
     },
     1985, nullptr},
    {"ifd0CountPastData",
     [](bool intel) {
         ExifBuilder b(intel);
         // TIFF offset 8 is IFD0's entry count; 65535 entries of 12 bytes run far past the data.
         return patch(fullRecord(intel).jpeg(), kTiffInJpeg + 8, b.short_(0xFFFF));
     },
     1985, nullptr},
    {"exifIfdCountPastDataKeepsIfd0",
     [](bool intel) {
         ExifBuilder b = fullRecord(intel);
         // Fields read from IFD0 before the bad Exif count survive, although parse returns 1985.
         return patch(b.jpeg(), kTiffInJpeg + b.exifIfdAt(), b.short_(0xFFFF));
     },
     1985,
     [](const ExifReader &r) {
         EXPECT_EQ(r.make, std::string("Acme\0", 5));
         EXPECT_EQ(r.exposureTime, 0);
         EXPECT_EQ(r.latitude, 0); // GPS is not read after a corrupt Exif IFD
     }},
    {"gpsIfdCountPastDataKeepsExif",
     [](bool intel) {
         ExifBuilder b = fullRecord(intel);
         // Corrupting the GPS count instead leaves the Exif values, 1/250 giving 0.004.
         return patch(b.jpeg(), kTiffInJpeg + b.gpsIfdAt(), b.short_(0xFFFF));
     },
     1985, [](const ExifReader &r) { EXPECT_DOUBLE_EQ(r.exposureTime, 0.004); }},
    {"pointersPastDataAreSkipped",
     [](bool intel) {
         ExifBuilder b(intel);
         // The pointers are written as ordinary LONG entries; tiff() adds none because the Exif
         // and GPS IFDs are empty. Code 0 means a pointer past the data is skipped, not an error.
         b.ascii(Ifd0, 271, "Acme").u32(Ifd0, 34665, 0xFFFFFF00).u32(Ifd0, 34853, 0x7FFFFFF0);
         return b.jpeg();
     },
     0, [](const ExifReader &r) { EXPECT_EQ(r.make, std::string("Acme\0", 5)); }},
    {"fullRecord", [](bool intel) { return fullRecord(intel).jpeg(); }, 0,
     [](const ExifReader &r) {
         EXPECT_EQ(r.imageDescription, std::string("A quiet harbour\0", 16));
         EXPECT_EQ(r.model, std::string("Lens-o-matic 3000\0", 18));
         EXPECT_EQ(r.orientation, 6);
         EXPECT_EQ(r.bitsPerSample, 8);
         EXPECT_EQ(r.software, std::string("Darkroom 2.1\0", 13));
         EXPECT_EQ(r.dateTime, std::string("2021:07:04 10:11:12\0", 20));
         EXPECT_EQ(r.dateTimeOriginal, std::string("2021:07:04 10:11:10\0", 20));
         EXPECT_EQ(r.dateTimeDigitized, std::string("2021:07:04 10:11:11\0", 20));
         EXPECT_EQ(r.subSecTimeOriginal, std::string("42\0", 3)); // count 3: from the value field
         EXPECT_EQ(r.copyright, std::string("(c) nobody\0", 11));
         EXPECT_DOUBLE_EQ(r.exposureTime, 0.004);
         EXPECT_DOUBLE_EQ(r.fNumber, 2.8);
         EXPECT_EQ(r.isoSpeedRatings, 400);
         // 8/1 comes back as 8, so the value is the stored ratio with no conversion.
         EXPECT_DOUBLE_EQ(r.shutterSpeedValue, 8);
         EXPECT_DOUBLE_EQ(r.exposureBiasValue, 1.0 / 3);
         EXPECT_DOUBLE_EQ(r.subjectDistance, 2.5);
         EXPECT_DOUBLE_EQ(r.focalLength, 4.15);
         EXPECT_EQ(r.focalLengthIn35mm, 26);
         EXPECT_TRUE(r.flash);
         EXPECT_EQ(r.meteringMode, 5);
         EXPECT_EQ(r.imageWidth, 4032u);  // LONG
         EXPECT_EQ(r.imageHeight, 3024u); // SHORT
         // 625/10000 is 0.0625 seconds, divided by 3600 for degrees.
         EXPECT_DOUBLE_EQ(r.latitude, 31 + 14 / 60.0 + 0.0625 / 3600);
         EXPECT_EQ(r.latComponents.direction, 'N');
         // 121 + 30/60 = 121.5.
         EXPECT_DOUBLE_EQ(r.longitude, 121.5);
         EXPECT_EQ(r.lonComponents.direction, 'E');
         // 1234/10, and altitude reference 0 keeps it positive.
         EXPECT_DOUBLE_EQ(r.altitude, 123.4);
     }},
    {"southBeforeValue",
     [](bool intel) {
         // 31 + 15/60 = 31.25, negated by the S reference.
         return ExifBuilder(intel).ref(1, 'S').rationals(GpsIfd, 2, {{31, 1}, {15, 1}, {0, 1}}).jpeg();
     },
     0, [](const ExifReader &r) { EXPECT_DOUBLE_EQ(r.latitude, -31.25); }},
    {"southAfterValueWestBefore",
     [](bool intel) {
         // Here the S reference follows the latitude, so the sign does not depend on entry order;
         // W gives -(2 + 30/60).
         return ExifBuilder(intel)
             .rationals(GpsIfd, 2, {{31, 1}, {15, 1}, {0, 1}})
             .ref(1, 'S')
             .ref(3, 'W')
             .rationals(GpsIfd, 4, {{2, 1}, {30, 1}, {0, 1}})
             .jpeg();
     },
     0,
     [](const ExifReader &r) {
         EXPECT_DOUBLE_EQ(r.latitude, -31.25);
         EXPECT_DOUBLE_EQ(r.longitude, -2.5);
     }},
    {"belowSeaLevelEitherOrder",
     [](bool intel) { return ExifBuilder(intel).rational(GpsIfd, 6, 50, 1).byte(GpsIfd, 5, 1).jpeg(); }, 0,
     [](const ExifReader &r) {
         // Reference 1, even after the altitude, still negates 50.
         EXPECT_DOUBLE_EQ(r.altitude, -50);
         EXPECT_EQ(r.altitudeRef, 1);
     }},
    {"latitudeWithTwoComponentsOrSignedIsIgnored",
     [](bool intel) {
         // The latitude has two components instead of three, and the longitude is SRATIONAL
         // (format 10); neither is taken.
         return ExifBuilder(intel)
             .rationals(GpsIfd, 2, {{31, 1}, {15, 1}})
             .rationals(GpsIfd, 4, {{2, 1}, {30, 1}, {0, 1}}, 10)
             .jpeg();
     },
     0,
     [](const ExifReader &r) {
         EXPECT_EQ(r.latitude, 0);
         EXPECT_EQ(r.longitude, 0);
     }},
    {"gpsRationalPastDataReadsZero",
     [](bool intel) {
         ExifBuilder b(intel);
         // Three rationals (24 bytes) cannot be inline, so the value field is an offset, here past
         // the data. Latitude reads 0 while parse still returns 0.
         return b.raw(GpsIfd, 2, 5, 3, b.long_(0xFFFFFF00)).jpeg();
     },
     0, [](const ExifReader &r) { EXPECT_EQ(r.latitude, 0); }},
    {"zeroDenominatorReadsZero",
     [](bool intel) { return ExifBuilder(intel).rational(ExifIfd, 33437, 28, 0).jpeg(); }, 0,
     [](const ExifReader &r) { EXPECT_EQ(r.fNumber, 0); }},
    {"signedOrMisformattedValuesIgnored",
     [](bool intel) {
         ExifBuilder b(intel);
         return b.raw(Ifd0, 271, 7, 4, "Acme")           // UNDEFINED instead of ASCII
             .u32(Ifd0, 274, 3)                           // LONG instead of SHORT
             .rational(ExifIfd, 37380, 1, 3, 10)          // SRATIONAL
             .rational(ExifIfd, 37377, 8, 1, 10)          // SRATIONAL
             .raw(ExifIfd, 33434, 4, 1, b.long_(250))     // LONG instead of RATIONAL
             .jpeg();
     },
     0,
     [](const ExifReader &r) {
         // Each value stays empty or zero because its entry has the tag but not the format the
         // reader takes for it.
         EXPECT_EQ(r.make, "");
         EXPECT_EQ(r.orientation, 0);
         EXPECT_EQ(r.exposureBiasValue, 0);
         EXPECT_EQ(r.shutterSpeedValue, 0);
         EXPECT_EQ(r.exposureTime, 0);
     }},
    {"unknownFormatHidesExifPointer",
     [](bool intel) {
         ExifBuilder b = fullRecord(intel);
         // Format 13 is no format the reader knows, so the pointer entry matches no handler.
         const size_t pointerEntry = kTiffInJpeg + 8 + 2 + 12 * 8;
         // The TIFF header, IFD0 at 8, its 2-byte count and fullRecord's eight entries lead to the
         // Exif pointer, which tiff() pushes first; 2 bytes in is its format field.
         return patch(b.jpeg(), pointerEntry + 2, b.short_(13));
     },
     0, [](const ExifReader &r) { EXPECT_EQ(r.exposureTime, 0); }},
    {"shortAsciiFromValueFieldLongOnePastDataEmpty",
     [](bool intel) {
         ExifBuilder b(intel);
         // Make has count 4, with three letters padded inline by a NUL. Model's count 40 needs an
         // offset, 0x100, which lies beyond the 38-byte TIFF (8 header, 30 for a two-entry IFD0).
         return b.raw(Ifd0, 271, 2, 4, "Abc").raw(Ifd0, 272, 2, 40, b.long_(0x100)).jpeg();
     },
     0,
     [](const ExifReader &r) {
         EXPECT_EQ(r.make, std::string("Abc\0", 4));
         EXPECT_EQ(r.model, "");
     }},
    {"flashOffAndPixelSizeAsShort",
     [](bool intel) {
         // Width as SHORT and height as LONG, the reverse of fullRecord, are both accepted.
         return ExifBuilder(intel).u16(ExifIfd, 37385, 0).u16(ExifIfd, 40962, 640).u32(ExifIfd, 40963, 480).jpeg();
     },
     0,
     [](const ExifReader &r) {
         EXPECT_FALSE(r.flash);
         EXPECT_EQ(r.imageWidth, 640u);
         EXPECT_EQ(r.imageHeight, 480u);
     }},
};

class ExifReaderCases : public ::testing::TestWithParam<std::tuple<Case, bool>>
{
};

TEST_P(ExifReaderCases, givesCodeAndRecord)
{
    const Case &c = std::get<0>(GetParam());
    const bool intel = std::get<1>(GetParam());
    const std::string data = c.data(intel);

    ExifReader reader;
    EXPECT_EQ(reader.parse(data), c.code);
    if (c.code == 0) {
        // The byte order is checked only on success, since a failing parse may stop before reading
        // it.
        EXPECT_EQ(reader.byteOrderIntel, intel);
    }
    if (c.check)
        c.check(reader);
}

INSTANTIATE_TEST_SUITE_P(Table, ExifReaderCases, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const auto &info) {
                             // Appends _II or _MM so each case gets two distinct test names.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_II" : "_MM");
                         });

TEST(ExifReader, bothByteOrdersGiveTheSameRecordAndReuseClears)
{
    ExifReader little, big;
    ASSERT_EQ(little.parse(fullRecord(true).jpeg()), 0);
    ASSERT_EQ(big.parse(fullRecord(false).jpeg()), 0);
    EXPECT_EQ(little.model, big.model);
    EXPECT_EQ(little.focalLength, big.focalLength);
    EXPECT_EQ(little.latitude, big.latitude);
    EXPECT_EQ(little.imageWidth, big.imageWidth);

    // A reader reused on a photo without EXIF fields keeps nothing of the last one.
    EXPECT_EQ(little.parse(ExifBuilder().u16(Ifd0, 274, 1).jpeg()), 0);
    // Model and latitude from the earlier full record must not survive the second parse.
    EXPECT_EQ(little.model, "");
    EXPECT_EQ(little.latitude, 0);
    EXPECT_EQ(little.orientation, 1);
}

TEST(ExifJsonInfo, fullRecordFieldForms)
{
    // The input is big-endian; the strings below lose the NUL the reader keeps.
    const auto info = Vaelstor::exifToJsonInfo(fullRecord(false).jpeg());
    ASSERT_TRUE(info);
    EXPECT_EQ(*info->model, "Lens-o-matic 3000");
    EXPECT_EQ(*info->make, "Acme");
    EXPECT_EQ(*info->dateTime, "2021:07:04 10:11:12");
    EXPECT_EQ(*info->imageLength, 3024);
    EXPECT_EQ(*info->imageWidth, 4032);
    EXPECT_EQ(*info->orientation, 6);
    EXPECT_FALSE(info->whiteBalance);
    // Focal length 4.15 is written as thousandths over 1000.
    EXPECT_EQ(*info->focalLength, "4150/1000");
    EXPECT_EQ(*info->flash, 1);
    // Exposure time uses six decimals, F-number two and ISO a plain integer.
    EXPECT_EQ(*info->exposureTime, "0.004000");
    EXPECT_EQ(*info->ISOSpeedRatings, "400");
    // Degrees and minutes are over 1 and seconds are in ten-thousandths: 0.0625 s becomes
    // 625/10000.
    EXPECT_EQ(*info->GPSLatitude, "31/1,14/1,625/10000");
    EXPECT_EQ(*info->GPSLatitudeRef, "N");
    EXPECT_EQ(*info->GPSLongitude, "121/1,30/1,0/10000");
    EXPECT_EQ(*info->GPSLongitudeRef, "E");
    EXPECT_EQ(*info->GPSAltitudeRef, 0);
    EXPECT_EQ(*info->FNumber, "2.80");
    // The altitude stays unset although the record holds 123.4.
    EXPECT_FALSE(info->GPSAltitude);
    EXPECT_FALSE(info->GPSProcessingMethod);
    EXPECT_FALSE(info->GPSDateStamp);
    EXPECT_FALSE(info->GPSTimeStamp);
}

TEST(ExifJsonInfo, photoWithoutTagsGetsTheZeroDefaults)
{
    // Only Make is present, with count 1 holding just its NUL.
    const auto info = Vaelstor::exifToJsonInfo(ExifBuilder().raw(Ifd0, 271, 2, 1, std::string(1, '\0')).jpeg());
    ASSERT_TRUE(info);
    EXPECT_EQ(*info->make, ""); // a stored NUL alone still counts as set
    EXPECT_FALSE(info->model);
    EXPECT_FALSE(info->dateTime);
    EXPECT_FALSE(info->imageLength);
    EXPECT_FALSE(info->imageWidth);
    // GPS fields are filled even with no GPS entries; zero latitude and longitude give the
    // references S and W.
    EXPECT_EQ(*info->GPSLatitude, "0/1,0/1,0/10000");
    EXPECT_EQ(*info->GPSLatitudeRef, "S");
    EXPECT_EQ(*info->GPSLongitude, "0/1,0/1,0/10000");
    EXPECT_EQ(*info->GPSLongitudeRef, "W");
    EXPECT_EQ(*info->GPSAltitudeRef, 0);
    EXPECT_EQ(*info->orientation, 0);
    EXPECT_EQ(*info->flash, 0);
    // Numeric fields fall back to zero in their usual printed forms.
    EXPECT_EQ(*info->exposureTime, "0.000000");
    EXPECT_EQ(*info->ISOSpeedRatings, "0");
    EXPECT_EQ(*info->FNumber, "0.00");
    EXPECT_EQ(*info->focalLength, "0/1000");
}

TEST(ExifJsonInfo, largeNumbersUseTheExponentFormAndFailuresGiveNothing)
{
    const auto info = Vaelstor::exifToJsonInfo(ExifBuilder().rational(ExifIfd, 37386, 1000, 1).jpeg());
    ASSERT_TRUE(info);
    // 1000/1 times 1000 is 1e6, printed in exponent form over 1000.
    EXPECT_EQ(*info->focalLength, "1e+06/1000");

    EXPECT_FALSE(Vaelstor::exifToJsonInfo("not a jpeg"));
    // Bytes 0x2B 0x00 make the magic 43 in the little-endian record, so parse fails and no info is
    // returned.
    EXPECT_FALSE(Vaelstor::exifToJsonInfo(patch(fullRecord(true).jpeg(), kTiffInJpeg + 2, "\x2B\x00")));
}

} // namespace
