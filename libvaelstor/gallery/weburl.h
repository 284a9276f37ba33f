#pragma once
// Small checks and edits of the URLs and host names that service replies
// name: which URLs may be followed, which relocation values may be applied,
// and setting a URL's host without touching the rest of it.

#include <string>

namespace Vaelstor {
namespace WebUrl {

// True when text equals lowerCaseName in any letter case (HTTP names).
bool equalsNoCase(const std::string &text, const char *lowerCaseName);
// An absolute URL with the scheme http or https (any letter case).
bool isWebUrl(const std::string &url);
// An absolute URL with the scheme https (any letter case).
bool isHttpsUrl(const std::string &url);
// A host name, an IPv4 address or a bracketed IPv6 address, optionally with
// ":port" (1 to 65535); nothing else (no scheme, path, user part, spaces).
bool isBareHost(const std::string &value);
// url with its host set to host (a bare host); the port too when host names
// one, else the URL's own port stays. A URL that is not a web URL comes back
// unchanged.
std::string setHost(const std::string &url, const std::string &host);

// A host as hosts are compared: lower case, an IPv6 literal without brackets.
std::string comparableHost(const std::string &host);
// An IPv4 or IPv6 address (with or without brackets), not a name.
bool isIpAddress(const std::string &host);
// Whether a cookie of domain surely goes to host: the same host, or (unless
// hostOnly) a host below a domain that is a name. Never by suffix for an
// address. Anything it cannot tell counts as no match.
bool cookieDomainMatches(const std::string &host, const std::string &domain, bool hostOnly);

} // namespace WebUrl
} // namespace Vaelstor
