#include "libvaelstor/gallery/listingwalk.h"

#include <algorithm>
#include <functional>

namespace Vaelstor {

namespace {

// Spreads neighbouring values (ids usually are) over the whole table.
uint64_t mix(uint64_t x)
{
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

} // namespace

std::size_t FlatSet64::find(uint64_t value) const
{
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = std::size_t(mix(value)) & mask;
    while (m_slots[i] != kEmpty && m_slots[i] != value)
        i = (i + 1) & mask;
    return i;
}

bool FlatSet64::contains(uint64_t value) const
{
    if (value == kEmpty)
        return m_hasEmpty;
    return !m_slots.empty() && m_slots[find(value)] == value;
}

bool FlatSet64::insert(uint64_t value)
{
    if (value == kEmpty) {
        if (m_hasEmpty)
            return false;
        m_hasEmpty = true;
        ++m_size;
        return true;
    }
    // At most three quarters full, so that probes stay short.
    if ((m_used + 1) * 4 > m_slots.size() * 3)
        grow();
    const std::size_t i = find(value);
    if (m_slots[i] == value)
        return false;
    m_slots[i] = value;
    ++m_used;
    ++m_size;
    return true;
}

void FlatSet64::grow()
{
    std::vector<uint64_t> old;
    old.swap(m_slots);
    m_slots.assign(old.empty() ? 16 : old.size() * 2, kEmpty);
    for (const uint64_t value : old)
        if (value != kEmpty)
            m_slots[find(value)] = value;
}

void FlatSet64::clear()
{
    // A run's table is small; keeping its slots spares the allocations.
    if (m_used != 0)
        std::fill(m_slots.begin(), m_slots.end(), kEmpty);
    m_size = 0;
    m_used = 0;
    m_hasEmpty = false;
}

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
    return mix(uint64_t(std::hash<std::string>()(syncExtraInfo)) ^ mix(uint64_t(syncTag) + 0x9e3779b97f4a7c15ULL));
}

void ListingWalk::asking(const std::string &syncExtraInfo, long long syncTag)
{
    m_asking = cursorHash(syncExtraInfo, syncTag);
    m_runCursors.insert(m_asking);
    m_pageBroughtNew = false;
}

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
