/*
 * Renders sign-in data for the log with secrets masked: flat form items, URLs, JSON replies and
 * raw reply bodies. json masks a copy of the object with maskValue, which checks each member's
 * name against isSecretName and isUrlName and hands URL values to url. body strips the reply
 * marker, parses the text and goes through json, or falls back to the length alone. itemsText
 * applies the same name rules to flat items. url relies on isServicePathWord for the path and
 * maskSecret for every query value.
 */
#include "libvaelstor/passport/passportlogtext.h"

#include <algorithm>
#include <set>

#include "libvaelstor/log.h"
#include "libvaelstor/logpathwords.h"
#include "libvaelstor/utils.h"

namespace Vaelstor {
namespace PassportLogText {

namespace {

// The password's length is not shown either: it narrows a guess.
const char *const kHidden = "(hidden)";

// Members whose string value is a URL; their values are rewritten by url rather than shown whole
// or masked as one secret.
bool isUrlName(const std::string &name)
{
    static const std::set<std::string> names = {"location", "notificationUrl", "callback", "captchaUrl"};
    return names.count(name) != 0;
}

// name is the member name the value sits under. Arrays hand their own name down, so each item of
// an array named "ticket" is masked too; the root is called with an empty name. Objects and arrays
// are walked even under a secret name, so only leaves are masked.
void maskValue(const std::string &name, json_spirit::mValue &value)
{
    if (value.is_object()) {
        for (auto &member : value.get_ref<json_spirit::mObject &>())
            maskValue(member.first, member.second);
    } else if (value.is_array()) {
        for (auto &item : value.get_ref<json_spirit::mArray &>())
            maskValue(name, item);
    } else if (isSecretName(name)) {
        // The password gets the fixed text alone. Other secret leaves that are not strings, such
        // as a numeric nonce, are masked from their JSON text.
        if (name == "pwd")
            value = kHidden;
        else
            value = maskSecret(name, value.is_string() ? value.get<std::string>() : value.dump());
    } else if (value.is_string() && isUrlName(name)) {
        value = PassportLogText::url(value.get<std::string>());
    }
}

} // namespace

bool isSecretName(const std::string &name)
{
    static const std::set<std::string> names = {
        "pwd",       "passToken", "serviceToken", "pwdToken", "step1Token", "ssecurity",
        "nonce",     "clientSign", "_sign",       "ticket",   "ick",        "auth_s",
        "auth_b",    "deviceId",   "captCode",    "sp",
    };
    return names.count(name) != 0;
}

std::string itemsText(const std::map<std::string, std::string> &items)
{
    std::string text;
    for (const auto &item : items) {
        text += item.first + ": ";
        // Checked before isSecretName, which also lists "pwd", so the password shows no length.
        if (item.first == "pwd")
            text += kHidden;
        else if (isSecretName(item.first))
            text += maskSecret(item.first, item.second);
        else if (isUrlName(item.first))
            text += url(item.second);
        else
            text += item.second;
        text += "\n";
    }
    return text;
}

std::string url(const std::string &url)
{
    // Scheme and host stay (user information is dropped); the path shows only
    // the service's own words, every other segment as its length, since a host
    // may put a token in the path of a URL it names; and a URL named by a reply
    // may carry one-time values in any item of its query, so every value is
    // masked, not only the names we know. A fragment is left out.
    std::string text;
    std::size_t pos = 0;
    const auto schemeEnd = url.find("://");
    const auto firstStop = url.find_first_of("/?#");
    if (schemeEnd != std::string::npos && (firstStop == std::string::npos || schemeEnd < firstStop)) {
        const auto authorityStart = schemeEnd + 3;
        const auto authorityEnd = std::min(url.find_first_of("/?#", authorityStart), url.size());
        std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
        // rfind is used, so a user part that holds its own '@' is dropped whole: "a@b:c@host"
        // leaves "host".
        const auto at = authority.rfind('@');
        if (at != std::string::npos)
            authority.erase(0, at + 1);
        text = url.substr(0, authorityStart) + authority;
        pos = authorityEnd;
    }
    const auto pathEnd = std::min(url.find_first_of("?#", pos), url.size());
    std::size_t start = pos;
    while (start < pathEnd) {
        const auto slash = url.find('/', start);
        const auto end = slash == std::string::npos || slash > pathEnd ? pathEnd : slash;
        const std::string segment = url.substr(start, end - start);
        if (segment.empty() || isServicePathWord(segment))
            text += segment;
        else
            text += "(len=" + std::to_string(segment.size()) + ")";
        if (end < pathEnd)
            text += "/";
        start = end + 1;
    }
    // Without a '?' right after the path nothing more is added, so a URL with only "#frag" ends
    // here and the fragment is dropped.
    if (pathEnd >= url.size() || url[pathEnd] != '?')
        return text;
    const auto fragment = url.find('#', pathEnd);
    const std::string items = url.substr(pathEnd + 1, fragment == std::string::npos ? std::string::npos
                                                                                    : fragment - pathEnd - 1);
    text += "?";
    start = 0;
    // The bound is <=, so an empty query or a trailing '&' still yields one empty item. "x?" gives
    // "x?", and "?a=1&" renders as "a=" plus the masked value, followed by a final "&".
    while (start <= items.size()) {
        auto end = items.find('&', start);
        if (end == std::string::npos)
            end = items.size();
        const std::string item = items.substr(start, end - start);
        const auto eq = item.find('=');
        if (start != 0)
            text += "&";
        if (eq == std::string::npos)
            text += item;
        else
            text += item.substr(0, eq + 1) + maskSecret(item.substr(0, eq), item.substr(eq + 1));
        start = end + 1;
    }
    return text;
}

std::string json(const json_spirit::mObject &obj)
{
    // Masking works on a copy, so the caller's reply object, still used for decisions, keeps its
    // real values.
    json_spirit::mValue copy(obj);
    maskValue(std::string(), copy);
    return jsonToPrettyText(copy);
}

std::string body(const std::string &body)
{
    std::string text = body;
    // Only the first marker is removed; 11 is the marker's length.
    const auto marker = text.find("&&&START&&&");
    if (marker != std::string::npos)
        text.erase(marker, 11);
    json_spirit::mValue value;
    if (!text.empty() && json_spirit::read(text, value) && value.is_object())
        return json(value.get_ref<const json_spirit::mObject &>());
    // Reports the original body's length, marker included. An empty body, or anything that is not
    // a JSON object, ends here.
    return "body(len=" + std::to_string(body.size()) + ")";
}

} // namespace PassportLogText
} // namespace Vaelstor
