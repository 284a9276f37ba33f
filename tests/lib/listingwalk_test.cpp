// What a walk through a paged listing remembers, and what that costs: a
// million entries listed one a page, and a million albums and photos listed
// whole through the gallery client on the recording fake transport.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <string>

#include "libvaelstor/gallery/listingwalk.h"
#include "libvaelstor/gallery/qlgalleryprivate.h"
#include "libvaelstor/qlgallery.h"
#include "tests/lib/gallerytestsupport.h"

using namespace Vaelstor;
using Vaelstor::Testing::FakeMethods;
using Vaelstor::Testing::RecordedRequest;
using GalleryTest::decrypt;
using GalleryTest::jsonReply;
using GalleryTest::Recorder;

namespace {

// Walks `pages` pages of `perPage` new entries each (cursor "c<n>", n), then
// an empty last page; the step of the last page.
ListingWalk::Next walkHonestly(ListingWalk &walk, long long pages, long long perPage)
{
    walk.asking("", 0);
    long long id = 0;
    for (long long n = 0; n < pages; ++n) {
        for (long long i = 0; i < perPage; ++i)
            EXPECT_TRUE(walk.admit(++id));
        const ListingWalk::Next next = walk.pageRead(false, "c" + std::to_string(n + 1), n + 1);
        if (next != ListingWalk::Next::AskNext)
            return next;
        walk.asking("c" + std::to_string(n + 1), n + 1);
    }
    return walk.pageRead(true, "", 0);
}

} // namespace

// The walk knows every entry it saw and every cursor of a page that brought
// one: for a million entries one a page, a million of each, in 32 MiB.
TEST(ListingWalk, aMillionEntriesOneAPageCostLittle)
{
    const auto start = std::chrono::steady_clock::now();
    ListingWalk walk;
    ASSERT_EQ(walkHonestly(walk, 1000000, 1), ListingWalk::Next::Done);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(walk.entries(), 1000000u);
    // Two tables of 2^21 slots of 8 bytes (32 MiB), and the current run's small one.
    EXPECT_LE(walk.heapBytes(), (std::size_t(32) << 20) + (std::size_t(64) << 10));
    EXPECT_LT(seconds, 30.0);
    std::printf("a million entries one a page: %.1f MiB held, %.2f s\n", walk.heapBytes() / 1048576.0, seconds);

    // On full pages the cursors cost next to nothing.
    ListingWalk big;
    ASSERT_EQ(walkHonestly(big, 2000, 500), ListingWalk::Next::Done);
    EXPECT_LE(big.heapBytes(), (std::size_t(16) << 20) + (std::size_t(64) << 10));
    std::printf("a million entries 500 a page: %.1f MiB held\n", big.heapBytes() / 1048576.0);
}

// Ids are whatever the service sends: 0, negative and extreme values are
// entries like any other; an entry is new once.
TEST(ListingWalk, everyIdIsAnEntry)
{
    ListingWalk walk(5);
    walk.asking("", 0);
    const long long min = std::numeric_limits<long long>::min();
    for (const long long id : {0LL, -1LL, min, std::numeric_limits<long long>::max(), 1LL})
        EXPECT_TRUE(walk.admit(id)) << id;
    for (const long long id : {0LL, -1LL, min})
        EXPECT_FALSE(walk.admit(id)) << id;
    EXPECT_EQ(walk.entries(), 5u);
    // A sixth distinct entry is beyond the bound: not kept, and the walk ends.
    EXPECT_FALSE(walk.admit(2));
    EXPECT_EQ(walk.entries(), 5u);
    EXPECT_EQ(walk.pageRead(true, "", 0), ListingWalk::Next::TooManyEntries);
}

// Cursors of a run that has ended are forgotten, to keep the walk's memory
// with its entries. A service that comes round to them again and answers as
// before still ends, at the cursor of the page that brought something.
TEST(ListingWalk, aRingThroughForgottenCursorsEnds)
{
    ListingWalk walk(1000, 20);
    // Cursors 0..9 in a ring; the page of cursor 5 brings entry 1, the others nothing.
    long long cursor = 0;
    walk.asking("", cursor);
    int pages = 0;
    ListingWalk::Next next = ListingWalk::Next::AskNext;
    while (next == ListingWalk::Next::AskNext && pages < 100) {
        ++pages;
        if (cursor == 5)
            walk.admit(1);
        cursor = (cursor + 1) % 10;
        next = walk.pageRead(false, "", cursor);
        if (next == ListingWalk::Next::AskNext)
            walk.asking("", cursor);
    }
    // 0..5, then 6..9 and 0..4 again: the next is 5.
    EXPECT_EQ(next, ListingWalk::Next::RepeatedCursor);
    EXPECT_EQ(pages, 15);
    EXPECT_EQ(walk.pagesWithoutNew(), 9);
}

// Exactly as many entries as the bound, the last of them on a page that is
// not the last and the end marked by an empty page: the album listing and the
// photo list are whole. Pages far larger than asked for keep the cost down to
// that of the entries themselves.
TEST(GalleryListing, aMillionEntriesEndingInAnEmptyPageAreListedWhole)
{
    const long long perPage = 50000;
    const long long pages = static_cast<long long>(ListingWalk::kMaxEntries) / perPage;
    for (const bool photos : {false, true}) {
        SCOPED_TRACE(photos ? "photos" : "albums");
        FakeMethods fake;
        auto gallery = std::make_shared<QLGalleryPrivate>(1234, "service-token", GalleryTest::security(), "ph",
                                                          "Nubilo/1.0 (test)");
        gallery->setMethods(fake.factory());
        const std::string key = photos ? R"({"id":)" : R"({"albumId":)";
        fake.setHandler([&](const RecordedRequest &r) {
            const long long tag = std::stoll(decrypt(r.queries.at("syncTag")));
            std::string entries;
            for (long long id = tag * perPage + 1; tag < pages && id <= (tag + 1) * perPage; ++id)
                entries += (entries.empty() ? "" : ",") + key + std::to_string(id) + "}";
            return jsonReply(R"({"code":0,"data":{"syncTag":)" + std::to_string(tag + 1) + R"(,"syncExtraInfo":"c)" +
                             std::to_string(tag + 1) + R"(","lastPage":)" + (tag == pages ? "true" : "false") +
                             (photos ? R"(,"content":[)" : R"(,"list":[)") + entries + "]}}");
        });
        // The count handed over, when it holds each of 1..n once.
        const auto wholeCount = [](const std::vector<long long> &ids) {
            long long sum = 0;
            for (const long long id : ids)
                sum += id;
            const long long n = static_cast<long long>(ids.size());
            return sum == n * (n + 1) / 2 ? ids.size() : 0;
        };
        const auto start = std::chrono::steady_clock::now();
        Recorder<std::pair<long long, std::size_t>> result;
        ASSERT_TRUE(fake.runAndWait([&] {
            if (photos)
                gallery->getAlbumGalleriesByTag(
                    [&](QLGallery::AlbumPhotoFullInfoList l, long long c) {
                        std::vector<long long> ids;
                        for (const auto &photo : l)
                            ids.push_back(photo.id);
                        result.add({c, wholeCount(ids)});
                    },
                    7, "", 0, {});
            else
                gallery->getMyOwnAlbums(
                    [&](QLGallery::AlbumList l, long long c) {
                        std::vector<long long> ids;
                        for (const auto &album : l.list)
                            ids.push_back(album.albumId);
                        result.add({c, wholeCount(ids)});
                    },
                    "", 0, {});
        }));
        ASSERT_TRUE(result.waitFor(1, std::chrono::seconds(400)));
        ASSERT_TRUE(fake.waitForIdle());
        std::printf("a million %s in %lld pages and an empty one: %.1f s\n", photos ? "photos" : "albums", pages,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        const auto calls = result.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], std::make_pair(0LL, ListingWalk::kMaxEntries));
        EXPECT_EQ(fake.requestCount(), std::size_t(pages) + 1);
        gallery.reset();
    }
}
