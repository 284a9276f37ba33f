/*
 * Routes gallery, relocation and thumbnail requests for one service instance. handle matches the
 * route path against three patterns. Gallery and relocation calls pass gate_.open before any
 * handler runs, while thumbnail URLs carry an HMAC token instead of relying on a session. Album
 * and photo listings are paged with a cursor made of a syncTag offset and a syncExtraInfo text,
 * shaped by a per-user PagingStyle. Thumbnails are drawn from the photo's JPEG bytes, or a
 * placeholder when that fails, and cached on disk under dataDir()/thumbs; mutex_ guards
 * relocation_.
 */
#include "galleryservice.h"

#include "accountstore.h"
#include "gallerygate.h"
#include "loosesizes.h"
#include "imagecodec.h"
#include "pagingstyles.h"
#include "photolibrary.h"
#include "servicecrypto.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace LocalService {

namespace {

// A page holds at most 500 entries; readCursor cuts any larger limit down to this.
constexpr int64_t kPageSize = 500;

bool toInt64(const std::string& text, int64_t& out)
{
    try {
        size_t used = 0;
        // The whole text must be a number: "12x" leaves used short of the size and fails, and ""
        // makes stoll throw.
        out = std::stoll(text, &used);
        return used == text.size();
    } catch (...) {
        return false;
    }
}

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Reads the cursor of a page request: offset and the text that must go with
// it, which for a loosely paged listing also numbers the page (from 0).
bool readCursor(const GalleryCall& call, const std::string& prefix, int64_t& offset, int64_t& limit, int64_t& page)
{
    const auto tag = call.items.find("syncTag");
    const auto extra = call.items.find("syncExtraInfo");
    offset = 0;
    // A missing syncTag means offset 0; a syncTag that is present must parse and must not be
    // negative.
    if (tag != call.items.end() && !toInt64(tag->second, offset))
        return false;
    if (offset < 0)
        return false;
    const std::string extraText = extra == call.items.end() ? std::string() : extra->second;
    const std::string expected = prefix + std::to_string(offset);
    page = 0;
    // With prefix "albums:" and offset 500, the text "albums:500.3" gives page 3. "albums:500.0"
    // fails, because the page number must be positive.
    if (extraText.size() > expected.size() + 1 && extraText.compare(0, expected.size() + 1, expected + ".") == 0) {
        if (!toInt64(extraText.substr(expected.size() + 1), page) || page <= 0)
            return false;
    } else if (!(extraText.empty() && offset == 0) && extraText != expected) {
        return false;
    }
    limit = kPageSize;
    const auto l = call.items.find("limit");
    // A limit that is present must be a positive integer; any value is then capped at kPageSize.
    if (l != call.items.end() && (!toInt64(l->second, limit) || limit <= 0))
        return false;
    limit = std::min(limit, kPageSize);
    return true;
}

// The cursor text of the page after `page`, starting at `offset`.
std::string nextCursorText(const std::string& prefix, int64_t offset, const PagingStyle& style, int64_t page)
{
    const std::string text = prefix + std::to_string(offset);
    // A plain style keeps the bare text. Otherwise the next page number is added, so offset 500 on
    // page 2 gives "albums:500.3".
    return style.plain() ? text : text + "." + std::to_string(page + 1);
}

// Draws a 160x120 gradient. A video gets a white right-pointing triangle spanning x 65..100. A
// photo gets white diagonal stripes inside the box x 41..119, y 31..89.
RgbImage placeholder(bool video)
{
    RgbImage img(160, 120);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const bool mark = video ? (x >= 65 && x <= 100 && std::abs(y - 60) * 2 <= 100 - x)
                                    : (x > 40 && x < 120 && y > 30 && y < 90 && (x + y) % 12 < 2);
            img.set(x, y, mark ? 240 : 70 + y / 3, mark ? 240 : 80 + y / 3, mark ? 240 : 95 + x / 8);
        }
    return img;
}

} // namespace

// The thumbnail key is set once at construction, and every token from thumbToken depends on it.
// Relocation starts with the "CN_LG" data centre and an empty host list.
GalleryService::GalleryService(GalleryGate& gate, PhotoLibrary& library, AccountStore& accounts)
    : gate_(gate), library_(library), accounts_(accounts), thumbKey_(randomBytes(32)),
      relocation_({{"dataCenter", "CN_LG"}, {"hostList", nlohmann::json::object()}})
{
}

void GalleryService::setRelocation(const nlohmann::json& relocation)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The relocation document is replaced whole, not merged.
    relocation_ = relocation;
}

bool GalleryService::handle(Exchange& x)
{
    // Every id is limited to 18 digits, so std::stoll on a match cannot overflow. m[3] holds an
    // album id and m[4] a photo id.
    static const std::regex gallery("^/vls/gallery/v3/user/([0-9]{1,18})/(quota|thumbnails|full/album|full/album/([0-9]{1,18})|full/([0-9]{1,18}))$");
    static const std::regex reloc("^/vls/relocation/v3/user/([0-9]{1,18})/record$");
    static const std::regex thumb("^/thumb/([0-9]{1,18})$");
    std::smatch m;
    // Thumbnail URLs are served without any session, since the token in the query stands in for
    // one.
    if (x.method == "GET" && std::regex_match(x.routePath, m, thumb)) {
        thumbnailImage(x, std::stoll(m[1]));
        return true;
    }
    GalleryCall call;
    if (std::regex_match(x.routePath, m, reloc)) {
        // A relocation path with any method other than POST is left for other handlers.
        if (x.method != "POST")
            return false;
        if (gate_.open(x, std::stoll(m[1]), call))
            relocation(x, call);
        return true;
    }
    if (!std::regex_match(x.routePath, m, gallery))
        return false;
    const std::string tail = m[2];
    const bool get = x.method == "GET", post = x.method == "POST";
    // The accepted calls are: GET for quota, thumbnails, the album list, an album's photos and
    // photo info; POST for album creation and photo updates. Anything else returns false
    // untouched.
    const bool known = (get && (tail == "quota" || tail == "thumbnails" || tail == "full/album" || m[3].matched
                                || m[4].matched))
        || (post && (tail == "full/album" || m[4].matched));
    if (!known)
        return false;
    // When open fails the request has already been answered, so the request still counts as
    // handled.
    if (!gate_.open(x, std::stoll(m[1]), call))
        return true;
    if (tail == "quota") quota(x, call);
    else if (tail == "thumbnails") thumbnails(x, call);
    else if (tail == "full/album") get ? albumPage(x, call) : createAlbum(x, call);
    else if (m[3].matched) photoPage(x, call, std::stoll(m[3]));
    else get ? photoInfo(x, call, std::stoll(m[4])) : updatePhoto(x, call, std::stoll(m[4]));
    return true;
}

bool GalleryService::setPaging(int64_t userId, const nlohmann::json& style, std::string& error)
{
    return paging_.set(userId, style, error);
}

void GalleryService::quota(Exchange& x, const GalleryCall& call)
{
    const auto account = accounts_.byId(call.session.userId);
    // An account that cannot be found reports a basic quota of 0.
    GalleryGate::reply(x, call.session.security,
                       {{"code", 0},
                        {"data",
                         {{"basicQuota", account ? account->basicQuota : 0},
                          {"usedQuota", library_.usedBytes(call.session.userId)},
                          {"bonusQuota", 0},
                          {"recyclebinSize", 0}}}});
}

nlohmann::json GalleryService::albumJson(const Exchange& x, const AlbumView& a) const
{
    nlohmann::json latest = nlohmann::json::array();
    for (const auto& p : a.latest)
        latest.push_back({{"albumId", a.id}, {"imageId", p.id}, {"fileSize", p.size}, {"lastModifyTime", p.dateModified},
                          {"tag", p.tag}, {"status", p.status}, {"stioId", ""}, {"type", p.type}});
    nlohmann::json covers = nlohmann::json::array();
    // The cover is the first latest photo's thumbnail at 200x200; an album without latest photos
    // gets no cover.
    if (!a.latest.empty())
        covers.push_back(thumbnailUrl(x.base, a.latest.front().id, 200, 200));
    return {{"albumId", a.id},       {"createTime", a.createTime}, {"lastUpdateTime", a.lastUpdateTime},
            {"sharerCount", 0},      {"tag", a.lastUpdateTime},    {"totalImageCount", a.count},
            {"totalSize", a.totalSize}, {"userId", a.userId},      {"status", 0},
            {"description", a.description}, {"name", a.name},      {"thumbnailUrls", covers},
            {"latestImageInfos", {{"contents", latest}}}};
}

void GalleryService::albumPage(Exchange& x, const GalleryCall& call)
{
    int64_t offset = 0, limit = 0, pageNo = 0;
    if (!readCursor(call, "albums:", offset, limit, pageNo))
        return GalleryGate::replyCode(x, call.session.security, kCodeBadRequest, "bad cursor");
    const PagingStyle style = paging_.find(call.session.userId, PagingStyles::kAlbumListing);
    const PageWindow window = style.window(offset, pageNo, limit);
    const auto albums = library_.albums(call.session.userId);
    const int64_t total = static_cast<int64_t>(albums.size());
    // begin and end are clamped to the album count, so a cursor past the end gives an empty list
    // with syncTag equal to the total.
    const int64_t begin = std::min(window.begin, total);
    const int64_t end = std::min(total, begin + window.count);
    nlohmann::json list = nlohmann::json::array();
    for (int64_t i = begin; i < end; ++i)
        list.push_back(albumJson(x, albums[static_cast<size_t>(i)]));
    // The next cursor starts at end. An empty window never reports the last page, even at the end
    // of the list.
    GalleryGate::reply(x, call.session.security,
                       {{"code", 0},
                        {"data",
                         {{"list", list}, {"syncTag", end},
                          {"syncExtraInfo", nextCursorText("albums:", end, style, pageNo)},
                          {"lastPage", !window.empty && end >= total}}}});
}

void GalleryService::createAlbum(Exchange& x, const GalleryCall& call)
{
    const auto ph = call.items.find("vaelstor_ph");
    // The ph item must match the session's ph, compared in constant time.
    if (ph == call.items.end() || !constantTimeEquals(ph->second, call.session.ph))
        return GalleryGate::replyCode(x, call.session.security, kCodeBadRequest, "wrong ph");
    nlohmann::json data;
    const auto dataItem = call.items.find("data");
    // The "data" item must parse as a JSON object whose "content" is also an object.
    if (dataItem == call.items.end() || !parseJson(dataItem->second, data) || !data.is_object()
        || !data["content"].is_object())
        return GalleryGate::replyCode(x, call.session.security, kCodeBadRequest, "bad album data");
    const nlohmann::json& content = data["content"];
    const std::string name = content.value("fileName", std::string());
    // The album name must be 1 to 255 bytes long.
    if (name.empty() || name.size() > 255)
        return GalleryGate::replyCode(x, call.session.security, kCodeBadRequest, "bad album name");
    const auto ckey = call.items.find("ckey");
    // ckey is optional and is passed as an empty string when absent; the current time in
    // milliseconds becomes the creation time.
    const AlbumView a = library_.createAlbum(call.session.userId, name,
                                             ckey == call.items.end() ? std::string() : ckey->second, nowMs());
    x.result = "album created";
    GalleryGate::reply(x, call.session.security,
                       {{"code", 0},
                        {"data",
                         {{"content",
                           {{"id", a.id}, {"tag", a.lastUpdateTime}, {"groupId", 0}, {"dateTaken", a.createTime},
                            {"dateModified", a.createTime}, {"type", "group"}, {"status", "normal"},
                            {"fileName", a.name}}}}}});
}

void GalleryService::photoPage(Exchange& x, const GalleryCall& call, int64_t albumId)
{
    int64_t offset = 0, limit = 0, pageNo = 0;
    const std::string prefix = "photos:" + std::to_string(albumId) + ":";
    if (!readCursor(call, prefix, offset, limit, pageNo))
        return GalleryGate::replyCode(x, call.session.security, kCodeBadRequest, "bad cursor");
    const PagingStyle style = paging_.find(call.session.userId, albumId);
    const PageWindow window = style.window(offset, pageNo, limit);
    std::vector<Photo> page;
    bool last = false;
    // The library returns false only when the album is not found, which is reported with
    // kCodeAlbumNotFound.
    if (!library_.photoPage(call.session.userId, albumId, window.begin, window.count, page, last))
        return GalleryGate::replyCode(x, call.session.security, kCodeAlbumNotFound, "no such album");
    // An empty window is never reported as the last page.
    last = last && !window.empty;
    nlohmann::json content = nlohmann::json::array();
    for (const auto& p : page)
        content.push_back(loosePhotoSize(PhotoLibrary::photoJson(p), x.looseSizes, x.looseDelta));
    // For an empty window the cursor stays at the requested offset, so the next request asks for
    // the same place again.
    const int64_t next = window.empty ? offset : window.begin + static_cast<int64_t>(page.size());
    GalleryGate::reply(x, call.session.security,
                       {{"code", 0},
                        {"data",
                         {{"content", content}, {"syncTag", next},
                          {"syncExtraInfo", nextCursorText(prefix, next, style, pageNo)}, {"lastPage", last}}}});
}

void GalleryService::photoInfo(Exchange& x, const GalleryCall& call, int64_t photoId)
{
    const auto p = library_.photo(call.session.userId, photoId);
    if (!p)
        return GalleryGate::replyCode(x, call.session.security, kCodeFileNotFound, "no such photo");
    GalleryGate::reply(x, call.session.security, {{"code", 0}, {"data", {{"content", PhotoLibrary::photoJson(*p)}}}});
}

void GalleryService::updatePhoto(Exchange& x, const GalleryCall& call, int64_t photoId)
{
    const auto ph = call.items.find("vaelstor_ph");
    if (ph == call.items.end() || !constantTimeEquals(ph->second, call.session.ph))
        return GalleryGate::replyCode(x, call.session.security, kCodeBadRequest, "wrong ph");
    nlohmann::json data;
    const auto dataItem = call.items.find("data");
    if (dataItem == call.items.end() || !parseJson(dataItem->second, data) || !data.is_object())
        return GalleryGate::replyCode(x, call.session.security, kCodeBadRequest, "bad photo data");
    // The fields may come wrapped in "content" or stand at the top level of data.
    const nlohmann::json content = data.contains("content") && data["content"].is_object() ? data["content"] : data;
    const auto p = library_.updatePhoto(call.session.userId, photoId, content);
    if (!p)
        return GalleryGate::replyCode(x, call.session.security, kCodeFileNotFound, "no such photo");
    x.result = "photo updated";
    GalleryGate::reply(x, call.session.security, {{"code", 0}, {"data", {{"content", PhotoLibrary::photoJson(*p)}}}});
}

void GalleryService::thumbnails(Exchange& x, const GalleryCall& call)
{
    int64_t width = 0, height = 0;
    const auto w = call.items.find("width"), h = call.items.find("height"), ids = call.items.find("ids");
    // All three items are required and the sizes must be integers. Their range is not checked
    // here; thumbnailImage clamps them when the URL is fetched.
    if (w == call.items.end() || h == call.items.end() || ids == call.items.end() || !toInt64(w->second, width)
        || !toInt64(h->second, height))
        return GalleryGate::replyCode(x, call.session.security, kCodeBadRequest, "bad thumbnail request");
    nlohmann::json content = nlohmann::json::object();
    std::stringstream list(ids->second);
    std::string id;
    int count = 0;
    // At most 1000 ids are looked at. Empty or non-numeric ids are skipped, a repeated id
    // overwrites its own key, and an id with no photo gets isUrl false.
    while (std::getline(list, id, ',') && count++ < 1000) {
        int64_t photoId = 0;
        if (id.empty() || !toInt64(id, photoId))
            continue;
        if (library_.photo(call.session.userId, photoId))
            content[std::to_string(photoId)] = {
                {"isUrl", true}, {"data", thumbnailUrl(x.base, photoId, static_cast<int>(width), static_cast<int>(height))}};
        else
            content[std::to_string(photoId)] = {{"isUrl", false}, {"data", ""}};
    }
    GalleryGate::reply(x, call.session.security, {{"code", 0}, {"data", {{"content", content}}}});
}

void GalleryService::relocation(Exchange& x, const GalleryCall& call)
{
    nlohmann::json data;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // relocation_ is copied under the lock, and the encrypted reply is written outside it.
        data = relocation_;
    }
    GalleryGate::reply(x, call.session.security, {{"code", 0}, {"data", data}});
}

std::string GalleryService::thumbToken(int64_t photoId) const
{
    // The token is the first 32 hex characters of an HMAC over "thumb:<id>". Width and height are
    // not covered, so one token serves every size.
    return hexEncode(hmacSha256(thumbKey_, "thumb:" + std::to_string(photoId))).substr(0, 32);
}

std::string GalleryService::thumbnailUrl(const std::string& base, int64_t photoId, int width, int height) const
{
    return base + "/thumb/" + std::to_string(photoId) + "?w=" + std::to_string(width) + "&h=" + std::to_string(height)
        + "&t=" + thumbToken(photoId);
}

void GalleryService::thumbnailImage(Exchange& x, int64_t photoId)
{
    // The token is checked before any lookup, and a wrong token and a missing photo both get 404.
    if (!constantTimeEquals(x.item(x.query, "t"), thumbToken(photoId)))
        return x.replyStatus(404, "bad thumbnail token");
    std::optional<Photo> photo;
    // The thumbnail URL names no user, so the photo is searched for in every account until one has
    // it.
    for (const auto& account : accounts_.all())
        if ((photo = library_.photo(account.userId, photoId)))
            break;
    if (!photo)
        return x.replyStatus(404, "no such photo");
    int64_t w = 200, h = 200;
    // The return value is ignored. When stoll throws, 200 stays; a partial number such as "64px"
    // still leaves 64.
    toInt64(x.item(x.query, "w"), w);
    toInt64(x.item(x.query, "h"), h);
    // Sizes are clamped into 16..1024, so 5 becomes 16 and 4000 becomes 1024.
    w = std::min<int64_t>(std::max<int64_t>(w, 16), 1024);
    h = std::min<int64_t>(std::max<int64_t>(h, 16), 1024);
    // The cache file is named per photo and clamped size, so each size requested is cached
    // separately.
    const fs::path cache = library_.dataDir() + "/thumbs/" + std::to_string(photoId) + "-" + std::to_string(w) + "x"
        + std::to_string(h) + ".jpg";
    std::ifstream cached(cache, std::ios::binary);
    if (cached) {
        std::stringstream bytes;
        bytes << cached.rdbuf();
        return x.replyText(200, bytes.str(), "image/jpeg");
    }
    RgbImage image;
    std::string bytes;
    // Only types containing "jpeg" are decoded. Other types, unreadable bytes and failed decodes
    // all fall back to the placeholder.
    const bool jpeg = photo->mimeType.find("jpeg") != std::string::npos;
    if (!(jpeg && library_.readPhoto(*photo, 0, photo->size, bytes)
          && decodeJpeg(bytes, static_cast<int>(w), static_cast<int>(h), image)))
        image = placeholder(photo->type == "video");
    // The thumbnail is scaled to fit the clamped size and encoded at quality 80.
    const std::string thumb = encodeJpeg(scaleToFit(image, static_cast<int>(w), static_cast<int>(h)), 80);
    std::error_code ec;
    fs::create_directories(cache.parent_path(), ec);
    // Written aside and renamed, so a concurrent request never reads half a file.
    const fs::path tmp = cache.string() + "." + randomHex(4);
    std::ofstream(tmp, std::ios::binary).write(thumb.data(), static_cast<std::streamsize>(thumb.size()));
    // A failed rename only sets ec; the thumbnail is still sent, it just is not cached.
    fs::rename(tmp, cache, ec);
    x.replyText(200, thumb, "image/jpeg");
}

} // namespace LocalService
