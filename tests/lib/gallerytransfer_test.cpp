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

// Serves photo 99 in two blocks; block replies are held when hold is set. The
// query reply lists the photo's size in its content as the local service does
// when `contentSize` is given, and has no content, as the real service's, when
// it is -1.
void servePhoto(FakeMethods &fake, bool hold = false, long long contentSize = (long long)(kPhoto.size()))
{
    const std::string parts[] = {kPhoto.substr(0, 2000), kPhoto.substr(2000)};
    json_spirit::mArray blocks;
    for (int i = 0; i < 2; ++i)
        blocks.push_back(json_spirit::mObject{{"size", parts[i].size()},
                                              {"urls", json_spirit::mArray{"http://node.test/b" + std::to_string(i)}},
                                              {"sha1", sha1Lower(parts[i])}});
    json_spirit::mObject data{{"kss", json_spirit::mObject{{"secure_key", kKeyHex}, {"blocks", blocks}}}};
    if (contentSize >= 0)
        data["content"] = json_spirit::mObject{{"id", 99}, {"size", contentSize}};
    const std::string reply = Vaelstor::jsonToText(json_spirit::mObject{{"code", 0}, {"data", data}});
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

    int download(std::shared_ptr<std::ostream> stream, int tag = 0, long long listedSize = -1)
    {
        return gallery->downloadImage(
            99, std::move(stream), nullptr,
            [this, tag](Result result, const std::string &text) {
                outcomes.add(Outcome{tag, result, text, std::this_thread::get_id()});
            },
            nullptr, nullptr, listedSize);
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

// The size the caller hands over with a download (the album listing's) and the
// reply's own content.size only feed the progress total: whether they agree
// with the blocks or not, the photo comes back whole.
TEST_F(GalleryTransfer, blocksNeedNotMakeTheSizeTheCallerListed)
{
    const long long photo = (long long)(kPhoto.size());
    struct Row
    {
        const char *name;
        long long contentSize; // -1: the reply has no content
        long long listed;      // -1: the caller knows no size
        Result result;
    };
    const Row rows[] = {
        {"no content, blocks make the listed size", -1, photo, Result::Success},
        {"no content, listed size differs", -1, photo + 1, Result::Success},
        {"no content, no listed size", -1, -1, Result::Success},
        {"listed size differs from the reply's", photo, photo - 1, Result::Success},
        {"listed size wins over the reply's", photo + 1, photo, Result::Success},
        {"listed size read as 0", photo, 0, Result::Success},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const int tag = int(&row - rows);
        FakeMethods rowFake;
        servePhoto(rowFake, false, row.contentSize);
        gallery = std::make_shared<Vaelstor::QLGallery>(1234, "token", GalleryTest::security(), "ph", "UA/1");
        gallery->setMethods(rowFake.factory());
        auto stream = std::make_shared<std::stringstream>();
        // The previous row's gallery is gone with all its reports.
        const size_t seen = outcomes.calls().size();
        download(stream, tag, row.listed);
        ASSERT_TRUE(outcomes.waitFor(seen + 1));
        const Outcome outcome = outcomes.calls().at(seen);
        EXPECT_EQ(outcome.tag, tag);
        EXPECT_EQ(outcome.result, row.result);
        EXPECT_EQ(stream->str(), row.result == Result::Success ? kPhoto : std::string());
        // A bad reply asks no block node for anything.
        EXPECT_EQ(rowFake.requestCount(), row.result == Result::Success ? 3u : 1u);
        gallery.reset(); // before a retry comes due
    }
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
