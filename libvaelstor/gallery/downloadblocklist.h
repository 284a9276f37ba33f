#pragma once
// DownloadBlockList: the blocks a download reply lists for one photo, read and
// checked before any block is asked for. The sizes are the service's word and
// are believed only when each is a non-negative integer and their sum does not
// overflow; the sum is taken so that no pair of sizes can overflow it.
//
// When the photo's size is known, the sizes must add up to exactly that size.
// The size is known from the caller (the album listing the photo was picked
// from), or else from the reply's data.content.size, which the service's
// download reply need not carry; when neither gives one, any sane list is
// taken. A reply without blocks is valid only for a photo known to have 0
// bytes: it is an empty list.
//
// A value type without threads; the download worker reads one per run, and the
// block list fuzz target drives the same reader.

#include <cstdint>
#include <string>
#include <vector>

#include "libvaelstor/json.h"

namespace Vaelstor {

class DownloadBlockList
{
public:
    enum class Status
    {
        Valid,
        ElementNotAnObject, // an entry of "blocks" is no object: a reply that cannot be read
        BadReply,           // readable, but not a block list of the listed photo
    };

    struct Block
    {
        int64_t size = 0;
        std::string url;     // the first URL when it is an http or https URL, else empty
        std::string sha1;    // as listed (case and spaces are the digest check's business)
        bool hasUrl = false; // false: the block cannot be fetched, which fails the run when it is reached
    };

    // Reads `data` (the decoded reply's "data" object): kss.blocks, and
    // content.size when listedSize is negative (unknown). Writes its steps to
    // the library log (info) with taskId.
    static DownloadBlockList read(const json_spirit::mObject &data, int64_t listedSize, long long taskId);

    Status status() const { return m_status; }
    // The size the blocks had to make: the caller's listed size, else the
    // reply's content.size; -1 when neither was known.
    int64_t expectedSize() const { return m_expectedSize; }
    // The sum of the blocks' sizes; equals expectedSize() when the list is
    // valid and that size is known.
    int64_t totalSize() const { return m_totalSize; }
    const std::vector<Block> &blocks() const { return m_blocks; }

private:
    Status readInto(const json_spirit::mObject &data, int64_t listedSize, long long taskId);

    Status m_status = Status::BadReply;
    int64_t m_expectedSize = -1;
    int64_t m_totalSize = 0;
    std::vector<Block> m_blocks;
};

} // namespace Vaelstor
