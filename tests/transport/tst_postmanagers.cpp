// What the managers of plain-http POSTs and the threads that make requests
// leave behind: once the transport has gone quiet, the memory of uploads made
// from the library's short-lived worker threads goes back, over http and
// https; a thousand plain-http POSTs in a row, or hundreds of new TLS
// connections, do not grow the program; and a
// POST's manager is let go without holding the layer's thread, even while
// Qt's thread for it is kept busy by a host.
#include "blockserver.h"
#include "bodymemory.h"
#include "continueserver.h"
#include "httplayer.h"
#include "transporttesthelpers.h"
#include "networkthreadclock.h"
#include "rawserver.h"
#include "throwawaycert.h"

#include "libvaelstor/bufferpool.h"

#include <QtTest>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace Vaelstor::Http;
using Vaelstor::BufferPool;

namespace {

constexpr int kWaitMs = 60000;
constexpr size_t kBlock = BufferPool::kBlockBytes;

// What the layer does once its requests have gone quiet, at once.
qint64 residentOnceQuietKiB()
{
    BufferPool::instance().trimIdle(BufferPool::Clock::now() + std::chrono::hours(1));
    BodyMemory::noteTraffic();
    BodyMemory::giveBackOnceQuiet(std::chrono::milliseconds(0));
    return residentKiB();
}

// Runs `work` on `count` threads of their own at once, each made for it and
// ended after it, as the library's transfer workers are, while this thread's
// event loop runs the layer. `work` gets a callback that ends its wait.
bool onWorkerThreads(int count, const std::function<void(std::function<void(bool)>)> &work)
{
    std::atomic<int> ended{0}, succeeded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&] {
            auto done = std::make_shared<std::promise<bool>>();
            std::future<bool> result = done->get_future();
            work([done](bool ok) { done->set_value(ok); });
            succeeded += result.get() ? 1 : 0;
            ++ended;
        });
    QElapsedTimer bound;
    bound.start();
    while (ended < count && bound.elapsed() < kWaitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (std::thread &thread : threads)
        thread.join();
    return succeeded == count;
}

// Milliseconds the calling thread has waited for a CPU while it could run
// (the scheduler's run-queue delay), so far; 0 where it cannot be read.
double runQueueWaitMs()
{
    QFile schedstat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!schedstat.open(QIODevice::ReadOnly))
        return 0;
    return schedstat.readAll().split(' ').value(1).toLongLong() / 1e6;
}

} // namespace

class PostManagersTest : public QObject
{
    Q_OBJECT
    // Each takes a body and answers "ok", holding nothing of what came: a
    // server on this thread's heap that kept its connections' buffers would
    // hold more or less as the bytes happened to arrive.
    std::unique_ptr<BlockServer> plain;
    std::unique_ptr<BlockServer> tls; // the same over TLS
    ThrowawayCert cert;
    QSslConfiguration trustedBefore;
    std::string block;

private slots:
    void initTestCase()
    {
        // A thousand requests' worth of the layer's debug lines is noise here.
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        plain.reset(new BlockServer(BlockServer::okReply("ok")));
        QVERIFY(plain->start());
        cert = ThrowawayCert::make();
        trustedBefore = cert.trustByDefault();
        tls.reset(new BlockServer(BlockServer::okReply("ok")));
        tls->setTls(cert.certificate, cert.key);
        QVERIFY(tls->start());
        block.assign(kBlock, 'b');
    }

    void cleanupTestCase() { QSslConfiguration::setDefaultConfiguration(trustedBefore); }

    // Uploads as the library makes them: each block taken from the pool on a
    // worker thread made for the transfer, sent from there, given back once
    // answered. Once quiet, the program holds what it held before.
    void uploadsFromWorkerThreadsGoBackOnceQuiet_data()
    {
        QTest::addColumn<bool>("overTls");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }
    void uploadsFromWorkerThreadsGoBackOnceQuiet()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizer's allocator holds freed memory back on purpose");
#endif
        QFETCH(bool, overTls);
        Methods methods = HttpLayer::wrapMethod();
        const std::string url = (overTls ? tls : plain)->url(QStringLiteral("/block")).toStdString();
        const auto upload = [&](std::function<void(bool)> done) {
            std::string body = BufferPool::instance().take(kBlock);
            body.assign(block);
            methods.postWithData(url, {}, {}, body, [done](ResponsePointer response) { done(response->status == 200); },
                                 {});
            BufferPool::instance().give(std::move(body));
        };
        // The first round makes the layer's connections and Qt's threads.
        QVERIFY(onWorkerThreads(3, upload));
        const qint64 startKiB = residentOnceQuietKiB();
        for (int round = 0; round < 6; ++round)
            QVERIFY(onWorkerThreads(3, upload));
        const qint64 quietKiB = residentOnceQuietKiB();
        methods.remove();
        qInfo() << "resident KiB once quiet: before" << startKiB << "after 18 uploads" << quietKiB;
        QVERIFY2(quietKiB - startKiB < 4 * 1024,
                 qPrintable(QStringLiteral("%1 KiB more than before").arg(quietKiB - startKiB)));
    }

    // Each plain-http POST goes out through a manager of its own, with a
    // network thread of its own: none of it stays once the POST has ended.
    void plainPostsInARowDoNotGrowTheProgram()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizer's allocator holds freed memory back on purpose");
#endif
        Methods methods = HttpLayer::wrapMethod();
        const std::string url = plain->url(QStringLiteral("/form")).toStdString();
        const auto postSome = [&](int count) {
            for (int i = 0; i < count; ++i) {
                // From a thread of its own each, as the library's requests come.
                const bool ok = onWorkerThreads(1, [&](std::function<void(bool)> done) {
                    methods.post(url, {{"Content-Type", "application/x-www-form-urlencoded"}}, {},
                                 {{"n", std::to_string(i)}, {"what", "a small form"}},
                                 [done](ResponsePointer response) { done(response->status == 200); }, {});
                });
                if (!ok)
                    return false;
            }
            return true;
        };
        QVERIFY(postSome(50));
        const qint64 startKiB = residentOnceQuietKiB();
        QVERIFY(postSome(1000));
        const qint64 afterKiB = residentOnceQuietKiB();
        methods.remove();
        qInfo() << "resident KiB once quiet: before" << startKiB << "after 1000 form POSTs" << afterKiB;
        QVERIFY2(afterKiB - startKiB < 1024,
                 qPrintable(QStringLiteral("%1 KiB more after 1000 POSTs").arg(afterKiB - startKiB)));
    }

    // Each new TLS connection brings the server's session tickets, which Qt's
    // TLS context for that host keeps for as long as the manager keeps the
    // host (up to tens of thousands of them): a server that ends every
    // connection after its answer must not make each request cost the
    // program for good.
    void tlsConnectionsInARowDoNotGrowTheProgram()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizer's allocator holds freed memory back on purpose");
#endif
        RawServer closing([](const QByteArray &, int) {
            RawServer::Answer answer{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"};
            answer.close = true;
            return answer;
        }, RawServer::Tls{cert.certificate, cert.key});
        QVERIFY(closing.listening());
        // Fewer than by default, so that what the current manager holds stays
        // well within the bound wherever the count stands.
        HttpLayer::Settings settings;
        settings.tlsConnectionsPerManager = 64;
        Methods methods = HttpLayer::wrapMethodWith(settings);
        const std::string url = closing.url("/read");
        const auto getSome = [&](int count) {
            for (int i = 0; i < count; ++i) {
                int status = -1;
                methods.get(url, {}, {}, {}, [&status](ResponsePointer response) { status = response->status; }, {});
                if (!QTest::qWaitFor([&] { return status != -1; }, kWaitMs) || status != 200)
                    return false;
            }
            return true;
        };
        // What the heap holds in use, not what the process has mapped: the
        // server's connection threads keep their stacks until it goes.
        const auto inUseKiB = [] { return qint64(mallinfo2().uordblks / 1024); };
        QVERIFY(getSome(100));
        const qint64 startKiB = inUseKiB();
        QVERIFY(getSome(400));
        const qint64 afterKiB = inUseKiB();
        methods.remove();
        qInfo() << "heap in use, KiB: before" << startKiB << "after 400 TLS connections" << afterKiB;
        QVERIFY2(afterKiB - startKiB < 1536,
                 qPrintable(QStringLiteral("%1 KiB more after 400 TLS connections").arg(afterKiB - startKiB)));
    }

    // A host answers a plain-http POST with interim responses without end:
    // Qt's thread for that POST parses them for as long as they come and
    // heeds nothing else meanwhile. The layer's time-out ends the POST, and
    // letting its manager go must not wait for that thread: the layer's
    // thread keeps running its events while Qt's thread works on. So too
    // when the layer itself goes while the POST runs.
    void lettingAPostsManagerGoNeverHoldsTheLayersThread_data()
    {
        QTest::addColumn<bool>("layerGoes");
        QTest::newRow("timed out") << false;
        QTest::newRow("layer removed") << true;
    }
    void lettingAPostsManagerGoNeverHoldsTheLayersThread()
    {
        QFETCH(bool, layerGoes);
        ContinueServer server;
        QVERIFY(server.start());
        HttpLayer::Settings settings;
        settings.inactivityTimeoutMs = layerGoes ? kWaitMs : 300;
        Methods methods = HttpLayer::wrapMethodWith(settings);

        // The work of Qt's network threads (the one that parses the stream
        // spins) between two turns of this thread's event loop, each turn a
        // 1 ms timer, from the POST on: the longest such stretch against the
        // whole. What they could do while this thread waited for a CPU does
        // not count: a busy machine keeps a thread that could run waiting,
        // which is no hold of the program's.
        const NetworkThreadClock clock;
        double lastMs = 0, longestMs = 0;
        double lastWaitedMs = runQueueWaitMs();
        QTimer tick;
        tick.setInterval(1);
        connect(&tick, &QTimer::timeout, this, [&] {
            const double now = clock.cpuMs();
            const double waited = runQueueWaitMs();
            longestMs = std::max(longestMs, (now - lastMs) - (waited - lastWaitedMs));
            lastMs = now;
            lastWaitedMs = waited;
        });
        tick.start();

        bool ended = false;
        int status = -1;
        methods.post(server.url("/form"), {{"Content-Type", "application/x-www-form-urlencoded"}}, {}, {{"n", "1"}},
                     [&](ResponsePointer response) {
                         status = response->status;
                         ended = true;
                     },
                     {});
        if (layerGoes) {
            QTRY_VERIFY_WITH_TIMEOUT(server.streamed() > 0, kWaitMs);
            methods.remove();
            methods = Methods();
        }
        // Long past the time-out, and past the manager's going: its network
        // thread has worked that long, or has ended (the bound on what Qt
        // reads before a status cuts the stream, which may come first).
        constexpr double kWholeMs = 1500;
        QTRY_VERIFY_WITH_TIMEOUT(ended && (lastMs >= kWholeMs || NetworkThreadClock::sample().isEmpty()), kWaitMs);
        QCOMPARE(status, 0);
        tick.stop();
        if (methods.remove)
            methods.remove();
        qInfo() << "network threads' CPU ms between two turns of the layer's loop, less its waits for a CPU, at most:"
                << longestMs << "of"
                << lastMs << "; bytes streamed" << server.streamed();
        QVERIFY2(longestMs < kWholeMs / 4, qPrintable(QStringLiteral("the layer's thread stood still while Qt's "
                                                                     "thread worked %1 ms")
                                                          .arg(longestMs)));
    }
};

QTEST_GUILESS_MAIN(PostManagersTest)
#include "tst_postmanagers.moc"
