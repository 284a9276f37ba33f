#include "libvaelstor/gallery/imagedownloadworker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

#include <boost/algorithm/hex.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem/operations.hpp>

#include "libvaelstor/bufferpool.h"
#include "libvaelstor/crypto.h"
#include "libvaelstor/gallery/blocktempdir.h"
#include "libvaelstor/gallery/downloadblocklist.h"
#include "libvaelstor/gallery/finishresult.h"
#include "libvaelstor/gallery/kernelcopytarget.h"
#include "libvaelstor/gallery/logredact.h"
#include "libvaelstor/gallery/transferresults.h"
#include "libvaelstor/log.h"
#include "libvaelstor/privatedir.h"
#include "libvaelstor/utils.h"

namespace Vaelstor {

using R = QLGallery::UploadResult;

namespace {

[[noreturn]] void fail(R result, bool retriable, json_spirit::mValue value = json_spirit::mValue())
{
    throw FinishResult(result, std::move(value), retriable);
}

// The reply gate's first step: an HTTP status that is a failure ends the run.
void checkStatus(int status)
{
    const R result = statusToResult(TransferDirection::Download, status);
    if (result != R::Success)
        fail(result, isRetriableStatus(status));
}

// Digests compare ignoring case and the white space around the expected one.
bool sameDigest(const std::string &actualUpper, std::string expected)
{
    boost::algorithm::trim(expected);
    if (expected.size() != actualUpper.size())
        return false;
    for (size_t i = 0; i < expected.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(expected[i])) != static_cast<unsigned char>(actualUpper[i]))
            return false;
    return true;
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The output's descriptor when the stream offers its file for copying inside
// the kernel and holds nothing unwritten, else -1. Only a stream that says so
// itself gets it: a file buffer of the caller's own may count or transform the
// bytes, which a copy past it would skip.
int fileDescriptorOf(std::ostream &out)
{
    auto *target = dynamic_cast<KernelCopyTarget *>(&out);
    if (!target || !out.flush())
        return -1;
    const int fd = target->kernelCopyDescriptor();
    if (fd < 0)
        return -1;
    // Appending files ignore the position the merge starts from; leave them to the stream.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) || (flags & O_ACCMODE) == O_RDONLY)
        return -1;
    return fd;
}

// Copies all of `in` to `out` at both descriptors' positions inside the kernel,
// the file's pages never passing through this process. Returns the bytes
// copied, or -1 when the kernel cannot copy between these files before the
// first byte (the caller then copies through the stream).
int64_t kernelCopy(int in, int out)
{
    int64_t copied = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n > 0) {
            copied += n;
            continue;
        }
        if (n == 0)
            return copied;
        if (errno == EINTR)
            continue;
        if (copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                            errno == EBADF || errno == ETXTBSY))
            return -1;
        return -2;
    }
}

// The object under key, or an empty one when there is none.
const json_spirit::mObject &objectMember(const json_spirit::mObject &object, const char *key)
{
    static const json_spirit::mObject none;
    const auto it = object.find(key);
    return it != object.end() && it->second.is_object() ? it->second.get_ref<const json_spirit::mObject &>() : none;
}

} // namespace

ImageDownloadWorker::RequestInfo::RequestInfo(int64_t imageId, int64_t ubiIndex, int64_t userId, std::string url,
                                              std::string security, std::string ph, std::string serviceToken,
                                              std::string userAgent, CookieMap cookies, int64_t listedSize)
    : imageId(imageId), ubiIndex(ubiIndex), userId(userId), url(std::move(url)), security(std::move(security)),
      ph(std::move(ph)), serviceToken(std::move(serviceToken)), userAgent(std::move(userAgent)),
      cookies(std::move(cookies)), listedSize(listedSize)
{
}

ImageDownloadWorker::ImageDownloadWorker(HttpService &service, std::shared_ptr<RequestInfo> requestInfo,
                                         std::shared_ptr<std::ostream> stream, long long taskId)
    : m_requestInfo(std::move(requestInfo)), m_stream(std::move(stream)), m_frame(service, taskId)
{
}

ImageDownloadWorker::~ImageDownloadWorker()
{
    VAELSTOR_LOG(info) << "worker destroying";
    // Every file is tried, even after one removal failed.
    for (const auto &entry : m_tempFiles) {
        boost::system::error_code ec;
        boost::filesystem::remove(entry.second, ec);
        if (ec) {
            VAELSTOR_LOG(info) << "tmp file destroy failed with exception" << ec.message();
        }
    }
    m_tempFiles.clear();
    VAELSTOR_LOG(info) << "worker destroyed";
}

void ImageDownloadWorker::setStreamCallbacks(BeforeStream beforeStream, AfterStream afterStream)
{
    m_beforeStream = std::move(beforeStream);
    m_afterStream = std::move(afterStream);
}

std::shared_ptr<boost::thread> ImageDownloadWorker::startWork()
{
    std::shared_ptr<ImageDownloadWorker> self = shared_from_this();
    return m_frame.start([self]() mutable {
        self->run();
        self.reset(); // may destroy the worker here, on its own thread
    });
}

void ImageDownloadWorker::cancel()
{
    VAELSTOR_LOG(info) << "download worker canceled, taskId:" << m_frame.taskId();
    abort();
}

void ImageDownloadWorker::abort()
{
    VAELSTOR_LOG(info) << "download worker abort called, taskId:" << m_frame.taskId();
    m_frame.abort();
}

void ImageDownloadWorker::setHttpService(const HttpService &service)
{
    m_frame.setService(service);
}

std::map<uint32_t, std::string> ImageDownloadWorker::temporaryFiles() const
{
    boost::lock_guard<boost::mutex> lock(m_stateMutex);
    return m_tempFiles;
}

void ImageDownloadWorker::run()
{
    VAELSTOR_LOG_FUNCTION();
    VAELSTOR_LOG(info) << "download worker running";
    if (m_frame.isAborted()) {
        finish(R::Aborted, json_spirit::mValue(), true);
        return;
    }
    try {
        handleQueryReply(doQueryRequest());
    } catch (const FinishResult &result) {
        VAELSTOR_LOG(warning) << "download worker failed with reason:" << result.code;
        finish(static_cast<R>(result.code), result.value, result.retriable);
        return;
    } catch (const std::exception &e) {
        VAELSTOR_LOG(warning) << "download worker caught boost exception:" << e.what();
        finish(R::NetworkError, json_spirit::mValue(), true);
        return;
    } catch (...) {
        VAELSTOR_LOG(warning) << "download worker caught unhandled exception:";
        finish(R::NetworkError, json_spirit::mValue(), true);
        return;
    }
    finish(R::Success, successValue(), true);
}

json_spirit::mValue ImageDownloadWorker::successValue()
{
    // The text was read into an object once already, so it reads the same again.
    json_spirit::mValue value;
    if (!json_spirit::read(m_replyText, value))
        value = json_spirit::mValue();
    std::string().swap(m_replyText);
    return value;
}

void ImageDownloadWorker::finish(DownloadResult result, json_spirit::mValue value, bool retriable)
{
    VAELSTOR_LOG(info) << "finish called in download worker, taskId:" << m_frame.taskId();
    if (m_afterStream) {
        // The application's hook must not take the thread down with it.
        try {
            m_afterStream(m_stream);
        } catch (const std::exception &e) {
            VAELSTOR_LOG(warning) << "stream after hook threw: " << e.what();
        } catch (...) {
            VAELSTOR_LOG(warning) << "stream after hook threw";
        }
    }
    {
        // A progress report being emitted now ends first; any later one (of a
        // block request abandoned by the failure, say) is dropped.
        boost::lock_guard<boost::mutex> lock(m_stateMutex);
        m_resultReported = true;
    }
    resultSignal(result, std::move(value), retriable);
}

Http::ResponsePointer ImageDownloadWorker::doQueryRequest()
{
    VAELSTOR_LOG_FUNCTION();
    const RequestInfo &info = *m_requestInfo;
    VAELSTOR_LOG(info) << "doing query request in download worker, taskId:" << m_frame.taskId()
                       << ", associated url:" << info.url;
    HttpService &service = m_frame.service();
    QueryMap query;
    query["ubiIndex"] = std::to_string(info.ubiIndex);
    addRetryParams(query, 0, false, info.security);
    query = signParams("GET", query, service.methods.urlPath(info.url), info.security);
    const HeaderMap headers{{"User-Agent", info.userAgent}};
    return m_frame.await([&](ResponseCallback callback) {
        return service.methods.get(info.url, headers, info.cookies, query, std::move(callback), ProgressCallback());
    });
}

void ImageDownloadWorker::handleQueryReply(Http::ResponsePointer response)
{
    VAELSTOR_LOG_FUNCTION();
    const long long taskId = m_frame.taskId();
    // No abort check here: a cancelled query ends with what its reply gives, and
    // the manager reports the cancel.
    checkStatus(response->status);
    readQueryReply(std::move(response));

    const std::vector<DownloadBlockList::Block> &blocks = m_blockList.blocks();
    const uint32_t count = uint32_t(blocks.size());
    auto issueBlock = [&](uint32_t i) {
        {
            boost::lock_guard<boost::mutex> lock(m_stateMutex);
            m_blockProgress.push_back(0);
        }
        return issueOneBlock(blocks[i].url, i);
    };

    // A photo of no bytes has nothing to fetch; its stream is still opened by
    // the hook and finished like any other.
    std::shared_ptr<WorkerFrame::InFlight> inFlight;
    if (count > 0) {
        // Blocks are requested one after another, one request at a time; the
        // next block's request goes out as soon as a block's reply has passed
        // its gate, so that deciphering, checking and parking that block
        // overlap the wire.
        if (!blocks[0].hasUrl)
            fail(R::BadReply, false);
        inFlight = issueBlock(0);
        // The keystream is made while the first block is on the wire.
        m_keystream.prepare(m_secureKey, size_t(blocks[0].size));
    }
    for (uint32_t i = 0; i < count; ++i) {
        const Http::ResponsePointer response = m_frame.wait(inFlight);
        inFlight.reset();
        checkBlockReply(*response);
        bool nextHasNoUrl = false;
        if (i + 1 < count) {
            if (blocks[i + 1].hasUrl)
                inFlight = issueBlock(i + 1);
            else
                nextHasNoUrl = true; // reported once this block is done, as in order
        }
        try {
            storeBlock(*response, i, blocks[i].sha1);
        } catch (...) {
            m_frame.abandon(inFlight);
            throw;
        }
        if (nextHasNoUrl)
            fail(R::BadReply, false);
    }
    VAELSTOR_LOG(info) << "ready to merge in download worker, taskId:" << taskId;
    mergeBlocks();
}

void ImageDownloadWorker::readQueryReply(Http::ResponsePointer response)
{
    const long long taskId = m_frame.taskId();
    VAELSTOR_LOG(info) << "about to parse query json in download worker, taskId:" << taskId;
    std::string text;
    const json_spirit::mObject reply = decodeGalleryReply(response->body, m_requestInfo->security, text);
    // The body has been read; its bytes go now rather than with the run.
    std::string().swap(response->body);
    response.reset();
    VAELSTOR_LOG(info) << "query request json in download worker," << prettyForLog(reply) << " taskId:" << taskId;
    const R code = replyCodeToResult(reply);
    if (code != R::Success)
        fail(code, isRetriable(reply), reply);
    // What the run reports when it succeeds, kept as the text it came in: the
    // parsed reply of a large list costs many times its text, for the whole run.
    m_replyText = std::move(text);

    VAELSTOR_LOG(info) << "about to fetch data json in download worker, taskId:" << taskId;
    const json_spirit::mObject &data = objectMember(reply, "data");
    VAELSTOR_LOG(info) << "about to fetch kss json in download worker, taskId:" << taskId;
    const json_spirit::mObject &kss = objectMember(data, "kss");
    // Odd length or a non-hex digit throws, which ends the run with NetworkError.
    const std::string hexKey = jsonString(kss, "secure_key", "");
    m_secureKey.clear();
    boost::algorithm::unhex(hexKey.begin(), hexKey.end(), std::back_inserter(m_secureKey));

    DownloadBlockList list = DownloadBlockList::read(data, m_requestInfo->listedSize, taskId);
    if (list.status() == DownloadBlockList::Status::ElementNotAnObject)
        throw std::runtime_error("download reply lists a block that is no object");
    if (list.status() != DownloadBlockList::Status::Valid)
        fail(R::BadReply, false);
    boost::lock_guard<boost::mutex> lock(m_stateMutex);
    m_totalSize = list.totalSize();
    m_blockList = std::move(list);
    // The parsed reply is released on return: the blocks are fetched with
    // nothing of it but the list and the text.
}

Http::ResponsePointer ImageDownloadWorker::downloadOneBlock(const std::string &url, uint32_t index, uint32_t,
                                                            const std::string &)
{
    return m_frame.wait(issueOneBlock(url, index));
}

std::shared_ptr<WorkerFrame::InFlight> ImageDownloadWorker::issueOneBlock(const std::string &url, uint32_t index)
{
    VAELSTOR_LOG_FUNCTION();
    VAELSTOR_LOG(info) << "downloading one block in download worker, taskId:" << m_frame.taskId();
    const HeaderMap headers{{"User-Agent", m_requestInfo->userAgent}};
    // A late progress report must not reach a worker that is gone.
    std::weak_ptr<ImageDownloadWorker> weak = weak_from_this();
    ProgressCallback progress = [weak, index](int64_t current, int64_t total, Http::ProgressType type) {
        if (const auto self = weak.lock())
            self->handleProgress(index, current, total, type);
    };
    HttpService &service = m_frame.service();
    return m_frame.issue([&](ResponseCallback callback) {
        return service.methods.get(url, headers, CookieMap(), QueryMap(), std::move(callback), progress);
    });
}

void ImageDownloadWorker::handleProgress(unsigned index, int64_t current, int64_t total, Http::ProgressType type)
{
    try {
        boost::lock_guard<boost::mutex> lock(m_stateMutex);
        if (type != Http::ProgressType::Download || m_frame.isAborted() || m_resultReported ||
            index >= m_blockProgress.size())
            return;
        VAELSTOR_LOG(info) << "handling progress in download worker, taskId:" << m_frame.taskId()
                           << " current:" << current << " total:" << total;
        // Bytes of this block so far, not an increment, and never more than
        // the block's listed size, whatever a reply on its way carries: the
        // whole never passes the total, however far the sizes are off. A block
        // listed without a size (or with a negative one) adds to neither.
        const int64_t size = m_blockList.blocks()[index].size;
        const int64_t bytes = std::min(std::max<int64_t>(current, 0), size);
        m_doneBytes += bytes - m_blockProgress[index];
        m_blockProgress[index] = bytes;
        progressSignal(m_doneBytes, m_totalSize);
    } catch (...) {
        VAELSTOR_LOG(warning) << "handling progress in download worker but lock failed, taskId:" << m_frame.taskId();
    }
}

void ImageDownloadWorker::decodeBlock(std::string &data, const std::string &key)
{
    // Every block starts the key's keystream afresh, so one keystream serves them all.
    m_keystream.apply(key, &data[0], data.size());
}

void ImageDownloadWorker::handleOneBlock(Http::ResponsePointer response, uint32_t index, uint32_t, const std::string &sha1)
{
    checkBlockReply(*response);
    storeBlock(*response, index, sha1);
}

void ImageDownloadWorker::checkBlockReply(const Http::Response &response)
{
    VAELSTOR_LOG_FUNCTION();
    VAELSTOR_LOG(info) << "handling one block in download worker, taskId:" << m_frame.taskId();
    if (m_frame.isAborted())
        fail(R::Aborted, false);
    checkStatus(response.status);
    if (response.body.empty() || m_secureKey.empty())
        fail(R::NetworkError, true);
}

void ImageDownloadWorker::storeBlock(Http::Response &response, uint32_t index, const std::string &sha1)
{
    VAELSTOR_LOG_FUNCTION();
    const long long taskId = m_frame.taskId();
    std::string &block = response.body;
    decodeBlock(block, m_secureKey);
    VAELSTOR_LOG(info) << "block decoded in download worker, taskId:" << taskId;
    if (!sameDigest(sha1Hex(block.data(), int(block.size())), sha1))
        fail(R::BlockHashMismatch, true);
    VAELSTOR_LOG(info) << "block hash matched in download worker, taskId:" << taskId;

    std::error_code ec;
    const auto dir = blockTempDir(ec);
    if (ec)
        throw std::system_error(ec, "block folder");
    boost::filesystem::path path;
    const int fd = createUniquePrivateFile(dir, "block-", "", path, ec);
    if (fd < 0) {
        VAELSTOR_LOG(warning) << "temp file cannot be created, taskId:" << taskId << " " << ec.message();
        fail(R::StreamError, false);
    }
    {
        boost::lock_guard<boost::mutex> lock(m_stateMutex);
        m_tempFiles[index] = path.string();
        m_tempFileSizes[index] = int64_t(block.size());
    }
    const bool written = writeAll(fd, block.data(), block.size());
    // A failed close can be the first news of a failed write.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        VAELSTOR_LOG(warning) << "write temp file error, taskId:" << taskId;
        fail(R::WriteError, false);
    }
    VAELSTOR_LOG(info) << "block has written into tmp in download worker, taskId:" << taskId;
    // The block's pages serve the next reply body.
    BufferPool::instance().give(std::move(block));
}

void ImageDownloadWorker::mergeBlocks()
{
    VAELSTOR_LOG_FUNCTION();
    const long long taskId = m_frame.taskId();
    VAELSTOR_LOG(info) << "merging download blocks, taskId:" << taskId;
    if (m_frame.isAborted())
        fail(R::Aborted, false);
    VAELSTOR_LOG(info) << "merging download blocks, not stoped, taskId:" << taskId;
    if (m_beforeStream && !m_beforeStream(m_stream)) {
        VAELSTOR_LOG(info) << "stream before hook return false, taskId:" << taskId;
        fail(R::StreamError, false);
    }
    VAELSTOR_LOG(info) << "merging download blocks, hook passed, taskId:" << taskId;
    if (!m_stream)
        fail(R::StreamError, false);
    std::ostream &out = *m_stream;
    out.clear();
    out.seekp(0);
    VAELSTOR_LOG(info) << "merging download blocks, stream pos changed, taskId:" << taskId;
    VAELSTOR_LOG(info) << "merging download blocks, " << "total blocks: " << m_tempFiles.size()
                       << ", taskId:" << taskId;

    // A stream that offers its file takes the blocks through the kernel (one
    // copy, none through this process); any other stream, or a file the kernel
    // cannot copy into, through a buffer.
    int outFd = fileDescriptorOf(out);
    std::vector<char> buffer;
    for (const auto &entry : m_tempFiles) {
        if (m_frame.isAborted())
            fail(R::Aborted, false);
        VAELSTOR_LOG(info) << "merging download blocks, tmp stream created, taskId:" << taskId;
        std::ifstream in(entry.second, std::ios::in | std::ios::binary);
        if (!in.is_open()) {
            VAELSTOR_LOG(info) << "temp file stream cannot be opened, taskId:" << taskId << "\npath:" << entry.second;
            fail(R::StreamError, false);
        }
        VAELSTOR_LOG(info) << "merging download blocks, tmp stream opened, taskId:" << taskId;
        int64_t copied = -1;
        if (outFd >= 0) {
            const int inFd = ::open(entry.second.c_str(), O_RDONLY | O_CLOEXEC);
            if (inFd >= 0) {
                copied = kernelCopy(inFd, outFd);
                ::close(inFd);
            }
            if (copied == -1)
                outFd = -1; // not for these files: the stream copies this one and the rest
        }
        if (copied == -1) {
            copied = 0;
            if (buffer.empty())
                buffer.resize(1 << 20);
            while (in) {
                in.read(buffer.data(), std::streamsize(buffer.size()));
                const std::streamsize got = in.gcount();
                if (got > 0) {
                    out.write(buffer.data(), got);
                    copied += got;
                }
                if (!out)
                    break;
            }
        }
        // Every byte that was parked must reach the stream, or the run has failed.
        if (!out || in.bad() || copied != m_tempFileSizes[entry.first]) {
            VAELSTOR_LOG(warning) << "merging download blocks, write error, taskId:" << taskId;
            fail(R::WriteError, false);
        }
        VAELSTOR_LOG(info) << "merging download blocks, one tmp file read, taskId:" << taskId;
        in.close();
        VAELSTOR_LOG(info) << "merging download blocks, one tmp file close, taskId:" << taskId;
    }
    // Success only for a stream that took every byte: flushed and still good.
    out.flush();
    if (!out.good()) {
        VAELSTOR_LOG(warning) << "merging download blocks, flush error, taskId:" << taskId;
        fail(R::WriteError, false);
    }
}

} // namespace Vaelstor
