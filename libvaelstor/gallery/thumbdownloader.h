#pragma once
// ThumbDownloader asks the gallery API for the thumbnail addresses of a list of
// photos and reports them through resultSignal, one emission per request,
// tagged with a request id of its own. The gallery client owns one for its
// whole life, held by a shared pointer: a reply that arrives after the
// downloader is gone emits nothing.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "libvaelstor/gallery/httpservice.h"
#include "libvaelstor/http.h"
#include "libvaelstor/json.h"

namespace Vaelstor {

class ThumbDownloader : public std::enable_shared_from_this<ThumbDownloader>
{
public:
    // Photo id to the thumbnail address (or whatever text the reply gave).
    using ThumbResults = std::map<long long, std::string>;

    // Emitted once per reply on the transport's thread with (request id,
    // results, code): code 0 with the results, or the non-zero code (the
    // service's, the HTTP status, 600 without a reply, 601 for a reply that
    // cannot be decoded) with empty results.
    boost::signals2::signal<void(int requestId, const ThumbResults &results, int code)> resultSignal;

    ThumbDownloader();
    ~ThumbDownloader();
    ThumbDownloader(const ThumbDownloader &) = delete;
    ThumbDownloader &operator=(const ThumbDownloader &) = delete;

    void setHttpService(const HttpService &service);
    void setHeaders(const HeaderMap &headers);
    void setCookies(const CookieMap &cookies);

    // Sends one request through the service and returns its id (0, 1, 2, ...)
    // at once. A security value that cannot key the cipher is reported at once
    // through resultSignal with code 601, inside this call.
    int downloadThumbs(const std::vector<long long> &ids, const std::string &url, const std::string &security,
                       int width, int height);
    // The same under a request id the caller took from nextRequestId, so that
    // it can listen for the result before the request goes out.
    void sendThumbs(int requestId, const std::vector<long long> &ids, const std::string &url,
                    const std::string &security, int width, int height);

    // Takes the next request id; any thread.
    int nextRequestId();

    // Reads "data"."content": member names are photo ids, values objects with
    // "isUrl" and "data". The walk stops at the first bad member.
    static ThumbResults parseResult(const json_spirit::mObject &data);

private:
    std::atomic<int> m_nextRequestId{0};
    HttpService m_service;
    HeaderMap m_headers;
    CookieMap m_cookies;
};

} // namespace Vaelstor
