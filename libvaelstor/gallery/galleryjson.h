#pragma once
// The JSON forms of the gallery records: readers of the service's reply "data"
// objects and the writer of the album creation request. Readers never fail: a
// missing or mistyped member takes its default (0, "", false, empty list).

#include <cstdint>
#include <string>

#include "libvaelstor/json.h"
#include "libvaelstor/qlgallery.h"

namespace Vaelstor {

// The cursor of the next page of a listing.
struct PageCursor
{
    std::string syncExtraInfo;
    int64_t syncTag = 0;
    bool lastPage = false;
};

// Appends one AlbumInfo per element of data."list" to list and returns the
// page's cursor. An element that is not an object is read as an empty object.
PageCursor parseAlbumList(const json_spirit::mObject &data, std::vector<QLGallery::AlbumInfo> &list);
QLGallery::AlbumInfo parseAlbumInfo(const json_spirit::mObject &album);
QLGallery::AlbumPhotoFullInfo parseAlbumPhotoFullInfo(const json_spirit::mObject &photo);
// One photo per element, in array order.
QLGallery::AlbumPhotoFullInfoList parseAlbumPhotoFullInfoList(const json_spirit::mArray &array);
// The page of a photo listing from its "data" object.
QLGallery::AlbumPhotoFullInfoListSingleStep parsePhotoPage(const json_spirit::mObject &data);
// The created album from data."content"; the all-zero record without "content".
QLGallery::AlbumSchema parseAlbumSchema(const json_spirit::mObject &data);
QLGallery::CapacityInfo parseCapacityInfo(const json_spirit::mObject &data);
// {"content":{"dateModified":now,"dateTaken":now,"fileName":..,"id":..,"type":..}}
json_spirit::mObject albumSchemaToJson(const QLGallery::AlbumSchema &schema, int64_t nowMs);

} // namespace Vaelstor
