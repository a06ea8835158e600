// What the system pool does on its way to a block after it has been full, counted where the
// pool counts it: a pool emptied after small spans filled it serves small blocks from runs
// again, a block more aligned than its class is found without looking at every free block,
// and a span just above a list's lower bound is served without emptying other threads' caches.
//
// Each case has a pool of its own over the start of the guest's pool addresses: 4 MiB, so that
// 96 KiB spans leave the top 64 KiB chunk to whatever comes after them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/mem/mem.h"
#include "core/mem/system_pool.h"
#include "core/mem/thread_slot.h"

namespace mem {

class SystemPoolProbe {
public:
    static bool IsSpan(const SystemPool& pool, uint32_t address) {
        return std::atomic_ref<uint32_t>(pool.live_[pool.Granule(address)]).load() &
               SystemPool::kSpan;
    }
    static uint64_t FreeBlocksLookedAt(const SystemPool& pool) { return pool.runs_.looked_; }
    // Blocks of the class for bytes that the cache of the thread slot holds.
    static uint32_t Cached(SystemPool& pool, uint32_t slot, uint32_t bytes) {
        SystemPool::Cache* cache = pool.caches_[slot].load(std::memory_order_acquire);
        if (!cache) return 0;
        std::lock_guard<std::mutex> hold(pool.lock_);
        while (cache->busy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
        const uint32_t count = cache->counts[PoolRuns::ClassFor(bytes, 16)];
        cache->busy.store(false, std::memory_order_release);
        return count;
    }
};

}  // namespace mem

namespace {

constexpr uint32_t kPoolBytes = 4u << 20;
constexpr uint32_t kBase = mem::kPoolBase, kEnd = mem::kPoolBase + kPoolBytes;

std::vector<uint32_t> Fill(mem::SystemPool& pool, uint32_t size, uint32_t alignment) {
    std::vector<uint32_t> blocks;
    for (uint32_t a; (a = pool.Allocate(size, alignment)) != 0;) blocks.push_back(a);
    return blocks;
}

TEST(MemPoolBusy, SmallBlocksComeFromRunsAgainOnceThePoolIsEmpty) {
    ASSERT_TRUE(mem::Init());
    mem::SystemPool pool(kBase, kEnd);
    // 96 KiB spans fill the pool and every other one is given back: the holes are too short
    // for a fresh run found without walking, so 16-byte blocks fill them as spans, and the top
    // chunk that no 96 KiB span took too. Then everything is given back.
    std::vector<uint32_t> spans = Fill(pool, 0x18000, 16);
    ASSERT_EQ(spans.size(), kPoolBytes / 0x18000);
    for (size_t i = 1; i < spans.size(); i += 2) ASSERT_TRUE(pool.Free(spans[i]));
    const std::vector<uint32_t> small = Fill(pool, 16, 16);
    ASSERT_GT(small.size(), kPoolBytes / 2 / 16);
    EXPECT_TRUE(mem::SystemPoolProbe::IsSpan(pool, small.back()));
    for (uint32_t a : small) ASSERT_TRUE(pool.Free(a));
    for (size_t i = 0; i < spans.size(); i += 2) ASSERT_TRUE(pool.Free(spans[i]));

    for (const uint32_t size : {16u, 64u, 256u, 4096u}) {
        SCOPED_TRACE(testing::Message() << size << "-byte blocks");
        std::vector<uint32_t> blocks;
        int spans_handed = 0;
        for (int i = 0; i < 200; ++i) {  // a few runs' worth, a fifth of the pool at most
            const uint32_t a = pool.Allocate(size, 16);
            ASSERT_NE(a, 0u);
            spans_handed += mem::SystemPoolProbe::IsSpan(pool, a);
            blocks.push_back(a);
        }
        EXPECT_EQ(spans_handed, 0) << "the emptied pool serves small blocks as spans";
        for (uint32_t a : blocks) ASSERT_TRUE(pool.Free(a));
    }
    // And the whole pool is one free range again.
    const uint32_t whole = pool.Allocate(kPoolBytes, 16);
    EXPECT_NE(whole, 0u);
    if (whole) EXPECT_TRUE(pool.Free(whole));
}

TEST(MemPoolBusy, AnAlignedBlockIsFoundWithoutLookingAtEveryFreeBlock) {
    ASSERT_TRUE(mem::Init());
    mem::SystemPool pool(kBase, kEnd);
    // 48-byte blocks fill the pool; those not at a 64-byte address go back, and then three
    // that are. 48-byte requests at 64-byte alignment: the three, then refusals.
    const std::vector<uint32_t> blocks = Fill(pool, 48, 16);
    ASSERT_GT(blocks.size(), kPoolBytes / 64);
    std::vector<uint32_t> aligned;
    size_t unaligned = 0;
    for (uint32_t a : blocks) {
        if (a % 64 != 0) {
            ASSERT_TRUE(pool.Free(a));
            ++unaligned;
        } else {
            aligned.push_back(a);
        }
    }
    const std::vector<uint32_t> freed = {aligned[7], aligned[aligned.size() / 2], aligned.back()};
    for (uint32_t a : freed) ASSERT_TRUE(pool.Free(a));

    const uint64_t before = mem::SystemPoolProbe::FreeBlocksLookedAt(pool);
    std::vector<uint32_t> got;
    for (int i = 0; i < 3; ++i) {
        const uint32_t a = pool.Allocate(48, 64);
        ASSERT_NE(a, 0u) << "refused with an aligned block free";
        EXPECT_EQ(a % 64, 0u);
        got.push_back(a);
    }
    std::sort(got.begin(), got.end());
    std::vector<uint32_t> expected = freed;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    const uint64_t served = mem::SystemPoolProbe::FreeBlocksLookedAt(pool) - before;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(pool.Allocate(48, 64), 0u);
    const uint64_t refused = mem::SystemPoolProbe::FreeBlocksLookedAt(pool) - before - served;
    // At most one run's blocks for each block served; none for a refusal.
    EXPECT_LE(served, 3u * (0x10000 / 48)) << "of " << unaligned << " free blocks";
    EXPECT_EQ(refused, 0u) << "of " << unaligned << " free blocks";
    for (uint32_t a : got) ASSERT_TRUE(pool.Free(a));
}

TEST(MemPoolBusy, ASpanJustAboveAListBoundEmptiesNoCache) {
    ASSERT_TRUE(mem::Init());
    mem::SystemPool pool(kBase, kEnd);
    const uint32_t slot = mem::ThreadSlot();
    ASSERT_NE(slot, mem::kNoThreadSlot);
    // A 16-byte block stays out, so its run stays with its class whatever else happens.
    const uint32_t pinned = pool.Allocate(16, 16);
    ASSERT_NE(pinned, 0u);

    // Holes of 8,192 bytes (512 granules, a list's lower bound) and of 8,208 bytes (one
    // granule more) between spans.
    for (const uint32_t size : {8192u, 8208u}) {
        SCOPED_TRACE(testing::Message() << size << "-byte spans into holes of their size");
        const std::vector<uint32_t> spans = Fill(pool, size, 16);
        ASSERT_GT(spans.size(), 100u);
        for (size_t i = 0; i < spans.size(); i += 2) ASSERT_TRUE(pool.Free(spans[i]));
        // The refusal that ended the fill emptied the caches: a pair fills this thread's
        // cache again from the pinned block's run.
        const uint32_t small = pool.Allocate(16, 16);
        ASSERT_NE(small, 0u);
        EXPECT_FALSE(mem::SystemPoolProbe::IsSpan(pool, small));
        ASSERT_TRUE(pool.Free(small));
        const uint32_t cached = mem::SystemPoolProbe::Cached(pool, slot, 16);
        ASSERT_GT(cached, 0u);
        for (int i = 0; i < 100; ++i) {
            const uint32_t a = pool.Allocate(size, 16);
            ASSERT_NE(a, 0u);
            ASSERT_TRUE(pool.Free(a));
        }
        EXPECT_EQ(mem::SystemPoolProbe::Cached(pool, slot, 16), cached)
            << "served spans emptied the caches";
        for (size_t i = 1; i < spans.size(); i += 2) ASSERT_TRUE(pool.Free(spans[i]));
    }
    ASSERT_TRUE(pool.Free(pinned));
}

}  // namespace
