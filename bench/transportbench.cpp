// One large body from a local server, through HttpLayer (as the library's
// transfers fetch it) and with curl, side by side: the first download in this
// fresh process, then the median of later downloads in the same process, each
// beside curl; and what first touching that much fresh memory costs on this
// machine (the part of a first download that no transport can avoid when it
// must hold the whole body). A measurement, not a test.
//
//   nubilo_bench_transport [MiB] [later runs]     (default 256 and 5)
//
// The last line reads "transport vs curl: R (later downloads), first download F,
// fresh-memory floor M ms", R and F being curl's time over the transport's.

#include "httplayer.h"

#include "libvaelstor/bufferpool.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Vaelstor::Http;

namespace {

double peakRssMiB()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // KiB on Linux
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// Milliseconds to write every byte of a fresh mapping of `bytes` (small pages,
// as a plain allocation of that size gets them), then release it.
double freshMemoryMs(size_t bytes)
{
    QElapsedTimer timer;
    timer.start();
    void *memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return -1;
    std::memset(memory, 1, bytes);
    const double ms = timer.nsecsElapsed() / 1e6;
    munmap(memory, bytes);
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    const qint64 mib = argc > 1 ? std::max(1LL, QByteArray(argv[1]).toLongLong()) : 256;
    const int later = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 5;
    const size_t total = static_cast<size_t>(mib) * 1024 * 1024;

    // The server streams the body from one 1 MiB block, so it adds little to
    // this process's memory.
    std::string block(1024 * 1024, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 131 + 7) & 0xff);
    httplib::Server server;
    server.set_tcp_nodelay(true);
    server.Get("/blob", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content_provider(total, "application/octet-stream",
                                 [&](size_t offset, size_t length, httplib::DataSink &sink) {
                                     const size_t at = offset % block.size();
                                     const size_t n = std::min(length, block.size() - at);
                                     return sink.write(block.data() + at, n);
                                 });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::thread serving([&server]() { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::yield();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/blob";
    const QString curlPath = QStandardPaths::findExecutable(QStringLiteral("curl"));

    Methods methods = HttpLayer::wrapMethod();
    bool allIntact = true;
    // One download through the transport, as a library worker would make it.
    auto ours = [&]() {
        QEventLoop loop;
        int status = 0;
        bool intact = false;
        QElapsedTimer timer;
        timer.start();
        methods.get(url, {}, {}, {},
                    [&](ResponsePointer response) {
                        status = response->status;
                        intact = response->body.size() == total &&
                                 response->body.compare(0, block.size(), block) == 0 &&
                                 response->body.compare(total - block.size(), block.size(), block) == 0;
                        // As the download worker does with a block it has stored.
                        Vaelstor::BufferPool::instance().give(std::move(response->body));
                        loop.quit();
                    },
                    {});
        loop.exec();
        const double ms = timer.nsecsElapsed() / 1e6;
        allIntact = allIntact && status == 200 && intact;
        return ms;
    };
    auto curl = [&]() -> double {
        if (curlPath.isEmpty())
            return -1;
        QProcess process;
        QElapsedTimer timer;
        timer.start();
        process.start(curlPath, {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                 QString::fromStdString(url)});
        process.waitForFinished(-1);
        return timer.nsecsElapsed() / 1e6;
    };

    const double firstOurs = ours();
    const double firstCurl = curl();
    std::vector<double> laterOurs, laterCurl;
    for (int i = 0; i < later; ++i) {
        laterOurs.push_back(ours());
        laterCurl.push_back(curl());
    }
    methods.remove();
    server.stop();
    serving.join();
    std::vector<double> fresh;
    for (int i = 0; i < 3; ++i)
        fresh.push_back(freshMemoryMs(total));

    const double r = median(laterCurl) / median(laterOurs);
    const double f = firstCurl / firstOurs;
    std::printf("body:                 %lld MiB from %s\n", static_cast<long long>(mib), url.c_str());
    std::printf("first download:       HttpLayer %.0f ms, curl %.0f ms\n", firstOurs, firstCurl);
    std::printf("later downloads (%d): HttpLayer median %.0f ms (min %.0f), curl median %.0f ms (min %.0f)\n", later,
                median(laterOurs), *std::min_element(laterOurs.begin(), laterOurs.end()), median(laterCurl),
                *std::min_element(laterCurl.begin(), laterCurl.end()));
    std::printf("bodies:               %s\n", allIntact ? "all intact" : "NOT INTACT");
    std::printf("fresh memory:         writing %lld MiB of fresh small pages takes %.0f ms (median of 3)\n",
                static_cast<long long>(mib), median(fresh));
    std::printf("peak memory:          %.0f MiB (this process)\n", peakRssMiB());
    std::printf("transport vs curl: %.2f (later downloads), first download %.2f, fresh-memory floor %.0f ms\n", r, f,
                median(fresh));
    return allIntact ? 0 : 1;
}
