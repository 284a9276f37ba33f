#pragma once
// A scripted stand-in for a transfer worker, for the worker manager's tests. Each
// run takes the next outcome scripted for its task from the FakeWorkerScript: it
// may report progress, hold until released or cancelled, and then emits its
// result. Every start, result and callback is written to the script's event log,
// which tests wait on with a bound.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <boost/thread/thread.hpp>

#include "libvaelstor/gallery/httpservice.h"
#include "libvaelstor/json.h"
#include "libvaelstor/qlgallery.h"

namespace FakeWork {

using Clock = std::chrono::steady_clock;
using Result = Vaelstor::QLGallery::UploadResult;

struct Outcome
{
    Result result = Result::Success;
    json_spirit::mValue value;                   // the run's reply value
    bool hold = false;                           // wait for release() or a cancel
    std::vector<std::pair<long long, long long>> progress; // reported before the result
};

struct Event
{
    enum Kind
    {
        Start,    // a worker started its run
        Finish,   // a worker emitted its result
        Callback, // the task's ResultCb was called
        Progress, // the task's ProgressCb was called
        Cancel,   // a worker was told to cancel
    } kind;
    int taskId;
    int result; // Finish/Callback: the result; Progress: current
    std::string text;
    Clock::time_point at;
};

class FakeWorkerScript
{
public:
    void script(int taskId, std::vector<Outcome> outcomes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto &o : outcomes)
            m_outcomes[taskId].push_back(std::move(o));
    }
    void release(int taskId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_released[taskId]; // a release given before the hold began still counts
        m_cv.notify_all();
    }
    void record(Event::Kind kind, int taskId, int result = 0, std::string text = std::string())
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(Event{kind, taskId, result, std::move(text), Clock::now()});
        m_cv.notify_all();
    }
    std::vector<Event> events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<Event> events(Event::Kind kind, int taskId = -1) const
    {
        std::vector<Event> out;
        for (const Event &e : events())
            if (e.kind == kind && (taskId < 0 || e.taskId == taskId))
                out.push_back(e);
        return out;
    }
    // Waits until pred(events) holds; false after the bound.
    bool waitFor(const std::function<bool(const std::vector<Event> &)> &pred,
                 std::chrono::milliseconds bound = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, bound, [&] { return pred(m_events); });
    }
    bool waitForCount(Event::Kind kind, size_t n, int taskId = -1)
    {
        return waitFor([&](const std::vector<Event> &events) {
            size_t count = 0;
            for (const Event &e : events)
                count += e.kind == kind && (taskId < 0 || e.taskId == taskId);
            return count >= n;
        });
    }
    int liveThreads() const { return m_liveThreads.load(); }

    // Used by the fake workers.
    Outcome next(int taskId, const std::atomic<bool> &cancelled)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        Outcome outcome;
        auto &queue = m_outcomes[taskId];
        if (!queue.empty()) {
            outcome = queue.front();
            queue.pop_front();
        }
        if (outcome.hold) {
            m_cv.wait(lock, [&] { return m_released[taskId] > 0 || cancelled.load(); });
            if (m_released[taskId] > 0)
                --m_released[taskId];
        }
        return outcome;
    }
    std::condition_variable &cv() { return m_cv; }
    std::mutex &mutex() { return m_mutex; }
    std::atomic<int> m_liveThreads{0};

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<int, std::deque<Outcome>> m_outcomes;
    std::map<int, int> m_released;
    std::vector<Event> m_events;
};

// The script every fake worker reads; set by the test fixture.
inline FakeWorkerScript *&currentScript()
{
    static FakeWorkerScript *script = nullptr;
    return script;
}

struct FakeRequest
{
    std::string url = "fake://task";
};
using FakeStream = int;
using FakeHook = std::function<bool(std::shared_ptr<FakeStream>)>;

class FakeWorker : public std::enable_shared_from_this<FakeWorker>
{
public:
    FakeWorker(Vaelstor::HttpService &, std::shared_ptr<FakeRequest>, std::shared_ptr<FakeStream>, long long taskId)
        : m_taskId(int(taskId)), m_script(currentScript())
    {
    }

    void setStreamCallbacks(FakeHook, FakeHook) {}

    std::shared_ptr<boost::thread> startWork()
    {
        auto self = shared_from_this();
        ++m_script->m_liveThreads;
        m_script->record(Event::Start, m_taskId); // on the manager's thread, in start order
        return std::make_shared<boost::thread>([self]() mutable {
            FakeWorkerScript *script = self->m_script;
            Outcome outcome = script->next(self->m_taskId, self->m_cancelled);
            for (const auto &p : outcome.progress)
                self->progressSignal(p.first, p.second);
            script->record(Event::Finish, self->m_taskId, outcome.result);
            self->resultSignal(outcome.result, outcome.value, false);
            self.reset();
            --script->m_liveThreads;
        });
    }

    void cancel()
    {
        m_script->record(Event::Cancel, m_taskId);
        std::lock_guard<std::mutex> lock(m_script->mutex());
        m_cancelled = true;
        m_script->cv().notify_all();
    }

    boost::signals2::signal<void(Result, json_spirit::mValue, bool)> resultSignal;
    boost::signals2::signal<void(long long, long long)> progressSignal;

private:
    int m_taskId;
    FakeWorkerScript *m_script;
    std::atomic<bool> m_cancelled{false};
};

} // namespace FakeWork
