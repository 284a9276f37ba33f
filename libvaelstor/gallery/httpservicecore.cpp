#include "libvaelstor/gallery/httpservicecore.h"

#include <iterator>
#include <utility>

#include "libvaelstor/bufferpool.h"
#include "libvaelstor/gallery/logredact.h"
#include "libvaelstor/gallery/weburl.h"
#include "libvaelstor/log.h"
#include "libvaelstor/passport/passportlogtext.h"
#include "libvaelstor/utils.h"

namespace Vaelstor {
namespace HttpServiceCore {

using Core = HttpService::Core;

namespace {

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
    // The URL came from the redirect of a sealed answer: the service itself
    // named its host, as it names the hosts of its relocation answer.
    bool sealedRedirect = false;

    Context() = default;
    Context(const Context &) = default;
    ~Context() { BufferPool::instance().give(std::move(body)); }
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

void handleReply(const std::shared_ptr<Context> &context, Http::ResponsePointer response);

// Whether cookies hold one of the session's cookies (by name and value).
bool carriesSession(const std::shared_ptr<Core> &core, const CookieMap &cookies)
{
    std::lock_guard<std::mutex> lock(core->mutex);
    for (const auto &entry : cookies) {
        const auto own = core->cookies.find(entry.first);
        if (own != core->cookies.end() && own->second.value == entry.second.value)
            return true;
    }
    return false;
}

// Block nodes answer plain JSON, not the gallery's sealed envelope (whose
// base64 text never starts with "{"): such a reply is read as it is, instead
// of failing to decode with a warning.
bool isPlainJsonObject(const std::string &body, json_spirit::mObject &object)
{
    const auto first = body.find_first_not_of(" \t\r\n");
    // Beyond the bound of a gallery reply it is nothing the gallery parses.
    if (first == std::string::npos || body[first] != '{' || body.size() > kMaxGalleryReplyBytes)
        return false;
    json_spirit::mValue value;
    if (!json_spirit::read(body, value) || !value.is_object())
        return false;
    object = std::move(value.get_ref<json_spirit::mObject &>());
    return true;
}

// The hosts an answer hands requests over to, as the transport names the host
// of a URL (so that they compare with the hosts of the URLs it rewrites); the
// values relocateUrl would not apply are left out.
std::set<std::string> handedOverHosts(const std::shared_ptr<Core> &core, const HttpService::RelocationData &answer)
{
    std::function<std::string(const std::string &)> urlHost;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        urlHost = core->transport.urlHost;
    }
    std::set<std::string> hosts;
    if (!urlHost)
        return hosts;
    for (const auto &entry : answer.hostList) {
        if (!WebUrl::isBareHost(entry.second))
            continue;
        const std::string host = WebUrl::comparableHost(urlHost("http://" + entry.second + "/"));
        if (!host.empty())
            hosts.insert(host);
    }
    return hosts;
}

// Sends the request of the context through the transport; returns whether the
// transport took it. When it cannot be sent the caller gets a reply of status 0.
bool issue(const std::shared_ptr<Core> &core, const std::shared_ptr<Context> &context, bool first, int32_t &id)
{
    bool relocated = false;
    if (first)
        context->url = relocate(core, context->url, &relocated);
    const bool vouched = relocated || context->sealedRedirect;
    Http::Methods transport;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        transport = core->transport;
    }
    // The context keeps the caller's cookies: a redirect decides afresh.
    const CookieMap cookies = cookiesFor(core, context->url, context->cookies, vouched);
    if (context->kind == Kind::Get) {
        VAELSTOR_LOG(debug) << "get request is about to send, url:" << PassportLogText::url(context->url);
    }

    auto onReply = [context](Http::ResponsePointer response) { handleReply(context, std::move(response)); };
    bool sent = false;
    if (context->kind == Kind::Get && transport.get) {
        id = transport.get(context->url, context->headers, cookies, context->items, onReply,
                           context->progress);
        sent = true;
    } else if (context->kind == Kind::Post && transport.post) {
        id = transport.post(context->url, context->headers, cookies, context->items, onReply,
                            context->progress);
        sent = true;
    } else if (context->kind == Kind::PostData && transport.postWithData) {
        id = transport.postWithData(context->url, context->headers, cookies, context->body, onReply,
                                    context->progress);
        sent = true;
    }
    if (!sent) {
        VAELSTOR_LOG(warning) << kindName(context->kind) << " request without a transport, url:" << PassportLogText::url(context->url);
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
    VAELSTOR_LOG(debug) << "url: " << PassportLogText::url(context->url) << ", " << kindName(context->kind)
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
    json_spirit::mObject plainReply;
    const bool plain = isPlainJsonObject(response->body, plainReply);
    const json_spirit::mObject reply = plain ? plainReply : decodeGalleryReply(response->body, security);
    VAELSTOR_LOG(debug) << "get body object:" << prettyForLog(json_spirit::mValue(reply));
    // Only the gallery's sealed envelope can redirect; a block node's plain
    // answer goes to the caller whatever it says.
    if (plain || jsonInt64(reply, "code", 0) != 308) {
        deliver(context->callback, std::move(response));
        return;
    }

    const HttpService::RedirectData redirect =
        HttpService::parseRedirect(fetchObjectFromKey(reply, "data", json_spirit::mObject()));
    if (context->redirectCount > HttpService::kMaxRedirects) {
        VAELSTOR_LOG(warning) << "too many redirections, give up:" << PassportLogText::url(redirect.redirectUrl);
        // The caller waits for exactly one reply: give it a failure.
        deliver(context->callback, noReply());
        return;
    }
    if (!WebUrl::isWebUrl(redirect.redirectUrl)) {
        VAELSTOR_LOG(warning) << "redirect refused, not an http or https URL:" << PassportLogText::url(redirect.redirectUrl);
        deliver(context->callback, noReply());
        return;
    }
    // Over http the session's cookies would go in clear to whoever is on the
    // way: a request that carried them over https stays on https.
    if (WebUrl::isHttpsUrl(context->url) && !WebUrl::isHttpsUrl(redirect.redirectUrl) &&
        carriesSession(core, context->cookies)) {
        VAELSTOR_LOG(warning) << "redirect refused, from https to http with the session:"
                              << PassportLogText::url(redirect.redirectUrl);
        deliver(context->callback, noReply());
        return;
    }

    // This reply's own bytes went out as progress of the caller's transfer;
    // they are none of its bytes, so its progress starts again from nothing.
    if (context->progress && context->kind != Kind::Post)
        context->progress(0, 0, context->kind == Kind::Get ? Http::ProgressType::Download : Http::ProgressType::Upload);

    auto next = std::make_shared<Context>(*context);
    next->cell = std::make_shared<IdCell>();
    next->url = redirect.redirectUrl;
    next->headers[HttpService::kRedirectCountHeader] = std::to_string(context->redirectCount);
    next->redirectCount = context->redirectCount + 1;
    next->sealedRedirect = true;
    VAELSTOR_LOG(debug) << "try redirect:" << PassportLogText::url(redirect.redirectUrl);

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

} // namespace

std::string relocate(const std::shared_ptr<Core> &core, const std::string &url, bool *rewritten)
{
    if (rewritten)
        *rewritten = false;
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
    if (!WebUrl::isBareHost(replacement)) {
        VAELSTOR_LOG(warning) << "relocation of host " << host << " ignored: not a bare host name";
        return url;
    }
    const std::string relocated = WebUrl::setHost(url, replacement);
    if (rewritten)
        *rewritten = relocated != url;
    return relocated;
}

// The gallery's session cookies go to every host the service itself vouched
// for in an answer sealed with the session's key: the configured gallery and
// relocation bases, each host its relocation answer hands requests over to,
// and the host a sealed 308 names (vouched: the URL's host was just rewritten
// through the relocation answer, or is a sealed redirect's), whatever the
// host's name or address. There a session cookie whose domain would not reach
// the host is sent as a cookie of that host alone. Every other host gets the
// cookies as the caller gave them, and the transport sends only those whose
// domain matches it. Cookies other than the session's are never re-addressed.
// A cookie marked Secure goes to https URLs only.
CookieMap cookiesFor(const std::shared_ptr<Core> &core, const std::string &url, const CookieMap &given,
                     bool vouched)
{
    // A cookie marked Secure (the session of a gallery reached over https) is
    // never handed to the transport for a URL that is not https, whatever the
    // transport would make of it.
    CookieMap cookies = given;
    if (!WebUrl::isHttpsUrl(url)) {
        for (auto it = cookies.begin(); it != cookies.end();)
            it = it->second.secure ? cookies.erase(it) : std::next(it);
    }
    if (cookies.empty())
        return cookies;
    std::function<std::string(const std::string &)> urlHost;
    CookieMap session;
    std::string galleryBase;
    std::string relocationBase;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        urlHost = core->transport.urlHost;
        session = core->cookies;
        galleryBase = core->galleryBase;
        relocationBase = core->relocationBase;
    }
    if (!urlHost || session.empty())
        return cookies;
    const std::string host = urlHost(url);
    if (host.empty())
        return cookies;
    const std::string key = WebUrl::comparableHost(host);
    vouched = vouched || (!galleryBase.empty() && key == WebUrl::comparableHost(urlHost(galleryBase))) ||
              (!relocationBase.empty() && key == WebUrl::comparableHost(urlHost(relocationBase)));
    if (!vouched) {
        std::lock_guard<std::mutex> lock(core->mutex);
        vouched = core->relocationHosts.count(key) != 0;
    }
    if (!vouched)
        return cookies;

    CookieMap sent = cookies;
    for (auto &entry : sent) {
        Http::CookieItem &cookie = entry.second;
        const auto own = session.find(entry.first);
        if (own == session.end() || own->second.value != cookie.value || own->second.domain != cookie.domain)
            continue;
        if (WebUrl::cookieDomainMatches(host, cookie.domain, cookie.hostOnly))
            continue;
        cookie.domain = host;
        cookie.hostOnly = true;
    }
    return sent;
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
    cookies = cookiesFor(core, url, cookies, false);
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
                       std::set<std::string> hosts = handedOverHosts(core, relocation);
                       std::lock_guard<std::mutex> lock(core->mutex);
                       core->relocation = std::move(relocation);
                       core->relocationHosts = std::move(hosts);
                   },
                   ProgressCallback());
}

int32_t request(const std::weak_ptr<Core> &target, Kind kind, const std::string &url, const HeaderMap &headers,
                const CookieMap &cookies, const std::map<std::string, std::string> *items, const std::string *body,
                ResponseCallback callback, ProgressCallback progress, int redirectCount)
{
    const std::shared_ptr<Core> core = target.lock();
    if (!core) {
        VAELSTOR_LOG(warning) << kindName(kind) << " request after the service was released, url:" << PassportLogText::url(url);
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
    if (body && !body->empty()) {
        // Kept for a redirect's second send; in a buffer whose pages are warm.
        context->body = BufferPool::instance().take(body->size());
        context->body.assign(*body);
    }
    context->progress = std::move(progress);
    int32_t id = -1;
    issue(core, context, true, id);
    return id;
}

void abort(const std::weak_ptr<Core> &target, int32_t id)
{
    const std::shared_ptr<Core> core = target.lock();
    if (!core)
        return;
    std::function<void(int32_t)> transportAbort;
    bool mapped = false;
    int32_t next = 0;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        transportAbort = core->transport.abort;
        const auto found = core->requestIdMap.find(id);
        if (found != core->requestIdMap.end()) {
            mapped = true;
            next = found->second;
        }
    }
    if (!transportAbort)
        return;
    transportAbort(id);
    if (mapped)
        transportAbort(next);
}

} // namespace HttpServiceCore
} // namespace Vaelstor
