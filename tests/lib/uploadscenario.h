/*
 * Scenario describes what the fake service answers during one upload. serve turns it into a reply
 * handler on FakeMethods: the task URL gets the query reply, each block chunk URL on the node gets
 * a completed block, the commit URL gets commitReply, and anything else gets 404. A test edits a
 * Scenario's fields and then calls serve before the worker runs. UploadWorkerTest builds workers
 * over a stringstream it keeps, so a test can rewrite the file mid-run, and it collects their
 * progress reports under a mutex.
 */
#pragma once
// The service's side of an upload on the recording fake transport, and the
// fixture of the upload worker tests.

#include "libvaelstor/gallery/imageuploadworker.h"
#include "tests/lib/exifbuilder.h"
#include "tests/lib/transfertestsupport.h"

#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace UploadTest {

using namespace TransferTest;
using Vaelstor::ImageUploadWorker;
using Vaelstor::Testing::Entry;
using Vaelstor::Testing::FakeMethods;
using Vaelstor::Testing::FakeReply;
using Vaelstor::Testing::RecordedRequest;

inline const std::string kTaskUrl = "http://gallery.test/vls/gallery/v3/user/1234/full";
inline const std::string kCommitUrl = kTaskUrl + "/77/storage";
// Block size the tests assume: a file of kBlock + 100 bytes makes two blocks, the second one 100
// bytes long, which matches the default blockCount of 2.
constexpr size_t kBlock = 4194304;

inline json_spirit::mValue parse(const std::string &text)
{
    return json_spirit::mValue::parse(text);
}

// The service's side of one upload, and the ways a test may spoil it.
struct Scenario
{
    size_t blockCount = 2;
    std::set<size_t> existing;  // blocks the node already holds
    int queryStatus = 200;
    std::function<void(json_spirit::mObject &data)> editData; // the query reply's "data"
    std::function<void(FakeReply &reply)> editBlock;
    std::string commitReply = R"({"code":0,"data":{"id":77}})";
    int commitStatus = 200;
    std::function<void()> onQuery; // runs on the transport thread when the query arrives

    json_spirit::mObject data() const
    {
        json_spirit::mArray metas;
        for (size_t i = 0; i < blockCount; ++i) {
            // is_existed carries the count, 0 or 1, so the worker sees a number here and not a
            // boolean; only held blocks get a commit_meta, which the commit must echo back.
            json_spirit::mObject meta{{"block_meta", "BM" + std::to_string(i)}, {"is_existed", existing.count(i)}};
            if (existing.count(i))
                meta["commit_meta"] = json_spirit::mObject{{"held", i}};
            metas.push_back(meta);
        }
        json_spirit::mObject data{
            {"content", json_spirit::mObject{{"id", 77}}},
            {"kss", json_spirit::mObject{{"node_urls", json_spirit::mArray{"http://node.test"}},
                                         {"file_meta", "FM"},
                                         {"secure_key", kKeyHex},
                                         {"block_metas", metas}}}};
        if (editData)
            editData(data);
        return data;
    }

    // The handler keeps this Scenario by pointer, so the Scenario must outlive the worker's run;
    // the query text is built once here, so edits made after serve do not reach it.
    void serve(FakeMethods &fake) const
    {
        const std::string query = Vaelstor::jsonToText(json_spirit::mObject{{"code", 0}, {"data", data()}});
        fake.setReplyHandler([this, query](const RecordedRequest &r) {
            FakeReply out;
            if (r.url == kTaskUrl) {
                if (onQuery)
                    onQuery();
                // Any other status is answered with FakeMethods::reply of that status instead of
                // the query text.
                out.response = queryStatus == 200 ? GalleryTest::jsonReply(query) : FakeMethods::reply(queryStatus);
            } else if (r.url.rfind("http://node.test/upload_block_chunk?", 0) == 0) {
                // The three characters after block_meta= name the block, e.g. BM1 from
                // ...block_meta=BM1&...; the reply echoes it as commit_meta.block, so this holds
                // only for the metas BM0 to BM9.
                const std::string meta = r.url.substr(r.url.find("block_meta=") + 11, 3);
                out.response = FakeMethods::reply(
                    200, R"({"stat":"BLOCK_COMPLETED","commit_meta":{"block":")" + meta + R"("}})");
                const int64_t size = int64_t(r.body.size());
                // For a 100-byte body this reports 50 of 100 on upload, then 100 of 100 on
                // download.
                out.progress = {{size / 2, size, Vaelstor::Http::ProgressType::Upload},
                                {size, size, Vaelstor::Http::ProgressType::Download}}; // not counted
                if (editBlock)
                    editBlock(out);
            } else if (r.url == kCommitUrl) {
                out.response = commitStatus == 200 ? GalleryTest::jsonReply(commitReply)
                                                   : FakeMethods::reply(commitStatus);
            } else {
                out.response = FakeMethods::reply(404);
            }
            return out;
        });
    }
};

// A JPEG with EXIF at the start, padded to the wanted size.
inline std::string jpegFile(size_t size)
{
    using namespace ExifTest;
    std::string file = ExifBuilder(true).ascii(Ifd0, 271, "Acme").ascii(Ifd0, 272, "Model 7").jpeg();
    file += patterned(size - file.size(), 9);
    return file;
}

class UploadWorkerTest : public ::testing::Test
{
protected:
    std::shared_ptr<ImageUploadWorker> makeWorker(const std::string &content, const std::string &mime = "image/jpeg",
                                                  int64_t declaredSize = -1)
    {
        // A test that built its own service sets installed, so the worker gets that service;
        // otherwise each call rebuilds it over the fake's methods.
        if (!installed)
            service = makeService(fake.methods());
        // Kept as a member so a Scenario's onQuery can replace the file's bytes while the run is
        // under way.
        stream = std::make_shared<std::stringstream>(content);
        Vaelstor::Http::CookieItem cookie;
        cookie.name = "serviceToken";
        cookie.value = "token";
        auto info = std::make_shared<ImageUploadWorker::RequestInfo>(
            555, declaredSize < 0 ? int64_t(content.size()) : declaredSize, 1600000000000, 1500000000000, 1234,
            "photo.jpg", mime, "a photo", kTaskUrl, GalleryTest::security(), "ph-value", "token", "UA/1", "/dcim",
            Vaelstor::CookieMap{{"serviceToken", cookie}});
        auto worker = std::make_shared<ImageUploadWorker>(service, info, stream, 3);
        worker->progressSignal.connect([this](long long current, long long total) {
            std::lock_guard<std::mutex> lock(progressMutex);
            progress.emplace_back(current, total);
        });
        return worker;
    }

    json_spirit::mValue sentData(size_t request) const
    {
        // Decrypts and parses the data item of the recorded request at index request.
        return parse(GalleryTest::decrypt(fake.requests().at(request).form.at("data")));
    }

    FakeMethods fake;
    Vaelstor::HttpService service;
    bool installed = false;
    std::shared_ptr<std::stringstream> stream;
    std::mutex progressMutex;
    std::vector<std::pair<long long, long long>> progress;
};

} // namespace UploadTest
