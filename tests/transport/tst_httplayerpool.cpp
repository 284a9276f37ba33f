// What the HTTP layer leaves in the shared buffer pool: never the bytes of a
// failed, cut, refused or aborted reply, and no idle block once its requests
// have gone quiet.
#include "httplayer.h"
#include "testserver.h"
#include "transporttesthelpers.h"

#include "libvaelstor/bufferpool.h"

#include <QtTest>

#include <chrono>

using namespace Vaelstor::Http;
using Vaelstor::BufferPool;

Q_DECLARE_METATYPE(TestReply)

namespace {

constexpr int kWaitMs = 60000;
constexpr int kBlock = int(BufferPool::kBlockBytes);

void emptyPool()
{
    BufferPool::instance().trimIdle(BufferPool::Clock::now() + std::chrono::hours(1));
}

} // namespace

class HttpLayerPoolTest : public QObject
{
    Q_OBJECT

    TestServer *server = nullptr;
    Methods methods;

    std::string url(const QString &path) const { return server->url(path).toString().toStdString(); }

    // A round trip through the same layer: whatever an earlier request still
    // had pending (its wrapper's end among it) has happened.
    void barrier()
    {
        auto outcome = Outcome::make();
        methods.get(url("/barrier"), {}, {}, {}, recordResponse(outcome), {});
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);
    }

private slots:
    void init()
    {
        emptyPool();
        server = new TestServer(this);
        QVERIFY(server->start());
        server->on("/barrier", TestReply::ok("b"));
        // The body ceiling would refuse the large error body before any of it
        // is held; raised here, the pool alone has to let it go.
        HttpLayer::Settings settings;
        settings.maxBodyBytes = qint64(256) << 20;
        methods = HttpLayer::wrapMethodWith(settings);
    }

    void cleanup()
    {
        methods.remove();
        methods = Methods();
        delete server;
        server = nullptr;
        BufferPool::instance().setIdleDelay(BufferPool::kDefaultIdleDelay);
        emptyPool();
    }

    void failedBodiesAreNotKept_data()
    {
        QTest::addColumn<TestReply>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("abortAfter"); // bytes; 0: not aborted

        QTest::newRow("200 MiB error reply")
            << TestReply::withStatus(500, QByteArray(200 << 20, 'e')) << 500 << 0;
        QTest::newRow("block-sized error reply") << TestReply::withStatus(503, QByteArray(kBlock, 'e')) << 503 << 0;
        TestReply cut = TestReply::withMode(TestReply::Mode::Cut, QByteArray(kBlock, 'c'));
        cut.cutAfter = 3 << 20;
        QTest::newRow("cut block") << cut << 0 << 0;
        TestReply slow = TestReply::withMode(TestReply::Mode::Chunked, QByteArray(kBlock, 's'));
        slow.chunkSize = 256 << 10;
        slow.chunkIntervalMs = 200;
        QTest::newRow("aborted block") << slow << 0 << (1 << 20);
    }
    void failedBodiesAreNotKept()
    {
        QFETCH(TestReply, reply);
        QFETCH(int, status);
        QFETCH(int, abortAfter);
        server->on("/block", reply);

        auto outcome = Outcome::make();
        const int32_t id = methods.get(url("/block"), {}, {}, {}, recordResponse(outcome), recordProgress(outcome));
        if (abortAfter > 0) {
            QTRY_VERIFY_WITH_TIMEOUT(!outcome->progress.isEmpty() && outcome->progress.last().done >= abortAfter,
                                     kWaitMs);
            methods.abort(id);
        }
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);
        QCOMPARE(outcome->responses.first()->status, status);
        QVERIFY(outcome->responses.first()->body.empty());
        barrier();

        QCOMPARE(BufferPool::instance().keptBytes(), size_t(0));
    }

    // A block the library gives back after use is kept while traffic runs and
    // freed once the layer has been quiet for the pool's idle delay.
    void givenBackBlockIsFreedOnceIdle()
    {
        BufferPool::instance().setIdleDelay(std::chrono::milliseconds(200));
        server->on("/block", TestReply::ok(QByteArray(kBlock, 'b')));
        auto outcome = Outcome::make();
        size_t keptAfterGive = 0;
        methods.get(url("/block"), {}, {}, {},
                    [&keptAfterGive, outcome](ResponsePointer response) {
                        outcome->responses << response;
                        BufferPool::instance().give(std::move(response->body));
                        keptAfterGive = BufferPool::instance().keptCount();
                    },
                    {});
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);
        QCOMPARE(outcome->responses.first()->status, 200);
        QCOMPARE(keptAfterGive, size_t(1));

        QTRY_COMPARE_WITH_TIMEOUT(BufferPool::instance().keptBytes(), size_t(0), kWaitMs);
    }
};

QTEST_GUILESS_MAIN(HttpLayerPoolTest)
#include "tst_httplayerpool.moc"
