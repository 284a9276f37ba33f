// What Qt reads of a reply before the reply says anything (a 401 or 407 with
// its body, interim 100 answers, a header block that never ends) is bounded:
// such a reply fails, through the HTTP layer (status 0) and through the
// simple downloader (an empty body), before the process holds much more than
// a few MiB for it, several of them at once stay bounded together (also while
// the thread that owns them is busy), and the layer's next request goes
// through. Each connection answers for its own bytes: honest traffic beside a
// reply that waits silently does not stop it, nor does another host's flood.
#include "blockserver.h"
#include "hostileserver.h"
#include "httplayer.h"
#include "piecetesthelpers.h"
#include "silentreplywatch.h"
#include "simpledownloader.h"
#include "testserver.h"
#include "throwawaycert.h"
#include "transporttesthelpers.h"

#include <QNetworkProxy>
#include <QtTest>

#include <malloc.h>

#include <memory>

using namespace Vaelstor::Http;
using Shape = HostileServer::Shape;

namespace {

// Generous: before the fix a row reads its whole capped answer first.
constexpr int kWaitMs = 180000;
// Well below what the rows reach unbounded (hundreds of MiB and more), and
// twice what they reach bounded (one-byte chunks cost Qt the most).
constexpr qint64 kMaxGrowthMiB = 64;
constexpr qint64 kMiB = qint64(1) << 20;

// What the server may get out before the request fails. Qt parses a status
// line and headers a byte per read and small chunks a read each, far slower
// than it reads large pieces: unbounded, such a reply holds Qt's thread for
// the request's whole time-out without costing much memory.
qint64 maxSentBytes(HostileServer::Shape shape)
{
    const bool fast = shape == HostileServer::Shape::MiBChunks || shape == HostileServer::Shape::HugeLength;
    return (fast ? 160 : 24) * kMiB;
}

// Reaches the server whatever the target, as a proxy (Qt never sends a
// loopback address through one).
const QString proxiedUrl = QStringLiteral("http://") + QLatin1String(ThrowawayCert::hostName);

struct Downloaded
{
    int calls = 0;
    QByteArray body;
};

} // namespace

Q_DECLARE_METATYPE(HostileServer::Shape)

class SilentReadsTest : public QObject
{
    Q_OBJECT

    ThrowawayCert cert = ThrowawayCert::make();

    // The server of a row, and the URL its hostile answer comes from (through
    // it as a proxy for a 407).
    std::unique_ptr<HostileServer> serve(int status, Shape shape, bool tls, qint64 cap, QString *hostileUrl)
    {
        auto server = std::make_unique<HostileServer>(status, shape, cap);
        const bool started = tls ? server->start(cert.certificate, cert.key) : server->start();
        if (!started)
            return nullptr;
        if (status == 407) {
            QNetworkProxy::setApplicationProxy(
                QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server->port()));
            *hostileUrl = proxiedUrl + QStringLiteral("/hostile");
        } else {
            *hostileUrl = server->url(QStringLiteral("/hostile"));
        }
        return server;
    }

    TestServer honest;

    // The URL of an honest reply on another host, once the hostile server has
    // gone (a connection cut under Qt stays open, unread, and its server
    // would wait on it) and no proxy is set.
    std::string honestUrl(std::unique_ptr<HostileServer> *server)
    {
        server->reset();
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        return honest.url(QStringLiteral("/ok")).toString().toStdString();
    }

    static void addRows(bool withMethod)
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<Shape>("shape");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("post");
        QTest::addColumn<qint64>("cap");
        const qint64 large = 512 * kMiB;
        // One-byte chunks cost Qt about ten times their bytes as it holds
        // them, and it reads them slowly.
        const qint64 tiny = 24 * kMiB;
        const auto row = [withMethod](const char *name, int status, Shape shape, bool tls, bool post, qint64 cap) {
            if (post && !withMethod)
                return;
            QTest::newRow(name) << status << shape << tls << post << cap;
        };
        row("401, 1 MiB chunks, GET", 401, Shape::MiBChunks, false, false, large);
        row("401, 1 MiB chunks, POST", 401, Shape::MiBChunks, false, true, large);
        row("401, 1 MiB chunks, GET, TLS", 401, Shape::MiBChunks, true, false, large);
        row("401, 1 MiB chunks, POST, TLS", 401, Shape::MiBChunks, true, true, large);
        row("401, length of 100 GB, GET", 401, Shape::HugeLength, false, false, large);
        row("401, length of 100 GB, GET, TLS", 401, Shape::HugeLength, true, false, large);
        row("401, one-byte chunks, GET", 401, Shape::OneByteChunks, false, false, tiny);
        row("401, one-byte chunks, POST, TLS", 401, Shape::OneByteChunks, true, true, tiny);
        row("407, 1 MiB chunks, GET", 407, Shape::MiBChunks, false, false, large);
        row("407, 1 MiB chunks, POST", 407, Shape::MiBChunks, false, true, large);
        row("407, length of 100 GB, GET", 407, Shape::HugeLength, false, false, large);
        row("407, one-byte chunks, POST", 407, Shape::OneByteChunks, false, true, tiny);
        row("endless 100 Continue, POST", 0, Shape::EndlessContinue, false, true, 256 * kMiB);
        row("endless 100 Continue, GET, TLS", 0, Shape::EndlessContinue, true, false, 256 * kMiB);
        row("endless header line, GET", 0, Shape::EndlessHeader, false, false, 128 * kMiB);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(honest.start());
        honest.on("/ok", TestReply::ok("fine"));
    }
    void init()
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        // What an earlier row freed goes back first: memory the heaps kept
        // would serve a row's growth unseen.
        malloc_trim(0);
    }
    void cleanup() { QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy)); }

    // A busy machine parses more slowly than a host sends: a reply may reach
    // its time-out before the bound, with Qt's thread held in its pass over
    // the host's bytes. The time-out must end it all the same, and the layer
    // go on (the bound is set out of reach here).
    void timedOutReplyReadUnseenLeavesTheLayerFree()
    {
        QString hostileUrl;
        auto server = serve(401, Shape::OneByteChunks, false, 512 * kMiB, &hostileUrl);
        QVERIFY(server);
        HttpLayer::Settings settings;
        settings.inactivityTimeoutMs = 3000;
        settings.maxUnseenBytes = qint64(1) << 40;
        Methods methods = HttpLayer::wrapMethodWith(settings);

        const auto outcome = Outcome::make();
        methods.get(hostileUrl.toStdString(), {}, {}, {}, recordResponse(outcome), {});
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);
        QCOMPARE(outcome->responses.first()->status, 0);

        // The hostile server stays, still sending, while the layer goes on.
        const auto next = Outcome::make();
        methods.get(honest.url(QStringLiteral("/ok")).toString().toStdString(), {}, {}, {}, recordResponse(next), {});
        QTRY_COMPARE_WITH_TIMEOUT(next->responses.size(), 1, kWaitMs);
        QCOMPARE(next->responses.first()->status, 200);
        methods.remove();
    }

    // The same for the downloader, whose time-out is Qt's own: each attempt
    // that reaches it has its host's connections cut, so the attempts end and
    // the other downloads go on.
    void timedOutDownloadReadUnseenLeavesTheDownloaderFree()
    {
        QString hostileUrl;
        auto server = serve(401, Shape::OneByteChunks, false, 512 * kMiB, &hostileUrl);
        QVERIFY(server);
        SimpleDownloader::setMaxUnseenBytes(qint64(1) << 40);
        SimpleDownloader downloader;
        downloader.setTransferTimeout(6000);

        auto hostile = std::make_shared<Downloaded>();
        downloader.get(hostileUrl, [hostile](const QByteArray &body) {
            ++hostile->calls;
            hostile->body = body;
        });
        QTRY_COMPARE_WITH_TIMEOUT(hostile->calls, 1, kWaitMs);
        QVERIFY(hostile->body.isEmpty());

        // The hostile server stays, still sending.
        auto next = std::make_shared<Downloaded>();
        downloader.get(honest.url(QStringLiteral("/ok")).toString(), [next](const QByteArray &body) {
            ++next->calls;
            next->body = body;
        });
        QTRY_COMPARE_WITH_TIMEOUT(next->calls, 1, kWaitMs);
        SimpleDownloader::setMaxUnseenBytes(SilentReplyWatch::defaultMaxUnseenBytes);
        QCOMPARE(next->body, QByteArray("fine"));
    }

    void layerFailsAReplyReadUnseen_data() { addRows(true); }
    void layerFailsAReplyReadUnseen()
    {
        QFETCH(int, status);
        QFETCH(Shape, shape);
        QFETCH(bool, tls);
        QFETCH(bool, post);
        QFETCH(qint64, cap);
        const QSslConfiguration original = cert.trustByDefault();
        QString hostileUrl;
        auto server = serve(status, shape, tls, cap, &hostileUrl);
        QVERIFY(server);
        Methods methods = HttpLayer::wrapMethod();

        ResidentMemoryWatch memory;
        const auto outcome = Outcome::make();
        if (post)
            methods.postWithData(hostileUrl.toStdString(), {}, {}, "photo=1", recordResponse(outcome), {});
        else
            methods.get(hostileUrl.toStdString(), {}, {}, {}, recordResponse(outcome), {});
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);
        const qint64 growth = memory.peakGrowthMiB();

        qInfo() << "grew by" << growth << "MiB; the server sent" << server->mostSent() << "bytes";
        QCOMPARE(outcome->responses.first()->status, 0);
        // (The sanitizer's allocator keeps freed memory aside: the bytes the
        // host got out bound the reply there.)
        if (peakMemoryMeasurable())
            QVERIFY2(growth < kMaxGrowthMiB, qPrintable(QStringLiteral("grew by %1 MiB").arg(growth)));
        QVERIFY2(server->mostSent() < maxSentBytes(shape),
                 qPrintable(QStringLiteral("%1 bytes sent").arg(server->mostSent())));

        // The layer goes on.
        const auto next = Outcome::make();
        methods.get(honestUrl(&server), {}, {}, {}, recordResponse(next), {});
        QTRY_COMPARE_WITH_TIMEOUT(next->responses.size(), 1, kWaitMs);
        QCOMPARE(next->responses.first()->status, 200);
        QCOMPARE(next->responses.first()->body, std::string("fine"));
        methods.remove();
        QSslConfiguration::setDefaultConfiguration(original);
    }

    void downloaderFailsAReplyReadUnseen_data() { addRows(false); }
    void downloaderFailsAReplyReadUnseen()
    {
        QFETCH(int, status);
        QFETCH(Shape, shape);
        QFETCH(bool, tls);
        QFETCH(qint64, cap);
        const QSslConfiguration original = cert.trustByDefault();
        QString hostileUrl;
        auto server = serve(status, shape, tls, cap, &hostileUrl);
        QVERIFY(server);
        SimpleDownloader downloader;

        ResidentMemoryWatch memory;
        auto result = std::make_shared<Downloaded>();
        downloader.get(hostileUrl, [result](const QByteArray &body) {
            ++result->calls;
            result->body = body;
        });
        QTRY_COMPARE_WITH_TIMEOUT(result->calls, 1, kWaitMs);
        const qint64 growth = memory.peakGrowthMiB();

        qInfo() << "grew by" << growth << "MiB; the server sent" << server->mostSent() << "bytes";
        QVERIFY(result->body.isEmpty());
        // (The sanitizer's allocator keeps freed memory aside: the bytes the
        // host got out bound the reply there.)
        if (peakMemoryMeasurable())
            QVERIFY2(growth < kMaxGrowthMiB, qPrintable(QStringLiteral("grew by %1 MiB").arg(growth)));
        QVERIFY2(server->mostSent() < maxSentBytes(shape),
                 qPrintable(QStringLiteral("%1 bytes sent").arg(server->mostSent())));

        auto next = std::make_shared<Downloaded>();
        downloader.get(QString::fromStdString(honestUrl(&server)), [next](const QByteArray &body) {
            ++next->calls;
            next->body = body;
        });
        QTRY_COMPARE_WITH_TIMEOUT(next->calls, 1, kWaitMs);
        QCOMPARE(next->body, QByteArray("fine"));
        QSslConfiguration::setDefaultConfiguration(original);
    }

    // Honest traffic beside a reply that waits for its status never stops
    // it, however many bytes of it Qt reads that no reader gets (handshakes,
    // session tickets, bodies Qt reads before it reports): each connection
    // answers for its own bytes. The bound is lowered so that what such
    // traffic leaves unseen would reach it a few times over if it counted.
    void silentWaitOutlastsHonestTrafficBesideIt_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("bodyBytes");
        QTest::addColumn<int>("count");
        // A new TLS connection each (the server ends each after its answer).
        QTest::newRow("new TLS connections") << true << 200 << 16 << 200;
        // Qt reads a 401 whole before it reports.
        QTest::newRow("401s with bodies") << false << 401 << 8192 << 100;
    }
    void silentWaitOutlastsHonestTrafficBesideIt()
    {
        QFETCH(bool, tls);
        QFETCH(int, status);
        QFETCH(int, bodyBytes);
        QFETCH(int, count);
        TestServer slow;
        QVERIFY(slow.start());
        slow.on("/late", TestReply::withMode(TestReply::Mode::Withhold));
        TestServer busy;
        const QSslConfiguration original = cert.trustByDefault();
        const auto restore = qScopeGuard([&original]() { QSslConfiguration::setDefaultConfiguration(original); });
        if (tls)
            busy.setTls(cert.certificate, cert.key);
        QVERIFY(busy.start());
        TestReply answer = TestReply::withStatus(status, QByteArray(bodyBytes, 'h'));
        if (tls)
            answer.closing = TestReply::Closing::Announced;
        busy.on("/short", answer);
        HttpLayer::Settings settings;
        settings.inactivityTimeoutMs = 3600 * 1000;
        settings.trickleWindowMs = 3600 * 1000;
        settings.maxUnseenBytes = 256 * 1024;
        Methods methods = HttpLayer::wrapMethodWith(settings);

        const auto waited = Outcome::make();
        methods.get(slow.url(QStringLiteral("/late")).toString().toStdString(), {}, {}, {}, recordResponse(waited),
                    {});
        QTRY_COMPARE_WITH_TIMEOUT(slow.count("/late"), 1, kWaitMs);
        const auto shorts = Outcome::make();
        const std::string shortUrl = busy.url(QStringLiteral("/short")).toString().toStdString();
        for (int i = 0; i < count; ++i) {
            methods.get(shortUrl, {}, {}, {}, recordResponse(shorts), {});
            QTRY_COMPARE_WITH_TIMEOUT(shorts->responses.size(), i + 1, kWaitMs);
            QCOMPARE(shorts->responses.last()->status, status);
        }
        // One more round through the layer, so that a stop owed to what came
        // before has surely landed.
        methods.get(shortUrl, {}, {}, {}, recordResponse(shorts), {});
        QTRY_COMPARE_WITH_TIMEOUT(shorts->responses.size(), count + 1, kWaitMs);

        QVERIFY2(waited->responses.isEmpty(), "the waiting request was stopped");
        if (tls)
            QVERIFY(busy.connectionCount() >= count);
        methods.remove();
    }

    // A host flooding one connection with what Qt reads unseen fails that
    // request alone: requests waiting for their status from another host,
    // through the same layer and through the downloader, are not touched.
    void floodFailsNoRequestToAnotherHost()
    {
        TestServer other;
        QVERIFY(other.start());
        other.on("/late", TestReply::withMode(TestReply::Mode::Withhold));
        HostileServer hostile(401, Shape::MiBChunks, 256 * kMiB);
        QVERIFY(hostile.start());
        HttpLayer::Settings settings;
        settings.inactivityTimeoutMs = 3600 * 1000;
        settings.trickleWindowMs = 3600 * 1000;
        Methods methods = HttpLayer::wrapMethodWith(settings);
        SimpleDownloader downloader;
        downloader.setTransferTimeout(3600 * 1000);
        downloader.setTrickleWindow(3600 * 1000);

        const auto waited = Outcome::make();
        methods.get(other.url(QStringLiteral("/late")).toString().toStdString(), {}, {}, {}, recordResponse(waited),
                    {});
        auto downloaded = std::make_shared<Downloaded>();
        downloader.get(other.url(QStringLiteral("/late")).toString(), [downloaded](const QByteArray &body) {
            ++downloaded->calls;
            downloaded->body = body;
        });
        QTRY_COMPARE_WITH_TIMEOUT(other.count("/late"), 2, kWaitMs);

        ResidentMemoryWatch memory;
        const auto flooded = Outcome::make();
        methods.get(hostile.url(QStringLiteral("/hostile")).toStdString(), {}, {}, {}, recordResponse(flooded), {});
        QTRY_COMPARE_WITH_TIMEOUT(flooded->responses.size(), 1, kWaitMs);
        QCOMPARE(flooded->responses.first()->status, 0);
        const qint64 growth = memory.peakGrowthMiB();
        // The layer and the downloader go on, and a stop owed to the flood
        // has surely landed by the time they have answered.
        const auto next = Outcome::make();
        methods.get(honest.url(QStringLiteral("/ok")).toString().toStdString(), {}, {}, {}, recordResponse(next), {});
        auto fine = std::make_shared<Downloaded>();
        downloader.get(honest.url(QStringLiteral("/ok")).toString(), [fine](const QByteArray &body) {
            ++fine->calls;
            fine->body = body;
        });
        QTRY_COMPARE_WITH_TIMEOUT(next->responses.size(), 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(fine->calls, 1, kWaitMs);
        QCOMPARE(next->responses.first()->status, 200);
        QCOMPARE(fine->body, QByteArray("fine"));

        QVERIFY2(waited->responses.isEmpty(), "the request to the other host was stopped");
        QCOMPARE(downloaded->calls, 0);
        if (peakMemoryMeasurable())
            QVERIFY2(growth < kMaxGrowthMiB, qPrintable(QStringLiteral("grew by %1 MiB").arg(growth)));
        QVERIFY2(hostile.mostSent() < maxSentBytes(Shape::MiBChunks), qPrintable(QString::number(hostile.mostSent())));
        methods.remove();
    }

    // Four floods at once (three layers on this thread and the downloader, from
    // another host) stay bounded together, also while this thread, which owns
    // the layers' replies, is held and takes no event: the bound does not wait
    // for it.
    void floodsOfSeveralOwnersStayBoundedTogether_data()
    {
        QTest::addColumn<bool>("ownerBusy");
        QTest::newRow("owner free") << false;
        QTest::newRow("owner busy") << true;
    }
    void floodsOfSeveralOwnersStayBoundedTogether()
    {
        QFETCH(bool, ownerBusy);
        HostileServer server(401, Shape::MiBChunks, 256 * kMiB);
        QVERIFY(server.start());
        HostileServer other(401, Shape::MiBChunks, 256 * kMiB);
        QVERIFY(other.start());
        const std::string url = server.url(QStringLiteral("/hostile")).toStdString();
        QVector<Methods> layers{HttpLayer::wrapMethod(), HttpLayer::wrapMethod(), HttpLayer::wrapMethod()};
        SimpleDownloader downloader;

        ResidentMemoryWatch memory;
        const auto outcome = Outcome::make();
        for (Methods &layer : layers)
            layer.get(url, {}, {}, {}, recordResponse(outcome), {});
        auto result = std::make_shared<Downloaded>();
        downloader.get(other.url(QStringLiteral("/hostile")), [result](const QByteArray &body) {
            ++result->calls;
            result->body = body;
        });
        if (ownerBusy) {
            // Held from here until every answer has begun and ended (cut) or
            // the hosts got out far more than the bound lets through; the
            // clock only keeps a test that fails some other way from hanging.
            QElapsedTimer held;
            held.start();
            while ((server.hostileAnswers() < 3 || other.hostileAnswers() < 1 ||
                    server.sending() + other.sending() > 0) &&
                   server.totalSent() + other.totalSent() < 96 * kMiB && held.elapsed() < 60000)
                QThread::yieldCurrentThread();
        }
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 3, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(result->calls, 1, kWaitMs);
        const qint64 growth = memory.peakGrowthMiB();
        qInfo() << "grew by" << growth << "MiB; the hosts sent" << server.totalSent() << "and" << other.totalSent()
                << "bytes";

        for (const ResponsePointer &response : outcome->responses)
            QCOMPARE(response->status, 0);
        QVERIFY(result->body.isEmpty());
        QVERIFY2(server.mostSent() < maxSentBytes(Shape::MiBChunks), qPrintable(QString::number(server.mostSent())));
        // (The sanitizer's allocator keeps freed memory aside: the bytes the
        // hosts got out bound the replies there.)
        if (peakMemoryMeasurable())
            QVERIFY2(growth < kMaxGrowthMiB, qPrintable(QStringLiteral("grew by %1 MiB").arg(growth)));
        for (Methods &layer : layers)
            layer.remove();
    }

    // A reply that waits silently for its server while large downloads flow
    // through the same layer (and beside the downloader's) is not stopped:
    // what those downloads read ahead is theirs.
    void honestSilentWaitBesideLargeDownloadsGoesOn()
    {
        TestServer slow;
        QVERIFY(slow.start());
        TestReply late = TestReply::ok("late");
        late.mode = TestReply::Mode::Delay;
        late.delayMs = 2000;
        slow.on("/late", late);
        const int blockBytes = 48 << 20;
        BlockServer blocks(BlockServer::okReply(QByteArray(blockBytes, 'b')));
        QVERIFY(blocks.start());
        const std::string blockUrl = blocks.url(QStringLiteral("/block")).toStdString();
        Methods methods = HttpLayer::wrapMethod();
        SimpleDownloader downloader;

        const auto waited = Outcome::make();
        methods.get(slow.url(QStringLiteral("/late")).toString().toStdString(), {}, {}, {}, recordResponse(waited),
                    {});
        auto downloaded = std::make_shared<Downloaded>();
        downloader.get(slow.url(QStringLiteral("/late")).toString(), [downloaded](const QByteArray &body) {
            ++downloaded->calls;
            downloaded->body = body;
        });
        // Blocks go on two at a time until both silent waits have ended (at
        // most 64 of them).
        struct Blocks
        {
            int started = 0;
            int whole = 0;
            int ended = 0;
        };
        auto counts = std::make_shared<Blocks>();
        auto next = std::make_shared<std::function<void()>>();
        *next = [&, counts, next]() {
            if (counts->started >= 64 || (!waited->responses.isEmpty() && downloaded->calls > 0))
                return;
            ++counts->started;
            methods.get(blockUrl, {}, {}, {},
                        [counts, next, blockBytes](ResponsePointer response) {
                            if (response->status == 200 && response->body.size() == size_t(blockBytes))
                                ++counts->whole;
                            ++counts->ended;
                            (*next)();
                        },
                        {});
        };
        (*next)();
        (*next)();
        QTRY_COMPARE_WITH_TIMEOUT(waited->responses.size(), 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(downloaded->calls, 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(counts->ended, counts->started, kWaitMs);

        QCOMPARE(waited->responses.first()->status, 200);
        QCOMPARE(waited->responses.first()->body, std::string("late"));
        QCOMPARE(downloaded->body, QByteArray("late"));
        QVERIFY2(counts->whole >= 2, qPrintable(QString::number(counts->whole)));
        QCOMPARE(counts->whole, counts->ended);
        *next = nullptr;
        methods.remove();
    }
};

QTEST_MAIN(SilentReadsTest)
#include "tst_silentreads.moc"
