// Downloads from a local server through HttpLayer (as the library's transfers
// fetch them) and with curl, side by side. A measurement, not a test.
//
// First, for information, one large body: the first download in this fresh
// process, then the median of later downloads in the same process, each beside
// curl; and what first touching that much fresh memory costs on this machine
// (the part of a download that no transport can avoid when it must hold the
// whole body in memory it does not keep between transfers).
//
// Then the program's real traffic: 64 bodies of one transfer block (4 MiB)
// fetched one after another through HttpLayer, each given back to the buffer
// pool as the download worker does, beside one curl process fetching the same
// 64 URLs over one connection. Several rounds; medians compared.
//
//   nubilo_bench_transport [MiB] [later runs] [block rounds]     (default 256, 5 and 5)
//
// The last line reads "transport vs curl, 4 MiB bodies: R; one 256 MiB body: F,
// fresh-memory floor M ms": R and F are curl's time over the transport's, R for
// the 64 blocks, F for the later downloads of the large body.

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

constexpr size_t kBlockBytes = size_t(4) << 20;
constexpr int kBlocks = 64;
// The bytes checked at each end of a block (a full compare would be timed too).
constexpr size_t kProbe = 64 * 1024;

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
    const int blockRounds = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 5;
    const size_t total = static_cast<size_t>(mib) * 1024 * 1024;

    // The server streams the body from one 1 MiB block, so it adds little to
    // this process's memory.
    std::string block(1024 * 1024, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 131 + 7) & 0xff);
    httplib::Server server;
    server.set_tcp_nodelay(true);
    // One connection carries all the blocks of a round, for both clients.
    server.set_keep_alive_max_count(100000);
    server.Get("/blob", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content_provider(total, "application/octet-stream",
                                 [&](size_t offset, size_t length, httplib::DataSink &sink) {
                                     const size_t at = offset % block.size();
                                     const size_t n = std::min(length, block.size() - at);
                                     return sink.write(block.data() + at, n);
                                 });
    });
    // One transfer block per URL, as the block nodes serve them.
    server.Get("/block", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content_provider(kBlockBytes, "application/octet-stream",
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
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string url = base + "/blob";
    const QString curlPath = QStandardPaths::findExecutable(QStringLiteral("curl"));

    // The large body is beyond any reply the program takes (the transport's
    // ceiling would refuse it): for its figures the ceiling is raised. The
    // 4 MiB blocks below go through a layer with the program's own settings.
    HttpLayer::Settings large;
    large.maxBodyBytes = qint64(total) + 1;
    Methods methods = HttpLayer::wrapMethodWith(large);
    Methods blockMethods = HttpLayer::wrapMethod();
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

    // The 64 blocks one after another through the transport: each body is
    // checked and given back to the pool, as the download worker does once it
    // has stored a block.
    std::vector<std::string> blockUrls;
    for (int i = 0; i < kBlocks; ++i)
        blockUrls.push_back(base + "/block?index=" + std::to_string(i));
    auto oursBlocks = [&]() {
        QEventLoop loop;
        bool intact = true;
        QElapsedTimer timer;
        timer.start();
        for (const std::string &blockUrl : blockUrls) {
            blockMethods.get(blockUrl, {}, {}, {},
                             [&](ResponsePointer response) {
                                 intact = intact && response->status == 200 && response->body.size() == kBlockBytes &&
                                          response->body.compare(0, kProbe, block, 0, kProbe) == 0 &&
                                          response->body.compare(kBlockBytes - kProbe, kProbe, block,
                                                                 (kBlockBytes - kProbe) % block.size(), kProbe) == 0;
                                 Vaelstor::BufferPool::instance().give(std::move(response->body));
                                 loop.quit();
                             },
                             {});
            loop.exec();
        }
        const double ms = timer.nsecsElapsed() / 1e6;
        allIntact = allIntact && intact;
        return ms;
    };
    // One curl process with the same 64 URLs reuses its one connection.
    auto curlBlocks = [&]() -> double {
        if (curlPath.isEmpty())
            return -1;
        QStringList arguments{QStringLiteral("-s"), QStringLiteral("--fail")};
        for (const std::string &blockUrl : blockUrls)
            arguments << QString::fromStdString(blockUrl);
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        process.start(curlPath, arguments);
        process.waitForFinished(-1);
        const double ms = timer.nsecsElapsed() / 1e6;
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            allIntact = false;
        return ms;
    };

    const double firstOurs = ours();
    const double firstCurl = curl();
    std::vector<double> laterOurs, laterCurl;
    for (int i = 0; i < later; ++i) {
        laterOurs.push_back(ours());
        laterCurl.push_back(curl());
    }
    std::vector<double> blocksOurs, blocksCurl;
    for (int i = 0; i < blockRounds; ++i) {
        blocksOurs.push_back(oursBlocks());
        blocksCurl.push_back(curlBlocks());
    }
    methods.remove();
    blockMethods.remove();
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
    const double b = median(blocksCurl) / median(blocksOurs);
    std::printf("%d x 4 MiB (%d rounds): HttpLayer median %.0f ms (min %.0f), curl median %.0f ms (min %.0f)\n",
                kBlocks, blockRounds, median(blocksOurs), *std::min_element(blocksOurs.begin(), blocksOurs.end()),
                median(blocksCurl), *std::min_element(blocksCurl.begin(), blocksCurl.end()));
    std::printf("large body ratios:    %.2f later downloads, %.2f first download\n", r, f);
    std::printf("transport vs curl, 4 MiB bodies: %.2f; one %lld MiB body: %.2f, fresh-memory floor %.0f ms\n", b,
                static_cast<long long>(mib), r, median(fresh));
    return allIntact ? 0 : 1;
}
