#include "core/mem/system_pool.h"

#include <algorithm>
#include <thread>

#include "core/mem/pages.h"
#include "core/mem/thread_slot.h"

namespace mem {
namespace {

constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kGranule = PoolRuns::kGranule;

}  // namespace

class SystemPool::CacheHold {
public:
    // Others hold a flag only for a bounded stretch (L2), so a short wait.
    explicit CacheHold(Cache& cache) : cache_(cache) {
        while (cache_.busy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    }
    ~CacheHold() { cache_.busy.store(false, std::memory_order_release); }
    CacheHold(const CacheHold&) = delete;
    CacheHold& operator=(const CacheHold&) = delete;

private:
    Cache& cache_;
};

SystemPool::SystemPool(uint32_t base, uint32_t end)
    : base_(base),
      end_(end),
      ranges_((end - base) / kGranule, base / kGranule),
      marks_((end - base) / kGranule, PoolRuns::kRunBytes / kGranule),
      runs_(base, end, ranges_, marks_),
      live_((end - base) / kGranule),
      caches_(new std::atomic<Cache*>[kThreadSlots]()) {
    CallWhenThreadSlotsEnd(&SystemPool::ThreadEnded, this);
}

SystemPool::~SystemPool() {
    StopCallingWhenThreadSlotsEnd(this);
    for (uint32_t i = 0; i < kThreadSlots; ++i) delete caches_[i].load();
}

SystemPool::Cache* SystemPool::OwnCache() {
    const uint32_t slot = ThreadSlot();
    if (slot == kNoThreadSlot) return nullptr;
    // Only the slot's holder makes its cache; other threads find it through the release.
    Cache* cache = caches_[slot].load(std::memory_order_relaxed);
    if (!cache) {
        // Under the lock, so a refusal path that has passed the slot sees no cache come
        // into being there before its verdict.
        cache = new Cache;
        std::lock_guard<std::mutex> hold(lock_);
        caches_[slot].store(cache, std::memory_order_release);
    }
    return cache;
}

uint32_t SystemPool::Allocate(uint32_t size, uint32_t alignment) {
    if (size == 0 || size > end_ - base_) return 0;
    alignment = std::max(alignment, kGranule);
    const bool small = PoolRuns::Serves(size, alignment);
    const uint32_t class_index = small ? PoolRuns::ClassFor(size, alignment) : 0;
    Cache* cache = small ? OwnCache() : nullptr;
    uint32_t address = 0;
    if (cache) {
        CacheHold hold(*cache);
        if (uint32_t& count = cache->counts[class_index]; count != 0 && !cache->sealed)
            address = cache->blocks[class_index][--count];
    }
    if (address == 0) {
        std::lock_guard<std::mutex> hold(lock_);
        // Runs whose blocks are all free go back to the free ranges before a small block
        // becomes a span or a block of another class is taken: either would keep a whole
        // run's room from the classes that could use it.
        if (small && (address = FromClass(class_index, cache)) == 0 && runs_.EmptyRuns() != 0) {
            runs_.ReturnEmptyRuns();
            address = FromClass(class_index, cache);
        }
        if (address == 0 && (address = TakeSpan(size, alignment, false)) != 0) return address;
        if (address == 0 && !small && runs_.EmptyRuns() != 0) {
            runs_.ReturnEmptyRuns();
            if ((address = TakeSpan(size, alignment, false)) != 0) return address;
        }
        // A block of another class may come from a run whose other blocks are all free, some
        // in the caller's own cache: those go back first, and the runs they leave all free too.
        if (address == 0 && cache && size <= PoolRuns::kLargest &&
            ReturnOwnBlocks(*cache, size, alignment)) {
            if (small) address = FromClass(class_index, cache);
            if (address == 0 && (address = TakeSpan(size, alignment, false)) != 0)
                return address;
        }
        if (address == 0) address = FromOtherClasses(size, alignment, false);
        bool span = false;
        if (address == 0 && (address = LastTry(size, alignment, span)) != 0 && span)
            return address;
        if (address == 0) return 0;
    }
    std::atomic_ref<uint32_t>(live_[Granule(address)]).store(size, std::memory_order_release);
    return address;
}

uint32_t SystemPool::FromClass(uint32_t class_index, Cache* cache) {
    if (cache) {
        // Its owner may have found the cache sealed with blocks in it, and the refusal path
        // may have ended without emptying it again: those serve first, so a batch only ever
        // goes into an empty stack. The owner is here, so nothing is pushed meanwhile.
        CacheHold hold(*cache);
        if (uint32_t& count = cache->counts[class_index]; count != 0)
            return cache->blocks[class_index][--count];
    }
    uint32_t batch[kBatch];
    const uint32_t want = cache ? kBatch : 1;
    uint32_t got = runs_.Take(class_index, batch, want);
    if (got == 0 && runs_.Carve(class_index)) got = runs_.Take(class_index, batch, want);
    if (got == 0) return 0;
    if (!cache) return batch[0];
    CacheHold hold(*cache);
    // The first block taken ends on top, so blocks come out in the order the run gives them.
    uint32_t& count = cache->counts[class_index];
    for (uint32_t i = got; i-- > 1;) cache->blocks[class_index][count++] = batch[i];
    return batch[0];
}

uint32_t SystemPool::TakeSpan(uint32_t size, uint32_t alignment, bool exhaustive) {
    const uint32_t count = (size + kGranule - 1) / kGranule;
    const uint64_t align = alignment / kGranule;
    uint32_t start = 0;
    if (!(exhaustive ? ranges_.Take(count, align, false, start)
                     : ranges_.TakeQuick(count, align, false, start)))
        return 0;
    return SpanTaken(start, size);
}

uint32_t SystemPool::SpanTaken(uint32_t start, uint32_t size) {
    const uint32_t count = (size + kGranule - 1) / kGranule;
    const uint32_t address = base_ + start * kGranule;
    const uint32_t first_page = address / kPage;
    const uint32_t page_count = (address + count * kGranule - 1) / kPage - first_page + 1;
    if (!pages::AllCommitted(first_page, page_count) && !pages::Commit(first_page, page_count)) {
        ranges_.Give(start, count);
        return 0;
    }
    marks_.Mark(start);
    std::atomic_ref<uint32_t>(live_[start]).store(size | kSpan, std::memory_order_release);
    return address;
}

uint32_t SystemPool::FromOtherClasses(uint32_t size, uint32_t alignment, bool bigger) {
    if (size > PoolRuns::kLargest) return 0;
    // Every block of a class as aligned as asked fits; of a less aligned class, the blocks
    // that happen to lie at the alignment do. Outside the refusal path only classes smaller
    // than the one the request would get (at most the page) are looked at.
    const uint32_t smallest = PoolRuns::ClassFor(size, kGranule);
    const uint32_t below =
        bigger ? PoolRuns::kClassCount
               : PoolRuns::ClassFor(size, std::min(alignment, PoolRuns::kLargest));
    uint32_t address = 0;
    for (uint32_t c = smallest; bigger && c < PoolRuns::kClassCount; ++c) {
        if (PoolRuns::AlignmentOf(c) >= alignment && runs_.Take(c, &address, 1) == 1)
            return address;
    }
    for (uint32_t c = smallest; c < below; ++c) {
        if (PoolRuns::AlignmentOf(c) < alignment && runs_.TakeAligned(c, alignment, address))
            return address;
    }
    return 0;
}

bool SystemPool::ReturnOwnBlocks(Cache& cache, uint32_t size, uint32_t alignment) {
    const uint32_t smallest = PoolRuns::ClassFor(size, kGranule);
    const uint32_t below = PoolRuns::ClassFor(size, std::min(alignment, PoolRuns::kLargest));
    bool returned = false;
    CacheHold hold(cache);
    for (uint32_t c = smallest; c < below; ++c) {
        if (PoolRuns::AlignmentOf(c) >= alignment) continue;
        for (uint32_t i = 0; i < cache.counts[c]; ++i) runs_.Give(cache.blocks[c][i]);
        for (uint32_t i = 0; i < cache.counts[c]; ++i)
            returned |= runs_.ReturnIfEmpty(cache.blocks[c][i], nullptr);
        cache.counts[c] = 0;
    }
    return returned;
}

uint32_t SystemPool::LastTry(uint32_t size, uint32_t alignment, bool& span) {
    // First the free ranges alone, the caches left to their owners: runs whose blocks are
    // all free go back, then a fresh run, and the span search that looks through every range
    // that may fit. Blocks of bigger classes wait for the caches' blocks to be back in their
    // runs, so a run whose blocks are all free counting those goes back whole first.
    runs_.ReturnEmptyRuns();
    span = false;
    const bool small = PoolRuns::Serves(size, alignment);
    uint32_t address = small ? FromClass(PoolRuns::ClassFor(size, alignment), nullptr) : 0;
    if (address == 0 && (address = TakeSpan(size, alignment, true)) != 0) span = true;
    if (address != 0) return address;
    // Then the caches, sealed: emptied once and what the emptying changed looked at, then
    // emptied again and looked at again (see the header for why two passes hold).
    for (int pass = 0; pass < 2 && address == 0; ++pass)
        address = EmptyCachesAndLook(size, alignment, span);
    UnsealCaches();
    return address;
}

uint32_t SystemPool::EmptyCachesAndLook(uint32_t size, uint32_t alignment, bool& span) {
    // The moved blocks go back to their runs and the runs they leave with every block free to
    // the free ranges; then a fresh run, the tries that look at every run's free blocks
    // without walking, and the ranges those runs went into.
    moved_.clear();
    for (uint32_t slot = 0; slot < kThreadSlots; ++slot) {
        Cache* cache = caches_[slot].load(std::memory_order_acquire);
        if (!cache) continue;
        CacheHold hold(*cache);
        cache->sealed = true;
        for (uint32_t c = 0; c < PoolRuns::kClassCount; ++c) {
            for (uint32_t i = 0; i < cache->counts[c]; ++i) {
                runs_.Give(cache->blocks[c][i]);
                moved_.push_back(cache->blocks[c][i]);
            }
            cache->counts[c] = 0;
        }
    }
    span = false;
    ranges_found_.clear();
    for (uint32_t block : moved_) runs_.ReturnIfEmpty(block, &ranges_found_);
    uint32_t address = 0;
    if (PoolRuns::Serves(size, alignment))
        address = FromClass(PoolRuns::ClassFor(size, alignment), nullptr);
    if (address == 0) address = FromOtherClasses(size, alignment, true);
    if (address != 0) return address;
    const uint32_t count = (size + kGranule - 1) / kGranule;
    for (uint32_t range : ranges_found_) {
        uint32_t start = 0;
        if (ranges_.TakeFrom(range, count, alignment / kGranule, start)) {
            span = true;
            return SpanTaken(start, size);
        }
    }
    return 0;
}

void SystemPool::UnsealCaches() {
    for (uint32_t slot = 0; slot < kThreadSlots; ++slot) {
        if (Cache* cache = caches_[slot].load(std::memory_order_acquire)) {
            CacheHold hold(*cache);
            cache->sealed = false;
        }
    }
}

uint32_t SystemPool::EmptyCache(Cache& cache) {
    uint32_t moved = 0;
    for (uint32_t c = 0; c < PoolRuns::kClassCount; ++c) {
        for (uint32_t i = 0; i < cache.counts[c]; ++i) runs_.Give(cache.blocks[c][i]);
        moved += cache.counts[c];
        cache.counts[c] = 0;
    }
    return moved;
}

bool SystemPool::Free(uint32_t address) {
    if (!InPool(address)) return false;
    const uint32_t granule = Granule(address);
    const uint32_t was =
        std::atomic_ref<uint32_t>(live_[granule]).exchange(0, std::memory_order_acq_rel);
    if (was == 0) return false;
    if (was & kSpan) {
        std::lock_guard<std::mutex> hold(lock_);
        ranges_.Give(granule, ((was & ~kSpan) + kGranule - 1) / kGranule);
        return true;
    }
    // The block was live, so its run stays its class's until the block is back in it.
    const uint32_t class_index = runs_.ClassOf(address);
    Cache* cache = OwnCache();
    if (!cache) {
        std::lock_guard<std::mutex> hold(lock_);
        runs_.Give(address);
        return true;
    }
    {
        CacheHold hold(*cache);
        if (uint32_t& count = cache->counts[class_index]; count < kCacheDepth) {
            cache->blocks[class_index][count++] = address;
            return true;
        }
    }
    // The stack is full: its oldest batch goes back to the runs.
    std::lock_guard<std::mutex> lock(lock_);
    CacheHold hold(*cache);
    uint32_t& count = cache->counts[class_index];
    uint32_t* stack = cache->blocks[class_index];
    if (count == kCacheDepth) {
        for (uint32_t i = 0; i < kBatch; ++i) runs_.Give(stack[i]);
        std::copy(stack + kBatch, stack + count, stack);
        count -= kBatch;
    }
    stack[count++] = address;
    return true;
}

uint32_t SystemPool::SizeOf(uint32_t address) const {
    if (!InPool(address)) return 0;
    return std::atomic_ref<uint32_t>(live_[Granule(address)]).load(std::memory_order_acquire) &
           ~kSpan;
}

void SystemPool::ThreadEnded(void* self, uint32_t slot) {
    auto& pool = *static_cast<SystemPool*>(self);
    Cache* cache = pool.caches_[slot].load(std::memory_order_acquire);
    if (!cache) return;
    std::lock_guard<std::mutex> lock(pool.lock_);
    CacheHold hold(*cache);
    pool.EmptyCache(*cache);
}

}  // namespace mem
