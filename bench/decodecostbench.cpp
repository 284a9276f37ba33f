// What decoding pictures in decoder processes costs against decoding them in
// the program's own process, in the same run: 20 album covers two at a time
// (as the download page decodes them), large photos and small thumbnails, and
// 20 upload previews of a phone photo (4000 x 3000 JPEG) one after another;
// wall time and the CPU time of the program and its decoders together. A
// measurement, not a test.
//
//   nubilo_bench_decodecost [rounds]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "../tests/ui/decoderprocesses.h"
#include "../tests/ui/photopicture.h"
#include "pictures/boundedimage.h"
#include "pictures/decodeprocess.h"
#include "pictures/decoderequest.h"
#include "pictures/previewdecoder.h"

namespace {

// The process's CPU time and its decoders': those that ended, and those
// still running (kept between pictures).
double cpuMs()
{
    // Decoders still running are read one by one here, since getrusage with RUSAGE_CHILDREN below
    // counts only children that have ended and been waited for; a negative reading adds nothing
    // rather than lowering the sum.
    double ms = 0;
    for (const pid_t decoder : DecoderProcesses::children())
        ms += qMax<qint64>(0, DecoderProcesses::cpuNs(decoder)) / 1e6;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        ms += (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
              + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    }
    return ms;
}

// One measurement in milliseconds. Its CPU time covers the whole process and its decoders, not
// only the jobs.
struct Cost
{
    double wallMs = 0;
    double cpuMs = 0;
};

// Runs count jobs on threads threads; the job's result must be a picture.
Cost measure(int count, int threads, const std::function<bool()> &job, bool *allShown)
{
    // Workers share this counter and claim jobs by post-incrementing it, so exactly count jobs run
    // whatever the number of threads. With count 20 on 2 threads, the values 0 to 19 pass, and
    // each worker then reads one value of 20 or more and stops.
    std::atomic<int> next{0};
    // Starts true and stays false once any job returns false.
    std::atomic<bool> shown{true};
    const double cpuBefore = cpuMs();
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            while (next++ < count)
                if (!job())
                    shown = false;
        });
    for (std::thread &worker : workers)
        worker.join();
    *allShown = shown;
    // Wall time is the span from before the threads start until all have joined; CPU time is the
    // difference over that same span.
    return {clock.nsecsElapsed() / 1e6, cpuMs() - cpuBefore};
}

// The median of rounds measurements of each.
void compare(const char *what, int count, int threads, int rounds, const std::function<bool()> &inProcess,
             const std::function<bool()> &inDecoder)
{
    std::vector<Cost> own, child;
    bool shown = true;
    // Each round measures both ways one after the other, so any drift in the machine's load falls
    // on both.
    for (int round = 0; round < rounds; ++round) {
        bool ok = false;
        own.push_back(measure(count, threads, inProcess, &ok));
        shown = shown && ok;
        child.push_back(measure(count, threads, inDecoder, &ok));
        shown = shown && ok;
    }
    // Sorts a copy. With an even number of rounds it takes the upper middle: with 4 rounds, index
    // 2, the third smallest.
    auto median = [](std::vector<Cost> costs, double Cost::*field) {
        std::sort(costs.begin(), costs.end(), [field](const Cost &a, const Cost &b) { return a.*field < b.*field; });
        return costs[costs.size() / 2].*field;
    };
    const double ownWall = median(own, &Cost::wallMs), childWall = median(child, &Cost::wallMs);
    const double ownCpu = median(own, &Cost::cpuMs), childCpu = median(child, &Cost::cpuMs);
    // The wall difference is multiplied by threads because jobs overlap. With 20 covers on 2
    // threads, 100 ms more wall is 100 × 2 / 20 = 10 ms per picture. The CPU ratio's divisor is at
    // least 0.001 ms, so a zero in-process cost does not divide by zero.
    std::printf("%-46s in process %8.1f ms wall %8.1f ms CPU | in decoders %8.1f ms wall %8.1f ms CPU | "
                "per picture +%.1f ms wall +%.1f ms CPU (%.2f x the CPU)%s\n",
                what, ownWall, ownCpu, childWall, childCpu, (childWall - ownWall) * threads / count,
                (childCpu - ownCpu) / count, childCpu / qMax(0.001, ownCpu), shown ? "" : " (some not shown)");
    // Flushed so each line appears as soon as its comparison ends.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // Five rounds when the argument is missing, zero, negative or not a number.
    const int rounds = argc > 1 && QByteArray(argv[1]).toInt() > 0 ? QByteArray(argv[1]).toInt() : 5;
    // An empty decoder path leaves nothing to compare against, so the run ends with status 1.
    if (DecodeProcess::decoderPath().isEmpty()) {
        std::printf("no decoder found\n");
        return 1;
    }
    const QSize box(100, 100);
    // The in-process cover decodes get the same 100 × 100 box, through cutToShape, that the
    // decoder processes are given below.
    auto coverPart = [box](const QSize &size) { return DecodeRequest::cutToShape(size, box, box); };
    // Passed as the last argument of every decoder call and never set.
    const std::atomic<bool> never{false};

    std::printf("decoder: %s; medians of %d rounds\n", qPrintable(DecodeProcess::decoderPath()), rounds);
    const QByteArray photo = PhotoPicture::encoded(PhotoPicture::make(QSize(4096, 3072)), "jpeg");
    const QByteArray progressive = PhotoPicture::encoded(PhotoPicture::make(QSize(4096, 3072)), "jpeg", true);
    const QByteArray thumbnail = PhotoPicture::encoded(PhotoPicture::make(QSize(400, 300)), "jpeg");
    const QByteArray png = PhotoPicture::encoded(PhotoPicture::make(QSize(1024, 768)), "png");
    struct Covers
    {
        const char *name;
        QByteArray bytes;
    };
    for (const Covers &covers : {Covers{"20 covers, 4096 x 3072 JPEG, 2 at a time", photo},
                                 Covers{"20 covers, 4096 x 3072 progressive JPEG", progressive},
                                 Covers{"20 covers, 1024 x 768 PNG", png},
                                 Covers{"20 covers, 400 x 300 JPEG thumbnail", thumbnail}}) {
        const QByteArray bytes = covers.bytes;
        compare(
            covers.name, 20, 2, rounds, [&] { return !BoundedImage::decode(bytes, coverPart).isNull(); },
            [&] { return !DecodeProcess::picture(bytes, box, box, never).isNull(); });
    }

    // The preview decoders are given a file path, so the phone photo is first written to a
    // temporary folder. A failed open or a short write ends the run with status 1.
    QTemporaryDir dir;
    const QString camera = dir.filePath(QStringLiteral("camera.jpg"));
    {
        QFile file(camera);
        const QByteArray bytes = PhotoPicture::encoded(PhotoPicture::make(QSize(4000, 3000)), "jpeg");
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 1;
    }
    compare(
        "20 previews, 4000 x 3000 JPEG, one at a time", 20, 1, rounds,
        [&] { return !PreviewDecoder::decode(camera, 120, 1).isNull(); },
        [&] { return !DecodeProcess::preview(camera, 120, 1, never).isNull(); });
    return 0;
}
