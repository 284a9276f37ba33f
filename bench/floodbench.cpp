// What a body of tiny chunks costs the HTTP layer, and the other requests of
// the same layer, when it follows other pieces: how long until the request
// ends, how long small requests started beside it wait, and how much CPU
// time Qt's network thread (which parses every reply of the layer) spends.
// A measurement, not a test: wall times depend on the machine and its load.
//
//   nubilo_bench_flood SHAPE [MIB] [layer|unguarded] [BURNERS]
//
// SHAPE is
//   "paused"      1 MiB in 64 KiB chunks, a pause of 0.3 s, then MIB (default
//                 16) mebibytes in one-byte chunks;
//   "flood"       the same without the pause;
//   "interleaved" MIB (default 64) mebibytes of one 64 KiB chunk followed by
//                 448 one-byte chunks, again and again (pieces of 147 bytes
//                 on average, in any few thousand of them);
//   "honest"      MIB (default 4) mebibytes in 200-byte chunks at 1 MiB/s;
//   "large"       MIB (default 64) mebibytes in 64 KiB chunks, as fast as they
//                 go: an honest chunked transfer, for its speed.
// "layer" (the default) fetches through HttpLayer with the program's own
// settings; "unguarded" through one that neither judges pieces nor caps how
// far Qt reads ahead. BURNERS threads spin beside the run (default 0), as a
// busy machine would.
//
// Meanwhile small requests go to another local server through the same
// layer, one after the other (each 20 ms after the last came back), until
// the body has ended and a second more has passed.

#include "httplayer.h"
#include "networkthreadclock.h"
#include "streamingserver.h"
#include "stallwatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace Vaelstor::Http;

namespace {

double threadCpuMs()
{
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

StreamingServer::Body bodyOf(const std::string &shape, qint64 mib)
{
    StreamingServer::Body body;
    const StreamingServer::Run largeStart{1 << 20, 64 * 1024};
    if (shape == "paused") {
        body.runs = {largeStart, {mib << 20, 1, 300}};
    } else if (shape == "flood") {
        body.runs = {largeStart, {mib << 20, 1}};
    } else if (shape == "interleaved") {
        for (qint64 sent = 0; sent < (mib << 20); sent += 64 * 1024 + 448) {
            body.runs.append({64 * 1024, 64 * 1024});
            body.runs.append({448, 1});
        }
    } else if (shape == "large") {
        body.runs = {{mib << 20, 64 * 1024}};
    } else if (shape == "honest") {
        body.runs = {{mib << 20, 200}};
        body.bytesPerSecond = 1 << 20;
    }
    return body;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    const std::string shape = argc > 1 ? argv[1] : "";
    if (shape != "paused" && shape != "flood" && shape != "interleaved" && shape != "honest" &&
        shape != "large") {
        std::fprintf(stderr, "usage: %s paused|flood|interleaved|honest|large [MIB] [layer|unguarded] [BURNERS]\n", argv[0]);
        return 2;
    }
    const qint64 defaultMib = shape == "interleaved" || shape == "large" ? 64 : shape == "honest" ? 4 : 16;
    const qint64 mib = argc > 2 ? std::max(1LL, std::atoll(argv[2])) : defaultMib;
    const bool unguarded = argc > 3 && std::strcmp(argv[3], "unguarded") == 0;
    const int burners = argc > 4 ? std::max(0, std::atoi(argv[4])) : 0;

    StreamingServer flood(bodyOf(shape, mib));
    StreamingServer::Body small;
    small.runs = {{256, 256}};
    StreamingServer side(small);
    if (!flood.start() || !side.start()) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }

    std::atomic<bool> burning{burners > 0};
    std::vector<std::thread> burnerThreads;
    for (int i = 0; i < burners; ++i)
        burnerThreads.emplace_back([&burning]() {
            volatile unsigned long spin = 0;
            while (burning.load(std::memory_order_relaxed))
                spin = spin + 1;
        });

    HttpLayer::Settings settings;
    if (unguarded) {
        settings.pieces.minAverageBytes = 0;
        settings.pieces.readAheadBytes = 0;
    }
    Methods methods = HttpLayer::wrapMethodWith(settings);

    // How long this thread's event loop stood still.
    StallWatch stall;

    QEventLoop loop;
    QElapsedTimer clock;
    const NetworkThreadClock networkCpu;
    const double mainCpuBefore = threadCpuMs();
    clock.start();
    stall.start();

    double endedMs = -1;
    double networkCpuAtEnd = 0;
    int status = -1;
    size_t bodyBytes = 0;
    methods.get(flood.url().toStdString(), {}, {}, {},
                [&](ResponsePointer response) {
                    endedMs = clock.nsecsElapsed() / 1e6;
                    networkCpuAtEnd = networkCpu.cpuMs();
                    status = response->status;
                    bodyBytes = response->body.size();
                },
                {});

    // Small requests one after the other: each one's wait, and when it ended.
    struct Side
    {
        double startedMs;
        double waitedMs;
    };
    std::vector<Side> sides;
    double sideStartedMs = -1;
    int sideFailures = 0;
    std::function<void()> startSide = [&]() {
        sideStartedMs = clock.nsecsElapsed() / 1e6;
        methods.get(side.url().toStdString(), {}, {}, {},
                    [&](ResponsePointer response) {
                        const double now = clock.nsecsElapsed() / 1e6;
                        sides.push_back({sideStartedMs, now - sideStartedMs});
                        sideFailures += response->status == 200 ? 0 : 1;
                        sideStartedMs = -1;
                        if (endedMs >= 0 && now > endedMs + 1000)
                            loop.quit();
                        else
                            QTimer::singleShot(20, startSide);
                    },
                    {});
    };
    startSide();
    loop.exec();
    const double totalMs = clock.nsecsElapsed() / 1e6;
    stall.stop();
    const double mainCpuMs = threadCpuMs() - mainCpuBefore;
    const double networkCpuMs = networkCpu.cpuMs();
    methods.remove();
    burning = false;
    for (std::thread &burner : burnerThreads)
        burner.join();

    double longestWait = 0;
    double longestWaitStarted = 0;
    double lastBackAfterEnd = 0; // of the requests started before the body ended
    for (const Side &s : sides) {
        if (s.waitedMs > longestWait) {
            longestWait = s.waitedMs;
            longestWaitStarted = s.startedMs;
        }
        if (s.startedMs < endedMs)
            lastBackAfterEnd = std::max(lastBackAfterEnd, s.startedMs + s.waitedMs - endedMs);
    }
    const char *through = unguarded ? "HttpLayer, pieces not judged" : "HttpLayer";
    std::printf("%s %lld MiB through %s, %d burner threads: status %d, %zu body bytes, ended after %.0f ms\n",
                shape.c_str(), static_cast<long long>(mib), through, burners, status, bodyBytes, endedMs);
    std::printf("other requests: %zu (%d failed), longest wait %.0f ms (started at %.0f ms), the last started before "
                "the end came back %.0f ms after it\n",
                sides.size(), sideFailures, longestWait, longestWaitStarted, lastBackAfterEnd);
    std::printf("network thread CPU %.0f ms until the end, %.0f ms in all; this thread's CPU %.0f ms, longest "
                "event-loop stall %lld ms; %.0f ms in all\n",
                networkCpuAtEnd, networkCpuMs, mainCpuMs, static_cast<long long>(stall.longestMs()), totalMs);
    return 0;
}
