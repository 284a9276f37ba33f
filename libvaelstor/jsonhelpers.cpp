// Getters over reply objects and the header and cookie texts of the log.
#include <boost/format.hpp>

#include "libvaelstor/log.h"
#include "libvaelstor/utils.h"

namespace Vaelstor {

namespace {

// The member named key, or null when the object is empty or has no such member.
const json_spirit::mValue *member(const json_spirit::mObject &obj, const char *key)
{
    // A null key gives null rather than reaching find, which would have to build a std::string
    // from it.
    if (obj.empty() || !key)
        return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &it->second;
}

// Folds only the ASCII letters A to Z (adding 32 maps them to lower case); other bytes must match
// exactly. It is true only when both texts end at the same point: "Cookie" against "cookie" is
// true, but "Cookies" stops with i at 6 while a.size() is 7, so it is false. b must be a
// NUL-terminated text.
bool equalsIgnoringCase(const std::string &a, const char *b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y))
            return false;
    }
    return i == a.size() && !b[i];
}

// Header names are compared without regard to case, so "Set-Cookie" and "SET-COOKIE" both have
// their values masked in the log.
bool isSecretHeader(const std::string &name)
{
    return equalsIgnoringCase(name, "cookie") || equalsIgnoringCase(name, "set-cookie")
        || equalsIgnoringCase(name, "authorization");
}

} // namespace

// Any other kind of value, null included, gives the fallback.
std::string jsonValueString(const json_spirit::mValue &value, const std::string &fallback)
{
    return value.is_string() ? value.get<std::string>() : fallback;
}

std::string jsonString(const json_spirit::mObject &obj, const char *key, const std::string &fallback)
{
    const auto *v = member(obj, key);
    if (!v)
        return fallback;
    // A member of another kind gives the empty text, not the fallback: callers
    // tell "absent" from "present but not text" this way.
    return v->is_string() ? v->get<std::string>() : std::string();
}

// The nlohmann is_number_integer test is true for signed and unsigned integers alike, while reals
// give the fallback. An unsigned value above INT64_MAX comes back negative; for example,
// 18446744073709551615 gives -1.
int64_t jsonInt64(const json_spirit::mObject &obj, const char *key, int64_t fallback)
{
    const auto *v = member(obj, key);
    if (!v || !v->is_number_integer())
        return fallback;
    if (v->is_number_unsigned())
        return static_cast<int64_t>(v->get<uint64_t>()); // same 64 bits
    return v->get<int64_t>();
}

// Only a JSON boolean counts, so the string "true" or the number 1 gives the fallback.
bool jsonBool(const json_spirit::mObject &obj, const char *key, bool fallback)
{
    const auto *v = member(obj, key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// The array is returned as a copy, and any change to it leaves obj as it was.
json_spirit::mArray jsonArray(const json_spirit::mObject &obj, const char *key, const json_spirit::mArray &fallback)
{
    const auto *v = member(obj, key);
    return v && v->is_array() ? v->get<json_spirit::mArray>() : fallback;
}

// The fallback is returned for an empty obj, a null key, an absent member or a member that is not
// an object. Each step writes an info record, and the nested object is returned as a copy.
json_spirit::mObject fetchObjectFromKey(const json_spirit::mObject &obj, const char *key,
                                        const json_spirit::mObject &fallback)
{
    VAELSTOR_LOG(info) << "entered fetchObjectFromKey\n";
    if (obj.empty())
        return fallback;
    VAELSTOR_LOG(info) << "fetchObjectFromKey: object is not empty\n";
    const auto it = key ? obj.find(key) : obj.end();
    VAELSTOR_LOG(info) << "fetchObjectFromKey: key finding is over\n";
    if (it == obj.end())
        return fallback;
    VAELSTOR_LOG(info) << "fetchObjectFromKey: key has been found\n";
    if (!it->second.is_object())
        return fallback;
    VAELSTOR_LOG(info) << "fetchObjectFromKey: ready to get object\n";
    return it->second.get<json_spirit::mObject>();
}

// Writes one "name: value" line per header, in ascending order of the names. A secret header shows
// only its length, for example "Cookie: Cookie(len=12)".
std::string headersToText(const Http::HeaderMap &headers)
{
    std::string text;
    for (const auto &header : headers) {
        text += header.first;
        text += ": ";
        text += isSecretHeader(header.first) ? maskSecret(header.first, header.second) : header.second;
        text += '\n';
    }
    return text;
}

std::string cookiesToText(const Http::CookieMap &cookies)
{
    std::string text;
    for (const auto &entry : cookies) {
        const auto &c = entry.second;
        // Cookie values are session secrets; this text goes to the log.
        const std::string value = c.value.empty() ? std::string() : maskSecret(c.name, c.value);
        text += (boost::format("%1%=%2%; expires=%3%; domain=%4%; path=%5%; \n") % c.name % value % c.expires
                 % c.domain % c.path)
                    .str();
    }
    return text;
}

} // namespace Vaelstor
