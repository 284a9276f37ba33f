// libFuzzer target for the block list of a download reply: any reply text goes
// through the reader the download worker uses, and a list it accepts must be
// one the worker can trust: sizes that are non-negative and add up exactly to
// the photo's listed size, no blocks only for a photo of no bytes, and only
// http or https URLs to fetch.
#include "libvaelstor/gallery/downloadblocklist.h"
#include "libvaelstor/gallery/weburl.h"

#include <cstdlib>
#include <string>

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

    const DownloadBlockList list = DownloadBlockList::read(dataIt->second.get_ref<const json_spirit::mObject &>(), 1);
    if (list.status() != DownloadBlockList::Status::Valid) {
        if (!list.blocks().empty() || list.totalSize() != 0)
            std::abort(); // a refused list hands out nothing
        return 0;
    }
    if (list.listedSize() < 0 || list.totalSize() != list.listedSize())
        std::abort();
    if (list.blocks().empty() && list.listedSize() != 0)
        std::abort();
    // Summed wide, so that this check cannot overflow where the reader must not.
    __int128 sum = 0;
    for (const DownloadBlockList::Block &block : list.blocks()) {
        if (block.size < 0)
            std::abort();
        if (block.hasUrl != WebUrl::isWebUrl(block.url) || (!block.hasUrl && !block.url.empty()))
            std::abort();
        sum += block.size;
    }
    if (sum != list.listedSize())
        std::abort();
    return 0;
}
