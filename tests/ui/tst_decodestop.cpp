// A picture decode that is no longer wanted (a cover whose page went, a
// captcha replaced by a newer one, the upload preview at Exit) kills its
// decoder process, whichever phase the decode is in: reading the file,
// gathering a progressive JPEG's coefficients, converting or scaling. Each
// picture is decoded once whole to learn how much CPU time its decoder takes,
// then again with the stop given once the decoder has spent a share of that
// on it (a decoder kept between pictures has spent some before);
// what is judged is the work done after the stop, by the decoder and by the
// thread that waited for it, counted in CPU time, and that nothing of the
// stopped decoder reaches the log. A decode that ends before its stop comes
// hands back its picture, as it should.
#include <QtTest>

#include <QImage>
#include <QMutex>
#include <QTemporaryDir>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "decoderprocesses.h"
#include "photopicture.h"
#include "streamedpng.h"
#include "pictures/decodeprocess.h"
#include "pictures/decoderequest.h"
#include "widgets/gallerygriditem.h"

namespace {

// CPU time a thread has spent, in milliseconds; -1 once it has ended.
double cpuMs(clockid_t clock)
{
    timespec spent{};
    if (clock_gettime(clock, &spent) != 0)
        return -1;
    return spent.tv_sec * 1e3 + spent.tv_nsec / 1e6;
}

// Milliseconds the thread tid of this process has waited for a CPU while it
// could run (the scheduler's run-queue delay), so far; 0 where it cannot be read.
double runQueueWaitMs(pid_t tid)
{
    QFile schedstat(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
    if (!schedstat.open(QIODevice::ReadOnly))
        return 0;
    return schedstat.readAll().split(' ').value(1).toLongLong() / 1e6;
}

pid_t threadId()
{
    return pid_t(syscall(SYS_gettid));
}

// What the decoders' notes brought into the log, from any thread.
QMutex notesMutex;
QStringList notes;
QtMessageHandler previousHandler = nullptr;

void collectNotes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("picture decoder:"))) {
        QMutexLocker lock(&notesMutex);
        notes.append(message);
    }
    previousHandler(type, context, message);
}

QStringList takeNotes()
{
    QMutexLocker lock(&notesMutex);
    const QStringList taken = notes;
    notes.clear();
    return taken;
}

} // namespace

Q_DECLARE_METATYPE(DecodeRequest)

class DecodeStopTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        previousHandler = qInstallMessageHandler(collectNotes);
        QVERIFY(dir.isValid());
        QVERIFY(StreamedPng::write(dir.filePath("deep.png"), QSize(5600, 5600), 16, 2));
        // Cheap to read, then converted to 32 bits and scaled: most of the work reads nothing.
        QVERIFY(StreamedPng::write(dir.filePath("palette.png"), QSize(7000, 7000), 8, 3));
        const QString smallPalette = dir.filePath("palette-4096.png");
        QVERIFY(StreamedPng::write(smallPalette, QSize(4096, 4096), 8, 3));
        QFile paletteFile(smallPalette);
        QVERIFY(paletteFile.open(QIODevice::ReadOnly));
        palette = paletteFile.readAll();
        QVERIFY(StreamedPng::write(dir.filePath("grey.png"), QSize(12000, 16000), 8, 0));
        const QImage large = PhotoPicture::make(QSize(8000, 6000));
        QVERIFY(large.save(dir.filePath("large.jpg"), "jpeg", 90));
        QVERIFY(large.convertToFormat(QImage::Format_Grayscale8).save(dir.filePath("grey.jpg"), "jpeg", 90));
        QVERIFY(write(dir.filePath("large-progressive.jpg"), PhotoPicture::encoded(large, "jpeg", true)));
        const QImage cover = PhotoPicture::make(QSize(4096, 3072));
        baseline = PhotoPicture::encoded(cover, "jpeg");
        progressive = PhotoPicture::encoded(cover, "jpeg", true);
        QVERIFY(!baseline.isEmpty() && !progressive.isEmpty());
        QVERIFY(write(dir.filePath("progressive.jpg"), progressive));
    }

    void stopKillsTheDecoderInEveryPhase_data()
    {
        QTest::addColumn<DecodeRequest>("request");
        const QSize captchaBox(200, 60);
        QTest::newRow("cover, JPEG") << GalleryGridItem::coverRequest(baseline, 1);
        QTest::newRow("cover, progressive JPEG") << GalleryGridItem::coverRequest(progressive, 1);
        QTest::newRow("cover, palette PNG") << GalleryGridItem::coverRequest(palette, 1);
        QTest::newRow("captcha, progressive JPEG") << DecodeRequest::picture(progressive, captchaBox);
        QTest::newRow("captcha, palette PNG") << DecodeRequest::picture(palette, captchaBox);
        QTest::newRow("preview, 16-bit RGB PNG") << preview("deep.png");
        QTest::newRow("preview, palette PNG") << preview("palette.png");
        QTest::newRow("preview, grey PNG") << preview("grey.png");
        QTest::newRow("preview, JPEG") << preview("large.jpg");
        QTest::newRow("preview, grey JPEG") << preview("grey.jpg");
        QTest::newRow("preview, progressive JPEG") << preview("progressive.jpg");
        QTest::newRow("preview, progressive 8000 x 6000 JPEG") << preview("large-progressive.jpg");
    }
    void stopKillsTheDecoderInEveryPhase()
    {
        QFETCH(DecodeRequest, request);
        const std::atomic<bool> never{false};
        const DecodeProcess::Result whole = DecodeProcess::run(request, never);
        QCOMPARE(whole.outcome, DecodeProcess::Outcome::Decoded);
        const double wholeCpuMs = whole.cpuMicroseconds / 1e3;
        takeNotes();

        int stopped = 0;
        double longestMs = 0;
        QString seen;
        for (const int percent : {20, 50, 80}) {
            std::atomic<bool> stop{false};
            std::atomic<pid_t> decoder{0};
            std::atomic<qint64> startNs{-1};
            std::promise<DecodeProcess::Result> decoded;
            std::future<DecodeProcess::Result> result = decoded.get_future();
            double endThreadMs = 0;
            double endThreadWaitedMs = 0;
            std::atomic<pid_t> workerId{0};
            std::thread worker([&] {
                workerId = threadId();
                DecodeProcess::Result r = DecodeProcess::run(request, stop, [&](pid_t pid) {
                    startNs = DecoderProcesses::cpuNs(pid);
                    decoder = pid;
                });
                endThreadMs = cpuMs(CLOCK_THREAD_CPUTIME_ID);
                endThreadWaitedMs = runQueueWaitMs(threadId());
                decoded.set_value(r);
            });
            clockid_t workerClock;
            QCOMPARE(pthread_getcpuclockid(worker.native_handle(), &workerClock), 0);
            // The stop comes once the decoder has done this share of the work,
            // unless it has ended by then.
            const qint64 shareNs = qint64(whole.cpuMicroseconds * 1000.0 * percent / 100);
            qint64 atStopNs = -1;
            double waitedAtSampleMs = 0;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    waitedAtSampleMs = runQueueWaitMs(threadId());
                    return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready
                           || (decoder > 0 && (atStopNs = DecoderProcesses::cpuNs(decoder)) >= startNs + shareNs);
                },
                60000));
            const double threadAtStopMs = cpuMs(workerClock);
            const double threadWaitedAtStopMs = runQueueWaitMs(workerId);
            stop = true;
            // This thread's wait for a CPU between its look at the decoder and the stop.
            const double stopLateMs = runQueueWaitMs(threadId()) - waitedAtSampleMs;
            const bool ended = result.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            worker.join();
            QVERIFY(ended);
            const DecodeProcess::Result r = result.get();
            // No decoder is left working, and a stopped one is gone.
            QCOMPARE(DecodeProcess::running(), 0);
            QVERIFY(DecoderProcesses::children().size() <= DecodeProcess::kept());
            if (r.outcome != DecodeProcess::Outcome::Stopped) {
                // It ended before its stop came: its picture comes back whole.
                QCOMPARE(r.outcome, DecodeProcess::Outcome::Decoded);
                seen += QStringLiteral(" %1%: ended first").arg(percent);
                continue;
            }
            ++stopped;
            QVERIFY(!DecoderProcesses::children().contains(decoder));
            QVERIFY2(r.image.isNull(), "a stopped decode hands back no picture");
            QVERIFY(atStopNs >= 0);
            // The decoder works on while the thread that is to kill it (or
            // this one, on its way to the stop) waits for a CPU: a busy
            // machine's doing, no slowness of the stop's, so those waits are
            // taken off.
            const double waitedAfterMs = (endThreadWaitedMs - threadWaitedAtStopMs) + stopLateMs;
            const double decoderAfterMs = qMax(0.0, r.cpuMicroseconds / 1e3 - atStopNs / 1e6 - waitedAfterMs);
            const double threadAfterMs = endThreadMs - threadAtStopMs;
            longestMs = qMax(longestMs, decoderAfterMs + threadAfterMs);
            seen += QStringLiteral(" %1%: %2 + %3 ms").arg(percent).arg(decoderAfterMs, 0, 'f', 1).arg(threadAfterMs, 0, 'f', 1);
        }
        qInfo("%s: whole decode %.0f ms of CPU; CPU after the stop (decoder + waiting thread) at%s",
              QTest::currentDataTag(), wholeCpuMs, qPrintable(seen));
        // The decoder was stopped while working at least once, so the figure means something.
        QVERIFY2(stopped > 0, qPrintable(seen));
        // Killed within the few milliseconds between two looks at the stop; the
        // system's taking down of what the decoder holds counts as its own CPU
        // time too, and grows with the picture.
        QVERIFY2(longestMs <= qMax(60.0, wholeCpuMs / 20), qPrintable(seen));
        // A stop is no fault of the picture: nothing of the stopped decoder was logged.
        const QStringList logged = takeNotes();
        QVERIFY2(logged.isEmpty(), qPrintable(logged.join('\n')));
    }

    // A file that is broken is still reported, through the decoder's notes. Its
    // data stops halfway but its end marker follows, so it is whole by its
    // structure (a file cut short is no picture at all and never decoded).
    void brokenJpegIsStillReported()
    {
        const QString cut = dir.filePath("cut.jpg");
        QVERIFY(write(cut, baseline.left(baseline.size() / 2) + QByteArray("\xff\xd9", 2)));
        takeNotes();
        const std::atomic<bool> never{false};
        const DecodeProcess::Result result = DecodeProcess::run(preview("cut.jpg"), never);
        QCOMPARE(result.outcome, DecodeProcess::Outcome::Decoded);
        const QStringList logged = takeNotes();
        QVERIFY2(logged.join('\n').contains("Corrupt JPEG data: premature end of data segment"),
                 qPrintable(logged.join('\n')));
    }

private:
    DecodeRequest preview(const QString &name) const { return DecodeRequest::preview(dir.filePath(name), 120, 1); }
    static bool write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    QTemporaryDir dir;
    // A 4096 x 3072 photo and a 4096 x 4096 palette picture, as covers and captchas may come.
    QByteArray baseline;
    QByteArray progressive;
    QByteArray palette;
};

QTEST_MAIN(DecodeStopTest)
#include "tst_decodestop.moc"
