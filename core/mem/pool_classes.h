#pragma once
// The system pool's small blocks: size classes, each with a free list of its own and a lock of
// its own, carved from runs of kRunBytes that the pool hands over once and never takes back.
// Blocks of one class sit at multiples of the class size from a run's start, so a class of
// size 2^k x m (m odd) gives blocks aligned to 2^k. Which blocks are live, and the size each
// was asked with, is kept here on the host side: a guest that writes into a block it has given
// back cannot make the pool hand one block out twice.
//
// Each thread keeps a few free blocks of every class to itself (a cache per thread slot), so
// threads that allocate and give back at once meet on a class's lock only when a cache runs
// empty or full, and then move a batch of blocks at a time. No free block is lost to a cache:
// a thread's cache goes back to the classes when the thread ends, and a class that has no
// block and gets no run takes back what every cache holds of it before it refuses.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace mem {

class PoolClasses {
public:
    static constexpr uint32_t kRunBytes = 0x10000;
    static constexpr uint32_t kLargest = 4096;  // biggest block (and alignment) served here

    // Hands out guest addresses of fresh committed runs: kRunBytes long, aligned to kRunBytes,
    // inside [pool_base, pool_end); 0 when there is no room. Appends to withheld, in rising
    // order, the addresses in the run where no block may start (no block there is handed out).
    // A run for blocks of block_size bytes (at its multiples from the run's start) has at
    // least one such block that is not withheld.
    using NewRun = uint32_t (*)(uint32_t block_size, std::vector<uint32_t>& withheld);

    PoolClasses(uint32_t pool_base, uint32_t pool_end);
    ~PoolClasses();
    PoolClasses(const PoolClasses&) = delete;
    PoolClasses& operator=(const PoolClasses&) = delete;

    // Whether a block of size bytes (>= 1) at the alignment (a power of two) is served here.
    static bool Serves(uint32_t size, uint32_t alignment) {
        return size <= kLargest && alignment <= kLargest;
    }
    // A live block for size bytes at the alignment (contents as they were); 0 when its class
    // has no free block, new_run gives no run and no thread's cache holds one of its blocks.
    uint32_t Allocate(uint32_t size, uint32_t alignment, NewRun new_run);

    enum class Freed { kYes, kNotInARun, kNotLive };
    // Gives a live block back. kNotInARun: the address is none of the runs' (a block of the
    // pool's other blocks, or none); kNotLive: inside a run but not the start of a live block.
    Freed Free(uint32_t address);
    // The size the live block at address was asked with; 0 when none starts there.
    uint32_t SizeOf(uint32_t address) const;

private:
    static constexpr uint32_t kCacheDepth = 32;  // free blocks a thread keeps per class
    static constexpr uint32_t kBatch = 16;       // blocks moved to or from a class at a time

    struct alignas(64) Class {
        std::mutex lock;
        uint32_t size = 0;
        uint32_t blocks = 0;                // in all of the class's runs
        std::vector<uint32_t> free_blocks;  // guest addresses, the lowest at the back; never
                                            // reallocates once its run is added
    };
    struct Run {
        uint32_t base;
        Class* owner;
        // Per block: the size asked, 0 when free. A free exchanges it for 0, so of two frees
        // of one block only one finds it live.
        std::unique_ptr<std::atomic<uint32_t>[]> sizes;
    };
    // One thread slot's free blocks: per class a stack, the block given back last on top.
    struct Cache;
    class CacheHold;

    Run* RunOf(uint32_t address) const;
    // The run's block index of address; false when address starts no block.
    static bool IndexOf(const Run& run, uint32_t address, uint32_t& index);
    // Gives the class a fresh run; false when new_run gives none, or a run with no block for
    // the class. Caller holds c.lock.
    bool AddRun(Class& c, NewRun new_run);
    // One of the class's free blocks, making a run when it has none and new_run is not null;
    // 0 when there is none.
    uint32_t TakeFromClass(Class& c, NewRun new_run);
    // The calling thread's cache; null when it has no thread slot.
    Cache* OwnCache();
    // Moves a batch of the class's free blocks (making a run when it has none) into an empty
    // stack; false when there is no block to be had.
    bool Refill(Class& c, uint32_t* stack, uint32_t& count, NewRun new_run);
    // Moves the oldest batch of a full stack back to the class.
    void Spill(Class& c, uint32_t* stack, uint32_t& count);
    // Moves what the held cache keeps of the class back to the class.
    void GiveBackToClass(Cache& cache, size_t class_index);
    // Moves the class's blocks in every thread's cache back to the class.
    void ReclaimFromCaches(size_t class_index);
    // Empties the cache of a thread slot whose thread has ended.
    static void ThreadEnded(void* self, uint32_t slot);

    uint32_t base_;
    uint32_t end_;
    std::unique_ptr<Class[]> classes_;
    std::unique_ptr<std::atomic<Run*>[]> runs_;  // by (address - base_) / kRunBytes
    // By thread slot, made by the slot's first holder on first use and kept for later holders.
    std::unique_ptr<std::atomic<Cache*>[]> caches_;
};

}  // namespace mem
