/*
 * Keeps every user's albums and photos in memory and mirrors them on disk under the data folder.
 * Each user has an albums.json, and each album has an append-only photos-<album>.jsonl log of
 * "add" and "update" records. Photo bytes sit in blob files, one per uploaded photo or one pack
 * shared by a generated album. load replays all of this at start. Each add stores the bytes first
 * and then appends the log record. One mutex guards the maps and counters. blocks_ indexes every
 * block by sha1 and size, so findBlock can locate a block in any photo's blob.
 */
#include "photolibrary.h"

#include "httpforms.h"
#include "servicecrypto.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace LocalService {

namespace {

// Wall-clock milliseconds, used for creation times, tags and dateModified.
int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Creates the parent folders, writes path + ".tmp" and renames it over path. It returns false when
// the write or the rename fails.
bool writeFileAtomically(const fs::path& path, const std::string& bytes)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out.good())
            return false;
    }
    fs::rename(tmp, path, ec);
    return !ec;
}

} // namespace

PhotoLibrary::PhotoLibrary(std::string dataDir) : dataDir_(std::move(dataDir)) {}

std::string PhotoLibrary::userDir(int64_t userId) const
{
    return dataDir_ + "/library/" + std::to_string(userId);
}

// This is the reply shape of a photo: albumId goes out as "groupId", and the last two fields are
// fixed values.
nlohmann::json PhotoLibrary::photoJson(const Photo& p)
{
    return {{"id", p.id},
            {"groupId", p.albumId},
            {"size", p.size},
            {"dateModified", p.dateModified},
            {"dateTaken", p.dateTaken},
            {"tag", p.tag},
            {"status", p.status},
            {"fileName", p.fileName},
            {"title", p.title},
            {"sha1", p.sha1},
            {"description", p.description},
            {"mimeType", p.mimeType},
            {"type", p.type},
            {"dorvanPath", ""},
            {"isUbiImage", false}};
}

// Adds the owner, the blob location and the block list, which replies never carry. fromStoredJson
// reads this back.
nlohmann::json PhotoLibrary::storedJson(const Photo& p)
{
    nlohmann::json j = photoJson(p);
    j["userId"] = p.userId;
    j["blob"] = p.blob;
    j["blobOffset"] = p.blobOffset;
    nlohmann::json blocks = nlohmann::json::array();
    for (const auto& b : p.blocks)
        blocks.push_back({{"sha1", b.sha1}, {"md5", b.md5}, {"size", b.size}});
    j["blocks"] = blocks;
    return j;
}

// Missing fields take defaults: 0, empty text, status "normal", type "image".
Photo PhotoLibrary::fromStoredJson(const nlohmann::json& j)
{
    Photo p;
    p.id = j.value("id", int64_t(0));
    p.albumId = j.value("groupId", int64_t(0));
    p.userId = j.value("userId", int64_t(0));
    p.size = j.value("size", int64_t(0));
    p.dateModified = j.value("dateModified", int64_t(0));
    p.dateTaken = j.value("dateTaken", int64_t(0));
    p.tag = j.value("tag", int64_t(0));
    p.status = j.value("status", std::string("normal"));
    p.fileName = j.value("fileName", std::string());
    p.title = j.value("title", std::string());
    p.sha1 = j.value("sha1", std::string());
    p.description = j.value("description", std::string());
    p.mimeType = j.value("mimeType", std::string());
    p.type = j.value("type", std::string("image"));
    p.blob = j.value("blob", std::string());
    p.blobOffset = j.value("blobOffset", int64_t(0));
    if (j.contains("blocks") && j["blocks"].is_array())
        for (const auto& b : j["blocks"])
            p.blocks.push_back({b.value("sha1", std::string()), b.value("md5", std::string()),
                                b.value("size", int64_t(0))});
    return p;
}

// A missing library folder means an empty library, not an error.
bool PhotoLibrary::load(std::string& error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const fs::path root = dataDir_ + "/library";
    std::error_code ec;
    if (!fs::exists(root, ec))
        return true;
    for (const auto& userEntry : fs::directory_iterator(root, ec)) {
        // A folder whose name does not read as a positive number (atoll gives 0) is skipped.
        const int64_t userId = std::atoll(userEntry.path().filename().c_str());
        if (userId <= 0)
            continue;
        std::ifstream in(userEntry.path() / "albums.json", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        nlohmann::json albums;
        // Album text that does not parse as an array fails the whole load.
        if (!parseJson(text.str(), albums) || !albums.is_array()) {
            error = "unreadable album list of user " + std::to_string(userId);
            return false;
        }
        User& user = users_[userId];
        for (const auto& a : albums) {
            Album album;
            album.id = a.value("id", int64_t(0));
            album.userId = userId;
            album.createTime = a.value("createTime", int64_t(0));
            album.name = a.value("name", std::string());
            album.description = a.value("description", std::string());
            album.ckey = a.value("ckey", std::string());
            user.albums[album.id] = album;
            nextAlbumId_ = std::max(nextAlbumId_, album.id + 1);
            // lastTag_ is raised past every creation time and every tag, so tags given later are
            // larger than all the loaded ones.
            lastTag_ = std::max(lastTag_, album.createTime);
        }
        for (auto& [albumId, album] : user.albums) {
            std::ifstream log(userEntry.path() / ("photos-" + std::to_string(albumId) + ".jsonl"), std::ios::binary);
            std::string line;
            while (std::getline(log, line)) {
                nlohmann::json j;
                if (!parseJson(line, j) || !j.is_object())
                    continue; // a line cut short by a crash: the photo was never confirmed
                Photo p = fromStoredJson(j);
                // An update record replaces the whole stored photo only when its add came earlier
                // in this log. It never changes album membership, totals or the block index.
                if (j.value("op", std::string()) == "update") {
                    const auto it = photos_.find(p.id);
                    if (it != photos_.end())
                        it->second = p;
                    continue;
                }
                // Photos join their album in log order, so listings show them in the order they
                // were added.
                album.photos.push_back(p.id);
                album.totalSize += p.size;
                album.lastAdded = std::max(album.lastAdded, p.tag);
                nextPhotoId_ = std::max(nextPhotoId_, p.id + 1);
                lastTag_ = std::max(lastTag_, p.tag);
                indexPhoto(p);
                photos_[p.id] = std::move(p);
            }
        }
    }
    return true;
}

// A photo's blocks lie back to back from blobOffset: with blobOffset 1000 and blocks of 4 and 6
// bytes, they are read at 1000 and 1004. emplace keeps the first source for a repeated sha1:size
// key.
void PhotoLibrary::indexPhoto(const Photo& p)
{
    int64_t offset = p.blobOffset;
    for (const auto& b : p.blocks) {
        blocks_.emplace(b.sha1 + ":" + std::to_string(b.size), BlockSource{dataDir_ + "/" + p.blob, offset, b.size, b.md5});
        offset += b.size;
    }
}

// Callers hold the mutex. A failed write is ignored.
void PhotoLibrary::saveAlbums(int64_t userId) const
{
    nlohmann::json list = nlohmann::json::array();
    const auto user = users_.find(userId);
    if (user != users_.end())
        for (const auto& [id, a] : user->second.albums)
            list.push_back({{"id", a.id}, {"createTime", a.createTime}, {"name", a.name},
                            {"description", a.description}, {"ckey", a.ckey}});
    writeFileAtomically(userDir(userId) + "/albums.json", list.dump(1) + "\n");
}

// Appends one record to the log of the photo's own album. Callers hold the mutex.
void PhotoLibrary::appendLog(const Photo& p, const char* op) const
{
    nlohmann::json j = storedJson(p);
    j["op"] = op;
    std::ofstream out(userDir(p.userId) + "/photos-" + std::to_string(p.albumId) + ".jsonl",
                      std::ios::binary | std::ios::app);
    out << compactJson(j) << '\n';
}

// Does anything only for a user with no albums yet. It then makes the two standard albums with no
// photos and saves them.
void PhotoLibrary::ensureUser(int64_t userId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    User& user = users_[userId];
    if (!user.albums.empty())
        return;
    const int64_t now = nowMs();
    // Album ids 1 and 2 are the camera roll and the screenshots of every account.
    user.albums[1] = Album{1, userId, now, "Camera", "", "", {}, 0, 0};
    user.albums[2] = Album{2, userId, now, "Screenshots", "", "", {}, 0, 0};
    std::error_code ec;
    fs::create_directories(userDir(userId), ec);
    saveAlbums(userId);
}

// lastUpdateTime is the later of the creation time and the newest tag. latest takes up to three
// photos from the end of the list, newest first.
AlbumView PhotoLibrary::viewOf(const Album& a) const
{
    AlbumView v;
    v.id = a.id;
    v.userId = a.userId;
    v.createTime = a.createTime;
    v.lastUpdateTime = std::max(a.createTime, a.lastAdded);
    v.name = a.name;
    v.description = a.description;
    v.count = static_cast<int64_t>(a.photos.size());
    v.totalSize = a.totalSize;
    for (auto it = a.photos.rbegin(); it != a.photos.rend() && v.latest.size() < 3; ++it)
        v.latest.push_back(photos_.at(*it));
    return v;
}

std::vector<AlbumView> PhotoLibrary::albums(int64_t userId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<AlbumView> out;
    const auto user = users_.find(userId);
    if (user != users_.end())
        for (const auto& [id, a] : user->second.albums)
            out.push_back(viewOf(a));
    return out;
}

std::optional<AlbumView> PhotoLibrary::album(int64_t userId, int64_t albumId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto user = users_.find(userId);
    if (user == users_.end() || !user->second.albums.count(albumId))
        return std::nullopt;
    return viewOf(user->second.albums.at(albumId));
}

// A non-empty ckey already used by one of the user's albums returns that album, so repeating a
// create does not make a second one. An empty ckey creates a new album every time.
AlbumView PhotoLibrary::createAlbum(int64_t userId, const std::string& name, const std::string& ckey, int64_t now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    User& user = users_[userId];
    if (!ckey.empty())
        for (const auto& [id, a] : user.albums)
            if (a.ckey == ckey)
                return viewOf(a);
    Album a{nextAlbumId_++, userId, now, name, "", ckey, {}, 0, 0};
    user.albums[a.id] = a;
    std::error_code ec;
    fs::create_directories(userDir(userId), ec);
    saveAlbums(userId);
    return viewOf(a);
}

// The offset is clamped to the range from 0 to total. Example: 5 photos, offset 3, limit 10 gives
// entries 3 and 4 with lastPage true. Returns false for an unknown album.
bool PhotoLibrary::photoPage(int64_t userId, int64_t albumId, int64_t offset, int64_t limit,
                             std::vector<Photo>& page, bool& lastPage) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto user = users_.find(userId);
    if (user == users_.end() || !user->second.albums.count(albumId))
        return false;
    const auto& ids = user->second.albums.at(albumId).photos;
    const int64_t total = static_cast<int64_t>(ids.size());
    offset = std::min(std::max<int64_t>(offset, 0), total);
    const int64_t end = std::min(total, offset + limit);
    page.clear();
    for (int64_t i = offset; i < end; ++i)
        page.push_back(photos_.at(ids[static_cast<size_t>(i)]));
    lastPage = end >= total;
    return true;
}

// A photo id owned by another user reads as absent.
std::optional<Photo> PhotoLibrary::photo(int64_t userId, int64_t photoId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = photos_.find(photoId);
    if (it == photos_.end() || it->second.userId != userId)
        return std::nullopt;
    return it->second;
}

// Scans the album in order and returns the first photo with that digest.
std::optional<Photo> PhotoLibrary::photoBySha1(int64_t userId, int64_t albumId, const std::string& sha1) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto user = users_.find(userId);
    if (user == users_.end() || !user->second.albums.count(albumId))
        return std::nullopt;
    for (int64_t id : user->second.albums.at(albumId).photos)
        if (photos_.at(id).sha1 == sha1)
            return photos_.at(id);
    return std::nullopt;
}

// An empty fileName is ignored. dateModified moves on, and an update record is appended, even when
// nothing changed.
std::optional<Photo> PhotoLibrary::updatePhoto(int64_t userId, int64_t photoId, const nlohmann::json& content)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = photos_.find(photoId);
    if (it == photos_.end() || it->second.userId != userId)
        return std::nullopt;
    Photo& p = it->second;
    // Only the describing texts can change; the bytes and their digests cannot.
    if (content.contains("title") && content["title"].is_string())
        p.title = content["title"];
    if (content.contains("description") && content["description"].is_string())
        p.description = content["description"];
    if (content.contains("fileName") && content["fileName"].is_string() && !content["fileName"].get<std::string>().empty())
        p.fileName = content["fileName"];
    p.dateModified = nowMs();
    appendLog(p, "update");
    return p;
}

// Sums the sizes stored with each photo, not the bytes their blocks hold.
int64_t PhotoLibrary::usedBytes(int64_t userId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t used = 0;
    const auto user = users_.find(userId);
    if (user != users_.end())
        for (const auto& [id, a] : user->second.albums)
            used += a.totalSize;
    return used;
}

// An id reserved for an add that then fails is never reused.
int64_t PhotoLibrary::reservePhotoId()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return nextPhotoId_++;
}

bool PhotoLibrary::addPhotoFromFile(Photo p, const std::string& file, std::string& error)
{
    char shard[8];
    // The shard is the id's low byte in two hex digits: id 300 goes to "blobs/2c/300.bin".
    std::snprintf(shard, sizeof shard, "%02x", static_cast<unsigned>(p.id & 0xFF));
    p.blob = std::string("blobs/") + shard + "/" + std::to_string(p.id) + ".bin";
    p.blobOffset = 0;
    std::error_code ec;
    fs::create_directories(dataDir_ + "/blobs/" + shard, ec);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto user = users_.find(p.userId);
    if (user == users_.end() || !user->second.albums.count(p.albumId)) {
        error = "album is gone";
        return false;
    }
    // The caller's file is moved, not copied. If the rename fails, nothing in memory or in the log
    // changes.
    fs::rename(file, dataDir_ + "/" + p.blob, ec);
    if (ec) {
        error = "cannot store the file: " + ec.message();
        return false;
    }
    // Tags strictly increase even within one millisecond: with lastTag_ 5000 and now 5000, the tag
    // is 5001.
    lastTag_ = std::max(lastTag_ + 1, nowMs());
    p.tag = lastTag_;
    Album& album = user->second.albums.at(p.albumId);
    album.photos.push_back(p.id);
    album.totalSize += p.size;
    album.lastAdded = p.tag;
    // Keeps later reservations above an id that was not reserved here.
    nextPhotoId_ = std::max(nextPhotoId_, p.id + 1);
    indexPhoto(p);
    appendLog(p, "add");
    photos_[p.id] = std::move(p);
    return true;
}

// Size, digest and blocks come from the bytes themselves. Any storage failure throws
// std::runtime_error. The photo returned is the stored copy, which carries its tag and blob.
Photo PhotoLibrary::addPhotoBytes(Photo p, const std::string& bytes)
{
    p.id = reservePhotoId();
    p.size = static_cast<int64_t>(bytes.size());
    p.sha1 = sha1Hex(bytes);
    p.blocks = blockDigests(bytes);
    const std::string tmp = dataDir_ + "/blobs/incoming-" + std::to_string(p.id);
    std::string error;
    if (!writeFileAtomically(tmp, bytes) || !addPhotoFromFile(p, tmp, error))
        throw std::runtime_error("cannot store photo " + p.fileName + ": " + error);
    return *photo(p.userId, p.id);
}

// Stores all photos in one pack blob, each as a single block covering its whole bytes, with
// offsets following one another. The user and album must exist (at throws otherwise), and contents
// needs an entry for every photo. The blob is named after the first photo's id.
void PhotoLibrary::addPhotoPack(int64_t userId, int64_t albumId, std::vector<Photo> photos,
                                const std::vector<std::string>& contents)
{
    std::string pack;
    size_t total = 0;
    for (const auto& c : contents)
        total += c.size();
    pack.reserve(total);
    std::lock_guard<std::mutex> lock(mutex_);
    Album& album = users_.at(userId).albums.at(albumId);
    const std::string blob = "blobs/pack-" + std::to_string(albumId) + "-" + std::to_string(nextPhotoId_) + ".bin";
    std::ostringstream log;
    for (size_t i = 0; i < photos.size(); ++i) {
        Photo& p = photos[i];
        const std::string& bytes = contents[i];
        p.id = nextPhotoId_++;
        p.userId = userId;
        p.albumId = albumId;
        p.size = static_cast<int64_t>(bytes.size());
        p.sha1 = sha1Hex(bytes);
        p.blocks = {{p.sha1, md5Hex(bytes), p.size}};
        p.blob = blob;
        p.blobOffset = static_cast<int64_t>(pack.size());
        lastTag_ = std::max(lastTag_ + 1, nowMs());
        p.tag = lastTag_;
        pack += bytes;
        album.photos.push_back(p.id);
        album.totalSize += p.size;
        album.lastAdded = p.tag;
        indexPhoto(p);
        nlohmann::json j = storedJson(p);
        j["op"] = "add";
        log << compactJson(j) << '\n';
        photos_[p.id] = std::move(p);
    }
    // Memory is updated first, then the pack is written, then all records are appended at once.
    // Write failures are ignored.
    writeFileAtomically(dataDir_ + "/" + blob, pack);
    std::ofstream out(userDir(userId) + "/photos-" + std::to_string(albumId) + ".jsonl", std::ios::binary | std::ios::app);
    out << log.str();
}

std::optional<BlockSource> PhotoLibrary::findBlock(const std::string& sha1, int64_t size) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = blocks_.find(sha1 + ":" + std::to_string(size));
    if (it == blocks_.end())
        return std::nullopt;
    return it->second;
}

bool PhotoLibrary::readPhoto(const Photo& p, int64_t offset, int64_t length, std::string& out) const
{
    // The bytes held are what the blocks hold: a declared size may differ.
    int64_t held = 0;
    for (const auto& b : p.blocks)
        held += b.size;
    // Blocks of 4 and 6 bytes hold 10, so offset 8 with length 3 is refused even when the stored
    // size says more.
    if (offset < 0 || length < 0 || offset + length > held)
        return false;
    std::ifstream in(dataDir_ + "/" + p.blob, std::ios::binary);
    if (!in)
        return false;
    in.seekg(p.blobOffset + offset);
    out.assign(static_cast<size_t>(length), '\0');
    in.read(&out[0], length);
    // A short read, such as from a blob cut short, returns false.
    return in.gcount() == length;
}

// Splits the bytes into kBlockSize pieces, the last one possibly shorter. Empty bytes give no
// blocks.
std::vector<BlockDigest> PhotoLibrary::blockDigests(const std::string& bytes)
{
    std::vector<BlockDigest> blocks;
    for (size_t offset = 0; offset < bytes.size(); offset += kBlockSize) {
        const std::string block = bytes.substr(offset, kBlockSize);
        blocks.push_back({sha1Hex(block), md5Hex(block), static_cast<int64_t>(block.size())});
    }
    return blocks;
}

} // namespace LocalService
