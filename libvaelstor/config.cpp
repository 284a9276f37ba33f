#include "libvaelstor/config.h"

#include <cstdlib>

namespace Vaelstor {
namespace Config {

namespace {

std::string fromEnvironment(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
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
    return value && *value ? std::string(value) : hostOfUrl(galleryBaseUrl());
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
