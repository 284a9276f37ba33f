#pragma once
// ListingWalk keeps what a walk through a paged listing (albums, or the photos
// of one album) needs to know to end: the entries it has seen and the cursors
// it has asked for. A service may page as small as it likes, send empty pages
// and repeat entries of earlier pages; the walk goes on while its pages say
// there is more and keep bringing entries not seen before. It stops at
//   - a cursor it asked for already (asking again would repeat for ever),
//   - a long run of pages in a row that bring nothing new, and
//   - the entries bound: more distinct entries than it may hold.
// A listing of exactly as many entries as the bound, whose last page is empty,
// completes.
//
// Memory grows with what the listing brings, not with how it pages: one 64-bit
// slot per distinct entry and one per page that brought something new (plus
// the pages of the current run), in open-addressing tables kept at most three
// quarters full. Cursors are remembered by a 64-bit hash, never as their text,
// which the service chooses and may make as long as a reply allows. Forgetting
// the cursors of a run that has ended loses no loop: a service that answers a
// cursor the same way every time repeats the page that ended that run, whose
// cursor is kept, or runs out of new entries and ends in a run.
//
// One walk per listing, owned by it: the gallery client's whole-list
// operations and each album of a download run hold their own. Not
// thread-safe; a walk is driven from one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>

#include "libvaelstor/gallery/flatset64.h"

namespace Vaelstor {

class ListingWalk
{
public:
    // The most distinct entries a walk gathers.
    static constexpr std::size_t kMaxEntries = 1000000;
    // The most pages in a row that bring no entry not seen before.
    static constexpr int kMaxPagesWithoutNew = 256;

    enum class Next
    {
        AskNext,        // ask for the page the cursor names
        Done,           // the listing ended
        RepeatedCursor, // the page names a cursor asked for already
        NothingNew,     // too many pages in a row brought nothing new
        TooManyEntries, // more distinct entries than the bound
    };

    explicit ListingWalk(std::size_t maxEntries = kMaxEntries, int maxPagesWithoutNew = kMaxPagesWithoutNew);

    // A page is asked for with this cursor.
    void asking(const std::string &syncExtraInfo, long long syncTag);
    // One entry of the page being read: true when the walk has not seen it
    // before and may still hold it. An entry beyond the bound is not kept, and
    // the page then ends the walk with TooManyEntries.
    bool admit(int64_t id);
    // The page has been read: what follows, given whether it is the last and
    // the cursor it names for the next one. After AskNext, call asking() with
    // that cursor.
    Next pageRead(bool lastPage, const std::string &nextExtraInfo, long long nextTag);

    std::size_t entries() const { return m_entries.size(); }
    // Pages in a row, up to the latest, that brought nothing new.
    int pagesWithoutNew() const { return m_pagesWithoutNew; }
    // Bytes held to know what was seen.
    std::size_t heapBytes() const { return m_entries.heapBytes() + m_cursors.heapBytes() + m_runCursors.heapBytes(); }

    // A few words on why a walk stopped, for the log.
    static const char *describe(Next next);
    static uint64_t cursorHash(const std::string &syncExtraInfo, long long syncTag);

private:
    std::size_t m_maxEntries;
    int m_maxPagesWithoutNew;
    FlatSet64 m_entries;
    // Cursors of the pages that brought something new, and of the current run
    // of pages that did not.
    FlatSet64 m_cursors;
    FlatSet64 m_runCursors;
    uint64_t m_asking = 0;
    bool m_pageBroughtNew = false;
    bool m_overflow = false;
    int m_pagesWithoutNew = 0;
};

} // namespace Vaelstor
