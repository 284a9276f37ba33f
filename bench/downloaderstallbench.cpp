// What the program's own downloads (SimpleDownloader: covers, the update
// document, the installer, usage statistics) cost the window's thread for
// replies of hostile shapes, beside a plain body of 64 MiB: a compression
// bomb, thousands of Set-Cookie lines, tens of thousands of header lines, and
// a flood of one-byte chunks that follows a large start and a pause. A
// measurement, not a test. For each case it prints the time to the callback
// (for the flood: to its refusal), the longest time the event loop did not
// run (a 5 ms timer ticks throughout), and the CPU time the window's thread
// and the whole process (without burners) spent meanwhile.
//
//   nubilo_bench_downloaderstall [CASE...] [--burners N]
//
// CASE is plain (64 MiB with its length), bomb (gzip inflating to 1 GiB),
// cookies (4,000 Set-Cookie lines), headers (30,000 header lines) or
// pausedflood (1 MiB in 64 KiB chunks, a pause of 0.3 s, then 4 MiB in
// one-byte chunks); all of them when none is named. --burners N runs N
// threads that spin beside it, for a busy moment (e.g. one per core).

#include "rawserver.h"
#include "simpledownloader.h"
#include "streamingserver.h"
#include "testserver.h"
#include "stallwatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

double cpuMs(clockid_t clock)
{
    timespec now = {};
    clock_gettime(clock, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

QByteArray replyFor(const std::string &name)
{
    QByteArray reply = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n";
    if (name == "plain") {
        reply += "Content-Length: " + QByteArray::number(64 << 20) + "\r\n\r\n";
        reply += QByteArray(64 << 20, 'x');
    } else if (name == "bomb") {
        const QByteArray packed = packedZeros(Packing::Gzip, qint64(1) << 30);
        reply += "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(packed.size()) + "\r\n\r\n";
        reply += packed;
    } else {
        const bool cookies = name == "cookies";
        for (int i = 0; i < (cookies ? 4000 : 30000); ++i)
            reply += (cookies ? "Set-Cookie: c" : "X-Filler-") + QByteArray::number(i) + (cookies ? "=v\r\n" : ": v\r\n");
        reply += "Content-Length: 2\r\n\r\nok";
    }
    return reply;
}

void runCase(const std::string &name, bool withBurners)
{
    std::unique_ptr<RawServer> raw;
    std::unique_ptr<StreamingServer> streaming;
    QString url;
    if (name == "pausedflood") {
        StreamingServer::Body body;
        body.runs = {{1 << 20, 64 * 1024, 0}, {4 << 20, 1, 300}};
        streaming.reset(new StreamingServer(body));
        if (!streaming->start())
            return;
        url = streaming->url();
    } else {
        const QByteArray reply = replyFor(name);
        raw.reset(new RawServer([reply](const QByteArray &, int) { return RawServer::Answer{reply, true}; }));
        url = QString::fromStdString(raw->url("/case"));
    }

    StallWatch stall;

    SimpleDownloader downloader;
    QEventLoop loop;
    qint64 bodyBytes = -1;
    QElapsedTimer elapsed;
    const double threadStart = cpuMs(CLOCK_THREAD_CPUTIME_ID);
    const double processStart = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
    elapsed.start();
    stall.start();
    downloader.get(url, [&](const QByteArray &body) {
        bodyBytes = body.size();
        loop.quit();
    });
    loop.exec();
    const qint64 ms = elapsed.elapsed();
    const double threadMs = cpuMs(CLOCK_THREAD_CPUTIME_ID) - threadStart;
    const double processMs = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - processStart;
    stall.stop();
    // Qt's network thread goes on reading what a refused host still sends;
    // the connections go, so that this work does not count for the next case.
    QNetworkAccessManager *manager = SimpleDownloader::sharedNetworkManager();
    QMetaObject::invokeMethod(manager, [manager]() { manager->clearConnectionCache(); }, Qt::BlockingQueuedConnection);
    std::printf("%-12s %s after %lld ms; longest event-loop stall %lld ms; window's thread CPU %.0f ms",
                name.c_str(), bodyBytes > 0 ? "delivered" : "refused", static_cast<long long>(ms),
                static_cast<long long>(stall.longestMs()), threadMs);
    // The burners' own time would drown the process's.
    if (!withBurners)
        std::printf(", process CPU %.0f ms", processMs);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ndefault.warning=false"));
    std::vector<std::string> cases;
    int burners = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--burners") == 0 && i + 1 < argc)
            burners = std::max(0, std::atoi(argv[++i]));
        else
            cases.emplace_back(argv[i]);
    }
    const std::vector<std::string> known = {"plain", "bomb", "cookies", "headers", "pausedflood"};
    if (cases.empty())
        cases = known;
    for (const std::string &name : cases) {
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            std::fprintf(stderr, "usage: %s [plain|bomb|cookies|headers|pausedflood...] [--burners N]\n", argv[0]);
            return 2;
        }
    }

    std::atomic<bool> burning{true};
    std::vector<std::thread> burning_threads;
    for (int i = 0; i < burners; ++i)
        burning_threads.emplace_back([&burning]() {
            volatile unsigned long spin = 0;
            while (burning.load(std::memory_order_relaxed))
                spin = spin + 1;
        });
    std::printf("%d CPU burners beside it\n", burners);
    for (const std::string &name : cases)
        runCase(name, burners > 0);
    burning = false;
    for (std::thread &t : burning_threads)
        t.join();
    return 0;
}
