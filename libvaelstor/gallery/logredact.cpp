#include "libvaelstor/gallery/logredact.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <boost/algorithm/string/replace.hpp>

#include "libvaelstor/log.h"
#include "libvaelstor/passport/passportlogtext.h"
#include "libvaelstor/utils.h"

namespace Vaelstor {

namespace {

bool hasSecretWord(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const char *const words[] = {"key", "token", "secret", "password", "signature", "ticket", "nonce", "cookie"};
    for (const char *word : words) {
        if (name.find(word) != std::string::npos)
            return true;
    }
    return false;
}

// In the local service, and in the block protocol generally, these values
// alone authorise storing a block into somebody's upload.
bool isUploadCapability(const std::string &name)
{
    return name == "block_meta" || name == "file_meta" || name == "commit_meta";
}

// A block URL carries its access token in the query or in the path and can be
// fetched without a cookie: a URL shows its scheme, host and the service's own
// path words, never another path segment or a query value.
void maskUrl(json_spirit::mValue &value)
{
    const std::string &text = value.get_ref<const std::string &>();
    if (text.find("://") != std::string::npos)
        value = PassportLogText::url(text);
}

void redactInPlace(json_spirit::mValue &value)
{
    if (value.is_string()) {
        maskUrl(value);
    } else if (value.is_object()) {
        for (auto &member : value.items()) {
            if (!isSecretForLog(member.key()))
                redactInPlace(member.value());
            else if (member.value().is_string())
                member.value() = maskSecret(member.key(), member.value().get_ref<const std::string &>());
            else // a capability may be any JSON value: none of it is shown
                member.value() = maskSecret(member.key(), jsonToText(member.value()));
        }
    } else if (value.is_array()) {
        for (auto &element : value)
            redactInPlace(element);
    }
}

bool isNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == '%';
}

// End of a JSON value starting at `from` (a string, an object or array, or a
// bare word), or the end of the text when it is cut off there.
std::size_t jsonValueEnd(const std::string &text, std::size_t from)
{
    if (from >= text.size())
        return text.size();
    std::size_t i = from;
    if (text[i] == '"') {
        for (++i; i < text.size(); ++i) {
            if (text[i] == '\\')
                ++i;
            else if (text[i] == '"')
                return i + 1;
        }
        return text.size();
    }
    if (text[i] == '{' || text[i] == '[') {
        int depth = 0;
        bool inString = false;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (inString) {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    inString = false;
            } else if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return text.size();
    }
    while (i < text.size() && std::string(",}] \t\r\n").find(text[i]) == std::string::npos)
        ++i;
    return i;
}

// End of an item value (name=value) starting at `from`.
std::size_t itemValueEnd(const std::string &text, std::size_t from)
{
    std::size_t i = from;
    while (i < text.size() && std::string("&\"'<> \t\r\n;,").find(text[i]) == std::string::npos)
        ++i;
    return i;
}

std::size_t skipSpaces(const std::string &text, std::size_t i)
{
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    return i;
}

// The text with the values of secret members and items and of every query
// item masked; whatever shape the text has, nothing is parsed beyond it.
std::string maskSecretsInText(const std::string &text)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            // A JSON member: "name" : value
            const std::size_t nameEnd = jsonValueEnd(text, i);
            const std::size_t colon = skipSpaces(text, nameEnd);
            if (nameEnd < text.size() && text[nameEnd - 1] == '"' && colon < text.size() && text[colon] == ':') {
                const std::string name = text.substr(i + 1, nameEnd - i - 2);
                const std::size_t valueStart = skipSpaces(text, colon + 1);
                if (isSecretForLog(name)) {
                    const std::size_t valueEnd = jsonValueEnd(text, valueStart);
                    std::string value = text.substr(valueStart, valueEnd - valueStart);
                    const bool quoted = !value.empty() && value[0] == '"';
                    if (quoted) // without its quotes; a value cut off has no closing one
                        value = value.substr(1, value.size() > 1 && value.back() == '"' ? value.size() - 2
                                                                                         : std::string::npos);
                    out += text.substr(i, valueStart - i);
                    out += quoted ? "\"" + maskSecret(name, value) + "\"" : maskSecret(name, value);
                    i = valueEnd;
                    continue;
                }
            }
            out += c;
            ++i;
            continue;
        }
        if (isNameChar(c) && (i == 0 || !isNameChar(text[i - 1]))) {
            // An item: name=value, every value of a query, a secret's elsewhere.
            std::size_t nameEnd = i;
            while (nameEnd < text.size() && isNameChar(text[nameEnd]))
                ++nameEnd;
            const std::string name = text.substr(i, nameEnd - i);
            // A URL: its path may carry a token as well as its query.
            const bool plainUrl = text.compare(nameEnd, 3, "://") == 0;
            if (plainUrl || text.compare(nameEnd, 5, ":\\/\\/") == 0) {
                const std::size_t urlEnd = std::min(text.find_first_of("\"'<> \t\r\n", nameEnd), text.size());
                std::string url = text.substr(i, urlEnd - i);
                if (!plainUrl) // as JSON writes it, with escaped slashes
                    boost::replace_all(url, "\\/", "/");
                out += PassportLogText::url(url);
                i = urlEnd;
                continue;
            }
            const bool inQuery = i > 0 && (text[i - 1] == '?' || text[i - 1] == '&');
            if (nameEnd < text.size() && text[nameEnd] == '=' && (inQuery || isSecretForLog(name))) {
                const std::size_t valueEnd = itemValueEnd(text, nameEnd + 1);
                out += name + "=" + maskSecret(name, text.substr(nameEnd + 1, valueEnd - nameEnd - 1));
                i = valueEnd;
                continue;
            }
            out += name;
            i = nameEnd;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

std::string escapeControlBytes(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

bool isSecretForLog(const std::string &name)
{
    return isUploadCapability(name) || PassportLogText::isSecretName(name) || hasSecretWord(name);
}

json_spirit::mValue redactSecrets(const json_spirit::mValue &value)
{
    json_spirit::mValue copy = value;
    redactInPlace(copy);
    return copy;
}

std::string prettyForLog(const json_spirit::mValue &value)
{
    return jsonToPrettyText(redactSecrets(value));
}

std::string bodyForLog(const std::string &body)
{
    // Masked after the cut: a value that starts inside the shown bytes is
    // masked up to the cut, and nothing beyond it is ever looked at.
    std::string text = escapeControlBytes(maskSecretsInText(body.substr(0, kLoggedBodyBytes)));
    if (body.size() > kLoggedBodyBytes)
        text += "... (cut, " + std::to_string(body.size()) + " bytes in all)";
    return text;
}

} // namespace Vaelstor
