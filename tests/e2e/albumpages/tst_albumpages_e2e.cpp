// The download and upload pages against the local service through the real
// transport: the demo albums as tiles, a 620-photo album handed over page by
// page, a loosely paged album handed over whole, an album created for an
// upload, and both pages with the transfer list after the service relocated
// the gallery to another host name or redirects every gallery request there.
#include <QtTest>

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>

#include "../../ui/dialogwatcher.h"
#include "gallerysession.h"
#include "libvaelstor/qlgallery.h"
#include "network/httplayer.h"
#include "widgets/downloadselectwidget.h"
#include "widgets/downloadwindow.h"
#include "widgets/gallerygriditem.h"
#include "widgets/gallerygridview.h"
#include "widgets/gallerylistitem.h"
#include "widgets/gallerylistview.h"
#include "widgets/labeledlineedit.h"
#include "widgets/progresswindow.h"
#include "widgets/uploadselectwidget.h"
#include "widgets/uploadwindow.h"

class AlbumPagesE2E : public QObject
{
    Q_OBJECT

    QSharedPointer<Vaelstor::QLGallery> gallery;
    int servicePort = 0;

    static std::string password()
    {
        return qEnvironmentVariable("NUBILO_LOCALSERVICE_DEMO_PASSWORD", "vaelstor-demo").toStdString();
    }
    static QSharedPointer<Vaelstor::QLGallery> galleryOf(const GalleryE2E::Account &account)
    {
        QSharedPointer<Vaelstor::QLGallery> handle(new Vaelstor::QLGallery(
            account.userId, account.serviceToken, account.security, account.ph, "NubiloAlbumPagesE2E/1.0"));
        handle->setMethods(&HttpLayer::wrapMethod);
        return handle;
    }

    // A generated album of `count` photos for tester, named after prefix; its
    // id, or 0.
    qint64 makeTesterAlbum(int count, const QString &prefix)
    {
        const QString name = QStringLiteral("%1 %2").arg(prefix).arg(QDateTime::currentMSecsSinceEpoch() % 100000);
        std::string created;
        if (GalleryE2E::control(servicePort, "bench-album",
                                R"({"user":"tester","count":)" + std::to_string(count) + R"(,"name":")" +
                                    name.toStdString() + R"("})",
                                &created) != 200)
            return 0;
        return QJsonDocument::fromJson(QByteArray::fromStdString(created))
            .object()
            .value("albumId")
            .toVariant()
            .toLongLong();
    }

    // Waits for albumId's tile on the page, points the page at folder and
    // ticks the album, as a user does; false when the tile never came.
    static bool tickAlbum(DownloadWindow &page, qint64 albumId, const QString &folder)
    {
        GalleryGridItem *album = nullptr;
        const bool listed = QTest::qWaitFor(
            [&] {
                for (GalleryGridItem *item : page.grid()->items())
                    if (item->data().value(DownloadWindow::AlbumIdRole).toLongLong() == albumId)
                        album = item;
                return album != nullptr;
            },
            30000);
        if (!listed)
            return false;
        page.selectBar()->destinationField()->setText(folder);
        QTest::mouseClick(album, Qt::LeftButton);
        return true;
    }

    // As a user does, through the pages and the transfer list: the upload page
    // lists the albums, creates one named after prefix (a name of at most 20
    // characters with the number added) and the transfer list
    // uploads a photo into it; the download page lists the albums, the album's
    // photos are listed and downloaded, and the file saved is the photo byte
    // for byte. No message box comes up on the way.
    static void uploadThenDownloadThroughThePages(const QSharedPointer<Vaelstor::QLGallery> &handle,
                                                  const QString &prefix)
    {
        DialogWatcher watcher;
        ProgressWindow transfers;
        transfers.setGallery(handle);
        const auto settled = [&transfers](int total) {
            const TaskStat stat = transfers.getFullTaskStat();
            return stat.total == total && stat.done + stat.failed + stat.cancelled == total;
        };

        QTemporaryDir dir;
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(QColor(30, 120, 200));
        const QString photo = dir.path() + "/moved.jpg";
        QVERIFY(picture.save(photo, "JPEG"));
        UploadWindow upload;
        connect(&upload, &UploadWindow::batchRequestUpload, &transfers, &ProgressWindow::batchRequestUpload);
        upload.setSelectedPhotos({photo});
        upload.setGallery(handle);
        QTRY_VERIFY_WITH_TIMEOUT(!upload.chooser()->listView()->items().isEmpty() || !watcher.messages.isEmpty(),
                                 30000);
        QCOMPARE(watcher.messages, QStringList());
        const QString name = QStringLiteral("%1 %2").arg(prefix).arg(QDateTime::currentMSecsSinceEpoch() % 100000);
        upload.chooser()->nameField()->setText(name);
        QSignalSpy created(&upload, &UploadWindow::albumCreated);
        QTest::mouseClick(upload.chooser()->uploadButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(created.size(), 1, 30000);
        QCOMPARE(created.at(0).at(1).toLongLong(), 0);
        const qint64 albumId = upload.targetAlbum();
        QTRY_VERIFY_WITH_TIMEOUT(settled(1) || !watcher.messages.isEmpty(), 60000);
        QCOMPARE(watcher.messages, QStringList());
        QCOMPARE(transfers.getFullTaskStat().done, 1);

        DownloadWindow download;
        connect(&download, &DownloadWindow::batchRequestDownload, &transfers, &ProgressWindow::batchRequestDownload);
        download.setGallery(handle);
        QVERIFY(tickAlbum(download, albumId, dir.path() + "/albums"));
        QTest::mouseClick(download.selectBar()->downloadButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(settled(2) || !watcher.messages.isEmpty(), 60000);
        QCOMPARE(watcher.messages, QStringList());
        QCOMPARE(transfers.getFullTaskStat().done, 2);
        const QDir folder(dir.path() + "/albums/" + name);
        const QStringList saved = folder.entryList(QDir::Files);
        QCOMPARE(saved.size(), 1);
        QFile sent(photo), got(folder.filePath(saved[0]));
        QVERIFY(sent.open(QIODevice::ReadOnly) && got.open(QIODevice::ReadOnly));
        QVERIFY(got.readAll() == sent.readAll());
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        servicePort = GalleryE2E::loadServiceEnv(qEnvironmentVariable("NUBILO_LOCALSERVICE_ENV_FILE").toStdString());
        QVERIFY(servicePort > 0);
        const auto account = GalleryE2E::signIn("demo", password());
        QVERIFY(account.userId != 0);
        gallery = galleryOf(account);
    }

    void bigAlbumIsHandedOverPageByPage()
    {
        DownloadWindow page;
        page.setGallery(gallery);
        QTRY_VERIFY_WITH_TIMEOUT(page.grid()->items().size() >= 5, 30000);
        QStringList labels;
        GalleryGridItem *many = nullptr;
        for (GalleryGridItem *item : page.grid()->items()) {
            labels << item->data().value(Qt::DisplayRole).toString();
            if (item->data().value(DownloadWindow::AlbumNameRole).toString() == "Many photos")
                many = item;
        }
        QVERIFY2(labels.contains("相机(8)") && labels.contains("截屏(1)") && labels.contains("Videos(2)"),
                 qPrintable(labels.join(", ")));
        QVERIFY(many);
        const qint64 albumId = many->data().value(DownloadWindow::AlbumIdRole).toLongLong();

        QTemporaryDir dir;
        page.selectBar()->destinationField()->setText(dir.path() + "/albums");
        QTest::mouseClick(many, Qt::LeftButton);
        QList<QList<DownloadTask>> batches;
        QStringList events;
        connect(&page, &DownloadWindow::batchRequestDownload, [&](const QList<DownloadTask> &t) {
            batches << t;
            events << "batch";
        });
        connect(&page, &DownloadWindow::newDownloadQueueCreated, [&] { events << "queue"; });
        QSignalSpy started(&page, &DownloadWindow::downloadStarted);
        QTest::mouseClick(page.selectBar()->downloadButton(), Qt::LeftButton);
        QCOMPARE(started.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(batches.size(), 2, 30000);

        QCOMPARE(events, (QStringList{"queue", "batch", "batch"}));
        QCOMPARE(batches[0].size(), 500);
        QCOMPARE(batches[1].size(), 120);
        QSet<qint64> ids;
        QSet<QString> paths;
        for (const auto &batch : batches)
            for (const DownloadTask &task : batch) {
                ids << std::get<0>(task);
                paths << std::get<1>(task);
                QVERIFY(std::get<2>(task) > 0);
            }
        QCOMPARE(ids.size(), 620);
        QCOMPARE(paths.size(), 620);
        QCOMPARE(std::get<1>(batches[0][0]), dir.path() + "/albums/Many photos/IMG_000001.JPG");
        QVERIFY(QFileInfo(dir.path() + "/albums/Many photos").isDir());
        Q_UNUSED(albumId);
    }

    // A service may answer with 50 photos a page though 500 were asked for,
    // with an empty page that is not the last and with photos of the page
    // before: the page lists the album to its last page and hands each photo
    // over once.
    void looselyPagedAlbumIsHandedOverWhole()
    {
        const auto tester = GalleryE2E::signIn("tester", password());
        QVERIFY(tester.userId != 0);
        const qint64 albumId = makeTesterAlbum(1200, QStringLiteral("Loose pages"));
        QVERIFY(albumId > 0);
        QCOMPARE(GalleryE2E::control(servicePort, "paging",
                                     R"({"user":"tester","albumId":)" + std::to_string(albumId) +
                                         R"(,"pageSize":50,"emptyEvery":6,"overlap":5})"),
                 200);

        DownloadWindow page;
        page.setGallery(galleryOf(tester));
        QTemporaryDir dir;
        QVERIFY(tickAlbum(page, albumId, dir.path() + "/albums"));
        QList<qint64> ids;
        int batches = 0;
        connect(&page, &DownloadWindow::batchRequestDownload, [&](const QList<DownloadTask> &tasks) {
            ++batches;
            for (const DownloadTask &task : tasks)
                ids << std::get<0>(task);
        });
        DialogWatcher watcher;
        QTest::mouseClick(page.selectBar()->downloadButton(), Qt::LeftButton);
        // 27 pages with photos and the 4 empty pages between them, one batch each.
        QTRY_VERIFY_WITH_TIMEOUT(batches >= 31 || !watcher.messages.isEmpty(), 60000);
        QCOMPARE(watcher.messages, QStringList());
        QCOMPARE(batches, 31);
        QCOMPARE(ids.size(), 1200);
        QCOMPARE(QSet<qint64>(ids.begin(), ids.end()).size(), 1200);
    }

    // One photo a page, 2,003 pages: the page lists the album to its end and
    // hands every photo over, one batch a page.
    void oneAPageAlbumIsHandedOverWhole()
    {
        const auto tester = GalleryE2E::signIn("tester", password());
        QVERIFY(tester.userId != 0);
        const qint64 albumId = makeTesterAlbum(2003, QStringLiteral("One a page"));
        QVERIFY(albumId > 0);
        QCOMPARE(GalleryE2E::control(servicePort, "paging",
                                     R"({"user":"tester","albumId":)" + std::to_string(albumId) + R"(,"pageSize":1})"),
                 200);

        DownloadWindow page;
        page.setGallery(galleryOf(tester));
        QTemporaryDir dir;
        QVERIFY(tickAlbum(page, albumId, dir.path() + "/albums"));
        QList<qint64> ids;
        int batches = 0;
        connect(&page, &DownloadWindow::batchRequestDownload, [&](const QList<DownloadTask> &tasks) {
            ++batches;
            for (const DownloadTask &task : tasks)
                ids << std::get<0>(task);
        });
        DialogWatcher watcher;
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(page.selectBar()->downloadButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(batches >= 2003 || !watcher.messages.isEmpty(), 240000);
        std::printf("a one-a-page album handed over whole: %d photos in %d pages, %.1f s\n", int(ids.size()), batches,
                    clock.elapsed() / 1000.0);
        std::fflush(stdout);
        QCOMPARE(watcher.messages, QStringList());
        QCOMPARE(batches, 2003);
        QCOMPARE(ids.size(), 2003);
        QCOMPARE(QSet<qint64>(ids.begin(), ids.end()).size(), 2003);
    }

    void uploadCreatesTheNamedAlbum()
    {
        UploadWindow page;
        QTemporaryDir dir;
        QFile file(dir.path() + "/new.jpg");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not really a photo");
        file.close();
        page.setSelectedPhotos({file.fileName()});
        page.setGallery(gallery);
        QTRY_VERIFY_WITH_TIMEOUT(!page.chooser()->listView()->items().isEmpty(), 30000);

        const QString name = QStringLiteral("E2E %1").arg(QDateTime::currentMSecsSinceEpoch() % 100000);
        page.chooser()->nameField()->setText(name);
        QSignalSpy created(&page, &UploadWindow::albumCreated);
        QList<QList<UploadTask>> batches;
        connect(&page, &UploadWindow::batchRequestUpload, [&](const QList<UploadTask> &t) { batches << t; });
        QTest::mouseClick(page.chooser()->uploadButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(batches.size(), 1, 30000);
        QCOMPARE(created.at(0).at(1).toLongLong(), 0);
        const qint64 newId = page.targetAlbum();
        QVERIFY(newId > 2);
        QCOMPARE(batches[0], QList<UploadTask>{UploadTask(newId, file.fileName())});

        // The new album is listed from now on.
        page.refreshGalleries();
        QTRY_VERIFY_WITH_TIMEOUT(page.chooser()->listView()->containsItemNamed(name), 30000);

        // A page whose name field already holds that name when the list comes
        // uploads into the album instead of making a second one.
        UploadWindow again;
        again.setSelectedPhotos({file.fileName()});
        again.chooser()->nameField()->setText(name);
        QSignalSpy createdAgain(&again, &UploadWindow::albumCreated);
        QList<QList<UploadTask>> againBatches;
        connect(&again, &UploadWindow::batchRequestUpload, [&](const QList<UploadTask> &t) { againBatches << t; });
        again.setGallery(gallery);
        QTRY_VERIFY_WITH_TIMEOUT(!again.chooser()->selectedGallery().isEmpty(), 30000);
        QTest::mouseClick(again.chooser()->uploadButton(), Qt::LeftButton);
        QCOMPARE(againBatches, QList<QList<UploadTask>>{{UploadTask(newId, file.fileName())}});
        QCOMPARE(createdAgain.size(), 0);
    }

    void clickedAlbumOfASharedNameTakesTheUpload()
    {
        UploadWindow maker;
        QTemporaryDir dir;
        QFile file(dir.path() + "/twin.jpg");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not really a photo");
        file.close();
        maker.setSelectedPhotos({file.fileName()});
        maker.setGallery(gallery);
        QTRY_VERIFY_WITH_TIMEOUT(!maker.chooser()->listView()->items().isEmpty(), 30000);
        // Two albums of one name, made one after the other.
        const QString name = QStringLiteral("Twin %1").arg(QDateTime::currentMSecsSinceEpoch() % 100000);
        maker.chooser()->nameField()->setText(name);
        QSignalSpy created(&maker, &UploadWindow::albumCreated);
        for (int i = 1; i <= 2; ++i) {
            QTest::mouseClick(maker.chooser()->uploadButton(), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(created.size(), i, 30000);
            QCOMPARE(created.last().at(1).toLongLong(), 0);
        }

        UploadWindow page;
        page.setSelectedPhotos({file.fileName()});
        QList<QList<UploadTask>> batches;
        connect(&page, &UploadWindow::batchRequestUpload, [&](const QList<UploadTask> &t) { batches << t; });
        page.setGallery(gallery);
        QList<GalleryListItem *> twins;
        QTRY_VERIFY_WITH_TIMEOUT(page.chooser()->listView()->containsItemNamed(name), 30000);
        for (GalleryListItem *item : page.chooser()->listView()->items())
            if (item->data().value(0).toString() == name)
                twins << item;
        QCOMPARE(twins.size(), 2);
        const qint64 clicked = twins[1]->data().value(UploadWindow::AlbumIdRole).toLongLong();
        QVERIFY(clicked != twins[0]->data().value(UploadWindow::AlbumIdRole).toLongLong());
        page.chooser()->expandGalleryList();
        QTest::mouseClick(twins[1], Qt::LeftButton);
        QTest::mouseClick(page.chooser()->uploadButton(), Qt::LeftButton);
        QCOMPARE(batches, QList<QList<UploadTask>>{{UploadTask(clicked, file.fileName())}});
    }

    // The service's relocation answer moves the gallery from 127.0.0.1 to the
    // name localhost (the service listens on 127.0.0.1 alone; localhost reaches
    // it there). Afterwards the upload page lists the albums, creates one and
    // the transfer list uploads into it; the download page lists the albums
    // and the transfer list downloads the new album's photo; every request
    // goes to localhost and keeps the session.
    void relocationToAnotherHostNameKeepsTheSession()
    {
        const auto account = GalleryE2E::signIn("demo", password());
        QVERIFY(account.userId != 0);
        GalleryE2E::TransportWatch watch;
        QSharedPointer<Vaelstor::QLGallery> handle(new Vaelstor::QLGallery(
            account.userId, account.serviceToken, account.security, account.ph, "NubiloAlbumPagesE2E/1.0"));
        handle->setMethods(watch.factory());

        // The first album list is redirected once, which makes the gallery ask
        // for the relocation answer.
        const std::string albumPath = "/vls/gallery/v3/user/" + std::to_string(account.userId) + "/full/album";
        QCOMPARE(GalleryE2E::control(servicePort, "relocation",
                                     R"({"dataCenter":"E2E","hostList":{"127.0.0.1":"localhost"}})"),
                 200);
        QCOMPARE(GalleryE2E::control(servicePort, "faults",
                                     R"({"owner":"albumpages_e2e","rules":[{"path":"^)" + albumPath +
                                         R"($","method":"GET","userId":)" + std::to_string(account.userId) +
                                         R"(,"action":"redirect","nth":1,"count":1}]})"),
                 200);
        bool answered = false;
        {
            DownloadWindow first;
            first.setGallery(handle);
            answered = GalleryE2E::waitFor([&] { return watch.relocationAnswers() > 0; });
        }
        GalleryE2E::control(servicePort, "relocation", R"({"dataCenter":"CN_LG","hostList":{}})");
        GalleryE2E::control(servicePort, "faults", R"({"owner":"albumpages_e2e","rules":[]})");
        QVERIFY(answered);
        const std::size_t mark = watch.mark();

        uploadThenDownloadThroughThePages(handle, QStringLiteral("Relocated"));
        if (QTest::currentTestFailed())
            return;

        const std::vector<std::string> hosts = watch.hostsSince(mark);
        QVERIFY(hosts.size() > 4);
        for (const std::string &host : hosts)
            QCOMPARE(QString::fromStdString(host), QStringLiteral("localhost"));
    }

    // A session that has just begun: the service answers every gallery request
    // that reaches 127.0.0.1 with a sealed 308 to the name localhost. The
    // pages and the transfer list do their whole round all the same, and every
    // gallery request at localhost carries the session.
    void sealedRedirectToAnotherHostNameKeepsTheSession()
    {
        const auto account = GalleryE2E::signIn("demo", password());
        QVERIFY(account.userId != 0);
        const QSharedPointer<Vaelstor::QLGallery> handle = galleryOf(account);
        QCOMPARE(GalleryE2E::control(servicePort, "relocation", R"({"dataCenter":"E2E","hostList":{}})"), 200);
        QCOMPARE(GalleryE2E::control(servicePort, "faults",
                                     R"({"owner":"albumpages_e2e","rules":[{"path":"^/vls/gallery/","userId":)" +
                                         std::to_string(account.userId) +
                                         R"(,"host":"127.0.0.1","action":"redirect","toHost":"localhost"}]})"),
                 200);
        const long long mark = GalleryE2E::journalMark();
        uploadThenDownloadThroughThePages(handle, QStringLiteral("Sealed 308"));
        GalleryE2E::control(servicePort, "relocation", R"({"dataCenter":"CN_LG","hostList":{}})");
        GalleryE2E::control(servicePort, "faults", R"({"owner":"albumpages_e2e","rules":[]})");
        if (QTest::currentTestFailed())
            return;

        const GalleryE2E::HostVisits first = GalleryE2E::journalVisits(mark, "127.0.0.1", "/vls/gallery/");
        const GalleryE2E::HostVisits moved = GalleryE2E::journalVisits(mark, "localhost", "/vls/gallery/");
        QVERIFY(first.requests >= 4);
        QCOMPARE(first.redirected, first.requests);
        QCOMPARE(moved.requests, first.requests);
        QCOMPARE(moved.withSession, moved.requests);
    }

    void crossedAlbumListRequestsListEachAlbumOnce()
    {
        // Both pages ask twice before either answer came, as at sign-in
        // followed at once by a visit of the page; answers are counted on
        // their way from the service.
        int answered = 0;
        auto countingList = [&](const Vaelstor::QLGallery::GetAlbumCallback &cb) {
            gallery->getMyOwnAlbums([&answered, cb](Vaelstor::QLGallery::AlbumList list, long long code) {
                ++answered;
                cb(list, code);
            });
        };
        DownloadWindow download;
        download.setRequests(countingList, {});
        UploadWindow upload;
        upload.setRequests(countingList, {});
        download.refreshGalleries();
        download.refreshGalleries();
        upload.refreshGalleries();
        upload.refreshGalleries();
        QTRY_COMPARE_WITH_TIMEOUT(answered, 4, 30000);
        QCoreApplication::processEvents();

        QList<qint64> tiles, rows;
        for (GalleryGridItem *item : download.grid()->items())
            tiles << item->data().value(DownloadWindow::AlbumIdRole).toLongLong();
        for (GalleryListItem *item : upload.chooser()->listView()->items())
            rows << item->data().value(UploadWindow::AlbumIdRole).toLongLong();
        QVERIFY(tiles.size() >= 5);
        QCOMPARE(QSet<qint64>(tiles.begin(), tiles.end()).size(), tiles.size());
        QCOMPARE(rows, tiles);
    }
};

QTEST_MAIN(AlbumPagesE2E)
#include "tst_albumpages_e2e.moc"
