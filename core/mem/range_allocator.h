#pragma once
// First-fit allocator of address ranges inside [begin, end), used for each region of guest space.
// Not thread-safe: the guest memory manager holds its lock around every call.

#include <cstdint>
#include <map>

namespace mem {

class RangeAllocator {
public:
    RangeAllocator(uint64_t begin, uint64_t end);

    // A range of size bytes whose start is a multiple of alignment (a power of two) and which
    // lies inside [low, high); the lowest such range, or the highest when top_down.
    // Returns false when none is free.
    bool Allocate(uint64_t size, uint64_t alignment, uint64_t low, uint64_t high, bool top_down,
                  uint64_t& start);
    // Takes exactly [start, start + size); false when any of it is not free.
    bool Take(uint64_t start, uint64_t size);
    // Gives [start, start + size) back (merging with free neighbours).
    void Free(uint64_t start, uint64_t size);
    bool IsFree(uint64_t start, uint64_t size) const;
    uint64_t FreeBytes() const;

private:
    uint64_t begin_;
    uint64_t end_;
    std::map<uint64_t, uint64_t> free_;  // start -> end (exclusive)
};

}  // namespace mem
