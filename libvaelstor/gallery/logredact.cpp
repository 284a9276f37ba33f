#include "libvaelstor/gallery/logredact.h"

#include <algorithm>
#include <cctype>

#include "libvaelstor/log.h"
#include "libvaelstor/passport/passportlogtext.h"
#include "libvaelstor/utils.h"

namespace Vaelstor {

namespace {

bool looksSecret(std::string name)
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

// A block URL carries its access token in the query and can be fetched
// without a cookie: a URL shows its scheme, host and path, never its query.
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
            if (member.value().is_string() && looksSecret(member.key()))
                member.value() = maskSecret(member.key(), member.value().get_ref<const std::string &>());
            else
                redactInPlace(member.value());
        }
    } else if (value.is_array()) {
        for (auto &element : value)
            redactInPlace(element);
    }
}

} // namespace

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

} // namespace Vaelstor
