#include "libvaelstor/passport/passportlogtext.h"

#include <set>

#include "libvaelstor/log.h"
#include "libvaelstor/utils.h"

namespace Vaelstor {
namespace PassportLogText {

namespace {

// The password's length is not shown either: it narrows a guess.
const char *const kHidden = "(hidden)";

bool isUrlName(const std::string &name)
{
    static const std::set<std::string> names = {"location", "notificationUrl", "callback", "captchaUrl"};
    return names.count(name) != 0;
}

void maskValue(const std::string &name, json_spirit::mValue &value)
{
    if (value.is_object()) {
        for (auto &member : value.get_ref<json_spirit::mObject &>())
            maskValue(member.first, member.second);
    } else if (value.is_array()) {
        for (auto &item : value.get_ref<json_spirit::mArray &>())
            maskValue(name, item);
    } else if (isSecretName(name)) {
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
        "auth_b",    "deviceId",
    };
    return names.count(name) != 0;
}

std::string itemsText(const std::map<std::string, std::string> &items)
{
    std::string text;
    for (const auto &item : items) {
        text += item.first + ": ";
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
    // A URL named by a reply may carry one-time values in any item of its query,
    // so every value is masked, not only the names we know.
    const auto query = url.find('?');
    if (query == std::string::npos)
        return url;
    const auto fragment = url.find('#', query);
    const std::string items = url.substr(query + 1, fragment == std::string::npos ? std::string::npos
                                                                                  : fragment - query - 1);
    std::string text = url.substr(0, query + 1);
    std::size_t start = 0;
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
    json_spirit::mValue copy(obj);
    maskValue(std::string(), copy);
    return jsonToPrettyText(copy);
}

std::string body(const std::string &body)
{
    std::string text = body;
    const auto marker = text.find("&&&START&&&");
    if (marker != std::string::npos)
        text.erase(marker, 11);
    json_spirit::mValue value;
    if (!text.empty() && json_spirit::read(text, value) && value.is_object())
        return json(value.get_ref<const json_spirit::mObject &>());
    return "body(len=" + std::to_string(body.size()) + ")";
}

} // namespace PassportLogText
} // namespace Vaelstor
