// The transfer list downloads a demo album through the real gallery handle, the
// Qt transport and the local service; every file must hold exactly the photo's
// bytes, and a second pass over the same folder finds them complete.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSharedPointer>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <cstdlib>
#include <map>

#include "gallerysession.h"
#include "libvaelstor/crypto.h"
#include "libvaelstor/qlgallery.h"
#include "ui/network/httplayer.h"
#include "widgets/downloadstream.h"
#include "widgets/progresswindow.h"
#include "widgets/transferrow.h"

using namespace Vaelstor;
using GalleryE2E::waitFor;

namespace {

// Returns the environment variable's value, or the fallback when it is unset; a variable that is
// set but empty yields an empty string, not the fallback.
std::string env(const char *name, const char *fallback = "")
{
    const char *value = std::getenv(name);
    return value ? value : fallback;
}

std::string sha1Lower(const QByteArray &data)
{
    // The digest is lowered character by character so the comparison with photo.sha1 does not
    // depend on the letter case sha1Hex writes.
    std::string hex = sha1Hex(data.constData(), int(data.size()));
    for (char &c : hex)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

bool allSettled(const ProgressWindow &window)
{
    const TaskStat s = window.getFullTaskStat();
    // total > 0 keeps an empty window from counting as settled before tasks are registered; with
    // total 5, done 4 and failed 1 this is already true, which is why the test checks done
    // separately.
    return s.total > 0 && s.done + s.failed + s.cancelled == s.total;
}

} // namespace

TEST(TransferListEndToEnd, downloadsAnAlbumByteExactAndFindsItCompleteTheSecondTime)
{
    const GalleryE2E::Account demo =
        GalleryE2E::signIn("demo", env("NUBILO_LOCALSERVICE_DEMO_PASSWORD", "vaelstor-demo"));
    ASSERT_NE(demo.userId, 0) << "demo sign-in failed";
    QSharedPointer<QLGallery> gallery(
        new QLGallery(demo.userId, demo.serviceToken, demo.security, demo.ph, "NubiloTransferListE2E/1.0"));
    gallery->setMethods(&HttpLayer::wrapMethod);

    bool listed = false;
    QLGallery::AlbumList albums;
    gallery->getMyOwnAlbums([&](QLGallery::AlbumList list, long long code) {
        EXPECT_EQ(code, 0);
        albums = std::move(list);
        listed = true;
    });
    ASSERT_TRUE(waitFor([&] { return listed; }));
    const AlbumInfo *album = nullptr;
    // Picks the largest album holding 2 to 20 images: counts 1, 7, 25 and 12 pick the 12; the
    // pointer stays valid because albums is not changed afterwards.
    for (const AlbumInfo &a : albums.list)
        if (a.totalImageCount > 1 && a.totalImageCount <= 20 && (!album || a.totalImageCount > album->totalImageCount))
            album = &a;
    ASSERT_NE(album, nullptr) << "no small demo album";

    bool fetched = false;
    QLGallery::AlbumPhotoFullInfoList photos;
    gallery->getAlbumGalleriesByTag(
        [&](QLGallery::AlbumPhotoFullInfoList list, long long code) {
            EXPECT_EQ(code, 0);
            photos = std::move(list);
            fetched = true;
        },
        album->albumId);
    ASSERT_TRUE(waitFor([&] { return fetched; }));
    // The photo list must match the album's count so that each photo gets exactly one task.
    ASSERT_EQ(int64_t(photos.size()), album->totalImageCount);

    QTemporaryDir dir;
    // Rows are matched to photos by remote id, not by position in the model.
    std::map<qint64, QLGallery::AlbumPhotoFullInfo> byId;
    QList<DownloadTask> tasks;
    for (const auto &photo : photos) {
        byId[photo.id] = photo;
        const QString name = DownloadStream::safeFileName(QString::fromStdString(photo.fileName));
        tasks.append(DownloadTask(photo.id, dir.filePath(name), photo.size));
    }

    {
        // The window lives in its own scope so it is destroyed before the folder is counted.
        ProgressWindow window;
        window.setGallery(gallery);
        window.batchRequestDownload(tasks);
        // A whole album gets up to five minutes, far longer than the default wait used for the
        // second pass.
        ASSERT_TRUE(waitFor([&] { return allSettled(window); }, std::chrono::minutes(5)));
        const TaskStat stat = window.getFullTaskStat();
        EXPECT_EQ(stat.done, stat.total);

        QStandardItemModel *model = window.model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QStandardItem *item = model->item(row);
            const auto &photo = byId.at(item->data(RemoteIdRole).toLongLong());
            QFile file(item->data(FilePathRole).toString());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            const QByteArray bytes = file.readAll();
            EXPECT_EQ(bytes.size(), photo.size) << photo.fileName;
            EXPECT_EQ(sha1Lower(bytes), photo.sha1) << photo.fileName;
            // The first pass gives each row a non-negative task id, unlike the -1 expected below.
            EXPECT_GE(item->data(TaskIdRole).toInt(), 0);
        }
        window.clear();
    }
    // Nothing but the photos themselves is left in the folder.
    ASSERT_TRUE(waitFor([&] {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size() == int(photos.size());
    }));

    // A fresh window gets the same tasks and therefore the same target paths, which already hold
    // the complete files.
    ProgressWindow again;
    again.setGallery(gallery);
    again.batchRequestDownload(tasks);
    ASSERT_TRUE(waitFor([&] { return allSettled(again); }));
    for (int row = 0; row < again.model()->rowCount(); ++row) {
        // Each row must be Completed with task id -1, unlike the ids assigned in the first pass.
        EXPECT_EQ(again.model()->item(row)->data(TaskStateRole).toInt(), int(TaskListViewDelegate::Completed));
        EXPECT_EQ(again.model()->item(row)->data(TaskIdRole).toInt(), -1);
    }
}

int main(int argc, char **argv)
{
    // The QApplication must exist before any test creates a ProgressWindow.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Without service endpoints the binary exits with 1 before running any test.
    if (GalleryE2E::loadServiceEnv(env("NUBILO_LOCALSERVICE_ENV_FILE")) <= 0) {
        std::fprintf(stderr, "no local service: NUBILO_LOCALSERVICE_ENV_FILE names no endpoints\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
