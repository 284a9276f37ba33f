// The upload page's preview of a large 16-bit PNG beside a 4000 x 3000 JPEG,
// and of large greyscale and 1-bit PNGs: for each picture, how long the GUI
// thread is held when the file is chosen, the longest the window's event loop
// went unserved while it was read, how long until the preview shows, and how
// much memory the reading takes at its peak. Then the page is destroyed while
// a large picture is still being read: how long that takes, and how long until
// the decode has stopped. With --whole the same pictures are also read whole
// on the calling thread, the way a preview that ignores its size would read
// them, for comparison. A measurement, not a test.
//
//   nubilo_bench_preview [--whole]
//
// The pictures are written to a temporary folder first; the PNGs are streamed
// through zlib row by row, so writing them costs little memory.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <zlib.h>

#include <cstdio>

#include <sys/resource.h>

#include "../tests/ui/streamedpng.h"
#include "pictures/previewdecoder.h"
#include "widgets/uploadwindow.h"

namespace {

// The peak resident memory since the last reset, in MiB (Linux).
double peakMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Starts a new peak from the memory in use now (Linux 4.0 and later).
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// A 16-bit RGBA PNG of a soft gradient, as a photographer's export might be.
bool writeDeepPng(const QString &path, int width, int height)
{
    return StreamedPng::write(path, QSize(width, height), 16, 6, -1, [width, height](int y, uchar *p) {
        for (int x = 0; x < width; ++x, p += 8) {
            qToBigEndian(quint16(x * 65535 / width), p);
            qToBigEndian(quint16(y * 65535 / height), p + 2);
            qToBigEndian(quint16(32768), p + 4);
            qToBigEndian(quint16(65535), p + 6);
        }
    });
}

bool writeJpeg(const QString &path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb(x * 255 / width, y * 255 / height, (x ^ y) & 0xff);
    }
    return image.save(path, "JPEG", 90);
}

void measurePreview(const char *what, const QString &path)
{
    UploadWindow page;
    QCoreApplication::processEvents();
    resetPeak();
    const double before = peakMiB();
    // A timer that should fire every 5 ms: the longest gap between two ticks is
    // the longest the window went unserved.
    QElapsedTimer tick;
    qint64 longestGap = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longestGap = qMax(longestGap, tick.restart());
    });
    QElapsedTimer clock;
    clock.start();
    page.setSelectedPhotos({path});
    const double held = clock.nsecsElapsed() / 1e6;
    tick.start();
    heartbeat.start(5);
    while (page.previewLoading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double shown = clock.nsecsElapsed() / 1e6;
    // The decode runs in a decoder process: its peak is the largest of the decoders that ended so far.
    rusage decoders{};
    getrusage(RUSAGE_CHILDREN, &decoders);
    std::printf("preview of %-26s GUI thread held %6.2f ms, longest unserved %4lld ms, shown after %7.1f ms, "
                "peak +%6.0f MiB, largest decoder so far %6.0f MiB%s\n",
                what, held, longestGap, shown, peakMiB() - before, decoders.ru_maxrss / 1024.0,
                page.preview().isNull() ? " (refused: beyond the memory bound)" : "");
}

void measureGoingAway(const char *what, const QString &path)
{
    auto *page = new UploadWindow;
    page->setSelectedPhotos({path});
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    clock.restart();
    delete page;
    const double destroyed = clock.nsecsElapsed() / 1e6;
    PreviewDecoder::settle(10000);
    std::printf("page of %-29s destroyed 300 ms into the read in %6.2f ms, decode stopped after %7.1f ms\n", what,
                destroyed, clock.nsecsElapsed() / 1e6);
}

void measureWhole(const char *what, const QString &path)
{
    resetPeak();
    const double before = peakMiB();
    QElapsedTimer clock;
    clock.start();
    QImageReader reader(path);
    const QImage whole = reader.read();
    const QImage square = whole.scaled(120, 120, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    std::printf("whole read of %-24s on the calling thread %9.1f ms, peak +%6.0f MiB\n", what,
                clock.nsecsElapsed() / 1e6, peakMiB() - before);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.warning=false"));
    const bool whole = app.arguments().contains(QStringLiteral("--whole"));

    QTemporaryDir dir;
    const QString jpeg = dir.filePath(QStringLiteral("photo.jpg"));
    const QString deep = dir.filePath(QStringLiteral("export16.png"));
    const QString deepSmall = dir.filePath(QStringLiteral("export16-small.png"));
    const QString deepRgb = dir.filePath(QStringLiteral("rgb16.png"));
    const QString grey = dir.filePath(QStringLiteral("grey.png"));
    const QString scan = dir.filePath(QStringLiteral("scan.png"));
    const QString mono = dir.filePath(QStringLiteral("mono.png"));
    if (!dir.isValid() || !writeJpeg(jpeg, 4000, 3000) || !writeDeepPng(deep, 8000, 8000)
        || !writeDeepPng(deepSmall, 4000, 3000) || !StreamedPng::write(deepRgb, QSize(5600, 5600), 16, 2)
        || !StreamedPng::write(grey, QSize(16384, 16384), 8, 0) || !StreamedPng::write(scan, QSize(12000, 16000), 8, 0)
        || !StreamedPng::write(mono, QSize(16384, 16384), 1, 0)) {
        std::fprintf(stderr, "could not write the pictures\n");
        return 1;
    }
    measurePreview("JPEG 4000 x 3000", jpeg);
    measurePreview("16-bit PNG 4000 x 3000", deepSmall);
    measurePreview("16-bit PNG 8000 x 8000", deep);
    measurePreview("16-bit RGB PNG 5600 x 5600", deepRgb);
    measurePreview("grey PNG 16384 x 16384", grey);
    measurePreview("grey PNG 12000 x 16000", scan);
    measurePreview("1-bit PNG 16384 x 16384", mono);
    measureGoingAway("16-bit RGB PNG 5600 x 5600", deepRgb);
    measureGoingAway("grey PNG 12000 x 16000", scan);
    if (whole) {
        measureWhole("JPEG 4000 x 3000", jpeg);
        measureWhole("16-bit PNG 4000 x 3000", deepSmall);
        measureWhole("16-bit PNG 8000 x 8000", deep);
    }
    return 0;
}
