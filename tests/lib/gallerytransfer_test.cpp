// The gallery handle's transfer hand-over on the recording fake transport: task
// ids, task URLs, results on the queue's thread, cancels, and destruction of the
// gallery while transfers run.
#include "libvaelstor/gallery/qlgalleryprivate.h"
#include "libvaelstor/qlgallery.h"
#include "tests/lib/transfertestsupport.h"

#include <sstream>
#include <thread>

#include <gtest/gtest.h>

using namespace TransferTest;
using Vaelstor::Testing::FakeMethods;
using Vaelstor::Testing::FakeReply;
using Vaelstor::Testing::RecordedRequest;

namespace {

const std::string kPhoto = patterned(3000, 11);
const std::string kQueryUrl = "http://gallery.test/vls/gallery/v3/user/1234/full/99/storage";

// Serves photo 99 in two blocks; block replies are held when hold is set.
void servePhoto(FakeMethods &fake, bool hold = false)
{
    const std::string parts[] = {kPhoto.substr(0, 2000), kPhoto.substr(2000)};
    json_spirit::mArray blocks;
    for (int i = 0; i < 2; ++i)
        blocks.push_back(json_spirit::mObject{{"size", parts[i].size()},
                                              {"urls", json_spirit::mArray{"http://node.test/b" + std::to_string(i)}},
                                              {"sha1", sha1Lower(parts[i])}});
    const std::string reply = Vaelstor::jsonToText(json_spirit::mObject{
        {"code", 0},
        {"data", json_spirit::mObject{{"content", json_spirit::mObject{{"id", 99}, {"size", kPhoto.size()}}},
                                      {"kss", json_spirit::mObject{{"secure_key", kKeyHex}, {"blocks", blocks}}}}}});
    fake.setReplyHandler([=](const RecordedRequest &r) {
        FakeReply out;
        if (r.url == kQueryUrl)
            out.response = GalleryTest::jsonReply(reply);
        else if (r.url == "http://node.test/b0" || r.url == "http://node.test/b1") {
            out.response = FakeMethods::reply(200, rc4(parts[r.url.back() - '0']));
            out.hold = hold;
        } else
            out.response = FakeMethods::reply(404);
        return out;
    });
}

struct Outcome
{
    int tag;
    Result result;
    std::string text;
    std::thread::id thread;
};

class GalleryTransfer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        (void)GalleryTest::kEndpointsSet;
        gallery = std::make_shared<Vaelstor::QLGallery>(1234, "token", GalleryTest::security(), "ph", "UA/1");
        gallery->setMethods(fake.factory());
    }
    void TearDown() override { gallery.reset(); }

    int download(std::shared_ptr<std::ostream> stream, int tag = 0)
    {
        return gallery->downloadImage(
            99, std::move(stream), nullptr,
            [this, tag](Result result, const std::string &text) {
                outcomes.add(Outcome{tag, result, text, std::this_thread::get_id()});
            },
            nullptr, nullptr);
    }

    FakeMethods fake;
    std::shared_ptr<Vaelstor::QLGallery> gallery;
    GalleryTest::Recorder<Outcome> outcomes;
};

TEST_F(GalleryTransfer, downloadRunsOnTheQueueAndReportsOnItsThread)
{
    servePhoto(fake);
    auto stream = std::make_shared<std::stringstream>();
    EXPECT_EQ(download(stream), 0);
    ASSERT_TRUE(outcomes.waitFor(1));
    const Outcome outcome = outcomes.calls()[0];
    EXPECT_EQ(outcome.result, Result::Success);
    EXPECT_NE(outcome.thread, std::this_thread::get_id());
    EXPECT_NE(outcome.thread, fake.transportThreadId());
    EXPECT_EQ(json_spirit::mValue::parse(outcome.text).at("code"), 0);
    EXPECT_EQ(stream->str(), kPhoto);
    EXPECT_EQ(fake.requests().at(0).url, kQueryUrl);

    // Ids count per queue from 0; uploads and downloads separately.
    EXPECT_EQ(download(std::make_shared<std::stringstream>()), 1);
    EXPECT_EQ(gallery->uploadImage(5, QLGallery::UploadFileInfo(), std::make_shared<std::stringstream>(), nullptr,
                                   nullptr, nullptr, nullptr),
              0);
}

TEST_F(GalleryTransfer, cancelAllDownloadsAbortsARunningTransfer)
{
    servePhoto(fake, true);
    download(std::make_shared<std::stringstream>());
    ASSERT_TRUE(fake.waitForHeld(1));
    gallery->cancelAllDownloads();
    ASSERT_TRUE(outcomes.waitFor(1));
    EXPECT_EQ(outcomes.calls()[0].result, Result::Aborted);
    gallery->cancelDownload(0); // already reported: nothing more
    // A later task's cancel comes after it on the queue: when that one is in,
    // nothing more came for the first.
    const int later = download(std::make_shared<std::stringstream>(), 1);
    gallery->cancelDownload(later);
    ASSERT_TRUE(outcomes.waitFor(2));
    const auto calls = outcomes.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].tag, 1);
    EXPECT_EQ(calls[1].result, Result::Aborted);
}

TEST_F(GalleryTransfer, destroyingTheGalleryStopsRunningTransfersFirst)
{
    servePhoto(fake, true);
    for (int i = 0; i < 4; ++i)
        download(std::make_shared<std::stringstream>());
    ASSERT_TRUE(fake.waitForHeld(1));
    gallery.reset(); // cancels, joins every worker and service thread, then releases the transport

    EXPECT_EQ(fake.removeCount(), 1);
    EXPECT_EQ(fake.callsAfterRemove(), 0);
    const auto aborted = fake.abortedIds();
    EXPECT_FALSE(aborted.empty());
    EXPECT_TRUE(blockFiles().empty());
}

} // namespace
