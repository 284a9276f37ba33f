// The gallery operations on the recording fake transport: what each request
// carries, the result codes, paging and the lifetime rules of the client.
#include <gtest/gtest.h>

#include <regex>

#include "libvaelstor/gallery/qlgalleryprivate.h"
#include "libvaelstor/log.h"
#include "libvaelstor/qlgallery.h"
#include "tests/lib/gallerytestsupport.h"

using namespace Vaelstor;
using Vaelstor::Testing::Entry;
using Vaelstor::Testing::FakeMethods;
using Vaelstor::Testing::RecordedRequest;
using GalleryTest::decrypt;
using GalleryTest::decryptItems;
using GalleryTest::jsonReply;
using GalleryTest::Recorder;

namespace {

const long long kUserId = 1234;
const char *const kPrefix = "/vls/gallery/v3/user/1234/";

std::shared_ptr<QLGalleryPrivate> makeGallery(const std::string &security = GalleryTest::security())
{
    // The user agent is checked verbatim in every request's headers.
    return std::make_shared<QLGalleryPrivate>(kUserId, "service-token-secret", security, "ph-secret", "Nubilo/1.0 (test)");
}

bool isUuid4(const std::string &text)
{
    // Lowercase hex only, with version nibble 4 and a variant nibble of 8, 9, a or b.
    static const std::regex pattern("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(text, pattern);
}

class GalleryOperations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gallery = makeGallery();
        gallery->setMethods(fake.factory());
    }

    void TearDown() override { gallery.reset(); } // library objects go before the fake

    // Gallery calls are made on the transport thread, as the application does.
    void run(std::function<void()> call) { ASSERT_TRUE(fake.runAndWait(std::move(call))); }

    // Declared before the gallery so it is destroyed after it. TearDown also drops the gallery
    // first.
    FakeMethods fake;
    std::shared_ptr<QLGalleryPrivate> gallery;
};

struct OperationCase
{
    const char *name;
    Entry entry;
    std::string path; // after the user's prefix
    bool retryItems;
    // A "*" value only requires the item to exist: the sent value is copied in, and check verifies
    // its content.
    std::map<std::string, std::string> items; // plain own items; "*" checked by the case itself
    // Starts the operation and calls done from its callback.
    std::function<void(QLGalleryPrivate &, std::function<void()> done)> call;
    std::function<void(const std::map<std::string, std::string> &plain)> check;
};

} // namespace

// One table over every operation: method, path, item names and plain values,
// the retry items encrypted twice, the signature over exactly what was sent,
// the cookies and the headers.
TEST_F(GalleryOperations, everyRequestFollowsTheRecipe)
{
    // Each case must send exactly one request, because case i is matched to the fake's i-th
    // recorded request.
    const std::vector<OperationCase> cases = {
        {"capacity", Entry::Get, "quota", false, {},
         [](QLGalleryPrivate &g, std::function<void()> done) {
             g.getCapacityInfo([done](QLGallery::CapacityInfo, long long) { done(); });
         },
         nullptr},
        {"albums", Entry::Get, "full/album", true, {{"syncTag", "0"}, {"limit", "500"}, {"syncExtraInfo", ""}},
         [](QLGalleryPrivate &g, std::function<void()> done) {
             // An empty cursor is sent as syncTag "0" and syncExtraInfo "", with a limit of 500.
             g.getMyOwnAlbums([done](QLGallery::AlbumList, long long) { done(); }, "", 0, {});
         },
         nullptr},
        {"create album", Entry::Post, "full/album", true, {{"data", "*"}, {"ckey", "*"}, {"vaelstor_ph", "ph-secret"}},
         [](QLGalleryPrivate &g, std::function<void()> done) {
             // Only fileName and type are set. The case checks that id 0 and the request time are
             // sent anyway.
             QLGallery::AlbumSchema schema;
             schema.fileName = "Holiday";
             schema.type = "group";
             g.createAlbum(schema, [done](QLGallery::AlbumSchema, long long) { done(); });
         },
         [](const std::map<std::string, std::string> &plain) {
             EXPECT_TRUE(isUuid4(plain.at("ckey"))) << plain.at("ckey");
             // The backreference \1 requires dateTaken to equal dateModified exactly.
             EXPECT_TRUE(std::regex_match(
                 plain.at("data"),
                 std::regex(R"(\{"content":\{"dateModified":(\d+),"dateTaken":\1,"fileName":"Holiday","id":0,"type":"group"\}\})")))
                 << plain.at("data");
         }},
        {"whole photo list", Entry::Get, "full/album/77", true,
         {{"syncTag", "0"}, {"limit", "500"}, {"syncExtraInfo", ""}},
         [](QLGalleryPrivate &g, std::function<void()> done) {
             g.getAlbumGalleriesByTag([done](QLGallery::AlbumPhotoFullInfoList, long long) { done(); }, 77, "", 0, {});
         },
         nullptr},
        {"photo page", Entry::Get, "full/album/77", true,
         {{"syncTag", "-5"}, {"limit", "500"}, {"syncExtraInfo", "next?page&x=1"}},
         [](QLGalleryPrivate &g, std::function<void()> done) {
             // A negative syncTag and an extra info holding '?', '&' and '=' must arrive unchanged
             // once decrypted.
             g.getAlbumGalleriesByTagSingleStep(
                 [done](QLGallery::AlbumPhotoFullInfoListSingleStep, long long) { done(); }, 77, "next?page&x=1", -5);
         },
         nullptr},
        {"latest info", Entry::Get, "full/99", true, {},
         [](QLGalleryPrivate &g, std::function<void()> done) {
             g.getLatestGalleryInfo(99, [done](const std::string &, int) { done(); });
         },
         nullptr},
        {"update image", Entry::Post, "full/99", true,
         {{"data", R"({"title":"t"})"}, {"ckey", "*"}, {"isUbiImage", "false"}, {"vaelstor_ph", "ph-secret"}},
         [](QLGalleryPrivate &g, std::function<void()> done) {
             // The caller's JSON text is sent as given, alongside isUbiImage "false".
             g.updateImage(99, R"({"title":"t"})", [done](const std::string &, long long) { done(); });
         },
         [](const std::map<std::string, std::string> &plain) { EXPECT_TRUE(isUuid4(plain.at("ckey"))); }},
        {"thumbnails", Entry::Get, "thumbnails", false,
         {{"width", "120"}, {"height", "90"}, {"retry", "0"}, {"ids", "5,7,"}},
         [](QLGalleryPrivate &g, std::function<void()> done) {
             // Ids are joined with a comma after each one, so {5, 7} becomes "5,7,". Here "retry"
             // is an ordinary item, not one of the doubly encrypted retry items.
             g.getThumbnails({5, 7}, 120, 90, [done](const std::map<long long, std::string> &, int) { done(); });
         },
         nullptr},
    };

    // Every case gets the same success reply. Because of lastPage, listings stop after one
    // request.
    fake.setHandler([](const RecordedRequest &) { return jsonReply(R"({"code":0,"data":{"lastPage":true}})"); });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const OperationCase &c = cases[i];
        SCOPED_TRACE(c.name);
        Recorder<int> done;
        // The call runs on the transport thread, and done counts the callback.
        run([&] { c.call(*gallery, [&done] { done.add(1); }); });
        ASSERT_TRUE(fake.waitForRequests(i + 1));
        ASSERT_TRUE(fake.waitForIdle());
        // Copied, because later requests may change the fake's list.
        const RecordedRequest request = fake.requests()[i];

        EXPECT_EQ(request.entry, c.entry);
        EXPECT_EQ(request.url, std::string("http://gallery.test") + kPrefix + c.path);
        EXPECT_FALSE(request.hasProgress);
        // GET items are read from the query and POST items from the form.
        const auto &sent = c.entry == Entry::Get ? request.queries : request.form;
        std::map<std::string, std::string> plain = decryptItems(sent);
        // Exactly one signature per request.
        ASSERT_EQ(sent.count("signature"), 1u);

        // The retry items are encrypted before signing, so they travel
        // encrypted twice.
        if (c.retryItems) {
            ASSERT_EQ(plain.count("retry"), 1u);
            ASSERT_EQ(plain.count("needReRequest"), 1u);
            // Once decrypted with the rest, these values are still ciphertext, so they are
            // decrypted a second time.
            EXPECT_EQ(decrypt(plain.at("retry")), "0");
            EXPECT_EQ(decrypt(plain.at("needReRequest")), "FALSE");
        }
        // The signature covers exactly the sent values: signing the
        // once-decrypted items again gives the very same map.
        EXPECT_EQ(signParams(c.entry == Entry::Get ? "GET" : "POST", plain,
                             FakeMethods::urlPath(request.url), GalleryTest::security()),
                  sent);

        // The retry items are removed so the expected table lists only the operation's own items.
        if (c.retryItems) {
            plain.erase("retry");
            plain.erase("needReRequest");
        }
        std::map<std::string, std::string> expected = c.items;
        // A "*" item that was not sent keeps "*", so the comparison below fails.
        for (auto &item : expected) {
            if (item.second == "*" && plain.count(item.first))
                item.second = plain.at(item.first);
        }
        // Exact equality, so any extra or missing item fails the case.
        EXPECT_EQ(plain, expected);
        if (c.check)
            c.check(plain);

        // A GET carries only the user agent. A POST adds the form content type and nothing else.
        HeaderMap headers{{"User-Agent", "Nubilo/1.0 (test)"}};
        if (c.entry == Entry::Post)
            headers["Content-Type"] = "application/x-www-form-urlencoded";
        EXPECT_EQ(request.headers, headers);
        // Exactly three cookies: session cookies on ".gallery.test" with path "/" and no flags.
        ASSERT_EQ(request.cookies.size(), 3u);
        const std::map<std::string, std::string> cookieValues{
            {"serviceToken", "service-token-secret"}, {"userId", "1234"}, {"vaelstor_ph", "ph-secret"}};
        for (const auto &cookie : cookieValues) {
            const Http::CookieItem &item = request.cookies.at(cookie.first);
            EXPECT_EQ(item.name, cookie.first);
            EXPECT_EQ(item.value, cookie.second);
            EXPECT_EQ(item.domain, ".gallery.test");
            EXPECT_EQ(item.path, "/");
            EXPECT_TRUE(item.expires.empty() && item.maxAge.empty() && !item.httpOnly && !item.secure);
        }
        // The operation's callback ran exactly once.
        EXPECT_EQ(done.calls().size(), 1u);
    }
}

// The reply envelope: the service's code, the HTTP status, 600 when no HTTP
// reply came, 601 for a body that is empty or cannot be decoded (every gallery
// reply carries its enciphered envelope).
TEST(GalleryEnvelope, resultCodeTable)
{
    // The HTTP status and body fed to openEnvelope, with the code it must return.
    struct Case
    {
        int status;
        std::string body;
        int64_t code;
    };
    const std::string security = GalleryTest::security();
    // A missing code reads as 0. Any status other than 200 gives the status, even over a body code
    // of 0. A 200 with an empty or undecodable body gives 601, and status 0 gives 600.
    const std::vector<Case> cases = {
        {200, "", 601},
        {200, GalleryTest::encryptBody(R"({"code":0,"data":{}})"), 0},
        {200, GalleryTest::encryptBody(R"({"data":{}})"), 0},
        {200, GalleryTest::encryptBody(R"({"code":10008})"), 10008},
        {200, GalleryTest::encryptBody(R"({"code":-1})"), -1},
        {401, "", 401},
        {500, GalleryTest::encryptBody(R"({"code":0})"), 500},
        {0, "", 600},
        {200, "not base64 at all!", 601},
        {200, base64Encode("sixteen byte blk"), 601},          // does not decrypt
        {200, GalleryTest::encryptBody("[1,2,3]"), 601},        // not an object
        {200, GalleryTest::encryptBody("{\"code\":"), 601},     // cut JSON
        {200, GalleryTest::encryptBody("{\"code\":0,\"data\":" + std::string(50000, '[') + std::string(50000, ']') + "}"),
         601}, // nested far too deep
        {404, "<html>not found</html>", 404},
        {401, "Unauthorized", 401},
    };
    for (const Case &c : cases) {
        // openEnvelope is static, so no client or transport is needed.
        const auto envelope = QLGalleryPrivate::openEnvelope(FakeMethods::reply(c.status, c.body), security);
        EXPECT_EQ(envelope.code, c.code) << "status " << c.status << " body " << c.body;
    }
}

// Each request carries the cursor of the previous page, and pages are taken until one says
// lastPage.
TEST_F(GalleryOperations, albumListingWalksEveryPageInOrder)
{
    // Three pages; each names the cursor of the next.
    fake.setHandler([](const RecordedRequest &r) {
        const std::string tag = decrypt(r.queries.at("syncTag"));
        if (tag == "0")
            return jsonReply(R"({"code":0,"data":{"syncTag":10,"syncExtraInfo":"a","lastPage":false,
                                 "list":[{"albumId":1},{"albumId":2}]}})");
        if (tag == "10")
            return jsonReply(R"({"code":0,"data":{"syncTag":20,"syncExtraInfo":"b",
                                 "list":[{"albumId":3},{"albumId":3}]}})");
        return jsonReply(R"({"code":0,"data":{"syncTag":30,"syncExtraInfo":"c","lastPage":true,
                             "list":[{"albumId":4}]}})");
    });
    Recorder<std::pair<QLGallery::AlbumList, long long>> result;
    run([&] { gallery->getMyOwnAlbums([&](QLGallery::AlbumList l, long long c) { result.add({l, c}); }, "", 0, {}); });
    ASSERT_TRUE(result.waitFor(1));
    ASSERT_TRUE(fake.waitForIdle());

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3u);
    // Expected cursors per request: "0" and "" first, then the syncTag and syncExtraInfo of the
    // page before.
    const std::vector<std::pair<std::string, std::string>> cursors = {{"0", ""}, {"10", "a"}, {"20", "b"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(decrypt(requests[i].queries.at("syncTag")), cursors[i].first);
        EXPECT_EQ(decrypt(requests[i].queries.at("syncExtraInfo")), cursors[i].second);
    }
    const auto calls = result.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].second, 0);
    std::vector<int64_t> ids;
    for (const auto &album : calls[0].first.list)
        ids.push_back(album.albumId);
    // An album a page lists twice is handed over once.
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 4}));
}

// A failing page ends a listing with its code: the album listing hands over
// what it had, the whole photo list nothing; a page that neither advances nor
// ends the listing ends it with 601 instead of being asked for again.
TEST_F(GalleryOperations, failingAndStuckPagesEndTheListing)
{
    // delivered is the number of albums or photos the callback received.
    struct Case
    {
        const char *name;
        bool photos;
        std::string secondPage;
        int status;
        long long code;
        std::size_t delivered; // albums or photos handed over
    };
    // A stuck page repeats the first page's cursor (10, "a"). Its album 9 is still kept, giving 3.
    // A code of 0 without data ends the listing with 601.
    const std::vector<Case> cases = {
        {"albums, service code", false, R"({"code":10008})", 200, 10008, 2},
        {"albums, no reply", false, "", 0, 600, 2},
        {"albums, stuck page", false, R"({"code":0,"data":{"syncTag":10,"syncExtraInfo":"a","list":[{"albumId":9}]}})",
         200, 601, 3},
        {"albums, empty data", false, R"({"code":0})", 200, 601, 2},
        {"photos, service code", true, R"({"code":401})", 200, 401, 0},
        {"photos, stuck page", true, R"({"code":0,"data":{"syncTag":10,"syncExtraInfo":"a","content":[{"id":9}]}})",
         200, 601, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Requests pile up across cases on the one fixture fake, so each case counts from here.
        const std::size_t before = fake.requestCount();
        // The first page holds both "list" and "content", so the same handler serves the album
        // listing and the photo listing.
        fake.setHandler([&c](const RecordedRequest &r) {
            if (decrypt(r.queries.at("syncTag")) == "0")
                return jsonReply(R"({"code":0,"data":{"syncTag":10,"syncExtraInfo":"a",
                    "list":[{"albumId":1},{"albumId":2}],"content":[{"id":1},{"id":2}]}})");
            // reply(0) stands for no HTTP reply at all, which gives 600.
            return c.status == 0 ? FakeMethods::reply(0) : jsonReply(c.secondPage, c.status);
        });
        Recorder<std::pair<std::size_t, long long>> result;
        run([&] {
            if (c.photos)
                gallery->getAlbumGalleriesByTag(
                    [&](QLGallery::AlbumPhotoFullInfoList l, long long code) { result.add({l.size(), code}); }, 7, "", 0,
                    {});
            else
                gallery->getMyOwnAlbums(
                    [&](QLGallery::AlbumList l, long long code) { result.add({l.list.size(), code}); }, "", 0, {});
        });
        ASSERT_TRUE(result.waitFor(1));
        ASSERT_TRUE(fake.waitForIdle());
        EXPECT_EQ(fake.requestCount() - before, 2u); // nothing asked after the failing page
        const auto calls = result.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].second, c.code);
        EXPECT_EQ(calls[0].first, c.delivered);
    }
}

// Each operation's reply becomes its record or JSON text.
TEST_F(GalleryOperations, repliesBecomeRecords)
{
    // The handler matches URLs by substring, so "/full/album/7" must be tested before
    // "/full/album".
    fake.setHandler([](const RecordedRequest &r) {
        if (r.url.find("/quota") != std::string::npos)
            return jsonReply(R"({"code":0,"data":{"basicQuota":10,"usedQuota":4,"bonusQuota":2,"recyclebinSize":1}})");
        if (r.url.find("/full/album/7") != std::string::npos)
            return jsonReply(R"({"code":0,"data":{"syncTag":3,"syncExtraInfo":"n","lastPage":true,
                                 "content":[{"id":70,"fileName":"a.jpg","size":12}]}})");
        if (r.url.find("/full/album") != std::string::npos)
            return jsonReply(R"({"code":0,"data":{"content":{"id":55,"fileName":"New","type":"group"}}})");
        // The only remaining POST is updateImage. The GET for the latest information falls through
        // to a failure code.
        if (r.entry == Entry::Post)
            return jsonReply(R"({"code":0,"data":{"id":99,"title":"t"}})");
        return jsonReply(R"({"code":10008,"description":"x"})");
    });
    Recorder<QLGallery::CapacityInfo> capacity;
    Recorder<QLGallery::AlbumSchema> created;
    Recorder<QLGallery::AlbumPhotoFullInfoListSingleStep> page;
    Recorder<std::pair<std::string, long long>> latest;
    Recorder<std::pair<std::string, long long>> updated;
    run([&] {
        gallery->getCapacityInfo([&](QLGallery::CapacityInfo info, long long code) {
            EXPECT_EQ(code, 0);
            capacity.add(info);
        });
        QLGallery::AlbumSchema schema;
        schema.fileName = "New";
        schema.type = "group";
        gallery->createAlbum(schema, [&](QLGallery::AlbumSchema s, long long code) {
            EXPECT_EQ(code, 0);
            created.add(s);
        });
        gallery->getAlbumGalleriesByTagSingleStep(
            [&](QLGallery::AlbumPhotoFullInfoListSingleStep p, long long code) {
                EXPECT_EQ(code, 0);
                page.add(p);
            },
            7, "", 0);
        gallery->getLatestGalleryInfo(99, [&](const std::string &json, int code) { latest.add({json, code}); });
        gallery->updateImage(99, "{}", [&](const std::string &json, long long code) { updated.add({json, code}); });
    });
    ASSERT_TRUE(capacity.waitFor(1) && created.waitFor(1) && page.waitFor(1) && latest.waitFor(1) &&
                updated.waitFor(1));
    EXPECT_EQ(capacity.calls()[0].basicQuota, 10);
    EXPECT_EQ(capacity.calls()[0].usedQuota, 4);
    EXPECT_EQ(capacity.calls()[0].bonusQuota, 2);
    EXPECT_EQ(capacity.calls()[0].recyclebinSize, 1);
    EXPECT_EQ(created.calls()[0].id, 55);
    EXPECT_EQ(created.calls()[0].fileName, "New");
    const auto p = page.calls()[0];
    EXPECT_TRUE(p.lastPage);
    EXPECT_EQ(p.syncTag, 3);
    EXPECT_EQ(p.syncExtraInfo, "n");
    ASSERT_EQ(p.content.size(), 1u);
    EXPECT_EQ(p.content[0].id, 70);
    // The latest information hands over the whole reply, failure included.
    EXPECT_EQ(latest.calls()[0], std::make_pair(std::string(R"({"code":10008,"description":"x"})"), 10008LL));
    // updateImage hands over the text of the reply's data member, with code 0.
    EXPECT_EQ(updated.calls()[0], std::make_pair(std::string(R"({"id":99,"title":"t"})"), 0LL));
}

// With a failure code, the data is ignored: records stay at their defaults even though the reply
// carries values.
TEST_F(GalleryOperations, failuresReportTheEmptyRecords)
{
    fake.setHandler([](const RecordedRequest &) {
        // The data holds values that every record reader would pick up, so any non-default field
        // would show the data was used.
        return jsonReply(R"({"code":50006,"data":{"basicQuota":1,"content":{"id":5},"lastPage":true}})");
    });
    Recorder<long long> codes;
    run([&] {
        gallery->getCapacityInfo([&](QLGallery::CapacityInfo info, long long code) {
            EXPECT_EQ(info.basicQuota, 0);
            codes.add(code);
        });
        gallery->createAlbum({}, [&](QLGallery::AlbumSchema s, long long code) {
            EXPECT_EQ(s.id, 0);
            codes.add(code);
        });
        gallery->getAlbumGalleriesByTagSingleStep(
            [&](QLGallery::AlbumPhotoFullInfoListSingleStep p, long long code) {
                EXPECT_FALSE(p.lastPage);
                codes.add(code);
            },
            7, "", 0);
        gallery->updateImage(1, "{}", [&](const std::string &json, long long code) {
            // updateImage still hands over the whole reply text, failure code included.
            EXPECT_NE(json.find("\"code\":50006"), std::string::npos);
            codes.add(code);
        });
    });
    ASSERT_TRUE(codes.waitFor(4));
    EXPECT_EQ(codes.calls(), (std::vector<long long>{50006, 50006, 50006, 50006}));
}

TEST_F(GalleryOperations, twoAlbumCreationsSendDifferentKeysAndTheSystemTime)
{
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // before and after bracket the moment the request time is taken.
    const int64_t before = now();
    run([&] {
        // A null callback is accepted. The test only looks at what was sent.
        gallery->createAlbum({}, nullptr);
        gallery->createAlbum({}, nullptr);
    });
    ASSERT_TRUE(fake.waitForRequests(2));
    const int64_t after = now();
    const auto first = decryptItems(fake.requests()[0].form);
    const auto second = decryptItems(fake.requests()[1].form);
    EXPECT_TRUE(isUuid4(first.at("ckey")));
    EXPECT_TRUE(isUuid4(second.at("ckey")));
    // Each creation gets a fresh key.
    EXPECT_NE(first.at("ckey"), second.at("ckey"));
    // The default clock is the system clock, in milliseconds.
    const auto content = json_spirit::mValue::parse(first.at("data"))["content"];
    EXPECT_GE(content["dateTaken"].get<int64_t>(), before);
    EXPECT_LE(content["dateTaken"].get<int64_t>(), after);

    // setClock replaces the time source, and the next request's dateTaken is its value, 42.
    gallery->setClock([] { return int64_t(42); });
    run([&] { gallery->createAlbum({}, nullptr); });
    ASSERT_TRUE(fake.waitForRequests(3));
    EXPECT_NE(decryptItems(fake.requests()[2].form).at("data").find("\"dateTaken\":42"), std::string::npos);
}

// Three thumbnail requests at once: each reply reaches only its own caller, and no result slot
// stays connected afterwards.
TEST_F(GalleryOperations, thumbnailsReachOnlyTheirOwnCaller)
{
    fake.setHandler([](const RecordedRequest &r) {
        const std::string ids = decrypt(r.queries.at("ids"));
        // Member names are "12", "30", "3x" and "40". "12" is kept even though isUrl is false, and
        // the walk stops at "3x", so "40" is never read.
        if (ids == "1,")
            return jsonReply(R"({"code":0,"data":{"content":{"12":{"isUrl":false,"data":"x"},
                                 "30":{"isUrl":true,"data":"http://t/30"},"3x":{"isUrl":true,"data":"y"},
                                 "40":{"isUrl":true,"data":"z"}}}})");
        if (ids == "2,")
            return jsonReply(R"({"code":401})");
        // The third request gets no HTTP reply, so its caller gets 600.
        return FakeMethods::reply(0);
    });
    Recorder<std::pair<std::map<long long, std::string>, int>> first, second, third;
    run([&] {
        gallery->getThumbnails({1}, 1, 1, [&](const std::map<long long, std::string> &r, int c) { first.add({r, c}); });
        gallery->getThumbnails({2}, 1, 1, [&](const std::map<long long, std::string> &r, int c) { second.add({r, c}); });
        gallery->getThumbnails({3}, 1, 1, [&](const std::map<long long, std::string> &r, int c) { third.add({r, c}); });
    });
    ASSERT_TRUE(first.waitFor(1) && second.waitFor(1) && third.waitFor(1));
    ASSERT_TRUE(fake.waitForIdle());
    ASSERT_EQ(first.calls().size(), 1u);
    ASSERT_EQ(second.calls().size(), 1u);
    ASSERT_EQ(third.calls().size(), 1u);
    // Members are walked in name order; the walk stops at the first bad name.
    EXPECT_EQ(first.calls()[0].first, (std::map<long long, std::string>{{12, "x"}, {30, "http://t/30"}}));
    EXPECT_EQ(first.calls()[0].second, 0);
    EXPECT_TRUE(second.calls()[0].first.empty());
    EXPECT_EQ(second.calls()[0].second, 401);
    EXPECT_EQ(third.calls()[0].second, 600);
    // Once every result is delivered, the thumbnail downloader's resultSignal has no slots left.
    EXPECT_EQ(gallery->thumbDownloader->resultSignal.num_slots(), 0u);
}
