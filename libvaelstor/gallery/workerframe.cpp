#include "libvaelstor/gallery/workerframe.h"

#include <boost/thread/future.hpp>

namespace Vaelstor {

// One awaited reply. Shared by the waiting step, the response callback (which may
// run long after the step gave up) and abort; the first reply wins.
struct WorkerFrame::PendingReply
{
    boost::promise<Http::ResponsePointer> promise;
    std::atomic<bool> fulfilled{false};

    void fulfil(Http::ResponsePointer response)
    {
        if (!fulfilled.exchange(true))
            promise.set_value(response ? std::move(response) : noReply());
    }
};

WorkerFrame::WorkerFrame(const HttpService &service, long long taskId) : m_httpService(service), m_taskId(taskId)
{
}

WorkerFrame::~WorkerFrame()
{
    // With the manager's handle still around the manager joins; on its own thread
    // the worker's last reference is dropped by the thread itself, which ends right
    // after.
    if (m_thread && m_thread.use_count() == 1 && m_thread->joinable()) {
        if (m_thread->get_id() == boost::this_thread::get_id())
            m_thread->detach();
        else
            m_thread->join();
    }
}

Http::ResponsePointer WorkerFrame::noReply()
{
    return std::make_shared<Http::Response>();
}

// One issued request: its reply's promise and future, and the transport's id.
class WorkerFrame::InFlight
{
public:
    std::shared_ptr<PendingReply> pending = std::make_shared<PendingReply>();
    boost::unique_future<Http::ResponsePointer> future = pending->promise.get_future();
    int32_t id = 0;
    bool sent = false;
};

Http::ResponsePointer WorkerFrame::await(const std::function<int32_t(ResponseCallback)> &issue)
{
    return wait(this->issue(issue));
}

std::shared_ptr<WorkerFrame::InFlight> WorkerFrame::issue(const std::function<int32_t(ResponseCallback)> &send)
{
    auto request = std::make_shared<InFlight>();
    const std::shared_ptr<PendingReply> pending = request->pending;
    {
        boost::lock_guard<boost::mutex> lock(m_requestMutex);
        if (m_aborted.load()) {
            pending->fulfil(noReply());
            return request;
        }
        m_pending = pending;
    }

    request->id = send([pending](Http::ResponsePointer response) { pending->fulfil(std::move(response)); });
    request->sent = true;

    bool abortedMeanwhile = false;
    {
        boost::lock_guard<boost::mutex> lock(m_requestMutex);
        m_requestIds.insert(request->id);
        abortedMeanwhile = m_aborted.load();
    }
    if (abortedMeanwhile) {
        // abort() ran between the issue and the registration and could not see this id.
        if (m_httpService.methods.abort)
            m_httpService.methods.abort(request->id);
        pending->fulfil(noReply());
    }
    return request;
}

Http::ResponsePointer WorkerFrame::wait(const std::shared_ptr<InFlight> &request)
{
    Http::ResponsePointer response = request->future.get();
    boost::lock_guard<boost::mutex> lock(m_requestMutex);
    if (m_pending == request->pending)
        m_pending.reset();
    return response;
}

void WorkerFrame::abandon(const std::shared_ptr<InFlight> &request)
{
    if (!request)
        return;
    // Outside the lock: the transport may answer inside the call.
    if (request->sent && m_httpService.methods.abort)
        m_httpService.methods.abort(request->id);
    request->pending->fulfil(noReply());
    boost::lock_guard<boost::mutex> lock(m_requestMutex);
    if (m_pending == request->pending)
        m_pending.reset();
}

void WorkerFrame::abort()
{
    std::set<int32_t> ids;
    std::shared_ptr<PendingReply> pending;
    {
        boost::lock_guard<boost::mutex> lock(m_requestMutex);
        m_aborted.exchange(true);
        ids = m_requestIds;
        pending = m_pending;
    }
    // The transport is called outside the lock: it may answer inside the call.
    if (m_httpService.methods.abort)
        for (const int32_t id : ids)
            m_httpService.methods.abort(id);
    if (pending)
        pending->fulfil(noReply());
}

std::shared_ptr<boost::thread> WorkerFrame::start(std::function<void()> body)
{
    m_thread = std::make_shared<boost::thread>(std::move(body));
    return m_thread;
}

} // namespace Vaelstor
