#pragma once
// ImageUploadWorker: one run of one upload. It reads the local file once in
// blocks of 4 MiB, digests every block and the whole file, asks the gallery API
// which blocks it still needs and where they go, sends each missing block
// enciphered with RC4 to a block storage node, commits the file with the meta
// data the node returned for each block, and reports exactly one result.
//
// Ownership and threads: created, configured, started and cancelled by the
// upload manager on its service thread; the run lives on the worker's own thread,
// which holds a shared reference to the worker until the run is over. Progress
// callbacks of block requests run on the transport's thread and reach the worker
// through a weak reference.

#include <atomic>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <boost/thread/mutex.hpp>

#include "libvaelstor/gallery/exifjsoninfo.h"
#include "libvaelstor/gallery/httpservice.h"
#include "libvaelstor/gallery/workerframe.h"
#include "libvaelstor/http.h"
#include "libvaelstor/json.h"
#include "libvaelstor/qlgallery.h"
#include "libvaelstor/rc4cipher.h"

namespace Vaelstor {

class ImageUploadWorker : public std::enable_shared_from_this<ImageUploadWorker>
{
public:
    using UploadResult = QLGallery::UploadResult;
    using Stream = std::istream;
    using BeforeStream = QLGallery::UploadBeforeStream;
    using AfterStream = QLGallery::UploadAfterStream;
    // (bytes, SHA-1 in lower-case hex, MD5 in lower-case hex) of one block.
    using BlockInfo = std::tuple<int64_t, std::string, std::string>;

    static constexpr int64_t kBlockSize = 4194304;           // 4 MiB
    static constexpr int64_t kMaxExifReadSize = 104857600;   // 100 MiB

    // What the gallery's upload hand-over describes; shared by every run of a task.
    struct RequestInfo
    {
        RequestInfo(int64_t albumId, int64_t size, int64_t dateModified, int64_t dateTaken, int64_t userId,
                    std::string fileName, std::string mimeType, std::string description, std::string url,
                    std::string security, std::string ph, std::string serviceToken, std::string userAgent,
                    std::string dorvanPath, CookieMap cookies);
        ~RequestInfo();

        int64_t albumId;
        int64_t size; // as the application declared it
        int64_t dateModified;
        int64_t dateTaken;
        int64_t userId;
        std::string fileName;
        std::string mimeType;
        std::string description;
        std::string url; // the task URL: .../full
        std::string security;
        std::string ph;
        std::string serviceToken;
        std::string userAgent;
        std::string dorvanPath;
        CookieMap cookies;
    };

    ImageUploadWorker(HttpService &service, std::shared_ptr<RequestInfo> requestInfo,
                      std::shared_ptr<std::istream> stream, long long taskId);
    ~ImageUploadWorker();
    ImageUploadWorker(const ImageUploadWorker &) = delete;
    ImageUploadWorker &operator=(const ImageUploadWorker &) = delete;

    // Both may be empty. beforeStream runs on the worker thread before the file is
    // read (false: StreamError); afterStream on the worker thread before the
    // result is emitted (its answer changes nothing).
    void setStreamCallbacks(BeforeStream beforeStream, AfterStream afterStream);
    // Starts the run on a thread of its own and returns its handle at once. The
    // worker must be held by a shared pointer.
    std::shared_ptr<boost::thread> startWork();
    // Any thread: the run ends soon with Aborted.
    void cancel();
    void abort();
    void setHttpService(const HttpService &service);

    // (result, value, retriable), emitted exactly once per run, on the worker thread.
    boost::signals2::signal<void(UploadResult, json_spirit::mValue, bool)> resultSignal;
    // (bytes of the whole file sent, the stream's size), on the transport's thread.
    boost::signals2::signal<void(long long, long long)> progressSignal;

    // The run and its steps (public for tests; called on the worker thread).
    void run();
    void finish(UploadResult result, json_spirit::mValue value, bool retriable);
    void handleFile();
    json_spirit::mObject buildQueryRequestData(const std::vector<BlockInfo> &blocks, const std::string &fileSha1);
    Http::ResponsePointer doQueryRequest(const std::vector<BlockInfo> &blocks, const std::string &fileSha1);
    void handleQueryReply(Http::ResponsePointer response);
    void doUploadRequest(const json_spirit::mObject &reply);
    Http::ResponsePointer uploadOneBlock(int index);
    // uploadOneBlock in two halves: read, check, encipher and checksum one
    // block and build its URL; then send it and return at once.
    struct PreparedBlock
    {
        std::string url;
        std::string body; // enciphered
    };
    PreparedBlock prepareBlock(int index);
    std::shared_ptr<WorkerFrame::InFlight> sendBlock(const PreparedBlock &block);
    void handleBlockReply(Http::ResponsePointer response);
    Http::ResponsePointer doCommitRequest();
    void handleUploadProgress(int64_t current, int64_t total, Http::ProgressType type);

    // RC4 keyed with key over data, in place; the keystream is made once per
    // run and reused by every block.
    void encodeBlock(std::string &data, const std::string &key);
    static uint32_t bodySum(const std::string &data);
    // Up to size bytes at offset; the stream's flags are cleared first.
    static std::string tryReadBlock(const std::shared_ptr<std::istream> &stream, int64_t offset, int size);
    // The same into `buffer`, keeping its memory.
    static void readBlock(const std::shared_ptr<std::istream> &stream, int64_t offset, int size, std::string &buffer);
    static int64_t streamSize(const std::shared_ptr<std::istream> &stream);
    static bool isJpegMime(const std::string &mimeType); // contains "jpeg" (case matters)
    static bool isVideoMime(const std::string &mimeType); // contains "video" (case matters)

private:
    std::shared_ptr<RequestInfo> m_requestInfo;
    json_spirit::mValue m_runValue; // the decoded commit reply
    std::vector<BlockInfo> m_blockInfos;
    json_spirit::mValue m_fileMeta;
    std::string m_fileMetaText;
    json_spirit::mArray m_blockMetas;
    json_spirit::mArray m_nodeUrls;
    std::string m_secureKey;
    Rc4Keystream m_keystream; // worker thread only
    std::vector<json_spirit::mObject> m_completedBlocks; // guarded by m_stateMutex
    int64_t m_fileSize = 0;         // bytes the run read; guarded by m_stateMutex
    bool m_resultReported = false;  // no progress report after the result; guarded by m_stateMutex
    BeforeStream m_beforeStream;
    AfterStream m_afterStream;
    std::shared_ptr<std::istream> m_stream; // worker thread only
    mutable boost::mutex m_stateMutex; // never held while the stream is read
    WorkerFrame m_frame;
    int64_t m_contentId = 0;
    std::optional<ExifJsonInfo> m_exifInfo;
};

} // namespace Vaelstor
