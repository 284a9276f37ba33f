// Gallery, block storage, faults, update host and journal of the local
// service, end to end over HTTP.
#include "signinwalker.h"
#include "wireclient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

using namespace WireTest;

namespace {

// The size of one upload block. A file of kBlock + 1000 bytes becomes two blocks, of kBlock and
// 1000 bytes.
constexpr int64_t kBlock = 4194304;

std::string env(const char* name, const char* fallback = "")
{
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

class Gallery : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GT(client.port(), 0) << "NUBILO_LOCALSERVICE_PORT_FILE names no running service";
        // Every test starts signed in as tester. The assertion stops the test when no token came
        // back.
        tester = signIn(client, "tester", env("NUBILO_LOCALSERVICE_DEMO_PASSWORD", "vaelstor-demo"), {}).session;
        ASSERT_FALSE(tester.serviceToken.empty());
    }
    void TearDown() override
    {
        // Clears this suite's fault rules after every test, whether it passed or failed, so none
        // leak into the next test. The reply is not checked.
        client.postBody("/_control/faults", R"({"owner":"localservice_e2e","rules":[]})", "application/json");
    }

    std::string path(const WireClient::Session& s, const std::string& tail) const
    {
        return "/vls/gallery/v3/user/" + std::to_string(s.userId) + "/" + tail;
    }
    // raw, when given, receives the whole HTTP reply. The return value is the decoded JSON reply.
    nlohmann::json call(const WireClient::Session& s, const std::string& method, const std::string& tail,
                        const Items& items, Reply* raw = nullptr, const httplib::Headers& headers = {})
    {
        nlohmann::json reply;
        const Reply r = client.gallery(s, method, path(s, tail), items, reply, headers);
        if (raw)
            *raw = r;
        return reply;
    }
    int64_t newAlbum(const std::string& name)
    {
        const nlohmann::json data = {{"content", {{"dateModified", 1}, {"dateTaken", 1}, {"fileName", name}, {"id", 0}, {"type", "group"}}}};
        // A random suffix on the ckey makes each call create a new album, even when the name
        // repeats.
        const nlohmann::json reply = call(tester, "POST", "full/album", {{"data", data.dump()}, {"ckey", name + std::to_string(std::rand())}, {"vaelstor_ph", tester.ph}});
        EXPECT_EQ(reply.value("code", -1), 0) << reply.dump();
        return reply["data"]["content"].value("id", int64_t(0));
    }
    void installFaults(const nlohmann::json& rules)
    {
        const Reply r = client.postBody("/_control/faults", nlohmann::json({{"owner", "localservice_e2e"}, {"rules", rules}}).dump(),
                                        "application/json");
        ASSERT_EQ(r.status, 200) << r.body;
    }

    // The upload query for `bytes` into `albumId`, as the client library builds it.
    // declared: the size the query gives for the file; -1: its true size.
    nlohmann::json uploadQuery(int64_t albumId, const std::string& bytes, const std::string& name,
                               int64_t declared = -1)
    {
        nlohmann::json blocks = nlohmann::json::array();
        // An empty file produces no block entries, since the loop never runs.
        for (size_t at = 0; at < bytes.size(); at += kBlock) {
            const std::string b = bytes.substr(at, kBlock);
            // Each block is described by its own SHA-1, size and MD5, in file order.
            blocks.push_back({{"sha1", sha1Hex(b)}, {"size", b.size()}, {"md5", md5Hex(b)}});
        }
        // The whole file's SHA-1 describes the content. The size is the declared value when one is
        // passed.
        const nlohmann::json data = {{"content", {{"sha1", sha1Hex(bytes)}, {"type", "image"}, {"mimeType", "image/jpeg"},
                                                  {"description", ""},
                                                  {"size", declared < 0 ? int64_t(bytes.size()) : declared},
                                                  {"fileName", name},
                                                  {"groupId", albumId}, {"dateModified", 1700000000000}, {"dateTaken", 1600000000000},
                                                  {"dorvanPath", ""}}},
                                     {"block_infos", blocks}};
        // retry and needReRequest travel encrypted with the session key, just as in album
        // creation.
        return call(tester, "POST", "full", {{"data", data.dump()}, {"ckey", name}, {"isUbiImage", "false"}, {"vaelstor_ph", tester.ph},
                                             {"retry", WireClient::encryptItem("0", tester.security)},
                                             {"needReRequest", WireClient::encryptItem("FALSE", tester.security)}});
    }
    Reply sendBlock(const nlohmann::json& kss, size_t index, const std::string& plain, int32_t sumDelta = 0)
    {
        // The block is enciphered with RC4 under the hex-decoded secure_key before it is sent.
        const std::string body = rc4(hexToBytes(kss["secure_key"]), plain);
        // Sends to the first node URL, made relative by cutting off the client's base.
        const std::string node = kss["node_urls"][0];
        // body_sum is the CRC-32 of the enciphered body plus sumDelta. A delta of 1 produces a sum
        // that does not match the body sent.
        return client.postBody(WireClient::withQuery(node.substr(client.base().size()) + "/upload_block_chunk",
                                                     {{"block_meta", kss["block_metas"][index]["block_meta"]},
                                                      {"body_sum", std::to_string(crc32(body) + sumDelta)},
                                                      {"chunk_pos", "0"},
                                                      {"file_meta", kss["file_meta"]}}),
                               body, "application/octet-stream");
    }
    nlohmann::json commit(int64_t contentId, const nlohmann::json& kss, const nlohmann::json& commitMetas)
    {
        // The commit repeats the upload's file_meta and lists each stored block's commit_meta.
        const nlohmann::json data = {{"kss", {{"file_meta", kss["file_meta"]}, {"commit_metas", commitMetas}}}};
        return call(tester, "POST", "full/" + std::to_string(contentId) + "/storage",
                    {{"data", data.dump()}, {"retry", "1"}, {"serviceToken", tester.serviceToken}, {"vaelstor_ph", tester.ph}});
    }
    // Download query and every block, deciphered and checked; the file's bytes.
    std::string download(int64_t photoId)
    {
        const nlohmann::json q = call(tester, "GET", "full/" + std::to_string(photoId) + "/storage", {{"ubiIndex", "0"}});
        EXPECT_EQ(q.value("code", -1), 0) << q.dump();
        const std::string key = hexToBytes(q["data"]["kss"]["secure_key"]);
        std::string file;
        for (const auto& b : q["data"]["kss"]["blocks"]) {
            const std::string url = b["urls"][0];
            const Reply r = client.get(url.substr(client.base().size()), {});
            EXPECT_EQ(r.status, 200);
            // RC4 is its own inverse, so the same call with the same key deciphers the block.
            const std::string plain = rc4(key, r.body);
            // Each block is checked against the SHA-1 in the listing before it is appended. Blocks
            // are joined in their listed order.
            EXPECT_EQ(sha1Hex(plain), b.value("sha1", ""));
            file += plain;
        }
        return file;
    }

    WireClient client{fixturePort()};
    WireClient::Session tester;
};

TEST_F(Gallery, albumsQuotaAndCreationRoundTrip)
{
    const nlohmann::json quota = call(tester, "GET", "quota", {});
    ASSERT_EQ(quota.value("code", -1), 0);
    EXPECT_GT(quota["data"].value("basicQuota", 0LL), 0);

    // A non-ASCII name checks that UTF-8 survives both creation and listing.
    const std::string name = "相册 e2e";
    const nlohmann::json data = {{"content", {{"dateModified", 5}, {"dateTaken", 5}, {"fileName", name}, {"id", 0}, {"type", "group"}}}};
    // The ckey is fixed, so the second POST below with this same form must land on the same album.
    const Items form = {{"data", data.dump()}, {"ckey", "8c4e6a0e-1f7d-4b7e-9d3a-0c2b1e5f6a7d"}, {"vaelstor_ph", tester.ph},
                        {"retry", WireClient::encryptItem("0", tester.security)},
                        {"needReRequest", WireClient::encryptItem("FALSE", tester.security)}};
    const nlohmann::json created = call(tester, "POST", "full/album", form);
    ASSERT_EQ(created.value("code", -1), 0) << created.dump();
    const int64_t id = created["data"]["content"].value("id", int64_t(0));
    // Albums 1 and 2 are expected in every listing, so a newly created album's id is above 2.
    EXPECT_GT(id, 2);
    EXPECT_EQ(created["data"]["content"].value("fileName", ""), name);
    // A repeated creation (same ckey) is the same album, not a second one.
    EXPECT_EQ(call(tester, "POST", "full/album", form)["data"]["content"].value("id", int64_t(0)), id);

    // syncTag 0 asks for the list from its start. One page of 500 is expected to hold every album.
    const nlohmann::json page = call(tester, "GET", "full/album", {{"syncTag", "0"}, {"limit", "500"}, {"syncExtraInfo", ""}});
    ASSERT_EQ(page.value("code", -1), 0);
    EXPECT_TRUE(page["data"].value("lastPage", false));
    std::map<int64_t, std::string> albums;
    for (const auto& a : page["data"]["list"])
        albums[a.value("albumId", int64_t(0))] = a.value("name", "");
    EXPECT_EQ(albums.count(1), 1u);
    EXPECT_EQ(albums.count(2), 1u);
    EXPECT_EQ(albums[id], name);
    // The name appears exactly once, so the repeated POST did not add an album.
    EXPECT_EQ(std::count_if(albums.begin(), albums.end(), [&](const auto& a) { return a.second == name; }), 1);
}

TEST_F(Gallery, refusesBadSignaturesForeignUsersAndMissingSessions)
{
    const std::string quota = path(tester, "quota");
    // signItems signs the query for this method and path with the session key. Changing x
    // afterwards leaves a signature that no longer matches.
    Items sent = WireClient::signItems("GET", quota, {{"x", "1"}}, tester.security);
    sent["x"] = WireClient::encryptItem("2", tester.security); // value changed after signing
    Reply r = client.get(WireClient::withQuery(quota, sent), tester.cookies());
    std::string plain;
    // The refusal comes back as a base64 body, decrypted with the first 16 bytes of the decoded
    // session key, with code 10008 inside.
    ASSERT_TRUE(aesDecrypt(b64Decode(r.body), b64Decode(tester.security).substr(0, 16), plain));
    EXPECT_EQ(nlohmann::json::parse(plain).value("code", 0), 10008);

    // Signed for another path: the signature covers the path.
    sent = WireClient::signItems("GET", path(tester, "full/album"), {}, tester.security);
    // Items signed for full/album are sent to quota instead.
    r = client.get(WireClient::withQuery(quota, sent), tester.cookies());
    ASSERT_TRUE(aesDecrypt(b64Decode(r.body), b64Decode(tester.security).substr(0, 16), plain));
    EXPECT_EQ(nlohmann::json::parse(plain).value("code", 0), 10008);

    WireClient::Session other = tester;
    other.userId = 10001; // the demo account's path with the tester's session
    nlohmann::json ignored;
    // A user id other than the session's is refused at the HTTP level with 401, not inside an
    // encrypted reply.
    EXPECT_EQ(client.gallery(other, "GET", path(other, "quota"), {}, ignored).status, 401);
    WireClient::Session stale = tester;
    // A service token the service never issued also gives 401.
    stale.serviceToken = "00";
    Reply raw;
    call(stale, "GET", "quota", {}, &raw);
    EXPECT_EQ(raw.status, 401);
}

TEST_F(Gallery, photoListOfALargeAlbumComesInPagesOf500)
{
    const WireClient::Session demo = signIn(client, "demo", env("NUBILO_LOCALSERVICE_DEMO_PASSWORD", "vaelstor-demo"), {}).session;
    const nlohmann::json albums = call(demo, "GET", "full/album", {{"syncTag", "0"}, {"limit", "500"}, {"syncExtraInfo", ""}});
    // If several albums exceed 500 images, the last one listed is used.
    int64_t big = 0, expected = 0;
    for (const auto& a : albums["data"]["list"])
        if (a.value("totalImageCount", int64_t(0)) > 500) {
            big = a.value("albumId", int64_t(0));
            expected = a.value("totalImageCount", int64_t(0));
        }
    ASSERT_GT(big, 0) << "the demo set has an album of more than one page";

    std::set<int64_t> ids;
    std::string extra;
    int64_t tag = 0;
    int pages = 0;
    // Each page hands back syncTag and syncExtraInfo for the next request. The cap of 10 pages
    // ends the loop if lastPage never comes.
    for (bool last = false; !last && pages < 10; ++pages) {
        const nlohmann::json page = call(demo, "GET", "full/album/" + std::to_string(big),
                                         {{"syncTag", std::to_string(tag)}, {"limit", "500"}, {"syncExtraInfo", extra}});
        ASSERT_EQ(page.value("code", -1), 0) << page.dump();
        const auto& d = page["data"];
        EXPECT_LE(d["content"].size(), 500u);
        for (const auto& p : d["content"]) {
            ids.insert(p.value("id", int64_t(0)));
            EXPECT_EQ(p.value("groupId", int64_t(0)), big);
            EXPECT_EQ(p.value("sha1", "").size(), 40u);
        }
        last = d.value("lastPage", false);
        tag = d.value("syncTag", int64_t(0));
        extra = d.value("syncExtraInfo", "");
    }
    // Two pages means the album holds between 501 and 1000 images.
    EXPECT_EQ(pages, 2);
    // The set ignores repeats, so its size counts the distinct photos seen across both pages,
    // compared with the album's total.
    EXPECT_EQ(static_cast<int64_t>(ids.size()), expected);

    // A cursor that was not handed out is refused; an unknown album too.
    EXPECT_EQ(call(demo, "GET", "full/album/" + std::to_string(big), {{"syncTag", "7"}, {"limit", "500"}, {"syncExtraInfo", extra}}).value("code", 0), 10008);
    EXPECT_EQ(call(demo, "GET", "full/album/999999", {{"syncTag", "0"}, {"limit", "500"}, {"syncExtraInfo", ""}}).value("code", 0), 50012);
}

TEST_F(Gallery, uploadedFileComesBackByteExactAndBadBlocksAreRefused)
{
    const int64_t album = newAlbum("upload round trip");
    // The seeded generator makes the bytes the same on every run.
    std::string bytes(kBlock + 1000, '\0'); // two blocks, the second short
    std::mt19937 rng(11);
    for (auto& c : bytes)
        c = static_cast<char>(rng());
    const nlohmann::json q = uploadQuery(album, bytes, "two-blocks.jpg");
    ASSERT_EQ(q.value("code", -1), 0) << q.dump();
    // The album was just created, so the file does not exist there yet.
    ASSERT_FALSE(q["data"].value("fileExists", true));
    const nlohmann::json kss = q["data"]["kss"];
    ASSERT_EQ(kss["block_metas"].size(), 2u);
    // secure_key is sent as 32 hex digits, which hexToBytes turns into 16 bytes.
    EXPECT_EQ(kss["secure_key"].get<std::string>().size(), 32u);

    const std::string first = bytes.substr(0, kBlock), second = bytes.substr(kBlock);
    // A sum off by one gives BODY_SUM_MISMATCH. The damaged copy is sent with a matching sum, so
    // only its digest differs from the block announced in the query.
    EXPECT_EQ(nlohmann::json::parse(sendBlock(kss, 0, first, 1).body).value("stat", ""), "BODY_SUM_MISMATCH");
    std::string damaged = first;
    damaged[100] ^= 1;
    EXPECT_EQ(nlohmann::json::parse(sendBlock(kss, 0, damaged).body).value("stat", ""), "BLOCK_DIGEST_MISMATCH");

    nlohmann::json metas = nlohmann::json::array();
    for (size_t i = 0; i < 2; ++i) {
        // Block 0 carries the first kBlock bytes and block 1 the last 1000.
        const nlohmann::json stored = nlohmann::json::parse(sendBlock(kss, i, i ? second : first).body);
        ASSERT_EQ(stored.value("stat", ""), "BLOCK_COMPLETED");
        metas.push_back({{"commit_meta", stored["commit_meta"]}});
    }
    // A commit that leaves a block out is refused and the upload stays usable.
    EXPECT_EQ(commit(q["data"]["content"]["id"], kss, nlohmann::json::array({metas[0]})).value("code", 0), 10008);
    const nlohmann::json done = commit(q["data"]["content"]["id"], kss, metas);
    ASSERT_EQ(done.value("code", -1), 0) << done.dump();
    const int64_t photoId = done["data"]["content"].value("id", int64_t(0));
    // The committed content carries the SHA-1 of the whole file.
    EXPECT_EQ(done["data"]["content"].value("sha1", ""), sha1Hex(bytes));

    EXPECT_EQ(download(photoId), bytes);

    // The same file again: in the same album it exists; in another album
    // every block is already stored, so nothing has to be sent.
    EXPECT_TRUE(uploadQuery(album, bytes, "two-blocks.jpg")["data"].value("fileExists", false));
    const nlohmann::json again = uploadQuery(newAlbum("second home"), bytes, "copy.jpg");
    nlohmann::json existing = nlohmann::json::array();
    for (const auto& m : again["data"]["kss"]["block_metas"]) {
        // Every block is reported as already stored. Its commit_meta is committed as is, with no
        // block upload.
        EXPECT_EQ(m.value("is_existed", 0), 1);
        existing.push_back({{"commit_meta", m["commit_meta"]}});
    }
    const nlohmann::json copied = commit(again["data"]["content"]["id"], again["data"]["kss"], existing);
    ASSERT_EQ(copied.value("code", -1), 0) << copied.dump();
    EXPECT_EQ(download(copied["data"]["content"].value("id", int64_t(0))), bytes);
}

// A file declared with another size than its blocks make (its size taken while
// it was still being written) is taken as the service's own takes it: listed
// with the declared size, its bytes as they came. The journal notes it.
TEST_F(Gallery, anUploadWhoseDeclaredSizeDiffersIsTakenAndNoted)
{
    const int64_t album = newAlbum("declared sizes");
    // Declares 83 bytes more, then 1 byte fewer, than the 2517 actually sent. 2517 + 83 = 2600 is
    // the size the journal check below looks for.
    for (const int64_t extra : {int64_t(83), int64_t(-1)}) {
        SCOPED_TRACE(extra);
        std::string bytes(2517, '\0');
        // Different seeds per round, 103 and 19, give the two files different bytes.
        std::mt19937 rng(static_cast<unsigned>(20 + extra));
        for (auto& c : bytes)
            c = static_cast<char>(rng());
        const std::string name = "growing" + std::to_string(extra) + ".jpg";
        const nlohmann::json q = uploadQuery(album, bytes, name, int64_t(bytes.size()) + extra);
        ASSERT_EQ(q.value("code", -1), 0) << q.dump();
        const nlohmann::json kss = q["data"]["kss"];
        // 2517 bytes fit in one block, so a single block and a single commit meta suffice.
        const nlohmann::json stored = nlohmann::json::parse(sendBlock(kss, 0, bytes).body);
        ASSERT_EQ(stored.value("stat", ""), "BLOCK_COMPLETED");
        const nlohmann::json done =
            commit(q["data"]["content"]["id"], kss, nlohmann::json::array({{{"commit_meta", stored["commit_meta"]}}}));
        ASSERT_EQ(done.value("code", -1), 0) << done.dump();
        // The listing keeps the declared size, for example 2600 in the first round, while the
        // download returns the 2517 bytes that were sent.
        EXPECT_EQ(done["data"]["content"].value("size", int64_t(0)), int64_t(bytes.size()) + extra);
        EXPECT_EQ(download(done["data"]["content"].value("id", int64_t(0))), bytes);
    }
    // The query's journal line was written before it was answered.
    std::ifstream in(env("NUBILO_LOCALSERVICE_JOURNAL"));
    ASSERT_TRUE(in) << "NUBILO_LOCALSERVICE_JOURNAL names no journal";
    bool warned = false;
    for (std::string line; std::getline(in, line);)
        warned = warned || line.find("declared size 2600 differs from the blocks' 2517") != std::string::npos;
    EXPECT_TRUE(warned);
}

TEST_F(Gallery, uploadOfAnEmptyFileAndRefusedQueries)
{
    const int64_t album = newAlbum("edge cases");
    // An empty file gets a query with no blocks and is committed with an empty meta list.
    const nlohmann::json empty = uploadQuery(album, "", "empty.jpg");
    ASSERT_EQ(empty.value("code", -1), 0);
    EXPECT_TRUE(empty["data"]["kss"]["block_metas"].empty());
    const nlohmann::json done = commit(empty["data"]["content"]["id"], empty["data"]["kss"], nlohmann::json::array());
    ASSERT_EQ(done.value("code", -1), 0) << done.dump();
    EXPECT_EQ(download(done["data"]["content"].value("id", int64_t(0))), "");

    // An album the user does not have gives 50012. A photo id with no stored file gives 50008.
    EXPECT_EQ(uploadQuery(987654321, "abc", "x.jpg").value("code", 0), 50012);
    EXPECT_EQ(call(tester, "GET", "full/123456789/storage", {{"ubiIndex", "0"}}).value("code", 0), 50008);
}

TEST_F(Gallery, faultRulesFireOnTheirRequestsOnly)
{
    const int64_t album = newAlbum("faults");
    const std::string tail = "full/album/" + std::to_string(album);
    const Items page = {{"syncTag", "0"}, {"limit", "500"}, {"syncExtraInfo", ""}};
    // nth 2 makes only the second matching request fail, with code 50009 inside an otherwise
    // normal reply. The first and third requests pass.
    installFaults({{{"path", "/full/album/[0-9]+$"}, {"userId", tester.userId}, {"action", "code"}, {"code", 50009}, {"nth", 2}}});
    EXPECT_EQ(call(tester, "GET", tail, page).value("code", -1), 0);
    EXPECT_EQ(call(tester, "GET", tail, page).value("code", -1), 50009);
    EXPECT_EQ(call(tester, "GET", tail, page).value("code", -1), 0);

    // Each installFaults replaces the suite's previous rules, so only one rule is live at a time.
    installFaults({{{"path", "/quota$"}, {"userId", tester.userId}, {"action", "status"}, {"status", 503}}});
    Reply raw;
    call(tester, "GET", "quota", {}, &raw);
    EXPECT_EQ(raw.status, 503);

    // drop leaves the request without an HTTP answer, which the client reports as status 0.
    installFaults({{{"path", "/quota$"}, {"userId", tester.userId}, {"action", "drop"}}});
    call(tester, "GET", "quota", {}, &raw);
    EXPECT_EQ(raw.status, 0);

    installFaults({{{"path", "/quota$"}, {"userId", tester.userId}, {"action", "cut"}}});
    call(tester, "GET", "quota", {}, &raw);
    // Either result of a cut is accepted: no status at all, or a status with an empty body.
    EXPECT_TRUE(raw.status == 0 || raw.body.empty()) << raw.status;

    installFaults({{{"path", "/quota$"}, {"userId", tester.userId}, {"action", "delay"}, {"delayMs", 50}}});
    EXPECT_EQ(call(tester, "GET", "quota", {}).value("code", -1), 0);
}

TEST_F(Gallery, redirectIsFollowedWithTheOriginalSignature)
{
    // The new address differs from the first one in its text only, so the
    // stand-in serves it; the signature still covers the first path.
    const std::string moved = "/" + path(tester, "full/album");
    // nth 1 redirects only the first GET of full/album.
    installFaults({{{"path", "/full/album$"}, {"userId", tester.userId}, {"action", "redirect"}, {"method", "GET"},
                    {"location", moved}, {"nth", 1}}});
    const Items plain = {{"syncTag", "0"}, {"limit", "500"}, {"syncExtraInfo", ""}};
    const nlohmann::json first = call(tester, "GET", "full/album", plain);
    // The redirect arrives as code 308 in the reply body. It carries a non-permanent flag and the
    // absolute URL of the new path.
    ASSERT_EQ(first.value("code", -1), 308) << first.dump();
    EXPECT_FALSE(first["data"].value("isPermanent", true));
    const std::string url = first["data"].value("redirectUrl", "");
    ASSERT_EQ(url, client.base() + moved);

    // The items are signed for the original path, then sent to the moved one.
    const Items sent = WireClient::signItems("GET", path(tester, "full/album"), plain, tester.security);
    auto codeOf = [this](const Reply& r) {
        std::string text;
        // -1 stands for any answer that is not a 200 with a decryptable body.
        if (r.status != 200 || !aesDecrypt(b64Decode(r.body), b64Decode(tester.security).substr(0, 16), text))
            return int64_t(-1);
        return nlohmann::json::parse(text).value("code", int64_t(-1));
    };
    const std::string target = WireClient::withQuery(moved, sent);
    // With the redirect-count header, the service accepts the original path's signature on the
    // moved path.
    EXPECT_EQ(codeOf(client.get(target, tester.cookies(), {{"X-QILOMA-REDIRECT-COUNT", "0"}})), 0);
    EXPECT_EQ(codeOf(client.get(target, tester.cookies())), 10008); // not a redirect: signed for another path
}

TEST_F(Gallery, digestFaultShowsInDownloadAndRelocationAnswersAsConfigured)
{
    const int64_t album = newAlbum("digest");
    const std::string bytes = "a small file that fits one block";
    const nlohmann::json q = uploadQuery(album, bytes, "small.jpg");
    const nlohmann::json stored = nlohmann::json::parse(sendBlock(q["data"]["kss"], 0, bytes).body);
    const nlohmann::json done = commit(q["data"]["content"]["id"], q["data"]["kss"], {{{"commit_meta", stored["commit_meta"]}}});
    const int64_t photoId = done["data"]["content"].value("id", int64_t(0));

    // The digest fault on GET of storage makes the listed block SHA-1 differ from that of the
    // bytes uploaded.
    installFaults({{{"path", "/storage$"}, {"userId", tester.userId}, {"action", "digest"}, {"method", "GET"}}});
    const nlohmann::json listed = call(tester, "GET", "full/" + std::to_string(photoId) + "/storage", {{"ubiIndex", "0"}});
    EXPECT_NE(listed["data"]["kss"]["blocks"][0].value("sha1", ""), sha1Hex(bytes));

    // The relocation answer is configured through the control endpoint. The record call below must
    // then return the configured host list.
    ASSERT_EQ(client.postBody("/_control/relocation", R"({"dataCenter":"TEST","hostList":{"127.0.0.1":"localhost"}})",
                              "application/json").status, 200);
    nlohmann::json reloc;
    client.gallery(tester, "POST", "/vls/relocation/v3/user/" + std::to_string(tester.userId) + "/record", {{"romCountry", ""}}, reloc);
    EXPECT_EQ(reloc.value("code", -1), 0);
    EXPECT_EQ(reloc["data"]["hostList"].value("127.0.0.1", ""), "localhost");
    client.postBody("/_control/relocation", R"({"dataCenter":"CN_LG","hostList":{}})", "application/json");
}

TEST_F(Gallery, thumbnailsUpdatesAndStatistics)
{
    const WireClient::Session demo = signIn(client, "demo", env("NUBILO_LOCALSERVICE_DEMO_PASSWORD", "vaelstor-demo"), {}).session;
    const nlohmann::json camera = call(demo, "GET", "full/album/1", {{"syncTag", "0"}, {"limit", "500"}, {"syncExtraInfo", ""}});
    ASSERT_FALSE(camera["data"]["content"].empty());
    const int64_t photo = camera["data"]["content"][0].value("id", int64_t(0));
    // ids lists the photo, id 1 and a trailing empty item. The photo's entry carries a URL and id
    // 1's does not.
    const nlohmann::json thumbs = call(demo, "GET", "thumbnails",
                                       {{"width", "120"}, {"height", "90"}, {"retry", "0"}, {"ids", std::to_string(photo) + ",1,"}});
    ASSERT_EQ(thumbs.value("code", -1), 0);
    const auto& entry = thumbs["data"]["content"][std::to_string(photo)];
    ASSERT_TRUE(entry.value("isUrl", false));
    EXPECT_FALSE(thumbs["data"]["content"]["1"].value("isUrl", true));
    const std::string url = entry.value("data", "");
    const Reply image = client.get(url.substr(client.base().size()), {});
    ASSERT_EQ(image.status, 200);
    EXPECT_EQ(image.body.substr(0, 2), "\xFF\xD8");
    // Cutting the URL at "&t=" and appending t=00 changes only the t value, which the service
    // answers with 404.
    EXPECT_EQ(client.get(url.substr(client.base().size(), url.find("&t=") - client.base().size()) + "&t=00", {}).status, 404);

    const std::string ext = R"([{"avgDownloadSpeed":0,"userId":10002,"url":"NUBILOAPP"}])";
    // formEncode of x=ext gives "x=" followed by the encoded text. substr(2) keeps only the
    // encoded text as the value of ext.
    ASSERT_EQ(client.get("/weblogs?ext=" + formEncode({{"x", ext}}).substr(2), {}).status, 200);
    const nlohmann::json stats = nlohmann::json::parse(client.get("/_control/stats", {}).body);
    bool seen = false;
    // Passes when any recorded entry is valid and its first ext item carries userId 10002.
    for (const auto& s : stats)
        seen = seen || (s.value("valid", false) && s["ext"][0].value("userId", 0) == 10002);
    EXPECT_TRUE(seen);
}

TEST_F(Gallery, updateDocumentDescribesTheInstallerItServes)
{
    const Reply doc = client.get("/NubiloRelease/update.json", {});
    ASSERT_EQ(doc.status, 200);
    // The first entry of the stable channel describes the installer served at its url.
    const nlohmann::json release = nlohmann::json::parse(doc.body)["channel"]["stable"][0];
    const std::string url = release.value("url", "");
    const Reply installer = client.get(url.substr(client.base().size()), {});
    ASSERT_EQ(installer.status, 200);
    // The length, SHA-1 and MD5 must all match the bytes actually served.
    EXPECT_EQ(release.value("length", 0u), installer.body.size());
    EXPECT_EQ(release["checksum"].value("sha1", ""), sha1Hex(installer.body));
    EXPECT_EQ(release["checksum"].value("md5", ""), md5Hex(installer.body));
}

TEST_F(Gallery, journalNamesItemsButHoldsNoSecret)
{
    const Outcome o = signIn(client, "tester", env("NUBILO_LOCALSERVICE_DEMO_PASSWORD", "vaelstor-demo"), {});
    ASSERT_EQ(o.result, "success");
    call(o.session, "GET", "quota", {});
    std::ifstream in(env("NUBILO_LOCALSERVICE_JOURNAL"));
    ASSERT_TRUE(in) << "NUBILO_LOCALSERVICE_JOURNAL names no journal";
    std::stringstream text;
    text << in.rdbuf();
    const std::string journal = text.str();
    // The tester session from SetUp is checked too. The failure message gives only the length, so
    // no secret is printed.
    for (const std::string& secret : {env("NUBILO_LOCALSERVICE_DEMO_PASSWORD", "vaelstor-demo"), o.session.serviceToken,
                                      o.session.security, o.session.passToken, o.session.ph, tester.serviceToken})
        EXPECT_EQ(journal.find(secret), std::string::npos) << "a secret of " << secret.size() << " characters is in the journal";

    bool sawLogin = false, sawQuota = false;
    std::istringstream lines(journal);
    for (std::string line; std::getline(lines, line);) {
        // Parsed strictly: a line that is not JSON throws and fails the test.
        const nlohmann::json r = nlohmann::json::parse(line);
        if (r.value("path", "") == "//pass/serviceLoginAuth2" && r.value("userId", 0) == o.session.userId) {
            const auto& form = r["form"];
            // form lists field names only. The pwd field must be named on this user's successful
            // login line.
            sawLogin = sawLogin || (std::find(form.begin(), form.end(), "pwd") != form.end() && r.value("code", -1) == 0);
        }
        if (r.value("path", "") == path(o.session, "quota") && r.value("status", 0) == 200) {
            const auto& cookies = r["cookies"];
            // cookies also lists names only. A 200 quota line must show that the serviceToken
            // cookie was sent.
            sawQuota = sawQuota || std::find(cookies.begin(), cookies.end(), "serviceToken") != cookies.end();
        }
    }
    EXPECT_TRUE(sawLogin);
    EXPECT_TRUE(sawQuota);
}

} // namespace

namespace {

TEST_F(Gallery, uploadQueryWithAMistypedMemberIsABadRequest)
{
    // size is a string instead of a number, which the service must answer with 10008.
    const nlohmann::json data = {{"content", {{"sha1", std::string(40, 'a')}, {"size", "twelve"}, {"fileName", "x.jpg"},
                                              {"groupId", 1}}},
                                 {"block_infos", nlohmann::json::array()}};
    const nlohmann::json reply = call(tester, "POST", "full", {{"data", data.dump()}, {"vaelstor_ph", tester.ph}});
    EXPECT_EQ(reply.value("code", 0), 10008) << reply.dump();
}

} // namespace
