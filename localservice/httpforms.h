#pragma once
// Small text helpers for the HTTP side of the local service: query and form
// decoding, percent-encoding, cookie headers and the compact JSON writer.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace LocalService {

using Items = std::map<std::string, std::string>;

// Decodes %XX escapes; with plusAsSpace a "+" becomes a blank, as
// application/x-www-form-urlencoded wants it. Malformed escapes stay as they are.
std::string urlDecode(const std::string& text, bool plusAsSpace);
// Every byte but letters, digits and "-._~" becomes %XX (upper case).
std::string percentEncode(const std::string& text);

// "a=1&b=2" into items (a later duplicate wins) and, in arrival order, the names.
Items parseItems(const std::string& text, std::vector<std::string>* names = nullptr);
std::string encodeItems(const Items& items);

// The cookie header "a=1; b=2" into name/value pairs.
Items parseCookieHeader(const std::string& header);
// One Set-Cookie value: host-only, path "/", http-only.
std::string setCookieValue(const std::string& name, const std::string& value);

// Compact JSON: no blanks, keys in byte order, raw UTF-8 (bad bytes replaced).
std::string compactJson(const nlohmann::json& value);
// Parses without throwing; false when the text is not JSON.
bool parseJson(const std::string& text, nlohmann::json& out);

// Collapses the leading run of slashes: the sign-in client joins a base that
// ends in "/" with paths that begin with "/".
std::string normalisePath(const std::string& path);

} // namespace LocalService
