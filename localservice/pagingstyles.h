#pragma once
// How loosely the service pages a listing: fewer entries a page than asked
// for, now and then an empty page that is not the last, and pages that repeat
// the last entries of the page before. An honest service may do all of it.
// Set per listing through the control endpoint (one user's album listing, or
// one album's photo pages); every other listing keeps plain pages.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace LocalService {

// The part of a listing one page shows: `count` entries from `begin`, or none
// at all for an empty page.
struct PageWindow {
    int64_t begin = 0;
    int64_t count = 0;
    bool empty = false;
};

struct PagingStyle {
    int64_t pageSize = 0;   // entries a page at most; 0: as many as asked for
    int64_t emptyEvery = 0; // after this many pages an empty one; 0: never
    int64_t overlap = 0;    // entries of the page before that a page shows again

    bool plain() const { return pageSize == 0 && emptyEvery == 0 && overlap == 0; }
    // The window of the page numbered `page` (from 0) whose cursor stands at
    // `offset`, when `limit` entries were asked for.
    PageWindow window(int64_t offset, int64_t page, int64_t limit) const;
};

class PagingStyles {
public:
    // Album id 0 names the user's album listing (albums are numbered from 1).
    static constexpr int64_t kAlbumListing = 0;

    // {"albumId": id (absent: the album listing), "pageSize": n, "emptyEvery": n,
    // "overlap": n} for the given user; all three 0 or absent: plain pages again.
    bool set(int64_t userId, const nlohmann::json& document, std::string& error);
    PagingStyle find(int64_t userId, int64_t albumId) const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<int64_t, int64_t>, PagingStyle> styles_;
};

} // namespace LocalService
