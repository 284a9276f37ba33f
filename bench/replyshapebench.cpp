// What a reply of a hostile shape costs this process before the program's own
// code sees it: many header lines, many Set-Cookie lines, or a chunked body
// cut into tiny chunks. A measurement, not a test: each run fetches one reply
// from a raw local server and prints the longest time the event loop did not
// run (a 5 ms timer ticks throughout), the time to the callback and the
// process's peak memory. Run each case in a fresh process: the peak memory is
// the process's.
//
//   nubilo_bench_replyshape SHAPE COUNT [layer|unguarded|bare|downloader] [CHUNK] [KIB_PER_S]
//
// SHAPE is "headers" (COUNT lines "X-Filler-i: v"), "cookies" (COUNT lines
// "Set-Cookie: ci=v"), "chunks" (a chunked body of COUNT bytes in chunks of
// CHUNK bytes, default 1), "flood" (the same after a mebibyte in chunks of
// 64 KiB), "plain" (a body of COUNT bytes with its
// Content-Length, for comparison) or "gzip" (a gzip body, with its
// Content-Length, that inflates to COUNT zero bytes: a compression bomb
// when COUNT is far beyond the body ceiling). With KIB_PER_S the server sends
// the body at that rate, a piece of CHUNK bytes at a time, each on its own
// (no coalescing): a slow link that delivers small pieces.
// "layer" (the default) fetches through HttpLayer with the program's
// settings; "unguarded" through HttpLayer that neither judges a body's pieces
// nor caps how far Qt reads ahead of it, as it was before it did; "bare"
// through a plain QNetworkAccessManager, to tell Qt's own costs from the
// layer's, and also counts the queued calls that brought the reply its pieces;
// "downloader" through SimpleDownloader (covers, update document, installer),
// which makes one attempt only for a reply it refuses.

#include "httplayer.h"
#include "loopbacksocket.h"
#include "simpledownloader.h"
#include "testserver.h"
#include "tinychunkguard.h"
#include "stallwatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

using namespace Vaelstor::Http;

namespace {

QElapsedTimer sinceStart;

// Warnings (a refusal among them) with the time they came, after the start
// of the request.
void timedMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg)
        std::fprintf(stderr, "[%lld ms] %s\n", static_cast<long long>(sinceStart.elapsed()), qPrintable(message));
}

double peakRssMiB()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // KiB on Linux
}

std::string buildReply(const std::string &shape, long count, long chunk)
{
    std::string reply = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n";
    if (shape == "headers") {
        for (long i = 0; i < count; ++i)
            reply += "X-Filler-" + std::to_string(i) + ": v\r\n";
        reply += "Content-Length: 2\r\n\r\nok";
    } else if (shape == "cookies") {
        for (long i = 0; i < count; ++i)
            reply += "Set-Cookie: c" + std::to_string(i) + "=v\r\n";
        reply += "Content-Length: 2\r\n\r\nok";
    } else if (shape == "gzip") {
        const QByteArray packed = packedZeros(Packing::Gzip, count);
        reply += "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(packed.size()) + "\r\n\r\n";
        reply.append(packed.constData(), static_cast<size_t>(packed.size()));
    } else if (shape == "plain") {
        reply += "Content-Length: " + std::to_string(count) + "\r\n\r\n";
        reply.append(static_cast<size_t>(count), 'x');
    } else {
        reply += "Transfer-Encoding: chunked\r\n\r\n";
        char size[32];
        if (shape == "flood") {
            // A large start: a mebibyte in chunks of 64 KiB.
            for (int i = 0; i < 16; ++i) {
                reply += "10000\r\n";
                reply.append(64 * 1024, 'x');
                reply += "\r\n";
            }
        }
        for (long sent = 0; sent < count; sent += chunk) {
            const long n = std::min(chunk, count - sent);
            std::snprintf(size, sizeof size, "%lx\r\n", n);
            reply += size;
            reply.append(static_cast<size_t>(n), 'x');
            reply += "\r\n";
        }
        reply += "0\r\n\r\n";
    }
    return reply;
}

bool sendAll(int fd, const char *data, size_t size)
{
    for (size_t at = 0; at < size;) {
        const ssize_t n = send(fd, data + at, size - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false; // the client gave up
        at += static_cast<size_t>(n);
    }
    return true;
}

void serveOnce(int fd, const std::string &reply, long piece, long bytesPerSecond);

// Serves connections one after the other (a downloader's further attempts
// come to the same server) until the listening socket is shut down.
void serve(int listening, const std::string &reply, long piece, long bytesPerSecond)
{
    for (;;) {
        const int fd = accept(listening, nullptr, nullptr);
        if (fd < 0)
            return;
        serveOnce(fd, reply, piece, bytesPerSecond);
    }
}

// bytesPerSecond 0: the whole reply at once. Otherwise the header at once and
// the rest in pieces of `piece` bytes, paced to that rate.
void serveOnce(int fd, const std::string &reply, long piece, long bytesPerSecond)
{
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        request.append(buffer, static_cast<size_t>(n));
    }
    if (bytesPerSecond <= 0) {
        sendAll(fd, reply.data(), reply.size());
        close(fd);
        return;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const size_t headEnd = reply.find("\r\n\r\n") + 4;
    bool sending = sendAll(fd, reply.data(), headEnd);
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = headEnd; sending && at < reply.size(); at += static_cast<size_t>(piece)) {
        const size_t n = std::min(static_cast<size_t>(piece), reply.size() - at);
        std::this_thread::sleep_until(start + std::chrono::microseconds((at - headEnd) * 1000000LL / bytesPerSecond));
        sending = sendAll(fd, reply.data() + at, n);
    }
    close(fd);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    qInstallMessageHandler(timedMessage);
    const std::string shape = argc > 1 ? argv[1] : "";
    if (shape != "headers" && shape != "cookies" && shape != "chunks" && shape != "flood" && shape != "plain" &&
        shape != "gzip") {
        std::fprintf(stderr,
                     "usage: %s headers|cookies|chunks|flood|plain|gzip COUNT [layer|unguarded|bare|downloader] [CHUNK] "
                     "[KIB_PER_S]\n",
                     argv[0]);
        return 2;
    }
    const long count = argc > 2 ? std::max(1L, std::atol(argv[2])) : 1000;
    const bool bare = argc > 3 && std::strcmp(argv[3], "bare") == 0;
    const bool downloader = argc > 3 && std::strcmp(argv[3], "downloader") == 0;
    const bool unguarded = argc > 3 && std::strcmp(argv[3], "unguarded") == 0;
    const long chunk = argc > 4 ? std::max(1L, std::atol(argv[4])) : 1;
    const long bytesPerSecond = argc > 5 ? std::max(0L, std::atol(argv[5])) * 1024 : 0;

    const std::string reply = buildReply(shape, count, chunk);
    int port = 0;
    const int listening = listenOnLoopback(4, &port);
    if (listening < 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    const double baseline = peakRssMiB();
    // A chunked body is paced by the bytes of its chunks as framed.
    char hexSize[32];
    const long hexDigits = std::snprintf(hexSize, sizeof hexSize, "%lx", chunk);
    const long piece = shape == "chunks" || shape == "flood" ? hexDigits + chunk + 4 : chunk;
    std::thread serving(
        [listening, &reply, piece, bytesPerSecond]() { serve(listening, reply, piece, bytesPerSecond); });
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/shape";

    // The longest gap between two ticks of a 5 ms timer is how long the event
    // loop (and so every window of the program) stood still.
    StallWatch stall;

    QEventLoop loop;
    int status = 0;
    size_t bodyBytes = 0;
    size_t headerCount = 0;
    size_t cookieCount = 0;
    TinyChunkGuard *counter = nullptr;
    QElapsedTimer &elapsed = sinceStart;
    elapsed.start();
    // When the callback ran; the loop it quits may return later, once it has
    // drained what Qt still queued.
    double callbackMs = 0;
    stall.start();

    Methods methods;
    QNetworkAccessManager manager;
    SimpleDownloader simpleDownloader;
    if (downloader) {
        simpleDownloader.get(QString::fromStdString(url), [&](const QByteArray &body) {
            status = body.isEmpty() ? 0 : 200; // the downloader hands over the body alone
            bodyBytes = static_cast<size_t>(body.size());
            callbackMs = elapsed.nsecsElapsed() / 1e6;
            loop.quit();
        });
    } else if (bare) {
        QNetworkRequest request(QUrl(QString::fromStdString(url)));
        QNetworkReply *networkReply = manager.get(request);
        // Judges nothing: only counts.
        TinyChunkGuard::Limits countOnly;
        countOnly.minAverageBytes = 0;
        countOnly.readAheadBytes = 0;
        counter = new TinyChunkGuard(networkReply, countOnly, []() { return qint64(0); }, []() {});
        QObject::connect(networkReply, &QNetworkReply::finished, [&, networkReply]() {
            status = networkReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            bodyBytes = static_cast<size_t>(networkReply->readAll().size());
            headerCount = static_cast<size_t>(networkReply->rawHeaderPairs().size());
            std::printf("queued calls to the reply: %lld\n", static_cast<long long>(counter->deliveries()));
            networkReply->deleteLater();
            callbackMs = elapsed.nsecsElapsed() / 1e6;
            loop.quit();
        });
    } else {
        HttpLayer::Settings settings;
        if (unguarded) {
            settings.pieces.minAverageBytes = 0;
            settings.pieces.readAheadBytes = 0;
        }
        methods = HttpLayer::wrapMethodWith(settings);
        methods.get(url, {}, {}, {},
                    [&](ResponsePointer response) {
                        status = response->status;
                        bodyBytes = response->body.size();
                        headerCount = response->headers.size();
                        cookieCount = response->cookies.size();
                        callbackMs = elapsed.nsecsElapsed() / 1e6;
            loop.quit();
                    },
                    {});
    }
    loop.exec();
    const double ms = elapsed.nsecsElapsed() / 1e6;
    // Let the event loop settle so that a stall after the callback counts too.
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    stall.stop();
    if (!bare && !downloader)
        methods.remove();
    simpleDownloader.abortAll();
    shutdown(listening, SHUT_RDWR); // wakes the server's accept
    serving.join();
    close(listening);

    const std::string pieces = shape == "chunks"  ? " in chunks of " + std::to_string(chunk)
                               : shape == "flood" ? " in chunks of " + std::to_string(chunk) + " after 1 MiB in 64 KiB chunks"
                               : bytesPerSecond > 0 ? " in pieces of " + std::to_string(chunk)
                                                    : std::string();
    const std::string pace =
        bytesPerSecond > 0 ? " at " + std::to_string(bytesPerSecond / 1024) + " KiB/s" : std::string();
    std::printf("%s %ld%s%s through %s: status %d, %zu body bytes, %zu headers, %zu cookies\n", shape.c_str(), count,
                pieces.c_str(), pace.c_str(),
                bare         ? "QNetworkAccessManager"
                : downloader ? "SimpleDownloader"
                : unguarded  ? "HttpLayer, pieces not judged"
                             : "HttpLayer",
                status, bodyBytes, headerCount, cookieCount);
    std::printf("callback after %.0f ms, its loop back after %.0f ms; longest event-loop stall %lld ms; peak memory "
                "%.0f MiB (%.0f MiB before the request, the server's prebuilt %.1f MiB reply included)\n",
                callbackMs, ms, static_cast<long long>(stall.longestMs()), peakRssMiB(), baseline, reply.size() / 1048576.0);
    return 0;
}
