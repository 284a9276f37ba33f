/*
 * Turns the gallery service's reply objects into QLGallery records and builds the album creation
 * request. Every member is read through a json helper with a default, and array elements pass
 * through asObject, so a bad element still yields a defaulted record at its position.
 * parseAlbumList and parsePhotoPage also return the paging cursor (syncExtraInfo, syncTag,
 * lastPage) for the next page.
 */
#include "libvaelstor/gallery/galleryjson.h"

#include "libvaelstor/utils.h"

namespace Vaelstor {

namespace {

const json_spirit::mObject &emptyObject()
{
    // Built once on first use; returning a reference to it spares a copy for each non-object
    // element.
    static const json_spirit::mObject empty;
    return empty;
}

// Elements of the record arrays are expected to be objects; anything else
// reads as an empty object so that positions still match.
const json_spirit::mObject &asObject(const json_spirit::mValue &value)
{
    return value.is_object() ? value.get_ref<const json_spirit::mObject &>() : emptyObject();
}

// Reads one entry of an album's latestImageInfos.contents; ids, sizes and times default to 0 and
// texts to empty.
QLGallery::LatestImageInfo parseLatestImageInfo(const json_spirit::mObject &image)
{
    QLGallery::LatestImageInfo info;
    info.albumId = jsonInt64(image, "albumId", 0);
    info.imageId = jsonInt64(image, "imageId", 0);
    info.fileSize = jsonInt64(image, "fileSize", 0);
    info.lastModifyTime = jsonInt64(image, "lastModifyTime", 0);
    info.tag = jsonInt64(image, "tag", 0);
    info.status = jsonString(image, "status", "");
    info.stioId = jsonString(image, "stioId", "");
    info.type = jsonString(image, "type", "");
    return info;
}

} // namespace

QLGallery::AlbumInfo parseAlbumInfo(const json_spirit::mObject &album)
{
    QLGallery::AlbumInfo info;
    info.albumId = jsonInt64(album, "albumId", 0);
    info.createTime = jsonInt64(album, "createTime", 0);
    info.lastUpdateTime = jsonInt64(album, "lastUpdateTime", 0);
    info.sharerCount = jsonInt64(album, "sharerCount", 0);
    info.tag = jsonInt64(album, "tag", 0);
    info.totalImageCount = jsonInt64(album, "totalImageCount", 0);
    info.totalSize = jsonInt64(album, "totalSize", 0);
    info.userId = jsonInt64(album, "userId", 0);
    info.status = jsonInt64(album, "status", 0);
    info.description = jsonString(album, "description", "");
    info.name = jsonString(album, "name", "");
    // A thumbnail entry that is not a string is still pushed, as the default empty text, so the
    // list keeps the array's length.
    for (const auto &url : jsonArray(album, "thumbnailUrls", json_spirit::mArray()))
        info.thumbnailUrls.push_back(jsonValueString(url, ""));
    // latestImageInfos is an object that wraps the array under contents; when it is missing or not
    // an object, the list stays empty.
    const auto latest = album.find("latestImageInfos");
    if (latest != album.end() && latest->second.is_object()) {
        for (const auto &image :
             jsonArray(latest->second.get_ref<const json_spirit::mObject &>(), "contents", json_spirit::mArray()))
            info.latestImageInfos.push_back(parseLatestImageInfo(asObject(image)));
    }
    return info;
}

PageCursor parseAlbumList(const json_spirit::mObject &data, std::vector<QLGallery::AlbumInfo> &list)
{
    // Albums are appended, not assigned, so a caller can gather several pages into one vector. A
    // missing or non-array list adds nothing, but the cursor is still read.
    const auto found = data.find("list");
    if (found != data.end() && found->second.is_array()) {
        for (const auto &album : found->second)
            list.push_back(parseAlbumInfo(asObject(album)));
    }
    PageCursor cursor;
    cursor.syncExtraInfo = jsonString(data, "syncExtraInfo", "");
    cursor.syncTag = jsonInt64(data, "syncTag", 0);
    cursor.lastPage = jsonBool(data, "lastPage", false);
    return cursor;
}

QLGallery::AlbumPhotoFullInfo parseAlbumPhotoFullInfo(const json_spirit::mObject &photo)
{
    QLGallery::AlbumPhotoFullInfo info;
    info.id = jsonInt64(photo, "id", 0);
    info.groupId = jsonInt64(photo, "groupId", 0);
    info.size = jsonInt64(photo, "size", 0);
    // size is read a second time with -1 as the default, so a missing size gives size 0 with
    // sizeUnknown true, and a negative size also counts as unknown. Example: {"size": 512} gives
    // 512 and false.
    info.sizeUnknown = jsonInt64(photo, "size", -1) < 0;
    info.dateModified = jsonInt64(photo, "dateModified", 0);
    info.dateTaken = jsonInt64(photo, "dateTaken", 0);
    info.tag = jsonInt64(photo, "tag", 0);
    info.status = jsonString(photo, "status", "");
    info.fileName = jsonString(photo, "fileName", "");
    info.title = jsonString(photo, "title", "");
    info.sha1 = jsonString(photo, "sha1", "");
    info.description = jsonString(photo, "description", "");
    info.mimeType = jsonString(photo, "mimeType", "");
    info.type = jsonString(photo, "type", "");
    info.dorvanPath = jsonString(photo, "dorvanPath", "");
    info.isUbiImage = jsonBool(photo, "isUbiImage", false);
    return info;
}

QLGallery::AlbumPhotoFullInfoList parseAlbumPhotoFullInfoList(const json_spirit::mArray &array)
{
    QLGallery::AlbumPhotoFullInfoList list;
    // Each element yields exactly one photo, so this reserve is the final size.
    list.reserve(array.size());
    for (const auto &photo : array)
        list.push_back(parseAlbumPhotoFullInfo(asObject(photo)));
    return list;
}

QLGallery::AlbumPhotoFullInfoListSingleStep parsePhotoPage(const json_spirit::mObject &data)
{
    QLGallery::AlbumPhotoFullInfoListSingleStep page;
    const auto content = data.find("content");
    // A missing or non-array content leaves the page empty, while the cursor members are still
    // read.
    if (content != data.end() && content->second.is_array())
        page.content = parseAlbumPhotoFullInfoList(content->second.get_ref<const json_spirit::mArray &>());
    page.syncExtraInfo = jsonString(data, "syncExtraInfo", "");
    page.syncTag = jsonInt64(data, "syncTag", 0);
    page.lastPage = jsonBool(data, "lastPage", false);
    return page;
}

QLGallery::AlbumSchema parseAlbumSchema(const json_spirit::mObject &data)
{
    QLGallery::AlbumSchema schema;
    const auto content = data.find("content");
    if (content == data.end())
        return schema;
    // A content member that is not an object reads like an empty one, giving the same zeroed
    // fields as a missing content.
    const json_spirit::mObject &album = asObject(content->second);
    schema.id = jsonInt64(album, "id", 0);
    schema.tag = jsonInt64(album, "tag", 0);
    schema.groupId = jsonInt64(album, "groupId", 0);
    schema.dateTaken = jsonInt64(album, "dateTaken", 0);
    schema.dateModified = jsonInt64(album, "dateModified", 0);
    schema.type = jsonString(album, "type", "");
    schema.status = jsonString(album, "status", "");
    schema.fileName = jsonString(album, "fileName", "");
    return schema;
}

QLGallery::CapacityInfo parseCapacityInfo(const json_spirit::mObject &data)
{
    QLGallery::CapacityInfo info;
    info.basicQuota = jsonInt64(data, "basicQuota", 0);
    info.usedQuota = jsonInt64(data, "usedQuota", 0);
    info.bonusQuota = jsonInt64(data, "bonusQuota", 0);
    info.recyclebinSize = jsonInt64(data, "recyclebinSize", 0);
    return info;
}

// The schema's own dates are not used: both dateTaken and dateModified carry the caller's nowMs,
// and only id, fileName and type come from the schema.
json_spirit::mObject albumSchemaToJson(const QLGallery::AlbumSchema &schema, int64_t nowMs)
{
    json_spirit::mObject content;
    content["fileName"] = schema.fileName;
    content["type"] = schema.type;
    content["dateTaken"] = nowMs;
    content["dateModified"] = nowMs;
    content["id"] = schema.id;
    json_spirit::mObject request;
    request["content"] = std::move(content);
    return request;
}

} // namespace Vaelstor
