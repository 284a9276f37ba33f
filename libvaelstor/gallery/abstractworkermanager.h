#pragma once
// AbstractWorkerManager: the transfer queue of one direction. It accepts tasks
// from any thread, runs at most three at a time with one worker object per run,
// retries runs that ended with a retry value after a growing delay, gives a task
// up after its third run, and reports every run's result and every progress
// report to the callbacks given with the task.
//
// Threads: all bookkeeping (the task map, timers, cancel marks) and every call of
// a task's ProgressCb and ResultCb happen on the manager's own service thread,
// which runs an io_service; every hand-over into it is a post. Each running
// transfer has its own worker thread.
//
// Lifetime: the gallery client owns one manager per direction. Destroying a
// manager stops and joins its service thread, then cancels every worker that
// still runs and joins every worker thread, so no thread outlives the manager or
// the request service its workers use. Callbacks still queued are dropped.
//
// What Worker must offer: a constructor (HttpService&, shared_ptr<RequestInfo>,
// shared_ptr<Stream>, long long taskId); setStreamCallbacks(BeforeStream,
// AfterStream); startWork() returning the thread's handle at once; cancel() from
// any thread; a resultSignal (Result, json_spirit::mValue, bool retriable)
// emitted once per run on the worker thread; a progressSignal (long long, long long).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/thread/thread.hpp>

#include "libvaelstor/gallery/httpservice.h"
#include "libvaelstor/gallery/transferresults.h"
#include "libvaelstor/json.h"
#include "libvaelstor/log.h"
#include "libvaelstor/utils.h"

namespace Vaelstor {

// The manager's timing. The defaults are the program's; tests shorten them.
struct WorkerManagerTiming
{
    // The service thread pauses this long after each worker start, which spreads
    // starts to about three a second.
    std::chrono::milliseconds startPause{333};
    // The unit of retry delays: a retry waits (runs so far x factor + 1) units,
    // the factor being retryDelayFactor of the last result (4, or 320 after a
    // server error).
    std::chrono::milliseconds delayUnit{1000};
};

template <class Worker, class Result, class Stream, class RequestInfo, class ProgressCb, class ResultCb,
          class BeforeStream, class AfterStream>
class AbstractWorkerManager
{
public:
    enum TaskStatus : int32_t
    {
        Pending = 0, // waiting for a run slot
        Running = 1, // holds a run slot: start posted, retry timer waiting, or worker running
        Done = 2,
        Aborted = 3, // cancelled or given up
    };

    struct Task
    {
        int32_t state = Pending;
        int32_t taskId = 0;
        int32_t startCount = 0; // runs started so far, counted when a start is scheduled
        int32_t lastResult = QLGallery::NetworkError;
        std::shared_ptr<RequestInfo> requestInfo;
        std::shared_ptr<Worker> worker; // the latest run's worker
        std::shared_ptr<Stream> stream;
        BeforeStream beforeStream;
        AfterStream afterStream;
        ProgressCb progressCb;
        ResultCb resultCb;

        ~Task() { VAELSTOR_LOG(info) << "task destroyed, taskId: " << taskId; }
    };

    // At most this many tasks hold a run slot at once.
    static constexpr int kMaxRunning = 3;
    // A task is given up when it is due for a run after this many.
    static constexpr int kMaxRuns = 3;

    explicit AbstractWorkerManager(WorkerManagerTiming timing = WorkerManagerTiming())
        : m_link(std::make_shared<Link>()), m_timing(timing)
    {
        m_link->manager = this;
        m_work.reset(new boost::asio::io_service::work(m_ioService));
        progressSignal.connect([this](int taskId, long long current, long long total) {
            onManagerProgress(taskId, current, total);
        });
        m_serviceThread = boost::thread([this] { serviceLoop(); });
    }

    ~AbstractWorkerManager()
    {
        VAELSTOR_LOG(info) << "destroying WorkerManager";
        m_work.reset();
        m_ioService.stop();
        VAELSTOR_LOG(info) << "WorkerManager service stoped";
        if (m_serviceThread.joinable())
            m_serviceThread.join();
        VAELSTOR_LOG(info) << "WorkerManager joined";

        // The service thread is gone, so its maps are ours now. Stop every run
        // and wait for every worker thread: none may outlive the manager or the
        // request service its worker calls.
        for (auto &entry : m_tasks)
            if (entry.second->worker)
                entry.second->worker->cancel();
        for (auto &thread : m_workerThreads)
            if (thread->joinable())
                thread->join();
        m_workerThreads.clear();
        {
            // Late progress reports of workers kept alive elsewhere end here.
            std::lock_guard<std::mutex> lock(m_link->mutex);
            m_link->manager = nullptr;
        }

        // The transport is released by the gallery client that installed it; this
        // manager's copy of the request service is only a handle to that client's.
        VAELSTOR_LOG(info) << "WorkerManager destroyed";
    }

    AbstractWorkerManager(const AbstractWorkerManager &) = delete;
    AbstractWorkerManager &operator=(const AbstractWorkerManager &) = delete;

    // Every worker gets a copy of this service. Set before tasks are added.
    void setHttpService(const HttpService &service)
    {
        std::lock_guard<std::mutex> lock(m_serviceMutex);
        m_httpService = service;
    }

    // Queues a task and returns its id (0, 1, 2, ... per manager) at once; any
    // thread. progress and result run on the service thread; the stream hooks on
    // the worker thread.
    int addTask(std::shared_ptr<RequestInfo> requestInfo, std::shared_ptr<Stream> stream, ProgressCb progress,
                ResultCb result, BeforeStream beforeStream, AfterStream afterStream)
    {
        auto task = std::make_shared<Task>();
        task->taskId = m_nextTaskId.fetch_add(1);
        task->requestInfo = std::move(requestInfo);
        task->stream = std::move(stream);
        task->progressCb = std::move(progress);
        task->resultCb = std::move(result);
        task->beforeStream = std::move(beforeStream);
        task->afterStream = std::move(afterStream);
        m_ioService.post([this, task] { enqueueTask(task); });
        return task->taskId;
    }

    // Post a cancel and return at once; any thread. Every cancelled task that was
    // not finished yet reports Aborted once.
    void cancel(int taskId)
    {
        m_ioService.post([this, taskId] { cancelTask(m_tasks.find(taskId)); });
    }
    void cancelAll()
    {
        m_ioService.post([this] {
            for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it)
                cancelTask(it);
        });
    }

    // Replaces the timing for starts and retries scheduled from now on; any thread.
    void setTiming(const WorkerManagerTiming &timing)
    {
        std::lock_guard<std::mutex> lock(m_serviceMutex);
        m_timing = timing;
    }
    WorkerManagerTiming timing() const
    {
        std::lock_guard<std::mutex> lock(m_serviceMutex);
        return m_timing;
    }
    // Tasks holding a run slot (for tests and diagnostics).
    int runningCount() const { return m_runningCount.load(); }

    // (task id, current, total): the hop of worker progress onto the service thread.
    boost::signals2::signal<void(int, long long, long long)> progressSignal;
    // Kept for callers that want every result; the manager itself does not emit it.
    boost::signals2::signal<void(int, Result)> resultSignal;

private:
    // What a worker's slots reach; cut when the manager goes away.
    struct Link
    {
        std::mutex mutex;
        AbstractWorkerManager *manager = nullptr;
    };

    HttpService httpService()
    {
        std::lock_guard<std::mutex> lock(m_serviceMutex);
        return m_httpService;
    }

    void serviceLoop()
    {
        // A handler that throws (a caller's callback, say) is logged and the loop
        // goes on with the next handler.
        for (;;) {
            try {
                m_ioService.run();
                return;
            } catch (const boost::exception &e) {
                VAELSTOR_LOG(warning) << "WorkerManager service caught boost exception: "
                                      << boost::diagnostic_information(e);
            } catch (const std::exception &e) {
                VAELSTOR_LOG(warning) << "WorkerManager service caught std exception: " << e.what();
            } catch (...) {
                VAELSTOR_LOG(warning) << "WorkerManager service caught unexpected exception.";
            }
        }
    }

    void enqueueTask(const std::shared_ptr<Task> &task)
    {
        m_tasks[task->taskId] = task;
        processPendings();
    }

    void processPendings()
    {
        VAELSTOR_LOG(info) << "processPendings called";
        m_ioService.post([this] { startPendingTask(); });
    }

    // One pass: starts at most the lowest Pending task, and only with a free slot.
    void startPendingTask()
    {
        VAELSTOR_LOG_FUNCTION();
        VAELSTOR_LOG(info) << "startPendingTask called";
        if (m_runningCount.load() >= kMaxRunning)
            return;
        VAELSTOR_LOG(info) << "willing to run new task";
        bool started = false;
        for (auto it = m_tasks.begin(); it != m_tasks.end() && !started;) {
            VAELSTOR_LOG(info) << "pending tasks itertating";
            const std::shared_ptr<Task> task = it->second;
            if (task->state == Running) {
                ++it;
            } else if (task->state == Done || task->state == Aborted) {
                VAELSTOR_LOG(debug) << "task " << task->taskId << " is erased from queue, "
                                    << "remaining: " << m_tasks.size();
                it = m_tasks.erase(it);
            } else if (task->startCount >= kMaxRuns) {
                VAELSTOR_LOG(info) << "give up retry task " << task->taskId;
                task->state = Aborted;
                ++it;
                invokeTaskResultCb(task->taskId, static_cast<Result>(QLGallery::RetriesExhausted), std::string());
                continue;
            } else {
                scheduleRun(task);
                started = true;
                ++it;
            }
            VAELSTOR_LOG(info) << "tasks looped";
        }
        VAELSTOR_LOG(info) << "tasks iterated, remaining " << m_tasks.size() << ", timer tasks remaining "
                           << m_timers.size();
    }

    void scheduleRun(const std::shared_ptr<Task> &task)
    {
        task->state = Running;
        ++m_runningCount;
        const int factor = retryDelayFactor(task->lastResult);
        const int64_t delay = int64_t(task->startCount) * factor + 1; // in delay units
        if (delay > 3) {
            VAELSTOR_LOG(info) << "task start after timer waiting";
            auto timer = std::make_shared<boost::asio::deadline_timer>(m_ioService);
            m_timers[task->taskId] = timer;
            timer->expires_from_now(boost::posix_time::milliseconds(delay * timing().delayUnit.count()));
            std::weak_ptr<Task> weakTask = task;
            timer->async_wait([this, weakTask](const boost::system::error_code &ec) { onRetryTimer(ec, weakTask); });
            VAELSTOR_LOG(info) << "will retry task " << task->taskId << " in " << (task->startCount * factor)
                               << "s...";
        } else {
            VAELSTOR_LOG(info) << "task start skiped timer";
            m_ioService.post([this, task] { startSingleTask(task); });
        }
        ++task->startCount;
    }

    void onRetryTimer(const boost::system::error_code &ec, const std::weak_ptr<Task> &weakTask)
    {
        VAELSTOR_LOG(info) << "task timer waked";
        // A cancelled timer still goes on: the cancel mark makes startSingleTask
        // report Aborted and free the slot.
        if (ec == boost::asio::error::operation_aborted) {
            VAELSTOR_LOG(info) << "task timer waked but it is aborted";
        }
        const std::shared_ptr<Task> task = weakTask.lock();
        if (!task) {
            VAELSTOR_LOG(warning) << "taskWeakPtr cannot be converted to shared_ptr";
            return;
        }
        startSingleTask(task);
        m_timers.erase(task->taskId);
    }

    void startSingleTask(const std::shared_ptr<Task> &task)
    {
        VAELSTOR_LOG_FUNCTION();
        VAELSTOR_LOG(info) << "startSingleTask called";
        const int taskId = task->taskId;
        if (m_abortedTaskIds.count(taskId)) {
            VAELSTOR_LOG(info) << "task " << taskId << " result: " << int(QLGallery::Aborted) << " isManualAborted "
                               << 1 << " task state " << task->state << " retriable " << 0;
            VAELSTOR_LOG(info) << "startSingleTask skiped aborted task:" << taskId;
            task->state = Aborted;
            invokeTaskResultCb(taskId, static_cast<Result>(QLGallery::Aborted), std::string());
            --m_runningCount;
            processPendings();
            return;
        }

        HttpService service = httpService();
        auto worker = std::make_shared<Worker>(service, task->requestInfo, task->stream, static_cast<long long>(taskId));
        worker->setStreamCallbacks(task->beforeStream, task->afterStream);
        task->worker = worker;
        VAELSTOR_LOG(info) << "new worker created, " << "taskId " << taskId << " url: " << task->requestInfo->url
                           << "last result:" << task->lastResult << "retry times" << task->startCount;

        const std::shared_ptr<Link> link = m_link;
        worker->resultSignal.connect([link, taskId](Result result, const json_spirit::mValue &value, bool retriable) {
            std::lock_guard<std::mutex> lock(link->mutex);
            if (link->manager)
                link->manager->forwardCompletion(taskId, result, value, retriable);
        });
        worker->progressSignal.connect([link, taskId](long long current, long long total) {
            std::lock_guard<std::mutex> lock(link->mutex);
            if (link->manager)
                link->manager->forwardProgress(taskId, current, total);
        });

        reapWorkerThreads();
        m_workerThreads.push_back(worker->startWork());
        const auto pause = timing().startPause;
        if (pause.count() > 0)
            boost::this_thread::sleep_for(boost::chrono::milliseconds(pause.count()));
    }

    // Worker threads that have ended are joined as new ones start, so the list
    // stays as short as the number of runs in flight.
    void reapWorkerThreads()
    {
        for (auto it = m_workerThreads.begin(); it != m_workerThreads.end();) {
            if (!(*it)->joinable() || (*it)->try_join_for(boost::chrono::milliseconds(0)))
                it = m_workerThreads.erase(it);
            else
                ++it;
        }
    }

    // On the worker thread, inside the worker's finish.
    void forwardCompletion(int taskId, Result result, const json_spirit::mValue &value, bool retriable)
    {
        VAELSTOR_LOG(info) << "one download worker finished, taskId:" << taskId;
        m_ioService.post([this, taskId, result, value, retriable] { onRunFinished(taskId, result, value, retriable); });
    }

    // On whatever thread reports transfer progress.
    void forwardProgress(int taskId, long long current, long long total)
    {
        m_ioService.post([this, taskId, current, total] { progressSignal(taskId, current, total); });
    }

    void onManagerProgress(int taskId, long long current, long long total)
    {
        const auto it = m_tasks.find(taskId);
        if (it == m_tasks.end()) {
            VAELSTOR_LOG(warning) << "task " << taskId << " not found when we need it.";
            return;
        }
        ProgressCb callback = it->second->progressCb;
        m_ioService.post([callback, current, total] {
            if (callback)
                callback(current, total);
        });
    }

    void onRunFinished(int taskId, Result result, const json_spirit::mValue &value, bool retriable)
    {
        const auto it = m_tasks.find(taskId);
        if (it == m_tasks.end()) {
            VAELSTOR_LOG(warning) << "task " << taskId << " not found when we need it.";
            return;
        }
        const std::shared_ptr<Task> task = it->second;
        task->lastResult = result;
        const bool manualAbort = m_abortedTaskIds.count(taskId) != 0;
        // The worker's retriable flag plays no part: the value alone decides.
        if (manualAbort)
            task->state = Aborted;
        else if (isFinalResult(result))
            task->state = Done;
        else if (isRetriableResult(result))
            task->state = Pending;
        else
            task->state = Done;
        VAELSTOR_LOG(info) << "task " << taskId << " result: " << int(result) << " isManualAborted "
                           << int(manualAbort) << " task state " << task->state << " retriable " << int(retriable);
        invokeTaskResultCb(taskId, manualAbort ? static_cast<Result>(QLGallery::Aborted) : result, jsonToText(value));
        --m_runningCount;
        processPendings();
    }

    // Posts the task's ResultCb, so it runs after everything posted before it,
    // even when the task has been erased by then.
    void invokeTaskResultCb(int taskId, Result result, const std::string &text)
    {
        VAELSTOR_LOG(debug) << "task " << taskId << " callback is about to be invoked";
        const auto it = m_tasks.find(taskId);
        if (it == m_tasks.end()) {
            VAELSTOR_LOG(debug) << "task " << taskId << " not found when we need it.";
            return;
        }
        ResultCb callback = it->second->resultCb;
        m_ioService.post([callback, result, text] {
            if (callback)
                callback(result, text);
        });
        VAELSTOR_LOG(debug) << "task " << taskId << " callback is invoke scheduled";
    }

    void cancelTask(typename std::map<int, std::shared_ptr<Task>>::iterator it)
    {
        if (it != m_tasks.end()) {
            const std::shared_ptr<Task> task = it->second;
            const int taskId = task->taskId;
            m_abortedTaskIds.insert(taskId);
            if (task->state == Pending) {
                task->state = Aborted;
                VAELSTOR_LOG(debug) << "pending(non-timer) task " << taskId << "has been marked aborted(canceled).";
                invokeTaskResultCb(taskId, static_cast<Result>(QLGallery::Aborted), std::string());
            } else if (task->state == Running && task->worker) {
                const auto timer = m_timers.find(taskId);
                if (timer != m_timers.end()) {
                    timer->second->cancel();
                    VAELSTOR_LOG(debug) << "running(in timer) task" << taskId << " has been shutdown";
                } else {
                    task->worker->cancel();
                    VAELSTOR_LOG(debug) << "running task " << taskId << " canceled.";
                }
            }
            // Running without a worker (first start posted), Done, Aborted: the mark
            // alone is enough.
        }
        processPendings();
    }

    std::shared_ptr<Link> m_link;
    WorkerManagerTiming m_timing;
    std::atomic<int32_t> m_nextTaskId{0};
    boost::asio::io_service m_ioService;
    std::unique_ptr<boost::asio::io_service::work> m_work;
    mutable std::mutex m_serviceMutex; // guards m_httpService and m_timing
    HttpService m_httpService;
    // Everything below belongs to the service thread (and to the destructor once
    // that thread is joined).
    std::map<int, std::shared_ptr<boost::asio::deadline_timer>> m_timers;
    std::map<int, std::shared_ptr<Task>> m_tasks;
    std::set<int> m_abortedTaskIds;
    std::vector<std::shared_ptr<boost::thread>> m_workerThreads;
    std::atomic<int32_t> m_runningCount{0};
    boost::thread m_serviceThread;
};

} // namespace Vaelstor
