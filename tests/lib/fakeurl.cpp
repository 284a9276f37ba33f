// The URL entries of the fake transport table: pure functions with the rules every
// transport follows.
#include "tests/lib/fakemethods.h"

namespace Vaelstor {
namespace Testing {

namespace {

// The pieces split() cuts a URL into, so that join() can put them back. The has-flags tell an
// absent part from an empty one: "a?" keeps hasQuery with an empty query, and join gives back
// "a?". head already holds the "//authority" text, so join never adds the authority on its own.
struct UrlParts
{
    std::string head; // "scheme:" or "scheme://authority", empty for a relative URL
    // The text between "//" and the next '/', without either. It is the same text that head
    // carries after the scheme.
    std::string authority;
    bool hasAuthority = false;
    std::string path;
    bool hasQuery = false;
    std::string query;
    bool hasFragment = false;
    std::string fragment;
};

// Checks ASCII letters only, so the result never depends on the locale the way std::isalpha can.
bool isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Length of "scheme:" at the start of url, or 0 when there is none.
std::size_t schemeLength(const std::string &url)
{
    // A scheme must start with a letter, so an empty URL or "//host" gives 0.
    if (url.empty() || !isAlpha(url[0]))
        return 0;
    for (std::size_t i = 1; i < url.size(); ++i) {
        const char c = url[i];
        if (c == ':')
            return i + 1;
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return 0;
    }
    // Reaching the end without a colon, as with "mailto", also means there is no scheme.
    return 0;
}

// Cuts the URL in a fixed order: the fragment at the first '#', then the query at the first '?' of
// what is left, then the scheme, then any authority. So "a?b#c?d" gives query "b" and fragment
// "c?d", and a '?' can never end the authority.
UrlParts split(const std::string &url)
{
    UrlParts parts;
    std::string rest = url;
    const auto hash = rest.find('#');
    if (hash != std::string::npos) {
        parts.hasFragment = true;
        parts.fragment = rest.substr(hash + 1);
        rest.erase(hash);
    }
    const auto mark = rest.find('?');
    if (mark != std::string::npos) {
        parts.hasQuery = true;
        parts.query = rest.substr(mark + 1);
        rest.erase(mark);
    }
    const std::size_t scheme = schemeLength(rest);
    parts.head = rest.substr(0, scheme);
    rest.erase(0, scheme);
    // An authority is only taken when "//" comes straight after the scheme, or at the very start
    // for "//host/p".
    if (rest.compare(0, 2, "//") == 0) {
        const auto slash = rest.find('/', 2);
        parts.hasAuthority = true;
        // For "//h/p", slash is 3, so the authority is substr(2, 1) = "h", head gains "//h" and
        // rest becomes "/p". With no further '/', the whole remainder is the authority and the
        // path is empty.
        parts.authority = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        parts.head += rest.substr(0, slash);
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    parts.path = rest;
    return parts;
}

// Undoes split(): a URL that is split and joined again without changes comes back as it went in,
// empty query and fragment markers included.
std::string join(const UrlParts &parts)
{
    std::string url = parts.head + parts.path;
    if (parts.hasQuery)
        url += "?" + parts.query;
    if (parts.hasFragment)
        url += "#" + parts.fragment;
    return url;
}

// Returns -1 for a non-hex character, which lets urlPath check both digits before it decodes
// anything.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Keeps only the unreserved characters (letters, digits, "-._~"). Every other byte, including each
// byte of a multi-byte UTF-8 character, becomes "%" and two uppercase hex digits. For a space
// (0x20), u >> 4 = 2 and u & 0x0F = 0, giving "%20".
std::string FakeMethods::percentEncode(const std::string &text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // The cast to unsigned char keeps bytes at 0x80 and above positive, so both shifts index
        // digits within 0 to 15.
        const auto u = static_cast<unsigned char>(c);
        if (isAlpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += digits[u >> 4];
            out += digits[u & 0x0F];
        }
    }
    return out;
}

std::string FakeMethods::buildUrl(const std::string &base, const std::string &path, const std::string &query)
{
    UrlParts parts = split(base);
    // Appended as text: "/" + "/p" keeps both slashes.
    parts.path += path;
    // Only a base that has an authority gets the slash, so a relative base "a" with path "b" stays
    // "ab".
    if (parts.hasAuthority && !parts.path.empty() && parts.path[0] != '/')
        parts.path.insert(0, "/"); // a path after an authority always starts with "/"
    std::string extra = query;
    // Only one leading '?' is dropped, so "?a=1" and "a=1" give the same URL.
    if (!extra.empty() && extra[0] == '?')
        extra.erase(0, 1);
    if (!extra.empty()) {
        parts.query = parts.query.empty() ? extra : parts.query + "&" + extra;
        parts.hasQuery = true;
    }
    return join(parts);
}

// With no items, the URL comes back untouched, and no '?' is added. Otherwise each name=value pair
// is percent-encoded and appended with '&' after any existing query, in the map's order.
std::string FakeMethods::addQueryItems(const std::string &url, const Http::HeaderMap &items)
{
    if (items.empty())
        return url;
    UrlParts parts = split(url);
    for (const auto &item : items) {
        if (!parts.query.empty())
            parts.query += '&';
        parts.query += percentEncode(item.first) + "=" + percentEncode(item.second);
    }
    parts.hasQuery = true;
    return join(parts);
}

// Relative only means there is no scheme, so "//host/p" counts as relative here.
bool FakeMethods::isRelativeUrl(const std::string &url)
{
    return schemeLength(url) == 0;
}

std::string FakeMethods::urlHost(const std::string &url)
{
    const UrlParts parts = split(url);
    if (!parts.hasAuthority)
        return {};
    std::string host = parts.authority;
    const auto at = host.rfind('@');
    if (at != std::string::npos)
        host.erase(0, at + 1);
    if (!host.empty() && host[0] == '[') {
        const auto close = host.find(']');
        // An unclosed '[' keeps the whole remaining text.
        host = close == std::string::npos ? host : host.substr(0, close + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    for (char &c : host)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return host;
}

// Decodes only the path, without query or fragment. Each '%' followed by two hex digits becomes
// that byte, and any other '%' stays as it is. "/a%2Fb" gives "/a/b", while "/a%2" and "/a%zz" are
// unchanged. '+' is not turned into a space.
std::string FakeMethods::urlPath(const std::string &url)
{
    const std::string path = split(url).path;
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && hexValue(path[i + 1]) >= 0 && hexValue(path[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(path[i + 1]) * 16 + hexValue(path[i + 2]));
            // Skips the two hex digits just consumed.
            i += 2;
        } else {
            out += path[i];
        }
    }
    return out;
}

} // namespace Testing
} // namespace Vaelstor
