// With the library log on, the gallery's records name secrets but never show
// them: cookie values, the service token, the security value, signatures and
// block keys from decoded replies.
#include <gtest/gtest.h>

#include "libvaelstor/gallery/qlgalleryprivate.h"
#include "tests/lib/gallerytestsupport.h"
#include "tests/lib/logcapture.h"

using namespace Vaelstor;
using Vaelstor::Testing::FakeMethods;
using Vaelstor::Testing::LogCapture;
using Vaelstor::Testing::RecordedRequest;
using GalleryTest::jsonReply;
using GalleryTest::Recorder;

TEST(GalleryLog, secretsNeverReachTheLog)
{
    // Distinct values, so that any appearance in a log message can be found by a plain substring
    // search.
    const std::string token = "SERVICE-TOKEN-9f8e7d6c5b4a";
    const std::string ph = "PH-COOKIE-0a1b2c3d4e5f";
    const std::string blockKey = "B10CC0FFEE5EC2E7B10CC0FFEE5EC2E7";
    LogCapture capture;
    FakeMethods fake;
    auto gallery = std::make_shared<QLGalleryPrivate>(1234, token, GalleryTest::security(), ph, "ua");
    gallery->setMethods(fake.factory());

    // Relocation lookups get an empty host list. A request without the redirect count header gets
    // a 308, so the redirect path is logged too. The repeated request gets a page carrying the
    // block key and thumbnail content, so decoded replies hold a secret.
    fake.setHandler([&blockKey](const RecordedRequest &r) {
        if (r.url.find("/relocation/") != std::string::npos)
            return jsonReply(R"({"code":0,"data":{"hostList":{}}})");
        if (r.headers.count("X-QILOMA-REDIRECT-COUNT") == 0)
            return jsonReply(R"({"code":308,"data":{"redirectUrl":"http://gallery.test/again"}})");
        return jsonReply(R"({"code":0,"data":{"lastPage":true,"kss":{"secure_key":")" + blockKey +
                         R"("},"content":{"5":{"isUrl":true,"data":"u"}}}})");
    });
    Recorder<int> done;
    ASSERT_TRUE(fake.runAndWait([&] {
        // Five operations together cover listing, paging, creation, update and thumbnails, each
        // with its own log lines.
        gallery->getMyOwnAlbums([&](QLGallery::AlbumList, long long) { done.add(1); }, "", 0, {});
        gallery->getAlbumGalleriesByTagSingleStep(
            [&](QLGallery::AlbumPhotoFullInfoListSingleStep, long long) { done.add(1); }, 1, "", 0);
        gallery->createAlbum({}, [&](QLGallery::AlbumSchema, long long) { done.add(1); });
        gallery->updateImage(1, "{}", [&](const std::string &, long long) { done.add(1); });
        gallery->getThumbnails({5}, 1, 1, [&](const std::map<long long, std::string> &, int) { done.add(1); });
    }));
    ASSERT_TRUE(done.waitFor(5));
    ASSERT_TRUE(fake.waitForIdle());

    // Signatures differ per request, so each one actually sent, in the query or the form, is
    // collected from the fake's records.
    std::vector<std::string> secrets = {token, ph, GalleryTest::security(), GalleryTest::rawKey(), blockKey};
    for (const auto &request : fake.requests()) {
        for (const auto &items : {request.queries, request.form}) {
            const auto signature = items.find("signature");
            if (signature != items.end())
                secrets.push_back(signature->second);
        }
    }
    const auto messages = capture.messages();
    // Requiring messages stops the test from passing just because logging was off.
    ASSERT_FALSE(messages.empty());
    bool cookiesNamed = false;
    for (const std::string &message : messages) {
        for (const std::string &secret : secrets)
            EXPECT_EQ(message.find(secret), std::string::npos) << "secret in: " << message;
        // "serviceToken(len=" marks the masked cookie dump: the name and length are shown, never
        // the value.
        cookiesNamed = cookiesNamed || message.find("serviceToken(len=") != std::string::npos;
    }
    EXPECT_TRUE(cookiesNamed); // the request dump is there, masked
    // The client goes before the capture and the fake.
    gallery.reset();
}
