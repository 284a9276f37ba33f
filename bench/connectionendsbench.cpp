// How the ends of connections reach the program, against a raw server on a
// thread of its own (so its timing is not the client's event loop's). A
// measurement, not a test: it prints counts.
//
//   nubilo_bench_connectionends cut ANNOUNCED SENT [layer|downloader|bare] [RUNS] [TOGETHER]
//     Each reply is chunked, with one chunk announced as ANNOUNCED bytes of
//     which SENT come before the server closes. Prints how many of RUNS
//     requests (TOGETHER at a time) were delivered as whole: through the
//     HTTP layer, the simple downloader (which tries three times), or a bare
//     network access manager (Qt alone).
//   nubilo_bench_connectionends closing RUNS [TOGETHER] [POST_BYTES] [turn|silent|next]
//     Keep-alive replies, chunked; after each reply the server keeps the
//     connection, says "Connection: close" and closes it, or closes it
//     without a word, in turn (or, with "silent", closes every connection
//     without a word; with "next", closes every connection without a word
//     the moment the client sends anything more on it, unread). Every other
//     request is a POST of POST_BYTES (default 1000). Prints how many
//     requests failed, how many POSTs failed because Qt's blind second
//     sending was refused, how many requests the server received more than
//     once, and how many of those were POSTs.
//   nubilo_bench_connectionends postcost COUNT [POST_BYTES] [tls]
//     COUNT GETs, then COUNT POSTs of POST_BYTES (default 1000), one after
//     another through the HTTP layer against a server that keeps its
//     connections: wall and CPU time per request, the longest stall of the
//     layer's event loop, and the process's threads and open files before
//     and after; then COUNT POSTs through Qt alone, on one manager (kept
//     connections) and on a new manager each (new connections). With "tls",
//     over HTTPS (a server on the layer's thread).

#include "httplayer.h"
#include "rawserver.h"
#include "simpledownloader.h"
#include "testserver.h"
#include "throwawaycert.h"
#include "stallwatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

using namespace Vaelstor::Http;

namespace {

// POSTs that Qt would have sent again after their body went out whole
// without a reply, refused by the layer (its warning says so).
std::atomic<int> refusedResends{0};

int entriesOf(const char *folder)
{
    return int(QDir(QString::fromLatin1(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

double cpuSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// count GETs, then count POSTs, each sent once the one before has ended.
// Over TLS the server is a TestServer on this thread (a throwaway
// certificate, trusted for the run); otherwise a raw server on threads of
// its own.
int postCost(long count, long postBytes, bool tls)
{
    RawServer raw([](const QByteArray &target, int) {
        const QByteArray body = "{\"target\":\"" + target + "\"}";
        RawServer::Answer answer;
        answer.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\n\r\n" + body;
        return answer;
    });
    TestServer secure;
    if (tls) {
        const ThrowawayCert cert = ThrowawayCert::make();
        secure.setTls(cert.certificate, cert.key);
        cert.trustByDefault();
        if (!secure.start())
            return 1;
        secure.on("/list", TestReply::ok("{}"));
        secure.on("/commit", TestReply::ok("{}"));
    }
    if (!raw.listening())
        return 1;
    const auto urlOf = [&](const std::string &pathAndQuery) {
        return tls ? secure.url(QString::fromStdString(pathAndQuery)).toString().toStdString()
                   : raw.url(pathAndQuery);
    };
    Methods methods = HttpLayer::wrapMethod();
    const std::string data(size_t(postBytes), 'p');
    // The longest the layer's event loop went without serving a 1 ms timer.
    StallWatch stall;
    // Lets deferred deletions run and the server's threads of closed
    // connections end before threads and files are counted.
    const auto settle = []() {
        for (int i = 0; i < 100; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(5);
        }
    };
    // What each round sends: through the layer, or through Qt alone on one
    // manager (its connections kept) or on a manager of its own per POST.
    enum class Kind { LayerGet, LayerPost, BareKept, BareFresh };
    QNetworkAccessManager bare;
    const QByteArray bareBody = QByteArray::fromStdString(data);
    const auto run = [&](Kind kind, bool quiet) {
        QEventLoop loop;
        long done = 0, failed = 0;
        std::function<void()> next = [&]() {
            const std::string target =
                urlOf((kind == Kind::LayerGet ? "/list?run=" : "/commit?run=") + std::to_string(done));
            const auto ended = [&](bool ok) {
                failed += ok ? 0 : 1;
                if (++done < count)
                    next();
                else
                    loop.quit();
            };
            if (kind == Kind::LayerGet || kind == Kind::LayerPost) {
                const ResponseCallback callback = [ended](ResponsePointer response) {
                    ended(response->status == 200);
                };
                if (kind == Kind::LayerPost)
                    methods.postWithData(target, {}, {}, data, callback, {});
                else
                    methods.get(target, {}, {}, {}, callback, {});
                return;
            }
            QNetworkAccessManager *manager = kind == Kind::BareKept ? &bare : new QNetworkAccessManager();
            QNetworkReply *reply = manager->post(QNetworkRequest(QUrl(QString::fromStdString(target))), bareBody);
            QObject::connect(reply, &QNetworkReply::finished, [reply, manager, kind, ended]() {
                const bool ok = reply->error() == QNetworkReply::NoError;
                reply->deleteLater();
                if (kind == Kind::BareFresh)
                    manager->deleteLater();
                ended(ok);
            });
        };
        const double cpuStart = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        stall.start(1);
        next();
        loop.exec();
        stall.stop();
        if (quiet)
            return;
        const double wallUs = double(wall.nsecsElapsed()) / 1e3 / double(count);
        const double cpuUs = (cpuSeconds() - cpuStart) * 1e6 / double(count);
        const char *names[] = {"GETs through the layer", "POSTs through the layer",
                               "POSTs through Qt alone, connections kept",
                               "POSTs through Qt alone, a manager each"};
        std::printf("%ld %s: %.0f us wall, %.0f us CPU (whole process) each; longest event-loop stall %lld ms; "
                    "%ld failed\n",
                    count, names[int(kind)], wallUs, cpuUs, static_cast<long long>(stall.longestMs()), failed);
    };
    // One of each first, so that the layer's own threads and connections
    // exist before counting.
    count = std::max(1L, count);
    const long asked = count;
    count = 1;
    for (Kind kind : {Kind::LayerGet, Kind::LayerPost, Kind::BareKept, Kind::BareFresh})
        run(kind, true);
    settle();
    count = asked;
    const int threadsBefore = entriesOf("/proc/self/task"), filesBefore = entriesOf("/proc/self/fd");
    run(Kind::LayerGet, false);
    run(Kind::LayerPost, false);
    settle();
    std::printf("through the layer: threads %d before, %d after; open files %d before, %d after\n", threadsBefore,
                entriesOf("/proc/self/task"), filesBefore, entriesOf("/proc/self/fd"));
    run(Kind::BareKept, false);
    run(Kind::BareFresh, false);
    methods.remove();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Warnings stay on so that the refused blind resends can be counted;
    // nothing is printed.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtWarningMsg && message.contains(QLatin1String("would be sent again without a reply")))
            ++refusedResends;
    });
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "postcost")
        return postCost(argc > 2 ? std::atol(argv[2]) : 300, argc > 3 ? std::max(0L, std::atol(argv[3])) : 1000,
                        argc > 4 && std::strcmp(argv[4], "tls") == 0);
    if (mode != "cut" && mode != "closing") {
        std::fprintf(stderr,
                     "usage: %s cut ANNOUNCED SENT [layer|downloader|bare] [RUNS] [TOGETHER]\n"
                     "       %s closing RUNS [TOGETHER] [POST_BYTES] [turn|silent|next]\n"
                     "       %s postcost COUNT [POST_BYTES] [tls]\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    const bool cut = mode == "cut";
    const long announced = cut && argc > 2 ? std::atol(argv[2]) : 0;
    const long sent = cut && argc > 3 ? std::atol(argv[3]) : 0;
    const bool downloader = cut && argc > 4 && std::strcmp(argv[4], "downloader") == 0;
    const bool bare = cut && argc > 4 && std::strcmp(argv[4], "bare") == 0;
    QNetworkAccessManager manager;
    const long runs = std::max(1L, std::atol(argc > (cut ? 5 : 2) ? argv[cut ? 5 : 2] : "100"));
    const long together = std::max(1L, std::atol(argc > (cut ? 6 : 3) ? argv[cut ? 6 : 3] : "1"));
    const long postBytes = !cut && argc > 4 ? std::max(0L, std::atol(argv[4])) : 1000;
    const bool allSilent = !cut && argc > 5 && std::strcmp(argv[5], "silent") == 0;
    const bool onNext = !cut && argc > 5 && std::strcmp(argv[5], "next") == 0;

    RawServer server([&](const QByteArray &target, int n) {
        RawServer::Answer answer;
        if (cut) {
            answer.bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                           QByteArray::number(qlonglong(announced), 16) + "\r\n" + QByteArray(int(sent), 'c');
            answer.close = true;
            return answer;
        }
        // Kept, closed after "Connection: close", closed without a word, in turn.
        const int turn = onNext ? 0 : allSilent ? 2 : n % 3;
        const QByteArray body = "{\"target\":\"" + target + "\"}";
        answer.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" +
                       QByteArray(turn == 1 ? "Connection: close\r\n" : "") + "Transfer-Encoding: chunked\r\n\r\n" +
                       QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n";
        answer.close = turn != 0;
        answer.closeOnNext = onNext;
        return answer;
    });
    if (!server.listening())
        return 1;
    const std::string base = server.url("");

    Methods methods = HttpLayer::wrapMethod();
    SimpleDownloader simpleDownloader;
    QEventLoop loop;
    long started = 0, ended = 0, failed = 0, whole = 0;
    std::function<void()> startOne = [&]() {
        const long run = started++;
        const std::string id = std::to_string(run);
        const auto done = [&](bool ok, bool delivered) {
            ++ended;
            failed += ok ? 0 : 1;
            whole += delivered ? 1 : 0;
            if (started < runs)
                startOne();
            else if (ended == runs)
                loop.quit();
        };
        if (bare) {
            QNetworkRequest request(QUrl(QString::fromStdString(base + "/cut?run=" + id)));
            QNetworkReply *reply = manager.get(request);
            QObject::connect(reply, &QNetworkReply::finished, [reply, done]() {
                const bool ok = reply->error() == QNetworkReply::NoError;
                reply->deleteLater();
                done(ok, ok);
            });
            return;
        }
        if (downloader) {
            simpleDownloader.get(QString::fromStdString(base + "/cut?run=" + id),
                                 [done](const QByteArray &body) { done(!body.isEmpty(), !body.isEmpty()); });
            return;
        }
        const std::string query = "?run=" + id;
        const auto callback = [done](ResponsePointer response) {
            done(response->status == 200, response->status != 0);
        };
        if (!cut && run % 2 == 1)
            methods.postWithData(base + "/commit" + query, {}, {}, std::string(size_t(postBytes), 'p'), callback, {});
        else
            methods.get(base + (cut ? "/cut" : "/list") + query, {}, {}, {}, callback, {});
    };
    for (long i = 0; i < std::min(together, runs); ++i)
        startOne();
    loop.exec();

    methods.remove();

    if (cut) {
        const char *path = bare ? "QNetworkAccessManager" : downloader ? "SimpleDownloader" : "HttpLayer";
        std::printf("chunk of %ld bytes cut after %ld, through %s: %ld of %ld delivered as whole\n", announced, sent,
                    path, whole, runs);
        return 0;
    }
    long twice = 0, postsTwice = 0;
    for (const auto &entry : server.received()) {
        if (entry.second > 1) {
            ++twice;
            postsTwice += entry.first.rfind("/commit", 0) == 0 ? 1 : 0;
        }
    }
    const char *closingHow = allSilent ? "silently after its replies"
                             : onNext  ? "silently as the next request comes"
                                       : "in turn after its replies";
    std::printf("%ld requests (%ld at a time, every other a POST of %ld bytes) against a server closing its "
                "connections %s: %ld failed (%d of them POSTs refused a blind resend), %ld received more than once "
                "(%ld of them POSTs)\n",
                runs, together, postBytes, closingHow, failed, refusedResends.load(), twice,
                postsTwice);
    return 0;
}
