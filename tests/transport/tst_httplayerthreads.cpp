// HttpLayer used from library worker threads: abort from another thread,
// the last table copy released on a worker (requests running, or still
// queued), and request ids under concurrent use.
#include "httplayer.h"
#include "testserver.h"
#include "transporttesthelpers.h"

#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>
#include <QtTest>

#include <algorithm>

#include <future>
#include <set>
#include <thread>

using namespace Vaelstor::Http;

namespace {
constexpr int kWaitMs = 10000;
}

class HttpLayerThreadsTest : public QObject
{
    Q_OBJECT

    TestServer *server = nullptr;

    std::string url(const QString &path) const { return server->url(path).toString().toStdString(); }

private slots:
    void initTestCase()
    {
        // Hundreds of requests: keep their debug records out of the test log.
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    }

    void init()
    {
        server = new TestServer(this);
        QVERIFY(server->start());
        server->on("/hold", TestReply::withMode(TestReply::Mode::Withhold));
        server->on("/fast", TestReply::ok("fast"));
    }

    void cleanup()
    {
        delete server;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void abortFromAnotherThread()
    {
        Methods methods = HttpLayer::wrapMethod();
        auto started = Outcome::make();
        auto queued = Outcome::make();
        // A request already running on the layer's thread, aborted by a worker.
        const int32_t running = methods.get(url("/hold"), {}, {}, {}, recordResponse(started), {});
        QTRY_COMPARE_WITH_TIMEOUT(server->count("/hold"), 1, kWaitMs);
        // A request started and aborted at once by a worker: the abort runs
        // after the request has been set up.
        std::thread worker([&methods, running, queued, this]() {
            methods.abort(running);
            const int32_t id = methods.get(url("/hold"), {}, {}, {}, recordResponse(queued), {});
            methods.abort(id);
        });
        worker.join();

        QTRY_COMPARE_WITH_TIMEOUT(started->responses.size(), 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(queued->responses.size(), 1, kWaitMs);
        for (const auto &outcome : {started, queued}) {
            QCOMPARE(outcome->responses.first()->status, 0);
            QCOMPARE(outcome->threads.first(), QThread::currentThread());
        }
        methods.remove();
        QCOMPARE(started->responses.size(), 1);
        QCOMPARE(queued->responses.size(), 1);
    }

    void lastCopyReleasedOnWorkerWhileRunning()
    {
        Methods methods = HttpLayer::wrapMethod();
        auto outcome = Outcome::make();
        std::promise<void> requestSeen;
        std::thread worker([table = methods, outcome, seen = requestSeen.get_future(), this]() mutable {
            table.get(url("/hold"), {}, {}, {}, recordResponse(outcome), {});
            seen.wait();
            table.remove();
            table = Methods();
        });
        methods.remove();
        methods = Methods();

        QTRY_COMPARE_WITH_TIMEOUT(server->count("/hold"), 1, kWaitMs);
        requestSeen.set_value();
        worker.join();
        // The layer goes on its own thread, and its running request ends there.
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);
        QCOMPARE(outcome->responses.first()->status, 0);
        QCOMPARE(outcome->threads.first(), QThread::currentThread());
    }

    void workerReleasesWhileCallbackRunsNestedLoop()
    {
        // A callback shows something modal (a nested event loop) and a worker
        // drops the last table copy meanwhile: the layer must outlive the
        // callback and go only afterwards.
        Methods methods = HttpLayer::wrapMethod();
        auto workerCopy = std::make_shared<Methods>(methods);
        auto held = Outcome::make();
        methods.get(url("/hold"), {}, {}, {}, recordResponse(held), {});
        QTRY_COMPARE_WITH_TIMEOUT(server->count("/hold"), 1, kWaitMs);
        bool called = false;
        methods.get(url("/fast"), {}, {}, {},
                    [workerCopy, &called](ResponsePointer) {
                        std::thread worker([workerCopy]() {
                            workerCopy->remove();
                            *workerCopy = Methods();
                        });
                        worker.join();
                        QEventLoop nested;
                        QTimer::singleShot(0, &nested, &QEventLoop::quit);
                        nested.exec();
                        called = true;
                    },
                    {});
        methods.remove();
        methods = Methods();
        QTRY_VERIFY_WITH_TIMEOUT(called, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(held->responses.size(), 1, kWaitMs);
        QCOMPARE(held->responses.first()->status, 0);
    }

    void layerGoneBeforeQueuedRequestRan()
    {
        Methods methods = HttpLayer::wrapMethod();
        auto outcome = Outcome::make();
        std::thread worker([table = methods, outcome, this]() mutable {
            table.get(url("/fast"), {}, {}, {}, recordResponse(outcome), {});
            table.remove();
        });
        worker.join(); // the request waits in the layer's queue: no event has run
        QCOMPARE(outcome->responses.size(), 0);

        methods.remove(); // the last copy, on the layer's thread: destroyed at once
        QCOMPARE(outcome->responses.size(), 1);
        QCOMPARE(outcome->responses.first()->status, 0);
        QCOMPARE(outcome->threads.first(), QThread::currentThread());
        QCoreApplication::processEvents();
        QCOMPARE(server->count("/fast"), 0);
        QCOMPARE(outcome->responses.size(), 1);
    }

    void idsAreDistinctUnderConcurrentUse()
    {
        constexpr int kThreads = 8;
        constexpr int kPerThread = 40;
        Methods methods = HttpLayer::wrapMethod();
        std::vector<std::vector<int32_t>> ids(kThreads);
        auto calls = std::make_shared<std::vector<int>>(kThreads * kPerThread, 0);
        std::vector<std::thread> workers;
        for (int t = 0; t < kThreads; ++t) {
            workers.emplace_back([&, t]() {
                for (int i = 0; i < kPerThread; ++i) {
                    const int slot = t * kPerThread + i;
                    ids[t].push_back(methods.get(url("/fast"), {}, {}, {},
                                                 [calls, slot](ResponsePointer r) {
                                                     if (r->status == 200)
                                                         ++(*calls)[slot];
                                                 },
                                                 {}));
                }
            });
        }
        for (auto &w : workers)
            w.join();

        std::set<int32_t> distinct;
        for (const auto &list : ids)
            distinct.insert(list.begin(), list.end());
        QCOMPARE(int(distinct.size()), kThreads * kPerThread);
        QTRY_COMPARE_WITH_TIMEOUT(server->count("/fast"), kThreads * kPerThread, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(calls->begin(), calls->end(), [](int n) { return n >= 1; }), kWaitMs);
        QVERIFY(std::all_of(calls->begin(), calls->end(), [](int n) { return n == 1; }));
        methods.remove();
    }
};

QTEST_GUILESS_MAIN(HttpLayerThreadsTest)
#include "tst_httplayerthreads.moc"
