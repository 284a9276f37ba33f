// What the bound on bytes Qt reads before a reply's status does to honest
// requests, and what it holds floods to. A measurement, not a test:
//
//   nubilo_bench_silentmix honest [tls] [proxy] [SECONDS] [BURNERS]
//   nubilo_bench_silentmix flood [tls] [SECONDS] [BURNERS]
//   nubilo_bench_silentmix four [byte] [ROUNDS] [BURNERS]
//
// honest: requests answered only after 8 s (three through the HTTP layer, one
// through the downloader, sent again as each is answered) beside an honest
// mix through the same layer (four at a time) and the downloader, from the
// same server: short answers on new connections, 16 MiB bodies in 4 KiB
// chunks, 401s with bodies, 1 MiB in 256-byte and 4 MiB in 1 KiB chunks
// (with a length instead through the proxy); prints how many requests of each
// kind failed (any failure of a slow request is a request the bound stopped).
// tls: everything over TLS; proxy: everything through an HTTP proxy that asks
// for credentials first.
// flood: the same slow requests to one server while another floods (a 401
// with an endless body in 1 MiB chunks, asked again as each request ends)
// through another layer; prints slow requests failed, floods ended, and the
// peak growth of the resident memory.
// four: four floods at once (three layers and the downloader), ROUNDS times;
// byte: one-byte chunks instead of 1 MiB ones; prints each round's peak
// growth. BURNERS threads spin beside every case.

#include "authproxy.h"
#include "hostileserver.h"
#include "httplayer.h"
#include "simpledownloader.h"
#include "testserver.h"
#include "throwawaycert.h"
#include "transporttesthelpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

using Vaelstor::Http::Methods;
using Vaelstor::Http::ResponsePointer;

namespace {

struct Tally
{
    int ok = 0;
    int failed = 0;
};

std::atomic<bool> burning{true};

void burn(int burners, std::vector<std::thread> *threads)
{
    for (int i = 0; i < burners; ++i)
        threads->emplace_back([]() {
            volatile unsigned long spin = 0;
            while (burning.load(std::memory_order_relaxed))
                spin = spin + 1;
        });
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

int numberArg(const QStringList &args, int index, int fallback)
{
    int seen = 0;
    for (int i = 2; i < args.size(); ++i) {
        bool ok = false;
        const int n = args[i].toInt(&ok);
        if (ok && seen++ == index)
            return n;
    }
    return fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ndefault.warning=false"));
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    const bool tls = args.contains(QStringLiteral("tls"));
    const bool proxy = args.contains(QStringLiteral("proxy"));
    const ThrowawayCert cert = ThrowawayCert::make();
    cert.trustByDefault();
    std::vector<std::thread> burners;

    if (mode == QLatin1String("honest") || mode == QLatin1String("flood")) {
        const int seconds = numberArg(args, 0, mode == QLatin1String("honest") ? 60 : 20);
        burn(numberArg(args, 1, 0), &burners);
        TestServer server;
        if (tls)
            server.setTls(cert.certificate, cert.key);
        if (!server.start())
            return 1;
        TestReply late = TestReply::ok("late");
        late.mode = TestReply::Mode::Delay;
        late.delayMs = 8000;
        server.on("/late", late);
        TestReply shortAnswer = TestReply::ok("short");
        shortAnswer.closing = TestReply::Closing::Announced;
        server.on("/short", shortAnswer);
        // Through the proxy, bodies carry their length (it passes on a body
        // without one only once its origin closes).
        const auto chunked = [proxy](int bytes, int chunk) {
            if (proxy)
                return TestReply::ok(QByteArray(bytes, 'b'));
            TestReply reply = TestReply::withMode(TestReply::Mode::Chunked, QByteArray(bytes, 'b'));
            reply.chunkSize = chunk;
            reply.chunkIntervalMs = -1;
            return reply;
        };
        server.on("/big", chunked(16 << 20, 4096));
        server.on("/records", chunked(1 << 20, 256));
        server.on("/kib", chunked(4 << 20, 1024));
        server.on("/deny", TestReply::withStatus(401, QByteArray(8192, 'd')));
        std::unique_ptr<AuthProxy> authProxy;
        QString base = server.baseUrl();
        if (proxy) {
            authProxy.reset(new AuthProxy("user", "secret", server.serverPort()));
            if (!authProxy->start())
                return 1;
            QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                                             authProxy->serverPort(), QStringLiteral("user"),
                                                             QStringLiteral("secret")));
            base = (tls ? QStringLiteral("https://") : QStringLiteral("http://")) +
                   QLatin1String(ThrowawayCert::hostName) + QLatin1Char(':') + QString::number(server.serverPort());
        }
        HostileServer hostile(401, HostileServer::Shape::MiBChunks, qint64(256) << 20);
        if (mode == QLatin1String("flood") && !(tls ? hostile.start(cert.certificate, cert.key) : hostile.start()))
            return 1;

        Methods layer = HttpLayer::wrapMethod();
        Methods floodLayer = HttpLayer::wrapMethod();
        SimpleDownloader downloader;
        Tally slow;
        Tally honest;
        Tally floods;
        QElapsedTimer clock;
        clock.start();
        const auto running = [&clock, seconds]() { return clock.elapsed() < seconds * 1000; };
        const std::string lateUrl = (base + QStringLiteral("/late")).toStdString();
        std::function<void()> slowLayer = [&]() {
            layer.get(lateUrl, {}, {}, {},
                      [&](ResponsePointer response) {
                          ++(response->status == 200 ? slow.ok : slow.failed);
                          if (running())
                              slowLayer();
                      },
                      {});
        };
        std::function<void()> slowDownload = [&]() {
            downloader.get(QString::fromStdString(lateUrl), [&](const QByteArray &body) {
                ++(body == "late" ? slow.ok : slow.failed);
                if (running())
                    slowDownload();
            });
        };
        for (int i = 0; i < 3; ++i)
            slowLayer();
        slowDownload();
        const QStringList paths{QStringLiteral("/short"), QStringLiteral("/big"),  QStringLiteral("/deny"),
                                QStringLiteral("/short"), QStringLiteral("/records"), QStringLiteral("/short"),
                                QStringLiteral("/kib")};
        int turn = 0;
        std::function<void()> mix = [&]() {
            const QString path = paths[turn++ % paths.size()];
            const int expected = path == QLatin1String("/deny") ? 401 : 200;
            layer.get((base + path).toStdString(), {}, {}, {},
                      [&, expected](ResponsePointer response) {
                          ++(response->status == expected ? honest.ok : honest.failed);
                          if (running())
                              mix();
                      },
                      {});
        };
        std::function<void()> bigDownload = [&]() {
            downloader.get(base + QStringLiteral("/big"), [&](const QByteArray &body) {
                ++(body.size() == (16 << 20) ? honest.ok : honest.failed);
                if (running())
                    bigDownload();
            });
        };
        std::function<void()> flood = [&]() {
            floodLayer.get(hostile.url(QStringLiteral("/hostile")).toStdString(), {}, {}, {},
                           [&](ResponsePointer response) {
                               ++(response->status == 0 ? floods.ok : floods.failed);
                               if (running())
                                   flood();
                           },
                           {});
        };
        resetPeak();
        const qint64 startKiB = statusKiB("VmRSS:");
        if (mode == QLatin1String("honest")) {
            for (int i = 0; i < 4; ++i)
                mix();
            bigDownload();
        } else {
            flood();
        }
        QTimer done;
        QObject::connect(&done, &QTimer::timeout, &app, [&]() {
            if (clock.elapsed() > (seconds + 40) * 1000)
                app.quit();
        });
        done.start(200);
        // Runs until the last answers came in (or 40 s after the end).
        QTimer quiet;
        QObject::connect(&quiet, &QTimer::timeout, &app, [&]() {
            if (!running() && slow.ok + slow.failed >= 4 && clock.elapsed() > (seconds + 10) * 1000)
                app.quit();
        });
        quiet.start(200);
        app.exec();
        std::printf("%s%s%s, %d s: slow requests answered %d, stopped or failed %d; honest requests %d, failed %d",
                    qPrintable(mode), tls ? " tls" : "", proxy ? " proxy" : "", seconds, slow.ok, slow.failed, honest.ok,
                    honest.failed);
        if (mode == QLatin1String("flood"))
            std::printf("; floods ended with status 0: %d (other: %d), peak growth %lld MiB", floods.ok, floods.failed,
                        (statusKiB("VmHWM:") - startKiB) / 1024);
        std::printf("\n");
    } else if (mode == QLatin1String("four")) {
        const bool byte = args.contains(QStringLiteral("byte"));
        const int rounds = numberArg(args, 0, 5);
        burn(numberArg(args, 1, 0), &burners);
        for (int round = 0; round < rounds; ++round) {
            HostileServer server(401, byte ? HostileServer::Shape::OneByteChunks : HostileServer::Shape::MiBChunks,
                                 qint64(1024) << 20);
            if (!server.start())
                return 1;
            const std::string url = server.url(QStringLiteral("/hostile")).toStdString();
            std::vector<Methods> layers{HttpLayer::wrapMethod(), HttpLayer::wrapMethod(), HttpLayer::wrapMethod()};
            SimpleDownloader downloader;
            resetPeak();
            const qint64 startKiB = statusKiB("VmRSS:");
            int ended = 0;
            QElapsedTimer clock;
            clock.start();
            for (Methods &layer : layers)
                layer.get(url, {}, {}, {}, [&](ResponsePointer) { ++ended; }, {});
            downloader.get(QString::fromStdString(url), [&](const QByteArray &) { ++ended; });
            while (ended < 4 && clock.elapsed() < 120000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            std::printf("four floods%s, round %d: %d ended after %.2f s, peak growth %lld MiB, most sent %lld MiB\n",
                        byte ? " (one-byte chunks)" : "", round + 1, ended, clock.elapsed() / 1000.0,
                        (statusKiB("VmHWM:") - startKiB) / 1024, server.mostSent() >> 20);
            std::fflush(stdout);
            for (Methods &layer : layers)
                layer.remove();
        }
    } else {
        std::fprintf(stderr, "usage: %s honest|flood|four ...\n", argv[0]);
        return 2;
    }
    burning = false;
    for (std::thread &thread : burners)
        thread.join();
    std::fflush(stdout);
    _exit(0);
}
