// SimpleDownloader against a real server: its three attempts, which
// redirects it follows and where, its transfer time-out and abortAll.
#include "piecetesthelpers.h"
#include "simpledownloader.h"
#include "testserver.h"
#include "throwawaycert.h"
#include "transporttesthelpers.h"

#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QtTest>

#include <time.h>

Q_DECLARE_METATYPE(TestReply)
Q_DECLARE_METATYPE(PieceLimits)

namespace {

constexpr int kWaitMs = 10000;

qint64 processCpuMs()
{
    timespec now = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

struct Result
{
    int calls = 0;
    QByteArray body;
};

} // namespace

class SimpleDownloaderTest : public QObject
{
    Q_OBJECT

    TestServer *server = nullptr;

    // Downloads url and waits for the callback; a second callback would show
    // in calls after the barrier request.
    Result download(SimpleDownloader &downloader, const QString &url)
    {
        auto result = std::make_shared<Result>();
        downloader.get(url, [result](const QByteArray &body) {
            ++result->calls;
            result->body = body;
        });
        // The callers check the outcome: a missing callback shows as calls == 0.
        (void)QTest::qWaitFor([&]() { return result->calls > 0; }, kWaitMs);
        auto barrier = std::make_shared<int>(0);
        downloader.get(server->url("/barrier").toString(), [barrier](const QByteArray &) { ++*barrier; });
        (void)QTest::qWaitFor([&]() { return *barrier > 0; }, kWaitMs);
        return *result;
    }

private slots:
    void init()
    {
        server = new TestServer(this);
        QVERIFY(server->start());
        server->on("/barrier", TestReply::ok("b"));
    }

    void cleanup()
    {
        delete server;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void attemptsAndRedirects_data()
    {
        QTest::addColumn<QString>("script"); // path>reply;... of the paths this row serves
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("requested"); // paths requested, in order

        QTest::newRow("302 twice, then 200") << "/r1>302 /r2;/r2>302 /r3;/r3>200 third" << QByteArray("third")
                                             << "/r1 /r2 /r3";
        QTest::newRow("302 three times: gives up") << "/r1>302 /r2;/r2>302 /r3;/r3>302 /r4;/r4>200 never"
                                                   << QByteArray() << "/r1 /r2 /r3";
        QTest::newRow("301 relative target") << "/dir/a>301 b;/dir/b>200 resolved" << QByteArray("resolved")
                                             << "/dir/a /dir/b";
        QTest::newRow("404 retried, then empty") << "/r1>404 gone" << QByteArray() << "/r1 /r1 /r1";
        QTest::newRow("500 then 200") << "/r1>500 x,200 second" << QByteArray("second") << "/r1 /r1";
        QTest::newRow("200 empty body") << "/r1>200 " << QByteArray() << "/r1";
        for (const char *status : {"303", "304", "307", "308"})
            QTest::newRow(QByteArray(status).append(" not followed").constData())
                << QStringLiteral("/r1>%1 /r2;/r2>200 followed").arg(status)
                << (QByteArray(status) == "304" ? QByteArray() : QByteArray("moved")) << "/r1";
        QTest::newRow("302 without Location: retried") << "/r1>302" << QByteArray() << "/r1 /r1 /r1";
        QTest::newRow("redirect to another scheme refused") << "/r1>302 ftp://127.0.0.1/x" << QByteArray() << "/r1";
    }
    void attemptsAndRedirects()
    {
        QFETCH(QString, script);
        QFETCH(QByteArray, body);
        QFETCH(QString, requested);
        // Each path answers its replies in turn, the last one again and again.
        for (const QString &entry : script.split(QLatin1Char(';'))) {
            const QStringList parts = entry.split(QLatin1Char('>'));
            const QStringList replies = parts.at(1).split(QLatin1Char(','));
            auto served = std::make_shared<int>(0);
            server->on(parts.at(0).toUtf8(), [replies, served](const TestRequest &) {
                const QString answer = replies.at(qMin(*served, replies.size() - 1));
                ++*served;
                const int space = answer.indexOf(QLatin1Char(' '));
                const int status = answer.left(space < 0 ? answer.size() : space).toInt();
                const QByteArray rest = space < 0 ? QByteArray() : answer.mid(space + 1).toUtf8();
                if (status >= 300 && status < 400)
                    return TestReply::redirect(status, space < 0 ? QByteArray() : rest);
                return TestReply::withStatus(status, rest);
            });
        }
        SimpleDownloader downloader;
        const Result result = download(downloader, server->url(script.section(QLatin1Char('>'), 0, 0)).toString());

        QCOMPARE(result.calls, 1);
        QCOMPARE(result.body, body);
        QStringList paths;
        for (const auto &r : server->requests())
            if (r.path != "/barrier")
                paths << QString::fromUtf8(r.path);
        QCOMPARE(paths.join(QLatin1Char(' ')), requested);
    }

    void httpsNeverRedirectsToHttp()
    {
        const ThrowawayCert cert = ThrowawayCert::make();
        const QSslConfiguration original = cert.trustByDefault();

        TestServer tls;
        tls.setTls(cert.certificate, cert.key);
        QVERIFY(tls.start());
        server->on("/plain", TestReply::ok("downgraded"));
        tls.on("/down", TestReply::redirect(302, server->url("/plain").toEncoded()));
        tls.on("/up", TestReply::redirect(302, tls.url("/safe").toEncoded()));
        tls.on("/safe", TestReply::ok("safe"));

        SimpleDownloader downloader;
        const Result down = download(downloader, tls.url("/down").toString());
        const Result up = download(downloader, tls.url("/up").toString());
        // The process-wide manager would keep this TLS connection alive until
        // exit, where Qt's teardown of it can leave TLS state unfreed. It
        // lives on the downloaders' thread.
        QNetworkAccessManager *manager = SimpleDownloader::sharedNetworkManager();
        QMetaObject::invokeMethod(manager, [manager]() { manager->clearConnectionCache(); },
                                  Qt::BlockingQueuedConnection);
        QSslConfiguration::setDefaultConfiguration(original);

        QCOMPARE(down.calls, 1);
        QCOMPARE(down.body, QByteArray());
        QCOMPARE(server->count("/plain"), 0);
        QCOMPARE(up.body, QByteArray("safe"));
    }

    void untrustedCertificateGivesNothing()
    {
        const ThrowawayCert cert = ThrowawayCert::make();
        TestServer tls;
        tls.setTls(cert.certificate, cert.key);
        QVERIFY(tls.start());
        tls.on("/x", TestReply::ok("must not arrive"));
        SimpleDownloader downloader;
        const Result result = download(downloader, tls.url("/x").toString());
        QCOMPARE(result.calls, 1);
        QCOMPARE(result.body, QByteArray());
        QCOMPARE(tls.count("/x"), 0);
    }

    void firstUrlOtherThanWebIsRefused_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("local file") << "file";
        QTest::newRow("data") << "data";
        QTest::newRow("ftp") << "ftp";
    }

    void firstUrlOtherThanWebIsRefused()
    {
        QFETCH(QString, scheme);
        QTemporaryDir dir;
        QFile secret(dir.filePath(QStringLiteral("secret")));
        QVERIFY(secret.open(QIODevice::WriteOnly) && secret.write("private") == 7);
        secret.close();
        const QString url = scheme == QLatin1String("file") ? QUrl::fromLocalFile(secret.fileName()).toString()
                            : scheme == QLatin1String("data") ? QStringLiteral("data:text/plain,private")
                                                              : QStringLiteral("ftp://127.0.0.1/secret");
        SimpleDownloader downloader;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^download refused, not an http or https URL:")));
        const Result result = download(downloader, url);
        QCOMPARE(result.calls, 1);
        QCOMPARE(result.body, QByteArray());
    }

    void silentServerTimesOutEachAttempt()
    {
        server->on("/silent", TestReply::withMode(TestReply::Mode::Withhold));
        SimpleDownloader downloader;
        downloader.setTransferTimeout(200);
        const Result result = download(downloader, server->url("/silent").toString());
        QCOMPARE(result.calls, 1);
        QCOMPARE(result.body, QByteArray());
        QCOMPARE(server->count("/silent"), SimpleDownloader::maxAttempts);
    }

    // Bytes must keep coming at a rate, not merely now and then: a host that
    // trickles cannot hold a download open, and gets no further attempt. The
    // host paces its chunks from a thread of its own, as a link brings them:
    // a host on this thread sends only while this thread's event loop runs,
    // so a busy machine that held the loop for a window would have held the
    // honest host's bytes back too.
    void tricklingDownloadEnds_data()
    {
        QTest::addColumn<int>("chunkSize");
        QTest::addColumn<int>("bytesPerSecond");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("delivered");
        // A minute of it: the first window ends it, however late it is judged.
        QTest::newRow("ten bytes every 100 ms") << 10 << 100 << 6000 << false;
        // Twenty times what a window asks for, over two and a half windows.
        QTest::newRow("a kilobyte every 50 ms") << 1024 << 20 * 1024 << 50 * 1024 << true;
    }
    void tricklingDownloadEnds()
    {
        QFETCH(int, chunkSize);
        QFETCH(int, bytesPerSecond);
        QFETCH(int, bytes);
        QFETCH(bool, delivered);
        StreamingServer::Body body;
        body.runs = {{bytes, chunkSize}};
        body.bytesPerSecond = bytesPerSecond;
        StreamingServer trickle(body);
        QVERIFY(trickle.start());
        SimpleDownloader downloader;
        downloader.setTrickleWindow(1000);
        // The trickle rule ended it, not the transfer's time-out.
        if (!delivered)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^download stopped, fewer than 1024 bytes in its "
                                                                   "last window")));

        const Result result = download(downloader, trickle.url());
        QCOMPARE(result.calls, 1);
        QCOMPARE(result.body, delivered ? streamedBytes(body) : QByteArray());
        QCOMPARE(trickle.requests(), 1);
    }

    void userAgentAskedForEveryAttempt()
    {
        int asked = 0;
        SimpleDownloader::setUserAgentSource([&asked]() { return QStringLiteral("Nubilo/test %1").arg(++asked); });
        server->on("/ua", TestReply::redirect(302, "/ua2"));
        server->on("/ua2", TestReply::ok("x"));
        SimpleDownloader downloader;
        download(downloader, server->url("/ua").toString());
        SimpleDownloader::setUserAgentSource(nullptr);
        QCOMPARE(server->requests().at(0).header("User-Agent"), QByteArray("Nubilo/test 1"));
        QCOMPARE(server->requests().at(1).header("User-Agent"), QByteArray("Nubilo/test 2"));
        QVERIFY(!server->requests().at(0).hasHeader("Cookie"));
    }

    void userAgentWithControlCharactersIsNeverSent()
    {
        SimpleDownloader::setUserAgentSource([]() { return QStringLiteral("Nubilo\r\nX-Injected: 1"); });
        server->on("/ua", TestReply::ok("x"));
        SimpleDownloader downloader;
        QTest::ignoreMessage(QtWarningMsg, "download refused, a control character in header: User-Agent");
        auto result = std::make_shared<Result>();
        downloader.get(server->url("/ua").toString(), [result](const QByteArray &body) {
            ++result->calls;
            result->body = body;
        });
        SimpleDownloader::setUserAgentSource(nullptr);
        QCOMPARE(result->calls, 0); // never inside the call
        QTRY_COMPARE_WITH_TIMEOUT(result->calls, 1, kWaitMs);
        QCOMPARE(result->body, QByteArray());
        QCOMPARE(server->count("/ua"), 0);
    }

    // The downloader offers gzip and deflate and inflates them itself: every
    // gzip member, deflate zlib-wrapped or raw. A body in a coding not offered
    // ends the request (asking again would bring the same); a coded stream
    // that is broken or ends before its end fails its attempt, like a broken
    // transfer.
    void codedRepliesAreInflated_data()
    {
        QTest::addColumn<TestReply>("reply");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("attempts");
        const QByteArray text = QByteArray("a body worth packing, ").repeated(200);
        const QByteArray packed = pack(Packing::Gzip, text);
        QTest::newRow("gzip") << TestReply::gzipped(text) << text << 1;
        QByteArray members, whole;
        for (int i = 0; i < 4; ++i) {
            const QByteArray part =
                QByteArray("cover part ").append(char('0' + i)).append(", ").repeated(200 * 1024).left(2 << 20);
            members += pack(Packing::Gzip, part);
            whole += part;
        }
        QTest::newRow("gzip, four members") << TestReply::coded("gzip", members) << whole << 1;
        QTest::newRow("deflate, zlib-wrapped") << TestReply::coded("deflate", pack(Packing::Zlib, text)) << text << 1;
        QTest::newRow("deflate, raw") << TestReply::coded("deflate", pack(Packing::RawDeflate, text)) << text << 1;
        QTest::newRow("identity") << TestReply::coded("identity", text) << text << 1;
        QTest::newRow("x-gzip, the older name") << TestReply::coded("x-gzip", packed) << text << 1;
        TestReply gone = TestReply::gzipped("no such cover");
        gone.status = 404;
        QTest::newRow("404") << gone << QByteArray() << SimpleDownloader::maxAttempts;
        // 128 MiB of zeros pack into about 128 KiB.
        QTest::newRow("bomb beyond the default bound")
            << TestReply::gzipped(QByteArray(128 << 20, '\0')) << QByteArray() << 1;

        QTest::newRow("br") << TestReply::coded("br", text) << QByteArray() << 1;
        QTest::newRow("compress") << TestReply::coded("compress", text) << QByteArray() << 1;
        QTest::newRow("gzip, gzip") << TestReply::coded("gzip, gzip", pack(Packing::Gzip, packed)) << QByteArray()
                                    << 1;

        TestReply cut = TestReply::withMode(TestReply::Mode::Cut, members);
        cut.header("Content-Encoding", "gzip");
        cut.cutAfter = members.size() / 2;
        QTest::newRow("gzip cut at half its announced length") << cut << QByteArray() << SimpleDownloader::maxAttempts;
        TestReply endsEarly = TestReply::coded("gzip", packed.left(packed.size() - 4));
        endsEarly.announceLength = false; // ends where the server closes
        QTest::newRow("gzip stream ending before its end") << endsEarly << QByteArray()
                                                           << SimpleDownloader::maxAttempts;
        QByteArray broken = packed;
        broken[broken.size() / 2] = char(broken[broken.size() / 2] ^ 0x55);
        QTest::newRow("gzip stream broken") << TestReply::coded("gzip", broken) << QByteArray()
                                            << SimpleDownloader::maxAttempts;
    }
    void codedRepliesAreInflated()
    {
        QFETCH(TestReply, reply);
        QFETCH(QByteArray, body);
        QFETCH(int, attempts);
        server->on("/packed", reply);
        SimpleDownloader downloader;
        const Result result = download(downloader, server->url("/packed").toString());
        QCOMPARE(server->requests().at(0).header("Accept-Encoding"), QByteArray("gzip, deflate"));
        QCOMPARE(result.calls, 1);
        QCOMPARE(result.body, body);
        QCOMPARE(server->count("/packed"), attempts);
    }

    // A small coded body that inflates far beyond the bound (covers, the
    // update document) ends with nothing at the bound, on its first attempt:
    // memory never holds much more than the bound, and it ends after a few
    // seconds of CPU at most, not after inflating it all.
    void compressionBombEndsAtTheBound_data()
    {
        addCompressionBombRows();
    }
    void compressionBombEndsAtTheBound()
    {
        QFETCH(QByteArray, contentEncoding);
        QFETCH(QByteArray, coded);
        server->on("/bomb", TestReply::coded(contentEncoding, coded));
        SimpleDownloader downloader;
        auto result = std::make_shared<Result>();

        ResidentMemoryWatch memory;
        const qint64 cpuStartMs = processCpuMs();
        downloader.get(server->url("/bomb").toString(), [result](const QByteArray &body) {
            ++result->calls;
            result->body = body;
        });
        const bool ended = QTest::qWaitFor([&]() { return result->calls > 0; }, 300000);
        const qint64 cpuMs = processCpuMs() - cpuStartMs;
        const qint64 grownMiB = memory.peakGrowthMiB();

        qInfo("peak memory grew by %lld MiB; ended after %lld ms of CPU", grownMiB, cpuMs);
        QVERIFY(ended);
        QCOMPARE(result->body, QByteArray());
        QCOMPARE(server->count("/bomb"), 1);
        // The bound is 64 MiB; an inflated GiB would show many times that.
        QVERIFY2(grownMiB < 300, qPrintable(QStringLiteral("grew by %1 MiB").arg(grownMiB)));
        QVERIFY2(cpuMs < 20000, qPrintable(QStringLiteral("took %1 ms of CPU").arg(cpuMs)));
    }

    // A body beyond the caller's bound stops the download as soon as the
    // reply announces or brings more, with no further attempt.
    void bodyBeyondTheBoundStopsAtOnce_data()
    {
        QTest::addColumn<TestReply>("reply");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("at the bound") << TestReply::ok(QByteArray(1000, 'a')) << QByteArray(1000, 'a');
        QTest::newRow("announced beyond, then silence")
            << TestReply::withMode(TestReply::Mode::HeadersOnly, QByteArray(1001, 'b')) << QByteArray();
        // Far more than the bound, slowly: only stopping early ends it in time.
        TestReply slow = TestReply::withMode(TestReply::Mode::Chunked, QByteArray(1 << 20, 'c'));
        slow.chunkSize = 512;
        slow.chunkIntervalMs = 20;
        QTest::newRow("chunked beyond") << slow << QByteArray();
        // 64 KiB of zeros pack into about a hundred bytes: the inflated bytes count.
        QTest::newRow("inflating beyond") << TestReply::gzipped(QByteArray(64 * 1024, '\0')) << QByteArray();
    }
    void bodyBeyondTheBoundStopsAtOnce()
    {
        QFETCH(TestReply, reply);
        QFETCH(QByteArray, body);
        server->on("/bounded", reply);
        SimpleDownloader downloader;
        auto result = std::make_shared<Result>();
        downloader.getAtMost(server->url("/bounded").toString(), 1000, [result](const QByteArray &data) {
            ++result->calls;
            result->body = data;
        });
        QTRY_COMPARE_WITH_TIMEOUT(result->calls, 1, kWaitMs);
        QCOMPARE(result->body, body);
        download(downloader, server->url("/barrier").toString());
        QCOMPARE(result->calls, 1);
        QCOMPARE(server->count("/bounded"), 1);
    }

    // Each piece of a body costs Qt a queued call, so a body is judged by how
    // many pieces it brings how quickly: a flood of tiny chunks is stopped
    // with no further attempt, while honest bodies come whole (chunks of
    // kilobytes, and a slow link's small pieces however long it runs).
    void piecesAreJudgedByTheirRate_data()
    {
        QTest::addColumn<TestReply>("reply");
        QTest::addColumn<PieceLimits>("limits");
        QTest::addColumn<bool>("whole");

        const auto chunked = [](int bytes, int chunkSize) {
            TestReply reply = TestReply::withMode(TestReply::Mode::Chunked, QByteArray(bytes, 'p'));
            reply.chunkSize = chunkSize;
            reply.chunkIntervalMs = -1; // all at once, as fast as the host can
            return reply;
        };
        QTest::newRow("one-byte chunk flood") << chunked(16 * 1024, 1) << PieceLimits::Real << false;
        QTest::newRow("64-byte chunk flood") << chunked(1 << 20, 64) << PieceLimits::Real << false;
        QTest::newRow("4 KiB chunks") << chunked(1 << 20, 4096) << PieceLimits::Real << true;
        // About 100 KiB/s in pieces of 200 bytes, with a length: many more
        // pieces than a window allows, but never many in one.
        TestReply slow = TestReply::withMode(TestReply::Mode::Paced, QByteArray(60000, 's'));
        slow.chunkSize = 200;
        slow.chunkIntervalMs = 2;
        QTest::newRow("slow link, 200-byte pieces") << slow << PieceLimits::ShortWindow << true;
        // Sixteen thousand one-byte pieces at a thousand a second.
        QTest::newRow("one-byte chunks, slowly") << chunked(16 * 1024, 1) << PieceLimits::ClockPerPiece << true;
    }
    void piecesAreJudgedByTheirRate()
    {
        QFETCH(TestReply, reply);
        QFETCH(PieceLimits, limits);
        QFETCH(bool, whole);
        server->on("/pieces", reply);
        SimpleDownloader downloader;
        downloader.setPieceLimits(pieceLimits(limits, downloader.pieceLimits()));
        const Result result = download(downloader, server->url("/pieces").toString());
        QCOMPARE(result.calls, 1);
        QCOMPARE(result.body, whole ? reply.body : QByteArray());
        QCOMPARE(server->count("/pieces"), 1);
    }

    // Bodies from a host that sends as fast as the loopback takes them, or at
    // a steady rate: pieces are judged by what they cost, whatever came before
    // and however late the window's thread handles the callback; a refused one
    // gets no further attempt. A row is judged by the work Qt's network thread
    // did for it, against a reference measured in the same run, and by memory;
    // the CPU time the process spent on it is only printed.
    void streamedPiecesAreJudgedByTheirCost_data()
    {
        addStreamedPieceRows();
    }
    void streamedPiecesAreJudgedByTheirCost()
    {
        const StreamedCase row = StreamedCase::fetch();
        StreamingServer streaming(row.body);
        QVERIFY(streaming.start());
        SimpleDownloader downloader;
        const BusyEventLoop busyLoop(row.busy);
        auto result = std::make_shared<Result>();
        ResidentMemoryWatch memory;
        const qint64 cpuStartMs = processCpuMs();
        downloader.get(streaming.url(), [result](const QByteArray &data) {
            ++result->calls;
            result->body = data;
        });
        const bool ended = QTest::qWaitFor([&]() { return result->calls > 0; }, 300000);
        row.verifyCost(processCpuMs() - cpuStartMs, memory.peakGrowthMiB());
        QVERIFY(ended);
        QCOMPARE(result->body, row.whole ? streamedBytes(row.body) : QByteArray());
        QCOMPARE(streaming.requests(), 1);
        QCOMPARE(result->calls, 1);
    }

    // A body without a length, sent as fast as the loopback takes it, far
    // beyond the bound: Qt reads only a little ahead of the downloader, so the
    // request holds about its bound (Qt's buffers included) and stops at it,
    // for the installer's small bound as for the default one.
    void fastBodyWithoutLengthHoldsAboutTheBound_data()
    {
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<int>("peakMiB");
        // Beyond the bound, what the heap keeps free at its end and Qt's read
        // buffer (32 MiB in all): far under the whole GiB, however long the
        // downloader's thread waits for a CPU.
        QTest::newRow("default bound") << SimpleDownloader::defaultMaxBodyBytes << 64 + 32;
        QTest::newRow("installer's bound") << qint64(10 * 1000 * 1000) << 10 + 32;
    }
    void fastBodyWithoutLengthHoldsAboutTheBound()
    {
        QFETCH(qint64, bound);
        QFETCH(int, peakMiB);
        StreamingServer::Body body;
        body.runs = {{qint64(1) << 30, 64 * 1024}};
        StreamingServer streaming(body);
        QVERIFY(streaming.start());
        SimpleDownloader downloader;
        auto result = std::make_shared<Result>();
        ResidentMemoryWatch memory;
        const qint64 cpuStartMs = processCpuMs();
        downloader.getAtMost(streaming.url(), bound, [result](const QByteArray &data) {
            ++result->calls;
            result->body = data;
        });
        const bool ended = QTest::qWaitFor([&]() { return result->calls > 0; }, 300000);
        const qint64 cpuMs = processCpuMs() - cpuStartMs;
        const qint64 grownMiB = memory.peakGrowthMiB();
        qInfo("ended after %lld ms of CPU; peak memory grew by %lld MiB", cpuMs, grownMiB);
        QVERIFY(ended);
        QCOMPARE(result->body, QByteArray());
        QCOMPARE(streaming.requests(), 1);
        if (peakMemoryMeasurable())
            QVERIFY2(grownMiB < peakMiB, qPrintable(QStringLiteral("peak memory rose by %1 MiB").arg(grownMiB)));
        // Stopped at the bound, not once Qt had read the whole body.
        QVERIFY2(cpuMs < 20000, qPrintable(QStringLiteral("took %1 ms of CPU").arg(cpuMs)));
    }

    void downloadersShareOneManager()
    {
        SimpleDownloader first;
        QNetworkAccessManager *manager = SimpleDownloader::sharedNetworkManager();
        QVERIFY(manager);
        SimpleDownloader second;
        QCOMPARE(SimpleDownloader::sharedNetworkManager(), manager);
    }

    void abortAllEndsWithoutRetry()
    {
        server->on("/hold", TestReply::withMode(TestReply::Mode::Withhold));
        int calls = 0;
        {
            SimpleDownloader downloader;
            downloader.get(server->url("/hold").toString(), [&calls](const QByteArray &) { ++calls; });
            downloader.get(server->url("/hold").toString(), [&calls](const QByteArray &) { ++calls; });
            QTRY_COMPARE_WITH_TIMEOUT(server->count("/hold"), 2, kWaitMs);
            downloader.abortAll();
            downloader.get(server->url("/hold").toString(), [&calls](const QByteArray &) { ++calls; });
            QTRY_COMPARE_WITH_TIMEOUT(server->count("/hold"), 3, kWaitMs);
        } // the destructor aborts the third the same way
        SimpleDownloader other;
        download(other, server->url("/barrier").toString());
        QCOMPARE(server->count("/hold"), 3);
        QCOMPARE(calls, 0);
    }
};

QTEST_GUILESS_MAIN(SimpleDownloaderTest)
#include "tst_simpledownloader.moc"
