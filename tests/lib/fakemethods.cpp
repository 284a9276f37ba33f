/*
 * Implements a scriptable fake HTTP transport: requests are recorded on the calling thread and
 * answered later by one worker thread. A shared State holds all the data behind one mutex, and the
 * tables made by methods() and factory() capture it. Each request flows from start, to a queued
 * handle task, and then either straight to deliver or into a held entry that release or abort
 * later hands to deliver. The worker runs queued tasks one at a time in FIFO order and never holds
 * the mutex while running one, so handlers and callbacks may call back into the fake. Tests block
 * on the changed condition variable, which is notified when a request is recorded, held or
 * answered, or when a task finishes.
 */
#include "tests/lib/fakemethods.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>

namespace Vaelstor {
namespace Testing {

namespace {

// One table handed out by methods(): its copies share whether remove was called.
struct TableFlag
{
    // Set by the table's remove entry under State's mutex, and read under the same mutex by
    // noteCall, start and abort.
    bool removed = false;
};

// Bookkeeping for one unanswered request, kept in State::running until deliver moves it out and
// erases it.
struct Running
{
    Http::ResponseCallback cb;
    Http::ProgressCallback progress;
    // Filled only when the reply is held; a reply that is not held goes from handle straight to
    // deliver instead.
    FakeReply reply;
    // True from the moment handle parks the reply until release clears it; heldLocked and
    // waitForHeld count these entries.
    bool held = false;
    // Set only once, by abort. After that, handle skips the handler and deliver answers with a
    // bare Response instead of the stored reply.
    bool abortRequested = false;
};

} // namespace

// Shared by the fake and by every table it hands out, so it outlives the fake while any table
// does; every field below is guarded by mutex.
struct FakeMethods::State
{
    mutable std::mutex mutex;
    std::condition_variable wake;    // the transport thread waits for tasks
    std::condition_variable changed; // tests wait for requests, holds, idleness
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    // True while loop runs a task with the mutex released, so waitForIdle cannot report idle
    // between popping a task and finishing it.
    bool busy = false;
    std::thread thread;
    std::thread::id threadId;

    // Ids start at 1 and rise by one, so request id always sits at recorded[id - 1]; handle relies
    // on this.
    int32_t nextId = 1;
    std::vector<RecordedRequest> recorded;
    std::map<int32_t, Running> running;
    ReplyHandler handler;
    std::deque<FakeReply> queue;
    bool holdEverything = false;
    // Grows only after a response callback has returned.
    std::size_t callbacks = 0;
    std::vector<int32_t> aborted;
    int removes = 0;
    int afterRemove = 0;
    int factoryCalls = 0;

    State()
    {
        // threadId is written under the mutex because transportThreadId reads it under the same
        // lock from other threads.
        thread = std::thread([this] { loop(); });
        std::lock_guard<std::mutex> lock(mutex);
        threadId = thread.get_id();
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
        std::lock_guard<std::mutex> lock(mutex);
        tasks.clear();
        running.clear(); // callbacks dropped: the transport is gone
    }

    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !tasks.empty(); });
            // Stopping wins over pending tasks: anything still queued is never run and is cleared
            // by stop.
            if (stopping)
                return;
            auto task = std::move(tasks.front());
            tasks.pop_front();
            busy = true;
            // The lock is released while the task runs, so handlers and callbacks can call members
            // of the fake without deadlock.
            lock.unlock();
            task();
            lock.lock();
            busy = false;
            // Lets waiters recheck their predicates after each task, which is what waitForIdle
            // needs to see busy drop.
            changed.notify_all();
        }
    }

    // Caller holds the lock.
    void queueTask(std::function<void()> task)
    {
        // Once stopping, new work is dropped silently; a request started then stays in running and
        // is never answered.
        if (stopping)
            return;
        tasks.push_back(std::move(task));
        wake.notify_one();
    }

    // Counts a URL-entry call made on a table whose remove was already called.
    void noteCall(const TableFlag &table)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (table.removed)
            ++afterRemove;
    }

    int32_t start(const std::shared_ptr<TableFlag> &table, RecordedRequest request, Http::ResponseCallback cb,
                  Http::ProgressCallback progress)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (table->removed)
            ++afterRemove;
        // The first request gets id 1 and is stored at recorded[0]; the second gets id 2 and is
        // stored at recorded[1].
        const int32_t id = nextId++;
        request.id = id;
        request.hasProgress = static_cast<bool>(progress);
        request.callerThread = std::this_thread::get_id();
        recorded.push_back(std::move(request));
        // The entry exists before the handle task is queued, so an abort from the same thread
        // finds it even before handle runs.
        running[id] = Running{std::move(cb), std::move(progress), {}, false, false};
        queueTask([this, id] { handle(id); });
        changed.notify_all();
        return id;
    }

    void handle(int32_t id)
    {
        RecordedRequest request;
        ReplyHandler scripted;
        FakeReply reply;
        bool haveReply = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto it = running.find(id);
            // If abort came first, the handler is never run for this request.
            if (it == running.end() || it->second.abortRequested)
                return; // the abort task answers it
            request = recorded[static_cast<std::size_t>(id - 1)];
            // The handler is copied under the lock and called outside it, so it may itself call
            // setHandler, enqueueReply or other members that lock.
            scripted = handler;
            // A queued reply is used up only when no handler is set; with a handler, the queue is
            // left untouched.
            if (!scripted && !queue.empty()) {
                reply = std::move(queue.front());
                queue.pop_front();
                haveReply = true;
            }
        }
        if (scripted) {
            reply = scripted(request);
            haveReply = true;
        }
        if (!haveReply)
            reply = FakeReply(); // nothing scripted: no HTTP reply
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto it = running.find(id);
            // Checked again because an abort can arrive while the handler runs without the lock.
            if (it == running.end() || it->second.abortRequested)
                return;
            // holdAll takes effect when a request is handled, so a request handled before
            // holdAll(true) is answered at once.
            if (reply.hold || holdEverything) {
                it->second.reply = std::move(reply);
                it->second.held = true;
                changed.notify_all();
                return;
            }
        }
        // Called outside the lock, since deliver takes the lock itself.
        deliver(id, &reply);
    }

    // Answers id with reply (or with a bare status-0 reply when null), once.
    void deliver(int32_t id, const FakeReply *reply)
    {
        // Moving the entry out and erasing it under the lock means a second deliver for the same
        // id, for example release followed by abort, returns without a callback.
        Running entry;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto it = running.find(id);
            if (it == running.end())
                return;
            entry = std::move(it->second);
            running.erase(it);
        }
        const FakeReply &answer = reply ? *reply : entry.reply;
        auto response = std::make_shared<Http::Response>();
        // Progress and the scripted response are passed on when the reply came from handle or from
        // release. An abort leaves the default-constructed Response and skips progress. If release
        // queued a deliver and abort set abortRequested before that deliver ran, the abort wins.
        if (reply || !entry.abortRequested) {
            if (entry.progress)
                for (const auto &step : answer.progress)
                    entry.progress(step.done, step.total, step.type);
            *response = answer.response;
        }
        // The callback runs without the mutex, so it may start new requests.
        if (entry.cb)
            entry.cb(response);
        std::lock_guard<std::mutex> lock(mutex);
        ++callbacks;
        changed.notify_all();
    }

    void abort(const std::shared_ptr<TableFlag> &table, int32_t id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (table->removed)
            ++afterRemove;
        // Every id is recorded, repeats and unknown ids included, before checking whether it can
        // still be aborted.
        aborted.push_back(id);
        const auto it = running.find(id);
        if (it == running.end() || it->second.abortRequested)
            return; // answered already, or a second abort
        it->second.abortRequested = true;
        // The status-0 answer is sent from the transport thread, never from the thread that called
        // abort.
        queueTask([this, id] { deliver(id, nullptr); });
    }

    bool waitFor(std::chrono::milliseconds timeout, const std::function<bool()> &done)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // done is evaluated with the mutex held, so the predicates read State directly; they are
        // rechecked on each changed notification.
        return changed.wait_for(lock, timeout, done);
    }

    // The caller must hold mutex. Held requests that were aborted are not counted, because they
    // are about to be answered with status 0.
    std::size_t heldLocked() const
    {
        std::size_t n = 0;
        for (const auto &entry : running)
            n += entry.second.held && !entry.second.abortRequested ? 1 : 0;
        return n;
    }
};

namespace {

// Joins the fields as percent-encoded name=value pairs separated by '&', in the map's iteration
// order. For example, {f: "x&y"} gives "f=x%26y", and an empty form gives an empty body.
std::string formBody(const Http::PostFormMap &form)
{
    std::string body;
    for (const auto &field : form) {
        if (!body.empty())
            body += '&';
        body += FakeMethods::percentEncode(field.first) + "=" + FakeMethods::percentEncode(field.second);
    }
    return body;
}

} // namespace

FakeMethods::FakeMethods() : m_state(std::make_shared<State>())
{
}

FakeMethods::~FakeMethods()
{
    // Joins the transport thread; State itself lives on while any table still holds it.
    m_state->stop();
}

Http::Response FakeMethods::reply(int32_t status, std::string body, Http::HeaderMap headers, Http::CookieMap cookies)
{
    Http::Response r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    r.cookies = std::move(cookies);
    return r;
}

namespace {

// Each call creates a new TableFlag, so remove marks only this table and its copies. Every entry
// captures the State pointer, which keeps it alive after the fake is destroyed.
Http::Methods makeMethods(const std::shared_ptr<FakeMethods::State> &s)
{
    auto table = std::make_shared<TableFlag>();
    Http::Methods m;
    m.get = [s, table](const std::string &url, const Http::HeaderMap &headers, const Http::CookieMap &cookies,
                       const Http::QueryMap &queries, Http::ResponseCallback cb, Http::ProgressCallback progress) {
        RecordedRequest r;
        r.entry = Entry::Get;
        r.url = url;
        // Uses the static rule directly, so building fullUrl is not counted by noteCall.
        r.fullUrl = FakeMethods::addQueryItems(url, queries);
        r.headers = headers;
        r.cookies = cookies;
        r.queries = queries;
        return s->start(table, std::move(r), std::move(cb), std::move(progress));
    };
    m.post = [s, table](const std::string &url, const Http::HeaderMap &headers, const Http::CookieMap &cookies,
                        const Http::PostFormMap &form, Http::ResponseCallback cb, Http::ProgressCallback progress) {
        RecordedRequest r;
        r.entry = Entry::Post;
        r.url = r.fullUrl = url;
        r.headers = headers;
        r.cookies = cookies;
        r.form = form;
        r.body = formBody(form);
        return s->start(table, std::move(r), std::move(cb), std::move(progress));
    };
    m.postWithData = [s, table](const std::string &url, const Http::HeaderMap &headers,
                                const Http::CookieMap &cookies, const std::string &data, Http::ResponseCallback cb,
                                Http::ProgressCallback progress) {
        RecordedRequest r;
        r.entry = Entry::PostWithData;
        r.url = r.fullUrl = url;
        r.headers = headers;
        r.cookies = cookies;
        r.body = data;
        return s->start(table, std::move(r), std::move(cb), std::move(progress));
    };
    // The id is recorded even when it is unknown; see State::abort.
    m.abort = [s, table](int32_t id) { s->abort(table, id); };
    m.buildUrl = [s, table](const std::string &base, const std::string &path, const std::string &query,
                            const std::string &) {
        s->noteCall(*table);
        return FakeMethods::buildUrl(base, path, query);
    };
    m.addQueryItems = [s, table](const std::string &url, const Http::HeaderMap &items) {
        s->noteCall(*table);
        return FakeMethods::addQueryItems(url, items);
    };
    m.isRelativeUrl = [s, table](const std::string &url) {
        s->noteCall(*table);
        return FakeMethods::isRelativeUrl(url);
    };
    m.urlHost = [s, table](const std::string &url) {
        s->noteCall(*table);
        return FakeMethods::urlHost(url);
    };
    m.urlPath = [s, table](const std::string &url) {
        s->noteCall(*table);
        return FakeMethods::urlPath(url);
    };
    // Only sets the flag and counts the call; requests already running are still answered.
    m.remove = [s, table] {
        std::lock_guard<std::mutex> lock(s->mutex);
        ++s->removes;
        table->removed = true;
    };
    return m;
}

} // namespace

Http::Methods FakeMethods::methods()
{
    return makeMethods(m_state);
}

Http::MethodsFactory FakeMethods::factory()
{
    auto s = m_state;
    return [s] {
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            // Only tables made by the factory are counted; methods() does not add to this count.
            ++s->factoryCalls;
        }
        return makeMethods(s);
    };
}

void FakeMethods::setHandler(Handler handler)
{
    ReplyHandler wrapped;
    // An empty Handler gives an empty ReplyHandler, which clears scripting so that queued replies
    // are used again.
    if (handler)
        wrapped = [handler](const RecordedRequest &r) {
            // The wrapped reply has no progress steps and is never held.
            FakeReply reply;
            reply.response = handler(r);
            return reply;
        };
    setReplyHandler(std::move(wrapped));
}

void FakeMethods::setReplyHandler(ReplyHandler handler)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->handler = std::move(handler);
}

void FakeMethods::enqueueReply(Http::Response response)
{
    FakeReply reply;
    reply.response = std::move(response);
    enqueueReply(std::move(reply));
}

void FakeMethods::enqueueReply(FakeReply reply)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->queue.push_back(std::move(reply));
}

void FakeMethods::holdAll(bool hold)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->holdEverything = hold;
}

bool FakeMethods::release(int32_t id)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const auto it = m_state->running.find(id);
    // Returns false for an unknown, already answered, not held or aborted id, and for a second
    // release, since held is cleared below.
    if (it == m_state->running.end() || !it->second.held || it->second.abortRequested)
        return false;
    it->second.held = false;
    auto *s = m_state.get();
    // deliver receives a null reply pointer, so it sends the stored reply, on the transport
    // thread.
    s->queueTask([s, id] { s->deliver(id, nullptr); });
    return true;
}

void FakeMethods::releaseAll()
{
    std::vector<int32_t> ids;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        for (const auto &entry : m_state->running)
            if (entry.second.held)
                ids.push_back(entry.first);
    }
    for (const int32_t id : ids)
        release(id);
}

void FakeMethods::post(std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // The task is dropped without running if the fake is already stopping.
    m_state->queueTask(std::move(fn));
}

bool FakeMethods::runAndWait(std::function<void()> fn, std::chrono::milliseconds timeout)
{
    // On the transport thread, posting and then waiting would block the only thread that can run
    // fn, so fn runs directly.
    if (isTransportThread()) {
        fn();
        return true;
    }
    // The promise is shared with the task, so it stays valid if the wait times out and fn finishes
    // later.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    post([fn = std::move(fn), done] {
        fn();
        done->set_value();
    });
    return future.wait_for(timeout) == std::future_status::ready;
}

std::thread::id FakeMethods::transportThreadId() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->threadId;
}

bool FakeMethods::isTransportThread() const
{
    return std::this_thread::get_id() == transportThreadId();
}

bool FakeMethods::waitForRequests(std::size_t n, std::chrono::milliseconds timeout)
{
    auto *s = m_state.get();
    return s->waitFor(timeout, [s, n] { return s->recorded.size() >= n; });
}

bool FakeMethods::waitForHeld(std::size_t n, std::chrono::milliseconds timeout)
{
    auto *s = m_state.get();
    return s->waitFor(timeout, [s, n] { return s->heldLocked() >= n; });
}

bool FakeMethods::waitForIdle(std::chrono::milliseconds timeout)
{
    auto *s = m_state.get();
    // Held requests keep running non-empty, so being idle also means nothing is held.
    return s->waitFor(timeout, [s] { return s->running.empty() && s->tasks.empty() && !s->busy; });
}

std::vector<RecordedRequest> FakeMethods::requests() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->recorded;
}

std::size_t FakeMethods::requestCount() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->recorded.size();
}

std::size_t FakeMethods::heldCount() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->heldLocked();
}

std::size_t FakeMethods::callbackCount() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->callbacks;
}

std::vector<int32_t> FakeMethods::abortedIds() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->aborted;
}

int FakeMethods::removeCount() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->removes;
}

int FakeMethods::callsAfterRemove() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->afterRemove;
}

int FakeMethods::factoryCalls() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->factoryCalls;
}

} // namespace Testing
} // namespace Vaelstor
