// The download page's album covers over repeated visits: 20 albums whose covers
// are large pictures, the list shown at sign-in and then on five visits of the
// page 300 ms apart. Reports how many covers were asked of the host, the CPU
// the process spent until every tile showed its cover and no decode was left,
// and the time that took. With HOSTILE, that many more albums have a host's
// worst covers (progressive 4096 x 3072 JPEGs of 20,000 scans, a few hundred
// kilobytes each) listed first; it also reports when every honest cover showed.
// With MIB, each honest cover is instead a small JPEG padded with comments to
// that many MiB (a host naming full-size photos as covers), served by a
// process of its own, and the bench reports the program's peak resident memory.
// With --view, the page is shown with its grid about six rows of tiles high,
// the costly covers first among them, and the bench also reports when every
// honest cover in view showed. A measurement, not a test.
//
//   nubilo_bench_covers [albums] [visits] [hostile] [MIB] [--view]

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QThreadPool>
#include <QTimer>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "../tests/ui/decoderprocesses.h"
#include "../tests/ui/hostilepictures.h"
#include "libvaelstor/qlgallery.h"
#include "coveralbums.h"
#include "testserver.h"
#include "pictures/decodeprocess.h"
#include "widgets/downloadwindow.h"
#include "widgets/gallerygriditem.h"
#include "widgets/gallerygridview.h"

using Vaelstor::QLGallery;

namespace {

// The process's own CPU time and that of its decoder processes, ended or running.
double cpuSeconds()
{
    double seconds = 0;
    for (const pid_t decoder : DecoderProcesses::children())
        seconds += qMax<qint64>(0, DecoderProcesses::cpuNs(decoder)) / 1e9;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        seconds += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                   + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return seconds;
}

// A photo-like 4096 x 3072 PNG: smooth gradients with detail, so that it
// neither compresses to nothing nor takes a hundred megabytes.
QByteArray largeCover()
{
    QImage image(4096, 3072, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x / 16) & 0xff, (y / 12) & 0xff, ((x ^ y) >> 4) & 0xff);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A 400 x 300 photo-like JPEG padded with comments to mib MiB.
QByteArray paddedCover(int mib)
{
    QImage image(400, 300, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x & 0xff, y & 0xff, (x ^ y) & 0xff));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return HostilePictures::paddedJpeg(jpeg, qint64(mib) << 20);
}

// "VmRSS" or "VmHWM" of this process, in MiB.
double residentMiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toDouble() / 1024;
    return -1;
}

// Serves tiles covers from a process of its own, so that what the server
// holds is not counted as the program's; the port it listens on, or 0.
quint16 serveElsewhere(int tiles, int hostile, const QByteArray &worst, int mib, pid_t *child)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return 0;
    *child = ::fork();
    if (*child == 0) {
        ::close(fds[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        int argc = 1;
        char name[] = "coverserver";
        char *argv[] = {name, nullptr};
        QCoreApplication serverApp(argc, argv);
        TestServer server;
        if (!server.start())
            ::_exit(1);
        const QByteArray cover = paddedCover(mib);
        coverAlbums(server, tiles, [&](int i) { return i < hostile ? worst : cover; });
        const quint16 port = quint16(server.url(QStringLiteral("/")).port());
        if (::write(fds[1], &port, sizeof port) != sizeof port)
            ::_exit(1);
        ::close(fds[1]);
        serverApp.exec();
        ::_exit(0);
    }
    ::close(fds[1]);
    quint16 port = 0;
    if (::read(fds[0], &port, sizeof port) != sizeof port)
        port = 0;
    ::close(fds[0]);
    return port;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QList<QByteArray> numbers;
    bool view = false;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--view")
            view = true;
        else
            numbers << argv[i];
    }
    const int albums = numbers.size() > 0 ? numbers.at(0).toInt() : 20;
    const int visits = numbers.size() > 1 ? numbers.at(1).toInt() : 5;
    const int hostile = numbers.size() > 2 ? numbers.at(2).toInt() : 0;
    const int mib = numbers.size() > 3 ? numbers.at(3).toInt() : 0;
    const QByteArray worst = hostile > 0 ? HostilePictures::manyScansJpeg(QSize(4096, 3072), 20000) : QByteArray();
    const int tiles = albums + hostile;
    pid_t child = -1;
    const quint16 port = mib > 0 ? serveElsewhere(tiles, hostile, worst, mib, &child) : 0;
    if (mib > 0 && port == 0)
        return 1;

    QApplication app(argc, argv);
    const QByteArray cover = mib > 0 ? QByteArray() : largeCover();
    TestServer server;
    if (!server.start())
        return 1;
    // The worst covers come first, so that every honest one is queued behind them.
    QLGallery::AlbumList list = coverAlbums(server, tiles, [&](int i) { return i < hostile ? worst : cover; });
    if (mib > 0)
        for (QLGallery::AlbumInfo &a : list.list) {
            QUrl url(QString::fromStdString(a.thumbnailUrls.front()));
            url.setPort(port);
            a.thumbnailUrls = {url.toString().toStdString()};
        }
    const double residentStart = residentMiB("VmRSS");

    DownloadWindow page;
    if (view) {
        page.resize(320, 900);
        page.show();
    }
    page.setRequests([list](const QLGallery::GetAlbumCallback &answer) { answer(list, 0); },
                     [](const QLGallery::AlbumPhotoFullInfoListSingleStepCallback &, qint64, const std::string &,
                        qint64) {});

    const double cpuStart = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    page.refreshGalleries(); // the list shown at sign-in
    int visited = 0;
    QTimer visit;
    visit.setInterval(300);
    QObject::connect(&visit, &QTimer::timeout, [&] {
        page.resetSelection();
        page.refreshGalleries();
        if (++visited == visits)
            visit.stop();
    });
    if (visits > 0)
        visit.start();

    const auto showsCover = [](const GalleryGridItem *tile) {
        const QImage shown = tile->data().value(Qt::DecorationRole).value<QPixmap>().toImage();
        return !shown.isNull() && shown.pixelColor(0, 0).alpha() == 255;
    };
    // Done once the visits are over, every honest tile of the grid shows a
    // cover rather than the placeholder, and no decode is left running or queued.
    const auto honestShown = [&] {
        if (visited < visits || page.grid()->items().size() != tiles)
            return false;
        const QList<GalleryGridItem *> all = page.grid()->items();
        return std::count_if(all.cbegin(), all.cend(), showsCover) == albums;
    };
    // The tiles in view, the first ones of the list, counted once they are all in the grid.
    int viewed = -1;
    const auto honestInViewShown = [&] {
        if (!view || page.grid()->items().size() != tiles)
            return false;
        const QList<GalleryGridItem *> all = page.grid()->items();
        if (viewed < 0) {
            const QRect rect = page.grid()->viewport()->rect();
            viewed = 0;
            while (viewed < tiles
                   && QRect(all.at(viewed)->mapTo(page.grid()->viewport(), QPoint(0, 0)), all.at(viewed)->size())
                          .intersects(rect))
                ++viewed;
        }
        return std::all_of(all.cbegin() + qMin(hostile, viewed), all.cbegin() + viewed, showsCover);
    };
    // No decode left: neither on the cover threads nor on the slower lane
    // (seen twice in a row, as the lane passes from one picture to the next).
    int idleLooks = 0;
    const auto settled = [&] {
        const bool idle = page.coverDecoders()->activeThreadCount() == 0 && DecodeProcess::running() == 0;
        idleLooks = idle ? idleLooks + 1 : 0;
        return honestShown() && idleLooks >= 2;
    };
    double honestAfter = -1, inViewAfter = -1;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (inViewAfter < 0 && honestInViewShown())
            inViewAfter = clock.elapsed() / 1000.0;
        if (honestAfter < 0 && honestShown())
            honestAfter = clock.elapsed() / 1000.0;
        if (settled())
            app.quit();
    });
    poll.start();
    QTimer::singleShot(600000, &app, [&] { app.exit(2); });
    const int rc = app.exec();
    const double cpu = cpuSeconds() - cpuStart;
    int requests = 0, lastInView = 0;
    for (const TestRequest &request : server.requests())
        if (request.path.startsWith("/cover")) {
            ++requests;
            const int album = request.path.mid(6).toInt();
            if (album >= hostile && album < viewed)
                lastInView = requests;
        }
    if (mib > 0) {
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
        std::printf("%d albums, %d visits 300 ms apart, cover a JPEG padded to %d MiB, served by another process\n"
                    "resident at start: %.0f MiB, peak: %.0f MiB, at the end: %.0f MiB\n",
                    albums, visits, mib, residentStart, residentMiB("VmHWM"), residentMiB("VmRSS"));
    } else {
        std::printf("%d albums, %d visits 300 ms apart, cover of %lld bytes (4096 x 3072 PNG)\n", albums, visits,
                    static_cast<long long>(cover.size()));
    }
    if (hostile > 0)
        std::printf("and %d albums whose cover is a progressive 4096 x 3072 JPEG of 20,000 scans (%lld bytes), listed first\n",
                    hostile, static_cast<long long>(worst.size()));
    if (view)
        std::printf("%d tiles in view; every honest cover in view shown after: %.1f s, the last of them fetched "
                    "as cover request %d\n",
                    viewed, inViewAfter, lastInView);
    std::printf("cover requests: %d\nCPU until settled: %.1f s\nevery honest cover shown after: %.1f s\n"
                "covers complete after: %.1f s%s\n",
                requests, cpu, honestAfter, clock.elapsed() / 1000.0, rc == 2 ? " (gave up)" : "");
    return rc;
}
