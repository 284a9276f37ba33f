#pragma once
// ImageDownloadWorker: one run of one download. It asks the gallery API where the
// photo's blocks are and with which key they are enciphered, fetches every block
// in turn, deciphers it with RC4, checks its SHA-1 and parks it in a private
// temporary file, then writes the blocks in order into the output stream the
// application gave, and reports exactly one result.
//
// Ownership and threads: created, configured, started and cancelled by the
// download manager on its service thread; the run lives on the worker's own
// thread, which holds a shared reference to the worker until the run is over.
// Progress callbacks of block requests run on the transport's thread and reach
// the worker through a weak reference. The destructor removes every temporary
// block file of the run.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <boost/thread/mutex.hpp>

#include "libvaelstor/gallery/downloadblocklist.h"
#include "libvaelstor/gallery/httpservice.h"
#include "libvaelstor/gallery/workerframe.h"
#include "libvaelstor/http.h"
#include "libvaelstor/json.h"
#include "libvaelstor/qlgallery.h"
#include "libvaelstor/rc4cipher.h"

namespace Vaelstor {

class ImageDownloadWorker : public std::enable_shared_from_this<ImageDownloadWorker>
{
public:
    using DownloadResult = QLGallery::DownloadResult;
    using Stream = std::ostream;
    using BeforeStream = QLGallery::DownloadBeforeStream;
    using AfterStream = QLGallery::DownloadAfterStream;

    // What the gallery's download hand-over describes; shared by every run of a task.
    struct RequestInfo
    {
        RequestInfo(int64_t imageId, int64_t ubiIndex, int64_t userId, std::string url, std::string security,
                    std::string ph, std::string serviceToken, std::string userAgent, CookieMap cookies,
                    int64_t listedSize = -1);

        int64_t imageId;
        int64_t ubiIndex; // always 0
        int64_t userId;
        std::string url; // the task URL: .../full/<image id>/storage
        std::string security;
        std::string ph;
        std::string serviceToken;
        std::string userAgent;
        CookieMap cookies;
        // The photo's size in the album listing, -1 when not known: with 0 a
        // reply without blocks is the empty photo.
        int64_t listedSize;
    };

    ImageDownloadWorker(HttpService &service, std::shared_ptr<RequestInfo> requestInfo,
                        std::shared_ptr<std::ostream> stream, long long taskId);
    ~ImageDownloadWorker();
    ImageDownloadWorker(const ImageDownloadWorker &) = delete;
    ImageDownloadWorker &operator=(const ImageDownloadWorker &) = delete;

    // Both may be empty. beforeStream runs on the worker thread right before the
    // blocks are written into the stream (false: StreamError); afterStream on the
    // worker thread before the result is emitted (its answer changes nothing).
    void setStreamCallbacks(BeforeStream beforeStream, AfterStream afterStream);
    // Starts the run on a thread of its own and returns its handle at once. The
    // worker must be held by a shared pointer.
    std::shared_ptr<boost::thread> startWork();
    // Any thread: the run ends soon with Aborted (a query in flight ends with the
    // value its reply gives).
    void cancel();
    void abort();
    void setHttpService(const HttpService &service);

    // (result, value, retriable), emitted exactly once per run, on the worker thread.
    boost::signals2::signal<void(DownloadResult, json_spirit::mValue, bool)> resultSignal;
    // (bytes received of the whole file, total of the blocks' listed sizes), on
    // the transport's thread. Each block counts at most its listed size, so the
    // first never passes the second; both are 0 when no block lists a size.
    boost::signals2::signal<void(long long, long long)> progressSignal;

    // The run and its steps (public for tests; called on the worker thread).
    void run();
    void finish(DownloadResult result, json_spirit::mValue value, bool retriable);
    Http::ResponsePointer doQueryRequest();
    void handleQueryReply(Http::ResponsePointer response);
    // The query reply's gate, its key and its block list; the response is released.
    void readQueryReply(Http::ResponsePointer response);
    Http::ResponsePointer downloadOneBlock(const std::string &url, uint32_t index, uint32_t count,
                                           const std::string &sha1);
    void handleOneBlock(Http::ResponsePointer response, uint32_t index, uint32_t count, const std::string &sha1);
    // handleOneBlock in two halves: the reply's gate (abort, status, empty
    // body or key), then deciphering, checking and parking the block.
    void checkBlockReply(const Http::Response &response);
    void storeBlock(Http::Response &response, uint32_t index, const std::string &sha1);
    // Sends one block request and returns at once (downloadOneBlock waits).
    std::shared_ptr<WorkerFrame::InFlight> issueOneBlock(const std::string &url, uint32_t index);
    void mergeBlocks();
    void handleProgress(unsigned index, int64_t current, int64_t total, Http::ProgressType type);
    // RC4 keyed with key over data, in place; the keystream is made once per
    // run and reused by every block.
    void decodeBlock(std::string &data, const std::string &key);

    // The temporary block files of this run, by block index (for tests).
    std::map<uint32_t, std::string> temporaryFiles() const;

private:
    // The run's success value, the decoded query reply, read again from its
    // text; the text goes with it.
    json_spirit::mValue successValue();

    std::shared_ptr<RequestInfo> m_requestInfo;
    // The decoded query reply's text once its code is 0: what the run reports
    // when it succeeds.
    std::string m_replyText;
    std::string m_secureKey;
    Rc4Keystream m_keystream; // worker thread only
    std::vector<int64_t> m_blockProgress; // bytes counted per block; guarded by m_stateMutex
    int64_t m_doneBytes = 0;              // their sum; guarded by m_stateMutex
    DownloadBlockList m_blockList;        // set before any block is asked for; guarded by m_stateMutex
    BeforeStream m_beforeStream;
    AfterStream m_afterStream;
    std::map<uint32_t, std::string> m_tempFiles;  // block index to path
    std::map<uint32_t, int64_t> m_tempFileSizes;  // block index to bytes written
    std::shared_ptr<std::ostream> m_stream;
    mutable boost::mutex m_stateMutex;
    WorkerFrame m_frame;
    int64_t m_totalSize = 0;
    bool m_resultReported = false; // no progress report after the result; guarded by m_stateMutex
};

} // namespace Vaelstor
