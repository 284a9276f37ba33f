// A picture decode that is no longer wanted (a cover whose page went, a
// captcha replaced by a newer one, the upload preview at Exit) stops soon after
// it is told to, whichever phase it is in: reading the file, converting the
// picture to 32 bits or scaling it down. Each picture is decoded once whole to
// learn how long that takes here, then again with the stop given at points
// spread over that time, and the time from the stop to the decode's end is
// measured at each.
#include <QtTest>

#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <pthread.h>
#include <time.h>

#include "photopicture.h"
#include "streamedpng.h"
#include "pictures/boundedimage.h"
#include "widgets/gallerygriditem.h"
#include "pictures/previewdecoder.h"

namespace {

// Decodes the picture, giving up once the flag is set.
using Decode = std::function<QImage(const std::shared_ptr<std::atomic<bool>> &stop)>;

// CPU time a thread has spent, in milliseconds; -1 once it has ended.
double cpuMs(clockid_t clock)
{
    timespec spent{};
    if (clock_gettime(clock, &spent) != 0)
        return -1;
    return spent.tv_sec * 1e3 + spent.tv_nsec / 1e6;
}

double ownCpuMs()
{
    return cpuMs(CLOCK_THREAD_CPUTIME_ID);
}

Decode asACover(const QByteArray &bytes)
{
    return [bytes](const std::shared_ptr<std::atomic<bool>> &stop) {
        return BoundedImage::decode(
            bytes, [](const QSize &size) { return GalleryGridItem::coverPart(size, 1); }, *stop);
    };
}

Decode asACaptcha(const QByteArray &bytes)
{
    return [bytes](const std::shared_ptr<std::atomic<bool>> &stop) {
        return BoundedImage::decode(
            bytes, [](const QSize &size) { return BoundedImage::Part{QRect(QPoint(0, 0), size), QSize(200, 60)}; },
            *stop);
    };
}

Decode asAPreview(const QString &path)
{
    return [path](const std::shared_ptr<std::atomic<bool>> &stop) { return PreviewDecoder::decode(path, 120, 1, stop); };
}

} // namespace

Q_DECLARE_METATYPE(Decode)

class DecodeStopTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        const QString deepPng = dir.filePath("deep.png");
        QVERIFY(StreamedPng::write(deepPng, QSize(5600, 5600), 16, 2));
        // Cheap to read, then converted to 32 bits and scaled: most of the work reads nothing.
        QVERIFY(StreamedPng::write(dir.filePath("palette.png"), QSize(7000, 7000), 8, 3));
        const QString smallPalette = dir.filePath("palette-4096.png");
        QVERIFY(StreamedPng::write(smallPalette, QSize(4096, 4096), 8, 3));
        QFile paletteFile(smallPalette);
        QVERIFY(paletteFile.open(QIODevice::ReadOnly));
        palette = paletteFile.readAll();
        const QString greyPng = dir.filePath("grey.png");
        QVERIFY(StreamedPng::write(greyPng, QSize(12000, 16000), 8, 0));
        const QImage large = PhotoPicture::make(QSize(8000, 6000));
        QVERIFY(large.save(dir.filePath("large.jpg"), "jpeg", 90));
        QVERIFY(large.convertToFormat(QImage::Format_Grayscale8).save(dir.filePath("grey.jpg"), "jpeg", 90));
        const QImage cover = PhotoPicture::make(QSize(4096, 3072));
        baseline = PhotoPicture::encoded(cover, "jpeg");
        progressive = PhotoPicture::encoded(cover, "jpeg", true);
        QVERIFY(!baseline.isEmpty() && !progressive.isEmpty());
        QFile file(dir.filePath("progressive.jpg"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(progressive), progressive.size());
    }

    void stopsSoonInEveryPhase_data()
    {
        QTest::addColumn<Decode>("decode");
        QTest::newRow("cover, JPEG") << asACover(baseline);
        QTest::newRow("cover, progressive JPEG") << asACover(progressive);
        QTest::newRow("cover, palette PNG") << asACover(palette);
        QTest::newRow("captcha, progressive JPEG") << asACaptcha(progressive);
        QTest::newRow("captcha, palette PNG") << asACaptcha(palette);
        QTest::newRow("preview, 16-bit RGB PNG") << asAPreview(dir.filePath("deep.png"));
        QTest::newRow("preview, palette PNG") << asAPreview(dir.filePath("palette.png"));
        QTest::newRow("preview, grey PNG") << asAPreview(dir.filePath("grey.png"));
        QTest::newRow("preview, JPEG") << asAPreview(dir.filePath("large.jpg"));
        QTest::newRow("preview, grey JPEG") << asAPreview(dir.filePath("grey.jpg"));
        QTest::newRow("preview, progressive JPEG") << asAPreview(dir.filePath("progressive.jpg"));
    }

    // The work a decode does after its stop is counted as the CPU time its
    // thread spends from then on, which a busy machine does not stretch.
    void stopsSoonInEveryPhase()
    {
        QFETCH(Decode, decode);
        double wholeCpuMs = 0;
        QElapsedTimer clock;
        clock.start();
        std::thread([&] {
            QVERIFY(!decode(std::make_shared<std::atomic<bool>>(false)).isNull());
            wholeCpuMs = ownCpuMs();
        }).join();
        const qint64 wholeMs = clock.elapsed();

        double longestMs = 0;
        QString seen;
        for (const int percent : {10, 30, 50, 70, 85, 95}) {
            auto stop = std::make_shared<std::atomic<bool>>(false);
            std::promise<QImage> decoded;
            std::future<QImage> result = decoded.get_future();
            double endCpuMs = 0;
            std::thread worker([&] {
                QImage image = decode(stop);
                endCpuMs = ownCpuMs();
                decoded.set_value(image);
            });
            clockid_t workerClock;
            QCOMPARE(pthread_getcpuclockid(worker.native_handle(), &workerClock), 0);
            // The stop comes this far into the decode, unless it has ended by then.
            const bool ended = result.wait_for(std::chrono::milliseconds(wholeMs * percent / 100))
                               == std::future_status::ready;
            const double stopCpuMs = ended ? -1 : cpuMs(workerClock);
            stop->store(true);
            const bool stoppedInTime = result.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            worker.join();
            QVERIFY(stoppedInTime);
            if (ended || stopCpuMs < 0)
                continue;
            QVERIFY2(result.get().isNull(), "a stopped decode hands back no picture");
            const double afterMs = endCpuMs - stopCpuMs;
            longestMs = qMax(longestMs, afterMs);
            seen += QStringLiteral(" %1%: %2 ms").arg(percent).arg(afterMs, 0, 'f', 1);
        }
        qInfo("%s: whole decode %.0f ms of CPU (%lld ms); CPU after the stop at%s", QTest::currentDataTag(),
              wholeCpuMs, wholeMs, qPrintable(seen));
        // A few tens of milliseconds, giving back a large picture's memory included.
        QVERIFY2(longestMs <= qMax(60.0, wholeCpuMs / 20), qPrintable(seen));
    }

private:
    QTemporaryDir dir;
    // A 4096 x 3072 photo and a 4096 x 4096 palette picture, as covers and captchas may come.
    QByteArray baseline;
    QByteArray progressive;
    QByteArray palette;
};

QTEST_MAIN(DecodeStopTest)
#include "tst_decodestop.moc"
