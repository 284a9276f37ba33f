// ImageUploadWorker: the file's side of an upload (reading blocks, measuring the
// stream, enciphering and checksumming a block, the MIME tests) and the JSON of
// the upload query.
#include "libvaelstor/gallery/imageuploadworker.h"

#include <algorithm>

#include <zlib.h>

#include "libvaelstor/crypto.h"
#include "libvaelstor/log.h"

namespace Vaelstor {

namespace {

// Copies into an "exifInfo" object only the EXIF fields that hold a value, text ones as strings
// and numeric ones as integers, so an absent field is left out rather than sent as null; the
// object is added to out even when no field is set.
void putExif(json_spirit::mObject &out, const ExifJsonInfo &exif)
{
    json_spirit::mObject info;
    auto text = [&info](const char *key, const std::optional<std::string> &value) {
        if (value)
            info[key] = *value;
    };
    auto number = [&info](const char *key, const std::optional<int64_t> &value) {
        if (value)
            info[key] = *value;
    };
    text("model", exif.model);
    text("make", exif.make);
    text("dateTime", exif.dateTime);
    number("imageLength", exif.imageLength);
    number("imageWidth", exif.imageWidth);
    number("orientation", exif.orientation);
    number("whiteBalance", exif.whiteBalance);
    text("focalLength", exif.focalLength);
    number("flash", exif.flash);
    text("exposureTime", exif.exposureTime);
    text("ISOSpeedRatings", exif.ISOSpeedRatings);
    text("GPSProcessingMethod", exif.GPSProcessingMethod);
    text("GPSDateStamp", exif.GPSDateStamp);
    text("GPSTimeStamp", exif.GPSTimeStamp);
    text("GPSLongitude", exif.GPSLongitude);
    text("GPSLongitudeRef", exif.GPSLongitudeRef);
    text("GPSLatitude", exif.GPSLatitude);
    text("GPSLatitudeRef", exif.GPSLatitudeRef);
    text("GPSAltitude", exif.GPSAltitude);
    number("GPSAltitudeRef", exif.GPSAltitudeRef);
    text("FNumber", exif.FNumber);
    out["exifInfo"] = std::move(info);
}

} // namespace

bool ImageUploadWorker::isJpegMime(const std::string &mimeType)
{
    return mimeType.find("jpeg") != std::string::npos;
}

bool ImageUploadWorker::isVideoMime(const std::string &mimeType)
{
    return mimeType.find("video") != std::string::npos;
}

// Builds {"content": {...}, "block_infos": [...]}; content describes the whole file from the
// request info, its SHA-1 and, when present, its EXIF, and "type" is "video" for any MIME type
// containing "video", otherwise "image".
json_spirit::mObject ImageUploadWorker::buildQueryRequestData(const std::vector<BlockInfo> &blocks,
                                                              const std::string &fileSha1)
{
    VAELSTOR_LOG(info) << "building query data in upload worker, taskId:" << m_frame.taskId();
    const RequestInfo &info = *m_requestInfo;
    json_spirit::mObject content;
    content["sha1"] = fileSha1;
    content["type"] = isVideoMime(info.mimeType) ? "video" : "image";
    content["mimeType"] = info.mimeType;
    content["description"] = info.description;
    // The size the application declared, not the stream's size or the bytes the run read, so these
    // may differ.
    content["size"] = info.size;
    content["fileName"] = info.fileName;
    content["groupId"] = info.albumId;
    content["dateModified"] = info.dateModified;
    content["dateTaken"] = info.dateTaken;
    content["dorvanPath"] = info.dorvanPath;
    if (m_exifInfo) {
        // A throw while building the EXIF data drops exifInfo and keeps the query instead of
        // failing the upload.
        try {
            putExif(content, *m_exifInfo);
        } catch (const std::exception &) {
            VAELSTOR_LOG(warning) << "insert exif info failed!";
            content.erase("exifInfo");
        }
    }
    json_spirit::mArray blockInfos;
    // One entry per block, in the order of blocks: size from element 0, SHA-1 from element 1, MD5
    // from element 2 of the tuple.
    for (const BlockInfo &block : blocks) {
        json_spirit::mObject entry;
        entry["sha1"] = std::get<1>(block);
        entry["size"] = std::get<0>(block);
        entry["md5"] = std::get<2>(block);
        blockInfos.push_back(std::move(entry));
    }
    json_spirit::mObject data;
    data["content"] = std::move(content);
    data["block_infos"] = std::move(blockInfos);
    return data;
}

// A fresh string, shorter than size when the stream ends first and empty when offset is at or past
// its end.
std::string ImageUploadWorker::tryReadBlock(const std::shared_ptr<std::istream> &stream, int64_t offset, int size)
{
    std::string block;
    readBlock(stream, offset, size, block);
    return block;
}

void ImageUploadWorker::readBlock(const std::shared_ptr<std::istream> &stream, int64_t offset, int size,
                                  std::string &buffer)
{
    buffer.resize(size_t(std::max(size, 0)));
    // Clears eof or fail left by an earlier short read; otherwise the seek and the read would do
    // nothing.
    stream->clear();
    stream->seekg(offset, std::ios::beg);
    stream->read(&buffer[0], size);
    // Keeps only the bytes read: with size 4 MiB at offset 8 MiB of a 10 MiB file, the buffer ends
    // up 2 MiB long.
    buffer.resize(size_t(std::max<std::streamsize>(stream->gcount(), 0)));
}

// Seeks to the start and to the end, then puts the read position back, so it can be called between
// block reads.
int64_t ImageUploadWorker::streamSize(const std::shared_ptr<std::istream> &stream)
{
    // tellg returns -1 while a failure flag is set, so the flags are cleared first.
    stream->clear();
    const std::streampos position = stream->tellg();
    stream->seekg(0, std::ios::beg);
    const std::streampos begin = stream->tellg();
    stream->seekg(0, std::ios::end);
    const std::streampos end = stream->tellg();
    stream->seekg(position);
    return int64_t(end - begin);
}

void ImageUploadWorker::encodeBlock(std::string &data, const std::string &key)
{
    // In place: the block is not needed in the clear once it is enciphered.
    // Every block starts the key's keystream afresh, so one keystream serves them all.
    m_keystream.apply(key, &data[0], data.size());
}

uint32_t ImageUploadWorker::bodySum(const std::string &data)
{
    // The standard CRC-32 (zlib's), fed in pieces that fit its length type.
    uLong crc = crc32(0L, Z_NULL, 0);
    const char *at = data.data();
    // Each call takes at most 2^30 bytes, so a 4 MiB block goes in one; an empty block skips the
    // loop and gives 0.
    for (size_t left = data.size(); left > 0;) {
        const uInt n = uInt(std::min<size_t>(left, size_t(1) << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef *>(at), n);
        at += n;
        left -= n;
    }
    return uint32_t(crc);
}

} // namespace Vaelstor
