// A real sign-in, upload and download against the local service with the
// library log on (libvaelstor_debug set, TMPDIR of this test's own): the log
// holds no block access token (the service names the block URLs with the token
// in their path), no device id, no session secret and none of the upload
// capabilities (file, block and commit metas) the service handed out, and the
// block node's plain JSON answers cause no decode warning. Nor does the
// program's own log of its transport show a block token.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>

#include <boost/filesystem.hpp>

#include "gallerysession.h"
#include "tests/lib/librarylogs.h"
#include "libvaelstor/gallery/qlgalleryprivate.h"
#include "libvaelstor/privatedir.h"
#include "libvaelstor/qlgallery.h"
#include "libvaelstor/utils.h"
#include "ui/network/httplayer.h"

using namespace Vaelstor;
using GalleryE2E::waitFor;
namespace fs = boost::filesystem;

namespace {

int servicePort = 0;

// Every message of the program's log (the Qt transport's), from any thread.
std::mutex programLogMutex;
std::string programLog;

void keepMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    std::lock_guard<std::mutex> lock(programLogMutex);
    programLog += message.toStdString() + "\n";
}

std::string env(const char *name, const char *fallback = "")
{
    const char *value = std::getenv(name);
    return value ? value : fallback;
}

// The transport of the program, with every reply body kept aside for the test.
struct ReplyTap
{
    std::mutex mutex;
    std::vector<std::string> bodies;

    Http::Methods methods()
    {
        Http::Methods table = HttpLayer::wrapMethod();
        const auto keep = [this](ResponseCallback callback) {
            return [this, callback](Http::ResponsePointer response) {
                if (response) {
                    std::lock_guard<std::mutex> lock(mutex);
                    bodies.push_back(response->body);
                }
                if (callback)
                    callback(std::move(response));
            };
        };
        const auto get = table.get;
        table.get = [get, keep](const std::string &url, const Http::HeaderMap &headers, const Http::CookieMap &cookies,
                                const Http::QueryMap &query, ResponseCallback callback,
                                Http::ProgressCallback progress) {
            return get(url, headers, cookies, query, keep(std::move(callback)), std::move(progress));
        };
        const auto post = table.post;
        table.post = [post, keep](const std::string &url, const Http::HeaderMap &headers,
                                  const Http::CookieMap &cookies, const Http::PostFormMap &form,
                                  ResponseCallback callback, Http::ProgressCallback progress) {
            return post(url, headers, cookies, form, keep(std::move(callback)), std::move(progress));
        };
        const auto postWithData = table.postWithData;
        table.postWithData = [postWithData, keep](const std::string &url, const Http::HeaderMap &headers,
                                                  const Http::CookieMap &cookies, const std::string &data,
                                                  ResponseCallback callback, Http::ProgressCallback progress) {
            return postWithData(url, headers, cookies, data, keep(std::move(callback)), std::move(progress));
        };
        return table;
    }
};

// Every string value of a member named file_meta, block_meta or commit_meta, by name.
void collectCapabilities(const json_spirit::mValue &value, std::map<std::string, std::set<std::string>> &out)
{
    if (value.is_object()) {
        for (const auto &member : value.get_ref<const json_spirit::mObject &>()) {
            const bool capability =
                member.first == "file_meta" || member.first == "block_meta" || member.first == "commit_meta";
            if (capability && member.second.is_string())
                out[member.first].insert(member.second.get<std::string>());
            else
                collectCapabilities(member.second, out);
        }
    } else if (value.is_array()) {
        for (const auto &element : value.get_ref<const json_spirit::mArray &>())
            collectCapabilities(element, out);
    }
}

// The access tokens in the paths of the block URLs a reply names
// (".../kss/dl/<token>/<index>").
void collectPathTokens(const json_spirit::mValue &value, std::set<std::string> &out)
{
    if (value.is_string()) {
        static const std::regex tokenPath("/kss/dl/([^/?#]+)/");
        std::smatch m;
        const std::string &text = value.get_ref<const std::string &>();
        if (std::regex_search(text, m, tokenPath))
            out.insert(m[1]);
    } else if (value.is_object()) {
        for (const auto &member : value.get_ref<const json_spirit::mObject &>())
            collectPathTokens(member.second, out);
    } else if (value.is_array()) {
        for (const auto &element : value.get_ref<const json_spirit::mArray &>())
            collectPathTokens(element, out);
    }
}

} // namespace

TEST(TransferLog, signInUploadAndDownloadLeaveNoCapabilityInTheLog)
{
    ASSERT_NE(std::getenv("libvaelstor_debug"), nullptr) << "run through CTest";
    const GalleryE2E::Account account =
        GalleryE2E::signIn("demo", env("NUBILO_LOCALSERVICE_DEMO_PASSWORD", "vaelstor-demo"));
    ASSERT_NE(account.userId, 0);
    auto gallery = std::make_shared<QLGalleryPrivate>(account.userId, account.serviceToken, account.security,
                                                      account.ph, "NubiloTransferLogE2E/1.0");
    ReplyTap tap;
    gallery->setMethods([&tap] { return tap.methods(); });
    // This account's download listings name block URLs with the token in the path.
    ASSERT_EQ(GalleryE2E::control(servicePort, "faults",
                                  R"({"owner":"transfer_log_e2e","rules":[{"path":"/full/[0-9]+/storage$",)"
                                  R"("method":"GET","userId":)" +
                                      std::to_string(account.userId) + R"(,"action":"path-token"}]})"),
              200);

    // A photo uploaded into an album of its own, then listed and downloaded.
    QLGallery::AlbumSchema schema;
    schema.fileName = "Log check " + std::to_string(std::rand());
    schema.type = "group";
    int64_t album = 0;
    bool created = false;
    gallery->createAlbum(schema, [&](QLGallery::AlbumSchema s, long long) { album = s.id; created = true; });
    ASSERT_TRUE(waitFor([&] { return created; }));
    ASSERT_NE(album, 0);

    QLGallery::UploadFileInfo info;
    // Bytes of this run alone, so that the node holds no block of them yet and
    // the block is really sent.
    std::string bytes(300000, 'u');
    const std::string stamp = std::to_string(std::rand()) + "-" + std::to_string(std::time(nullptr));
    bytes.replace(0, stamp.size(), stamp);
    info.size = int64_t(bytes.size());
    info.fileName = "log-check.png";
    info.mimeType = "image/png";
    info.dateModified = 1600000000000;
    info.dateTaken = 1600000000000;
    int uploaded = -1;
    gallery->uploadImage(album, info, std::make_shared<std::istringstream>(bytes), nullptr,
                         [&](QLGallery::UploadResult r, const std::string &) { uploaded = r; }, nullptr, nullptr);
    ASSERT_TRUE(waitFor([&] { return uploaded >= 0; }, std::chrono::seconds(60)));
    ASSERT_EQ(uploaded, 0);

    bool listed = false;
    QLGallery::AlbumPhotoFullInfoList photos;
    gallery->getAlbumGalleriesByTag([&](QLGallery::AlbumPhotoFullInfoList l, long long) { photos = l; listed = true; },
                                    album, "", 0, {});
    ASSERT_TRUE(waitFor([&] { return listed; }));
    ASSERT_EQ(photos.size(), 1u);
    int downloaded = -1;
    const auto stream = std::make_shared<std::stringstream>();
    gallery->downloadImage(photos.front().id, stream, nullptr,
                           [&](QLGallery::UploadResult r, const std::string &) { downloaded = r; }, nullptr, nullptr,
                           photos.front().size);
    ASSERT_TRUE(waitFor([&] { return downloaded >= 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(downloaded, 0);
    EXPECT_EQ(stream->str(), bytes);
    gallery.reset();
    EXPECT_EQ(GalleryE2E::control(servicePort, "faults", R"({"owner":"transfer_log_e2e","rules":[]})"), 200);

    // This process's log only: folders of earlier runs stay in TMPDIR.
    const std::string log = VaelstorTest::readLibraryLogs(Vaelstor::privateTempDir() /
                                                          ("libvaelstor-" + std::to_string(::getpid())));
    // The service's block tokens are 32 hexadecimal digits, here in the path.
    ASSERT_NE(log.find("/(len=3)/(len=2)/(len=32)/(len=1)"), std::string::npos) << "the block URLs are logged, masked";
    EXPECT_FALSE(std::regex_search(log, std::regex("[?&]t=[0-9a-fA-F]{8}")));
    for (const std::string &secret : {std::string("gallery-e2e-device"), account.serviceToken, account.security,
                                      account.ph}) {
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(log.find(secret), std::string::npos) << secret.substr(0, 4) << "...";
    }

    // The capabilities from the service's replies: the upload query's (sealed)
    // and the block node's (plain JSON), each kind at least once; and the
    // block tokens of the download query's reply.
    std::map<std::string, std::set<std::string>> capabilities;
    std::set<std::string> pathTokens;
    for (const std::string &body : tap.bodies) {
        json_spirit::mValue value;
        if (!json_spirit::read(body, value))
            value = decodeGalleryReply(body, account.security);
        collectCapabilities(value, capabilities);
        collectPathTokens(value, pathTokens);
    }
    ASSERT_FALSE(pathTokens.empty()) << "the download named block URLs with the token in the path";
    {
        std::lock_guard<std::mutex> lock(programLogMutex);
        ASSERT_NE(programLog.find("get url:"), std::string::npos) << "the program's log was kept";
        for (const std::string &token : pathTokens) {
            EXPECT_EQ(log.find(token), std::string::npos) << token.substr(0, 4) << "...";
            EXPECT_EQ(programLog.find(token), std::string::npos) << token.substr(0, 4) << "...";
        }
    }
    for (const char *name : {"file_meta", "block_meta", "commit_meta"}) {
        EXPECT_FALSE(capabilities[name].empty()) << name;
        for (const std::string &capability : capabilities[name])
            EXPECT_EQ(log.find(capability), std::string::npos) << name << " " << capability.substr(0, 4) << "...";
    }
    EXPECT_EQ(log.find("cannot decode gallery reply"), std::string::npos) << "the block node's reply is plain JSON";
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    qInstallMessageHandler(keepMessage);
    servicePort = GalleryE2E::loadServiceEnv(env("NUBILO_TRANSFER_SERVICE_ENV_FILE"));
    if (servicePort <= 0) {
        std::fprintf(stderr, "no local service: NUBILO_TRANSFER_SERVICE_ENV_FILE names no endpoints\n");
        return 1;
    }
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return RUN_ALL_TESTS();
}
