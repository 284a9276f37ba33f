// libFuzzer target for the block list of a download reply: any reply text goes
// through the reader the download worker uses, with the photo's listed size
// (as the album listing would give it) taken from the input's top-level
// "listed" member, -1 when it has none. A list the reader accepts must be one
// the worker can trust: non-negative sizes whose sum does not overflow and is
// the progress total, no more blocks than the bound, no blocks only for a
// photo listed with 0 bytes, and only http or https URLs to fetch. A list that
// is all of that must be accepted, whatever its sizes add up to.
#include "libvaelstor/gallery/downloadblocklist.h"
#include "libvaelstor/gallery/weburl.h"
#include "libvaelstor/utils.h"

#include <algorithm>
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
    json_spirit::mValue value;
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (!json_spirit::read(text, value) || !value.is_object())
        return 0;
    const auto &reply = value.get_ref<const json_spirit::mObject &>();
    const auto dataIt = reply.find("data");
    if (dataIt == reply.end() || !dataIt->second.is_object())
        return 0;
    const auto &replyData = dataIt->second.get_ref<const json_spirit::mObject &>();
    const int64_t listed = jsonInt64(reply, "listed", -1);

    // What the reader must make of it, worked out here on its own.
    const json_spirit::mArray blocks = jsonArray(objectAt(replyData, "kss"), "blocks", json_spirit::mArray());
    bool objects = true;
    // Summed wide, so that this check cannot overflow where the reader must not.
    __int128 wanted = 0;
    for (const json_spirit::mValue &entry : blocks) {
        if (!entry.is_object()) {
            objects = false;
            break;
        }
        wanted += std::max<int64_t>(jsonInt64(entry.get_ref<const json_spirit::mObject &>(), "size", 0), 0);
    }
    const bool sane = wanted <= std::numeric_limits<int64_t>::max() &&
                      blocks.size() <= DownloadBlockList::kMaxBlocks && (!blocks.empty() || listed == 0);

    const DownloadBlockList list = DownloadBlockList::read(replyData, listed, 1);
    if (list.status() != DownloadBlockList::Status::Valid) {
        if (!list.blocks().empty() || list.totalSize() != 0)
            std::abort(); // a refused list hands out nothing
        // Only a list with an entry that is no object may fail as such (it may
        // fail on its count or a size before), and a sane list may not fail at all.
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
    if (sum != list.totalSize() || sum != wanted)
        std::abort();
    return 0;
}
