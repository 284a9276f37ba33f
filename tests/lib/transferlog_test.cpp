// A full debug log of one download and one upload through the gallery (on the
// recording fake transport) holds none of the secrets involved: the security
// value and its key, the service token, the cookie value, the block key, the
// upload capabilities (file, block and commit metas) and the access tokens
// block nodes carry in their URLs' paths; and the block node's
// plain JSON answer is read without a decode warning.
// Runs in a process of its own with the library log switched on.
#include "libvaelstor/gallery/qlgalleryprivate.h"
#include "libvaelstor/privatedir.h"
#include "libvaelstor/qlgallery.h"
#include "tests/lib/transfertestsupport.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <boost/log/core.hpp>
#include <gtest/gtest.h>

using namespace TransferTest;
using Vaelstor::Testing::FakeMethods;
using Vaelstor::Testing::FakeReply;
using Vaelstor::Testing::RecordedRequest;

namespace {

const std::string kToken = "svc-token-0123456789-SECRET";
const std::string kPh = "ph-cookie-value-SECRET";
const std::string kFileMeta = "file-meta-CAPABILITY";
const std::string kBlockMeta = "block-meta-CAPABILITY";
const std::string kCommitMeta = "commit-meta-CAPABILITY";
// Block nodes that carry their access token in the path.
const std::string kNodeToken = "node-path-TOKEN";
const std::string kBlockToken = "block-path-TOKEN";
const std::string kNodeUrl = "http://node.test/n/" + kNodeToken;
const std::string kBlockUrl = "http://node.test/dl/" + kBlockToken + "/0";

TEST(TransferLog, aTransferLogShowsNoSecret)
{
    ASSERT_NE(std::getenv("libvaelstor_debug"), nullptr);
    (void)GalleryTest::kEndpointsSet;
    FakeMethods fake;
    const std::string photo = patterned(5000, 3);
    const std::string query = Vaelstor::jsonToText(json_spirit::mObject{
        {"code", 0},
        {"data",
         json_spirit::mObject{
             {"content", json_spirit::mObject{{"id", 77}, {"size", photo.size()}}},
             {"kss", json_spirit::mObject{
                         {"secure_key", kKeyHex},
                         {"node_urls", json_spirit::mArray{kNodeUrl}},
                         {"file_meta", kFileMeta},
                         {"block_metas", json_spirit::mArray{json_spirit::mObject{{"block_meta", kBlockMeta}}}},
                         {"blocks", json_spirit::mArray{json_spirit::mObject{
                                        {"size", photo.size()},
                                        {"urls", json_spirit::mArray{kBlockUrl}},
                                        {"sha1", sha1Lower(photo)}}}}}}}}});
    fake.setReplyHandler([&](const RecordedRequest &r) {
        FakeReply out;
        if (r.url == kBlockUrl)
            out.response = FakeMethods::reply(200, rc4(photo));
        else if (r.url.find("upload_block_chunk") != std::string::npos)
            out.response = FakeMethods::reply(200, R"({"stat":"BLOCK_COMPLETED","commit_meta":")" + kCommitMeta + "\"}",
                                              {{"Content-Type", "application/json"}});
        else
            out.response = GalleryTest::jsonReply(query);
        return out;
    });

    GalleryTest::Recorder<int> results;
    {
        Vaelstor::QLGallery gallery(1234, kToken, GalleryTest::security(), kPh, "UA/1");
        gallery.setMethods(fake.factory());
        auto out = std::make_shared<std::stringstream>();
        gallery.downloadImage(99, out, nullptr, [&](Result r, const std::string &) { results.add(r); }, nullptr,
                              nullptr);
        QLGallery::UploadFileInfo info;
        info.size = int64_t(photo.size());
        info.fileName = "p.png";
        info.mimeType = "image/png";
        gallery.uploadImage(5, info, std::make_shared<std::istringstream>(photo), nullptr,
                            [&](Result r, const std::string &) { results.add(r); }, nullptr, nullptr);
        ASSERT_TRUE(results.waitFor(2));
        EXPECT_EQ(results.calls(), (std::vector<int>{0, 0}));
        EXPECT_EQ(out->str(), photo);
    }
    boost::log::core::get()->flush();

    std::string log;
    const auto dir = Vaelstor::privateTempDir() / ("libvaelstor-" + std::to_string(::getpid()));
    for (boost::filesystem::directory_iterator it(dir), end; it != end; ++it) {
        std::ifstream in(it->path().string(), std::ios::binary);
        log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_NE(log.find("download worker running"), std::string::npos); // the log was written
    ASSERT_NE(log.find("upload worker running"), std::string::npos);
    std::string keyLower = kKeyHex;
    for (char &c : keyLower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string &secret : {kToken, kPh, GalleryTest::security(), GalleryTest::rawKey(), kKeyHex, keyLower,
                                      kFileMeta, kBlockMeta, kCommitMeta, kNodeToken, kBlockToken})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_NE(log.find("commit_meta(len="), std::string::npos); // named, not shown
    EXPECT_EQ(log.find("cannot decode gallery reply"), std::string::npos);
}

} // namespace
