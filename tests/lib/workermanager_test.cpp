// The worker manager with scripted fake workers and shortened timing: ids, the
// three run slots, the retry schedule and give-up, cancel in every state,
// cancelAll, progress, a throwing callback, and destruction while workers run.
#include "libvaelstor/gallery/abstractworkermanager.h"
#include "tests/lib/fakeworker.h"

#include <gtest/gtest.h>

using namespace FakeWork;
using Vaelstor::QLGallery;
using Vaelstor::WorkerManagerTiming;

namespace {

using Manager = Vaelstor::AbstractWorkerManager<FakeWorker, Result, FakeStream, FakeRequest, QLGallery::ProgressCb,
                                                QLGallery::ResultCb, FakeHook, FakeHook>;

Outcome hold(Result result = Result::Success)
{
    Outcome o;
    o.result = result;
    o.hold = true;
    return o;
}

Outcome ends(Result result, json_spirit::mValue value = json_spirit::mValue())
{
    Outcome o;
    o.result = result;
    o.value = std::move(value);
    return o;
}

class WorkerManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { currentScript() = &script; }
    void TearDown() override
    {
        manager.reset(); // joins every thread before the script goes
        EXPECT_EQ(script.liveThreads(), 0);
        currentScript() = nullptr;
    }

    // A manager whose time unit is unit and that does not pause after a start.
    void make(std::chrono::milliseconds unit = std::chrono::milliseconds(10))
    {
        WorkerManagerTiming timing;
        timing.startPause = std::chrono::milliseconds(0);
        timing.delayUnit = unit;
        manager = std::make_unique<Manager>(timing);
    }

    int add()
    {
        return manager->addTask(
            std::make_shared<FakeRequest>(), std::make_shared<FakeStream>(0),
            [this, id = m_next](long long current, long long) { script.record(Event::Progress, id, int(current)); },
            [this, id = m_next](Result result, const std::string &text) {
                script.record(Event::Callback, id, result, text);
            },
            FakeHook(), FakeHook());
    }
    int addScripted(std::vector<Outcome> outcomes)
    {
        script.script(m_next, std::move(outcomes));
        const int id = add();
        EXPECT_EQ(id, m_next);
        ++m_next;
        return id;
    }

    std::vector<int> callbacks(int taskId) const
    {
        std::vector<int> out;
        for (const Event &e : script.events(Event::Callback, taskId))
            out.push_back(e.result);
        return out;
    }

    // The position of the first event of this kind and task in the log.
    size_t position(Event::Kind kind, int taskId, size_t nth = 0) const
    {
        const auto events = script.events();
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].kind == kind && events[i].taskId == taskId && nth-- == 0)
                return i;
        return events.size();
    }

    FakeWorkerScript script;
    std::unique_ptr<Manager> manager;
    int m_next = 0;
};

TEST(WorkerManagerTiming, defaultsAreTheProgramsTiming)
{
    const WorkerManagerTiming timing;
    EXPECT_EQ(timing.startPause, std::chrono::milliseconds(333));
    EXPECT_EQ(timing.delayUnit, std::chrono::milliseconds(1000));
    EXPECT_EQ(Vaelstor::retryDelayFactor(QLGallery::ServerError), 320);
    EXPECT_EQ(Vaelstor::retryDelayFactor(QLGallery::NetworkError), 4);
}

TEST_F(WorkerManagerTest, idsCountFromZeroAndAtMostThreeRun)
{
    make();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(addScripted({hold()}), i);
    ASSERT_TRUE(script.waitForCount(Event::Start, 3));
    EXPECT_EQ(manager->runningCount(), 3);

    script.release(1);
    ASSERT_TRUE(script.waitForCount(Event::Start, 4));
    const auto starts = script.events(Event::Start);
    EXPECT_EQ(starts[0].taskId, 0);
    EXPECT_EQ(starts[1].taskId, 1);
    EXPECT_EQ(starts[2].taskId, 2);
    EXPECT_EQ(starts[3].taskId, 3);
    // The fourth start only came after a slot was freed.
    EXPECT_GT(position(Event::Start, 3), position(Event::Finish, 1));

    for (int i = 0; i < 10; ++i)
        if (i != 1)
            script.release(i);
    ASSERT_TRUE(script.waitForCount(Event::Callback, 10));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(callbacks(i), std::vector<int>{0}) << i;
}

TEST_F(WorkerManagerTest, retriesTwiceAfterGrowingDelaysThenGivesUp)
{
    make(std::chrono::milliseconds(20));
    const json_spirit::mValue reply = json_spirit::mValue::parse(R"({"code":-1})");
    const int id = addScripted({ends(Result::NetworkError, reply), ends(Result::NetworkError),
                                ends(Result::NetworkError)});
    ASSERT_TRUE(script.waitForCount(Event::Callback, 4, id));
    EXPECT_EQ(callbacks(id), (std::vector<int>{22, 22, 22, 14}));
    EXPECT_EQ(script.events(Event::Start, id).size(), 3u);

    const auto cb = script.events(Event::Callback, id);
    EXPECT_EQ(cb[0].text, R"({"code":-1})");
    EXPECT_EQ(cb[1].text, "null"); // a run without a reply
    EXPECT_EQ(cb[3].text, "");     // given up outside a run
    // Run 2 waits 1 x 4 + 1 units after run 1's result, run 3 2 x 4 + 1.
    const auto starts = script.events(Event::Start, id);
    const auto finishes = script.events(Event::Finish, id);
    EXPECT_GE(starts[1].at - finishes[0].at, std::chrono::milliseconds(5 * 20));
    EXPECT_GE(starts[2].at - finishes[1].at, std::chrono::milliseconds(9 * 20));
}

TEST_F(WorkerManagerTest, serverErrorWaitsLongerAndKeepsItsSlot)
{
    make(std::chrono::milliseconds(1));
    const int first = addScripted({ends(Result::ServerError), ends(Result::Success)});
    ASSERT_TRUE(script.waitForCount(Event::Callback, 1, first));
    const int a = addScripted({hold()}), b = addScripted({hold()}), c = addScripted({hold()});
    ASSERT_TRUE(script.waitForCount(Event::Start, 2, first));
    // 321 units after the server error; meanwhile the waiting task held a slot, so
    // only two of the three new tasks could start.
    const auto finishes = script.events(Event::Finish, first);
    EXPECT_GE(script.events(Event::Start, first)[1].at - finishes[0].at, std::chrono::milliseconds(321));
    ASSERT_TRUE(script.waitForCount(Event::Start, 1, a));
    ASSERT_TRUE(script.waitForCount(Event::Start, 1, b));
    ASSERT_TRUE(script.waitForCount(Event::Callback, 2, first));
    // The retried run may already have ended and handed its slot on; the third
    // task never started before that.
    const auto cStarts = script.events(Event::Start, c);
    if (!cStarts.empty()) {
        EXPECT_GE(cStarts[0].at, script.events(Event::Finish, first).at(1).at);
    }
    EXPECT_EQ(callbacks(first), (std::vector<int>{4, 0}));
    for (int id : {a, b, c})
        script.release(id);
    ASSERT_TRUE(script.waitForCount(Event::Start, 1, c));
    script.release(c);
    ASSERT_TRUE(script.waitForCount(Event::Callback, 1, c));
}

TEST_F(WorkerManagerTest, failuresAndFinalResultsAreReportedOnceWithoutRetry)
{
    make();
    const int values[] = {0, 1, 2, 5, 6, 7, 9, 10, 11, 13, 15, 17, 18, 19, 20, 21};
    for (int v : values)
        addScripted({ends(static_cast<Result>(v)), ends(Result::Success)});
    ASSERT_TRUE(script.waitForCount(Event::Callback, std::size(values)));
    // A last task shows the queue went on; by its end no retry could be pending.
    const int last = addScripted({ends(Result::Success)});
    ASSERT_TRUE(script.waitForCount(Event::Callback, 1, last));
    for (int i = 0; i < int(std::size(values)); ++i) {
        EXPECT_EQ(callbacks(i), std::vector<int>{values[i]}) << values[i];
        EXPECT_EQ(script.events(Event::Start, i).size(), 1u) << values[i];
    }
}

TEST_F(WorkerManagerTest, cancelInEveryState)
{
    make(std::chrono::seconds(10)); // a retry would wait far longer than the test
    const json_spirit::mValue reply = json_spirit::mValue::parse(R"({"x":1})");
    const int running = addScripted({ends(Result::NetworkError, reply)});
    script.script(running, {});
    // A worker that holds: on cancel it reports a retry value with a reply.
    const int held = addScripted({[&] {
        Outcome o = hold(Result::NetworkError);
        o.value = reply;
        return o;
    }()});
    const int third = addScripted({hold()});
    ASSERT_TRUE(script.waitForCount(Event::Callback, 1, running)); // now waiting for its retry
    ASSERT_TRUE(script.waitForCount(Event::Start, 1, third));
    const int pending = addScripted({ends(Result::Success)});

    manager->cancel(pending); // Pending: reported at once, never started
    ASSERT_TRUE(script.waitForCount(Event::Callback, 1, pending));
    EXPECT_EQ(script.events(Event::Callback, pending)[0].text, "");

    manager->cancel(running); // waiting on its retry timer: no new worker
    ASSERT_TRUE(script.waitForCount(Event::Callback, 2, running));
    EXPECT_EQ(callbacks(running), (std::vector<int>{22, 13}));
    EXPECT_EQ(script.events(Event::Callback, running)[1].text, "");

    manager->cancel(held); // running worker: told to cancel; 13 with the run's reply
    ASSERT_TRUE(script.waitForCount(Event::Callback, 1, held));
    EXPECT_EQ(callbacks(held), std::vector<int>{13});
    EXPECT_EQ(script.events(Event::Callback, held)[0].text, R"({"x":1})");
    EXPECT_EQ(script.events(Event::Cancel, held).size(), 1u);

    manager->cancel(12345); // unknown id: nothing
    script.release(third);
    ASSERT_TRUE(script.waitForCount(Event::Callback, 1, third));
    manager->cancel(third); // already done: nothing more
    const int after = addScripted({ends(Result::Success)});
    ASSERT_TRUE(script.waitForCount(Event::Callback, 1, after));

    EXPECT_EQ(script.events(Event::Start, running).size(), 1u);
    EXPECT_EQ(script.events(Event::Start, pending).size(), 0u);
    EXPECT_EQ(callbacks(third), std::vector<int>{0});
    EXPECT_EQ(callbacks(pending), std::vector<int>{13});
}

TEST_F(WorkerManagerTest, cancelRightAfterAddNeverStartsAWorker)
{
    // The start pause after the first task keeps the service thread busy, so the
    // cancel arrives while the second task is queued or its start only posted.
    WorkerManagerTiming timing;
    timing.startPause = std::chrono::milliseconds(500);
    manager = std::make_unique<Manager>(timing);
    const int first = addScripted({ends(Result::Success)});
    const int id = addScripted({ends(Result::Success)});
    manager->cancel(id);
    ASSERT_TRUE(script.waitForCount(Event::Callback, 1, first));
    ASSERT_TRUE(script.waitForCount(Event::Callback, 1, id));
    const int later = addScripted({ends(Result::Success)});
    ASSERT_TRUE(script.waitForCount(Event::Callback, 1, later));
    EXPECT_EQ(callbacks(id), std::vector<int>{13});
    EXPECT_EQ(script.events(Event::Callback, id)[0].text, "");
    EXPECT_EQ(script.events(Event::Start, id).size(), 0u);
}

TEST_F(WorkerManagerTest, cancelAllReachesEveryUnfinishedTask)
{
    make();
    const int done = addScripted({ends(Result::Success)});
    ASSERT_TRUE(script.waitForCount(Event::Callback, 1, done));
    std::vector<int> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(addScripted({hold()}));
    ASSERT_TRUE(script.waitForCount(Event::Start, 4)); // done + three running
    manager->cancelAll();
    for (int id : ids)
        ASSERT_TRUE(script.waitForCount(Event::Callback, 1, id)) << id;
    for (int id : ids)
        EXPECT_EQ(callbacks(id), std::vector<int>{13}) << id;
    EXPECT_EQ(callbacks(done), std::vector<int>{0});
    EXPECT_EQ(script.events(Event::Cancel).size(), 3u);
    EXPECT_EQ(script.events(Event::Start).size(), 4u);
}

TEST_F(WorkerManagerTest, progressReachesTheCallbackOncePerReportInEveryRun)
{
    make(std::chrono::milliseconds(1));
    Outcome first = ends(Result::BadReply);
    first.progress = {{10, 100}, {20, 100}};
    Outcome second = ends(Result::Success);
    second.progress = {{30, 100}};
    const int id = addScripted({first, second});
    ASSERT_TRUE(script.waitForCount(Event::Callback, 2, id));
    std::vector<int> progress;
    for (const Event &e : script.events(Event::Progress, id))
        progress.push_back(e.result);
    EXPECT_EQ(progress, (std::vector<int>{10, 20, 30}));
    // Progress of a run comes before its result.
    EXPECT_LT(position(Event::Progress, id, 1), position(Event::Callback, id, 0));
}

TEST_F(WorkerManagerTest, aThrowingResultCallbackDoesNotStopTheQueue)
{
    make();
    manager->addTask(std::make_shared<FakeRequest>(), std::make_shared<FakeStream>(0), nullptr,
                     [](Result, const std::string &) { throw std::runtime_error("callback failed"); }, FakeHook(),
                     FakeHook());
    m_next = 1;
    const int later = addScripted({ends(Result::Success)});
    ASSERT_TRUE(script.waitForCount(Event::Callback, 1, later));
}

TEST_F(WorkerManagerTest, destructionCancelsAndJoinsRunningWorkers)
{
    make();
    std::vector<int> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(addScripted({hold()}));
    ASSERT_TRUE(script.waitForCount(Event::Start, 3));
    manager.reset();
    // Every running worker was cancelled and its thread has ended.
    EXPECT_EQ(script.liveThreads(), 0);
    EXPECT_EQ(script.events(Event::Cancel).size(), 3u);
    EXPECT_EQ(script.events(Event::Start).size(), 3u);
}

} // namespace
