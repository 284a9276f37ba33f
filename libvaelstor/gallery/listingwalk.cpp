/*
 * Keeps, for one paged listing, the distinct entry ids and the hashed cursors in FlatSet64 tables
 * and decides after each page whether to go on; each page is driven as asking() with its cursor,
 * admit() for each entry, then pageRead().
 */
#include "libvaelstor/gallery/listingwalk.h"

#include <functional>

namespace Vaelstor {

ListingWalk::ListingWalk(std::size_t maxEntries, int maxPagesWithoutNew)
    : m_maxEntries(maxEntries), m_maxPagesWithoutNew(maxPagesWithoutNew)
{
}

const char *ListingWalk::describe(Next next)
{
    switch (next) {
    case Next::AskNext:
        return "more to come";
    case Next::Done:
        return "ended";
    case Next::RepeatedCursor:
        return "a cursor asked for already";
    case Next::NothingNew:
        return "pages that bring nothing new";
    case Next::TooManyEntries:
        return "more entries than the bound";
    }
    return "";
}

uint64_t ListingWalk::cursorHash(const std::string &syncExtraInfo, long long syncTag)
{
    // The text and the tag are mixed separately before being combined, so both enter the hash.
    return FlatSet64::mix(uint64_t(std::hash<std::string>()(syncExtraInfo)) ^
                          FlatSet64::mix(uint64_t(syncTag) + 0x9e3779b97f4a7c15ULL));
}

void ListingWalk::asking(const std::string &syncExtraInfo, long long syncTag)
{
    m_asking = cursorHash(syncExtraInfo, syncTag);
    m_runCursors.insert(m_asking);
    m_pageBroughtNew = false;
}

// A duplicate returns false without touching the bound; the first distinct id past the bound sets
// m_overflow, e.g. the third new id with a bound of 2.
bool ListingWalk::admit(int64_t id)
{
    const uint64_t key = uint64_t(id);
    if (m_entries.contains(key))
        return false;
    if (m_entries.size() >= m_maxEntries) {
        m_overflow = true;
        return false;
    }
    m_entries.insert(key);
    m_pageBroughtNew = true;
    return true;
}

ListingWalk::Next ListingWalk::pageRead(bool lastPage, const std::string &nextExtraInfo, long long nextTag)
{
    // Checked before lastPage, so a last page that overflowed still reports TooManyEntries.
    if (m_overflow)
        return Next::TooManyEntries;
    if (lastPage)
        return Next::Done;
    if (m_pageBroughtNew) {
        m_cursors.insert(m_asking);
        m_runCursors.clear();
        m_pagesWithoutNew = 0;
    } else if (++m_pagesWithoutNew >= m_maxPagesWithoutNew) {
        return Next::NothingNew;
    }
    const uint64_t next = cursorHash(nextExtraInfo, nextTag);
    if (m_cursors.contains(next) || m_runCursors.contains(next))
        return Next::RepeatedCursor;
    return Next::AskNext;
}

} // namespace Vaelstor
