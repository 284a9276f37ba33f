// libFuzzer target for the block list of a download reply: any reply text goes
// through the reader the download worker uses, with the photo's listed size
// (as the album listing would give it) taken from the input's top-level
// "listed" member, -1 when it has none. A list the reader accepts must be one
// the worker can trust: non-negative sizes whose sum does not overflow, adding
// up exactly to the listed size (else to the reply's content.size) when one is
// known, no blocks only for a photo known to have 0 bytes, and only http or
// https URLs to fetch. A list that is all of that must be accepted.
#include "libvaelstor/gallery/downloadblocklist.h"
#include "libvaelstor/gallery/weburl.h"
#include "libvaelstor/utils.h"

#include <cstdlib>
#include <limits>
#include <string>

namespace {

json_spirit::mObject objectAt(const json_spirit::mObject &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->second.is_object() ? it->second.get_ref<const json_spirit::mObject &>() : json_spirit::mObject();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    using namespace Vaelstor;
    const std::string body(reinterpret_cast<const char *>(data), size);
    json_spirit::mValue parsed;
    if (!json_spirit::read(body, parsed) || !parsed.is_object())
        return 0;
    const auto &reply = parsed.get_ref<const json_spirit::mObject &>();
    const auto dataIt = reply.find("data");
    if (dataIt == reply.end() || !dataIt->second.is_object())
        return 0;
    const auto &replyData = dataIt->second.get_ref<const json_spirit::mObject &>();
    const int64_t listed = jsonInt64(reply, "listed", -1);

    // What the reader must make of it, worked out here on its own.
    int64_t expected = listed >= 0 ? listed : jsonInt64(objectAt(replyData, "content"), "size", -1);
    if (expected < 0)
        expected = -1;
    const json_spirit::mArray blocks = jsonArray(objectAt(replyData, "kss"), "blocks", json_spirit::mArray());
    bool objects = true, sane = true;
    // Summed wide, so that this check cannot overflow where the reader must not.
    __int128 wanted = 0;
    for (const json_spirit::mValue &entry : blocks) {
        if (!entry.is_object()) {
            objects = false;
            break;
        }
        const int64_t blockSize = jsonInt64(entry.get_ref<const json_spirit::mObject &>(), "size", 0);
        sane = sane && blockSize >= 0;
        wanted += blockSize;
    }
    sane = sane && wanted <= std::numeric_limits<int64_t>::max() && (expected < 0 || wanted == expected) &&
           (!blocks.empty() || expected == 0);

    const DownloadBlockList list = DownloadBlockList::read(replyData, listed, 1);
    if (list.expectedSize() != expected)
        std::abort();
    if (list.status() != DownloadBlockList::Status::Valid) {
        if (!list.blocks().empty() || list.totalSize() != 0)
            std::abort(); // a refused list hands out nothing
        // Only a list with an entry that is no object may fail as such (it may
        // fail on a size before), and a sane list may not fail at all.
        if ((list.status() == DownloadBlockList::Status::ElementNotAnObject && objects) || (objects && sane))
            std::abort();
        return 0;
    }
    if (!objects || !sane)
        std::abort();
    if (list.blocks().size() != blocks.size())
        std::abort();
    __int128 sum = 0;
    for (const DownloadBlockList::Block &block : list.blocks()) {
        if (block.size < 0)
            std::abort();
        if (block.hasUrl != WebUrl::isWebUrl(block.url) || (!block.hasUrl && !block.url.empty()))
            std::abort();
        sum += block.size;
    }
    if (sum != list.totalSize() || (expected >= 0 && sum != expected))
        std::abort();
    return 0;
}
