// What a hostile or broken gallery service may send, on the recording fake
// transport: replies nested far too deep, empty bodies with status 200,
// listings that never end, a transport that answers inside the call.
// (Block and node URLs of other schemes are rows of the worker tables.)
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "libvaelstor/gallery/downloadblocklist.h"
#include "libvaelstor/gallery/qlgalleryprivate.h"
#include "libvaelstor/gallery/transfermanagers.h"
#include "libvaelstor/qlgallery.h"
#include "libvaelstor/utils.h"
#include "tests/lib/gallerytestsupport.h"

using namespace Vaelstor;
using Vaelstor::Testing::FakeMethods;
using Vaelstor::Testing::RecordedRequest;
using GalleryTest::decrypt;
using GalleryTest::jsonReply;
using GalleryTest::Recorder;

namespace {

std::shared_ptr<QLGalleryPrivate> makeGallery()
{
    return std::make_shared<QLGalleryPrivate>(1234, "service-token", GalleryTest::security(), "ph", "Nubilo/1.0 (test)");
}

std::string nested(std::size_t depth)
{
    return R"({"code":0,"data":{"content":)" + std::string(depth, '[') + std::string(depth, ']') + "}}";
}

// A reply of exactly `bytes` bytes of JSON text: one album (or photo), then
// a member that fills it up.
std::string padded(std::size_t bytes)
{
    const std::string head = R"({"code":0,"data":{"lastPage":true,"list":[{"id":1}],"content":[{"id":1}],"pad":")";
    const std::string tail = "\"}}";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

class HostileReplies : public ::testing::Test
{
protected:
    void SetUp() override { gallery->setMethods(fake.factory()); }
    void TearDown() override { gallery.reset(); }
    void run(std::function<void()> call) { ASSERT_TRUE(fake.runAndWait(std::move(call))); }

    FakeMethods fake;
    std::shared_ptr<QLGalleryPrivate> gallery = makeGallery();
};

// One operation answered with one reply: the code the caller gets, and what
// it gets besides (as text).
struct Row
{
    const char *name;
    Http::Response reply;
    std::function<void(QLGalleryPrivate &, std::function<void(long long code, std::string what)>)> call;
    long long code;
    std::string what;
};

} // namespace

TEST_F(HostileReplies, everyOperationSurvivesWhatTheServiceSends)
{
    const auto createAlbum = [](QLGalleryPrivate &g, std::function<void(long long, std::string)> done) {
        QLGallery::AlbumSchema schema;
        schema.fileName = "x";
        g.createAlbum(schema, [done](QLGallery::AlbumSchema s, long long c) { done(c, std::to_string(s.id)); });
    };
    const auto latest = [](QLGalleryPrivate &g, std::function<void(long long, std::string)> done) {
        g.getLatestGalleryInfo(5, [done](const std::string &text, int c) { done(c, text); });
    };
    const auto update = [](QLGalleryPrivate &g, std::function<void(long long, std::string)> done) {
        g.updateImage(5, "{}", [done](const std::string &text, long long c) { done(c, text); });
    };
    const auto albums = [](QLGalleryPrivate &g, std::function<void(long long, std::string)> done) {
        g.getMyOwnAlbums([done](QLGallery::AlbumList l, long long c) { done(c, std::to_string(l.list.size())); }, "", 0,
                         {});
    };
    const auto photos = [](QLGalleryPrivate &g, std::function<void(long long, std::string)> done) {
        g.getAlbumGalleriesByTag(
            [done](QLGallery::AlbumPhotoFullInfoList l, long long c) { done(c, std::to_string(l.size())); }, 7, "", 0,
            {});
    };
    const auto thumbs = [](QLGalleryPrivate &g, std::function<void(long long, std::string)> done) {
        g.getThumbnails({1}, 1, 1, [done](const std::map<long long, std::string> &r, int c) {
            done(c, std::to_string(r.size()));
        });
    };
    const auto capacity = [](QLGalleryPrivate &g, std::function<void(long long, std::string)> done) {
        g.getCapacityInfo([done](QLGallery::CapacityInfo, long long c) { done(c, ""); });
    };
    const Http::Response empty200 = FakeMethods::reply(200);
    const std::vector<Row> rows = {
        // An empty body with status 200 carries no envelope: never a success,
        // so album creation can never report album 0 as created.
        {"create album, empty 200", empty200, createAlbum, 601, "0"},
        {"update image, empty 200", empty200, update, 601, "{}"},
        {"latest info, empty 200", empty200, latest, 601, "{}"},
        {"albums, empty 200", empty200, albums, 601, "0"},
        {"thumbnails, empty 200", empty200, thumbs, 601, "0"},
        {"capacity, empty 200", empty200, capacity, 601, ""},
        // Nested far too deep: once a stack overflow when copied or written back.
        {"create album, deep", jsonReply(nested(100000)), createAlbum, 601, "0"},
        {"latest info written back, deep", jsonReply(nested(50000)), latest, 601, "{}"},
        {"update image, deep", jsonReply(nested(50000)), update, 601, "{}"},
        {"albums, deep", jsonReply(nested(100000)), albums, 601, "0"},
        {"photos, deep", jsonReply(nested(100000)), photos, 601, "0"},
        {"thumbnails, deep", jsonReply(nested(100000)), thumbs, 601, "0"},
        // A reply beyond the bound of what is parsed reads like one that
        // cannot be decoded; one just within it is read.
        {"albums, beyond the reply bound", jsonReply(padded(kMaxGalleryReplyBytes + 1)), albums, 601, "0"},
        {"photos, beyond the reply bound", jsonReply(padded(kMaxGalleryReplyBytes + 1)), photos, 601, "0"},
        {"albums, at the reply bound", jsonReply(padded(kMaxGalleryReplyBytes)), albums, 0, "1"},
        // Deep, but within what the reader takes: read and written back whole.
        {"latest info, nested within the limit", jsonReply(nested(200)), latest, 0,
         R"({"code":0,"data":{"content":)" + std::string(200, '[') + std::string(200, ']') + "}}"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        fake.setHandler([&row](const RecordedRequest &) { return row.reply; });
        Recorder<std::pair<long long, std::string>> result;
        run([&] { row.call(*gallery, [&](long long c, std::string what) { result.add({c, what}); }); });
        ASSERT_TRUE(result.waitFor(1));
        ASSERT_TRUE(fake.waitForIdle());
        const auto calls = result.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, row.code);
        EXPECT_EQ(calls[0].second, row.what);
    }
}

namespace {

// What a service answers to the page asked for with the cursor (extra, tag).
struct Page
{
    std::vector<long long> ids; // entries of the page: album ids and photo ids alike
    std::string nextExtra;
    long long nextTag = 0;
    bool last = false;
};

struct ListingRow
{
    const char *name;
    std::function<Page(const std::string &extra, long long tag)> page;
    long long code;
    std::size_t requests;
    std::size_t entries; // what the album listing hands over (the photo list hands over nothing on failure)
    std::size_t maxEntries = ListingWalk::kMaxEntries; // the walk's entries bound
};

// A listing page as the service sends it: the entries carry both an album id
// and a photo id, so one page serves both listings.
std::string listingReply(const Page &page)
{
    std::string entries;
    for (const long long id : page.ids)
        entries += (entries.empty() ? "" : ",") + std::string(R"({"albumId":)") + std::to_string(id) +
                   R"(,"id":)" + std::to_string(id) + "}";
    return R"({"code":0,"data":{"syncTag":)" + std::to_string(page.nextTag) + R"(,"syncExtraInfo":")" +
           page.nextExtra + R"(","lastPage":)" + (page.last ? "true" : "false") + R"(,"list":[)" + entries +
           R"(],"content":[)" + entries + "]}}";
}

} // namespace

// A walk through a listing goes on while its pages say there is more and keep
// bringing entries not seen before, however small the pages. It stops with
// 601 at a page that names a cursor asked for already, after a long run of
// pages that bring nothing new, or beyond the entries bound. Short, empty and
// overlapping pages that go on to a last page are honest: the walk follows
// them to the end and hands over each entry once.
TEST_F(HostileReplies, listingsThatNeverEndAreStopped)
{
    EXPECT_EQ(ListingWalk::kMaxPagesWithoutNew, 256);
    EXPECT_EQ(ListingWalk::kMaxEntries, 1000000u);
    EXPECT_EQ(gallery->maxPagesWithoutNew, 256);
    EXPECT_EQ(gallery->maxListedEntries, 1000000u);
    const std::size_t runOfPages = ListingWalk::kMaxPagesWithoutNew;
    const auto next = [](long long tag) { return "c" + std::to_string(tag + 1); };
    const std::vector<ListingRow> rows = {
        {"one entry, then new cursors without entries",
         [&](const std::string &, long long tag) {
             return Page{tag == 0 ? std::vector<long long>{1} : std::vector<long long>{}, next(tag), tag + 1};
         },
         601, 1 + runOfPages, 1},
        {"the same entry again with every new cursor",
         [&](const std::string &, long long tag) { return Page{{1}, next(tag), tag + 1}; }, 601, 1 + runOfPages, 1},
        {"the same page again with every new cursor",
         [&](const std::string &, long long tag) { return Page{{1, 2, 3}, next(tag), tag + 1}; }, 601,
         1 + runOfPages, 3},
        {"new entries, but a cursor asked for already",
         [&](const std::string &, long long tag) { return Page{{tag + 1}, "again", 1}; }, 601, 2, 2},
        {"cursors that come round again, new entries on the way",
         [&](const std::string &, long long tag) {
             return Page{{tag * 10 + 1, tag * 10 + 2}, "c" + std::to_string((tag + 1) % 3), (tag + 1) % 3};
         },
         601, 4, 6},
        {"one new entry with every new cursor, for ever",
         [&](const std::string &, long long tag) { return Page{{tag + 1}, next(tag), tag + 1}; }, 601, 3001, 3000,
         3000},
        {"pages far larger than asked for, for ever",
         [&](const std::string &, long long tag) {
             Page page{{}, next(tag), tag + 1};
             for (long long i = 0; i < 2500; ++i)
                 page.ids.push_back(tag * 2500 + i + 1);
             return page;
         },
         // The bound lowered to 20 pages of the size asked for, so the row stays cheap.
         601, 5, 10000, 20 * QLGalleryPrivate::kPageSize},
        {"an honest listing of 30000 entries",
         [&](const std::string &, long long tag) {
             Page page{{}, next(tag), tag + 1, tag == 59};
             for (long long i = 0; i < 500; ++i)
                 page.ids.push_back(tag * 500 + i + 1);
             return page;
         },
         0, 60, 30000},
        {"one entry a page, 2003 entries",
         [&](const std::string &, long long tag) { return Page{{tag + 1}, next(tag), tag + 1, tag == 2002}; }, 0,
         2003, 2003},
        {"an empty page that is not the last",
         [&](const std::string &, long long tag) {
             const std::vector<std::vector<long long>> pages = {{1, 2, 3}, {}, {4}};
             return Page{pages[std::size_t(tag)], next(tag), tag + 1, tag == 2};
         },
         0, 3, 4},
        {"a page that repeats entries of the page before",
         [&](const std::string &, long long tag) {
             const std::vector<std::vector<long long>> pages = {{1, 2, 3}, {2, 3}, {4}};
             return Page{pages[std::size_t(tag)], next(tag), tag + 1, tag == 2};
         },
         0, 3, 4},
        {"nothing new for one page less than the run, then the rest",
         [&](const std::string &, long long tag) {
             const long long last = static_cast<long long>(runOfPages);
             const std::vector<long long> ids = {tag == last ? 2LL : 1LL};
             return Page{ids, next(tag), tag + 1, tag == last};
         },
         0, 1 + runOfPages, 2},
        {"entries up to the bound, then an empty last page",
         [&](const std::string &, long long tag) {
             Page page{{}, next(tag), tag + 1, tag == 4};
             for (long long i = 0; tag < 4 && i < 2500; ++i)
                 page.ids.push_back(tag * 2500 + i + 1);
             return page;
         },
         0, 5, 10000, 10000},
        {"one entry beyond the bound on the last page",
         [&](const std::string &, long long tag) { return Page{{tag + 1}, next(tag), tag + 1, tag == 3}; }, 601, 4,
         3, 3},
    };
    for (const ListingRow &row : rows) {
        for (const bool photos : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (photos ? ", photos" : ", albums"));
            gallery->maxListedEntries = row.maxEntries;
            const std::size_t before = fake.requestCount();
            fake.setHandler([&row, before, this](const RecordedRequest &r) {
                Page page = row.page(decrypt(r.queries.at("syncExtraInfo")),
                                     std::stoll(decrypt(r.queries.at("syncTag"))));
                // A bound of the test's own, so that a listing without one ends.
                page.last = page.last || fake.requestCount() - before > 5000;
                return jsonReply(listingReply(page));
            });
            Recorder<std::pair<long long, std::size_t>> result;
            run([&] {
                if (photos)
                    gallery->getAlbumGalleriesByTag(
                        [&](QLGallery::AlbumPhotoFullInfoList l, long long c) { result.add({c, l.size()}); }, 7, "",
                        0, {});
                else
                    gallery->getMyOwnAlbums([&](QLGallery::AlbumList l, long long c) { result.add({c, l.list.size()}); },
                                            "", 0, {});
            });
            ASSERT_TRUE(result.waitFor(1, std::chrono::seconds(60)));
            ASSERT_TRUE(fake.waitForIdle());
            const auto calls = result.calls();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].first, row.code);
            EXPECT_EQ(fake.requestCount() - before, row.requests);
            EXPECT_EQ(calls[0].second, photos && row.code != 0 ? 0u : row.entries);
        }
    }
}

// A transport may answer inside the call (the application's own does when a
// request is refused before it is sent): the caller still gets the result.
TEST(HostileTransport, thumbnailsAnsweredInsideTheCallReachTheCaller)
{
    FakeMethods fake;
    Http::Methods table = fake.methods();
    table.get = [](const std::string &, const Http::HeaderMap &, const Http::CookieMap &, const Http::QueryMap &,
                   Http::ResponseCallback cb, Http::ProgressCallback) -> int32_t {
        cb(std::make_shared<Http::Response>(
            jsonReply(R"({"code":0,"data":{"content":{"1":{"isUrl":true,"data":"http://t/1"}}}})")));
        return 1;
    };
    auto gallery = makeGallery();
    gallery->setMethods([table] { return table; });
    std::vector<std::pair<std::map<long long, std::string>, int>> calls;
    gallery->getThumbnails({1}, 1, 1, [&](const std::map<long long, std::string> &r, int c) { calls.push_back({r, c}); });
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].second, 0);
    EXPECT_EQ(calls[0].first, (std::map<long long, std::string>{{1, "http://t/1"}}));
    EXPECT_EQ(gallery->thumbDownloader->resultSignal.num_slots(), 0u);
    gallery.reset();
}

// ---- Download block lists ----------------------------------------------------
namespace {

// One download of photo 99 through the gallery's own queue, its listing giving
// `listedSize`: the first run's result. The gallery goes before a retry is due.
int firstDownloadResult(FakeMethods &fake, int64_t listedSize)
{
    auto gallery = makeGallery();
    gallery->setMethods(fake.factory());
    WorkerManagerTiming timing;
    timing.startPause = std::chrono::milliseconds(0);
    gallery->downloadManager->setTiming(timing);
    Recorder<int> result;
    gallery->downloadImage(99, std::make_shared<std::stringstream>(), nullptr,
                           [&result](QLGallery::UploadResult r, const std::string &) { result.add(int(r)); },
                           nullptr, nullptr, listedSize);
    EXPECT_TRUE(result.waitFor(1));
    const int first = result.calls().empty() ? -1 : result.calls().front();
    gallery.reset();
    return first;
}

} // namespace
// A download reply that is refused before any block node is asked for
// anything: block sizes whose sum overflows (whether the photo's size comes
// from the reply, from the caller's listing or from nowhere), more blocks than
// the bound. Sizes that only disagree are no reason: a list within the bounds
// is fetched (here its blocks then fail their digests).
TEST(HostileDownloadReplies, blockListsBeyondTheBoundsAreRefusedBeforeAnyBlock)
{
    const int64_t max = std::numeric_limits<int64_t>::max();
    const std::size_t bound = DownloadBlockList::kMaxBlocks;
    struct SizeRow
    {
        const char *name;
        int64_t listed;
        bool inReply; // listed in the reply's content, else handed in by the caller (-1: not known)
        std::vector<int64_t> sizes;
        bool refused;
    };
    const std::vector<SizeRow> rows = {
        {"sum overflows", max, true, {max, max}, true},
        {"sum overflows, size from the listing", max, false, {max, max}, true},
        {"sum overflows, no size known", -1, false, {max, max}, true},
        {"negative size that adds up to the listing", 100, false, {-50, 150}, false},
        {"more blocks than the bound", -1, false, std::vector<int64_t>(bound + 1, 1), true},
        {"as many blocks as the bound", -1, false, std::vector<int64_t>(bound, 1), false},
    };
    for (const SizeRow &row : rows) {
        SCOPED_TRACE(row.name);
        json_spirit::mArray blocks;
        for (size_t i = 0; i < row.sizes.size(); ++i)
            blocks.push_back(json_spirit::mObject{{"size", row.sizes[i]},
                                                  {"urls", json_spirit::mArray{"http://node.test/b" + std::to_string(i)}},
                                                  {"sha1", std::string(40, '0')}});
        json_spirit::mObject data{{"kss", json_spirit::mObject{{"secure_key", "00112233"}, {"blocks", blocks}}}};
        if (row.inReply)
            data["content"] = json_spirit::mObject{{"id", 99}, {"size", row.listed}};
        const std::string reply = jsonToText(json_spirit::mObject{{"code", 0}, {"data", data}});
        FakeMethods fake;
        fake.setHandler([&reply](const RecordedRequest &r) {
            return r.url.find("node.test") == std::string::npos ? jsonReply(reply) : FakeMethods::reply(200, "x");
        });
        const int result = firstDownloadResult(fake, row.inReply ? -1 : row.listed);
        if (row.refused) {
            EXPECT_EQ(result, int(QLGallery::UploadResult::BadReply));
            EXPECT_EQ(fake.requestCount(), 1u); // the query only
        } else {
            EXPECT_EQ(result, int(QLGallery::UploadResult::BlockHashMismatch));
            EXPECT_GT(fake.requestCount(), 1u);
        }
    }
}

// A download reply beyond the bound of what is parsed ends the run as one
// that cannot be decoded does, before any block is asked for.
TEST(HostileDownloadReplies, aReplyBeyondTheBoundIsNotParsed)
{
    struct ReplyRow
    {
        const char *name;
        std::string body;
    };
    const std::string block = R"({"size":1,"urls":["http://node.test/b"],"sha1":")" + std::string(40, '0') + R"("},)";
    std::string many = R"({"code":0,"data":{"kss":{"secure_key":"00112233","blocks":[)";
    while (many.size() < kMaxGalleryReplyBytes)
        many += block;
    many.back() = ']';
    many += "}}}";
    const std::vector<ReplyRow> rows = {
        {"undecodable", "not a sealed reply"},
        {"beyond the bound", GalleryTest::encryptBody(many)},
    };
    std::vector<int> results;
    for (const ReplyRow &row : rows) {
        SCOPED_TRACE(row.name);
        FakeMethods fake;
        fake.setHandler([&row](const RecordedRequest &) { return FakeMethods::reply(200, row.body); });
        results.push_back(firstDownloadResult(fake, -1));
        EXPECT_EQ(fake.requestCount(), 1u); // the query only
    }
    EXPECT_EQ(results.back(), results.front());
    EXPECT_NE(results.front(), int(QLGallery::UploadResult::Success));
}
