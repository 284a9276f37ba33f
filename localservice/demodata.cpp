/*
 * Fills an empty data folder. create adds one account per sign-in path, all with the same
 * password, code and quota. It then gives the demo account camera JPEGs with EXIF, a PNG
 * screenshot, a travel album, a video album and a generated album, and saves accounts.json last.
 * Pixels are drawn from fixed seeds and the MP4 payload from a fixed generator. createBenchAlbum
 * encodes one small JPEG and makes each copy distinct by inserting a comment segment.
 */
#include "demodata.h"

#include "accountstore.h"
#include "exifbuilder.h"
#include "imagecodec.h"
#include "photolibrary.h"

#include <cmath>
#include <ctime>
#include <random>
#include <stdexcept>

namespace LocalService {

namespace {

// One demo photo: its file name and the EXIF fields written for it; lat, lon and alt are used only
// when gps is set.
struct Shot {
    const char* file;
    const char* make;
    const char* model;
    const char* date; // EXIF form
    bool bigEndian;
    bool flash;
    uint16_t iso;
    uint16_t orientation;
    bool gps;
    double lat, lon, alt;
};

// Camera makers and models are made up; the mix of byte orders, flashes,
// orientations and hemispheres is what exercises an EXIF reader.
const Shot kCamera[] = {
    {"IMG_0001.JPG", "Lumora", "LX-7", "2019:05:04 09:12:30", false, false, 100, 1, true, 31.2304, 121.4737, 12.5},
    {"IMG_0002.JPG", "Lumora", "LX-7", "2019:05:04 09:15:02", false, true, 400, 6, false, 0, 0, 0},
    {"IMG_0003.JPG", "Pentara", "K9 Mark II", "2020:12:24 18:40:11", true, true, 1600, 1, true, 48.8584, 2.2945, 35},
    {"IMG_0004.JPG", "Quillon", "Q Pro", "2021:07:14 12:00:00", true, false, 50, 3, false, 0, 0, 0},
    {"IMG_0005.JPG", "Pentara", "K9 Mark II", "2022:02:02 07:45:59", false, false, 200, 1, true, -33.8568, 151.2153, 4},
    {"IMG_0006.JPG", "Lumora", "LX-9", "2023:03:18 16:20:05", false, false, 100, 8, true, 40.7484, -73.9857, 381},
    {"IMG_0007.JPG", "Quillon", "Q Mini", "2024:01:01 00:00:01", true, true, 3200, 1, false, 0, 0, 0},
    {"IMG_0008.JPG", "Lumora", "LX-9", "2024:06:30 21:05:44", false, false, 800, 1, true, -22.9519, -43.2105, 700},
};

// Shots for the travel album, which mix a negative altitude, southern and western coordinates, and
// both byte orders.
const Shot kTravel[] = {
    {"lake_morning.jpg", "Pentara", "K9 Mark II", "2023:08:01 06:30:00", true, false, 100, 1, true, 46.4102, 7.6308, 1650},
    {"lake_noon.jpg", "Pentara", "K9 Mark II", "2023:08:01 12:10:00", true, false, 100, 1, true, 46.4110, 7.6321, 1652},
    {"dead_sea.jpg", "Lumora", "LX-9", "2023:08:05 10:00:00", false, false, 100, 1, true, 31.5590, 35.4732, -430},
    {"harbour.jpg", "Lumora", "LX-9", "2023:08:09 19:30:00", false, true, 640, 6, true, 64.1466, -21.9426, 8},
    {"glacier.jpg", "Quillon", "Q Pro", "2023:08:10 14:00:00", true, false, 64, 1, true, -50.4967, -73.1377, 210},
    {"night_market.jpg", "Quillon", "Q Pro", "2023:08:12 22:15:00", false, true, 6400, 1, true, 25.0330, 121.5654, 10},
};

// Reads the EXIF date form as UTC milliseconds since the epoch; the year is kept minus 1900 and
// the month minus one, as std::tm expects. Anything that does not give six numbers returns 0.
int64_t exifDateToMs(const std::string& date)
{
    std::tm tm{};
    if (std::sscanf(date.c_str(), "%d:%d:%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec) != 6)
        return 0;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&tm)) * 1000;
}

// A landscape: sky gradient, a sun and rolling hills, all varied by the seed.
RgbImage scene(int w, int h, unsigned seed)
{
    // The same seed always gives the same picture, because every parameter is drawn from this
    // generator in a fixed order.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    const double skyR = 60 + 120 * u(rng), skyG = 100 + 100 * u(rng), skyB = 160 + 90 * u(rng);
    const double sunX = w * (0.15 + 0.7 * u(rng)), sunY = h * (0.1 + 0.3 * u(rng)), sunR = h * (0.05 + 0.08 * u(rng));
    const double hillA = 0.05 + 0.1 * u(rng), hillF = 2 + 6 * u(rng), hillP = 6.28 * u(rng);
    const double landR = 40 + 80 * u(rng), landG = 90 + 100 * u(rng), landB = 30 + 60 * u(rng);
    RgbImage img(w, h);
    for (int y = 0; y < h; ++y) {
        const double t = static_cast<double>(y) / h;
        for (int x = 0; x < w; ++x) {
            const double s = static_cast<double>(x) / w;
            // The horizon sits near 60% of the height, moved up and down by a broad sine of
            // amplitude hillA and a small ripple; t > horizon means the pixel lies below it.
            const double horizon = 0.6 + hillA * std::sin(hillF * s * 6.28 + hillP) + 0.03 * std::sin(23 * s + hillP);
            if (t > horizon) {
                // Land darkens with distance below the horizon, with a faint diagonal ripple for
                // texture.
                const double shade = 1 - (t - horizon) * 0.8 + 0.08 * std::sin(x * 0.05 + y * 0.09);
                img.set(x, y, static_cast<int>(landR * shade), static_cast<int>(landG * shade),
                        static_cast<int>(landB * shade));
            } else {
                const double d = std::hypot(x - sunX, y - sunY);
                // The glow is full inside the sun's radius; outside, it falls to 1/e at twice the
                // radius beyond the edge.
                const double glow = d < sunR ? 1.0 : std::exp(-(d - sunR) / (sunR * 2));
                img.set(x, y, static_cast<int>(skyR * (1 - t * 0.5) + 120 * glow),
                        static_cast<int>(skyG * (1 - t * 0.3) + 110 * glow), static_cast<int>(skyB + 40 * glow));
            }
        }
    }
    return img;
}

std::string cameraJpeg(const Shot& shot, int w, int h, unsigned seed)
{
    ExifFields f;
    f.bigEndian = shot.bigEndian;
    f.make = shot.make;
    f.model = shot.model;
    f.dateTime = shot.date;
    f.orientation = shot.orientation;
    f.iso = shot.iso;
    f.flash = shot.flash;
    // Exposure and aperture vary with the seed; seed 7 gives an exposure denominator of 37 and an
    // f-number numerator of 21.
    f.exposureDen = 30 + seed % 970;
    f.fNumberNum = 14 + seed % 100;
    f.width = static_cast<uint32_t>(w);
    f.height = static_cast<uint32_t>(h);
    f.hasGps = shot.gps;
    f.latitude = shot.lat;
    f.longitude = shot.lon;
    f.altitude = shot.alt;
    // The EXIF APP1 block is handed to encodeJpeg together with quality 88.
    return encodeJpeg(scene(w, h, seed), 88, buildExifApp1(f));
}

// Appends v as four bytes, most significant first, as MP4 box headers use.
void put32(std::string& s, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string box(const char* type, const std::string& payload)
{
    std::string b;
    // The size field counts the eight header bytes (the size and the four-character type) plus the
    // payload.
    put32(b, static_cast<uint32_t>(payload.size() + 8));
    return b + type + payload;
}

// A small MP4 container: file type, a movie header of three seconds and a
// media box of pseudo-random bytes, large enough to need two 4 MiB blocks.
std::string shortVideo()
{
    // The ftyp payload: a major brand, the minor version 0x200, then four compatible brands.
    std::string ftyp = "isom";
    put32(ftyp, 0x200);
    ftyp += "isomiso2avc1mp41";
    std::string mvhd(4, '\0'); // version and flags
    put32(mvhd, 0);            // creation time
    put32(mvhd, 0);            // modification time
    // A time scale of 1000 units per second and a duration of 3000 units make three seconds.
    put32(mvhd, 1000);         // time scale
    put32(mvhd, 3000);         // duration
    put32(mvhd, 0x00010000);   // rate 1.0
    // Volume 1.0 as a 16-bit fixed-point value, then ten reserved bytes.
    mvhd += std::string("\x01\x00", 2) + std::string(10, '\0');
    // The identity transformation matrix, in 16.16 and 2.30 fixed point.
    const uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (uint32_t m : matrix)
        put32(mvhd, m);
    mvhd += std::string(24, '\0');
    put32(mvhd, 2); // next track id
    // 5 MiB plus 123457 bytes, more than one 4 MiB block.
    std::string media(5 * 1024 * 1024 + 123457, '\0');
    // The fixed seed makes the media bytes the same on every run.
    std::mt19937 rng(2024);
    for (auto& c : media)
        c = static_cast<char>(rng() & 0xFF);
    return box("ftyp", ftyp) + box("moov", box("mvhd", mvhd)) + box("mdat", media);
}

Photo photoRecord(int64_t userId, int64_t albumId, const std::string& file, const std::string& mime, int64_t taken)
{
    Photo p;
    p.userId = userId;
    p.albumId = albumId;
    p.fileName = file;
    p.title = file;
    p.mimeType = mime;
    // rfind at position 0 only tests for a "video/" prefix; every other MIME type counts as an
    // image.
    p.type = mime.rfind("video/", 0) == 0 ? "video" : "image";
    p.dateTaken = taken;
    // The modified time is one minute after the taken time.
    p.dateModified = taken + 60000;
    return p;
}

} // namespace

void DemoData::create(const std::string& dataDir, const DemoSettings& s, AccountStore& accounts, PhotoLibrary& library)
{
    const struct {
        const char* user;
        int64_t id;
        SignInPath path;
    } people[] = {
        {"demo", kDemoUserId, SignInPath::Password},  {"tester", 10002, SignInPath::Password},
        {"captcha", 10003, SignInPath::Captcha},      {"secondstep", 10004, SignInPath::SecondStep},
        {"sms", 10005, SignInPath::Sms},              {"phone", 10006, SignInPath::Phone},
        {"phonetrusted", 10007, SignInPath::PhoneTrusted}, {"locked", 10008, SignInPath::Locked},
        {"nosafephone", 10009, SignInPath::NoSafePhone}, {"busy", 10010, SignInPath::Busy},
        {"broken", 10011, SignInPath::Broken},
    };
    for (const auto& p : people)
        accounts.add(AccountStore::make(p.user, p.id, p.path, s.password, s.code, s.quota));
    // Goes over every account in the store, including any added before this call, so each one has
    // a user in the library.
    for (const auto& a : accounts.all())
        library.ensureUser(a.userId);

    const int64_t uid = kDemoUserId;
    // Seeds continue across all generated JPEGs: 7 to 14 for the camera shots, 15 to 20 for the
    // travel album and 21 for the poster, so no two of them share a picture.
    unsigned seed = 7;
    // The camera shots and the screenshot use album ids 1 and 2 directly; the other albums are
    // created first and use the id returned.
    for (const auto& shot : kCamera)
        library.addPhotoBytes(photoRecord(uid, 1, shot.file, "image/jpeg", exifDateToMs(shot.date)),
                              cameraJpeg(shot, 1280, 960, seed++));

    RgbImage screen(960, 600);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 960; ++x) {
            // Draws a mock window: a dark bar across the top 40 rows, a light panel in the left
            // 220 columns, and 3-pixel rules every 36 rows up to x 900.
            const bool bar = y < 40, panel = x < 220 && !bar, line = !bar && !panel && y % 36 < 3 && x < 900;
            screen.set(x, y, bar ? 40 : panel ? 235 : line ? 200 : 250, bar ? 60 : panel ? 238 : line ? 205 : 250,
                       bar ? 90 : panel ? 242 : line ? 215 : 252);
        }
    library.addPhotoBytes(photoRecord(uid, 2, "Screenshot 2024-03-01.png", "image/png", exifDateToMs("2024:03:01 10:00:00")),
                          encodePng(screen));

    const int64_t travel = library.createAlbum(uid, "旅行 2023 · Lakeside", "", exifDateToMs("2023:08:15 09:00:00")).id;
    for (const auto& shot : kTravel)
        library.addPhotoBytes(photoRecord(uid, travel, shot.file, "image/jpeg", exifDateToMs(shot.date)),
                              cameraJpeg(shot, 1024, 768, seed++));

    const int64_t videos = library.createAlbum(uid, "Videos", "", exifDateToMs("2024:05:01 09:00:00")).id;
    library.addPhotoBytes(photoRecord(uid, videos, "clip.mp4", "video/mp4", exifDateToMs("2024:05:01 08:30:00")),
                          shortVideo());
    // The poster reuses the third camera shot's EXIF at a smaller size and with its own seed.
    library.addPhotoBytes(photoRecord(uid, videos, "poster.jpg", "image/jpeg", exifDateToMs("2024:05:01 08:31:00")),
                          cameraJpeg(kCamera[2], 640, 480, seed++));

    // The album size comes from the settings, 620 photos by default.
    createBenchAlbum(library, uid, "Many photos", s.bigAlbumPhotos);

    std::string error;
    // Saved last, so accounts.json is written only once the library is filled; a failure throws.
    if (!accounts.save(dataDir + "/accounts.json", error))
        throw std::runtime_error(error);
}

int64_t DemoData::createBenchAlbum(PhotoLibrary& library, int64_t userId, const std::string& name, int64_t count)
{
    const int64_t start = exifDateToMs("2020:01:01 08:00:00");
    const int64_t albumId = library.createAlbum(userId, name, "", start).id;
    // One small JPEG made once; each photo gets its own comment segment
    // after the EXIF block, which makes its bytes and digest its own.
    Shot shot{"", "Lumora", "LX-7", "2020:01:01 08:00:00", false, false, 100, 1, false, 0, 0, 0};
    const std::string base = cameraJpeg(shot, 64, 48, 99);
    // Reads the big-endian length at bytes 4 and 5, just after the SOI and the segment marker;
    // that length counts its own two bytes, so 4 plus it is the offset just past the first
    // segment, where the comment goes.
    const size_t app1End = 4 + ((static_cast<unsigned char>(base[4]) << 8) | static_cast<unsigned char>(base[5]));
    // Photos go to addPhotoPack in batches of 5000; a count of 12000 makes batches of 5000, 5000
    // and 2000.
    const int64_t chunk = 5000;
    for (int64_t first = 0; first < count; first += chunk) {
        std::vector<Photo> photos;
        std::vector<std::string> contents;
        for (int64_t i = first; i < std::min(count, first + chunk); ++i) {
            char text[40];
            // The text is always 28 characters, "generated photo " plus twelve digits, so the
            // length written below is 30.
            const int n = std::snprintf(text, sizeof text, "generated photo %012lld", static_cast<long long>(i));
            std::string com("\xFF\xFE", 2);
            // The COM length is big-endian and includes its own two bytes, hence n + 2.
            com += static_cast<char>((n + 2) >> 8);
            com += static_cast<char>((n + 2) & 0xFF);
            com.append(text, static_cast<size_t>(n));
            char file[40];
            // File names count from 1 while the comment text counts from 0; both follow i, so each
            // name and each content is distinct within the album.
            std::snprintf(file, sizeof file, "IMG_%06lld.JPG", static_cast<long long>(i + 1));
            // The photos are one minute apart, beginning at the album's start time.
            photos.push_back(photoRecord(userId, albumId, file, "image/jpeg", start + i * 60000));
            contents.push_back(base.substr(0, app1End) + com + base.substr(app1End));
        }
        library.addPhotoPack(userId, albumId, std::move(photos), contents);
    }
    return albumId;
}

} // namespace LocalService
