#pragma once
// HttpService stands between every gallery and transfer request and the
// transport table the application installs. It offers a table of the same
// shape (methods) and adds two things: a JSON reply with the gallery code 308
// is not handed to the caller but re-issued to the URL it names (at most
// kMaxRedirects + 1 times), and the relocation answer that each followed
// redirect asks for rewrites the host of every new request.
//
// Ownership: a default-constructed service owns its state. Copies (and the
// slots 0-3 of their methods) are handles to the state of the service they
// were copied from, so every request, redirect and relocation of the system
// runs through the gallery client's one service. Copies never keep that state
// alive: once the owning service is gone, a request through a copy is answered
// at once with a reply of status 0, and replies still in flight are handed to
// their callers unchanged.
//
// Cookies: the session cookies given to setCookies go to every host the
// service vouches for in an answer sealed with the session's key: the
// configured gallery and relocation bases, the hosts its relocation answer
// hands requests over to, and the host a sealed 308 names (for that request
// and its further redirects); there a session cookie whose domain does not
// reach the host is sent as a cookie of that host alone. Any other host gets
// the cookies as the caller gave them, and the transport sends only those
// whose domain matches. The session never travels in clear: a cookie marked
// Secure goes to https URLs only, and a sealed 308 that would take a request
// carrying the session from https to http is refused.
//
// Threads: the request members and abort_p may be called from any thread;
// reply handling runs on the transport's thread. The shared state (relocation
// answer, request id map, settings) is guarded by one lock that is never held
// while the transport or a caller's callback is called.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "libvaelstor/http.h"
#include "libvaelstor/json.h"

namespace Vaelstor {

class HttpService
{
public:
    // One code-308 reply.
    struct RedirectData
    {
        bool isPermanent = false;
        std::string redirectUrl;
    };

    // One relocation answer: host to replacement host.
    struct RelocationData
    {
        std::string dataCenter;
        std::map<std::string, std::string> hostList;
    };

    // A 308 reply to a request that already followed this many redirects is
    // given up: the caller gets a reply of status 0 instead.
    static constexpr int kMaxRedirects = 10;
    // The header that tells the service how often a request was redirected.
    static constexpr const char *kRedirectCountHeader = "X-QILOMA-REDIRECT-COUNT";

    // Reads the relocation and gallery endpoint bases from the configuration.
    HttpService();
    ~HttpService();
    // A copy is a handle to the same state (see above).
    HttpService(const HttpService &other);
    HttpService &operator=(const HttpService &other);
    HttpService(HttpService &&other) noexcept;
    HttpService &operator=(HttpService &&other) noexcept;

    // Slots 0-3 are get_p, post_p, postData_p and abort_p of the owning state;
    // slots 4-9 are copies of the transport's, empty until setMethods.
    Http::Methods methods;

    // Set-up, called once by the gallery client right after the transport was
    // made, in this order. On a copy they change the shared state.
    void setMethods(const Http::Methods &transport);
    void setSecurity(const std::string &security);
    void setUserId(int64_t userId);
    void setCookies(const CookieMap &cookies);
    void setUserAgent(const std::string &userAgent);
    void setRelocationBaseUrl(const std::string &base);
    void setGalleryBaseUrl(const std::string &base);

    // Each returns the transport's id of the first request at once. The
    // callback is called exactly once on the transport's thread with the first
    // reply of the redirect chain that is not a 308 JSON reply, or with a reply
    // of status 0 when the chain is given up, a redirect URL is not http(s) or
    // would take the session from https to http, no transport is installed or
    // the owning service is gone (then possibly inside the call).
    int32_t get_p(const std::string &url, const HeaderMap &headers, const CookieMap &cookies, const QueryMap &query,
                  ResponseCallback callback, ProgressCallback progress, int redirectCount = 0);
    int32_t post_p(const std::string &url, const HeaderMap &headers, const CookieMap &cookies,
                   const PostFormMap &form, ResponseCallback callback, ProgressCallback progress,
                   int redirectCount = 0);
    int32_t postData_p(const std::string &url, const HeaderMap &headers, const CookieMap &cookies,
                       const std::string &body, ResponseCallback callback, ProgressCallback progress,
                       int redirectCount = 0);
    // Aborts the request and, when it was redirected, the request that
    // re-issued it (one step of the chain).
    void abort_p(int32_t requestId);

    // Asks the relocation API for a new host list; the answer replaces the
    // current one only when it is a valid code-0 answer.
    void addRecord();
    static RedirectData parseRedirect(const json_spirit::mObject &data);
    static RelocationData parseReloaction(const json_spirit::mObject &data);
    // The URL with its host replaced by the relocation answer for that host;
    // unchanged when the host is not listed, the replacement is not a bare host
    // name (with an optional port) or the URL is not an absolute http(s) URL.
    std::string relocateUrl(const std::string &url) const;
    // True when a "Content-Type" header (any letter case) contains "json".
    static bool isJsonResponse(const Http::Response &response);

    // The current relocation answer and the redirect id map (copies).
    RelocationData relocation() const;
    std::map<int32_t, int32_t> requestIdMap() const;

    struct Core;

private:
    void bindSlots();

    std::shared_ptr<Core> m_own;  // set on the service that owns its state
    std::weak_ptr<Core> m_target; // the state every member works on
};

} // namespace Vaelstor
