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
//  - Under the lock, a request tries in turn: its class (and a fresh run), a span found
//    without walking, and the free blocks of less aligned classes smaller than its own that
//    lie at the alignment (found through their runs' counts of blocks by alignment, so no free
//    block is looked at that does not fit). Before a small request becomes a span, and before
//    any block of another class is taken, the runs whose blocks are all in their stacks go
//    back to the free ranges (the runs keep a count of those, so this costs nothing when there
//    are none); before another class's block is taken, the caller's own cached blocks of the
//    classes looked at go back to their runs too, with the runs that leaves all free (the
//    caller may empty its own cache without sealing anyone's). None of these looks at other
//    threads' caches or walks a list, so a request served there holds the lock for a bounded
//    time. A bigger class's block is not taken there: its runs may be wholly free, blocks in
//    caches counted, and a small request that takes one keeps a whole run from going back.
//  - Only a request none of those serve takes the refusal path, in one hold of the lock:
//    first the free ranges alone, the caches left to their owners (who keep taking and giving
//    back blocks there without the lock): every run whose blocks are all free goes back, then
//    a fresh run of the request's class and a span search that looks through every range that
//    may fit, through an index of the free ranges by size and by alignment (free_ranges.h).
//    Then two passes: every cache is sealed and emptied into its runs, the runs the moved
//    blocks leave all free go back to the free ranges, and then a fresh run, every run's free
//    blocks that fit (of any class, bigger ones at least as aligned as asked, found through
//    the counts without walking), and the ranges those runs went into are tried. The caches
//    are unsealed when the verdict is given. The caller gets its block in that same hold, so
//    no other thread can take what the path freed first.
//
// Why the refusal is sound: while a cache is sealed its owner may still give blocks back into
// it but takes none out of it (it asks the pool instead, and waits for the lock), and no
// cache can come into being (that takes the lock). So while sealed, what a cache holds only
// grows. Whether some block fits only grows with the free blocks: a block more, or a run
// whose blocks are all free, can only add a fit. The search found no room in the free ranges;
// the first pass then saw every free block in the runs and every range that changed since,
// so when it finds nothing, the runs and ranges held nothing that fits at the moment M its
// look ended. Every cache then held only blocks given back since it was emptied (sealed), and
// those are all among what the second pass moves. That pass's look sees the runs and ranges
// of M with more blocks free than at M, so when it finds nothing, nothing fitted at M. Two
// passes, however many blocks other threads give back meanwhile; the first looks through
// the free ranges only where its moved blocks made room.
//
// Locks (a second reader should check these):
//  L1. The pool's lock guards the free ranges, the runs and classes, the span marks, the
//      making of caches, and every cache's contents for anyone but its owner.
//  L2. A cache also has a busy flag. Its owner takes the flag alone (without the lock) around
//      its own pushes and pops. Anyone else, and the owner when it refills or spills, takes
//      the pool's lock first and the flag second. So a thread holding a flag never waits for
//      the lock, and a flag is held only for a bounded stretch: one push or pop, moving one
//      batch, or emptying one cache. No one holds a flag across a search.
//  L3. sealed is read and written only under the cache's flag; it is set and cleared only by
//      the refusal path, which holds the pool's lock throughout, so outside that path no cache
//      is sealed. It is set in the same hold of the flag in which the cache is emptied.
//  L4. The live-block table (the size each live block was asked with, by its first 16 bytes)
//      is atomic: a free exchanges the entry for 0, so of two frees of one block only one
//      finds it live.
//
// A stale second free of a span's address must not give back a small block someone else
// holds: the pool marks every 16 bytes where a span has started (span_marks.h), and no run
// places a block there (pool_runs.h). The marked place stays in the free ranges for spans, so
// the mark costs no memory, and carving a run looks only at its own chunk's marks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/mem/free_ranges.h"
#include "core/mem/pool_runs.h"
#include "core/mem/span_marks.h"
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
        // the pool's lock that moves blocks out of them (L2).
        std::atomic<bool> busy{false};
        bool sealed = false;  // by a refusal path: its owner takes no block out of it (L3)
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
    // A block of the class for the caller, through its cache when it has one (a block left
    // there first, else refilled by a batch); tries the class's runs, then a fresh run.
    // Caller holds lock_, not the flag.
    uint32_t FromClass(uint32_t class_index, Cache* cache);
    // A span from the free ranges, its live entry set; exhaustive looks through every range
    // that may fit. Caller holds lock_.
    uint32_t TakeSpan(uint32_t size, uint32_t alignment, bool exhaustive);
    // Commits, marks and records as live the span of size bytes at granule start, just taken
    // from the free ranges (given back when its pages cannot be committed: 0 then).
    uint32_t SpanTaken(uint32_t start, uint32_t size);
    // A free block of another class that fits a small request (see above); 0 when none.
    // Blocks of bigger classes as aligned as asked only with bigger: the refusal path asks for
    // them once it has given back the runs whose blocks are all free. Caller holds lock_.
    uint32_t FromOtherClasses(uint32_t size, uint32_t alignment, bool bigger);
    // Moves the held blocks of the classes FromOtherClasses looks at outside the refusal path
    // from the caller's own cache back to their runs, and gives back the runs that leaves with
    // every block free; whether any went back. Caller holds lock_, not the flag.
    bool ReturnOwnBlocks(Cache& cache, uint32_t size, uint32_t alignment);
    // The refusal path (see above); span tells which kind of block it found. Caller holds
    // lock_.
    uint32_t LastTry(uint32_t size, uint32_t alignment, bool& span);
    // One pass of the refusal path over the caches: seals each and gives its blocks back to
    // their runs, gives back the runs that leaves with every block free, then tries a fresh
    // run, every run's free blocks that fit and the free ranges those runs went into.
    // Caller holds lock_.
    uint32_t EmptyCachesAndLook(uint32_t size, uint32_t alignment, bool& span);
    // Clears every cache's seal. Caller holds lock_.
    void UnsealCaches();
    // Moves every block of the held cache back to its run; how many. Caller holds lock_ and
    // the flag.
    uint32_t EmptyCache(Cache& cache);
    static void ThreadEnded(void* self, uint32_t slot);

    uint32_t base_;
    uint32_t end_;
    mutable std::mutex lock_;
    FreeRanges ranges_;
    SpanMarks marks_;
    PoolRuns runs_;
    // By granule: the size a live block starting there was asked with (| kSpan), 0 when none;
    // used through std::atomic_ref.
    mutable ZeroedArray<uint32_t> live_;
    // By thread slot, made by the slot's first holder on first use and kept for later holders.
    std::unique_ptr<std::atomic<Cache*>[]> caches_;
    // The refusal path's lists, kept between calls (guarded by lock_): the blocks a pass moved
    // and the free ranges runs went into.
    std::vector<uint32_t> moved_, ranges_found_;
};

}  // namespace mem
