#pragma once
// The host side of guest memory: the 4 GiB reservation and the committed-page map.
// Commit and Decommit run under the memory manager's or the pool's lock; IsCommitted is lock-free.

#include <atomic>
#include <cstdint>

namespace mem::pages {

constexpr uint64_t kGuestSpace = 0x100000000ull;
constexpr uint32_t kPageCount = uint32_t(kGuestSpace / 0x1000);

// Reserves the guest space (no access anywhere). Returns the base, or null on failure.
uint8_t* Reserve();
uint8_t* Base();

// Makes the pages [first, first + count) readable and writable; their contents are kept.
bool Commit(uint32_t first, uint32_t count);
// Empties the pages: they read as zero and no longer accept writes.
void Decommit(uint32_t first, uint32_t count);
bool IsCommitted(uint32_t page);
// Number of committed pages in [first, first + count).
uint32_t CountCommitted(uint32_t first, uint32_t count);

namespace detail {
// One bit a page, set while the page is committed; never set before Reserve.
extern std::atomic<uint64_t> g_committed[kPageCount / 64];
}  // namespace detail

// Whether every page of [first, first + count) is committed; false past the guest space.
// Inline, as the draw path asks it many times a draw; reads the map a 64-bit word at a time.
inline bool AllCommitted(uint32_t first, uint32_t count) {
    if (count == 0) return true;
    const uint64_t end = uint64_t(first) + count;
    if (end > kPageCount) return false;
    uint32_t page = first;
    while (page < end) {
        const uint32_t bit = page % 64;
        const uint64_t left = end - page;
        const uint32_t span = left < 64 - bit ? uint32_t(left) : 64 - bit;
        const uint64_t ones = span == 64 ? ~uint64_t(0) : ((uint64_t(1) << span) - 1) << bit;
        if ((detail::g_committed[page / 64].load(std::memory_order_acquire) & ones) != ones)
            return false;
        page += span;
    }
    return true;
}

}  // namespace mem::pages
