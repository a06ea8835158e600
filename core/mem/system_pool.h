#pragma once
// The guest's system pool: blocks of any size at any power-of-two alignment inside
// [base, end), handed out committed (not zeroed) and given back by their address.
//
// The rule it keeps: an allocation is refused only if, at one moment under the pool's lock,
// no thread's cache, no size class, no run and no free range holds a block that fits it.
// (A block fits when it holds the bytes asked and its address is a multiple of the alignment
// asked, whatever its size class promises: a free block of a less aligned class that lies at
// the alignment fits too.)
//
// How the parts hold it:
//  - The free ranges (two-level segregated fit, free_ranges.h) hold every byte that is neither
//    a span nor a block place of a run. Blocks too big or too aligned for a size class are
//    spans taken straight from them, exactly as long as asked (rounded to 16 bytes).
//  - Small blocks come from size classes, carved into runs of one chunk each (pool_runs.h).
//  - Each thread keeps up to kCacheDepth free blocks of every class to itself, so threads
//    meet on the pool's lock only when a cache runs empty or full, and then move kBatch blocks.
//  - A request that its cache, its class, a fresh run and the free ranges cannot serve takes
//    the refusal path, all inside one hold of the pool's lock: every cache is emptied into its
//    runs, every run whose blocks are then all free goes back to the free ranges (merging with
//    its neighbours), and the request is tried again on its class, the bigger classes (those
//    less aligned than asked by looking through their free blocks) and the free ranges,
//    looking at every range that may fit. The caller gets its block in that same
//    hold, so no other thread can take what the path freed first. Only then is it refused.
//
// Locks: the pool's lock guards the free ranges, the runs and classes, the span marks and each
// cache's contents for anyone but its owner. A cache also has a busy flag: its owner holds the
// flag alone around its own pushes and pops, and anyone else (the owner too, when it refills
// or spills) takes the pool's lock first and the flag second, so a thread holding a flag never
// waits for the lock. The refusal path holds every cache's flag from emptying it until its
// verdict, and a cache is made under the lock, so no owner can put a block back where the path
// has looked already. The live-block table (the size each live block was asked with, by its
// first 16 bytes) is atomic: a free exchanges the entry for 0, so of two frees of one block
// only one finds it live.
//
// A stale second free of a span's address must not give back a small block someone else
// holds: the pool marks every 16 bytes where a span has started, and no run places a block
// there (pool_runs.h). The marked place stays in the free ranges for spans, so the mark
// costs no memory, and carving a run looks only at its own chunk's marks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/mem/free_ranges.h"
#include "core/mem/pool_runs.h"
#include "core/mem/zeroed_array.h"

namespace mem {

class SystemPool {
public:
    // [base, end) aligned to PoolRuns::kRunBytes; pages are committed as blocks need them
    // (the guest reservation must exist by the first allocation).
    SystemPool(uint32_t base, uint32_t end);
    ~SystemPool();
    SystemPool(const SystemPool&) = delete;
    SystemPool& operator=(const SystemPool&) = delete;

    // A block of size bytes (>= 1) at the alignment (a power of two, at least 16), committed;
    // 0 when the rule above allows a refusal or the pages cannot be committed.
    uint32_t Allocate(uint32_t size, uint32_t alignment);
    // Gives a live block back; false when no live block starts at address.
    bool Free(uint32_t address);
    // The size the live block at address was asked with; 0 when none starts there.
    uint32_t SizeOf(uint32_t address) const;

private:
    friend class SystemPoolProbe;

    static constexpr uint32_t kCacheDepth = 32;
    static constexpr uint32_t kBatch = 16;
    static constexpr uint32_t kSpan = 0x80000000;  // live-table flag: the block is a span

    // One thread slot's free blocks of every class.
    struct Cache {
        // Held by the slot's thread around each use of its stacks, and by a thread holding
        // the pool's lock that moves blocks out of them.
        std::atomic<bool> busy{false};
        uint32_t counts[PoolRuns::kClassCount] = {};
        uint32_t blocks[PoolRuns::kClassCount][kCacheDepth];  // the block given back last on top
    };
    class CacheHold;

    bool InPool(uint32_t address) const {
        return address >= base_ && address < end_ && address % PoolRuns::kGranule == 0;
    }
    uint32_t Granule(uint32_t address) const { return (address - base_) / PoolRuns::kGranule; }
    // The calling thread's cache; null when it has no thread slot. Takes the thread-slot lock
    // and then the pool's lock on a thread's first call, so never called under the latter.
    Cache* OwnCache();
    // A block of the class for the caller, through its cache when it has one (refilled by a
    // batch); tries the class's runs, then a fresh run. Caller holds lock_, not the flag.
    uint32_t FromClass(uint32_t class_index, Cache* cache);
    // A span from the free ranges, its live entry set; exhaustive looks through every range
    // that may fit. Caller holds lock_.
    uint32_t TakeSpan(uint32_t size, uint32_t alignment, bool exhaustive);
    // The refusal path's last tries (see above); span tells which kind of block it found.
    // Caller holds lock_.
    uint32_t LastTry(uint32_t size, uint32_t alignment, bool& span);
    // Moves every block of the held cache back to its run. Caller holds lock_ and the flag.
    void EmptyCache(Cache& cache);
    static void ThreadEnded(void* self, uint32_t slot);

    uint32_t base_;
    uint32_t end_;
    mutable std::mutex lock_;
    FreeRanges ranges_;
    std::vector<uint64_t> marks_;  // a bit per granule: a span has started there
    PoolRuns runs_;
    // By granule: the size a live block starting there was asked with (| kSpan), 0 when none;
    // used through std::atomic_ref.
    mutable ZeroedArray<uint32_t> live_;
    // By thread slot, made by the slot's first holder on first use and kept for later holders.
    std::unique_ptr<std::atomic<Cache*>[]> caches_;
};

}  // namespace mem
