// The upload worker on the recording fake transport: the whole protocol, its
// retried run, empty files and blocks the node already holds.
#include "tests/lib/uploadscenario.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

using namespace UploadTest;

namespace {

TEST_F(UploadWorkerTest, queriesSendsMissingBlocksAndCommits)
{
    Scenario scenario;
    scenario.existing = {0};
    scenario.serve(fake);
    const std::string file = jpegFile(kBlock + 10);
    auto worker = makeWorker(file);
    const RunResult run = runWorker(worker);

    ASSERT_EQ(run.result, Result::Success);
    EXPECT_EQ(run.value, parse(R"({"code":0,"data":{"id":77}})"));
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3u);

    // The query: every item enciphered and signed; the retry items twice.
    const RecordedRequest &query = requests[0];
    EXPECT_EQ(query.entry, Entry::Post);
    EXPECT_EQ(query.url, kTaskUrl);
    EXPECT_EQ(query.headers, (Vaelstor::HeaderMap{{"Content-Type", "application/x-www-form-urlencoded"},
                                                  {"User-Agent", "UA/1"}}));
    EXPECT_EQ(query.cookies.count("serviceToken"), 1u);
    std::vector<std::string> keys;
    for (const auto &item : query.form)
        keys.push_back(item.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"ckey", "data", "isUbiImage", "needReRequest", "retry", "signature",
                                              "vaelstor_ph"}));
    const auto items = GalleryTest::decryptItems(query.form);
    EXPECT_EQ(items.at("isUbiImage"), "false");
    EXPECT_EQ(items.at("vaelstor_ph"), "ph-value");
    EXPECT_EQ(GalleryTest::decrypt(items.at("retry")), "0");
    const std::string ckey = items.at("ckey");
    ASSERT_EQ(ckey.size(), 36u);
    EXPECT_EQ(ckey[14], '4');
    const auto data = sentData(0);
    const auto &content = data.at("content");
    EXPECT_EQ(content.at("sha1"), sha1Lower(file));
    EXPECT_EQ(content.at("type"), "image");
    EXPECT_EQ(content.at("mimeType"), "image/jpeg");
    EXPECT_EQ(content.at("description"), "a photo");
    EXPECT_EQ(content.at("size"), int64_t(file.size()));
    EXPECT_EQ(content.at("fileName"), "photo.jpg");
    EXPECT_EQ(content.at("groupId"), 555);
    EXPECT_EQ(content.at("dateModified"), 1600000000000);
    EXPECT_EQ(content.at("dateTaken"), 1500000000000);
    EXPECT_EQ(content.at("dorvanPath"), "/dcim");
    EXPECT_EQ(content.at("exifInfo").at("make"), "Acme");
    EXPECT_EQ(content.at("exifInfo").at("GPSLatitudeRef"), "S");
    EXPECT_EQ(content.at("exifInfo").at("orientation"), 0);
    const auto &infos = data.at("block_infos");
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0], (json_spirit::mValue{{"md5", [&] {
                                                  std::string md5 = Vaelstor::md5Hex(file.data(), int(kBlock));
                                                  for (char &c : md5)
                                                      c = char(std::tolower(c));
                                                  return md5;
                                              }()},
                                              {"sha1", sha1Lower(file.substr(0, kBlock))},
                                              {"size", kBlock}}));
    EXPECT_EQ(infos[1].at("size"), 10);

    // The one missing block, enciphered, with its checksum; nothing for block 0.
    const RecordedRequest &block = requests[1];
    EXPECT_EQ(block.entry, Entry::PostWithData);
    const std::string sent = rc4(file.substr(kBlock));
    EXPECT_EQ(block.body, sent);
    const Vaelstor::HeaderMap blockItems{{"block_meta", "BM1"},
                                         {"body_sum", std::to_string(int32_t(ImageUploadWorker::bodySum(sent)))},
                                         {"chunk_pos", "0"},
                                         {"file_meta", "FM"}};
    EXPECT_EQ(block.url, FakeMethods::addQueryItems("http://node.test/upload_block_chunk", blockItems));
    EXPECT_EQ(block.headers, (Vaelstor::HeaderMap{{"Content-Type", "application/octet-stream"}, {"User-Agent", "UA/1"}}));
    EXPECT_TRUE(block.cookies.empty());

    // The commit names every block's meta in the order they completed.
    const RecordedRequest &commit = requests[2];
    EXPECT_EQ(commit.url, kCommitUrl);
    const auto commitItems = GalleryTest::decryptItems(commit.form);
    EXPECT_EQ(commitItems.at("retry"), "1");
    EXPECT_EQ(commitItems.at("serviceToken"), "token");
    EXPECT_EQ(commitItems.at("vaelstor_ph"), "ph-value");
    EXPECT_EQ(commitItems.at("exifProcess"), "true");
    EXPECT_EQ(commit.form.count("needReRequest"), 0u);
    EXPECT_EQ(sentData(2), parse(R"({"kss":{"commit_metas":[{"commit_meta":{"held":0}},)"
                                 R"({"commit_meta":{"block":"BM1"}}],"file_meta":"FM"}})"));

    // Progress: finished blocks (the held one included) count whole, over the stream's size.
    std::lock_guard<std::mutex> lock(progressMutex);
    EXPECT_EQ(progress, (std::vector<std::pair<long long, long long>>{
                            {static_cast<long long>(kBlock + 5), static_cast<long long>(file.size())}}));
}

TEST_F(UploadWorkerTest, aRetriedRunReadsTheFileAgainWithANewKey)
{
    Scenario scenario;
    scenario.serve(fake);
    const std::string file = patterned(kBlock + 3, 4);
    auto first = makeWorker(file, "image/png");
    ASSERT_EQ(runWorker(first).result, Result::Success);
    installed = true;
    auto second = std::make_shared<ImageUploadWorker>(service, std::make_shared<ImageUploadWorker::RequestInfo>(
        555, int64_t(file.size()), 0, 0, 1234, "a.png", "image/png", "", kTaskUrl, GalleryTest::security(), "ph",
        "token", "UA", "", Vaelstor::CookieMap()), stream, 4);
    ASSERT_EQ(runWorker(second).result, Result::Success);
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 8u);
    EXPECT_NE(GalleryTest::decrypt(requests[0].form.at("ckey")), GalleryTest::decrypt(requests[4].form.at("ckey")));
    EXPECT_EQ(sentData(4).at("content").at("sha1"), sha1Lower(file));
    EXPECT_EQ(requests[6].body, rc4(file.substr(kBlock)));
}

TEST_F(UploadWorkerTest, emptyFileSendsNoBlockAndCommitsNothing)
{
    Scenario scenario;
    scenario.blockCount = 0;
    scenario.serve(fake);
    auto worker = makeWorker("", "video/mp4");
    ASSERT_EQ(runWorker(worker).result, Result::Success);
    ASSERT_EQ(fake.requestCount(), 2u);
    const auto data = sentData(0);
    EXPECT_EQ(data.at("content").at("sha1"), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(data.at("content").at("type"), "video");
    EXPECT_EQ(data.at("content").count("exifInfo"), 0u);
    EXPECT_TRUE(data.at("block_infos").empty());
    EXPECT_EQ(sentData(1), parse(R"({"kss":{"commit_metas":[],"file_meta":"FM"}})"));
    EXPECT_EQ(fake.requests()[1].form.count("exifProcess"), 0u);
}

TEST_F(UploadWorkerTest, whenEveryBlockExistsNothingIsSentAndNoKeyIsNeeded)
{
    Scenario scenario;
    scenario.existing = {0, 1, 2};
    scenario.blockCount = 3;
    scenario.editData = [](json_spirit::mObject &data) {
        auto &kss = data["kss"].get_ref<json_spirit::mObject &>();
        kss.erase("node_urls");
        kss.erase("secure_key");
    };
    scenario.serve(fake);
    auto worker = makeWorker(patterned(2 * kBlock + 1), "IMAGE/JPEG");
    ASSERT_EQ(runWorker(worker).result, Result::Success);
    ASSERT_EQ(fake.requestCount(), 2u);
    // An upper-case MIME type is not read for EXIF: no exifInfo, no exifProcess.
    EXPECT_EQ(sentData(0).at("content").count("exifInfo"), 0u);
    EXPECT_EQ(fake.requests()[1].form.count("exifProcess"), 0u);
    EXPECT_EQ(sentData(1).at("kss").at("commit_metas").size(), 3u);
}

// A file on a slow disk that the test controls: once armed, a read that
// reaches `gateAt` waits until the test releases it.
class GatedFile : public std::streambuf
{
public:
    explicit GatedFile(std::string content) : m_content(std::move(content)) {}

    void arm(std::streamoff gateAt)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gateAt = gateAt;
    }
    bool waitUntilReached(std::chrono::seconds bound)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, bound, [&] { return m_reached; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

protected:
    int_type underflow() override
    {
        return m_pos < std::streamoff(m_content.size()) ? traits_type::to_int_type(m_content[size_t(m_pos)])
                                                         : traits_type::eof();
    }
    int_type uflow() override
    {
        const int_type c = underflow();
        if (c != traits_type::eof())
            ++m_pos;
        return c;
    }
    std::streamsize xsgetn(char *out, std::streamsize n) override
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_gateAt >= 0 && m_pos + n > m_gateAt) {
                m_reached = true;
                m_changed.notify_all();
                // Bounded, so that a fault shows as a failed check, not a hang.
                m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_released; });
            }
        }
        const std::streamsize got = std::max<std::streamsize>(
            0, std::min<std::streamsize>(n, std::streamsize(m_content.size()) - std::streamsize(m_pos)));
        std::copy_n(m_content.data() + m_pos, got, out);
        m_pos += got;
        return got;
    }
    pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode) override
    {
        const off_type base = dir == std::ios::beg ? 0 : dir == std::ios::cur ? m_pos : off_type(m_content.size());
        m_pos = std::clamp<off_type>(base + off, 0, off_type(m_content.size()));
        return pos_type(m_pos);
    }
    pos_type seekpos(pos_type pos, std::ios::openmode which) override
    {
        return seekoff(off_type(pos), std::ios::beg, which);
    }

private:
    const std::string m_content;
    std::streamoff m_pos = 0; // the reading thread's only
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::streamoff m_gateAt = -1;
    bool m_reached = false;
    bool m_released = false;
};

// The transport's thread reports a block's progress while the worker reads the
// next block from a slow disk: the report must not wait for that read.
TEST_F(UploadWorkerTest, progressDoesNotWaitForTheNextBlocksRead)
{
    const std::string file = patterned(kBlock + 100, 12);
    auto gated = std::make_shared<GatedFile>(file);
    std::shared_ptr<std::istream> in(new std::istream(gated.get()), [gated](std::istream *s) { delete s; });
    Scenario scenario;
    // The file has been read and hashed once when the query arrives; from then
    // on, the read of the second block waits.
    scenario.onQuery = [gated] { gated->arm(std::streamoff(kBlock)); };
    scenario.serve(fake);
    service = makeService(fake.methods());
    auto worker = std::make_shared<ImageUploadWorker>(
        service,
        std::make_shared<ImageUploadWorker::RequestInfo>(555, int64_t(file.size()), 0, 0, 1234, "a.png", "image/png",
                                                         "", kTaskUrl, GalleryTest::security(), "ph", "token", "UA",
                                                         "", Vaelstor::CookieMap()),
        in, 5);
    GalleryTest::Recorder<std::pair<long long, long long>> reports;
    worker->progressSignal.connect([&reports](long long current, long long total) { reports.add({current, total}); });

    const RunResult run = runWorker(worker, [&] {
        ASSERT_TRUE(gated->waitUntilReached(std::chrono::seconds(10)));
        // The first block's reply and its progress come while the read waits.
        EXPECT_TRUE(reports.waitFor(1, std::chrono::seconds(5)));
        gated->release();
    });
    gated->release();
    EXPECT_EQ(run.result, Result::Success);
    ASSERT_FALSE(reports.calls().empty());
    // Progress of the first block, over the size of the file as it was read.
    EXPECT_EQ(reports.calls().front(),
              (std::pair<long long, long long>(static_cast<long long>(kBlock / 2), static_cast<long long>(file.size()))));
}

// The second block changed after it was hashed, which is found while the first
// block is on the wire. A progress report the transport still makes for the
// first block after the run's result is dropped: the result is the last word.
TEST_F(UploadWorkerTest, noProgressFollowsTheResult)
{
    const std::string file = patterned(kBlock + 100, 13);
    Scenario scenario;
    scenario.onQuery = [this, file] {
        std::string changed = file;
        changed[kBlock] ^= 0x55;
        stream->str(changed);
    };
    scenario.serve(fake);
    // The transport keeps each block request's progress callback, as a
    // transport may report for a while after the reply.
    Vaelstor::Http::Methods table = fake.methods();
    auto callbacks = std::make_shared<std::vector<Vaelstor::ProgressCallback>>();
    const auto postWithData = table.postWithData;
    table.postWithData = [callbacks, postWithData](const std::string &url, const Vaelstor::HeaderMap &headers,
                                                   const Vaelstor::CookieMap &cookies, const std::string &body,
                                                   Vaelstor::ResponseCallback cb, Vaelstor::ProgressCallback progress) {
        callbacks->push_back(progress);
        return postWithData(url, headers, cookies, body, std::move(cb), std::move(progress));
    };
    service = makeService(table);
    installed = true;
    auto worker = makeWorker(file, "image/png");
    const SignalOrder order(*worker);

    const RunResult run = runWorker(worker);
    ASSERT_EQ(run.result, Result::StreamError);
    ASSERT_EQ(callbacks->size(), 1u); // the first block only
    ASSERT_TRUE(fake.waitForIdle());
    fake.runAndWait([&] { callbacks->front()(100, 200, Vaelstor::Http::ProgressType::Upload); });

    const std::vector<std::string> events = order.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "result");
    EXPECT_EQ(std::count(events.begin(), events.end(), "result"), 1);
}

TEST(UploadWorkerHelpers, mimeTestsAndChecksum)
{
    EXPECT_TRUE(ImageUploadWorker::isJpegMime("image/jpeg"));
    EXPECT_FALSE(ImageUploadWorker::isJpegMime("image/JPEG"));
    EXPECT_FALSE(ImageUploadWorker::isJpegMime("image/jpg"));
    EXPECT_TRUE(ImageUploadWorker::isVideoMime("video/quicktime"));
    EXPECT_FALSE(ImageUploadWorker::isVideoMime("VIDEO/mp4"));
    // The standard CRC-32 check value; its top bit is set, so it is sent negative.
    EXPECT_EQ(ImageUploadWorker::bodySum("123456789"), 0xCBF43926u);
    EXPECT_EQ(std::to_string(int32_t(ImageUploadWorker::bodySum("123456789"))), "-873187034");
}

} // namespace
