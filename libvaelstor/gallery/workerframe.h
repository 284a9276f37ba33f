#pragma once
// WorkerFrame: what the two transfer workers share: the worker's copy of the
// request service, its thread, the aborted flag, and the one way every HTTP
// request of a run is made and awaited.
//
// A run issues one request at a time and blocks its thread until the reply comes.
// A cancel sets the aborted flag, aborts every request the run has issued through
// the request service, and wakes the waiting step at once with a reply of status
// 0, so a run never waits on the transport's thread to hear of its own cancel
// (that thread may be the one waiting for the run to end). A cancel that comes
// while a request is being issued is not lost: after the request's id is
// registered the flag is checked again and that request is aborted too. A reply
// that the transport delivers after the step was woken is dropped.
//
// Owned by its worker; the worker's thread keeps the worker (and so the frame)
// alive while it runs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "libvaelstor/gallery/httpservice.h"
#include "libvaelstor/http.h"

namespace Vaelstor {

class WorkerFrame
{
public:
    WorkerFrame(const HttpService &service, long long taskId);
    // Joins the thread unless it is the calling thread (the thread may hold the
    // last reference to its worker) or someone else still holds its handle.
    ~WorkerFrame();
    WorkerFrame(const WorkerFrame &) = delete;
    WorkerFrame &operator=(const WorkerFrame &) = delete;

    // Issues one request through issue (which receives the response callback and
    // returns the request id) and waits for its reply, on the worker thread.
    // Never returns null: a cancelled wait gives a reply of status 0. When the run
    // is already cancelled nothing is issued. Exceptions of issue pass through.
    Http::ResponsePointer await(const std::function<int32_t(ResponseCallback)> &issue);

    // The same in two halves, so that a run can do local work while its one
    // request is on the wire: issue sends (nothing when the run is cancelled)
    // and returns at once; wait blocks until that request's reply (status 0
    // when cancelled). A run has at most one request issued and not yet
    // waited for. abandon aborts an issued request whose reply is no longer
    // wanted; its reply, if one still comes, is dropped.
    class InFlight;
    std::shared_ptr<InFlight> issue(const std::function<int32_t(ResponseCallback)> &send);
    Http::ResponsePointer wait(const std::shared_ptr<InFlight> &request);
    void abandon(const std::shared_ptr<InFlight> &request);

    // Sets the aborted flag, aborts every request of the run and wakes the waiting
    // step. Any thread.
    void abort();
    bool isAborted() const { return m_aborted.load(); }

    // Starts body on a new thread and returns the thread's handle; body should hold
    // a shared reference to the worker for as long as it runs.
    std::shared_ptr<boost::thread> start(std::function<void()> body);
    std::shared_ptr<boost::thread> threadHandle() const { return m_thread; }

    long long taskId() const { return m_taskId; }
    HttpService &service() { return m_httpService; }
    void setService(const HttpService &service) { m_httpService = service; }

    // A reply of status 0 with nothing else: how a missing or cancelled reply reads.
    static Http::ResponsePointer noReply();

private:
    struct PendingReply;

    HttpService m_httpService;
    const long long m_taskId;
    mutable boost::mutex m_requestMutex;  // guards the two members below
    std::set<int32_t> m_requestIds;       // every id the run received; never shrinks
    std::shared_ptr<PendingReply> m_pending; // the wait in progress, if any
    std::atomic<bool> m_aborted{false};
    std::shared_ptr<boost::thread> m_thread;
};

} // namespace Vaelstor
