#include "libvaelstor/gallery/httpservice.h"

#include <cctype>
#include <mutex>
#include <utility>

#include "libvaelstor/config.h"
#include "libvaelstor/gallery/logredact.h"
#include "libvaelstor/log.h"
#include "libvaelstor/utils.h"

namespace Vaelstor {

// The state every copy of a service works on.
struct HttpService::Core
{
    mutable std::mutex mutex; // guards every member below; never held during a call out
    Http::Methods transport;
    std::string security;
    std::string userAgent;
    std::string relocationBase;
    CookieMap cookies;
    int64_t userId = 0;
    std::map<int32_t, int32_t> requestIdMap;
    RelocationData relocation;
};

namespace {

using Core = HttpService::Core;

enum class Kind
{
    Get,
    Post,
    PostData,
};

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::Get:
        return "get";
    case Kind::Post:
        return "post";
    case Kind::PostData:
        return "postData";
    }
    return "";
}

// The transport id of one request. The reply may come before the issuing call
// has stored the id (a transport may answer on another thread at once), so a
// redirect that arrives first parks the new id here until the id is known.
struct IdCell
{
    bool hasId = false;
    int32_t id = 0;
    bool hasRedirect = false;
    int32_t redirectId = 0;
};

// Everything needed to hand a reply over or to re-issue the request.
struct Context
{
    Kind kind = Kind::Get;
    std::string url;
    std::weak_ptr<Core> core;
    ResponseCallback callback;
    int redirectCount = 0;
    HeaderMap headers;
    CookieMap cookies;
    std::map<std::string, std::string> items; // query or form
    std::string body;
    ProgressCallback progress;
    std::shared_ptr<IdCell> cell = std::make_shared<IdCell>();
};

Http::ResponsePointer noReply()
{
    return std::make_shared<Http::Response>();
}

void deliver(const ResponseCallback &callback, Http::ResponsePointer response)
{
    if (callback)
        callback(std::move(response));
}

bool startsWithNoCase(const std::string &text, const char *prefix)
{
    std::size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

// Only plain web URLs named by a reply are followed.
bool isWebUrl(const std::string &url)
{
    return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://");
}

bool allDigits(const std::string &text)
{
    if (text.empty() || text.size() > 5)
        return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return std::stoi(text) > 0 && std::stoi(text) <= 65535;
}

// A host name or address with an optional port, nothing else: no scheme, path,
// user part, white space or control bytes.
bool isBareHost(const std::string &value)
{
    if (value.empty() || value.size() > 260)
        return false;
    std::string host = value;
    if (value[0] == '[') {
        const std::size_t close = value.find(']');
        if (close == std::string::npos || close < 2)
            return false;
        for (std::size_t i = 1; i < close; ++i) {
            const char c = value[i];
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return false;
        }
        const std::string rest = value.substr(close + 1);
        return rest.empty() || (rest[0] == ':' && allDigits(rest.substr(1)));
    }
    const std::size_t colon = value.find(':');
    if (colon != std::string::npos) {
        if (!allDigits(value.substr(colon + 1)))
            return false;
        host = value.substr(0, colon);
    }
    if (host.empty() || !std::isalnum(static_cast<unsigned char>(host[0])))
        return false;
    for (char c : host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.')
            return false;
    }
    return true;
}

// Sets the host (and the port, when replacement names one) of an absolute
// http(s) URL; any other URL comes back unchanged.
std::string setUrlHost(const std::string &url, const std::string &replacement)
{
    if (!isWebUrl(url))
        return url;
    const std::size_t start = url.find("://") + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    const std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t at = authority.rfind('@');
    const std::string userInfo = at == std::string::npos ? std::string() : authority.substr(0, at + 1);
    const std::string hostPort = at == std::string::npos ? authority : authority.substr(at + 1);

    std::string port;
    const std::size_t portColon =
        hostPort.empty() || hostPort[0] != '[' ? hostPort.rfind(':') : hostPort.find(':', hostPort.find(']'));
    if (portColon != std::string::npos)
        port = hostPort.substr(portColon); // with its ":"

    const bool replacementHasPort = replacement[0] == '['
                                        ? replacement.find(':', replacement.find(']')) != std::string::npos
                                        : replacement.find(':') != std::string::npos;
    const std::string newAuthority = userInfo + replacement + (replacementHasPort ? std::string() : port);
    return url.substr(0, start) + newAuthority + (end == std::string::npos ? std::string() : url.substr(end));
}

std::string relocate(const std::shared_ptr<Core> &core, const std::string &url)
{
    std::function<std::string(const std::string &)> urlHost;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        if (core->relocation.hostList.empty())
            return url;
        urlHost = core->transport.urlHost;
    }
    if (!urlHost)
        return url;
    const std::string host = urlHost(url);
    std::string replacement;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        const auto found = core->relocation.hostList.find(host);
        if (found == core->relocation.hostList.end())
            return url;
        replacement = found->second;
    }
    if (!isBareHost(replacement)) {
        VAELSTOR_LOG(warning) << "relocation of host " << host << " ignored: not a bare host name";
        return url;
    }
    return setUrlHost(url, replacement);
}

void handleReply(const std::shared_ptr<Context> &context, Http::ResponsePointer response);
void sendRecord(const std::shared_ptr<Core> &core);

// Sends the request of the context through the transport; returns whether the
// transport took it. When it cannot be sent the caller gets a reply of status 0.
bool issue(const std::shared_ptr<Core> &core, const std::shared_ptr<Context> &context, bool first, int32_t &id)
{
    if (first)
        context->url = relocate(core, context->url);
    Http::Methods transport;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        transport = core->transport;
    }
    if (context->kind == Kind::Get) {
        VAELSTOR_LOG(debug) << "get request is about to send, url:" << context->url;
    }

    auto onReply = [context](Http::ResponsePointer response) { handleReply(context, std::move(response)); };
    bool sent = false;
    if (context->kind == Kind::Get && transport.get) {
        id = transport.get(context->url, context->headers, context->cookies, context->items, onReply,
                           context->progress);
        sent = true;
    } else if (context->kind == Kind::Post && transport.post) {
        id = transport.post(context->url, context->headers, context->cookies, context->items, onReply,
                            context->progress);
        sent = true;
    } else if (context->kind == Kind::PostData && transport.postWithData) {
        id = transport.postWithData(context->url, context->headers, context->cookies, context->body, onReply,
                                    context->progress);
        sent = true;
    }
    if (!sent) {
        VAELSTOR_LOG(warning) << kindName(context->kind) << " request without a transport, url:" << context->url;
        deliver(context->callback, noReply());
        return false;
    }

    std::lock_guard<std::mutex> lock(core->mutex);
    context->cell->hasId = true;
    context->cell->id = id;
    if (context->cell->hasRedirect)
        core->requestIdMap[id] = context->cell->redirectId;
    return true;
}

void handleReply(const std::shared_ptr<Context> &context, Http::ResponsePointer response)
{
    if (!response)
        response = noReply();
    VAELSTOR_LOG(debug) << "url: " << context->url << ", " << kindName(context->kind)
                        << " response returned, http status code:" << response->status << "\nbody size:" << response->body.size();

    const std::shared_ptr<Core> core = context->core.lock();
    if (!core || !HttpService::isJsonResponse(*response)) {
        // Nothing to follow (or nobody left to follow it): the caller decides.
        if (context->kind == Kind::Get) {
            VAELSTOR_LOG(debug) << "get result passed JSON phase";
        }
        deliver(context->callback, std::move(response));
        return;
    }
    if (context->kind == Kind::Get) {
        VAELSTOR_LOG(debug) << "get result need JSON phase";
    }

    std::string security;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        security = core->security;
    }
    const json_spirit::mObject reply = decodeGalleryReply(response->body, security);
    VAELSTOR_LOG(debug) << "get body object:" << prettyForLog(json_spirit::mValue(reply));
    if (jsonInt64(reply, "code", 0) != 308) {
        deliver(context->callback, std::move(response));
        return;
    }

    const HttpService::RedirectData redirect =
        HttpService::parseRedirect(fetchObjectFromKey(reply, "data", json_spirit::mObject()));
    if (context->redirectCount > HttpService::kMaxRedirects) {
        VAELSTOR_LOG(warning) << "too many redirections, give up:" << redirect.redirectUrl;
        // The caller waits for exactly one reply: give it a failure.
        deliver(context->callback, noReply());
        return;
    }
    if (!isWebUrl(redirect.redirectUrl)) {
        VAELSTOR_LOG(warning) << "redirect refused, not an http or https URL:" << redirect.redirectUrl;
        deliver(context->callback, noReply());
        return;
    }

    auto next = std::make_shared<Context>(*context);
    next->cell = std::make_shared<IdCell>();
    next->url = redirect.redirectUrl;
    next->headers[HttpService::kRedirectCountHeader] = std::to_string(context->redirectCount);
    next->redirectCount = context->redirectCount + 1;
    VAELSTOR_LOG(debug) << "try redirect:" << redirect.redirectUrl;

    int32_t nextId = 0;
    if (!issue(core, next, false, nextId))
        return;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        if (context->cell->hasId) {
            core->requestIdMap[context->cell->id] = nextId;
        } else {
            context->cell->hasRedirect = true;
            context->cell->redirectId = nextId;
        }
    }
    sendRecord(core);
}

void sendRecord(const std::shared_ptr<Core> &core)
{
    VAELSTOR_LOG(debug) << "entering addRecord";
    std::string base;
    std::string security;
    std::string userAgent;
    CookieMap cookies;
    int64_t userId = 0;
    Http::Methods transport;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        base = core->relocationBase;
        security = core->security;
        userAgent = core->userAgent;
        cookies = core->cookies;
        userId = core->userId;
        transport = core->transport;
    }
    if (!transport.post || !transport.urlPath) {
        VAELSTOR_LOG(warning) << "relocation request without a transport";
        return;
    }

    const std::string url = base + "/vls/relocation/v3/user/" + std::to_string(userId) + "/record";
    PostFormMap form;
    try {
        form = signParams("POST", PostFormMap{{"romCountry", ""}}, transport.urlPath(url), security);
    } catch (const std::exception &e) {
        VAELSTOR_LOG(warning) << "relocation request not signed: " << e.what();
        return;
    }

    std::weak_ptr<Core> weakCore = core;
    transport.post(url, HeaderMap{{"User-Agent", userAgent}}, cookies, form,
                   [weakCore](Http::ResponsePointer response) {
                       const std::shared_ptr<Core> core = weakCore.lock();
                       if (!core || !response)
                           return;
                       VAELSTOR_LOG(debug) << "entering callback of addRecord";
                       std::string security;
                       {
                           std::lock_guard<std::mutex> lock(core->mutex);
                           security = core->security;
                       }
                       const json_spirit::mObject reply = decodeGalleryReply(response->body, security);
                       const int64_t code = replyResultCode(json_spirit::mValue(reply), response->status);
                       if (code != 0 || reply.empty()) {
                           // Keep the answer the service gave before: a failed
                           // request says nothing about where the hosts are.
                           VAELSTOR_LOG(warning) << "reloaction returned non-zero:" << code
                                                 << ", http status " << response->status << "\n"
                                                 << prettyForLog(json_spirit::mValue(reply));
                           return;
                       }
                       VAELSTOR_LOG(debug) << "about to parse reloaction data";
                       HttpService::RelocationData relocation =
                           HttpService::parseReloaction(fetchObjectFromKey(reply, "data", json_spirit::mObject()));
                       std::lock_guard<std::mutex> lock(core->mutex);
                       core->relocation = std::move(relocation);
                   },
                   ProgressCallback());
}

int32_t request(const std::weak_ptr<Core> &target, Kind kind, const std::string &url, const HeaderMap &headers,
                const CookieMap &cookies, const std::map<std::string, std::string> *items, const std::string *body,
                ResponseCallback callback, ProgressCallback progress, int redirectCount)
{
    const std::shared_ptr<Core> core = target.lock();
    if (!core) {
        VAELSTOR_LOG(warning) << kindName(kind) << " request after the service was released, url:" << url;
        deliver(callback, noReply());
        return -1;
    }
    auto context = std::make_shared<Context>();
    context->kind = kind;
    context->url = url;
    context->core = core;
    context->callback = std::move(callback);
    context->redirectCount = redirectCount;
    context->headers = headers;
    context->cookies = cookies;
    if (items)
        context->items = *items;
    if (body)
        context->body = *body;
    context->progress = std::move(progress);
    int32_t id = -1;
    issue(core, context, true, id);
    return id;
}

} // namespace

HttpService::HttpService() : m_own(std::make_shared<Core>()), m_target(m_own)
{
    m_own->relocationBase = Config::relocationBaseUrl();
    bindSlots();
}

HttpService::~HttpService() = default;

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
    if (!m_own || m_own != otherTarget)
        m_own.reset();
    m_target = other.m_target;
    return *this;
}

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
    methods.abort = [target](int32_t id) {
        const std::shared_ptr<Core> core = target.lock();
        if (!core)
            return;
        std::function<void(int32_t)> abort;
        bool mapped = false;
        int32_t next = 0;
        {
            std::lock_guard<std::mutex> lock(core->mutex);
            abort = core->transport.abort;
            const auto found = core->requestIdMap.find(id);
            if (found != core->requestIdMap.end()) {
                mapped = true;
                next = found->second;
            }
        }
        if (!abort)
            return;
        abort(id);
        if (mapped)
            abort(next);
    };
}

void HttpService::setMethods(const Http::Methods &transport)
{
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
    if (methods.abort)
        methods.abort(requestId);
}

void HttpService::addRecord()
{
    if (const std::shared_ptr<Core> core = m_target.lock())
        sendRecord(core);
}

HttpService::RedirectData HttpService::parseRedirect(const json_spirit::mObject &data)
{
    VAELSTOR_LOG(debug) << "parse redirect:" << prettyForLog(json_spirit::mValue(data));
    RedirectData redirect;
    redirect.isPermanent = jsonBool(data, "isPermanent", false);
    redirect.redirectUrl = jsonString(data, "redirectUrl", "");
    return redirect;
}

HttpService::RelocationData HttpService::parseReloaction(const json_spirit::mObject &data)
{
    VAELSTOR_LOG(debug) << "parse reloaction:" << prettyForLog(json_spirit::mValue(data));
    RelocationData relocation;
    relocation.dataCenter = jsonString(data, "dataCenter", "CN_LG");
    const json_spirit::mObject hosts = fetchObjectFromKey(data, "hostList", json_spirit::mObject());
    for (const auto &host : hosts)
        relocation.hostList[host.first] = jsonValueString(host.second, "");
    return relocation;
}

std::string HttpService::relocateUrl(const std::string &url) const
{
    const std::shared_ptr<Core> core = m_target.lock();
    return core ? relocate(core, url) : url;
}

bool HttpService::isJsonResponse(const Http::Response &response)
{
    for (const auto &header : response.headers) {
        if (header.first.size() != 12 || !startsWithNoCase(header.first, "content-type"))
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
    return core->relocation;
}

std::map<int32_t, int32_t> HttpService::requestIdMap() const
{
    const std::shared_ptr<Core> core = m_target.lock();
    if (!core)
        return {};
    std::lock_guard<std::mutex> lock(core->mutex);
    return core->requestIdMap;
}

} // namespace Vaelstor
