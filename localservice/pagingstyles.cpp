/*
 * Keeps the paging quirks of each user's listings behind a mutex and works out which part of a
 * listing one page request returns. set checks a control document and stores a style for one
 * (user, album) pair, or removes it when the style is plain. find returns a copy of the stored
 * style, or a plain one when there is none. The handler then asks that style's window for each
 * page.
 */
#include "pagingstyles.h"

#include <algorithm>

namespace LocalService {

PageWindow PagingStyle::window(int64_t offset, int64_t page, int64_t limit) const
{
    const int64_t size = pageSize > 0 ? std::min(limit, pageSize) : limit;
    // With emptyEvery 2, pages 2, 5, 8 and so on (page % 3 == 2) come back empty, with the cursor
    // unchanged.
    if (emptyEvery > 0 && page % (emptyEvery + 1) == emptyEvery)
        return {offset, 0, true};
    // A page always reaches past the cursor, so the listing still advances.
    const int64_t back = page > 0 ? std::max<int64_t>(0, std::min({overlap, size - 1, offset})) : 0;
    return {offset - back, size, false};
}

bool PagingStyles::set(int64_t userId, const nlohmann::json& document, std::string& error)
{
    if (!document.is_object()) {
        error = "expected an object";
        return false;
    }
    // A field that is absent or not an integer reads as 0, so a fractional or text value quietly
    // means "off".
    const auto number = [&document](const char* name) {
        const auto it = document.find(name);
        return it != document.end() && it->is_number_integer() ? it->get<int64_t>() : int64_t(0);
    };
    const int64_t albumId = number("albumId");
    PagingStyle style;
    style.pageSize = number("pageSize");
    style.emptyEvery = number("emptyEvery");
    style.overlap = number("overlap");
    if (albumId < 0 || style.pageSize < 0 || style.emptyEvery < 0 || style.overlap < 0) {
        error = "albumId, pageSize, emptyEvery and overlap cannot be negative";
        return false;
    }
    // Without a page size, an overlap is only bounded by each request's limit inside window.
    if (style.pageSize > 0 && style.overlap >= style.pageSize) {
        error = "a page must show more than the entries it repeats";
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (style.plain())
        styles_.erase({userId, albumId});
    else
        styles_[{userId, albumId}] = style;
    return true;
}

PagingStyle PagingStyles::find(int64_t userId, int64_t albumId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = styles_.find({userId, albumId});
    return it == styles_.end() ? PagingStyle() : it->second;
}

} // namespace LocalService
