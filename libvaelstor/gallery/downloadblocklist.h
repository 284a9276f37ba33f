#pragma once
// DownloadBlockList: the blocks a download reply lists for one photo, read and
// checked before any block is asked for.
//
// A block's size only feeds the progress: the total, and how many of the
// block's bytes count towards it. Each block is believed for its digest, not
// for its size, so sizes that are missing, off or that do not add up to the
// photo's listed size are taken as they come. A negative size counts 0, and a list whose sizes add up beyond the largest 64-bit total
// (which no photo has) is refused, so no sum can overflow. A list of more
// blocks than kMaxBlocks is refused before any is read.
//
// A reply without blocks is valid only for a photo the album listing gave as
// exactly 0 bytes (an integer 0): it is an empty list, written as an empty
// file. Without such a size it stays a bad reply.
//
// A value type without threads; the download worker reads one per run, and the
// block list fuzz target drives the same reader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "libvaelstor/json.h"

namespace Vaelstor {

class DownloadBlockList
{
public:
    // A few thousand blocks of 4 MiB are already tens of GiB; far more only
    // costs a request and a temporary file each.
    static constexpr std::size_t kMaxBlocks = 16384;

    enum class Status
    {
        Valid,
        ElementNotAnObject, // an entry of "blocks" is no object: a reply that cannot be read
        BadReply,           // readable, but not a block list to fetch
    };

    struct Block
    {
        int64_t size = 0;    // as listed; a missing, mistyped or negative size reads 0
        std::string url;     // the first URL when it is an http or https URL, else empty
        std::string sha1;    // as listed (case and spaces are the digest check's business)
        bool hasUrl = false; // false: the block cannot be fetched, which fails the run when it is reached
    };

    // Reads `data` (the decoded reply's "data" object): kss.blocks. listedSize
    // is the photo's size from the album listing, -1 when the listing gave no
    // integer size; it only decides whether an empty list is an empty photo.
    // Writes its steps to the library log (info) with taskId.
    static DownloadBlockList read(const json_spirit::mObject &data, int64_t listedSize, long long taskId);

    Status status() const { return m_status; }
    // The sum of the blocks' sizes: the progress total.
    int64_t totalSize() const { return m_totalSize; }
    const std::vector<Block> &blocks() const { return m_blocks; }

private:
    Status readInto(const json_spirit::mObject &data, int64_t listedSize, long long taskId);

    Status m_status = Status::BadReply;
    int64_t m_totalSize = 0;
    std::vector<Block> m_blocks;
};

} // namespace Vaelstor
