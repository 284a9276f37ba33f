/*
 * Uploads one photo from the application's input stream in four steps on the worker's own thread.
 * First it reads the stream in kBlockSize pieces and records each block's size, SHA-1 and MD5 plus
 * the whole file's SHA-1. Then it announces them in a signed query, sends every block the reply
 * does not mark as existing, enciphered, to the reply's first node, and finally commits the
 * collected block metas. Every failure is thrown as a FinishResult by fail() and turned by run()
 * into the single finish() call that emits resultSignal. m_completedBlocks, m_fileSize and
 * m_resultReported are shared under m_stateMutex with handleUploadProgress, which runs on the
 * transport's thread and reaches the worker through a weak pointer.
 */
#include "libvaelstor/gallery/imageuploadworker.h"

#include <algorithm>
#include <cctype>
#include <locale>

#include <boost/algorithm/hex.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/format.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "libvaelstor/bufferpool.h"
#include "libvaelstor/crypto.h"
#include "libvaelstor/gallery/finishresult.h"
#include "libvaelstor/gallery/logredact.h"
#include "libvaelstor/gallery/transferresults.h"
#include "libvaelstor/gallery/weburl.h"
#include "libvaelstor/log.h"
#include "libvaelstor/utils.h"

namespace Vaelstor {

using R = QLGallery::UploadResult;

namespace {

// Every failure path goes through here; run() catches the FinishResult and passes its code, value
// and retriable flag on to finish().
[[noreturn]] void fail(R result, bool retriable, json_spirit::mValue value = json_spirit::mValue())
{
    throw FinishResult(result, std::move(value), retriable);
}

// Any status that statusToResult does not map to Success ends the run; whether it may be retried
// comes from isRetriableStatus.
void checkStatus(int status)
{
    const R result = statusToResult(TransferDirection::Upload, status);
    if (result != R::Success)
        fail(result, isRetriableStatus(status));
}

// The digests are compared as text in prepareBlock, so both sides are lowered here, one char at a
// time in the global locale.
std::string lower(std::string text)
{
    const std::locale locale;
    for (char &c : text)
        c = std::tolower(c, locale);
    return text;
}

// boost's random_generator can throw when it cannot get entropy; the query then goes out with a
// fixed ckey instead of failing.
std::string makeCkey()
{
    try {
        boost::uuids::random_generator generator;
        return boost::uuids::to_string(generator());
    } catch (const std::exception &e) {
        VAELSTOR_LOG(debug) << "exception caught:" << e.what();
        return "non-random-ckey";
    }
}

} // namespace

ImageUploadWorker::RequestInfo::RequestInfo(int64_t albumId, int64_t size, int64_t dateModified, int64_t dateTaken,
                                            int64_t userId, std::string fileName, std::string mimeType,
                                            std::string description, std::string url, std::string security,
                                            std::string ph, std::string serviceToken, std::string userAgent,
                                            std::string dorvanPath, CookieMap cookies)
    : albumId(albumId), size(size), dateModified(dateModified), dateTaken(dateTaken), userId(userId),
      fileName(std::move(fileName)), mimeType(std::move(mimeType)), description(std::move(description)),
      url(std::move(url)), security(std::move(security)), ph(std::move(ph)), serviceToken(std::move(serviceToken)),
      userAgent(std::move(userAgent)), dorvanPath(std::move(dorvanPath)), cookies(std::move(cookies))
{
}

ImageUploadWorker::RequestInfo::~RequestInfo()
{
    VAELSTOR_LOG(debug) << "RequestInfo destroyed";
}

ImageUploadWorker::ImageUploadWorker(HttpService &service, std::shared_ptr<RequestInfo> requestInfo,
                                     std::shared_ptr<std::istream> stream, long long taskId)
    : m_requestInfo(std::move(requestInfo)), m_stream(std::move(stream)), m_frame(service, taskId)
{
}

ImageUploadWorker::~ImageUploadWorker()
{
    VAELSTOR_LOG(info) << "worker destroying";
    VAELSTOR_LOG(info) << "worker destroyed";
}

void ImageUploadWorker::setStreamCallbacks(BeforeStream beforeStream, AfterStream afterStream)
{
    m_beforeStream = std::move(beforeStream);
    m_afterStream = std::move(afterStream);
}

// shared_from_this needs the worker to be owned by a shared pointer already. The captured copy
// keeps it alive for the whole run, so the last reference may drop on the worker thread and the
// destructor then runs there.
std::shared_ptr<boost::thread> ImageUploadWorker::startWork()
{
    std::shared_ptr<ImageUploadWorker> self = shared_from_this();
    return m_frame.start([self]() mutable {
        self->run();
        self.reset(); // may destroy the worker here, on its own thread
    });
}

// Only marks the frame. The run sees it at its next isAborted() check and ends with Aborted.
void ImageUploadWorker::cancel()
{
    VAELSTOR_LOG(info) << "upload worker canceled, taskId:" << m_frame.taskId();
    abort();
}

void ImageUploadWorker::abort()
{
    VAELSTOR_LOG(info) << "upload worker abort called, taskId:" << m_frame.taskId();
    m_frame.abort();
}

void ImageUploadWorker::setHttpService(const HttpService &service)
{
    m_frame.setService(service);
}

// Each path below calls finish() exactly once. A std::exception that is not a FinishResult, such
// as unhex or get_ref throwing, ends the run as a non-retriable NetworkError. Success reports the
// commit reply with retriable set to true.
void ImageUploadWorker::run()
{
    VAELSTOR_LOG_FUNCTION();
    VAELSTOR_LOG(info) << "upload worker running";
    if (m_frame.isAborted()) {
        finish(R::Aborted, json_spirit::mValue(), false);
        return;
    }
    try {
        handleFile();
    } catch (const FinishResult &result) {
        VAELSTOR_LOG(warning) << "upload worker failed with reason:" << result.code;
        finish(static_cast<R>(result.code), result.value, result.retriable);
        return;
    } catch (const std::exception &e) {
        VAELSTOR_LOG(warning) << "upload worker caught boost exception:" << e.what();
        finish(R::NetworkError, json_spirit::mValue(), false);
        return;
    } catch (...) {
        VAELSTOR_LOG(warning) << "upload worker caught unhandled exception:";
        finish(R::NetworkError, json_spirit::mValue(), false);
        return;
    }
    finish(R::Success, m_runValue, true);
}

// afterStream runs on every result, failures included, and receives m_stream even when it is null.
// The flag is set under the same mutex handleUploadProgress holds, so no progress report follows
// resultSignal.
void ImageUploadWorker::finish(UploadResult result, json_spirit::mValue value, bool retriable)
{
    VAELSTOR_LOG(info) << "finish called in upload worker, taskId:" << m_frame.taskId();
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
        // A progress report being emitted now ends first; any later one is dropped.
        boost::lock_guard<boost::mutex> lock(m_stateMutex);
        m_resultReported = true;
    }
    resultSignal(result, std::move(value), retriable);
}

// beforeStream is consulted before the null check, so the hook may be handed an empty pointer.
// Either a false answer or a null stream ends the run with StreamError.
void ImageUploadWorker::handleFile()
{
    VAELSTOR_LOG_FUNCTION();
    const RequestInfo &info = *m_requestInfo;
    VAELSTOR_LOG(info) << "start handle upload file in upload worker, taskId: " << m_frame.taskId()
                       << ", associated url:" << info.url;
    if (m_frame.isAborted())
        fail(R::Aborted, false);
    if (m_beforeStream && !m_beforeStream(m_stream))
        fail(R::StreamError, false);
    if (!m_stream)
        fail(R::StreamError, false);
    std::istream &in = *m_stream;
    // Error flags are cleared and the position reset so reading starts at byte 0 whatever state
    // the stream was left in.
    in.clear();
    in.seekg(0);

    // A JPEG is kept whole for the EXIF reader, up to 100 MiB.
    const bool keep = isJpegMime(info.mimeType) && info.size <= kMaxExifReadSize;
    std::string kept;
    if (keep) {
        // tellg gives -1 when the stream cannot seek, and the length > 0 test then skips the
        // reservation. The reservation never exceeds kMaxExifReadSize.
        in.seekg(0, std::ios::end);
        const std::streamoff length = in.tellg();
        in.clear();
        in.seekg(0);
        if (length > 0)
            kept.reserve(size_t(std::min<int64_t>(length, kMaxExifReadSize)));
    }

    // shared_ptr<char> gets an array deleter because the buffer comes from new[].
    std::shared_ptr<char> buffer(new char[kBlockSize], std::default_delete<char[]>());
    Sha1Hasher fileHasher;
    m_blockInfos.clear();
    int64_t total = 0;
    // peek stops the loop before an empty read, so no zero-length block is recorded. A file of 2.5
    // × kBlockSize bytes gives three entries, the last of kBlockSize/2 bytes. A declared size of 0
    // with an empty stream gives no blocks and passes the size check.
    while (in.peek() != std::char_traits<char>::eof()) {
        if (m_frame.isAborted())
            fail(R::Aborted, false);
        in.read(buffer.get(), kBlockSize);
        const int n = int(in.gcount());
        if (n <= 0)
            break;
        if (keep)
            kept.append(buffer.get(), size_t(n));
        // The tuple is (size, sha1, md5). prepareBlock re-reads each block and checks it against
        // the first two fields.
        m_blockInfos.emplace_back(n, lower(sha1Hex(buffer.get(), n)), lower(md5Hex(buffer.get(), n)));
        fileHasher.update(buffer.get(), n);
        total += n;
    }
    // The query announces the declared size with these digests: a file that does
    // not have that size (it changed, or could not be read to its end) would be
    // stored as something other than what was announced.
    if (in.bad() || total != info.size) {
        VAELSTOR_LOG(warning) << "upload file read " << total << " bytes of " << info.size
                              << " declared, taskId:" << m_frame.taskId();
        fail(R::StreamError, false);
    }
    const std::string fileSha1 = lower(fileHasher.finalHex());
    {
        // The file's size as read, once: progress reports never measure the stream.
        boost::lock_guard<boost::mutex> lock(m_stateMutex);
        m_fileSize = total;
    }

    // The reset keeps EXIF from an earlier run out of this one. The swap frees the kept copy, up
    // to kMaxExifReadSize, before any network work starts.
    m_exifInfo.reset();
    if (keep)
        m_exifInfo = exifToJsonInfo(kept);
    std::string().swap(kept);

    Http::ResponsePointer response = doQueryRequest(m_blockInfos, fileSha1);
    handleQueryReply(response);
}

// form is replaced by signParams' result, so every field has to be in place before that call.
// await blocks the worker thread until the reply arrives.
Http::ResponsePointer ImageUploadWorker::doQueryRequest(const std::vector<BlockInfo> &blocks,
                                                        const std::string &fileSha1)
{
    VAELSTOR_LOG_FUNCTION();
    VAELSTOR_LOG(info) << "doing query request in upload worker, taskId:" << m_frame.taskId();
    const RequestInfo &info = *m_requestInfo;
    const json_spirit::mObject data = buildQueryRequestData(blocks, fileSha1);
    VAELSTOR_LOG(info) << "upload query request " << prettyForLog(data);
    HttpService &service = m_frame.service();
    PostFormMap form;
    form["data"] = jsonToText(data);
    form["ckey"] = makeCkey();
    form["isUbiImage"] = "false";
    form["vaelstor_ph"] = info.ph;
    addRetryParams(form, 0, false, info.security);
    form = signParams("POST", form, service.methods.urlPath(info.url), info.security);
    const HeaderMap headers{{"Content-Type", "application/x-www-form-urlencoded"}, {"User-Agent", info.userAgent}};
    return m_frame.await([&](ResponseCallback callback) {
        return service.methods.post(info.url, headers, info.cookies, form, std::move(callback), ProgressCallback());
    });
}

// The abort check comes after the blocking query. A failing reply code passes the decoded reply on
// as the result value.
void ImageUploadWorker::handleQueryReply(Http::ResponsePointer response)
{
    VAELSTOR_LOG_FUNCTION();
    if (m_frame.isAborted())
        fail(R::Aborted, false);
    checkStatus(response->status);
    const json_spirit::mObject reply = decodeGalleryReply(response->body, m_requestInfo->security);
    const R code = replyCodeToResult(reply);
    if (code != R::Success)
        fail(code, isRetriable(reply), reply);
    doUploadRequest(reply);
}

// FileExists carries the reply as its value while Duplicated carries none. m_contentId defaults to
// 0 and becomes part of the commit URL. A reply without file_meta is a retriable NetworkError.
void ImageUploadWorker::doUploadRequest(const json_spirit::mObject &reply)
{
    VAELSTOR_LOG_FUNCTION();
    const long long taskId = m_frame.taskId();
    VAELSTOR_LOG(info) << "doing upload request in upload worker, taskId:" << taskId;
    const json_spirit::mObject data = fetchObjectFromKey(reply, "data", json_spirit::mObject());
    if (jsonBool(data, "fileExists", false))
        fail(R::FileExists, false, reply);
    if (jsonBool(data, "isDuplicated", false))
        fail(R::Duplicated, false);

    const json_spirit::mObject kss = fetchObjectFromKey(data, "kss", json_spirit::mObject());
    const json_spirit::mObject content = fetchObjectFromKey(data, "content", json_spirit::mObject());
    m_contentId = jsonInt64(content, "id", 0);
    m_nodeUrls = jsonArray(kss, "node_urls", json_spirit::mArray());
    // The blocks go to the node the reply names: only over http or https.
    if (!m_nodeUrls.empty() && !WebUrl::isWebUrl(jsonValueString(m_nodeUrls.front(), ""))) {
        VAELSTOR_LOG(warning) << "upload reply names a block node that is no web URL, taskId:" << taskId;
        fail(R::BadReply, false);
    }
    const auto fileMeta = kss.find("file_meta");
    if (fileMeta == kss.end())
        fail(R::NetworkError, true);
    m_fileMeta = fileMeta->second;
    m_fileMetaText = jsonValueString(m_fileMeta, "");
    m_blockMetas = jsonArray(kss, "block_metas", json_spirit::mArray());
    // Odd length or a non-hex digit throws, which ends the run with NetworkError.
    const std::string hexKey = jsonString(kss, "secure_key", "");
    m_secureKey.clear();
    boost::algorithm::unhex(hexKey.begin(), hexKey.end(), std::back_inserter(m_secureKey));

    // One answer per announced block, or the commit would name another file.
    if (m_blockMetas.size() != m_blockInfos.size()) {
        VAELSTOR_LOG(warning) << "upload reply names " << m_blockMetas.size() << " blocks for "
                              << m_blockInfos.size() << ", taskId:" << taskId;
        fail(R::BadReply, true);
    }

    // Blocks go out one after another, one request at a time; the next block
    // to send is read, checked and enciphered while the current one is on the
    // wire. A failure in that preparation is reported only after the current
    // block's reply, as it would be in order.
    const size_t count = m_blockMetas.size();
    auto needsSending = [&](size_t i) {
        const auto *meta = m_blockMetas[i].is_object() ? &m_blockMetas[i].get_ref<const json_spirit::mObject &>()
                                                       : nullptr;
        return meta && jsonInt64(*meta, "is_existed", 0) == 0;
    };
    std::optional<PreparedBlock> prepared;
    // preparedIndex == count means nothing is prepared ahead. Otherwise prepared holds block
    // preparedIndex, or preparedError holds the exception its preparation threw. With three blocks
    // and block 1 existing: i=0 prepares 0 itself, sends it, prepares 2 ahead and waits for 0's
    // reply; i=1 only records 1; i=2 sends the block already prepared.
    size_t preparedIndex = count;
    std::exception_ptr preparedError;
    for (size_t i = 0; i < count; ++i) {
        const auto &meta = m_blockMetas[i].get_ref<const json_spirit::mObject &>(); // throws for a non-object
        // Blocks the server already has are never sent; their meta goes straight into
        // m_completedBlocks. Because the loop runs in block order, that list, and so the commit,
        // stays in block order.
        if (jsonInt64(meta, "is_existed", 0) != 0) {
            json_spirit::mObject completed = meta;
            completed.emplace("stat", "BLOCK_COMPLETED"); // a stat of its own is kept
            {
                boost::lock_guard<boost::mutex> lock(m_stateMutex);
                m_completedBlocks.push_back(std::move(completed));
            }
            VAELSTOR_LOG(info) << "block exists and skiped upload";
            continue;
        }
        // This covers the first block, and any block that was not prepared ahead. A stored
        // preparation error is raised only now, after the previous block's reply was handled.
        if (preparedIndex != i) {
            prepared = prepareBlock(int(i));
        } else if (preparedError) {
            std::rethrow_exception(preparedError);
        }
        // The prepared body stays alive until its reply has been waited for, and only then returns
        // to the BufferPool.
        PreparedBlock block = std::move(*prepared);
        prepared.reset();
        const std::shared_ptr<WorkerFrame::InFlight> inFlight = sendBlock(block);

        preparedIndex = count;
        preparedError = nullptr;
        for (size_t next = i + 1; next < count; ++next) {
            if (!m_blockMetas[next].is_object())
                break; // reported in order, when the loop comes to it
            if (needsSending(next)) {
                preparedIndex = next;
                try {
                    prepared = prepareBlock(int(next));
                } catch (...) {
                    preparedError = std::current_exception();
                }
                break;
            }
        }

        Http::ResponsePointer blockReply = m_frame.wait(inFlight);
        BufferPool::instance().give(std::move(block.body));
        VAELSTOR_LOG(info) << "on one upload replied, taskId:" << taskId;
        handleBlockReply(blockReply);
    }
    if (prepared)
        BufferPool::instance().give(std::move(prepared->body));

    // The commit reply becomes the run's success value. A failing code ends the run without a
    // value.
    Http::ResponsePointer commit = doCommitRequest();
    if (m_frame.isAborted())
        fail(R::Aborted, false);
    checkStatus(commit->status);
    const json_spirit::mObject commitReply = decodeGalleryReply(commit->body, m_requestInfo->security);
    m_runValue = commitReply;
    const R code = replyCodeToResult(commitReply);
    if (code != R::Success)
        fail(code, isRetriable(commitReply));
}

// Same as one step of the loop in doUploadRequest, without the look-ahead: prepare, send, wait,
// return the body to the pool.
Http::ResponsePointer ImageUploadWorker::uploadOneBlock(int index)
{
    PreparedBlock block = prepareBlock(index);
    Http::ResponsePointer reply = m_frame.wait(sendBlock(block));
    BufferPool::instance().give(std::move(block.body));
    return reply;
}

// The offset is computed in 64 bits, so an index past 2 GiB / kBlockSize does not overflow. Only
// the last block may come back shorter than kBlockSize. A block whose size or SHA-1 differs from
// what handleFile announced ends the run with StreamError before anything is sent.
ImageUploadWorker::PreparedBlock ImageUploadWorker::prepareBlock(int index)
{
    VAELSTOR_LOG_FUNCTION();
    const long long taskId = m_frame.taskId();
    VAELSTOR_LOG(info) << "try to upload one block in upload worker, taskId:" << taskId;
    if (m_frame.isAborted())
        fail(R::Aborted, false);
    const auto &meta = m_blockMetas[size_t(index)].get_ref<const json_spirit::mObject &>();
    const std::string blockMeta = jsonString(meta, "block_meta", "");
    PreparedBlock prepared;
    std::string &block = prepared.body;
    block = BufferPool::instance().take(size_t(kBlockSize));
    // Without the state mutex: a slow disk must not hold up the progress
    // reports of the block on the wire, which take it on the transport's thread.
    readBlock(m_stream, int64_t(index) * kBlockSize, int(kBlockSize), block);
    VAELSTOR_LOG(info) << "starting upload block " << index;
    VAELSTOR_LOG(info) << "size: " << block.size();
    // Only the bytes whose digests were announced may go out.
    const BlockInfo &announced = m_blockInfos[size_t(index)];
    if (int64_t(block.size()) != std::get<0>(announced) ||
        lower(sha1Hex(block.data(), int(block.size()))) != std::get<1>(announced)) {
        VAELSTOR_LOG(warning) << "block " << index << " changed since it was hashed, taskId:" << taskId;
        fail(R::StreamError, false);
    }
    // Without a key nothing is enciphered or sent; this, like a missing node URL, is a retriable
    // NetworkError.
    if (m_secureKey.empty())
        fail(R::NetworkError, true);
    encodeBlock(block, m_secureKey);
    // bodySum is taken over the enciphered bytes, the ones actually sent.
    const uint32_t sum = bodySum(block);

    HeaderMap items;
    items["block_meta"] = blockMeta;
    // A sum of 0x80000001 is sent as -2147483647.
    items["body_sum"] = std::to_string(static_cast<int32_t>(sum)); // the top bit makes it negative
    items["chunk_pos"] = "0";
    items["file_meta"] = m_fileMetaText;
    if (m_nodeUrls.empty())
        fail(R::NetworkError, true);
    HttpService &service = m_frame.service();
    prepared.url =
        service.methods.addQueryItems(jsonValueString(m_nodeUrls.front(), "") + "/upload_block_chunk", items);
    return prepared;
}

// The progress callback holds only a weak pointer, so a request still on the wire does not keep
// the worker alive. Block requests carry no cookies, and issue returns without waiting for the
// reply.
std::shared_ptr<WorkerFrame::InFlight> ImageUploadWorker::sendBlock(const PreparedBlock &block)
{
    HttpService &service = m_frame.service();
    const HeaderMap headers{{"Content-Type", "application/octet-stream"}, {"User-Agent", m_requestInfo->userAgent}};
    std::weak_ptr<ImageUploadWorker> weak = weak_from_this();
    ProgressCallback progress = [weak](int64_t current, int64_t total, Http::ProgressType type) {
        if (const auto self = weak.lock())
            self->handleUploadProgress(current, total, type);
    };
    return m_frame.issue([&](ResponseCallback callback) {
        return service.methods.postWithData(block.url, headers, CookieMap(), block.body, std::move(callback),
                                            progress);
    });
}

// Blocks are handled in order and only the last can be short, so every completed block counts as a
// full kBlockSize; existing blocks count too. With two blocks done and 1000 bytes of the third
// sent, the report is 2 × kBlockSize + 1000 of m_fileSize.
void ImageUploadWorker::handleUploadProgress(int64_t current, int64_t, Http::ProgressType type)
{
    if (type != Http::ProgressType::Upload)
        return;
    boost::lock_guard<boost::mutex> lock(m_stateMutex);
    if (m_resultReported)
        return;
    progressSignal(int64_t(m_completedBlocks.size()) * kBlockSize + current, m_fileSize);
}

// The stat and commit_meta of each stored object are checked only later, in doCommitRequest. An
// empty object is a retriable BadReply.
void ImageUploadWorker::handleBlockReply(Http::ResponsePointer response)
{
    VAELSTOR_LOG_FUNCTION();
    if (m_frame.isAborted())
        fail(R::Aborted, false);
    checkStatus(response->status);
    // Plain JSON, not enciphered, from a block node: anything but a readable
    // object (too deep included) is a network error like a cut reply.
    json_spirit::mValue parsed;
    if (!json_spirit::read(response->body, parsed) || !parsed.is_object())
        fail(R::NetworkError, false);
    const auto &object = parsed.get_ref<const json_spirit::mObject &>();
    if (object.empty())
        fail(R::BadReply, true);
    boost::lock_guard<boost::mutex> lock(m_stateMutex);
    m_completedBlocks.push_back(object);
}

// Every completed entry must carry a stat of BLOCK_COMPLETED (trimmed, any case) and a
// commit_meta, otherwise the run ends with a retriable NetworkError. The lock is released as fail
// unwinds. With content id 42 the commit goes to <url>/42/storage. exifProcess is sent only when
// EXIF info was read and the MIME type is not a video.
Http::ResponsePointer ImageUploadWorker::doCommitRequest()
{
    VAELSTOR_LOG_FUNCTION();
    VAELSTOR_LOG(info) << "start committing in upload worker, taskId:" << m_frame.taskId();
    const RequestInfo &info = *m_requestInfo;
    json_spirit::mArray commitMetas;
    {
        boost::lock_guard<boost::mutex> lock(m_stateMutex);
        for (const json_spirit::mObject &entry : m_completedBlocks) {
            const std::string stat = boost::algorithm::trim_copy(jsonString(entry, "stat", ""));
            if (!boost::algorithm::iequals(stat, "BLOCK_COMPLETED")) {
                VAELSTOR_LOG(info) << "non-successful upload " << prettyForLog(entry);
                fail(R::NetworkError, true);
            }
            const auto commitMeta = entry.find("commit_meta");
            if (commitMeta == entry.end())
                fail(R::NetworkError, true);
            commitMetas.push_back(json_spirit::mObject{{"commit_meta", commitMeta->second}});
        }
    }
    json_spirit::mObject kss;
    kss["file_meta"] = m_fileMeta;
    kss["commit_metas"] = std::move(commitMetas);
    json_spirit::mObject data;
    data["kss"] = std::move(kss);

    const bool exifProcess = m_exifInfo && !isVideoMime(info.mimeType);
    PostFormMap form;
    form["data"] = jsonToText(data);
    form["retry"] = "1";
    form["serviceToken"] = info.serviceToken;
    form["vaelstor_ph"] = info.ph;
    if (exifProcess)
        form["exifProcess"] = "true";
    VAELSTOR_LOG(debug) << "exifProcess flag before commit upload file: " << exifProcess;
    VAELSTOR_LOG(debug) << "commit upload file" << prettyForLog(data);

    HttpService &service = m_frame.service();
    const std::string url = (boost::format("%1%/%2%/storage") % info.url % m_contentId).str();
    form = signParams("POST", form, service.methods.urlPath(url), info.security);
    const HeaderMap headers{{"Content-Type", "application/x-www-form-urlencoded"}, {"User-Agent", info.userAgent}};
    return m_frame.await([&](ResponseCallback callback) {
        return service.methods.post(url, headers, info.cookies, form, std::move(callback), ProgressCallback());
    });
}

} // namespace Vaelstor
