#include "core/mem/pool_classes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <thread>

#include "core/mem/thread_slot.h"

namespace mem {
namespace {

// Four classes per doubling: a block wastes at most a quarter of itself.
constexpr uint32_t kSizes[] = {
    16,   32,   48,   64,   80,   96,   112,  128,  160,  192,  224,  256,  320,  384,
    448,  512,  640,  768,  896,  1024, 1280, 1536, 1792, 2048, 2560, 3072, 3584, 4096,
};
constexpr size_t kClassCount = std::size(kSizes);
static_assert(kSizes[kClassCount - 1] == PoolClasses::kLargest);

// The smallest class that holds n x 16 bytes, by n - 1.
constexpr auto kBySixteens = [] {
    std::array<uint8_t, PoolClasses::kLargest / 16> table{};
    size_t c = 0;
    for (uint32_t n = 1; n <= PoolClasses::kLargest / 16; ++n) {
        while (kSizes[c] < n * 16) ++c;
        table[n - 1] = uint8_t(c);
    }
    return table;
}();

// The alignment every block of a class has: the lowest set bit of its size.
constexpr uint32_t AlignmentOf(uint32_t size) { return size & (~size + 1); }

}  // namespace

struct PoolClasses::Cache {
    // Held by the slot's thread around each use of its stacks, and by a thread that takes
    // blocks back from them; the owner meets another thread here only when the pool runs dry
    // or the owner ends, so one exchange is all it pays.
    std::atomic<bool> busy{false};
    uint32_t counts[kClassCount] = {};
    uint32_t blocks[kClassCount][kCacheDepth];
};

class PoolClasses::CacheHold {
public:
    explicit CacheHold(Cache& cache) : cache_(cache) {
        while (cache_.busy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    }
    ~CacheHold() { cache_.busy.store(false, std::memory_order_release); }
    CacheHold(const CacheHold&) = delete;
    CacheHold& operator=(const CacheHold&) = delete;

private:
    Cache& cache_;
};

PoolClasses::PoolClasses(uint32_t pool_base, uint32_t pool_end)
    : base_(pool_base),
      end_(pool_end),
      classes_(new Class[kClassCount]),
      runs_(new std::atomic<Run*>[(pool_end - pool_base) / kRunBytes]()),
      caches_(new std::atomic<Cache*>[kThreadSlots]()) {
    for (size_t c = 0; c < kClassCount; ++c) classes_[c].size = kSizes[c];
    CallWhenThreadSlotsEnd(&PoolClasses::ThreadEnded, this);
}

PoolClasses::~PoolClasses() {
    StopCallingWhenThreadSlotsEnd(this);
    for (uint32_t i = 0; i < (end_ - base_) / kRunBytes; ++i) delete runs_[i].load();
    for (uint32_t i = 0; i < kThreadSlots; ++i) delete caches_[i].load();
}

PoolClasses::Run* PoolClasses::RunOf(uint32_t address) const {
    if (address < base_ || address >= end_) return nullptr;
    return runs_[(address - base_) / kRunBytes].load(std::memory_order_acquire);
}

bool PoolClasses::IndexOf(const Run& run, uint32_t address, uint32_t& index) {
    const uint32_t offset = address - run.base;
    const uint32_t size = run.owner->size;
    if (offset % size != 0 || offset / size >= kRunBytes / size) return false;
    index = offset / size;
    return true;
}

bool PoolClasses::AddRun(Class& c, NewRun new_run) {
    std::vector<uint32_t> withheld;
    const uint32_t base = new_run(c.size, withheld);
    if (base == 0) return false;
    const uint32_t count = kRunBytes / c.size;
    auto* run = new Run{base, &c, std::make_unique<std::atomic<uint32_t>[]>(count)};
    runs_[(base - base_) / kRunBytes].store(run, std::memory_order_release);
    c.free_blocks.reserve(c.blocks + count);
    // A withheld block's size stays 0 for good, so freeing its address is always refused.
    for (uint32_t i = count; i-- > 0;) {
        const uint32_t block = base + i * c.size;
        if (std::binary_search(withheld.begin(), withheld.end(), block)) continue;
        c.free_blocks.push_back(block);
        ++c.blocks;
    }
    return !c.free_blocks.empty();
}

uint32_t PoolClasses::TakeFromClass(Class& c, NewRun new_run) {
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.free_blocks.empty() && !(new_run && AddRun(c, new_run))) return 0;
    const uint32_t address = c.free_blocks.back();
    c.free_blocks.pop_back();
    return address;
}

PoolClasses::Cache* PoolClasses::OwnCache() {
    const uint32_t slot = ThreadSlot();
    if (slot == kNoThreadSlot) return nullptr;
    // Only the slot's holder makes its cache; other threads find it through the release.
    Cache* cache = caches_[slot].load(std::memory_order_relaxed);
    if (!cache) {
        cache = new Cache;
        caches_[slot].store(cache, std::memory_order_release);
    }
    return cache;
}

bool PoolClasses::Refill(Class& c, uint32_t* stack, uint32_t& count, NewRun new_run) {
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.free_blocks.empty() && !AddRun(c, new_run)) return false;
    // The class's last block ends on top, so blocks come back in the order they would without
    // the cache.
    const size_t take = std::min<size_t>(kBatch, c.free_blocks.size());
    const auto first = c.free_blocks.end() - ptrdiff_t(take);
    std::copy(first, c.free_blocks.end(), stack);
    c.free_blocks.erase(first, c.free_blocks.end());
    count = uint32_t(take);
    return true;
}

void PoolClasses::Spill(Class& c, uint32_t* stack, uint32_t& count) {
    {
        std::lock_guard<std::mutex> hold(c.lock);
        c.free_blocks.insert(c.free_blocks.end(), stack, stack + kBatch);
    }
    std::copy(stack + kBatch, stack + count, stack);
    count -= kBatch;
}

void PoolClasses::GiveBackToClass(Cache& cache, size_t class_index) {
    uint32_t& count = cache.counts[class_index];
    if (count == 0) return;
    Class& c = classes_[class_index];
    std::lock_guard<std::mutex> hold(c.lock);
    c.free_blocks.insert(c.free_blocks.end(), cache.blocks[class_index],
                         cache.blocks[class_index] + count);
    count = 0;
}

void PoolClasses::ReclaimFromCaches(size_t class_index) {
    for (uint32_t slot = 0; slot < kThreadSlots; ++slot) {
        Cache* cache = caches_[slot].load(std::memory_order_acquire);
        if (!cache) continue;
        CacheHold hold(*cache);
        GiveBackToClass(*cache, class_index);
    }
}

void PoolClasses::ThreadEnded(void* self, uint32_t slot) {
    auto& classes = *static_cast<PoolClasses*>(self);
    Cache* cache = classes.caches_[slot].load(std::memory_order_acquire);
    if (!cache) return;
    CacheHold hold(*cache);
    for (size_t c = 0; c < kClassCount; ++c) classes.GiveBackToClass(*cache, c);
}

uint32_t PoolClasses::Allocate(uint32_t size, uint32_t alignment, NewRun new_run) {
    if (size == 0 || !Serves(size, alignment)) return 0;
    size_t index = kBySixteens[(size - 1) / 16];
    while (AlignmentOf(kSizes[index]) < alignment) ++index;
    Class& c = classes_[index];
    uint32_t address = 0;
    if (Cache* cache = OwnCache()) {
        CacheHold hold(*cache);
        uint32_t& count = cache->counts[index];
        if (count != 0 || Refill(c, cache->blocks[index], count, new_run))
            address = cache->blocks[index][--count];
    } else {
        address = TakeFromClass(c, new_run);
    }
    // The class is dry and the pool has no run for it: take its blocks back from the caches
    // (this thread's own is no longer held).
    if (address == 0) {
        ReclaimFromCaches(index);
        address = TakeFromClass(c, nullptr);
        if (address == 0) return 0;
    }
    Run& run = *RunOf(address);
    run.sizes[(address - run.base) / c.size].store(size, std::memory_order_release);
    return address;
}

PoolClasses::Freed PoolClasses::Free(uint32_t address) {
    Run* run = RunOf(address);
    if (!run) return Freed::kNotInARun;
    Class& c = *run->owner;
    uint32_t index;
    if (!IndexOf(*run, address, index)) return Freed::kNotLive;
    if (run->sizes[index].exchange(0, std::memory_order_acq_rel) == 0) return Freed::kNotLive;
    if (Cache* cache = OwnCache()) {
        CacheHold hold(*cache);
        const size_t class_index = size_t(&c - classes_.get());
        uint32_t& count = cache->counts[class_index];
        uint32_t* stack = cache->blocks[class_index];
        if (count == kCacheDepth) Spill(c, stack, count);
        stack[count++] = address;
    } else {
        std::lock_guard<std::mutex> hold(c.lock);
        c.free_blocks.push_back(address);
    }
    return Freed::kYes;
}

uint32_t PoolClasses::SizeOf(uint32_t address) const {
    Run* run = RunOf(address);
    uint32_t index;
    if (!run || !IndexOf(*run, address, index)) return 0;
    return run->sizes[index].load(std::memory_order_acquire);
}

}  // namespace mem
