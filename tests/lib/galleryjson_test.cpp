// The gallery records read from reply "data" objects and the album creation JSON.
#include <gtest/gtest.h>

#include "libvaelstor/gallery/galleryjson.h"
#include "libvaelstor/utils.h"

using namespace Vaelstor;

namespace {

// Parses the text and takes it as an object. Every test here passes object text.
json_spirit::mObject parseObject(const std::string &text)
{
    return json_spirit::mValue::parse(text).get<json_spirit::mObject>();
}

} // namespace

// Reads every album and image field, plus the paging cursor, from one page. The page is appended
// to a list that already has content.
TEST(GalleryJson, albumPageReadsEveryFieldAndCursorAndAppends)
{
    // The second list element has only an albumId, which repeats the first one, so the test can
    // show that duplicates are not dropped while reading.
    const auto page = parseObject(R"({"syncExtraInfo":"x1","syncTag":77,"lastPage":true,"list":[
        {"albumId":5,"createTime":6,"lastUpdateTime":7,"sharerCount":8,"tag":9,"totalImageCount":10,
         "totalSize":11,"userId":12,"status":1,"description":"d","name":"Трип 旅行",
         "thumbnailUrls":["a",5,"b"],
         "latestImageInfos":{"contents":[{"albumId":5,"imageId":50,"fileSize":51,"lastModifyTime":52,"tag":53,
                                          "status":"s","stioId":"st","type":"image"}]}},
        {"albumId":5}]})");
    // Because the list starts with one default album, the page's albums must land at indexes 1 and
    // 2.
    std::vector<QLGallery::AlbumInfo> list(1); // already holds one album of an earlier page
    const PageCursor cursor = parseAlbumList(page, list);

    EXPECT_EQ(cursor.syncExtraInfo, "x1");
    EXPECT_EQ(cursor.syncTag, 77);
    EXPECT_TRUE(cursor.lastPage);
    ASSERT_EQ(list.size(), 3u); // appended in order, the duplicate id kept
    const auto &album = list[1];
    EXPECT_EQ(album.albumId, 5);
    EXPECT_EQ(album.createTime, 6);
    EXPECT_EQ(album.lastUpdateTime, 7);
    EXPECT_EQ(album.sharerCount, 8);
    EXPECT_EQ(album.tag, 9);
    EXPECT_EQ(album.totalImageCount, 10);
    EXPECT_EQ(album.totalSize, 11);
    EXPECT_EQ(album.userId, 12);
    EXPECT_EQ(album.status, 1);
    EXPECT_EQ(album.description, "d");
    // Non-ASCII UTF-8 text is read through unchanged.
    EXPECT_EQ(album.name, "Трип 旅行");
    // The number 5 inside thumbnailUrls becomes an empty string at its own position, so the other
    // URLs keep their indexes.
    EXPECT_EQ(album.thumbnailUrls, (std::vector<std::string>{"a", "", "b"}));
    ASSERT_EQ(album.latestImageInfos.size(), 1u);
    const auto &latest = album.latestImageInfos[0];
    EXPECT_EQ(latest.albumId, 5);
    EXPECT_EQ(latest.imageId, 50);
    EXPECT_EQ(latest.fileSize, 51);
    EXPECT_EQ(latest.lastModifyTime, 52);
    EXPECT_EQ(latest.tag, 53);
    EXPECT_EQ(latest.status, "s");
    EXPECT_EQ(latest.stioId, "st");
    EXPECT_EQ(latest.type, "image");
    // A member given as a bare albumId still becomes its own entry.
    EXPECT_EQ(list[2].albumId, 5);
}

// Mistyped members take their defaults and never stop the reading.
TEST(GalleryJson, mistypedMembersReadAsDefaults)
{
    std::vector<QLGallery::AlbumInfo> albums;
    // The members carry the right words in the wrong JSON types: "5" and "true" are strings.
    // Reading does not convert between types, so these fall to 0 and false.
    const PageCursor cursor = parseAlbumList(parseObject(R"({"syncTag":"5","lastPage":"true","list":[
        {"status":"1","albumId":12.0,"name":7,"thumbnailUrls":"a","latestImageInfos":[]},
        {"latestImageInfos":{"contents":3}},
        3]})"),
                                             albums);
    EXPECT_EQ(cursor.syncTag, 0);
    EXPECT_FALSE(cursor.lastPage);
    ASSERT_EQ(albums.size(), 3u); // a non-object element reads as an empty album
    EXPECT_EQ(albums[0].status, 0);
    // 12.0 is a JSON real, not an integer, so albumId stays 0.
    EXPECT_EQ(albums[0].albumId, 0);
    EXPECT_EQ(albums[0].name, "");
    // thumbnailUrls given as a string rather than an array gives an empty list.
    EXPECT_TRUE(albums[0].thumbnailUrls.empty());
    // latestImageInfos is read only as an object holding "contents", so an array gives nothing.
    // The next album shows that a number for "contents" also gives nothing.
    EXPECT_TRUE(albums[0].latestImageInfos.empty());
    EXPECT_TRUE(albums[1].latestImageInfos.empty());

    // The photo page reads its records from "content" and its cursor from the same object.
    const auto page = parsePhotoPage(parseObject(R"({"content":[
        {"id":1,"groupId":2,"size":1048576.0,"dateModified":4,"dateTaken":5,"tag":6,"status":"1","fileName":"a.jpg",
         "title":"t","sha1":"S","description":"d","mimeType":"image/jpeg","type":"image","dorvanPath":"p",
         "isUbiImage":true},
        {"id":"2","isUbiImage":1}],"syncExtraInfo":"e","syncTag":3,"lastPage":false})"));
    ASSERT_EQ(page.content.size(), 2u);
    const auto &photo = page.content[0];
    EXPECT_EQ(photo.id, 1);
    EXPECT_EQ(photo.groupId, 2);
    EXPECT_EQ(photo.size, 0); // a real number is not an integer
    EXPECT_TRUE(photo.sizeUnknown); // nor does it say the photo has no bytes
    EXPECT_EQ(photo.dateModified, 4);
    EXPECT_EQ(photo.dateTaken, 5);
    EXPECT_EQ(photo.tag, 6);
    EXPECT_EQ(photo.status, "1");
    EXPECT_EQ(photo.fileName, "a.jpg");
    EXPECT_EQ(photo.title, "t");
    EXPECT_EQ(photo.sha1, "S");
    EXPECT_EQ(photo.description, "d");
    EXPECT_EQ(photo.mimeType, "image/jpeg");
    EXPECT_EQ(photo.type, "image");
    EXPECT_EQ(photo.dorvanPath, "p");
    EXPECT_TRUE(photo.isUbiImage);
    // The string id "2" reads as 0, and isUbiImage given as 1 is false because only a JSON boolean
    // counts.
    EXPECT_EQ(page.content[1].id, 0);
    EXPECT_FALSE(page.content[1].isUbiImage);
    EXPECT_TRUE(page.content[1].sizeUnknown); // no size at all
    EXPECT_EQ(page.syncExtraInfo, "e");
    EXPECT_EQ(page.syncTag, 3);
}

// Whether the listing gave the photo's size: only a non-negative integer does.
TEST(GalleryJson, aPhotoSizeIsKnownOnlyAsAnInteger)
{
    // Each row gives the size member's JSON text and the expected size and sizeUnknown values. "0"
    // is a known empty photo, while "-1" is read as -1 but still marked unknown, because only a
    // non-negative integer makes the size known.
    const struct
    {
        const char *size; // the member's JSON text; empty: no member
        int64_t read;
        bool unknown;
    } rows[] = {{"2517", 2517, false}, {"0", 0, false}, {"2517.0", 0, true}, {"\"2517\"", 0, true},
                {"", 0, true},         {"null", 0, true}, {"-1", -1, true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.size);
        // An empty text leaves the member out, so the object is {"id":1}. Otherwise it becomes,
        // for example, {"id":1,"size":2517}.
        const std::string member = *row.size ? std::string(R"(,"size":)") + row.size : std::string();
        const auto page = parsePhotoPage(parseObject(R"({"content":[{"id":1)" + member + "}]}"));
        ASSERT_EQ(page.content.size(), 1u);
        EXPECT_EQ(page.content[0].size, row.read);
        EXPECT_EQ(page.content[0].sizeUnknown, row.unknown);
    }
}

// The album creation reply is read from its "content" object, and the capacity values from the
// data object itself.
TEST(GalleryJson, albumCreationReplyAndCapacity)
{
    const auto created = parseAlbumSchema(parseObject(
        R"({"content":{"id":9,"tag":1,"groupId":2,"dateTaken":3,"dateModified":4,"type":"group","status":"ok","fileName":"N"}})"));
    EXPECT_EQ(created.id, 9);
    EXPECT_EQ(created.tag, 1);
    EXPECT_EQ(created.groupId, 2);
    EXPECT_EQ(created.dateTaken, 3);
    EXPECT_EQ(created.dateModified, 4);
    EXPECT_EQ(created.type, "group");
    EXPECT_EQ(created.status, "ok");
    EXPECT_EQ(created.fileName, "N");

    // A missing "content", a number or an array each give the default schema, with no error.
    for (const char *text : {R"({})", R"({"content":5})", R"({"content":[]})"}) {
        const auto schema = parseAlbumSchema(parseObject(text));
        EXPECT_EQ(schema.id, 0) << text;
        EXPECT_EQ(schema.fileName, "") << text;
        EXPECT_EQ(schema.type, "") << text;
    }

    const auto capacity =
        parseCapacityInfo(parseObject(R"({"basicQuota":1,"usedQuota":2,"bonusQuota":3,"recyclebinSize":4})"));
    EXPECT_EQ(capacity.basicQuota, 1);
    EXPECT_EQ(capacity.usedQuota, 2);
    EXPECT_EQ(capacity.bonusQuota, 3);
    EXPECT_EQ(capacity.recyclebinSize, 4);
}

// Only id, fileName, type, dateTaken and dateModified are sent. Both times are the request time
// passed in, not the schema's values.
TEST(GalleryJson, albumCreationRequestSendsFiveMembersWithOneTime)
{
    QLGallery::AlbumSchema schema;
    schema.fileName = "Ferien \"2024\" 夏";
    schema.type = "group";
    schema.tag = 5;      // not sent
    schema.groupId = 6;  // not sent
    schema.dateTaken = 7; // replaced by the request time
    schema.status = "x"; // not sent
    // The text is compared exactly: members come out in name order, quotes are escaped and the
    // UTF-8 characters are written as they are.
    EXPECT_EQ(jsonToText(json_spirit::mValue(albumSchemaToJson(schema, 1700000000123))),
              R"({"content":{"dateModified":1700000000123,"dateTaken":1700000000123,"fileName":"Ferien \"2024\" 夏","id":0,"type":"group"}})");
}

// Default-constructed records start empty and false, which the failure paths in the other tests
// rely on.
TEST(GalleryJson, defaultRecordsAreEmpty)
{
    const QLGallery::AlbumPhotoFullInfoListSingleStep page;
    EXPECT_FALSE(page.lastPage);
    EXPECT_TRUE(page.content.empty());
    EXPECT_EQ(page.syncTag, 0);
    const QLGallery::AlbumPhotoFullInfo photo;
    EXPECT_FALSE(photo.isUbiImage);
    EXPECT_EQ(photo.id, 0);
    const QLGallery::AlbumSchema schema;
    EXPECT_EQ(schema.id, 0);
    EXPECT_TRUE(schema.fileName.empty());
}
