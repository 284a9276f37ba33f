#pragma once
// The inside of HttpService: the state its copies share and the request,
// redirect and relocation machinery that works on it. Used only by
// httpservice.cpp and httpservicecore.cpp.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "libvaelstor/gallery/httpservice.h"

namespace Vaelstor {

// The state every copy of a service works on.
struct HttpService::Core
{
    mutable std::mutex mutex; // guards every member below; never held during a call out
    Http::Methods transport;
    std::string security;
    std::string userAgent;
    std::string relocationBase;
    std::string galleryBase;
    CookieMap cookies; // the gallery's session cookies
    int64_t userId = 0;
    std::map<int32_t, int32_t> requestIdMap;
    RelocationData relocation;
    // The hosts the relocation answer hands requests over to, as the
    // transport names them (comparable form); replaced with relocation.
    std::set<std::string> relocationHosts;
};

namespace HttpServiceCore {

enum class Kind
{
    Get,
    Post,
    PostData,
};

// Sends one request (relocated first) through the state behind target and
// follows its redirects; the callback gets exactly one reply. Without the
// state or a transport the reply (status 0) comes at once.
int32_t request(const std::weak_ptr<HttpService::Core> &target, Kind kind, const std::string &url,
                const HeaderMap &headers, const CookieMap &cookies, const std::map<std::string, std::string> *items,
                const std::string *body, ResponseCallback callback, ProgressCallback progress, int redirectCount);
// Aborts the request and the one that re-issued it after a redirect.
void abort(const std::weak_ptr<HttpService::Core> &target, int32_t id);
// The URL with its host rewritten by the current relocation answer; rewritten
// (when given) tells whether it was.
std::string relocate(const std::shared_ptr<HttpService::Core> &core, const std::string &url,
                     bool *rewritten = nullptr);
// The cookies a request to url carries (see httpservicecore.cpp), Secure ones
// only when url is https; vouched: a sealed answer named url's host for this
// request.
CookieMap cookiesFor(const std::shared_ptr<HttpService::Core> &core, const std::string &url,
                     const CookieMap &cookies, bool vouched);
// Asks the relocation API for a new answer.
void sendRecord(const std::shared_ptr<HttpService::Core> &core);

} // namespace HttpServiceCore
} // namespace Vaelstor
