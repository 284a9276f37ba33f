// The local service's own codecs against published vectors, the layout of
// the EXIF blocks it writes into its demo photos, and its fault rules.
#include "exifbuilder.h"
#include "faultrules.h"
#include "imagecodec.h"
#include "localserver.h"
#include "servicecrypto.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

using namespace LocalService;

namespace {

// Uses EXPECT rather than ASSERT, so a malformed literal fails the test while the test still goes
// on with the returned string.
std::string unhex(const std::string& h)
{
    std::string out;
    EXPECT_TRUE(hexDecode(h, out));
    return out;
}

TEST(ServiceCrypto, digestsAndCiphersMatchPublishedVectors)
{
    EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(crc32Signed("123456789"), static_cast<int32_t>(0xCBF43926u));

    // RFC 4648, section 10.
    const std::pair<std::string, std::string> b64[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, text] : b64) {
        EXPECT_EQ(base64Encode(plain), text);
        EXPECT_EQ(base64Decode(text), plain);
    }
    // Missing padding is accepted. A lone character, or a character outside the alphabet, throws.
    EXPECT_EQ(base64Decode("Zg"), "f");
    EXPECT_THROW(base64Decode("Z"), Base64Error);
    EXPECT_THROW(base64Decode("Zm9v!A=="), Base64Error);

    // NIST SP 800-38A, F.2.1: the first block of CBC-AES128 (PKCS#7 adds a second).
    const std::string key = unhex("2b7e151628aed2a6abf7158809cf4f3c"), iv = unhex("000102030405060708090a0b0c0d0e0f");
    const std::string cipher = aesCbcEncrypt(unhex("6bc1bee22e409f96e93d7e117393172a"), key, iv);
    ASSERT_EQ(cipher.size(), 32u);
    EXPECT_EQ(hexEncode(cipher.substr(0, 16)), "7649abac8119b246cee98e9b12e9197d");
    std::string plain;
    // Decryption strips the padding block, which leaves just the single 16-byte input block.
    ASSERT_TRUE(aesCbcDecrypt(cipher, key, iv, plain));
    EXPECT_EQ(hexEncode(plain), "6bc1bee22e409f96e93d7e117393172a");
    EXPECT_FALSE(aesCbcDecrypt(cipher.substr(0, 31), key, iv, plain));        // not whole blocks
    EXPECT_FALSE(aesCbcDecrypt(cipher, unhex("000102030405060708090a0b0c0d0e0f"), iv, plain)); // bad padding

    // RFC 6229: 40-bit key 0x0102030405, keystream from offset 0.
    EXPECT_EQ(hexEncode(rc4(unhex("0102030405"), std::string(16, '\0'))), "b2396305f03dc027ccc3524a0a1118a8");
    EXPECT_TRUE(rc4UsesOpenSsl()) << "RC4 should come from OpenSSL's legacy provider on Debian 12";
}

// Reads the TIFF structure of an EXIF block far enough to find the GPS
// latitude, as a photo reader would.
double latitudeOf(const std::string& app1)
{
    // Drops the six bytes ahead of the TIFF header. Every offset below counts from the header's
    // first byte, as EXIF offsets do.
    const std::string t = app1.substr(6);
    // 'M' selects big-endian reading and anything else little-endian. For example, bytes 12 34
    // read as 0x1234 big-endian and 0x3412 little-endian.
    const bool big = t[0] == 'M';
    auto u16 = [&](size_t at) {
        const unsigned a = static_cast<unsigned char>(t.at(at)), b = static_cast<unsigned char>(t.at(at + 1));
        return big ? (a << 8 | b) : (b << 8 | a);
    };
    auto u32 = [&](size_t at) { return big ? (u16(at) << 16 | u16(at + 2)) : (u16(at + 2) << 16 | u16(at)); };
    EXPECT_EQ(u16(2), 42u);
    // An IFD is a 2-byte entry count followed by 12-byte entries, whose first 2 bytes are the tag.
    // The lambda returns 0 for "not found", since no entry can start at offset 0.
    auto find = [&](size_t ifd, unsigned tag) -> size_t {
        for (unsigned i = 0; i < u16(ifd); ++i)
            if (u16(ifd + 2 + 12 * i) == tag)
                return ifd + 2 + 12 * i;
        return 0;
    };
    // The 32-bit value at offset 4 of the header is where the first IFD starts. The GPS pointer
    // entry holds the GPS IFD's offset in its last four bytes.
    const size_t gpsEntry = find(u32(4), 34853);
    if (!gpsEntry)
        return NAN;
    const size_t gps = u32(gpsEntry + 8);
    const size_t lat = find(gps, 2), ref = find(gps, 1);
    EXPECT_EQ(u32(lat + 4), 3u); // three rationals
    double v = 0, scale = 1;
    for (int k = 0; k < 3; ++k, scale *= 60) {
        // The latitude entry points at three 8-byte rationals (degrees, minutes, seconds), each
        // stored as numerator then denominator. For example, 33/1, 51/1 and 2448/100 sum to 33 +
        // 51/60 + 24.48/3600 = 33.8568.
        const size_t r = u32(lat + 8) + 8 * k;
        v += static_cast<double>(u32(r)) / u32(r + 4) / scale;
    }
    // The hemisphere letter is short enough to sit inside the reference entry's value field at +8,
    // so it is read in place. 'S' makes the latitude negative.
    return t.at(ref + 8) == 'S' ? -v : v;
}

TEST(DemoImages, jpegStartsWithAReadableExifBlockInEitherByteOrder)
{
    for (bool big : {false, true}) {
        ExifFields f;
        f.bigEndian = big;
        f.make = "Lumora";
        f.model = "LX-7";
        f.dateTime = "2020:01:02 03:04:05";
        f.width = 64;
        f.height = 48;
        f.hasGps = true;
        f.latitude = -33.8568;
        f.longitude = 151.2153;
        const std::string app1 = buildExifApp1(f);
        EXPECT_NEAR(latitudeOf(app1), -33.8568, 1e-4) << (big ? "MM" : "II");

        RgbImage img(64, 48);
        img.set(3, 3, 255, 0, 0);
        const std::string jpeg = encodeJpeg(img, 90, app1);
        EXPECT_EQ(jpeg.substr(0, 4), "\xFF\xD8\xFF\xE1"); // the EXIF block comes first
        // Bytes 4 and 5 are the segment length, so the EXIF header begins at offset 6.
        EXPECT_EQ(jpeg.substr(6, 6), std::string("Exif\0\0", 6));
        RgbImage back;
        ASSERT_TRUE(decodeJpeg(jpeg, 8, 6, back));
        EXPECT_EQ(back.width, 8); // decoded at 1/8 scale: still at least 8x6
    }
    ExifFields noGps;
    noGps.make = "Quillon";
    // Without hasGps, the first IFD has no GPS pointer, so latitudeOf returns NaN.
    EXPECT_TRUE(std::isnan(latitudeOf(buildExifApp1(noGps))));
    RgbImage ignored;
    EXPECT_FALSE(decodeJpeg("\xFF\xD8 not really a jpeg", 1, 1, ignored));
}

// Returns the 1-based numbers of the requests on which a rule fired. Every request is sent as GET
// for the given path and user.
std::vector<int> firings(FaultRules& rules, int requests, const std::string& path = "/a/b", int64_t user = 7)
{
    std::vector<int> fired;
    for (int i = 1; i <= requests; ++i)
        if (rules.check("GET", path, user))
            fired.push_back(i);
    return fired;
}

TEST(FaultRules, fireOnTheNthRequestOrAtARepeatableRate)
{
    std::string error;
    FaultRules nth;
    // nth 3 with count 2 fires on the third and fourth matching requests only. The path is a
    // regular expression, so "/b$" matches "/a/b" but not "/b/c".
    ASSERT_TRUE(nth.install(nlohmann::json::parse(R"([{"path":"/b$","action":"status","nth":3,"count":2}])"), error));
    EXPECT_EQ(firings(nth, 8), (std::vector<int>{3, 4}));
    EXPECT_TRUE(firings(nth, 3, "/b/c").empty());

    // The same seed gives both installs the same firing sequence. The bounds only check that
    // roughly half of the 60 requests fire.
    const auto rate = nlohmann::json::parse(R"({"owner":"t","rules":[{"path":"/a","action":"drop","rate":0.5,"seed":7}]})");
    FaultRules first, second;
    ASSERT_TRUE(first.install(rate, error));
    ASSERT_TRUE(second.install(rate, error));
    const std::vector<int> a = firings(first, 60), b = firings(second, 60);
    EXPECT_EQ(a, b);
    EXPECT_GT(a.size(), 10u);
    EXPECT_LT(a.size(), 50u);

    // Filters on method and user; installing for one owner keeps the other's rules.
    FaultRules scoped;
    ASSERT_TRUE(scoped.install(nlohmann::json::parse(R"({"owner":"x","rules":[{"path":"/a","action":"code","userId":9}]})"), error));
    ASSERT_TRUE(scoped.install(nlohmann::json::parse(R"({"owner":"y","rules":[{"path":"/a","action":"cut","method":"POST"}]})"), error));
    // A GET by user 7 matches neither rule: x's rule wants user 9 and y's wants POST. User 9 then
    // fires x's rule on every request.
    EXPECT_TRUE(firings(scoped, 3).empty());
    EXPECT_EQ(firings(scoped, 2, "/a", 9).size(), 2u);
    // An install replaces only that owner's rules, so emptying x's leaves y's single rule in
    // place.
    ASSERT_TRUE(scoped.install(nlohmann::json::parse(R"({"owner":"x","rules":[]})"), error));
    EXPECT_EQ(scoped.describe().size(), 1u);

    // An unparsable expression or an unknown action makes install return false and fills error.
    EXPECT_FALSE(scoped.install(nlohmann::json::parse(R"([{"path":"(","action":"drop"}])"), error));
    EXPECT_FALSE(scoped.install(nlohmann::json::parse(R"([{"path":"/a","action":"explode"}])"), error));
}

} // namespace

namespace {

TEST(LocalServer, makesTheDemoSetOnlyInAnEmptyFolder)
{
    namespace fs = std::filesystem;
    // A random suffix keeps separate runs from sharing a folder.
    const fs::path dir = fs::temp_directory_path() / ("localservice-core-" + randomHex(6));
    fs::create_directories(dir);
    std::ofstream(dir / "notes.txt") << "not ours";
    LocalService::ServiceOptions options;
    options.dataDir = dir.string();
    std::string error;
    // A folder holding any foreign file is refused, and nothing is written into it.
    EXPECT_FALSE(LocalService::LocalServer(options).prepare(error));
    EXPECT_NE(error.find("not empty"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "accounts.json"));
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    fs::remove_all(dir);
}

} // namespace
