#pragma once
// The free ranges of a stretch of address space, counted in granules and kept by two-level
// segregated fit (TLSF, Masmano, Ripoll, Crespo and Real, 2004): each free range sits in one
// of a fixed set of lists chosen by its size (one first level per power of two, sixteen
// second-level lists inside each), and two bitmaps say which lists hold any range. A search
// looks only at list heads: those of a bounded number of lists whose ranges may fit (so a
// range just as long as asked, or long enough at the alignment asked, is found though its
// list is not sure to fit), then that of the first non-empty list big enough for every range
// in it. Giving a range back merges it with its free neighbours through records kept at each
// range's first and last granule: both take constant time and walk nothing.
// Ranges are taken to the granule (nothing is rounded up), so a range goes back whole.
//
// Beside the lists by size, each range sits in one list by its level: the most trailing zero
// bits of any granule number inside it (plus origin). A range holds no place at an alignment
// above its level, so the search that looks through every range that may fit (on the way to a
// refusal) goes through whichever is shorter: the ranges of the lists by size that may fit, or
// those of the levels at or above the alignment asked. Many short free ranges at a low
// alignment then cost a highly aligned request nothing.
//
// The records live on the host side, a few words per granule, in memory that costs pages only
// where ranges have started or ended; the managed memory itself is never touched.
// Not thread-safe: the owner locks around every call.

#include <cstdint>

#include "core/mem/zeroed_array.h"

namespace mem {

class FreeRanges {
public:
    // granules free granules, numbered from 0; granule g lies at origin + g in the numbering
    // that alignments refer to.
    FreeRanges(uint32_t granules, uint64_t origin);
    FreeRanges(const FreeRanges&) = delete;
    FreeRanges& operator=(const FreeRanges&) = delete;

    // Finds a free range that holds count granules (>= 1) at a start whose number plus origin
    // is a multiple of align (a power of two) without walking any list: looks at the head of
    // each non-empty list that may fit (at most kHeadsLooked of them, the tightest first) and
    // then at the head of the first non-empty list sure to fit. range gets the free range's
    // first granule, at the place in it: its lowest or, with from_top, its highest. False
    // when none of those heads holds one, though a range deeper in a list may (Take looks).
    bool Find(uint32_t count, uint64_t align, bool from_top, uint32_t& range, uint32_t& at);
    // Takes [at, at + count) out of the free range that starts at range (it lies inside it).
    void TakeFound(uint32_t range, uint32_t at, uint32_t count) { Cut(range, at, count); }
    // Find, and takes what it found: start gets the place.
    bool TakeQuick(uint32_t count, uint64_t align, bool from_top, uint32_t& start);
    // As TakeQuick, and when that finds none also looks through every range that may fit, so
    // false means no free range holds one. The look through happens only on the way to a
    // refusal.
    bool Take(uint32_t count, uint64_t align, bool from_top, uint32_t& start);
    // Takes count granules at align from the free range that starts at range, when one starts
    // there and holds them; start gets the place (its lowest).
    bool TakeFrom(uint32_t range, uint32_t count, uint64_t align, uint32_t& start);
    // Gives [start, start + count) back, merging it with the free ranges on either side;
    // the first granule of the merged range.
    uint32_t Give(uint32_t start, uint32_t count);

    uint32_t granules() const { return granules_; }

private:
    friend class SystemPoolProbe;

    static constexpr uint32_t kSecondBits = 4;
    static constexpr uint32_t kSecondCount = 1u << kSecondBits;
    static constexpr uint32_t kFirstCount = 32 - kSecondBits + 1;
    static constexpr uint32_t kNone = 0;  // list links and heads hold granule + 1
    static constexpr uint32_t kHeadsLooked = 16;
    static constexpr uint32_t kLevels = 64;

    // A free range's record, at its first granule.
    struct Head {
        uint32_t size;  // granules; 0 where no free range starts
        uint32_t next;  // granule + 1 of the next range in its list, kNone at the end
        uint32_t prev;
        uint32_t level_next;  // the same in its list by level
        uint32_t level_prev;
    };

    struct List {
        uint32_t first, second;
    };
    // The list that holds ranges of size granules.
    static List ListOf(uint32_t size);
    // The first list whose every range holds size granules; false past the last list.
    static bool ListSureToFit(uint32_t size, List& list);
    // The first non-empty list at or after list; false when there is none.
    bool NonEmptyFrom(List& list) const;
    // Whether the free range at start holds count granules at align; at gets the start.
    bool Fits(uint32_t start, uint32_t count, uint64_t align, bool from_top, uint32_t& at) const;
    // Takes [at, at + count) out of the free range at start, giving back what lies on either
    // side.
    void Cut(uint32_t start, uint32_t at, uint32_t count);
    void Insert(uint32_t start, uint32_t size);
    void Remove(uint32_t start);
    // The level of the range [start, start + size) (see above).
    uint32_t LevelOf(uint32_t start, uint32_t size) const;
    // Looks through every range of the lists by size from list up to (not with) sure, or, when
    // fewer, of the levels from level up, for one that holds count at align; takes it.
    bool TakeLookingThrough(uint32_t count, uint64_t align, bool from_top, List list, List sure,
                            uint32_t& start);

    uint32_t granules_;
    uint64_t origin_;
    ZeroedArray<Head> heads_;         // by granule
    ZeroedArray<uint32_t> start_of_;  // by a range's last granule: its first granule + 1
    uint32_t lists_[kFirstCount][kSecondCount] = {};
    uint32_t counts_[kFirstCount][kSecondCount] = {};  // ranges in each list by size
    uint32_t levels_[kLevels] = {};                    // heads of the lists by level
    uint32_t level_counts_[kLevels] = {};
    uint32_t first_map_ = 0;
    uint32_t second_map_[kFirstCount] = {};
    uint64_t visited_ = 0;  // free ranges looked at, for the probe
};

}  // namespace mem
