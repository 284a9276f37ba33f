#pragma once
// The albums and photos of every account. The model lives in memory; the
// photos' bytes stay on disk in the data folder ("blobs/", either one file
// per photo or one pack file per generated album), and every change is
// appended to a small per-album log so that a restart finds it again. A
// block index (SHA-1 and size of each 4 MiB block) lets uploads skip blocks
// the store already holds.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace LocalService {

constexpr int64_t kBlockSize = 4194304;

struct BlockDigest {
    std::string sha1; // lower case
    std::string md5;  // lower case; empty when unknown
    int64_t size = 0;
};

struct Photo {
    int64_t id = 0;
    int64_t albumId = 0;
    int64_t userId = 0;
    int64_t size = 0;
    int64_t dateTaken = 0;
    int64_t dateModified = 0;
    int64_t tag = 0; // time it was added, in ms
    std::string fileName;
    std::string title;
    std::string description;
    std::string mimeType;
    std::string type; // "image" or "video"
    std::string sha1; // lower case
    std::string status = "normal";
    std::string blob; // relative to the data folder
    int64_t blobOffset = 0;
    std::vector<BlockDigest> blocks;
};

struct AlbumView {
    int64_t id = 0;
    int64_t userId = 0;
    int64_t createTime = 0;
    int64_t lastUpdateTime = 0;
    std::string name;
    std::string description;
    int64_t count = 0;
    int64_t totalSize = 0;
    std::vector<Photo> latest; // up to three, newest first
};

struct BlockSource {
    std::string file; // absolute
    int64_t offset = 0;
    int64_t size = 0;
    std::string md5;
};

class PhotoLibrary {
public:
    explicit PhotoLibrary(std::string dataDir);

    bool load(std::string& error);
    const std::string& dataDir() const { return dataDir_; }

    // Gives the user the two albums every account has ("Camera" and "Screenshots").
    void ensureUser(int64_t userId);

    std::vector<AlbumView> albums(int64_t userId) const;
    std::optional<AlbumView> album(int64_t userId, int64_t albumId) const;
    // The same ckey names the same creation: a repeated request gets the album it made.
    AlbumView createAlbum(int64_t userId, const std::string& name, const std::string& ckey, int64_t now);

    // False when the user has no such album.
    bool photoPage(int64_t userId, int64_t albumId, int64_t offset, int64_t limit, std::vector<Photo>& page,
                   bool& lastPage) const;
    std::optional<Photo> photo(int64_t userId, int64_t photoId) const;
    std::optional<Photo> photoBySha1(int64_t userId, int64_t albumId, const std::string& sha1) const;
    std::optional<Photo> updatePhoto(int64_t userId, int64_t photoId, const nlohmann::json& content);
    int64_t usedBytes(int64_t userId) const;

    int64_t reservePhotoId();
    // Records a photo whose bytes are in `file` (moved into the store).
    bool addPhotoFromFile(Photo photo, const std::string& file, std::string& error);
    // Records a photo from bytes in memory (the demo set); fills digests and id.
    Photo addPhotoBytes(Photo photo, const std::string& bytes);
    // Records many small photos at once, their bytes laid end to end in one pack file.
    void addPhotoPack(int64_t userId, int64_t albumId, std::vector<Photo> photos,
                      const std::vector<std::string>& contents);

    std::optional<BlockSource> findBlock(const std::string& sha1, int64_t size) const;
    // Reads part of a photo's bytes; false when the store cannot deliver them.
    bool readPhoto(const Photo& photo, int64_t offset, int64_t length, std::string& out) const;

    static std::vector<BlockDigest> blockDigests(const std::string& bytes);
    // The photo as a gallery reply lists it.
    static nlohmann::json photoJson(const Photo& photo);

private:
    struct Album {
        int64_t id = 0;
        int64_t userId = 0;
        int64_t createTime = 0;
        std::string name;
        std::string description;
        std::string ckey;
        std::vector<int64_t> photos;
        int64_t totalSize = 0;
        int64_t lastAdded = 0;
    };
    struct User {
        std::map<int64_t, Album> albums;
    };

    AlbumView viewOf(const Album& album) const;
    void indexPhoto(const Photo& photo);
    void saveAlbums(int64_t userId) const;
    void appendLog(const Photo& photo, const char* op) const;
    std::string userDir(int64_t userId) const;
    static nlohmann::json storedJson(const Photo& photo);
    static Photo fromStoredJson(const nlohmann::json& json);

    const std::string dataDir_;
    mutable std::mutex mutex_;
    std::map<int64_t, User> users_;
    std::unordered_map<int64_t, Photo> photos_;
    std::unordered_map<std::string, BlockSource> blocks_;
    int64_t nextPhotoId_ = 100000001;
    int64_t nextAlbumId_ = 1001;
    int64_t lastTag_ = 0;
};

} // namespace LocalService
