// The transfer engine end to end: the gallery's queues and workers over the real
// Qt transport against a local service of their own (so that fault rules touch
// no other test), signed in through the passport.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "gallerysession.h"
#include "libvaelstor/crypto.h"
#include "libvaelstor/gallery/blocktempdir.h"
#include "libvaelstor/gallery/qlgalleryprivate.h"
#include "libvaelstor/gallery/transfermanagers.h"
#include "libvaelstor/gallery/transferresults.h"
#include "libvaelstor/qlgallery.h"
#include "tests/lib/exifbuilder.h"
#include "ui/network/httplayer.h"

#include <boost/filesystem/operations.hpp>

using namespace Vaelstor;
using GalleryE2E::waitFor;
using Result = QLGallery::UploadResult;

namespace {

// Port of the transfer tests' own service, set in main before any test runs; every control request
// goes to it.
int servicePort = 0;

// A variable that is not set gives the fallback, an empty string by default.
std::string env(const char *name, const char *fallback = "")
{
    const char *value = std::getenv(name);
    return value ? value : fallback;
}

// The digest is lowercased, so it can be compared with the lowercase sha1 the album listing
// reports.
std::string sha1Lower(const std::string &data)
{
    std::string hex = sha1Hex(data.data(), int(data.size()));
    for (char &c : hex)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

// Deterministic bytes of a given size from a seed: each byte is the low 8 bits of a xorshift
// state, so the same seed always gives the same content and different seeds give different files.
std::string patterned(size_t size, unsigned seed)
{
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 7;
    for (char &c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return out;
}

// A 320 by 240 pattern that depends on the seed, encoded in the given Qt image format at quality
// 90, so each seed gives a distinct real image file.
std::string imageBytes(const char *format, int seed)
{
    QImage image(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * seed) % 256, (y * 3 + seed) % 256, (x ^ y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes.toStdString();
}

// A real JPEG with an EXIF block (camera, date, GPS) right after its start marker.
std::string jpegWithExif(int seed)
{
    using namespace ExifTest;
    const std::string jpeg = imageBytes("JPEG", seed);
    const std::string exif = ExifBuilder(seed % 2 == 0)
                                 .ascii(Ifd0, 271, "Acme")
                                 .ascii(Ifd0, 272, "Field Camera " + std::to_string(seed))
                                 .ascii(Ifd0, 306, "2021:07:04 10:11:12")
                                 .ref(1, 'N')
                                 .rationals(GpsIfd, 2, {{31, 1}, {14, 1}, {625, 10000}})
                                 .segment();
    // A JPEG segment length counts its own two length bytes and is written big-endian; an EXIF
    // block of 100 bytes gives len 102, written as 0x00 0x66.
    const size_t len = exif.size() + 2;
    // The APP1 marker and the segment go right after the first two bytes (the start marker), ahead
    // of everything the encoder wrote.
    return jpeg.substr(0, 2) + "\xFF\xE1" + char(len >> 8) + char(len & 0xFF) + exif + jpeg.substr(2);
}

struct LocalFile
{
    std::string name;
    std::string mime;
    std::string bytes;
};

// Results of every run, by task id; written on a queue's service thread.
class Outcomes
{
public:
    // The returned callback holds this, so the Outcomes must outlive every transfer; TearDown
    // destroys the gallery first, which ends the transfers before the fixture's members go.
    QLGallery::ResultCb callback(int tag)
    {
        return [this, tag](Result result, const std::string &text) {
            // Callbacks run on a queue's service thread while the test thread polls, so every
            // access takes the mutex.
            std::lock_guard<std::mutex> lock(m_mutex);
            // Each run appends its result, so a retried task builds up a history, for example
            // {retriable result, 0}.
            m_runs[tag].push_back(result);
            // Only the latest reply text is kept.
            m_texts[tag] = text;
        };
    }
    // The reply text of the task's latest run.
    std::string lastText(int tag) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_texts.find(tag);
        return it == m_texts.end() ? std::string() : it->second;
    }
    // The task's result once no retry follows; -1 while it may still run.
    int final(int tag) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_runs.find(tag);
        if (it == m_runs.end() || it->second.empty())
            return -1;
        const int last = it->second.back();
        return isRetriableResult(last) ? -1 : last;
    }
    // Checks tags 0 to count - 1, so tests number their tasks from 0 without gaps.
    bool allFinal(int count) const
    {
        for (int tag = 0; tag < count; ++tag)
            if (final(tag) < 0)
                return false;
        return true;
    }
    // Returns a copy made under the lock, so the caller can read it while callbacks keep writing.
    std::vector<int> runs(int tag) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_runs.find(tag);
        return it == m_runs.end() ? std::vector<int>() : it->second;
    }

private:
    mutable std::mutex m_mutex;
    std::map<int, std::vector<int>> m_runs;
    std::map<int, std::string> m_texts;
};

class TransferEndToEnd : public ::testing::Test
{
protected:
    void signIn(const char *user)
    {
        // The demo password comes from the environment, with a built-in fallback.
        const GalleryE2E::Account account =
            GalleryE2E::signIn(user, env("NUBILO_LOCALSERVICE_DEMO_PASSWORD", "vaelstor-demo"));
        ASSERT_NE(account.userId, 0) << user << " sign-in failed";
        gallery = std::make_shared<QLGalleryPrivate>(account.userId, account.serviceToken, account.security,
                                                     account.ph, "NubiloTransferE2E/1.0");
        // Routes the gallery's requests through the Qt HTTP layer, the transport the program uses.
        gallery->setMethods(&HttpLayer::wrapMethod);
    }

    void TearDown() override
    {
        // Removes this test's fault rules, so the next test starts with a clean service.
        if (gallery)
            faults("[]");
        gallery.reset(); // cancels and joins every transfer
        // After every transfer has ended, no block temp file may remain.
        EXPECT_TRUE(blockFiles().empty());
    }

    static std::vector<std::string> blockFiles()
    {
        std::vector<std::string> out;
        std::error_code ec;
        // If the directory cannot be determined, the list is empty.
        const auto dir = blockTempDir(ec);
        if (!ec)
            for (boost::filesystem::directory_iterator it(dir), end; it != end; ++it)
                out.push_back(it->path().string());
        return out;
    }

    void faults(const std::string &rules)
    {
        // The rules string is embedded as raw JSON, so it must be a valid JSON array; the rules
        // are sent under this test's owner name, and anything other than status 200 fails the
        // test.
        ASSERT_EQ(GalleryE2E::control(servicePort, "faults", R"({"owner":"transfer_e2e","rules":)" + rules + "}"),
                  200);
    }

    // How often the fault rules fired in all.
    int64_t faultsFired()
    {
        httplib::Client client("127.0.0.1", servicePort);
        const auto reply = client.Get("/_control/faults");
        int64_t fired = 0;
        if (reply && reply->status == 200) {
            // Parses without throwing: a body that is not JSON yields a value that is neither
            // object nor array, and the count stays 0.
            const auto doc = nlohmann::json::parse(reply->body, nullptr, false);
            // Accepts either an object with a rules member or a bare array of rules.
            const auto &rules = doc.is_object() && doc.contains("rules") ? doc["rules"] : doc;
            if (rules.is_array())
                for (const auto &rule : rules)
                    fired += rule.value("fired", int64_t(0));
        }
        return fired;
    }

    int64_t createAlbum(const std::string &name)
    {
        QLGallery::AlbumSchema schema;
        // A random suffix keeps the names from repeated runs apart; main seeds rand.
        schema.fileName = name + " " + std::to_string(std::rand());
        schema.type = "group";
        bool done = false;
        int64_t id = 0;
        gallery->createAlbum(schema, [&](QLGallery::AlbumSchema s, long long code) {
            EXPECT_EQ(code, 0);
            // The new album's id comes from the schema passed to the callback; it stays 0 if the
            // callback never runs.
            id = s.id;
            done = true;
        });
        EXPECT_TRUE(waitFor([&] { return done; }));
        return id;
    }

    QLGallery::AlbumPhotoFullInfoList photos(int64_t albumId)
    {
        bool done = false;
        QLGallery::AlbumPhotoFullInfoList list;
        gallery->getAlbumGalleriesByTag(
            [&](QLGallery::AlbumPhotoFullInfoList l, long long code) {
                EXPECT_EQ(code, 0);
                list = std::move(l);
                done = true;
            },
            albumId, "", 0, {});
        EXPECT_TRUE(waitFor([&] { return done; }));
        return list;
    }

    int64_t albumNamed(const std::string &name)
    {
        bool done = false;
        int64_t id = 0;
        gallery->getMyOwnAlbums(
            [&](QLGallery::AlbumList albums, long long) {
                // When several albums share the name, the last one in the list wins; 0 means none
                // matched.
                for (const auto &album : albums.list)
                    if (album.name == name)
                        id = album.albumId;
                done = true;
            },
            "", 0, {});
        EXPECT_TRUE(waitFor([&] { return done; }));
        return id;
    }

    int upload(int64_t albumId, const LocalFile &file, int tag)
    {
        QLGallery::UploadFileInfo info;
        info.size = int64_t(file.bytes.size());
        info.fileName = file.name;
        info.mimeType = file.mime;
        // The dates are fixed, so every upload carries the same timestamps.
        info.dateModified = 1600000000000;
        info.dateTaken = 1500000000000;
        // Returns the task id; the tests expect it to equal the tag, so ids are handed out from 0
        // in order.
        return gallery->uploadImage(albumId, info, std::make_shared<std::istringstream>(file.bytes), nullptr,
                                    uploads.callback(tag), nullptr, nullptr);
    }

    // Downloads a photo as the application does: with the size the album
    // listing gives for it, -1 when it gave none.
    std::shared_ptr<std::stringstream> download(const QLGallery::AlbumPhotoFullInfo &photo, int tag)
    {
        return download(photo.id, tag, photo.sizeUnknown ? -1 : photo.size);
    }
    std::shared_ptr<std::stringstream> download(int64_t photoId, int tag, long long listedSize)
    {
        auto stream = std::make_shared<std::stringstream>();
        // The stream is returned to the caller, who reads it once the task is final.
        gallery->downloadImage(photoId, stream, nullptr, downloads.callback(tag), nullptr, nullptr, listedSize);
        return stream;
    }

    // Retries come quickly here; everything else keeps the program's timing.
    void fastRetries()
    {
        WorkerManagerTiming timing;
        // A 50 ms start pause and 20 ms delay unit make retries quick; the other timing fields
        // keep their defaults.
        timing.startPause = std::chrono::milliseconds(50);
        timing.delayUnit = std::chrono::milliseconds(20);
        gallery->uploadManager->setTiming(timing);
        gallery->downloadManager->setTiming(timing);
    }

    // Set by signIn. TearDown resets it, so a test that never signs in skips the fault reset.
    std::shared_ptr<QLGalleryPrivate> gallery;
    Outcomes uploads;
    Outcomes downloads;
};

TEST_F(TransferEndToEnd, downloadsWholeAlbumsByteExact)
{
    signIn("demo");
    std::vector<QLGallery::AlbumPhotoFullInfo> all;
    for (const char *name : {"Camera", "Videos"}) {
        const int64_t album = albumNamed(name);
        ASSERT_NE(album, 0) << name;
        for (const auto &photo : photos(album))
            all.push_back(photo);
    }
    // The two demo albums must hold at least ten photos between them.
    ASSERT_GE(all.size(), 10u);
    std::vector<std::shared_ptr<std::stringstream>> streams;
    // All downloads start at once and run in parallel, with the tag being the index in the list.
    for (size_t i = 0; i < all.size(); ++i)
        streams.push_back(download(all[i], int(i)));
    ASSERT_TRUE(waitFor([&] { return downloads.allFinal(int(all.size())); }, std::chrono::seconds(120)));

    bool sawTwoBlocks = false;
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].fileName);
        // Each download succeeds on its first run, with no retry.
        EXPECT_EQ(downloads.runs(int(i)), std::vector<int>{0});
        const std::string bytes = streams[i]->str();
        EXPECT_EQ(int64_t(bytes.size()), all[i].size);
        EXPECT_EQ(sha1Lower(bytes), all[i].sha1);
        // 4194304 bytes is the block size, so a file larger than that spans at least two blocks.
        sawTwoBlocks = sawTwoBlocks || bytes.size() > 4194304;
    }
    EXPECT_TRUE(sawTwoBlocks); // the video spans two blocks
}

TEST_F(TransferEndToEnd, uploadsIntoANewAlbumAndTheServiceStoresEveryByte)
{
    signIn("tester");
    const int64_t album = createAlbum("Transfer e2e");
    ASSERT_NE(album, 0);
    const std::vector<LocalFile> files = {
        {"camera.jpg", "image/jpeg", jpegWithExif(3)},
        {"screen.png", "image/png", imageBytes("PNG", 5)},
        {"clip.mp4", "video/mp4", std::string("\0\0\0\x18" "ftypmp42", 12) + patterned(5 * 1024 * 1024, 1)},
        {"large.mov", "video/quicktime", patterned(3 * 4194304 + 12345, 2)},
        {"empty.gif", "image/gif", std::string()},
    };
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(upload(album, files[i], int(i)), int(i));
    ASSERT_TRUE(waitFor([&] { return uploads.allFinal(int(files.size())); }, std::chrono::seconds(120)));
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(uploads.runs(int(i)), std::vector<int>{0}) << files[i].name;

    // The service's record of each file: its own digest over what it stored.
    std::map<std::string, QLGallery::AlbumPhotoFullInfo> stored;
    for (const auto &photo : photos(album))
        stored[photo.fileName] = photo;
    // Files are keyed by name, so a duplicate or missing entry shows up as a wrong count.
    ASSERT_EQ(stored.size(), files.size());
    for (const LocalFile &file : files) {
        SCOPED_TRACE(file.name);
        ASSERT_EQ(stored.count(file.name), 1u);
        EXPECT_EQ(stored[file.name].size, int64_t(file.bytes.size()));
        EXPECT_EQ(stored[file.name].sha1, sha1Lower(file.bytes));
        EXPECT_EQ(stored[file.name].mimeType, file.mime);
    }

    // And back again, byte for byte; the empty file comes back empty (the
    // service lists it with no block, the album listing with 0 bytes).
    std::vector<std::shared_ptr<std::stringstream>> streams;
    for (size_t i = 0; i < files.size(); ++i) {
        streams.push_back(download(stored[files[i].name], int(i)));
    }
    ASSERT_TRUE(waitFor([&] { return downloads.allFinal(int(streams.size())); }, std::chrono::seconds(120)));
    for (size_t i = 0; i < streams.size(); ++i) {
        EXPECT_EQ(downloads.runs(int(i)), std::vector<int>{0}) << files[i].name;
        EXPECT_TRUE(streams[i]->str() == files[i].bytes) << files[i].name;
    }
    // The last file is empty.gif; its reply text must list an empty blocks array.
    const auto emptyReply = nlohmann::json::parse(downloads.lastText(int(files.size()) - 1), nullptr, false);
    ASSERT_TRUE(emptyReply.is_object());
    EXPECT_EQ(emptyReply["data"]["kss"]["blocks"], nlohmann::json::array());

    // The listing's size only feeds the progress total: a size the blocks do
    // not make still brings the photo back whole.
    const int offByOne = int(files.size());
    const QLGallery::AlbumPhotoFullInfo &screen = stored["screen.png"];
    // The listed size is passed one byte too large.
    const auto offStream = download(screen.id, offByOne, screen.size + 1);
    ASSERT_TRUE(waitFor([&] { return downloads.final(offByOne) >= 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(downloads.runs(offByOne), std::vector<int>{0});
    EXPECT_TRUE(offStream->str() == files[1].bytes);
}

// A service that writes sizes loosely, as the service's own may: photo sizes
// as real numbers, left out or larger than the photo's bytes (declared while
// the file was still being written), blocks without sizes or with sizes off by
// one. Every photo comes back byte-exact all the same.
TEST_F(TransferEndToEnd, looselyWrittenSizesStillDownloadByteExact)
{
    signIn("tester");
    const int64_t album = createAlbum("Loose sizes");
    ASSERT_NE(album, 0);
    const std::vector<LocalFile> files = {
        {"loose.jpg", "image/jpeg", jpegWithExif(7)},
        {"two-blocks.mov", "video/quicktime", patterned(4194304 + 2517, 3)},
    };
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(upload(album, files[i], int(i)), int(i));
    ASSERT_TRUE(waitFor([&] { return uploads.allFinal(int(files.size())); }, std::chrono::seconds(120)));
    for (size_t i = 0; i < files.size(); ++i)
        ASSERT_EQ(uploads.runs(int(i)), std::vector<int>{0}) << files[i].name;

    struct Form
    {
        // An empty rule means no fault rule: the service writes sizes exactly.
        const char *rule; // the service's way of writing sizes; empty: exactly
        bool sizeKnown;   // the listing gives the photo's size as an integer
        // By how many bytes the listed size exceeds the real one; 83 for photoOff, matching its
        // delta.
        int64_t listedExtra;
    };
    const Form forms[] = {
        {"", true, 0},
        {R"({"sizes":"photoReal"})", false, 0},
        {R"({"sizes":"photoMissing"})", false, 0},
        {R"({"sizes":"photoOff","delta":83})", true, 83},
        {R"({"sizes":"blockMissing"})", true, 0},
        {R"({"sizes":"blockOff"})", true, 0},
    };
    // Tags keep counting across forms: six forms with two files each use tags 0 to 11.
    int tag = 0;
    for (const Form &form : forms) {
        SCOPED_TRACE(*form.rule ? form.rule : "exact");
        if (*form.rule) {
            nlohmann::json rule = nlohmann::json::parse(form.rule);
            // The rule applies to every gallery user endpoint, so the album listing is written
            // loosely.
            rule["path"] = "^/vls/gallery/v3/user/";
            rule["action"] = "sizes";
            // The rules are replaced for each form, so only one way of writing sizes is active at
            // a time.
            faults(nlohmann::json::array({rule}).dump());
        } else {
            faults("[]");
        }
        std::map<std::string, QLGallery::AlbumPhotoFullInfo> listed;
        for (const auto &photo : photos(album))
            listed[photo.fileName] = photo;
        ASSERT_EQ(listed.size(), files.size());
        for (const LocalFile &file : files) {
            SCOPED_TRACE(file.name);
            const QLGallery::AlbumPhotoFullInfo &photo = listed[file.name];
            // Only the photoReal and photoMissing forms leave the size unknown.
            EXPECT_EQ(photo.sizeUnknown, !form.sizeKnown);
            if (form.sizeKnown) {
                EXPECT_EQ(photo.size, int64_t(file.bytes.size()) + form.listedExtra);
            }
            const auto stream = download(photo, tag);
            ASSERT_TRUE(waitFor([&] { return downloads.final(tag) >= 0; }, std::chrono::seconds(60)));
            EXPECT_EQ(downloads.runs(tag), std::vector<int>{0});
            EXPECT_TRUE(stream->str() == file.bytes) << stream->str().size() << " bytes";
            ++tag;
        }
    }
    // The rules must have fired at least once, or the loose forms would not have been tested.
    EXPECT_GT(faultsFired(), 0);
}

TEST_F(TransferEndToEnd, underFaultsEveryFileEndsExactOrFailed)
{
    signIn("tester");
    fastRetries();
    const int64_t album = createAlbum("Transfer faults");
    ASSERT_NE(album, 0);
    std::vector<LocalFile> files;
    // Sizes run from 300000 up to 10800000 bytes in steps of 1500000; from i = 3 (4800000 bytes)
    // onward a file spans more than one block.
    for (int i = 0; i < 8; ++i)
        files.push_back({"fault-" + std::to_string(i) + ".mov", "video/quicktime",
                         patterned(size_t(300000 + i * 1500000), unsigned(40 + i))});

    // Uploads: dropped connections, server errors and a block the node rejects.
    faults(R"([{"path":"^/kss/upload_block_chunk$","action":"drop","rate":0.15,"seed":11},
               {"path":"^/kss/upload_block_chunk$","action":"status","status":502,"rate":0.1,"seed":12},
               {"path":"^/kss/upload_block_chunk$","action":"digest","nth":3,"count":1},
               {"path":"/full$","method":"POST","action":"status","status":503,"nth":2,"count":1}])");
    for (size_t i = 0; i < files.size(); ++i)
        upload(album, files[i], int(i));
    ASSERT_TRUE(waitFor([&] { return uploads.allFinal(int(files.size())); }, std::chrono::seconds(240)));
    // The count is read before the rules are replaced.
    const int64_t uploadFaults = faultsFired();
    faults("[]");

    std::map<std::string, QLGallery::AlbumPhotoFullInfo> stored;
    for (const auto &photo : photos(album))
        stored[photo.fileName] = photo;
    int uploaded = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        const int result = uploads.final(int(i));
        // FileExists counts as done, the same as Success.
        const bool done = result == Result::Success || result == Result::FileExists;
        if (done) {
            ++uploaded;
            ASSERT_EQ(stored.count(files[i].name), 1u);
        }
        // Whatever the service holds under the name is the whole, exact file.
        if (stored.count(files[i].name)) {
            EXPECT_EQ(stored[files[i].name].sha1, sha1Lower(files[i].bytes));
            EXPECT_EQ(stored[files[i].name].size, int64_t(files[i].bytes.size()));
        }
    }
    EXPECT_GT(uploadFaults, 0);
    EXPECT_GT(uploaded, 0);
    std::printf("under faults: %d of %zu uploads done, %lld faults fired\n", uploaded, files.size(),
                static_cast<long long>(uploadFaults));

    // Downloads: dropped and cut connections, damaged blocks, wrong digests, one
    // 308 redirect and a server error on the query.
    faults(R"([{"path":"^/kss/download_block$","action":"drop","rate":0.1,"seed":21},
               {"path":"^/kss/download_block$","action":"cut","rate":0.1,"seed":22},
               {"path":"^/kss/download_block$","action":"digest","rate":0.1,"seed":23},
               {"path":"/storage$","method":"GET","action":"digest","nth":2,"count":1},
               {"path":"/storage$","method":"GET","action":"redirect","nth":3,"count":1},
               {"path":"/storage$","method":"GET","action":"status","status":500,"nth":5,"count":1}])");
    std::vector<QLGallery::AlbumPhotoFullInfo> listed;
    // Only files the service actually stores are downloaded, each under a fresh tag starting at 0.
    for (const auto &entry : stored)
        listed.push_back(entry.second);
    std::vector<std::shared_ptr<std::stringstream>> streams;
    for (size_t i = 0; i < listed.size(); ++i)
        streams.push_back(download(listed[i], int(i)));
    ASSERT_TRUE(waitFor([&] { return downloads.allFinal(int(listed.size())); }, std::chrono::seconds(240)));
    EXPECT_GT(faultsFired(), 0);
    int downloaded = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(listed[i].fileName);
        const int result = downloads.final(int(i));
        if (result == Result::Success) {
            ++downloaded;
            const std::string bytes = streams[i]->str();
            EXPECT_EQ(int64_t(bytes.size()), listed[i].size);
            EXPECT_EQ(sha1Lower(bytes), listed[i].sha1);
        } else {
            // A download that does not succeed must end either aborted or with a result
            // isFinalResult does not count as final.
            EXPECT_FALSE(isFinalResult(result) && result != Result::Aborted) << result;
        }
    }
    EXPECT_GT(downloaded, 0);
    std::printf("under faults: %d of %zu downloads done\n", downloaded, listed.size());
    // Prints each download's run history, so the retries can be seen in the test output.
    for (size_t i = 0; i < listed.size(); ++i) {
        std::printf("  %s:", listed[i].fileName.c_str());
        for (int run : downloads.runs(int(i)))
            std::printf(" %d", run);
        std::printf("\n");
    }
}

// A file above 256 MiB both ways: made at test time in a private folder, sent
// as the program sends it (from a file stream), fetched back into a file, and
// the folder removed afterwards.
TEST_F(TransferEndToEnd, aFileAbove256MiBGoesUpAndComesBackWhole)
{
    signIn("tester");
    WorkerManagerTiming timing; // the program's timing, without the start pause
    // A zero start pause, so both transfers begin at once.
    timing.startPause = std::chrono::milliseconds(0);
    gallery->uploadManager->setTiming(timing);
    gallery->downloadManager->setTiming(timing);
    const int64_t album = createAlbum("Large file");
    ASSERT_NE(album, 0);

    struct Folder
    {
        // A unique folder under the system temp directory; the destructor removes it, even when an
        // ASSERT leaves the test early.
        boost::filesystem::path path =
            boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("nubilo-large-%%%%-%%%%");
        Folder() { boost::filesystem::create_directories(path); }
        ~Folder()
        {
            boost::system::error_code ec;
            // The error code overload keeps remove_all from throwing out of the destructor.
            boost::filesystem::remove_all(path, ec);
        }
    } folder;
    const std::string source = (folder.path / "large.mov").string();
    const std::string target = (folder.path / "large-back.mov").string();
    const int64_t size = (int64_t(256) << 20) + 4194304 + 777; // 65 whole blocks and a piece
    Sha1Hasher hasher;
    {
        std::ofstream out(source, std::ios::binary);
        std::vector<char> chunk(1 << 20);
        // A xorshift state fills 8 bytes per step; the 1 MiB chunk is a multiple of 8, so every
        // step fits whole.
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (int64_t done = 0; done < size;) {
            for (size_t i = 0; i < chunk.size(); i += 8) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                std::memcpy(&chunk[i], &x, 8);
            }
            // Every chunk is written in full except the last: 260 chunks of 1 MiB make 272629760
            // bytes, and the remaining 777 bytes are written in one short chunk.
            const int n = int(std::min<int64_t>(int64_t(chunk.size()), size - done));
            out.write(chunk.data(), n);
            // The digest is built while writing, so the file does not have to be read back for it.
            hasher.update(chunk.data(), n);
            done += n;
        }
        ASSERT_TRUE(out.good());
    }
    std::string sha1 = hasher.finalHex();
    for (char &c : sha1)
        c = char(std::tolower(static_cast<unsigned char>(c)));

    QLGallery::UploadFileInfo info;
    info.size = size;
    info.fileName = "large.mov";
    info.mimeType = "video/quicktime";
    // The upload reads from a file stream, as the program sends files.
    gallery->uploadImage(album, info, std::make_shared<std::ifstream>(source, std::ios::binary), nullptr,
                         uploads.callback(0), nullptr, nullptr);
    ASSERT_TRUE(waitFor([&] { return uploads.final(0) >= 0; }, std::chrono::seconds(300)));
    EXPECT_EQ(uploads.runs(0), std::vector<int>{0});
    const auto listed = photos(album);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].size, size);
    EXPECT_EQ(listed[0].sha1, sha1);

    // trunc empties the target in case the file already exists.
    auto out = std::make_shared<std::ofstream>(target, std::ios::binary | std::ios::trunc);
    gallery->downloadImage(listed[0].id, out, nullptr, downloads.callback(0), nullptr, nullptr, listed[0].size);
    ASSERT_TRUE(waitFor([&] { return downloads.final(0) >= 0; }, std::chrono::seconds(300)));
    EXPECT_EQ(downloads.runs(0), std::vector<int>{0});
    // Closing flushes the download to disk before the file is read back.
    out->close();
    std::ifstream back(target, std::ios::binary);
    Sha1Hasher backHasher;
    std::vector<char> chunk(1 << 20);
    int64_t backSize = 0;
    // The last read comes up short and fails, but gcount still holds the bytes it got, so they are
    // hashed too; the loop ends when a read returns nothing.
    while (back.read(chunk.data(), std::streamsize(chunk.size())) || back.gcount() > 0) {
        backHasher.update(chunk.data(), int(back.gcount()));
        backSize += back.gcount();
    }
    EXPECT_EQ(backSize, size);
    std::string backSha1 = backHasher.finalHex();
    for (char &c : backSha1)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(backSha1, sha1);
}

} // namespace

int main(int argc, char **argv)
{
    // The Qt transport needs an application object, and it must exist before any test starts.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // A port of 0 or less means the env file names no service, and the run stops with status 1.
    servicePort = GalleryE2E::loadServiceEnv(env("NUBILO_TRANSFER_SERVICE_ENV_FILE"));
    if (servicePort <= 0) {
        std::fprintf(stderr, "no local service: NUBILO_TRANSFER_SERVICE_ENV_FILE names no endpoints\n");
        return 1;
    }
    // Seeds rand, which gives the album names their suffixes.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return RUN_ALL_TESTS();
}
