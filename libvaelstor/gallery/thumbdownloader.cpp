/*
 * Fetches thumbnail addresses for a list of photo ids with one signed GET and reports them through
 * resultSignal. downloadThumbs draws an id from an atomic counter and passes it to sendThumbs.
 * sendThumbs builds the query, signs it, logs it with the signature masked, and calls the stored
 * service's get. The reply callback holds only a weak pointer. It opens the reply's envelope and
 * either emits the envelope's non-zero code with empty results, or emits parseResult of "data"
 * with code 0. The service, headers and cookies stored by the setters are used by every later
 * request.
 */
#include "libvaelstor/gallery/thumbdownloader.h"

#include <cerrno>
#include <cstdlib>

#include "libvaelstor/gallery/logredact.h"
#include "libvaelstor/gallery/qlgalleryprivate.h"
#include "libvaelstor/log.h"
#include "libvaelstor/passport/passportlogtext.h"
#include "libvaelstor/utils.h"

namespace Vaelstor {

namespace {

// A member name that is a whole decimal 64-bit number.
bool parseId(const std::string &text, long long &id)
{
    // strtoll accepts leading white space, so the isspace test rejects it. The end test rejects
    // trailing characters, and errno catches values out of range. So "-5" gives -5, while "12a", "
    // 12" and "" all give false.
    if (text.empty())
        return false;
    // strtoll sets errno only on failure, so a stale value must be cleared first.
    errno = 0;
    char *end = nullptr;
    id = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end == text.c_str() + text.size() && !std::isspace(static_cast<unsigned char>(text[0]));
}

} // namespace

ThumbDownloader::ThumbDownloader() = default;
ThumbDownloader::~ThumbDownloader() = default;

void ThumbDownloader::setHttpService(const HttpService &service)
{
    m_service = service;
}

void ThumbDownloader::setHeaders(const HeaderMap &headers)
{
    m_headers = headers;
}

void ThumbDownloader::setCookies(const CookieMap &cookies)
{
    m_cookies = cookies;
}

int ThumbDownloader::nextRequestId()
{
    // fetch_add returns the value before the increment, so ids run 0, 1, 2, … and each caller gets
    // a distinct one even when threads race.
    return m_nextRequestId.fetch_add(1);
}

int ThumbDownloader::downloadThumbs(const std::vector<long long> &ids, const std::string &url,
                                    const std::string &security, int width, int height)
{
    const int requestId = nextRequestId();
    sendThumbs(requestId, ids, url, security, width, height);
    return requestId;
}

void ThumbDownloader::sendThumbs(int requestId, const std::vector<long long> &ids, const std::string &url,
                                 const std::string &security, int width, int height)
{
    QueryMap query;
    query["width"] = std::to_string(width);
    query["height"] = std::to_string(height);
    query["retry"] = "0";
    // Every id is followed by a comma: {7, 9} gives "7,9,", and an empty list gives "".
    std::string idText;
    for (long long id : ids)
        idText += std::to_string(id) + ",";
    query["ids"] = idText;

    QueryMap signedQuery;
    try {
        // The signature covers the URL path when the service can extract one; otherwise an empty
        // path is signed.
        signedQuery = signParams("GET", query, m_service.methods.urlPath ? m_service.methods.urlPath(url) : "",
                                 security);
    } catch (const std::exception &e) {
        // A security value that cannot key the cipher: nothing can be sent.
        VAELSTOR_LOG(warning) << "thumbnails request not signed: " << e.what();
        // The failure is emitted synchronously, inside this call, before downloadThumbs could
        // return the id.
        resultSignal(requestId, ThumbResults(), static_cast<int>(kResultUndecodableReply));
        return;
    }

    std::string dump;
    for (const auto &item : signedQuery)
        dump += "\n" + item.first + ": " + (item.first == "signature" ? maskSecret(item.first, item.second) : item.second);
    VAELSTOR_LOG(debug) << "thumbnails queries " << dump;

    // This requires the downloader to be owned by a shared_ptr. Otherwise weak_from_this is empty,
    // lock always fails and no reply is ever emitted.
    std::weak_ptr<ThumbDownloader> weakSelf = weak_from_this();
    m_service.methods.get(
        url, m_headers, m_cookies, signedQuery,
        [weakSelf, security, requestId](Http::ResponsePointer response) {
            const std::shared_ptr<ThumbDownloader> self = weakSelf.lock();
            // A null response emits nothing, so a listener waiting on this requestId hears
            // nothing.
            if (!self || !response)
                return;
            // security is captured by value, so the reply is opened with the same key the request
            // was signed with.
            const QLGalleryPrivate::Envelope envelope = QLGalleryPrivate::openEnvelope(*response, security);
            if (envelope.code != 0) {
                self->resultSignal(requestId, ThumbResults(), static_cast<int>(envelope.code));
                return;
            }
            // A reply without "data" yields an empty object, and so empty results with code 0.
            self->resultSignal(requestId,
                               parseResult(fetchObjectFromKey(envelope.reply, "data", json_spirit::mObject())), 0);
        },
        ProgressCallback());
}

ThumbDownloader::ThumbResults ThumbDownloader::parseResult(const json_spirit::mObject &data)
{
    ThumbResults results;
    const json_spirit::mObject content = fetchObjectFromKey(data, "content", json_spirit::mObject());
    VAELSTOR_LOG(debug) << "thumbnails " << prettyForLog(json_spirit::mValue(content));
    for (const auto &member : content) {
        long long id = 0;
        // This breaks rather than skips, so members after the bad one are lost. mObject is a
        // std::map, so members are walked in string order. For the keys "12", "7" and "abc", both
        // 12 and 7 are kept before "abc" stops the walk.
        if (!member.second.is_object() || !parseId(member.first, id)) {
            VAELSTOR_LOG(debug) << "exception caught:" << "bad thumbnail entry " << member.first;
            break;
        }
        const auto &entry = member.second.get_ref<const json_spirit::mObject &>();
        const bool isUrl = jsonBool(entry, "isUrl", false);
        const std::string text = jsonString(entry, "data", "");
        if (!isUrl) {
            VAELSTOR_LOG(warning) << "thumbnails info get non-url result:" << id << " " << text;
        }
        // Different names can parse to the same id. "07" and "7" both give 7, and "7" comes later
        // in string order, so its text overwrites.
        results[id] = text;
        VAELSTOR_LOG(debug) << "thumbnails get:" << isUrl << " " << id << " " << PassportLogText::url(text);
    }
    return results;
}

} // namespace Vaelstor
