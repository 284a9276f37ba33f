// A real sign-in, upload and download against the local service with the
// library log on (libvaelstor_debug set, TMPDIR of this test's own): the log
// holds no block access token, no device id and no session secret.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include <boost/filesystem.hpp>

#include "gallerysession.h"
#include "tests/lib/librarylogs.h"
#include "libvaelstor/gallery/qlgalleryprivate.h"
#include "libvaelstor/qlgallery.h"
#include "ui/network/httplayer.h"

using namespace Vaelstor;
using GalleryE2E::waitFor;
namespace fs = boost::filesystem;

namespace {

std::string env(const char *name, const char *fallback = "")
{
    const char *value = std::getenv(name);
    return value ? value : fallback;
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
    gallery->setMethods(&HttpLayer::wrapMethod);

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
    const std::string bytes(300000, 'u');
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

    const std::string log = VaelstorTest::readLibraryLogs(env("TMPDIR"));
    ASSERT_NE(log.find("download_block?t=t(len="), std::string::npos) << "the block URLs are logged, masked";
    // The service's block tokens are 32 hexadecimal digits in the "t" item.
    EXPECT_FALSE(std::regex_search(log, std::regex("[?&]t=[0-9a-fA-F]{8}")));
    for (const std::string &secret : {std::string("gallery-e2e-device"), account.serviceToken, account.security,
                                      account.ph}) {
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(log.find(secret), std::string::npos) << secret.substr(0, 4) << "...";
    }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (GalleryE2E::loadServiceEnv(env("NUBILO_TRANSFER_SERVICE_ENV_FILE")) <= 0) {
        std::fprintf(stderr, "no local service: NUBILO_TRANSFER_SERVICE_ENV_FILE names no endpoints\n");
        return 1;
    }
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return RUN_ALL_TESTS();
}
