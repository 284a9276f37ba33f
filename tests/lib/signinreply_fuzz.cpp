// libFuzzer target for sign-in replies: any body goes through the reply reader,
// the masked log texts and the checks of the values a reply names, without a
// crash or a read outside its buffer.
#include "libvaelstor/passport/passportlogtext.h"
#include "libvaelstor/passport/qlpassportprivate.h"
#include "libvaelstor/utils.h"

#include <cctype>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    using namespace Vaelstor;
    const std::string body(reinterpret_cast<const char *>(data), size);
    const json_spirit::mObject reply = QLPassportPrivate::passportReplyObj(body);
    PassportLogText::body(body);
    PassportLogText::json(reply);
    for (const char *name : {"location", "notificationUrl", "captchaUrl", "callback"}) {
        const std::string url = jsonString(reply, name, "");
        std::string scheme = url.substr(0, url.find(':'));
        for (char &c : scheme)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (QLPassportPrivate::isFollowableUrl(url) && scheme != "http" && scheme != "https")
            std::abort(); // only http and https are ever followed
        PassportLogText::url(url);
    }
    QLPassportPrivate::isUsableSecurity(jsonString(reply, "ssecurity", ""));
    QLPassportPrivate::parseQuota(body);
    jsonInt64(reply, "code", 0);
    jsonInt64(reply, "securityStatus", 0);
    jsonToText(json_spirit::mValue(reply));
    return 0;
}
