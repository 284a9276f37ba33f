// libFuzzer target for block node replies (plain JSON, not enciphered): any
// body goes through the reader, is kept and embedded in the commit as the
// upload worker does, and written back and to the log, without a crash.
#include "libvaelstor/gallery/logredact.h"
#include "libvaelstor/gallery/weburl.h"
#include "libvaelstor/utils.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    using namespace Vaelstor;
    const std::string body(reinterpret_cast<const char *>(data), size);
    json_spirit::mValue parsed;
    if (!json_spirit::read(body, parsed)) {
        if (!parsed.is_null())
            std::abort(); // a failed read hands out nothing
        return 0;
    }
    if (!parsed.is_object())
        return 0;
    const std::vector<json_spirit::mObject> completed{parsed.get_ref<const json_spirit::mObject &>()};
    json_spirit::mArray commitMetas;
    for (const json_spirit::mObject &entry : completed) {
        jsonString(entry, "stat", "");
        const auto commitMeta = entry.find("commit_meta");
        if (commitMeta != entry.end())
            commitMetas.push_back(json_spirit::mObject{{"commit_meta", commitMeta->second}});
        // A node URL named anywhere in a reply is checked like the others.
        WebUrl::isWebUrl(jsonString(entry, "node_url", ""));
    }
    json_spirit::mObject kss{{"commit_metas", std::move(commitMetas)}};
    json_spirit::mObject commit{{"kss", std::move(kss)}};
    if (jsonToText(json_spirit::mValue(commit)).empty())
        std::abort();
    prettyForLog(parsed);
    return 0;
}
