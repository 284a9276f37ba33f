#pragma once
// The transport records and the table of functions through which the library
// does all of its HTTP work. The library never opens a socket: the application
// fills a Methods table with its own transport and hands it over as a factory.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace Vaelstor {
namespace Http {

// Ordered maps of text, iterated in ascending byte order of the key.
using HeaderMap = std::map<std::string, std::string>;
using QueryMap = std::map<std::string, std::string>;
using PostFormMap = std::map<std::string, std::string>;

// One cookie. Every text is empty and every flag false by default.
struct CookieItem
{
    std::string name;
    std::string value;
    std::string path;
    // The domain the cookie belongs to. With hostOnly it is the host that set
    // the cookie (a reply cookie without a Domain attribute) and the cookie goes
    // back to that host alone; otherwise the domain and its subdomains match.
    std::string domain;
    std::string expires; // ISO 8601, e.g. "2050-01-15T13:21:40.000Z"
    std::string maxAge;  // seconds as decimal text
    bool httpOnly = false;
    bool secure = false;
    bool hostOnly = false;
};

// Cookie name to cookie; the key equals the item's name.
using CookieMap = std::map<std::string, CookieItem>;

// One HTTP reply. status is 0 when no HTTP reply arrived.
struct Response
{
    HeaderMap headers;
    CookieMap cookies;
    std::string body;
    int32_t status = 0;
};

using ResponsePointer = std::shared_ptr<Response>;

enum class ProgressType : int
{
    Upload = 0,
    Download = 1,
};

// Called exactly once per request, on the transport's own thread.
using ResponseCallback = std::function<void(ResponsePointer)>;
// May be empty; when set, called on the transport's own thread while data moves.
using ProgressCallback = std::function<void(int64_t done, int64_t total, ProgressType type)>;

// The transport table. Entries 0-3 may be called from any thread and return at
// once; 4-8 are pure functions of their arguments; remove releases whatever the
// table keeps alive and no entry is called after it.
struct Methods
{
    std::function<int32_t(const std::string &url, const HeaderMap &headers, const CookieMap &cookies,
                          const QueryMap &queries, ResponseCallback cb, ProgressCallback progress)>
        get;
    std::function<int32_t(const std::string &url, const HeaderMap &headers, const CookieMap &cookies,
                          const PostFormMap &form, ResponseCallback cb, ProgressCallback progress)>
        post;
    std::function<int32_t(const std::string &url, const HeaderMap &headers, const CookieMap &cookies,
                          const std::string &data, ResponseCallback cb, ProgressCallback progress)>
        postWithData;
    std::function<void(int32_t id)> abort;
    std::function<std::string(const std::string &base, const std::string &path, const std::string &query,
                              const std::string &unused)>
        buildUrl;
    std::function<std::string(const std::string &url, const HeaderMap &items)> addQueryItems;
    std::function<bool(const std::string &url)> isRelativeUrl;
    std::function<std::string(const std::string &url)> urlHost;
    std::function<std::string(const std::string &url)> urlPath;
    std::function<void()> remove;
};

// What a library handle receives: called exactly once, the table kept for life.
using MethodsFactory = std::function<Methods()>;

} // namespace Http

using Http::CookieMap;
using Http::HeaderMap;
using Http::PostFormMap;
using Http::QueryMap;
using Http::ProgressCallback;
using Http::ResponseCallback;

} // namespace Vaelstor
