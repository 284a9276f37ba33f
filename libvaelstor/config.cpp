#include "libvaelstor/config.h"

#include <cctype>
#include <cstdlib>
#include <memory>

#include <arpa/inet.h>
#include <libpsl.h>

namespace Vaelstor {
namespace Config {

namespace {

std::string fromEnvironment(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

bool isIpAddress(const std::string &host)
{
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Whether domain (lower case) is a public suffix: the system's newest list,
// or the one built into the library when there is none. Without any list
// every domain counts as one, which keeps the cookie on its host.
bool isPublicSuffix(const std::string &domain)
{
    struct Free
    {
        void operator()(psl_ctx_t *context) const { psl_free(context); }
    };
    static const std::unique_ptr<psl_ctx_t, Free> latest(psl_latest(nullptr));
    const psl_ctx_t *list = latest ? latest.get() : psl_builtin();
    return !list || psl_is_public_suffix2(list, domain.c_str(), PSL_TYPE_ANY) != 0;
}

// The cookie domain of a gallery on host when none is configured (config.h).
std::string defaultCookieDomain(const std::string &host)
{
    std::string name = host;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    for (char &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (isIpAddress(name))
        return name;
    const auto dot = name.find('.');
    if (dot == std::string::npos || dot == 0)
        return name;
    const std::string parent = name.substr(dot + 1);
    // A parent without a dot of its own ("example") is a top-level name.
    if (parent.find('.') == std::string::npos || parent.back() == '.' || isPublicSuffix(parent))
        return name;
    return "." + parent;
}

} // namespace

std::string accountBaseUrl()
{
    return fromEnvironment("VAELSTOR_ACCOUNT_URL", "https://account.qiloma.example/");
}

std::string galleryBaseUrl()
{
    return fromEnvironment("VAELSTOR_GALLERY_URL", "https://gallery.vaelstor.example/");
}

std::string relocationBaseUrl()
{
    return fromEnvironment("VAELSTOR_RELOCATION_URL", "https://relocation.vaelstor.example");
}

std::string cookieDomain()
{
    const char *value = std::getenv("VAELSTOR_COOKIE_DOMAIN");
    return value && *value ? std::string(value) : defaultCookieDomain(hostOfUrl(galleryBaseUrl()));
}


std::string updateHostUrl()
{
    return fromEnvironment("NUBILO_UPDATE_HOST", "https://update.qiloma.example");
}

std::string statsUrl()
{
    return fromEnvironment("NUBILO_STATS_URL", "https://stats.qiloma.example/weblogs");
}

std::string hostOfUrl(const std::string &url)
{
    const auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return {};
    const auto start = scheme + 3;
    const auto end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const auto at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    if (!authority.empty() && authority[0] == '[') {
        const auto close = authority.find(']');
        return close == std::string::npos ? authority : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

} // namespace Config
} // namespace Vaelstor
