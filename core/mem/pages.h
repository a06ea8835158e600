#pragma once
// The host side of guest memory: the 4 GiB reservation and the committed-page map.
// Commit and Decommit are called under the memory manager's lock; IsCommitted is lock-free.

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
// Whether every page of [first, first + count) is committed; false past the guest space.
// Reads the page map a 64-bit word at a time.
bool AllCommitted(uint32_t first, uint32_t count);
// Number of committed pages in [first, first + count).
uint32_t CountCommitted(uint32_t first, uint32_t count);

}  // namespace mem::pages
