#pragma once
// The system pool's size classes and the runs they carve their blocks from. A run is one
// kRunBytes chunk of the pool, aligned to kRunBytes, cut into blocks of one class's size at
// multiples of that size from the chunk's start (so a class of size 2^k x m, m odd, gives
// blocks aligned to 2^k). Each run keeps its free blocks in a stack of its own, the block
// given back last on top; each class keeps the runs that have a free block in a list, the run
// that got its first free block back last at the head.
//
// A run owns only the places of its blocks. A place where a span of the pool once started (the
// pool marks those) is no block of a run: a stale second free of that span's address must not
// give back a block that someone else holds. That place stays with the free ranges, where
// a span (of any size up to the place's) may use it; so does the end of the chunk that is too
// short for a block. A run whose blocks are all free stays with its class until
// ReturnEmptyRuns gives its places back to the free ranges, where they merge with their
// neighbours.
//
// A fresh run takes the highest chunk of the free range found where at least half the class's
// places are unmarked, looking at a few chunks at most (else the best of those): a stretch
// where small spans once started everywhere stays with the spans, and does not cost every
// later request a carve that gives nothing. Marks are never cleared, so a chunk once found
// poor for a class stays poor: each class keeps a bit per chunk for those, and passes them by
// without counting again.
//
// Free blocks at a higher alignment than their class promises are found without looking at
// every free block: block b of a run lies at an address aligned to the class's alignment
// times 2^(trailing zero bits of b) (the chunk's start for b = 0), so each run counts, by
// depth d, its free blocks whose number is a multiple of 2^d, and each class and depth keeps a
// bit per chunk: set exactly when that run's count is not 0.
//
// Not thread-safe: the pool holds its lock around every call, except ClassOf, which a thread
// that has just freed a live block of the run may call without it (the run cannot go back
// while that block is out of its stack).

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/mem/free_ranges.h"
#include "core/mem/span_marks.h"

namespace mem {

class PoolRuns {
public:
    static constexpr uint32_t kRunBytes = 0x10000;
    static constexpr uint32_t kLargest = 4096;  // biggest block (and alignment) served here
    static constexpr uint32_t kGranule = 16;
    static constexpr uint8_t kNoClass = 0xFF;
    static constexpr uint32_t kClassCount = 28;

    // Whether a block of size bytes (>= 1) at the alignment (a power of two) has a class.
    static bool Serves(uint32_t size, uint32_t alignment) {
        return size <= kLargest && alignment <= kLargest;
    }
    // The smallest class whose blocks hold size bytes at the alignment (Serves holds).
    static uint32_t ClassFor(uint32_t size, uint32_t alignment);
    static uint32_t SizeOf(uint32_t class_index);
    static uint32_t AlignmentOf(uint32_t class_index);

    // Runs over the pool [base, end); ranges are its free ranges, marks where spans started.
    PoolRuns(uint32_t base, uint32_t end, FreeRanges& ranges, const SpanMarks& marks);
    PoolRuns(const PoolRuns&) = delete;
    PoolRuns& operator=(const PoolRuns&) = delete;

    // Moves up to count free blocks of the class into out (the class's head run first);
    // returns how many.
    uint32_t Take(uint32_t class_index, uint32_t* out, uint32_t count);
    // Moves one free block of the class whose address is a multiple of alignment (more than
    // the class's own) into address; false when none is. Looks at one run's free blocks.
    bool TakeAligned(uint32_t class_index, uint32_t alignment, uint32_t& address);
    // Carves a fresh run for the class from a chunk of a range the free ranges find without
    // walking (see above); false when there is none, no chunk looked at would give the class
    // a block, or its pages cannot be committed (the chunk stays free then).
    bool Carve(uint32_t class_index);
    // Puts a free block (the start of a block of a run) back in its run's stack.
    void Give(uint32_t address);
    // Gives every run whose blocks are all in its stack back to the free ranges; with ranges,
    // appends the first granule of each free range a run went into (a later one may have
    // merged it into another listed there).
    void ReturnEmptyRuns(std::vector<uint32_t>* ranges = nullptr);
    // The same for the run that holds address alone; whether it went back.
    bool ReturnIfEmpty(uint32_t address, std::vector<uint32_t>* ranges);
    // Runs whose blocks are all in their stacks.
    uint32_t EmptyRuns() const { return empty_runs_; }
    // The size of the blocks of the run that holds address (which has a class).
    uint32_t BlockSizeAt(uint32_t address) const { return SizeOf(ClassOf(address)); }
    // The class of the run that holds address; kNoClass when none does.
    uint32_t ClassOf(uint32_t address) const;

private:
    friend class SystemPoolProbe;

    static constexpr uint32_t kRunGranules = kRunBytes / kGranule;
    // Depths counted: block numbers are below 2^12, so depth 12 holds block 0 alone.
    static constexpr uint32_t kDepths = 12;
    static constexpr uint32_t kChunksLooked = 32;

    struct Run {
        std::atomic<uint8_t> class_index{kNoClass};
        uint16_t blocks = 0;  // block places the run owns
        uint16_t free = 0;    // of those, in the stack
        uint32_t next = 0, prev = 0;  // chunk + 1 in the class's list of runs with free blocks
        uint16_t aligned[kDepths] = {};  // by depth - 1: free blocks whose number 2^depth divides
        std::unique_ptr<uint16_t[]> stack;  // block numbers; made on first use, then kept
    };

    bool Marked(uint32_t address) const;
    // Unmarked places of the class's size in the chunk that starts at granule at.
    uint32_t UnmarkedPlaces(uint32_t at, uint32_t size) const;
    // Counts block (a number) of the run in chunk as put into (added) or taken out of its stack.
    void Counted(uint32_t chunk, uint32_t block, bool added);
    uint64_t& AlignedBits(uint32_t class_index, uint32_t depth, uint32_t word) {
        return aligned_bits_[(size_t(class_index) * kDepths + depth - 1) * words_ + word];
    }
    void Link(uint32_t chunk);
    void Unlink(uint32_t chunk);
    // Gives the run in chunk, whose blocks are all in its stack, back to the free ranges.
    void ReturnRun(uint32_t chunk, std::vector<uint32_t>* ranges);
    uint32_t ChunkBase(uint32_t chunk) const { return base_ + chunk * kRunBytes; }
    uint32_t Granule(uint32_t address) const { return (address - base_) / kGranule; }

    uint32_t base_;
    uint32_t end_;
    FreeRanges& ranges_;
    const SpanMarks& marks_;
    std::unique_ptr<Run[]> runs_;            // by chunk
    std::unique_ptr<uint32_t[]> class_heads_;  // chunk + 1 of each class's first run, 0 none
    uint32_t words_;  // words of a bit per chunk
    // By class, depth and chunk: the run there has a free block at that depth.
    std::vector<uint64_t> aligned_bits_;
    // By class and chunk: fewer than half the class's places in the chunk are unmarked.
    std::vector<uint64_t> poor_bits_;
    uint32_t empty_runs_ = 0;  // runs with a class whose blocks are all in their stacks
    uint64_t looked_ = 0;  // free blocks TakeAligned looked at, for the probe
};

}  // namespace mem
