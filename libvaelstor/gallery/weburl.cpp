/*
 * String checks and edits for URLs and host names taken from service replies, all stateless.
 * startsWithNoCase does the ASCII case-insensitive prefix test that equalsNoCase, isWebUrl and
 * isHttpsUrl build on. isBareHost validates a relocation value, and setHost splices one into a
 * URL, keeping the user part, path, query and fragment. comparableHost normalises a host once
 * (brackets off, lower case) so that isIpAddress and cookieDomainMatches compare like with like.
 */
#include "libvaelstor/gallery/weburl.h"

#include <cctype>

#include <arpa/inet.h>

namespace Vaelstor {
namespace WebUrl {

namespace {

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

bool allDigits(const std::string &text)
{
    // The limit of five characters keeps stoi from overflowing. "0" and "65536" fail, while
    // "08080" gives 8080 and passes.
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

} // namespace

bool equalsNoCase(const std::string &text, const char *lowerCaseName)
{
    // Equal length plus a matching prefix amounts to case-insensitive equality of the whole
    // string.
    return text.size() == std::char_traits<char>::length(lowerCaseName) && startsWithNoCase(text, lowerCaseName);
}

bool isWebUrl(const std::string &url)
{
    return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://");
}

bool isHttpsUrl(const std::string &url)
{
    return startsWithNoCase(url, "https://");
}


bool isBareHost(const std::string &value)
{
    if (value.empty() || value.size() > 260)
        return false;
    std::string host = value;
    if (value[0] == '[') {
        const std::size_t close = value.find(']');
        // close < 2 rejects "[]". The characters inside are checked only against a set, not parsed
        // as an address.
        if (close == std::string::npos || close < 2)
            return false;
        for (std::size_t i = 1; i < close; ++i) {
            const char c = value[i];
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return false;
        }
        const std::string rest = value.substr(close + 1);
        // After ']' there may be nothing, or ':' followed by a valid port.
        return rest.empty() || (rest[0] == ':' && allDigits(rest.substr(1)));
    }
    // The first colon splits off the port, so "a:b:80" fails the digit test and an unbracketed
    // IPv6 address is rejected.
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

std::string setHost(const std::string &url, const std::string &replacement)
{
    if (!isWebUrl(url))
        return url;
    // isWebUrl has already guaranteed "://", so the find cannot fail here.
    const std::size_t start = url.find("://") + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    const std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The last '@' ends the user part, and userInfo keeps the '@' so it can be joined back
    // unchanged.
    const std::size_t at = authority.rfind('@');
    const std::string userInfo = at == std::string::npos ? std::string() : authority.substr(0, at + 1);
    const std::string hostPort = at == std::string::npos ? authority : authority.substr(at + 1);

    std::string port;
    // For a bracketed host the colon is looked for after ']': "[::1]:8443" gives ":8443" and
    // "example.com:80" gives ":80".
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

std::string comparableHost(const std::string &host)
{
    std::string out = host.size() >= 2 && host.front() == '[' && host.back() == ']'
                          ? host.substr(1, host.size() - 2)
                          : host;
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isIpAddress(const std::string &host)
{
    const std::string bare = comparableHost(host);
    // Sixteen bytes hold an IPv6 result, and an IPv4 result fits as well.
    unsigned char address[16];
    return inet_pton(AF_INET, bare.c_str(), address) == 1 || inet_pton(AF_INET6, bare.c_str(), address) == 1;
}

bool cookieDomainMatches(const std::string &host, const std::string &domain, bool hostOnly)
{
    const std::string name = comparableHost(host);
    std::string bare = domain;
    // Leading dots are dropped, so ".example.com" and "example.com" compare the same.
    while (!bare.empty() && bare[0] == '.')
        bare.erase(0, 1);
    bare = comparableHost(bare);
    if (name.empty() || bare.empty())
        return false;
    if (name == bare)
        return true;
    // The size test leaves room for at least one character and a dot in front of the suffix.
    if (hostOnly || isIpAddress(name) || isIpAddress(bare) || name.size() <= bare.size() + 1)
        return false;
    // "img.example.com" matches the domain "example.com", but "badexample.com" does not, because
    // the character before the suffix is 'd', not '.'.
    return name.compare(name.size() - bare.size(), bare.size(), bare) == 0 && name[name.size() - bare.size() - 1] == '.';
}

} // namespace WebUrl
} // namespace Vaelstor
