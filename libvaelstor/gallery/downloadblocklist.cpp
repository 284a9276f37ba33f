/*
 * Turns the "data" object of a download reply into a DownloadBlockList. read runs readInto on a
 * fresh list, stores the status it returns, and empties the blocks and total of any list that is
 * not Valid. readInto walks kss.blocks in order, checks the count against kMaxBlocks before
 * reading any entry, then reads each entry's size, first URL and digest. It sums the sizes with an
 * overflow guard as it goes. Missing or mistyped keys fall back to empty objects and arrays rather
 * than failing the read.
 */
#include "libvaelstor/gallery/downloadblocklist.h"

#include "libvaelstor/gallery/weburl.h"
#include "libvaelstor/log.h"
#include "libvaelstor/utils.h"

#include <algorithm>
#include <limits>

namespace Vaelstor {

namespace {

// Returns the object under key, or a shared empty object when the key is missing or holds another
// type, so lookups can go on without null checks; the fallback is static, so the returned
// reference never dangles.
const json_spirit::mObject &objectAt(const json_spirit::mObject &object, const char *key)
{
    static const json_spirit::mObject none;
    const auto it = object.find(key);
    return it != object.end() && it->second.is_object() ? it->second.get_ref<const json_spirit::mObject &>() : none;
}

} // namespace

DownloadBlockList DownloadBlockList::read(const json_spirit::mObject &data, int64_t listedSize, long long taskId)
{
    DownloadBlockList list;
    // readInto can fail after it has pushed some blocks, so the clearing below is what keeps a
    // refused list empty with a total of 0.
    list.m_status = list.readInto(data, listedSize, taskId);
    if (list.m_status != Status::Valid) {
        list.m_blocks.clear();
        list.m_totalSize = 0;
    }
    return list;
}

DownloadBlockList::Status DownloadBlockList::readInto(const json_spirit::mObject &data, int64_t listedSize,
                                                      long long taskId)
{
    const json_spirit::mObject &kss = objectAt(data, "kss");
    VAELSTOR_LOG(info) << "about to fetch blocks json in download worker, taskId:" << taskId;
    const auto blocksIt = kss.find("blocks");
    // A missing or non-array "blocks" reads as this empty array, which outlives every use of the
    // reference below.
    const json_spirit::mArray none;
    const json_spirit::mArray &blocks =
        blocksIt != kss.end() && blocksIt->second.is_array() ? blocksIt->second.get_ref<const json_spirit::mArray &>()
                                                              : none;
    // Only a photo listed with no bytes at all may come without blocks.
    if (blocks.empty() && listedSize != 0) {
        VAELSTOR_LOG(warning) << "download reply lists no block, taskId:" << taskId;
        return Status::BadReply;
    }
    // Checked before reserve, so a hostile count never sizes the allocation beyond kMaxBlocks
    // entries.
    if (blocks.size() > kMaxBlocks) {
        VAELSTOR_LOG(warning) << "download reply lists " << blocks.size() << " blocks, more than "
                              << kMaxBlocks << ", taskId:" << taskId;
        return Status::BadReply;
    }

    m_blocks.reserve(blocks.size());
    int64_t total = 0;
    for (const json_spirit::mValue &entry : blocks) {
        VAELSTOR_LOG(info) << "about to fetch one block json in download worker, taskId:" << taskId;
        if (!entry.is_object())
            return Status::ElementNotAnObject;
        const auto &object = entry.get_ref<const json_spirit::mObject &>();
        Block block;
        VAELSTOR_LOG(info) << "about to fetch size json in download worker, taskId:" << taskId;
        // Clamping to 0 keeps total from ever shrinking, so it stays within 0..INT64_MAX and the
        // check below stays exact.
        block.size = std::max<int64_t>(jsonInt64(object, "size", 0), 0);
        // total never exceeds the largest total, so this comparison cannot
        // overflow where an addition of two hostile sizes would.
        if (block.size > std::numeric_limits<int64_t>::max() - total) {
            VAELSTOR_LOG(warning) << "download reply lists block sizes beyond any photo, taskId:" << taskId;
            return Status::BadReply;
        }
        // For example, with total at INT64_MAX - 5, a block of 6 is refused above, since 6 > 5,
        // while a block of 5 brings total to exactly INT64_MAX.
        total += block.size;
        VAELSTOR_LOG(info) << "about to fetch url json in download worker, taskId:" << taskId;
        const auto urls = object.find("urls");
        const json_spirit::mArray *urlList =
            urls != object.end() && urls->second.is_array() ? &urls->second.get_ref<const json_spirit::mArray &>() : nullptr;
        if (urlList && !urlList->empty()) {
            // Only the first URL is tried, and only over http or https.
            block.url = jsonValueString(urlList->front(), "");
            // A block without a usable URL is still kept with hasUrl false; the list stays Valid.
            block.hasUrl = WebUrl::isWebUrl(block.url);
            if (!block.hasUrl) {
                VAELSTOR_LOG(warning) << "download reply names a block URL that is no web URL, taskId:" << taskId;
                block.url.clear();
            }
        }
        VAELSTOR_LOG(info) << "about to fetch sha1 json in download worker, taskId:" << taskId;
        // A missing sha1 reads as an empty string.
        block.sha1 = jsonString(object, "sha1", "");
        m_blocks.push_back(std::move(block));
    }
    // Only the progress total is off then: each block stands by its digest.
    if (listedSize >= 0 && total != listedSize)
        VAELSTOR_LOG(info) << "download reply lists blocks of " << total << " bytes for a photo listed with "
                           << listedSize << ", taskId:" << taskId;
    // The total is the sum of the listed sizes even when it differs from listedSize.
    m_totalSize = total;
    return Status::Valid;
}

} // namespace Vaelstor
