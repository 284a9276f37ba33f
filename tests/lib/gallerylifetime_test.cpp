// The gallery client's life: installing the transport, a security value that
// cannot key the cipher, and replies that arrive after the client is gone.
#include <gtest/gtest.h>

#include "libvaelstor/gallery/qlgalleryprivate.h"
#include "libvaelstor/qlgallery.h"
#include "tests/lib/gallerytestsupport.h"

using namespace Vaelstor;
using Vaelstor::Testing::FakeMethods;
using Vaelstor::Testing::RecordedRequest;
using GalleryTest::jsonReply;
using GalleryTest::Recorder;

namespace {

const long long kUserId = 1234;

// The security value is a parameter, so a test can create a client whose value cannot key the
// cipher.
std::shared_ptr<QLGalleryPrivate> makeGallery(const std::string &security = GalleryTest::security())
{
    return std::make_shared<QLGalleryPrivate>(kUserId, "service-token-secret", security, "ph-secret", "ua");
}

} // namespace

// An empty factory throws, installs nothing and leaves the client working without a transport. A
// real factory is called once.
TEST(GalleryLifetime, setMethodsNeedsAFactoryAndCallsItOnce)
{
    FakeMethods fake;
    QLGallery gallery(kUserId, "t", GalleryTest::security(), "p", "ua");
    try {
        // The empty std::function is refused with a std::error_code of value 2 in the "callback"
        // category.
        gallery.setMethods(std::function<Http::Methods()>());
        FAIL() << "an empty factory was accepted";
    } catch (const std::error_code &error) {
        EXPECT_EQ(error.value(), 2);
        EXPECT_STREQ(error.category().name(), "callback");
        EXPECT_EQ(error.message(), "Callback is null");
    }
    // Nothing was installed: a request fails at once as without a transport.
    Recorder<long long> code;
    // Without an installed transport, the operation still answers its callback, with code 600.
    gallery.getCapacityInfo([&](QLGallery::CapacityInfo, long long c) { code.add(c); });
    // The test waits with the Recorder for the call rather than reading the result at once.
    ASSERT_TRUE(code.waitFor(1));
    EXPECT_EQ(code.calls()[0], 600);

    // The factory is called at installation, exactly once.
    gallery.setMethods(fake.factory());
    EXPECT_EQ(fake.factoryCalls(), 1);
}

// A security value that cannot key the cipher fails every operation with 601
// and sends nothing.
TEST(GalleryLifetime, unusableSecurityFailsCleanly)
{
    // Three values, none of which can key the cipher: an encoded 8-byte value, text that is not
    // base64, and an empty string.
    for (const std::string &security : {base64Encode("only-8-b"), std::string("%%% not base64"), std::string()}) {
        SCOPED_TRACE(security);
        FakeMethods fake;
        auto gallery = makeGallery(security);
        gallery->setMethods(fake.factory());
        Recorder<long long> codes;
        // All eight operations start in one turn on the transport thread, and each one is expected
        // to report to its own callback.
        ASSERT_TRUE(fake.runAndWait([&] {
            gallery->getCapacityInfo([&](QLGallery::CapacityInfo, long long c) { codes.add(c); });
            gallery->getMyOwnAlbums([&](QLGallery::AlbumList, long long c) { codes.add(c); }, "", 0, {});
            gallery->createAlbum({}, [&](QLGallery::AlbumSchema, long long c) { codes.add(c); });
            gallery->getAlbumGalleriesByTag([&](QLGallery::AlbumPhotoFullInfoList, long long c) { codes.add(c); }, 1,
                                            "", 0, {});
            gallery->getAlbumGalleriesByTagSingleStep(
                [&](QLGallery::AlbumPhotoFullInfoListSingleStep, long long c) { codes.add(c); }, 1, "", 0);
            gallery->getLatestGalleryInfo(1, [&](const std::string &, int c) { codes.add(c); });
            gallery->updateImage(1, "{}", [&](const std::string &, long long c) { codes.add(c); });
            gallery->getThumbnails({1}, 1, 1, [&](const std::map<long long, std::string> &, int c) { codes.add(c); });
        }));
        ASSERT_TRUE(codes.waitFor(8));
        // Every operation fails with 601, and since nothing is sent, 600 never appears.
        EXPECT_EQ(codes.calls(), std::vector<long long>(8, 601));
        EXPECT_EQ(fake.requestCount(), 0u);
        // The client goes before this iteration's fake does.
        gallery.reset();
    }
}

// Replies that are held until after the client is destroyed must reach no callback and must not
// touch the removed transport.
TEST(GalleryLifetime, aReplyAfterTheGalleryIsGoneDoesNothing)
{
    FakeMethods fake;
    auto gallery = makeGallery();
    gallery->setMethods(fake.factory());
    // holdAll keeps every request pending, so both replies are still outstanding when the client
    // goes.
    fake.holdAll(true);
    fake.setHandler([](const RecordedRequest &) { return jsonReply(R"({"code":0,"data":{"lastPage":true}})"); });
    Recorder<long long> codes;
    ASSERT_TRUE(fake.runAndWait([&] {
        gallery->getMyOwnAlbums([&](QLGallery::AlbumList, long long c) { codes.add(c); }, "", 0, {});
        gallery->getThumbnails({1}, 1, 1, [&](const std::map<long long, std::string> &, int c) { codes.add(c); });
    }));
    // Both the listing and the thumbnail request are waiting before the client is dropped.
    ASSERT_TRUE(fake.waitForHeld(2));
    gallery.reset();
    EXPECT_EQ(fake.removeCount(), 1); // the destructor released the transport
    // The held replies arrive only now, after the transport was released.
    fake.releaseAll();
    ASSERT_TRUE(fake.waitForIdle());
    EXPECT_TRUE(codes.calls().empty());
    EXPECT_EQ(fake.callsAfterRemove(), 0);
}
