/*
 * Gives HttpService its public behaviour over a shared Core. The constructor makes and owns a
 * Core, and every member reaches it through the weak m_target, so copies work on the owner's state
 * without keeping it alive. bindSlots fills the first four slots of methods with lambdas that
 * capture only that weak pointer and forward to HttpServiceCore::request or abort. Each setter
 * writes one Core setting under its mutex and does nothing once the Core is gone. The _p members
 * call request with a caller-given redirect count.
 */
#include "libvaelstor/gallery/httpservice.h"

#include <utility>

#include "libvaelstor/config.h"
#include "libvaelstor/gallery/httpservicecore.h"
#include "libvaelstor/gallery/logredact.h"
#include "libvaelstor/gallery/weburl.h"
#include "libvaelstor/log.h"
#include "libvaelstor/utils.h"

namespace Vaelstor {

using HttpServiceCore::Kind;
using HttpServiceCore::request;

// m_own is declared before m_target, so m_target already points at the new Core. bindSlots has to
// come after that, because its lambdas capture m_target.
HttpService::HttpService() : m_own(std::make_shared<Core>()), m_target(m_own)
{
    m_own->relocationBase = Config::relocationBaseUrl();
    m_own->galleryBase = Config::galleryBaseUrl();
    bindSlots();
}

HttpService::~HttpService() = default;

// No m_own is taken, so a copy never extends the Core's life; the lambdas copied in methods still
// reach the source's Core.
HttpService::HttpService(const HttpService &other) : methods(other.methods), m_target(other.m_target)
{
}

HttpService &HttpService::operator=(const HttpService &other)
{
    if (this == &other)
        return *this;
    methods = other.methods;
    // Keep our own state only when other is a handle to it.
    const std::shared_ptr<Core> otherTarget = other.m_target.lock();
    // Example: an owner of Core A assigned from a copy of itself keeps m_own, since otherTarget is
    // A. Assigned from a handle to Core B, it drops its reference to A. A service without m_own
    // has nothing to drop.
    if (!m_own || m_own != otherTarget)
        m_own.reset();
    m_target = other.m_target;
    return *this;
}

// Ownership moves too: the new object becomes the owner, the moved-from one holds no Core, and the
// moved lambdas keep reaching the same Core.
HttpService::HttpService(HttpService &&other) noexcept
    : methods(std::move(other.methods)), m_own(std::move(other.m_own)), m_target(std::move(other.m_target))
{
}

HttpService &HttpService::operator=(HttpService &&other) noexcept
{
    if (this != &other) {
        methods = std::move(other.methods);
        m_own = std::move(other.m_own);
        m_target = std::move(other.m_target);
    }
    return *this;
}

void HttpService::bindSlots()
{
    // Capturing the weak pointer rather than this keeps the slots usable after the service is
    // copied, moved or destroyed. Slot calls always start with redirect count 0, and once the Core
    // is gone, request answers with a status-0 reply.
    const std::weak_ptr<Core> target = m_target;
    methods.get = [target](const std::string &url, const HeaderMap &headers, const CookieMap &cookies,
                           const QueryMap &query, ResponseCallback callback, ProgressCallback progress) {
        return request(target, Kind::Get, url, headers, cookies, &query, nullptr, std::move(callback),
                       std::move(progress), 0);
    };
    methods.post = [target](const std::string &url, const HeaderMap &headers, const CookieMap &cookies,
                            const PostFormMap &form, ResponseCallback callback, ProgressCallback progress) {
        return request(target, Kind::Post, url, headers, cookies, &form, nullptr, std::move(callback),
                       std::move(progress), 0);
    };
    methods.postWithData = [target](const std::string &url, const HeaderMap &headers, const CookieMap &cookies,
                                    const std::string &body, ResponseCallback callback, ProgressCallback progress) {
        return request(target, Kind::PostData, url, headers, cookies, nullptr, &body, std::move(callback),
                       std::move(progress), 0);
    };
    // An abort after the Core is gone does nothing.
    methods.abort = [target](int32_t id) { HttpServiceCore::abort(target, id); };
}

void HttpService::setMethods(const Http::Methods &transport)
{
    // The whole table goes into the Core for the request path. Only the six URL helpers and remove
    // are copied into this object's slots, so slots 0-3 keep their redirect-following lambdas. On
    // a copy, the Core changes but the owner's helper slots do not.
    if (const std::shared_ptr<Core> core = m_target.lock()) {
        std::lock_guard<std::mutex> lock(core->mutex);
        core->transport = transport;
    }
    methods.buildUrl = transport.buildUrl;
    methods.addQueryItems = transport.addQueryItems;
    methods.isRelativeUrl = transport.isRelativeUrl;
    methods.urlHost = transport.urlHost;
    methods.urlPath = transport.urlPath;
    methods.remove = transport.remove;
}

void HttpService::setSecurity(const std::string &security)
{
    // Like every setter here, this is a no-op without a Core. The lock keeps a request on the
    // transport's thread from reading a setting while it is being written.
    if (const std::shared_ptr<Core> core = m_target.lock()) {
        std::lock_guard<std::mutex> lock(core->mutex);
        core->security = security;
    }
}

void HttpService::setUserId(int64_t userId)
{
    if (const std::shared_ptr<Core> core = m_target.lock()) {
        std::lock_guard<std::mutex> lock(core->mutex);
        core->userId = userId;
    }
}

void HttpService::setCookies(const CookieMap &cookies)
{
    if (const std::shared_ptr<Core> core = m_target.lock()) {
        std::lock_guard<std::mutex> lock(core->mutex);
        core->cookies = cookies;
    }
}

void HttpService::setUserAgent(const std::string &userAgent)
{
    if (const std::shared_ptr<Core> core = m_target.lock()) {
        std::lock_guard<std::mutex> lock(core->mutex);
        core->userAgent = userAgent;
    }
}

void HttpService::setRelocationBaseUrl(const std::string &base)
{
    if (const std::shared_ptr<Core> core = m_target.lock()) {
        std::lock_guard<std::mutex> lock(core->mutex);
        core->relocationBase = base;
    }
}

void HttpService::setGalleryBaseUrl(const std::string &base)
{
    if (const std::shared_ptr<Core> core = m_target.lock()) {
        std::lock_guard<std::mutex> lock(core->mutex);
        core->galleryBase = base;
    }
}

// The count feeds the core's kMaxRedirects check and the redirect-count header. Example: a request
// started at 11 is given up on its first 308.
int32_t HttpService::get_p(const std::string &url, const HeaderMap &headers, const CookieMap &cookies,
                           const QueryMap &query, ResponseCallback callback, ProgressCallback progress,
                           int redirectCount)
{
    return request(m_target, Kind::Get, url, headers, cookies, &query, nullptr, std::move(callback),
                   std::move(progress), redirectCount);
}

int32_t HttpService::post_p(const std::string &url, const HeaderMap &headers, const CookieMap &cookies,
                            const PostFormMap &form, ResponseCallback callback, ProgressCallback progress,
                            int redirectCount)
{
    return request(m_target, Kind::Post, url, headers, cookies, &form, nullptr, std::move(callback),
                   std::move(progress), redirectCount);
}

int32_t HttpService::postData_p(const std::string &url, const HeaderMap &headers, const CookieMap &cookies,
                                const std::string &body, ResponseCallback callback, ProgressCallback progress,
                                int redirectCount)
{
    return request(m_target, Kind::PostData, url, headers, cookies, nullptr, &body, std::move(callback),
                   std::move(progress), redirectCount);
}

void HttpService::abort_p(int32_t requestId)
{
    // This goes through the slot, so it follows whatever methods.abort now holds, and nothing
    // happens when that slot is empty.
    if (methods.abort)
        methods.abort(requestId);
}

void HttpService::addRecord()
{
    // No-op without a Core. The answer arrives later and replaces the host list only when the
    // reply decodes with code 0.
    if (const std::shared_ptr<Core> core = m_target.lock())
        HttpServiceCore::sendRecord(core);
}

HttpService::RedirectData HttpService::parseRedirect(const json_spirit::mObject &data)
{
    VAELSTOR_LOG(debug) << "parse redirect:" << prettyForLog(json_spirit::mValue(data));
    RedirectData redirect;
    redirect.isPermanent = jsonBool(data, "isPermanent", false);
    // Missing members give a non-permanent redirect with an empty URL.
    redirect.redirectUrl = jsonString(data, "redirectUrl", "");
    return redirect;
}

HttpService::RelocationData HttpService::parseReloaction(const json_spirit::mObject &data)
{
    VAELSTOR_LOG(debug) << "parse reloaction:" << prettyForLog(json_spirit::mValue(data));
    RelocationData relocation;
    // The data center defaults to "CN_LG". Each hostList entry maps a host to its replacement, and
    // a value that is not a string is stored as empty text.
    relocation.dataCenter = jsonString(data, "dataCenter", "CN_LG");
    const json_spirit::mObject hosts = fetchObjectFromKey(data, "hostList", json_spirit::mObject());
    for (const auto &host : hosts)
        relocation.hostList[host.first] = jsonValueString(host.second, "");
    return relocation;
}

std::string HttpService::relocateUrl(const std::string &url) const
{
    const std::shared_ptr<Core> core = m_target.lock();
    // Without a Core, the URL comes back unchanged, the same as for an unlisted host.
    return core ? HttpServiceCore::relocate(core, url) : url;
}

bool HttpService::isJsonResponse(const Http::Response &response)
{
    // Every header is checked, so any one Content-Type whose value contains json is enough. The
    // name compares case-insensitively and the value is lowered first, so "Application/JSON;
    // charset=utf-8" matches.
    for (const auto &header : response.headers) {
        if (!WebUrl::equalsNoCase(header.first, "content-type"))
            continue;
        std::string value = header.second;
        for (char &c : value)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (value.find("json") != std::string::npos)
            return true;
    }
    return false;
}

HttpService::RelocationData HttpService::relocation() const
{
    const std::shared_ptr<Core> core = m_target.lock();
    if (!core)
        return RelocationData();
    std::lock_guard<std::mutex> lock(core->mutex);
    // The copy is taken under the lock, so it cannot change while the transport's thread installs
    // a new answer.
    return core->relocation;
}

std::map<int32_t, int32_t> HttpService::requestIdMap() const
{
    const std::shared_ptr<Core> core = m_target.lock();
    if (!core)
        return {};
    std::lock_guard<std::mutex> lock(core->mutex);
    // Maps a request id to the id of the request that re-issued it after a 308; abort uses the map
    // to cancel one step further down the chain.
    return core->requestIdMap;
}

} // namespace Vaelstor
