// Downloads one large body from a local server twice, side by side: through
// HttpLayer (as the library's transfers do) and with curl. Prints both times,
// their ratio and the peak memory of this process. A measurement, not a test.
//
//   nubilo_bench_transport [MiB]     (default 256)

#include "httplayer.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

using namespace Vaelstor::Http;

namespace {

double peakRssMiB()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // KiB on Linux
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    const qint64 mib = argc > 1 ? std::max(1LL, QByteArray(argv[1]).toLongLong()) : 256;
    const size_t total = static_cast<size_t>(mib) * 1024 * 1024;

    // The server streams the body from one 1 MiB block, so it adds little to
    // this process's memory.
    std::string block(1024 * 1024, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 131 + 7) & 0xff);
    httplib::Server server;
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
    const double rssBefore = peakRssMiB();

    // Through the transport, as a library worker would.
    Methods methods = HttpLayer::wrapMethod();
    QEventLoop loop;
    int status = 0;
    size_t received = 0;
    bool intact = false;
    QElapsedTimer ours;
    ours.start();
    methods.get(url, {}, {}, {},
                [&](ResponsePointer response) {
                    status = response->status;
                    received = response->body.size();
                    intact = received == total && response->body.compare(0, block.size(), block) == 0;
                    loop.quit();
                },
                {});
    loop.exec();
    const qint64 oursMs = ours.elapsed();
    const double rssPeak = peakRssMiB();
    methods.remove();

    // The same body with curl, from the same server.
    const QString curlPath = QStandardPaths::findExecutable(QStringLiteral("curl"));
    qint64 curlMs = -1;
    QByteArray curlBytes;
    if (!curlPath.isEmpty()) {
        QProcess curl;
        QElapsedTimer timer;
        timer.start();
        curl.start(curlPath, {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                              QStringLiteral("-w"), QStringLiteral("%{size_download}"), QString::fromStdString(url)});
        curl.waitForFinished(-1);
        curlMs = timer.elapsed();
        curlBytes = curl.readAllStandardOutput();
    }

    server.stop();
    serving.join();

    std::printf("body:            %lld MiB from %s\n", static_cast<long long>(mib), url.c_str());
    std::printf("HttpLayer:       %lld ms (status %d, %zu bytes, %s)\n", static_cast<long long>(oursMs), status,
                received, intact ? "intact" : "NOT INTACT");
    if (curlMs >= 0)
        std::printf("curl:            %lld ms (%s bytes)\n", static_cast<long long>(curlMs), curlBytes.constData());
    else
        std::printf("curl:            not found\n");
    if (curlMs > 0)
        std::printf("ratio:           %.2f (HttpLayer / curl)\n", double(oursMs) / double(curlMs));
    std::printf("peak memory:     %.0f MiB (this process; %.0f MiB before the download)\n", rssPeak, rssBefore);
    return status == 200 && intact ? 0 : 1;
}
