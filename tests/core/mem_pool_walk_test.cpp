// The system pool takes a block without walking its free ranges: after page-aligned spans
// have started at every page of the pool (so no page may become a block of a run there), a
// page-sized block still comes from looking at one or two free ranges, however many there are.
//
// A pool of its own over the guest's pool addresses, so the probe sees every range it visits.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/mem/mem.h"
#include "core/mem/system_pool.h"

namespace mem {

class SystemPoolProbe {
public:
    static uint64_t RangesVisited(const SystemPool& pool) { return pool.ranges_.visited_; }
};

}  // namespace mem

namespace {

TEST(MemPoolWalk, PagesAfterSpansStartedAtEveryPageLookAtOneOrTwoRanges) {
    ASSERT_TRUE(mem::Init());
    mem::SystemPool pool(mem::kPoolBase, mem::kPoolEnd);
    constexpr uint32_t kPage = 0x1000;
    auto fill_with_spans = [&pool] {
        std::vector<uint32_t> spans;
        for (uint32_t a; (a = pool.Allocate(2 * kPage, kPage)) != 0;) spans.push_back(a);
        return spans;
    };
    // Two-page spans start at every other page, then, between one-page spans at the two ends,
    // at the others.
    std::vector<bool> started((mem::kPoolEnd - mem::kPoolBase) / kPage);
    auto mark = [&](uint32_t a) { started[(a - mem::kPoolBase) / kPage] = true; };
    std::vector<uint32_t> spans = fill_with_spans();
    ASSERT_GT(spans.size(), 1000u);
    for (uint32_t a : spans) {
        mark(a);
        ASSERT_TRUE(pool.Free(a));
    }
    const uint32_t pad = pool.Allocate(kPage, 2 * kPage);
    ASSERT_NE(pad, 0u);
    mark(pad);
    spans = fill_with_spans();
    ASSERT_GT(spans.size(), 1000u);
    const uint32_t tail = pool.Allocate(kPage, kPage);  // the one page left
    ASSERT_NE(tail, 0u);
    mark(tail);
    ASSERT_TRUE(pool.Free(tail));
    for (uint32_t a : spans) {
        mark(a);
        ASSERT_TRUE(pool.Free(a));
    }
    ASSERT_TRUE(pool.Free(pad));
    ASSERT_EQ(std::count(started.begin(), started.end(), false), 0) << "pages no span started at";

    constexpr int kBlocks = 512;
    const uint64_t before = mem::SystemPoolProbe::RangesVisited(pool);
    std::vector<uint32_t> blocks;
    for (int i = 0; i < kBlocks; ++i) {
        const uint32_t a = pool.Allocate(kPage, 16);
        ASSERT_NE(a, 0u);
        EXPECT_EQ(pool.SizeOf(a), kPage);
        blocks.push_back(a);
    }
    for (uint32_t a : blocks) ASSERT_TRUE(pool.Free(a));
    for (int i = 0; i < kBlocks; ++i) {
        const uint32_t a = pool.Allocate(kPage, 16);
        ASSERT_NE(a, 0u);
        ASSERT_TRUE(pool.Free(a));
    }
    const uint64_t visited = mem::SystemPoolProbe::RangesVisited(pool) - before;
    EXPECT_LE(visited, uint64_t(2 * 2 * kBlocks))
        << "free ranges looked at for " << 2 * kBlocks << " page-sized blocks";
}

}  // namespace
