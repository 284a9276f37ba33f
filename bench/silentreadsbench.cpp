// What one reply that Qt reads before it says anything (a 401 or 407 with an
// endless body, endless interim answers, an endless header line) costs this
// process: its peak resident memory and the time until the request failed. A
// measurement, not a test; run each case in a fresh process:
//
//   nubilo_bench_silentreads STATUS SHAPE [tls] [post] [downloader] [CAP_MIB] [AS_LIMIT_MIB]
//
// STATUS is 401 or 407 (407: the server is the HTTP proxy of a plain-http
// request), SHAPE "mib" (chunks of 1 MiB), "length" (a Content-Length of
// 100 GB), "byte" (one-byte chunks), "continue" (endless 100 Continue) or
// "header" (a header line that never ends). "tls" serves it over TLS, "post"
// sends a POST through the HTTP layer, "downloader" fetches it with
// SimpleDownloader instead. The server stops after CAP_MIB of its answer
// (default 4096); AS_LIMIT_MIB caps the process's address space. Every half
// second the resident memory is printed; the run gives up after 60 s.

#include "hostileserver.h"
#include "httplayer.h"
#include "transporttesthelpers.h"
#include "simpledownloader.h"
#include "throwawaycert.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: %s STATUS SHAPE [tls] [post] [downloader] [CAP_MIB] [AS_LIMIT_MIB]\n", argv[0]);
        return 2;
    }
    const int status = args[1].toInt();
    const QString shapeName = args[2];
    const bool tls = args.contains(QStringLiteral("tls"));
    const bool post = args.contains(QStringLiteral("post"));
    const bool downloader = args.contains(QStringLiteral("downloader"));
    QList<qint64> numbers;
    for (int i = 3; i < args.size(); ++i) {
        bool ok = false;
        const qint64 n = args[i].toLongLong(&ok);
        if (ok)
            numbers << n;
    }
    const qint64 capMiB = numbers.value(0, 4096);
    if (numbers.size() > 1) {
        const rlimit limit{rlim_t(numbers[1]) << 20, rlim_t(numbers[1]) << 20};
        setrlimit(RLIMIT_AS, &limit);
    }
    HostileServer::Shape shape = HostileServer::Shape::MiBChunks;
    if (shapeName == QLatin1String("length"))
        shape = HostileServer::Shape::HugeLength;
    else if (shapeName == QLatin1String("byte"))
        shape = HostileServer::Shape::OneByteChunks;
    else if (shapeName == QLatin1String("continue"))
        shape = HostileServer::Shape::EndlessContinue;
    else if (shapeName == QLatin1String("header"))
        shape = HostileServer::Shape::EndlessHeader;

    const ThrowawayCert cert = ThrowawayCert::make();
    cert.trustByDefault();
    HostileServer server(status, shape, capMiB << 20);
    if (!(tls ? server.start(cert.certificate, cert.key) : server.start()))
        return 1;
    QString url = server.url(QStringLiteral("/hostile"));
    if (status == 407) {
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.port()));
        url = QStringLiteral("http://") + QLatin1String(ThrowawayCert::hostName) + QStringLiteral("/hostile");
    }

    const qint64 startKiB = statusKiB("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&]() {
        std::printf("  %.1f s: resident %lld MiB\n", clock.elapsed() / 1000.0, statusKiB("VmRSS:") / 1024);
        std::fflush(stdout);
    });
    sampler.start(500);
    const auto report = [&](const QString &result) {
        std::printf("%s: %s after %.2f s, peak resident %lld MiB (%lld MiB at start), server sent %lld MiB\n",
                    qPrintable(url), qPrintable(result), clock.elapsed() / 1000.0, statusKiB("VmHWM:") / 1024,
                    startKiB / 1024, server.mostSent() >> 20);
        std::fflush(stdout);
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    };
    QTimer::singleShot(60000, &app, [&]() { report(QStringLiteral("no end")); });

    Vaelstor::Http::Methods methods;
    std::unique_ptr<SimpleDownloader> simple;
    if (downloader) {
        simple.reset(new SimpleDownloader());
        simple->get(url, [&](const QByteArray &body) {
            report(QStringLiteral("downloader failed: %1").arg(body.isEmpty() ? "yes" : "no"));
        });
    } else {
        methods = Vaelstor::Http::Methods(HttpLayer::wrapMethod());
        const auto done = [&](Vaelstor::Http::ResponsePointer response) {
            report(QStringLiteral("status %1").arg(response->status));
        };
        if (post)
            methods.postWithData(url.toStdString(), {}, {}, "photo=1", done, {});
        else
            methods.get(url.toStdString(), {}, {}, {}, done, {});
    }
    const int code = app.exec();
    // Leaves without tearing the network down: a Qt thread may still be held.
    std::fflush(stdout);
    _exit(code);
}
