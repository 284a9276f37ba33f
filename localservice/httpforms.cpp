/*
 * Helpers that turn query strings, form bodies and cookie headers into name/value maps and back,
 * percent-encode and decode bytes, write and read JSON without exceptions, and trim leading
 * slashes from request paths. The parsers decode names and values with urlDecode before storing
 * them, and encodeItems runs percentEncode over both, so "a b" goes out as "a%20b".
 */
#include "httpforms.h"

namespace LocalService {

std::string urlDecode(const std::string& text, bool plusAsSpace)
{
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A "%" needs two characters after it, so a trailing "%" or "%4" is copied as it is; so is
        // "%zz", because hex returns -1 for a non-digit.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // Example: "%2F" gives hi 2 and lo 15, so byte 47 ('/'), and the loop then skips
                // the two digits.
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (plusAsSpace && c == '+') ? ' ' : c;
    }
    return out;
}

std::string percentEncode(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high nibble comes first, then the low one: byte 0xC3 becomes "%C3" and a blank
            // becomes "%20".
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

Items parseItems(const std::string& text, std::vector<std::string>* names)
{
    Items items;
    size_t start = 0;
    // The <= lets the loop run once more after the last "&", so text without any "&" still gives
    // one pair; empty pieces from "a=1&&b" or a trailing "&" are skipped.
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string pair = text.substr(start, end - start);
        if (!pair.empty()) {
            const size_t eq = pair.find('=');
            const std::string name = urlDecode(pair.substr(0, eq), true);
            // A name without "=" is stored with an empty value; a repeated name is pushed to names
            // each time but kept once in items.
            const std::string value = eq == std::string::npos ? std::string() : urlDecode(pair.substr(eq + 1), true);
            if (names)
                names->push_back(name);
            items[name] = value;
        }
        start = end + 1;
    }
    return items;
}

std::string encodeItems(const Items& items)
{
    std::string out;
    for (const auto& [name, value] : items) {
        if (!out.empty())
            out += '&';
        out += percentEncode(name) + "=" + percentEncode(value);
    }
    return out;
}

Items parseCookieHeader(const std::string& header)
{
    Items cookies;
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find(';', start);
        if (end == std::string::npos)
            end = header.size();
        std::string pair = header.substr(start, end - start);
        const size_t first = pair.find_first_not_of(' ');
        // Only leading blanks are removed here, and the name keeps whatever stands before "=";
        // trailing blanks of the value are trimmed below.
        pair = first == std::string::npos ? std::string() : pair.substr(first);
        const size_t eq = pair.find('=');
        // Pairs without "=" or with an empty name (eq 0) are ignored.
        if (eq != std::string::npos && eq > 0) {
            std::string value = pair.substr(eq + 1);
            while (!value.empty() && value.back() == ' ')
                value.pop_back();
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            cookies[pair.substr(0, eq)] = value;
        }
        start = end + 1;
    }
    return cookies;
}

std::string setCookieValue(const std::string& name, const std::string& value)
{
    return name + "=" + value + "; Path=/; HttpOnly";
}

std::string compactJson(const nlohmann::json& value)
{
    // Indent -1 means no newlines or spaces; the replace handler swaps invalid UTF-8 for U+FFFD
    // instead of throwing.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool parseJson(const std::string& text, nlohmann::json& out)
{
    out = nlohmann::json::parse(text, nullptr, false);
    return !out.is_discarded();
}

std::string normalisePath(const std::string& path)
{
    size_t n = 0;
    while (n < path.size() && path[n] == '/')
        ++n;
    // Keeps one slash of the leading run: "///a" has n 3 and becomes "/a", while "/a" and "a" come
    // back unchanged.
    return n <= 1 ? path : path.substr(n - 1);
}

} // namespace LocalService
