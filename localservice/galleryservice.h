#pragma once
// The gallery API apart from transfers: storage figures, album pages, album
// creation, photo pages of an album, one photo's information and its
// update, thumbnails (with the thumbnail images themselves) and the
// relocation API.
#include <cstdint>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "exchange.h"
#include "pagingstyles.h"

namespace LocalService {

class AccountStore;
class GalleryGate;
class PhotoLibrary;
struct AlbumView;
struct GalleryCall;

class GalleryService {
public:
    GalleryService(GalleryGate& gate, PhotoLibrary& library, AccountStore& accounts);

    bool handle(Exchange& x);

    // The relocation answer: {"dataCenter": text, "hostList": {host: host}}.
    void setRelocation(const nlohmann::json& relocation);

    // How loosely one of the user's listings is paged (see PagingStyles::set).
    bool setPaging(int64_t userId, const nlohmann::json& style, std::string& error);

    // Address of a photo's thumbnail; the token keeps other photos' thumbnails
    // from being read by counting ids.
    std::string thumbnailUrl(const std::string& base, int64_t photoId, int width, int height) const;

private:
    void quota(Exchange& x, const GalleryCall& call);
    void albumPage(Exchange& x, const GalleryCall& call);
    void createAlbum(Exchange& x, const GalleryCall& call);
    void photoPage(Exchange& x, const GalleryCall& call, int64_t albumId);
    void photoInfo(Exchange& x, const GalleryCall& call, int64_t photoId);
    void updatePhoto(Exchange& x, const GalleryCall& call, int64_t photoId);
    void thumbnails(Exchange& x, const GalleryCall& call);
    void relocation(Exchange& x, const GalleryCall& call);
    void thumbnailImage(Exchange& x, int64_t photoId);
    nlohmann::json albumJson(const Exchange& x, const AlbumView& album) const;
    std::string thumbToken(int64_t photoId) const;

    GalleryGate& gate_;
    PhotoLibrary& library_;
    AccountStore& accounts_;
    const std::string thumbKey_;
    mutable std::mutex mutex_;
    nlohmann::json relocation_;
    PagingStyles paging_;
};

} // namespace LocalService
