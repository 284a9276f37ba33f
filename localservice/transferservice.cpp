/*
 * Handles the gallery's file transfer in two flows. For upload, an upload query checks the file
 * and its block list, reserves a photo id and records an Upload under a file meta. The client then
 * posts each missing block to the node path, and commit assembles the blocks, checks the whole
 * file's digest and adds the photo to the library. For download, a download query records a
 * Download under a random token and lists block URLs, and each block fetch returns one block
 * encrypted with that download's key. uploads_ and downloads_ are shared under mutex_. identify
 * runs before handle so block requests carry the owner's user id and security.
 */
#include "transferservice.h"

#include "accountstore.h"
#include "gallerygate.h"
#include "loosesizes.h"
#include "servicecrypto.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;

namespace LocalService {

namespace {

// Six hours in seconds (21600). Older uploads are swept out each time a new upload is recorded.
constexpr std::time_t kUploadLifetime = 6 * 3600;

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool isHex40(const std::string& s)
{
    return s.size() == 40 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// Answers a storage node request: plain JSON, as a node replies.
void nodeReply(Exchange& x, const nlohmann::json& body, const std::string& why)
{
    // Node replies are plain JSON, without the sign-in marker and without the gallery reply path.
    x.replyText(200, compactJson(body), "application/json");
    x.result = why;
}

} // namespace

TransferService::TransferService(GalleryGate& gate, PhotoLibrary& library, AccountStore& accounts)
    : gate_(gate), library_(library), accounts_(accounts)
{
    std::error_code ec;
    // The uploads directory is wiped at construction while uploads_ is still empty, so no recorded
    // upload can point at files left by an earlier run.
    fs::remove_all(library_.dataDir() + "/uploads", ec); // blocks of uploads a previous run never committed
}

TransferService::~TransferService() = default;

std::string TransferService::uploadDir(const std::string& id) const
{
    return library_.dataDir() + "/uploads/" + id;
}

void TransferService::identify(Exchange& x) const
{
    // A block URL with its token in the path is served (and met by fault
    // rules) as the query form; the journal shows the token's length only.
    static const std::regex tokenPath("^/kss/dl/([0-9a-f]{1,64})/([0-9]{1,9})$");
    std::smatch m;
    if (std::regex_match(x.routePath, m, tokenPath)) {
        x.query["t"] = m[1].str();
        x.query["i"] = m[2].str();
        x.path = "/kss/dl/(len=" + std::to_string(m[1].length()) + ")/" + m[2].str();
        // Rewriting the route lets handle dispatch this request to downloadBlock like the query
        // form.
        x.routePath = "/kss/download_block";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the two block routes get an owner. An unknown file meta or token leaves userId and
    // security unset.
    if (x.routePath == "/kss/upload_block_chunk") {
        const auto it = uploads_.find(x.item(x.query, "file_meta"));
        if (it != uploads_.end()) {
            x.userId = it->second.userId;
            x.security = it->second.security;
        }
    } else if (x.routePath == "/kss/download_block") {
        const auto it = downloads_.find(x.item(x.query, "t"));
        if (it != downloads_.end()) {
            x.userId = it->second.userId;
            x.security = it->second.security;
        }
    }
}

bool TransferService::handle(Exchange& x)
{
    // Group 1 is the user id and group 3 the photo id. A POST to ".../user/7/full" starts an
    // upload. A POST to ".../user/7/full/9/storage" commits, and a GET to it lists a download.
    static const std::regex storage("^/vls/gallery/v3/user/([0-9]{1,18})/full(/([0-9]{1,18})/storage)?$");
    if (x.method == "POST" && x.routePath == "/kss/upload_block_chunk") {
        uploadBlock(x);
        return true;
    }
    if (x.method == "GET" && x.routePath == "/kss/download_block") {
        downloadBlock(x);
        return true;
    }
    std::smatch m;
    if (!std::regex_match(x.routePath, m, storage))
        return false;
    const bool withId = m[2].matched;
    // A GET without a photo id is not handled here and returns false.
    if (!((x.method == "POST") || (x.method == "GET" && withId)))
        return false;
    GalleryCall call;
    // Once the path matched, a failed gate_.open still counts as handled and no transfer step
    // runs.
    if (!gate_.open(x, std::stoll(m[1]), call))
        return true;
    if (!withId)
        uploadQuery(x, call);
    else if (x.method == "POST")
        commit(x, call, std::stoll(m[3]));
    else
        downloadQuery(x, call, std::stoll(m[3]));
    return true;
}

void TransferService::uploadQuery(Exchange& x, const GalleryCall& call)
{
    const std::string& security = call.session.security;
    const auto ph = call.items.find("vaelstor_ph");
    // The "vaelstor_ph" item must equal the session's ph value.
    if (ph == call.items.end() || !constantTimeEquals(ph->second, call.session.ph))
        return GalleryGate::replyCode(x, security, kCodeBadRequest, "wrong ph");
    nlohmann::json data;
    const auto item = call.items.find("data");
    // data is known to be an object here, so operator[] on a missing member yields null, and that
    // fails the type checks.
    if (item == call.items.end() || !parseJson(item->second, data) || !data.is_object() || !data["content"].is_object()
        || !data["block_infos"].is_array())
        return GalleryGate::replyCode(x, security, kCodeBadRequest, "bad upload data");
    const nlohmann::json content = data["content"];
    const int64_t albumId = content.value("groupId", int64_t(0));
    const int64_t size = content.value("size", int64_t(-1));
    // The file digest is lower-cased here, and the block digests are lower-cased below. Hex case
    // therefore never decides a match.
    const std::string sha1 = lower(content.value("sha1", std::string()));
    if (content.value("fileName", std::string()).empty() || size < 0 || !isHex40(sha1))
        return GalleryGate::replyCode(x, security, kCodeBadRequest, "bad file description");
    // The blocks must cut the declared size into 4 MiB pieces, in order.
    std::vector<BlockDigest> blocks;
    int64_t sum = 0;
    for (const auto& b : data["block_infos"]) {
        BlockDigest d{lower(b.value("sha1", std::string())), lower(b.value("md5", std::string())),
                      b.value("size", int64_t(-1))};
        // Blocks may not exceed kBlockSize, and only the last may be shorter. Sizes kBlockSize,
        // kBlockSize, 100 pass; 100 followed by kBlockSize is rejected.
        if (!isHex40(d.sha1) || d.md5.size() != 32 || d.size <= 0 || d.size > kBlockSize
            || (!blocks.empty() && blocks.back().size != kBlockSize))
            return GalleryGate::replyCode(x, security, kCodeBadRequest, "bad block list");
        sum += d.size;
        blocks.push_back(d);
    }
    // The service itself takes such a file: its size stays as declared and
    // its blocks as they come, each checked by its digest.
    if (sum != size)
        x.warning = "declared size " + std::to_string(size) + " differs from the blocks' " + std::to_string(sum);
    const int64_t userId = call.session.userId;
    if (!library_.album(userId, albumId))
        return GalleryGate::replyCode(x, security, kCodeAlbumNotFound, "no such album");
    // A photo with the same sha1 in the album is answered as existing, and no upload is recorded.
    if (const auto existing = library_.photoBySha1(userId, albumId, sha1)) {
        x.result = "file exists";
        return GalleryGate::reply(x, security, {{"code", 0}, {"data", {{"fileExists", true}, {"isDuplicated", false},
                                                                        {"content", PhotoLibrary::photoJson(*existing)}}}});
    }
    const auto account = accounts_.byId(userId);
    // The quota check adds the declared size, not the blocks' sum, to the bytes already used.
    if (!account || library_.usedBytes(userId) + size > account->basicQuota)
        return GalleryGate::replyCode(x, security, kCodeSpaceFull, "space full");

    Upload up;
    up.id = randomHex(12);
    up.userId = userId;
    up.security = security;
    up.albumId = albumId;
    // The id is reserved now and returned to the client. commit accepts only this id as its
    // content id.
    up.photoId = library_.reservePhotoId();
    up.content = content;
    up.blocks = blocks;
    up.key = randomBytes(16);
    up.blockFiles.resize(blocks.size());
    up.existing.resize(blocks.size());
    up.created = std::time(nullptr);
    nlohmann::json metas = nlohmann::json::array();
    for (size_t i = 0; i < blocks.size(); ++i) {
        // For example, upload id "ab" gives the block meta "bmab-2" for block 2.
        const std::string blockMeta = "bm" + up.id + "-" + std::to_string(i);
        up.blockMetas[blockMeta] = i;
        nlohmann::json meta = {{"block_meta", blockMeta}, {"is_existed", 0}};
        const auto source = library_.findBlock(blocks[i].sha1, blocks[i].size);
        // A library block with the same sha1 and size is reused when its md5 is unknown or equal.
        // It gets a commit meta at once, and is_existed 1 tells the client to skip uploading it.
        if (source && (source->md5.empty() || source->md5 == blocks[i].md5)) {
            const std::string commitMeta = "cm" + randomHex(12);
            up.existing[i] = source;
            up.commitMetas[commitMeta] = i;
            meta["is_existed"] = 1;
            meta["commit_meta"] = commitMeta;
        }
        metas.push_back(meta);
    }
    const std::string fileMeta = "fm" + up.id;
    const int64_t photoId = up.photoId;
    const std::string key = up.key;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::time_t now = std::time(nullptr);
        // Expired uploads are removed under the same lock that inserts the new one.
        for (auto it = uploads_.begin(); it != uploads_.end();)
            it = now - it->second.created > kUploadLifetime ? uploads_.erase(it) : std::next(it);
        uploads_[fileMeta] = std::move(up);
    }
    x.result = "upload started";
    GalleryGate::reply(x, security,
                       {{"code", 0},
                        {"data",
                         {{"fileExists", false},
                          {"isDuplicated", false},
                          {"content", {{"id", photoId}}},
                          {"kss",
                           {{"node_urls", {x.base + "/kss"}},
                            {"file_meta", fileMeta},
                            {"block_metas", metas},
                            {"secure_key", hexEncode(key)}}}}}});
}

void TransferService::uploadBlock(Exchange& x)
{
    const std::string fileMeta = x.item(x.query, "file_meta");
    std::string key, dir;
    BlockDigest expected;
    size_t index = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = uploads_.find(fileMeta);
        if (it == uploads_.end())
            return nodeReply(x, {{"stat", "FILE_META_INVALID"}}, "unknown upload");
        const auto meta = it->second.blockMetas.find(x.item(x.query, "block_meta"));
        if (meta == it->second.blockMetas.end())
            return nodeReply(x, {{"stat", "BLOCK_META_INVALID"}}, "unknown block");
        index = meta->second;
        expected = it->second.blocks[index];
        key = it->second.key;
        dir = uploadDir(it->second.id);
    }
    // Only a whole block sent at chunk position 0 is accepted.
    if (x.item(x.query, "chunk_pos") != "0")
        return nodeReply(x, {{"stat", "CHUNK_POS_INVALID"}}, "bad chunk position");
    // The checksum covers the encrypted body as sent and is compared as the decimal text of a
    // signed CRC32.
    if (x.item(x.query, "body_sum") != std::to_string(crc32Signed(x.req.body)))
        return nodeReply(x, {{"stat", "BODY_SUM_MISMATCH"}}, "body sum mismatch");
    const std::string plain = rc4(key, x.req.body);
    // corruptDigest forces a mismatch even for a correct block.
    if (x.corruptDigest || static_cast<int64_t>(plain.size()) != expected.size || sha1Hex(plain) != expected.sha1
        || md5Hex(plain) != expected.md5)
        return nodeReply(x, {{"stat", "BLOCK_DIGEST_MISMATCH"}}, "block digest mismatch");
    std::error_code ec;
    fs::create_directories(dir, ec);
    const std::string file = dir + "/" + std::to_string(index);
    // The block is written to a randomly named temporary file and then renamed over the final
    // name, so a reader of the final path sees only a completely written block.
    const std::string tmp = file + "." + randomHex(4);
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(plain.data(), static_cast<std::streamsize>(plain.size()));
        if (!out.good()) {
            x.replyStatus(500, "cannot store block");
            return;
        }
    }
    fs::rename(tmp, file, ec);
    const std::string commitMeta = "cm" + randomHex(12);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The upload may have been dropped or expired while the block was being written. That case
        // is answered as gone.
        const auto it = uploads_.find(fileMeta);
        if (it == uploads_.end())
            return nodeReply(x, {{"stat", "FILE_META_INVALID"}}, "upload gone");
        it->second.blockFiles[index] = file;
        // Each upload of a block adds another commit meta for the same index. Naming two of them
        // in one commit counts that block twice and is refused.
        it->second.commitMetas[commitMeta] = index;
    }
    nodeReply(x, {{"stat", "BLOCK_COMPLETED"}, {"commit_meta", commitMeta}, {"block_meta", x.item(x.query, "block_meta")}},
              "block stored");
}

std::string TransferService::assemble(const Upload& up, const std::string& target) const
{
    Sha1Stream sha1;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < up.blocks.size(); ++i) {
        std::string bytes(static_cast<size_t>(up.blocks[i].size), '\0');
        std::ifstream in;
        // An uploaded block file takes precedence over a reused library block.
        if (!up.blockFiles[i].empty()) {
            in.open(up.blockFiles[i], std::ios::binary);
        } else if (up.existing[i]) {
            in.open(up.existing[i]->file, std::ios::binary);
            // A reused block is read from its library file starting at the recorded offset.
            in.seekg(up.existing[i]->offset);
        }
        in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
        // With neither source the stream never opens and the read fails. A short read also returns
        // an empty string, and commit treats that as a failure to assemble.
        if (!in || in.gcount() != static_cast<std::streamsize>(bytes.size()))
            return std::string();
        sha1.update(bytes);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    out.flush();
    // The result is the hex sha1 of all bytes written, or empty if the output stream failed.
    return out.good() ? sha1.finalHex() : std::string();
}

void TransferService::dropUpload(const std::string& fileMeta)
{
    std::string id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = uploads_.find(fileMeta);
        if (it == uploads_.end())
            return;
        id = it->second.id;
        // The entry is erased under the lock, and its directory is removed after the lock is
        // released.
        uploads_.erase(it);
    }
    std::error_code ec;
    fs::remove_all(uploadDir(id), ec);
}

void TransferService::commit(Exchange& x, const GalleryCall& call, int64_t contentId)
{
    const std::string& security = call.session.security;
    const auto ph = call.items.find("vaelstor_ph");
    const auto token = call.items.find("serviceToken");
    // A commit needs both the ph item and the serviceToken item to match the calling session.
    if (ph == call.items.end() || !constantTimeEquals(ph->second, call.session.ph) || token == call.items.end()
        || !constantTimeEquals(token->second, call.session.serviceToken))
        return GalleryGate::replyCode(x, security, kCodeBadRequest, "wrong ph or service token");
    nlohmann::json data;
    const auto item = call.items.find("data");
    if (item == call.items.end() || !parseJson(item->second, data) || !data.is_object() || !data["kss"].is_object()
        || !data["kss"]["commit_metas"].is_array())
        return GalleryGate::replyCode(x, security, kCodeBadRequest, "bad commit data");
    const nlohmann::json fileMetaValue = data["kss"]["file_meta"];
    const std::string fileMeta = fileMetaValue.is_string() ? fileMetaValue.get<std::string>() : std::string();
    Upload up;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = uploads_.find(fileMeta);
        // The file meta must belong to this user and to the photo id given in the path.
        if (it == uploads_.end() || it->second.photoId != contentId || it->second.userId != call.session.userId)
            return GalleryGate::replyCode(x, security, kCodeBadRequest, "unknown upload");
        // The committing flag rejects a second commit while one is running. Every outcome below
        // ends in dropUpload, which removes the entry.
        if (it->second.committing)
            return GalleryGate::replyCode(x, security, kCodeBadRequest, "commit under way");
        // Every block must be named once, by a commit meta this upload handed out.
        std::vector<int> seen(it->second.blocks.size(), 0);
        for (const auto& entry : data["kss"]["commit_metas"]) {
            const auto meta = entry.is_object() && entry.contains("commit_meta") && entry["commit_meta"].is_string()
                ? it->second.commitMetas.find(entry["commit_meta"].get<std::string>())
                : it->second.commitMetas.end();
            if (meta == it->second.commitMetas.end())
                return GalleryGate::replyCode(x, security, kCodeBadRequest, "unknown commit meta");
            // For example, with three blocks and metas naming indexes 0, 1 and 1, seen becomes {1,
            // 2, 0}, and the commit is refused.
            ++seen[meta->second];
        }
        if (std::any_of(seen.begin(), seen.end(), [](int n) { return n != 1; }))
            return GalleryGate::replyCode(x, security, kCodeBadRequest, "blocks missing from commit");
        it->second.committing = true;
        // The upload is copied out so that assembling the file runs without holding the lock.
        up = it->second;
    }
    std::error_code ec;
    fs::create_directories(uploadDir(up.id), ec);
    const std::string target = uploadDir(up.id) + "/file";
    const std::string sha1 = assemble(up, target);
    const std::string expected = lower(up.content.value("sha1", std::string()));
    // The assembled file must hash to the declared sha1. Otherwise the upload and its blocks are
    // discarded.
    if (sha1.empty() || sha1 != expected) {
        dropUpload(fileMeta);
        return GalleryGate::replyCode(x, security, kCodeBadRequest,
                                      sha1.empty() ? "cannot assemble file" : "file digest mismatch");
    }
    Photo p;
    p.id = up.photoId;
    p.albumId = up.albumId;
    p.userId = up.userId;
    // The stored size is the declared one, even when the blocks summed to a different value.
    p.size = up.content.value("size", int64_t(0));
    p.sha1 = sha1;
    p.fileName = up.content.value("fileName", std::string());
    p.title = p.fileName;
    p.description = up.content.value("description", std::string());
    p.mimeType = up.content.value("mimeType", std::string());
    // Any type other than "video" is stored as "image".
    p.type = up.content.value("type", std::string("image")) == "video" ? "video" : "image";
    p.dateTaken = up.content.value("dateTaken", int64_t(0));
    p.dateModified = up.content.value("dateModified", int64_t(0));
    p.blocks = up.blocks;
    std::string error;
    if (!library_.addPhotoFromFile(p, target, error)) {
        dropUpload(fileMeta);
        // The library's error text is returned under kCodeAlbumNotFound.
        return GalleryGate::replyCode(x, security, kCodeAlbumNotFound, error);
    }
    dropUpload(fileMeta);
    x.result = "file committed";
    const auto stored = library_.photo(p.userId, p.id);
    // The library's stored record is preferred, and the local Photo is used only if that lookup
    // fails.
    GalleryGate::reply(x, security, {{"code", 0}, {"data", {{"content", PhotoLibrary::photoJson(stored ? *stored : p)}}}});
}

void TransferService::downloadQuery(Exchange& x, const GalleryCall& call, int64_t photoId)
{
    const auto photo = library_.photo(call.session.userId, photoId);
    if (!photo)
        return GalleryGate::replyCode(x, call.session.security, kCodeFileNotFound, "no such photo");
    const std::string token = randomHex(16);
    // Each listing gets a new token and a new 16-byte key, so block URLs from an earlier listing
    // keep their own key.
    Download d{call.session.userId, call.session.security, photoId, randomBytes(16)};
    nlohmann::json blocks = nlohmann::json::array();
    for (size_t i = 0; i < photo->blocks.size(); ++i) {
        std::string sha1 = photo->blocks[i].sha1;
        if (x.corruptDigest && i == 0)
            sha1[0] = sha1[0] == '0' ? '1' : '0';
        const std::string index = std::to_string(i);
        // The token-in-path form is turned back into the query form by identify.
        const std::string url = x.tokenInPath ? x.base + "/kss/dl/" + token + "/" + index
                                              : x.base + "/kss/download_block?t=" + token + "&i=" + index;
        blocks.push_back(looseBlockSize({{"size", photo->blocks[i].size}, {"sha1", sha1}, {"urls", {url}}},
                                        x.looseSizes, x.looseDelta));
    }
    const std::string key = d.key;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The download map is emptied completely once it holds more than 100000 tokens.
        if (downloads_.size() > 100000)
            downloads_.clear();
        // downloadBlock never removes the token, so each block URL can be fetched again.
        downloads_[token] = std::move(d);
    }
    x.result = x.corruptDigest ? "download listed with a wrong digest" : "download listed";
    GalleryGate::reply(x, call.session.security,
                       {{"code", 0},
                        {"data",
                         {{"content", loosePhotoSize(PhotoLibrary::photoJson(*photo), x.looseSizes, x.looseDelta)},
                          {"kss", {{"secure_key", hexEncode(key)}, {"blocks", blocks}}}}}});
}

void TransferService::downloadBlock(Exchange& x)
{
    Download d;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = downloads_.find(x.item(x.query, "t"));
        if (it == downloads_.end())
            return x.replyStatus(404, "unknown download");
        d = it->second;
    }
    const auto photo = library_.photo(d.userId, d.photoId);
    size_t index = 0;
    try {
        index = std::stoul(x.item(x.query, "i"));
    } catch (...) {
        // Text that does not parse becomes SIZE_MAX, which fails the range check below.
        index = SIZE_MAX;
    }
    std::string plain;
    if (!photo || index >= photo->blocks.size()
        || !library_.readPhoto(*photo, static_cast<int64_t>(index) * kBlockSize, photo->blocks[index].size, plain))
        return x.replyStatus(404, "no such block");
    if (x.corruptDigest && !plain.empty())
        plain[0] = static_cast<char>(plain[0] ^ 0x5A);
    x.result = x.corruptDigest ? "block sent damaged" : "block sent";
    // The block is encrypted with the key of the listing that issued this token.
    x.replyText(200, rc4(d.key, plain), "application/octet-stream");
}

} // namespace LocalService
