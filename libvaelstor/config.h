#pragma once
// Endpoints of the service. Each has a built-in default and an environment
// override (an unset or empty variable means the default). The functions read the
// environment on every call: call them once when the handle or window that uses
// the value is built, and keep the result.

#include <string>

namespace Vaelstor {
namespace Config {

// VAELSTOR_ACCOUNT_URL: account sign-in base, ends in "/".
std::string accountBaseUrl();
// VAELSTOR_GALLERY_URL: gallery API base, ends in "/".
std::string galleryBaseUrl();
// VAELSTOR_RELOCATION_URL: relocation API base, no trailing "/".
std::string relocationBaseUrl();
// VAELSTOR_COOKIE_DOMAIN: the gallery cookies' domain. By default the parent
// domain of the gallery base's host with a leading dot
// ("gallery.vaelstor.example" gives ".vaelstor.example"), so that the
// service's sibling hosts get the session too; the host itself when it has no
// such parent: an IP address (without brackets), a single-label name such as
// "localhost", or a host whose parent is a public suffix ("example.co.uk",
// "photos.github.io").
std::string cookieDomain();
// NUBILO_UPDATE_HOST: update host base; the document is at "/NubiloRelease/update.json".
std::string updateHostUrl();
// NUBILO_STATS_URL: statistics endpoint.
std::string statsUrl();

// The host of an absolute URL ("scheme://[user@]host[:port]/..."), without port;
// empty when url has no "://". Brackets of an IPv6 literal are kept.
std::string hostOfUrl(const std::string &url);

} // namespace Config
} // namespace Vaelstor
