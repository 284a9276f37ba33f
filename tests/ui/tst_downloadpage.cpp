// The download page and its parts on the offscreen platform: album folder and
// photo file names, the album grid, the destination bar, the folder checks and
// a run over scripted photo pages.
#include <QtTest>

#include <QApplication>
#include <QBuffer>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QGridLayout>
#include <QPixmapCache>
#include <QPushButton>
#include <QScrollBar>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThreadPool>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include "albumlistanswers.h"
#include "craftedpng.h"
#include "dialogwatcher.h"
#include "hostilepictures.h"
#include "network/simpledownloader.h"
#include "testserver.h"
#include "pictures/boundedimage.h"
#include "widgets/albumcovers.h"
#include "widgets/downloadselectwidget.h"
#include "widgets/downloadwindow.h"
#include "widgets/gallerygriditem.h"
#include "widgets/gallerygridview.h"
#include "widgets/gallerylistitem.h"
#include "widgets/labeledlineedit.h"
#include "widgets/safefilename.h"

using Vaelstor::QLGallery;

namespace {

using AlbumListAnswers::album;

QLGallery::AlbumPhotoFullInfo photo(qint64 id, const std::string &name)
{
    QLGallery::AlbumPhotoFullInfo p;
    p.id = id;
    p.fileName = name;
    p.size = 1000 + id;
    return p;
}

// A scripted photo service: answers each page request at once with the next
// page queued for that album (or the last one again when the script ran out).
struct ScriptedPages
{
    struct Answer
    {
        QLGallery::AlbumPhotoFullInfoListSingleStep page;
        long long code = 0;
    };
    QMap<qint64, QList<Answer>> script;
    QList<std::tuple<qint64, std::string, qint64>> requests;
    bool deferred = false;
    std::function<void()> pending;

    DownloadWindow::PageRequest request()
    {
        return [this](const QLGallery::AlbumPhotoFullInfoListSingleStepCallback &cb, qint64 album,
                      const std::string &extra, qint64 tag) {
            requests.append({album, extra, tag});
            QList<Answer> &answers = script[album];
            const Answer answer = answers.size() > 1 ? answers.takeFirst() : answers.value(0);
            if (deferred)
                pending = [cb, answer] { cb(answer.page, answer.code); };
            else
                cb(answer.page, answer.code);
        };
    }
};

ScriptedPages::Answer page(std::vector<QLGallery::AlbumPhotoFullInfo> photos, bool last, qint64 tag = 0,
                           const std::string &extra = std::string(), long long code = 0)
{
    ScriptedPages::Answer a;
    a.page.content = std::move(photos);
    a.page.lastPage = last;
    a.page.syncTag = tag;
    a.page.syncExtraInfo = extra;
    a.code = code;
    return a;
}

// The n-th page (from 0) a scripted album answers.
using PageScript = std::function<ScriptedPages::Answer(int n)>;

// Takes every thread of a pool until released (at the latest when it goes),
// so that the work queued meanwhile waits.
struct HeldThreads
{
    explicit HeldThreads(QThreadPool *pool)
        : threads(pool->maxThreadCount())
    {
        for (int i = 0; i < threads; ++i)
            pool->start(QRunnable::create([this] { gate.acquire(); }));
    }
    ~HeldThreads() { release(); }
    void release()
    {
        if (held)
            gate.release(threads);
        held = false;
    }

    QSemaphore gate;
    const int threads;
    bool held = true;
};

// A cover that takes about a second to decode: 4096 x 4096 16-bit grey.
QByteArray slowCover()
{
    return CraftedPng::png(QSize(4096, 4096), 4096, 16);
}

QImage decodeAsATileDoes(const QByteArray &cover)
{
    return BoundedImage::decode(cover, [](const QSize &size) { return GalleryGridItem::coverPart(size, 1); });
}

// CPU seconds of this thread, or of the whole process with every thread.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A small JPEG, of one colour.
QByteArray smallJpeg(const QColor &colour)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return jpeg;
}

// count albums, album i's cover being cover(i), served at "/coverI".
std::vector<QLGallery::AlbumInfo> coverAlbums(TestServer &server, int count,
                                              const std::function<QByteArray(int)> &cover)
{
    std::vector<QLGallery::AlbumInfo> albums;
    for (int i = 0; i < count; ++i) {
        const QByteArray path = "/cover" + QByteArray::number(i);
        server.on(path, TestReply::ok(cover(i)));
        QLGallery::AlbumInfo a = album(300 + i, "Album " + std::to_string(i), 1);
        a.thumbnailUrls = {server.url(QString::fromLatin1(path)).toString().toStdString()};
        QPixmapCache::remove(QString::fromStdString(a.thumbnailUrls.front()));
        albums.push_back(a);
    }
    return albums;
}

bool showsCover(const GalleryGridItem *tile)
{
    return tile->data().value(Qt::DecorationRole).value<QPixmap>().size() == QSize(30, 30);
}

int coverRequests(const TestServer &server)
{
    int n = 0;
    for (const TestRequest &request : server.requests())
        n += request.path.startsWith("/cover") ? 1 : 0;
    return n;
}

// Counts the replies that the downloaders' shared manager has finished since
// it was made. That manager lives on a thread of its own and signals a reply's
// end before its downloader hands the body over to this thread: count() first
// waits until that thread has handed over what it counted, and runs it here.
class FinishedDownloads
{
public:
    FinishedDownloads()
    {
        const SimpleDownloader makesTheManager;
        m_connection = QObject::connect(SimpleDownloader::sharedNetworkManager(), &QNetworkAccessManager::finished,
                                        [count = m_count] { ++*count; });
    }
    ~FinishedDownloads() { QObject::disconnect(m_connection); }
    FinishedDownloads(const FinishedDownloads &) = delete;
    FinishedDownloads &operator=(const FinishedDownloads &) = delete;

    int count() const
    {
        const int counted = m_count->load();
        QMetaObject::invokeMethod(SimpleDownloader::sharedNetworkManager(), [] {}, Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents();
        return counted;
    }

private:
    std::shared_ptr<std::atomic<int>> m_count = std::make_shared<std::atomic<int>>(0);
    QMetaObject::Connection m_connection;
};

} // namespace

Q_DECLARE_METATYPE(PageScript)

class DownloadPageTest : public QObject
{
    Q_OBJECT

private:
    // A page holding the albums, with the scripted service and a writable folder.
    struct Fixture
    {
        DownloadWindow page;
        ScriptedPages pages;
        QTemporaryDir dir;
        QList<QList<DownloadTask>> batches;
        QStringList events;

        explicit Fixture(const std::vector<QLGallery::AlbumInfo> &albums)
        {
            page.setRequests([](const QLGallery::GetAlbumCallback &) {}, pages.request());
            QLGallery::AlbumList list;
            list.list = albums;
            page.handleGalleryList(list, 0);
            page.selectBar()->destinationField()->setText(dir.path() + "/out");
            QObject::connect(&page, &DownloadWindow::batchRequestDownload, [this](const QList<DownloadTask> &t) {
                batches << t;
                events << QStringLiteral("batch%1").arg(t.size());
            });
            QObject::connect(&page, &DownloadWindow::newDownloadQueueCreated, [this] { events << "queue"; });
            QObject::connect(&page, &DownloadWindow::unauthed, [this] { events << "unauthed"; });
        }
        void check(int index) { QTest::mouseClick(page.grid()->items().at(index), Qt::LeftButton); }
        void start() { QTest::mouseClick(page.selectBar()->downloadButton(), Qt::LeftButton); }
        QString out(const QString &rel) const { return dir.path() + "/out/" + rel; }
        QPixmap cover(int index) const
        {
            return page.grid()->items().at(index)->data().value(Qt::DecorationRole).value<QPixmap>();
        }
        // Covers are decoded on the page's own threads and handed back through
        // the event loop: once both are through, every cover fetched is shown.
        bool coversSettled()
        {
            if (!page.coverDecoders()->waitForDone(10000))
                return false;
            QCoreApplication::sendPostedEvents();
            return true;
        }
    };

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void albumFolderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        QTest::newRow("punctuation") << "Trip.2015: best" << "Trip_2015_ best";
        QTest::newRow("every reserved") << "a*b.c\"d/e\\f[g]h:i;j|k=l,m" << "a_b_c_d_e_f_g_h_i_j_k_l_m";
        QTest::newRow("dot dot") << ".." << "__";
        QTest::newRow("empty") << "" << "_";
        QTest::newRow("control bytes") << QString("a") + QChar(0) + "b\nc" + QChar(0x7f) << "a_b_c_";
        QTest::newRow("unicode kept") << "旅行 2023 · Lakeside" << "旅行 2023 · Lakeside";
        QTest::newRow("direction controls") << QStringLiteral("Trip\u202Bx\u202Cy\u2068z\u2069") << "Trip_x_y_z_";
    }
    void albumFolderNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, folder);
        QCOMPARE(SafeFileName::albumFolder(name), folder);
    }

    void photoFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::newRow("reserved") << "a:b?.jpg" << "a_b_.jpg";
        QTest::newRow("kept") << "x[1];y=2,z.jpg" << "x[1];y=2,z.jpg";
        QTest::newRow("traversal") << "../../etc/passwd" << ".._.._etc_passwd";
        QTest::newRow("dot") << "." << "_";
        QTest::newRow("dot dot") << ".." << "__";
        QTest::newRow("empty") << "" << "_";
        QTest::newRow("newline") << "a\nb.jpg" << "a_b.jpg";
        QTest::newRow("temporary look-alike") << ".nubilo-k3x.part" << "_nubilo-k3x.part";
        // Shown by a file manager as "holidayexe.jpg".
        QTest::newRow("right-to-left override") << QStringLiteral("holiday\u202Egpj.exe.jpg") << "holiday_gpj.exe.jpg";
        QTest::newRow("isolates and marks") << QStringLiteral("a\u2066b\u2067c\u200Ed\u200Fe\u061Cf.jpg")
                                            << "a_b_c_d_e_f.jpg";
    }
    void photoFileNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QCOMPARE(SafeFileName::photoFile(name), file);
    }

    void longNamesFitOneComponentAndKeepTheExtension()
    {
        const QString file = SafeFileName::photoFile(QString(300, QChar(0x6F22)) + ".jpg");
        QVERIFY(file.toUtf8().size() <= 255);
        QVERIFY(file.endsWith(".jpg"));
        QVERIFY(SafeFileName::albumFolder(QString(400, 'a')).toUtf8().size() <= 255);

        SafeFileName::UsedNames used;
        const QString first = SafeFileName::unique(file, used);
        const QString second = SafeFileName::unique(file, used);
        QVERIFY(first != second);
        QVERIFY(second.toUtf8().size() <= 255);
        QVERIFY(second.endsWith(" (2).jpg"));
    }

    void photosWhoseNamesCleanUpAlikeGetTheirOwnFiles()
    {
        SafeFileName::UsedNames used;
        QCOMPARE(SafeFileName::unique(SafeFileName::photoFile("IMG_1.jpg"), used), QString("IMG_1.jpg"));
        QCOMPARE(SafeFileName::unique(SafeFileName::photoFile("IMG|1.jpg"), used), QString("IMG_1 (2).jpg"));
        QCOMPARE(SafeFileName::unique("img_1.JPG", used), QString("img_1 (3).JPG"));
    }

    void tileNamesCutShortShowInFullAsPlainText()
    {
        const QString hostile = "<b>x</b><img src=y>";
        Fixture f({album(60, "ab", 2), album(61, (QString(60, 'w') + hostile).toStdString(), 3)});
        const QList<GalleryGridItem *> tiles = f.page.grid()->items();
        QVERIFY(tiles[0]->toolTip().isEmpty());
        QTextDocument shown;
        shown.setHtml(tiles[1]->toolTip());
        QCOMPARE(shown.toPlainText(), QString(60, 'w') + hostile + "(3)");

        // A message that names an album shows the name as written.
        FramelessDialog box;
        box.setText(hostile);
        QCOMPARE(box.findChild<QLabel *>("label")->textFormat(), Qt::PlainText);
    }

    void gridFillsTwoColumnsAndRelaysPresses()
    {
        GalleryGridView view;
        QList<GalleryGridItem *> items;
        for (int i = 0; i < 5; ++i) {
            items << new GalleryGridItem;
            view.addItem(items.last());
        }
        const QList<QPair<int, int>> cells = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}};
        for (int i = 0; i < 5; ++i) {
            int row, column, rs, cs;
            view.gridLayout()->getItemPosition(view.gridLayout()->indexOf(items[i]), &row, &column, &rs, &cs);
            QCOMPARE(qMakePair(row, column), cells[i]);
        }

        QSignalSpy itemSpy(items[1], &GalleryGridItem::itemChecked);
        QSignalSpy viewSpy(&view, &GalleryGridView::itemChecked);
        QTest::mouseClick(items[1], Qt::LeftButton);
        QCOMPARE(view.checkedItems(), QList<GalleryGridItem *>{items[1]});
        QTest::mouseClick(items[1], Qt::RightButton);
        QCOMPARE(itemSpy.size(), 2);
        QCOMPARE(itemSpy.at(0).at(0).toBool(), true);
        QCOMPARE(itemSpy.at(1).at(0).toBool(), false);
        QCOMPARE(viewSpy.size(), 2);

        items[3]->setChecked(true);
        view.uncheckAll();
        QVERIFY(view.checkedItems().isEmpty());
        QCOMPARE(viewSpy.size(), 2);

        QPointer<GalleryGridItem> gone(items[0]);
        view.clear();
        QVERIFY(!view.contains(items[4]));
        QTRY_VERIFY(gone.isNull());
    }

    void folderDialogStartsAtTheShownFolder()
    {
        QTemporaryDir dir;
        DownloadSelectWidget bar;
        const QString shown = QDir(dir.path()).filePath("not/yet/made");
        bar.destinationField()->setText(QDir::toNativeSeparators(shown));
        QCOMPARE(bar.startFolder(), QDir::cleanPath(dir.path())); // the nearest folder that exists
        bar.destinationField()->setText(dir.path());
        QCOMPARE(bar.startFolder(), QDir::cleanPath(dir.path()));
        bar.destinationField()->setText("Photos"); // relative: never the working folder
        QCOMPARE(bar.startFolder(), QDir::homePath());
        // A long path is shown from its start.
        bar.reset();
        QCOMPARE(bar.destinationField()->cursorPosition(), 0);
    }

    void destinationBarDefaultsAndReset()
    {
        DownloadSelectWidget bar;
        const QString folder = QDir::cleanPath(QDir::homePath() + "/Vaelstor");
        QCOMPARE(bar.destination(), QDir::toNativeSeparators(folder));
        QVERIFY(bar.downloadButton()->isEnabled());
        QCOMPARE(bar.downloadButton()->text(), QString("下载（0个相册）"));

        bar.destinationField()->setText("/somewhere/else");
        bar.setButtonText("x");
        bar.setButtonEnabled(false);
        bar.reset();
        QCOMPARE(bar.destination(), folder);
        QCOMPARE(bar.downloadButton()->text(), QString("下载（0个相册）"));
        QVERIFY(!bar.downloadButton()->isEnabled());
        QVERIFY(!QFileInfo::exists(folder));

        bar.setButtonEnabled(true);
        QSignalSpy clicks(&bar, &DownloadSelectWidget::downloadButtonClicked);
        QTest::mouseClick(bar.downloadButton(), Qt::LeftButton);
        QTest::mouseClick(bar.downloadButton(), Qt::LeftButton);
        QCOMPARE(clicks.size(), 2);
    }

    void tilesShowAlbumsAndTheButtonFollowsTheChecks()
    {
        Fixture f({album(1, "camera-internal", 8), album(2, "shots", 1), album(77, "Trip", 0)});
        QCOMPARE(f.page.grid()->items().size(), 3);
        QCOMPARE(f.page.grid()->items()[0]->data().value(Qt::DisplayRole).toString(), QString("相机(8)"));
        QCOMPARE(f.page.grid()->items()[1]->data().value(Qt::DisplayRole).toString(), QString("截屏(1)"));
        QCOMPARE(f.page.grid()->items()[2]->data().value(DownloadWindow::AlbumIdRole).toLongLong(), 77);
        QVERIFY(!f.page.selectBar()->downloadButton()->isEnabled());

        for (int i = 0; i < 3; ++i)
            f.check(i);
        QCOMPARE(f.page.selectBar()->downloadButton()->text(), QString("下载（3个相册）"));
        QVERIFY(f.page.selectBar()->downloadButton()->isEnabled());
        for (int i = 0; i < 3; ++i)
            f.check(i);
        QVERIFY(!f.page.selectBar()->downloadButton()->isEnabled());

        // An empty answer leaves no tile and the button off.
        QLGallery::AlbumList none;
        f.page.handleGalleryList(none, 0);
        QVERIFY(f.page.grid()->items().isEmpty());
        QVERIFY(!f.page.selectBar()->downloadButton()->isEnabled());
    }

    // An album name cannot reorder itself with direction controls: the tile
    // draws, and its tooltip and the upload page's album row show, a visible
    // placeholder in their place.
    void albumNamesShowTheirDirectionControls()
    {
        const QString name = QStringLiteral("holiday\u202Egpj.exe and the long shore walk at dawn(3)");
        const QString shown = QStringLiteral("holiday\uFFFDgpj.exe and the long shore walk at dawn(3)");
        const auto paintTile = [](const QString &label) {
            GalleryGridItem tile;
            tile.setData({{Qt::DisplayRole, label}, {Qt::DecorationRole, QPixmap()}});
            tile.resize(tile.sizeHint());
            QImage image(tile.size(), QImage::Format_ARGB32);
            image.fill(Qt::white);
            tile.render(&image);
            return qMakePair(image, tile.toolTip());
        };
        const auto withControl = paintTile(name);
        const auto withPlaceholder = paintTile(shown);
        QVERIFY(withControl.first == withPlaceholder.first);
        QTextDocument tip;
        tip.setHtml(withControl.second);
        QCOMPARE(tip.toPlainText(), shown);

        GalleryListItem row;
        row.setData({{0, QStringLiteral("Trip\u2067pirt")}, {1, 2}});
        QCOMPARE(row.text(), QStringLiteral("Trip\uFFFDpirt(2)"));
    }

    void cachedCoverIsShownWithoutADownload()
    {
        QPixmap cover(40, 30);
        cover.fill(Qt::green);
        QPixmapCache::insert("http://127.0.0.1:1/cover-cached.jpg", cover);
        QLGallery::AlbumInfo a = album(50, "With cover", 1);
        a.thumbnailUrls = {"http://127.0.0.1:1/cover-cached.jpg"};
        Fixture f({a, album(51, "Without cover", 1)});
        const QPixmap shown = f.page.grid()->items()[0]->data().value(Qt::DecorationRole).value<QPixmap>();
        QCOMPARE(shown.size(), QSize(40, 30));
        const QPixmap placeholder = f.page.grid()->items()[1]->data().value(Qt::DecorationRole).value<QPixmap>();
        QCOMPARE(placeholder.size(), QSize(100, 100));
        const QColor fill = placeholder.toImage().pixelColor(0, 0); // stored premultiplied: off by one at most
        QCOMPARE(fill.alpha(), 200);
        QVERIFY(qAbs(fill.red() - 105) <= 1 && qAbs(fill.green() - 208) <= 1 && qAbs(fill.blue() - 208) <= 1);
    }

    // A cover is shown only when its size stays within the bound; beyond it
    // the tile keeps its placeholder, as for a cover that cannot be fetched.
    void coverSizeIsBounded()
    {
        const int side = BoundedImage::maxSide;
        const QByteArray smallPng = CraftedPng::plain(QSize(40, 30), Qt::green);
        TestServer server;
        QVERIFY(server.start());
        server.on("/huge.png", TestReply::ok(CraftedPng::png(QSize(20000, 20000), 4)));
        server.on("/tall.png", TestReply::ok(CraftedPng::png(QSize(side, side + 1), side + 1)));
        server.on("/small.png", TestReply::ok(smallPng));
        std::vector<QLGallery::AlbumInfo> albums;
        for (const char *path : {"/huge.png", "/tall.png", "/small.png"}) {
            QLGallery::AlbumInfo a = album(60 + qint64(albums.size()), path, 1);
            a.thumbnailUrls = {server.url(path).toString().toStdString()};
            albums.push_back(a);
        }
        Fixture f(albums);
        // The covers are only asked for yet (which makes the shared manager):
        // their answers come through the event loop.
        FinishedDownloads finished;
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 10000);
        QVERIFY(f.coversSettled());
        QCOMPARE(f.cover(0).size(), QSize(100, 100)); // the placeholder
        QCOMPARE(f.cover(1).size(), QSize(100, 100));
        QCOMPARE(f.cover(2).size(), QSize(30, 30)); // the part the tile draws
    }

    // A cover is kept at the size the tile draws it, and only the part that
    // the tile shows: the tile fills its 100 x 100 box from the picture's
    // top-left corner, scaling the shorter side to the box.
    void coverIsKeptAtTheSizeTheTileDraws_data()
    {
        QImage wide(400, 200, QImage::Format_RGB32);
        wide.fill(Qt::red);
        QPainter(&wide).fillRect(0, 0, 200, 200, Qt::green);
        QByteArray widePng;
        QBuffer buffer(&widePng);
        buffer.open(QIODevice::WriteOnly);
        wide.save(&buffer, "PNG");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QSize>("kept");
        QTest::addColumn<QColor>("rightEdge"); // invalid: not looked at
        QTest::newRow("4096 x 4096") << CraftedPng::png(QSize(4096, 4096), 4096) << QSize(100, 100) << QColor();
        QTest::newRow("wide, its left square shown") << widePng << QSize(100, 100) << QColor(Qt::green);
        QTest::newRow("thin strip") << CraftedPng::png(QSize(8, 4096), 4096) << QSize(8, 8) << QColor();
    }
    void coverIsKeptAtTheSizeTheTileDraws()
    {
        QFETCH(QByteArray, body);
        QFETCH(QSize, kept);
        QFETCH(QColor, rightEdge);
        TestServer server;
        QVERIFY(server.start());
        server.on("/cover.png", TestReply::ok(body));
        QLGallery::AlbumInfo a = album(70, "Covered", 1);
        a.thumbnailUrls = {server.url("/cover.png").toString().toStdString()};
        Fixture f({a});
        // The cover is asked for while the list is shown, and answered later.
        FinishedDownloads finished;
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QVERIFY(f.coversSettled());
        const QPixmap cover = f.cover(0);
        QCOMPARE(cover.size(), kept);
        if (rightEdge.isValid())
            QCOMPARE(cover.toImage().pixelColor(kept.width() - 1, kept.height() / 2), rightEdge);
        QPixmap cached;
        QVERIFY(QPixmapCache::find(server.url("/cover.png").toString(), &cached));
        QCOMPARE(cached.size(), kept);
    }

    // A cover can take a large part of a second to decode, so the window must
    // go on meanwhile: with the page's decoding threads held, a cover that has
    // arrived is not shown yet, and it is shown once they are free. A cover
    // decoded for a page that was reset in between is dropped, not cached.
    void coversAreDecodedOffTheWindowsThread_data()
    {
        QTest::addColumn<bool>("resetMeanwhile");
        QTest::newRow("shown later") << false;
        QTest::newRow("reset meanwhile: dropped") << true;
    }
    void coversAreDecodedOffTheWindowsThread()
    {
        QFETCH(bool, resetMeanwhile);
        TestServer server;
        QVERIFY(server.start());
        server.on("/held.png", TestReply::ok(CraftedPng::plain(QSize(40, 30), Qt::green)));
        const QString url = server.url("/held.png").toString();
        QPixmapCache::remove(url);
        QLGallery::AlbumInfo a = album(80, "Held", 1);
        a.thumbnailUrls = {url.toStdString()};
        Fixture f({a});
        // The cover is only asked for yet: its answer comes through the event loop.
        FinishedDownloads finished;
        QThreadPool *decoders = f.page.coverDecoders();
        QSemaphore release;
        const int threads = decoders->maxThreadCount();
        QVERIFY(threads >= 1 && threads <= 2);
        for (int i = 0; i < threads; ++i)
            decoders->start(QRunnable::create([&release] { release.acquire(); }));
        // Never left held: the program's decoding threads would stay taken.
        bool held = true;
        const auto unhold = qScopeGuard([&] {
            if (held)
                release.release(threads);
        });
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(f.cover(0).size(), QSize(100, 100)); // still the placeholder
        if (resetMeanwhile)
            f.page.reset();
        release.release(threads);
        held = false;
        QVERIFY(f.coversSettled());

        QPixmap cached;
        if (resetMeanwhile) {
            QVERIFY(f.page.grid()->items().isEmpty());
            QVERIFY(!QPixmapCache::find(url, &cached));
        } else {
            QCOMPARE(f.cover(0).size(), QSize(30, 30));
            QVERIFY(QPixmapCache::find(url, &cached));
        }
    }

    // Going away never waits for a cover: the page destroyed while a cover
    // that takes about a second decodes returns at once, the decode stops
    // early, and nothing of it reaches the page that is gone.
    void pageGoesWithoutWaitingForACoverDecode()
    {
        const QByteArray cover = slowCover();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!decodeAsATileDoes(cover).isNull());
        const qint64 decodeMs = clock.elapsed();
        TestServer server;
        QVERIFY(server.start());
        server.on("/cover.png", TestReply::ok(cover));
        const QString url = server.url("/cover.png").toString();
        QPixmapCache::remove(url);
        QThreadPool *decoders = DownloadWindow::coverDecoders();
        QVERIFY(decoders->waitForDone(10000));
        QLGallery::AlbumInfo a = album(90, "Slow", 1);
        a.thumbnailUrls = {url.toStdString()};
        QLGallery::AlbumList list;
        list.list = {a};
        auto *page = new DownloadWindow;
        page->handleGalleryList(list, 0);
        QTRY_COMPARE_WITH_TIMEOUT(decoders->activeThreadCount(), 1, 10000);

        clock.restart();
        delete page;
        const qint64 destroyMs = clock.elapsed();
        QVERIFY(decoders->waitForDone(10000));
        const qint64 stoppedMs = clock.elapsed();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();

        QVERIFY2(destroyMs < decodeMs / 4,
                 qPrintable(QString("gone after %1 ms; the decode takes %2 ms").arg(destroyMs).arg(decodeMs)));
        QVERIFY2(stoppedMs < decodeMs / 2,
                 qPrintable(QString("decode ended %1 ms after; it takes %2 ms").arg(stoppedMs).arg(decodeMs)));
        QPixmap cached;
        QVERIFY(!QPixmapCache::find(url, &cached));
    }

    // Every visit of the page lists the albums again. A cover asked for
    // already, fetched and waiting to be decoded, or not fetched yet for want
    // of room, is not asked for again: 20 albums over the list at sign-in and
    // five visits cost 20 requests, and every tile of the last list shows its
    // cover.
    void coversAreFetchedOnceOverRepeatedVisits()
    {
        constexpr int albums = 20;
        TestServer server;
        QVERIFY(server.start());
        QLGallery::AlbumList list;
        for (int i = 0; i < albums; ++i) {
            const QByteArray path = "/cover" + QByteArray::number(i) + ".png";
            server.on(path, TestReply::ok(CraftedPng::plain(QSize(40, 30), QColor::fromHsv(i * 15, 200, 200))));
            QLGallery::AlbumInfo a = album(100 + i, "Album " + std::to_string(i), 1);
            a.thumbnailUrls = {server.url(QString::fromLatin1(path)).toString().toStdString()};
            QPixmapCache::remove(QString::fromStdString(a.thumbnailUrls.front()));
            list.list.push_back(a);
        }
        DownloadWindow page;
        page.setRequests([&list](const QLGallery::GetAlbumCallback &answer) { answer(list, 0); }, {});
        const auto visit = [&page] {
            page.resetSelection();
            page.refreshGalleries();
            QCoreApplication::sendPostedEvents(); // the list's answer
        };
        HeldThreads held(DownloadWindow::coverDecoders());
        FinishedDownloads finished;

        page.refreshGalleries(); // the list at sign-in
        QCoreApplication::sendPostedEvents();
        visit(); // while the covers are on their way
        // No decoder is free: only as many as there is room for are fetched.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), AlbumCovers::fetchSlots, 10000);
        for (int i = 0; i < 4; ++i)
            visit(); // while they wait to be decoded, or for room
        QCOMPARE(page.grid()->items().size(), albums);
        held.release();

        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (GalleryGridItem *tile : page.grid()->items())
                    if (tile->data().value(Qt::DecorationRole).value<QPixmap>().size() != QSize(30, 30))
                        return false;
                return true;
            }(),
            10000);
        QCOMPARE(coverRequests(server), albums);
    }

    // A transfer may be cut short and still pass for whole; a cover whose
    // bytes stop before its picture ends is a failed fetch, not a picture
    // with a grey part: the tile keeps its placeholder and the next list
    // fetches it again.
    void coverCutShortIsFetchedAgainWithTheNextList()
    {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, "JPG"));
        const QByteArray cut = jpeg.left(jpeg.lastIndexOf("\xff\xd9"));
        QVERIFY(!QImage::fromData(cut).isNull()); // a reader alone would show it

        TestServer server;
        QVERIFY(server.start());
        int served = 0;
        server.on("/cover.jpg", [&](const TestRequest &) { return TestReply::ok(served++ == 0 ? cut : jpeg); });
        QLGallery::AlbumList list;
        QLGallery::AlbumInfo a = album(130, "Cut cover", 1);
        a.thumbnailUrls = {server.url("/cover.jpg").toString().toStdString()};
        QPixmapCache::remove(QString::fromStdString(a.thumbnailUrls.front()));
        list.list.push_back(a);
        DownloadWindow page;
        page.setRequests([&list](const QLGallery::GetAlbumCallback &answer) { answer(list, 0); }, {});
        const auto tileCover = [&page] {
            return page.grid()->items().at(0)->data().value(Qt::DecorationRole).value<QPixmap>();
        };
        FinishedDownloads finished;

        page.refreshGalleries();
        QCoreApplication::sendPostedEvents();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QVERIFY(page.coverDecoders()->waitForDone(10000));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(tileCover().size(), QSize(100, 100)); // the placeholder

        page.resetSelection();
        page.refreshGalleries();
        QCoreApplication::sendPostedEvents();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(tileCover().size(), QSize(30, 30), 10000);
        QCOMPARE(coverRequests(server), 2);
    }

    // A cover fetched for a tile that is gone before its decode starts is not
    // decoded at all: the CPU spent once the decoding threads are free stays
    // far below what one of those covers costs to decode.
    void queuedDecodesForGoneTilesAreSkipped_data()
    {
        QTest::addColumn<bool>("signOut");
        QTest::newRow("albums no longer listed") << false;
        QTest::newRow("signed out") << true;
    }
    void queuedDecodesForGoneTilesAreSkipped()
    {
        QFETCH(bool, signOut);
        const QByteArray cover = slowCover();
        const double before = cpuSeconds(RUSAGE_THREAD);
        QVERIFY(!decodeAsATileDoes(cover).isNull());
        const double decodeCpu = cpuSeconds(RUSAGE_THREAD) - before;
        TestServer server;
        QVERIFY(server.start());
        std::vector<QLGallery::AlbumInfo> albums;
        for (int i = 0; i < 4; ++i) {
            const QByteArray path = "/cover" + QByteArray::number(i) + ".png";
            server.on(path, TestReply::ok(cover));
            QLGallery::AlbumInfo a = album(110 + i, "Slow " + std::to_string(i), 1);
            a.thumbnailUrls = {server.url(QString::fromLatin1(path)).toString().toStdString()};
            QPixmapCache::remove(QString::fromStdString(a.thumbnailUrls.front()));
            albums.push_back(a);
        }
        QThreadPool *decoders = DownloadWindow::coverDecoders();
        QVERIFY(decoders->waitForDone(10000));
        HeldThreads held(decoders);
        FinishedDownloads finished;
        Fixture f(albums);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 4, 10000);
        QCoreApplication::sendPostedEvents(); // their decodes are queued
        if (signOut) {
            f.page.reset();
        } else {
            QLGallery::AlbumList other;
            other.list = {album(120, "Other", 1)};
            f.page.handleGalleryList(other, 0);
        }

        const double start = cpuSeconds(RUSAGE_SELF);
        held.release();
        QVERIFY(decoders->waitForDone(20000));
        const double spent = cpuSeconds(RUSAGE_SELF) - start;
        QVERIFY2(spent < decodeCpu / 2,
                 qPrintable(QString("%1 s of CPU; one decode takes %2 s").arg(spent).arg(decodeCpu)));
    }

    // Covers are fetched as decoding frees room, whatever the number of
    // albums: with 40 albums whose covers are 8 MiB each, the bodies the page
    // holds (waiting for or in a decode) and those being fetched never come
    // to more than a few covers, also while no decoder is free; every cover
    // is shown in the end, each fetched once.
    void coversInFlightStayWithinAFewCovers()
    {
        constexpr int albums = 40;
        const QByteArray cover = HostilePictures::paddedJpeg(smallJpeg(Qt::darkCyan), qint64(8) << 20);
        const qint64 bound = AlbumCovers::fetchSlots * cover.size() + qMax<qint64>(cover.size(), AlbumCovers::slowBytes);
        TestServer server;
        QVERIFY(server.start());
        const std::vector<QLGallery::AlbumInfo> list = coverAlbums(server, albums, [&](int) { return cover; });
        QThreadPool *decoders = DownloadWindow::coverDecoders();
        QVERIFY(decoders->waitForDone(10000));
        HeldThreads held(decoders);
        FinishedDownloads finished;
        Fixture f(list);
        const AlbumCovers *covers = f.page.albumCovers();
        qint64 most = 0;
        QTimer sample;
        QObject::connect(&sample, &QTimer::timeout, [&] {
            most = qMax(most, covers->bytesHeld() + covers->fetching() * cover.size());
        });
        sample.start(1);

        // No decoder is free: the room fills, and nothing more is asked for.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), AlbumCovers::fetchSlots, 20000);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(coverRequests(server), AlbumCovers::fetchSlots);
        QCOMPARE(covers->bytesHeld(), AlbumCovers::fetchSlots * cover.size());
        held.release();

        const auto allShown = [&f] {
            const QList<GalleryGridItem *> tiles = f.page.grid()->items();
            return std::all_of(tiles.cbegin(), tiles.cend(), showsCover);
        };
        QTRY_VERIFY_WITH_TIMEOUT(allShown(), 60000);
        QVERIFY2(most <= bound, qPrintable(QString("held %1 bytes; a cover is %2").arg(most).arg(cover.size())));
        QCOMPARE(coverRequests(server), albums);
        QCOMPARE(covers->bytesHeld(), 0);
    }

    // The covers of the albums in the grid's view are fetched first, as the
    // view stands when room frees: the first covers fetched are those at the
    // top; once the grid is scrolled to its end, the next ones are those of
    // the last tiles, now in view.
    void coversInViewAreFetchedFirst()
    {
        constexpr int albums = 30;
        TestServer server;
        QVERIFY(server.start());
        const std::vector<QLGallery::AlbumInfo> list =
            coverAlbums(server, albums, [](int i) { return smallJpeg(QColor::fromHsv(i * 10, 200, 200)); });
        QThreadPool *decoders = DownloadWindow::coverDecoders();
        QVERIFY(decoders->waitForDone(10000));
        HeldThreads held(decoders);
        FinishedDownloads finished;
        DownloadWindow page;
        page.resize(320, 420);
        page.show();
        QLGallery::AlbumList answer;
        answer.list = list;
        page.handleGalleryList(answer, 0);
        const auto inView = [&page](int album) {
            GalleryGridItem *tile = page.grid()->items().at(album);
            const QRect shown(tile->mapTo(page.grid()->viewport(), QPoint(0, 0)), tile->size());
            return shown.intersects(page.grid()->viewport()->rect());
        };
        const auto requested = [&server](int i) { return server.requests().at(i).path.mid(6).toInt(); };

        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), AlbumCovers::fetchSlots, 10000);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(coverRequests(server), AlbumCovers::fetchSlots);
        for (int i = 0; i < AlbumCovers::fetchSlots; ++i)
            QVERIFY2(inView(requested(i)), qPrintable(QString::number(requested(i))));
        QScrollBar *bar = page.grid()->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, 10000);
        bar->setValue(bar->maximum());
        QVERIFY(!inView(0) && inView(albums - 1));
        held.release();

        QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= 2 * AlbumCovers::fetchSlots, 10000);
        for (int i = AlbumCovers::fetchSlots; i < 2 * AlbumCovers::fetchSlots; ++i)
            QVERIFY2(inView(requested(i)), qPrintable(QString::number(requested(i))));
        QTRY_VERIFY_WITH_TIMEOUT(showsCover(page.grid()->items().at(albums / 2)), 20000);
    }

    // A host's costly covers listed first hold the honest ones behind them
    // back by a few decodes, not by all of them: with 50 covers that each
    // take their whole first allowance listed before 50 honest ones, every
    // honest cover is shown once at most half of the costly ones were taken
    // up (the page fetches a cover only to decode it).
    void honestCoversAreNotHeldBehindCostlyOnes()
    {
        constexpr int costly = 50, honest = 50;
        const QByteArray worst = HostilePictures::manyScansJpeg(QSize(4096, 3072), 20000);
        const QByteArray cheap = smallJpeg(Qt::darkYellow);
        TestServer server;
        QVERIFY(server.start());
        const std::vector<QLGallery::AlbumInfo> list =
            coverAlbums(server, costly + honest, [&](int i) { return i < costly ? worst : cheap; });
        QVERIFY(DownloadWindow::coverDecoders()->waitForDone(10000));
        const auto costlyTaken = [&server] {
            QSet<QByteArray> paths;
            for (const TestRequest &request : server.requests())
                if (request.path.startsWith("/cover") && request.path.mid(6).toInt() < costly)
                    paths.insert(request.path);
            return paths.size();
        };
        {
            Fixture f(list);
            const auto honestShown = [&f] {
                const QList<GalleryGridItem *> tiles = f.page.grid()->items();
                return std::all_of(tiles.cbegin() + costly, tiles.cend(), showsCover);
            };
            QTRY_VERIFY_WITH_TIMEOUT(honestShown(), 300000);
            const int taken = costlyTaken();
            qInfo("%d of %d costly covers taken up before every honest one showed", taken, costly);
            QVERIFY2(taken <= costly / 2, qPrintable(QString("%1 costly covers taken up first").arg(taken)));
        }
        // The page went: its costly covers' decodes end within milliseconds.
        QVERIFY(DownloadWindow::coverDecoders()->waitForDone(20000));
    }

    // A costly cover slows only itself: with the first three tiles in view
    // costly, the honest covers in the same view are fetched before any of
    // the many covers out of view, and shown.
    void costlyCoversInViewDoNotPushTheViewBack()
    {
        constexpr int costly = 3, albums = 60;
        const QByteArray worst = HostilePictures::manyScansJpeg(QSize(4096, 3072), 20000);
        const QByteArray cheap = smallJpeg(Qt::darkMagenta);
        TestServer server;
        QVERIFY(server.start());
        QLGallery::AlbumList answer;
        answer.list = coverAlbums(server, albums, [&](int i) { return i < costly ? worst : cheap; });
        QVERIFY(DownloadWindow::coverDecoders()->waitForDone(10000));
        {
            DownloadWindow page;
            page.resize(320, 900);
            page.show();
            page.handleGalleryList(answer, 0);
            QCoreApplication::processEvents();
            const auto inView = [&page](int album) {
                GalleryGridItem *tile = page.grid()->items().at(album);
                const QRect shown(tile->mapTo(page.grid()->viewport(), QPoint(0, 0)), tile->size());
                return shown.intersects(page.grid()->viewport()->rect());
            };
            int viewed = 0;
            while (viewed < albums && inView(viewed))
                ++viewed;
            QVERIFY2(viewed >= costly + 2 * AlbumCovers::fetchSlots && !inView(viewed),
                     qPrintable(QString("%1 tiles in view").arg(viewed)));

            const auto honestInViewShown = [&] {
                const QList<GalleryGridItem *> tiles = page.grid()->items();
                return std::all_of(tiles.cbegin() + costly, tiles.cbegin() + viewed, showsCover);
            };
            QTRY_VERIFY_WITH_TIMEOUT(honestInViewShown(), 120000);
            QList<int> order;
            QStringList fetched;
            for (const TestRequest &request : server.requests())
                if (request.path.startsWith("/cover")) {
                    order << request.path.mid(6).toInt();
                    fetched << QString::number(order.last());
                }
            QVERIFY(order.size() >= viewed);
            for (int i = 0; i < viewed; ++i)
                QVERIFY2(order.at(i) < viewed, qPrintable("fetched in this order: " + fetched.join(' ')));
        }
        QVERIFY(DownloadWindow::coverDecoders()->waitForDone(20000));
    }

    void crossedAlbumListAnswersShowOnlyTheLatest_data()
    {
        QTest::addColumn<bool>("latestFirst");
        QTest::newRow("first answer first") << false;
        QTest::newRow("latest answer first") << true;
    }
    void crossedAlbumListAnswersShowOnlyTheLatest()
    {
        QFETCH(bool, latestFirst);
        DownloadWindow page;
        QList<QLGallery::GetAlbumCallback> asked;
        page.setRequests([&](const QLGallery::GetAlbumCallback &cb) { asked << cb; }, {});
        // Asked at sign-in and again when the page is shown, before either answered.
        page.refreshGalleries();
        page.refreshGalleries();
        QCOMPARE(asked.size(), 2);
        AlbumListAnswers::answerCrossed(asked, latestFirst);
        QCoreApplication::processEvents();

        QStringList labels;
        for (GalleryGridItem *item : page.grid()->items())
            labels << item->data().value(Qt::DisplayRole).toString();
        QCOMPARE(labels, (QStringList{"Trip(5)", "New(2)"}));
        int row, column, rs, cs;
        QGridLayout *grid = page.grid()->gridLayout();
        grid->getItemPosition(grid->indexOf(page.grid()->items()[0]), &row, &column, &rs, &cs);
        QCOMPARE(qMakePair(row, column), qMakePair(0, 0));

        // A list still on its way when the session ends shows nothing.
        page.refreshGalleries();
        page.reset();
        QLGallery::AlbumList late;
        late.list = {album(13, "Late", 1)};
        asked.last()(late, 0);
        QCoreApplication::processEvents();
        QVERIFY(page.grid()->items().isEmpty());
    }

    void albumListErrors()
    {
        DownloadWindow page;
        QCOMPARE(page.retryDelay(), 1000);
        QCOMPARE(DownloadWindow::defaultMaxListedPhotos, qint64(1000000));
        QCOMPARE(DownloadWindow::defaultMaxPagesWithoutNew, 256);
        page.setRetryDelay(1);
        int asked = 0;
        page.setRequests([&](const QLGallery::GetAlbumCallback &) { ++asked; }, {});
        QSignalSpy unauthed(&page, &DownloadWindow::unauthed);
        DialogWatcher watcher;
        // A busy service is asked again later, never at once, and only so often.
        page.handleGalleryList({}, 10001);
        QCOMPARE(asked, 0);
        QTRY_COMPARE(asked, 1);
        for (int i = 1; i < DownloadWindow::albumListRetries; ++i) {
            page.handleGalleryList({}, -1);
            QTRY_COMPARE(asked, i + 1);
        }
        page.handleGalleryList({}, 10001);
        QTRY_COMPARE(watcher.messages, QStringList{"无法获取相册数据，错误代码：10001"});
        QCOMPARE(asked, DownloadWindow::albumListRetries);
        watcher.messages.clear();
        page.handleGalleryList({}, 401);
        QCOMPARE(unauthed.size(), 1);
        page.handleGalleryList({}, 50009);
        QCOMPARE(watcher.messages, QStringList{"无法获取相册数据，错误代码：50009"});
    }

    void destinationChecks_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("checkAlbum");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << "" << false << "下载位置不能为空";
        QTest::newRow("relative") << "Photos" << true << "存储目录不合法，请重新输入";
        QTest::newRow("network") << "//server/share" << true << "存储目录不合法，请重新输入";
        QTest::newRow("windows network") << "\\\\server\\share" << true << "存储目录不合法，请重新输入";
        QTest::newRow("cannot create") << "{file}/sub" << true << "无法创建该目录";
        QTest::newRow("no album") << "{tmp}/new/deep" << false << "您没有选择相册或选择的都是空相册，请重新选择";
        QTest::newRow("only empty album") << "{tmp}/new" << true << "您没有选择相册或选择的都是空相册，请重新选择";
    }
    void destinationChecks()
    {
        QFETCH(QString, destination);
        QFETCH(bool, checkAlbum);
        QFETCH(QString, message);
        Fixture f({album(5, "Empty", 0)});
        QFile blocker(f.dir.path() + "/file");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        destination.replace("{file}", blocker.fileName()).replace("{tmp}", f.dir.path());
        f.page.selectBar()->destinationField()->setText(destination);
        if (checkAlbum)
            f.check(0);
        QSignalSpy started(&f.page, &DownloadWindow::downloadStarted);
        DialogWatcher watcher;
        f.page.selectBar()->setButtonEnabled(true);
        f.start();
        QCOMPARE(watcher.messages, QStringList{message});
        QCOMPARE(started.size(), 0);
        QVERIFY(f.pages.requests.isEmpty());
        if (destination.startsWith(f.dir.path() + "/new"))
            QVERIFY(QFileInfo(destination).isDir()); // made before the album check
    }

    void runListsAlbumsPageByPageIntoTheirFolders()
    {
        Fixture f({album(10, "Trip.2015: best", 3), album(11, "Empty", 0), album(12, "Trip_2015_ best", 1),
                   album(13, "Quiet", 2)});
        f.pages.script[10] = {page({photo(1, "a:b?.jpg"), photo(2, "IMG_1.jpg")}, false, 7, "next"),
                              page({photo(3, "IMG|1.jpg")}, true)};
        f.pages.script[12] = {page({photo(4, "solo.jpg")}, true)};
        f.pages.script[13] = {page({}, true)};
        for (int i = 0; i < 4; ++i)
            f.check(i);
        QSignalSpy started(&f.page, &DownloadWindow::downloadStarted);
        f.start();
        QCOMPARE(started.size(), 1);
        QTRY_COMPARE(f.events, (QStringList{"queue", "batch2", "batch1", "batch1", "batch0", "queue"}));

        using Req = std::tuple<qint64, std::string, qint64>;
        QCOMPARE(f.pages.requests,
                 (QList<Req>{Req{10, "", 0}, Req{10, "next", 7}, Req{12, "", 0}, Req{13, "", 0}}));
        QCOMPARE(f.events, (QStringList{"queue", "batch2", "batch1", "batch1", "batch0", "queue"}));
        QCOMPARE(f.batches[0][0], DownloadTask(1, f.out("Trip_2015_ best/a_b_.jpg"), 1001));
        QCOMPARE(std::get<1>(f.batches[0][1]), f.out("Trip_2015_ best/IMG_1.jpg"));
        QCOMPARE(std::get<1>(f.batches[1][0]), f.out("Trip_2015_ best/IMG_1 (2).jpg"));
        // Another album whose name cleans up to the same folder gets one of its own.
        QCOMPARE(std::get<1>(f.batches[2][0]), f.out("Trip_2015_ best (12)/solo.jpg"));
        QVERIFY(QFileInfo(f.out("Trip_2015_ best (12)")).isDir());
        QCOMPARE(f.page.destination().path(), f.dir.path() + "/out");
    }

    // A photo whose listing gave no integer size (size read as 0) goes to the
    // transfer list with -1, the size not known; an integer 0 stays 0.
    void aSizeTheListingDidNotGiveIsHandedOnAsUnknown()
    {
        Fixture f({album(10, "Sizes", 3)});
        QLGallery::AlbumPhotoFullInfo unknown = photo(1, "unknown.jpg");
        unknown.size = 0;
        unknown.sizeUnknown = true;
        QLGallery::AlbumPhotoFullInfo empty = photo(2, "empty.jpg");
        empty.size = 0;
        f.pages.script[10] = {page({unknown, empty, photo(3, "known.jpg")}, true)};
        f.check(0);
        f.start();
        QTRY_COMPARE(f.batches.size(), 1);
        QCOMPARE(f.batches[0],
                 (QList<DownloadTask>{DownloadTask(1, f.out("Sizes/unknown.jpg"), -1),
                                      DownloadTask(2, f.out("Sizes/empty.jpg"), 0),
                                      DownloadTask(3, f.out("Sizes/known.jpg"), 1003)}));
    }

    void failingOrRepeatingPagesEndTheWalk_data()
    {
        QTest::addColumn<long long>("code");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("requests");
        QTest::newRow("unauthorised") << 401LL << QStringList{"queue", "batch1", "unauthed"} << QStringList{} << 2;
        QTest::newRow("service error") << 50009LL << QStringList{"queue", "batch1"}
                                       << QStringList{"无法获取相册数据，错误代码：50009"} << 2;
        // The second page hands back the cursor of the first: the album stops
        // there with a message and the next album is listed.
        QTest::newRow("cursor repeats") << 0LL << QStringList{"queue", "batch1", "batch1", "batch1"}
                                        << QStringList{"相册“A”的照片列表未能读完，其余照片没有加入下载"} << 3;
    }

    // The walk goes on while pages say they are not the last: short, empty and
    // overlapping pages are listed to the end and each photo is handed over
    // once. A service that hands out a new cursor with every page never ends
    // the walk by itself: the listing's bound of pages ends it, whatever the
    // album's count says, and the user learns the album was not listed to the end.
    void walkGoesOnWhileThePagesSaySo_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<PageScript>("script"); // the album's n-th page, from 0
        QTest::addColumn<int>("pages"); // pages asked for the album
        QTest::addColumn<int>("handed"); // photos of the album handed over
        QTest::addColumn<bool>("toTheEnd"); // listed to its last page
        QTest::addColumn<qint64>("maxPhotos"); // the walk's bound of photos
        const int run = DownloadWindow::defaultMaxPagesWithoutNew;
        const qint64 photoBound = DownloadWindow::defaultMaxListedPhotos;
        const auto next = [](int n) { return "c" + std::to_string(n + 1); };
        QTest::newRow("1,200 photos at 50 a page, an empty page between")
            << qint64(1200) << PageScript([next](int n) {
                   if (n == 12)
                       return page({}, false, n + 1, next(n));
                   const int first = (n < 12 ? n : n - 1) * 50 + 1;
                   std::vector<QLGallery::AlbumPhotoFullInfo> photos;
                   for (int id = first; id < first + 50; ++id)
                       photos.push_back(photo(100 + id, "p" + std::to_string(id) + ".jpg"));
                   return page(photos, n == 24, n + 1, next(n));
               })
            << 25 << 1200 << true << photoBound;
        QTest::newRow("a page of photos listed before, then the last")
            << qint64(4) << PageScript([next](int n) {
                   const std::vector<std::vector<int>> ids = {{1, 2, 3}, {2, 3}, {4}};
                   std::vector<QLGallery::AlbumPhotoFullInfo> photos;
                   for (const int id : ids.at(std::size_t(n)))
                       photos.push_back(photo(100 + id, "p" + std::to_string(id) + ".jpg"));
                   return page(photos, n == 2, n + 1, next(n));
               })
            << 3 << 4 << true << photoBound;
        QTest::newRow("one photo a page, 2,003 photos")
            << qint64(2003) << PageScript([next](int n) {
                   return page({photo(101 + n, "p" + std::to_string(n) + ".jpg")}, n == 2002, n + 1, next(n));
               })
            << 2003 << 2003 << true << photoBound;
        const PageScript newPhotoEveryPage = [next](int n) {
            return page({photo(101 + n, "p" + std::to_string(n) + ".jpg")}, false, n + 1, next(n));
        };
        // The photo bound lowered to 2,500, so these rows stay cheap.
        QTest::newRow("a few photos counted, a new photo every page: the photo bound")
            << qint64(9) << newPhotoEveryPage << 2501 << 2500 << false << qint64(2500);
        QTest::newRow("a count no album reaches, a new photo every page: the photo bound")
            << qint64(2000000000) << newPhotoEveryPage << 2501 << 2500 << false << qint64(2500);
        QTest::newRow("the same photo again and again")
            << qint64(1000000)
            << PageScript([next](int n) { return page({photo(101, "p.jpg")}, false, n + 1, next(n)); })
            << 1 + run << 1 << false << photoBound;
        QTest::newRow("nothing new for one page less than the run, then the rest")
            << qint64(2) << PageScript([next, run](int n) {
                   if (n == 0)
                       return page({photo(101, "p1.jpg")}, false, n + 1, next(n));
                   if (n < run)
                       return page({}, false, n + 1, next(n));
                   return page({photo(102, "p2.jpg")}, true, n + 1, next(n));
               })
            << 1 + run << 2 << true << photoBound;
        QTest::newRow("a cursor asked for already, after 2,100 pages")
            << qint64(5000) << PageScript([next](int n) {
                   return page({photo(101 + n, "p" + std::to_string(n) + ".jpg")}, false, n < 2100 ? n + 1 : 1,
                               n < 2100 ? next(n) : "c1");
               })
            << 2101 << 2101 << false << photoBound;
        // The photo bound lowered to two pages of the size asked for.
        QTest::newRow("pages far larger than asked for: the photo bound")
            << qint64(2000000000) << PageScript([next](int n) {
                   std::vector<QLGallery::AlbumPhotoFullInfo> photos;
                   for (int id = n * 600 + 1; id <= (n + 1) * 600; ++id)
                       photos.push_back(photo(100 + id, "p" + std::to_string(id) + ".jpg"));
                   return page(photos, false, n + 1, next(n));
               })
            << 2 << 1000 << false << qint64(2 * QLGallery::kListingPageSize);
        QTest::newRow("photos up to the bound, then an empty last page")
            << qint64(1000) << PageScript([next](int n) {
                   std::vector<QLGallery::AlbumPhotoFullInfo> photos;
                   for (int id = n * 500 + 1; n < 2 && id <= (n + 1) * 500; ++id)
                       photos.push_back(photo(100 + id, "p" + std::to_string(id) + ".jpg"));
                   return page(photos, n == 2, n + 1, next(n));
               })
            << 3 << 1000 << true << qint64(2 * QLGallery::kListingPageSize);
    }
    void walkGoesOnWhileThePagesSaySo()
    {
        QFETCH(qint64, count);
        QFETCH(PageScript, script);
        QFETCH(int, pages);
        QFETCH(int, handed);
        QFETCH(bool, toTheEnd);
        QFETCH(qint64, maxPhotos);
        Fixture f({album(40, "A", count), album(41, "B", 1)});
        f.page.setMaxListedPhotos(maxPhotos);
        for (int n = 0; n <= pages; ++n)
            f.pages.script[40].append(script(qMin(n, pages - 1)));
        f.pages.script[41] = {page({photo(3, "three.jpg")}, true)};
        f.check(0);
        f.check(1);
        DialogWatcher watcher;
        f.start();
        QTRY_COMPARE(f.pages.requests.size(), pages + 1); // then album B
        QCOMPARE(std::get<0>(f.pages.requests.last()), qint64(41));
        QTRY_COMPARE(watcher.messages, toTheEnd ? QStringList{}
                                                : QStringList{"相册“A”的照片列表未能读完，其余照片没有加入下载"});
        // Each photo of album A is handed over once, however often it was listed.
        QList<qint64> ids;
        for (const auto &batch : f.batches)
            for (const DownloadTask &task : batch)
                if (std::get<0>(task) > 100)
                    ids << std::get<0>(task);
        QCOMPARE(ids.size(), handed);
        QCOMPARE(QSet<qint64>(ids.begin(), ids.end()).size(), handed);
    }
    void failingOrRepeatingPagesEndTheWalk()
    {
        QFETCH(long long, code);
        QFETCH(QStringList, events);
        QFETCH(QStringList, messages);
        QFETCH(int, requests);
        Fixture f({album(20, "A", 9), album(21, "B", 1)});
        f.pages.script[20] = {page({photo(1, "one.jpg")}, false, 5, "c"), page({photo(2, "two.jpg")}, false, 5, "c", code)};
        f.pages.script[21] = {page({photo(3, "three.jpg")}, true)};
        f.check(0);
        f.check(1);
        DialogWatcher watcher;
        f.start();
        QTRY_COMPARE(f.events, events);
        QTRY_COMPARE(watcher.messages, messages);
        QCOMPARE(f.pages.requests.size(), requests);
    }

    // Exactly as many photos as the bound, the end marked by an empty page:
    // the album is handed over whole. Pages far larger than asked for keep it
    // cheap; only counts are kept here.
    void aMillionPhotosEndingInAnEmptyPageAreHandedOverWhole()
    {
        const qint64 total = DownloadWindow::defaultMaxListedPhotos;
        const qint64 perPage = 50000;
        DownloadWindow page;
        QList<std::tuple<qint64, std::string, qint64>> requests;
        page.setRequests([](const QLGallery::GetAlbumCallback &) {},
                         [&](const QLGallery::AlbumPhotoFullInfoListSingleStepCallback &cb, qint64 album,
                             const std::string &extra, qint64 tag) {
                             requests.append({album, extra, tag});
                             QLGallery::AlbumPhotoFullInfoListSingleStep step;
                             for (qint64 id = tag * perPage + 1; id <= qMin(total, (tag + 1) * perPage); ++id)
                                 step.content.push_back(photo(id, "p.jpg"));
                             step.lastPage = tag * perPage >= total;
                             step.syncTag = tag + 1;
                             step.syncExtraInfo = "c" + std::to_string(tag + 1);
                             cb(step, 0);
                         });
        QLGallery::AlbumList list;
        list.list = {album(60, "Big", total)};
        page.handleGalleryList(list, 0);
        QTemporaryDir dir;
        page.selectBar()->destinationField()->setText(dir.path() + "/out");
        qint64 handed = 0;
        qint64 idSum = 0;
        int batches = 0;
        connect(&page, &DownloadWindow::batchRequestDownload, [&](const QList<DownloadTask> &tasks) {
            ++batches;
            handed += tasks.size();
            for (const DownloadTask &task : tasks)
                idSum += std::get<0>(task);
        });
        DialogWatcher watcher;
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(page.grid()->items().at(0), Qt::LeftButton);
        QTest::mouseClick(page.selectBar()->downloadButton(), Qt::LeftButton);
        const int pages = int(total / perPage) + 1;
        QTRY_VERIFY_WITH_TIMEOUT(batches == pages || !watcher.messages.isEmpty(), 240000);
        qInfo("a million photos in %d pages handed over in %.1f s", pages, clock.elapsed() / 1000.0);
        QCOMPARE(watcher.messages, QStringList());
        QCOMPARE(requests.size(), pages);
        QCOMPARE(handed, total);
        QCOMPARE(idSum, total * (total + 1) / 2); // each of 1..total once
    }

    void overlappingRunsKeepTheirOwnFolderAndCancel()
    {
        Fixture f({album(40, "A", 900), album(41, "B", 1)});
        f.pages.script[40] = {page({photo(1, "one.jpg")}, true)};
        f.pages.script[41] = {page({photo(2, "two.jpg")}, true)};
        f.pages.deferred = true;
        f.check(0);
        f.start();
        const std::function<void()> firstRunsPage = f.pages.pending;
        // A second run into another folder starts while the first still lists.
        f.check(0);
        f.check(1);
        f.page.selectBar()->destinationField()->setText(f.dir.path() + "/second");
        f.start();
        firstRunsPage();
        QTRY_COMPARE(f.batches.size(), 1);
        QCOMPARE(std::get<1>(f.batches[0][0]), f.out("A/one.jpg"));

        // A cancelled run stays cancelled when a new run starts.
        f.pages.script[40] = {page({photo(3, "three.jpg")}, true)};
        f.check(1);
        f.check(0);
        f.page.selectBar()->destinationField()->setText(f.dir.path() + "/third");
        f.start();
        const std::function<void()> cancelledRunsPage = f.pages.pending;
        f.page.cancelDownloadAlbums();
        f.page.selectBar()->destinationField()->setText(f.dir.path() + "/fourth");
        f.start();
        cancelledRunsPage();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(f.batches.size(), 1);
    }

    void cancellingDropsThePageInFlight()
    {
        Fixture f({album(30, "A", 900)});
        f.pages.script[30] = {page({photo(1, "one.jpg")}, false, 1, "x")};
        f.pages.deferred = true;
        f.check(0);
        f.start();
        QCOMPARE(f.pages.requests.size(), 1);
        f.page.cancelDownloadAlbums();
        f.pages.pending();
        QCoreApplication::processEvents();
        QVERIFY(f.events.isEmpty());
        QCOMPARE(f.pages.requests.size(), 1);
    }

    // The message about an album not listed to the end names the album as its
    // tile shows it: direction controls in the name would make "Trip", U+202E,
    // "kcab" read "Tripback".
    void notListedMessageShowsTheNameAsTheTileDoes()
    {
        Fixture f({album(20, "Trip\u202Ekcab", 9)});
        f.pages.script[20] = {page({photo(1, "one.jpg")}, false, 5, "c"), page({photo(2, "two.jpg")}, false, 5, "c")};
        f.check(0);
        DialogWatcher watcher;
        f.start();
        QTRY_COMPARE(watcher.messages,
                     QStringList{QStringLiteral("相册“Trip\uFFFDkcab”的照片列表未能读完，其余照片没有加入下载")});
    }
};

QTEST_MAIN(DownloadPageTest)
#include "tst_downloadpage.moc"
