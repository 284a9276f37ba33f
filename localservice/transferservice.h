#pragma once
// Block storage: the upload query, block upload to the storage node, the
// commit that assembles and checks the file, the download query and block
// download. Every file gets its own RC4 key per query; blocks travel
// enciphered with it and are checked by CRC-32, SHA-1 and MD5 on arrival.
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "exchange.h"
#include "photolibrary.h"

namespace LocalService {

class AccountStore;
class GalleryGate;
struct GalleryCall;

class TransferService {
public:
    TransferService(GalleryGate& gate, PhotoLibrary& library, AccountStore& accounts);
    ~TransferService();

    bool handle(Exchange& x);
    // Storage node requests carry no cookies: their upload or download names
    // the user and the key that faults answer with.
    void identify(Exchange& x) const;

private:
    struct Upload {
        std::string id;
        int64_t userId = 0;
        std::string security;
        int64_t albumId = 0;
        int64_t photoId = 0;
        nlohmann::json content;
        std::vector<BlockDigest> blocks;
        std::string key;
        std::map<std::string, size_t> blockMetas;  // block_meta -> index
        std::map<std::string, size_t> commitMetas; // commit_meta -> index
        std::vector<std::string> blockFiles;       // an uploaded block's file
        std::vector<std::optional<BlockSource>> existing;
        bool committing = false;
        std::time_t created = 0;
    };
    struct Download {
        int64_t userId = 0;
        std::string security;
        int64_t photoId = 0;
        std::string key;
    };

    void uploadQuery(Exchange& x, const GalleryCall& call);
    void uploadBlock(Exchange& x);
    void commit(Exchange& x, const GalleryCall& call, int64_t contentId);
    void downloadQuery(Exchange& x, const GalleryCall& call, int64_t photoId);
    void downloadBlock(Exchange& x);
    // Joins the blocks in order into one file, returning its SHA-1; empty on failure.
    std::string assemble(const Upload& upload, const std::string& target) const;
    void dropUpload(const std::string& fileMeta);
    std::string uploadDir(const std::string& id) const;

    GalleryGate& gate_;
    PhotoLibrary& library_;
    AccountStore& accounts_;
    mutable std::mutex mutex_;
    std::map<std::string, Upload> uploads_;     // by file_meta
    std::map<std::string, Download> downloads_; // by token
};

} // namespace LocalService
