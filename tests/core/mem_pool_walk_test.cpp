// The system pool takes a block without walking its free ranges: after page-aligned spans
// have started at every page of the pool (so no page may become a block of a run there), a
// page-sized block still comes from looking at one or two free ranges, however many there are.
// And a highly aligned request among many short free ranges, none at its alignment, is
// refused without looking at each of them, and served from the one that comes free there.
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

TEST(MemPoolWalk, AnAlignedRequestAmongManyShortRangesLooksOnlyWhereItCouldFit) {
    ASSERT_TRUE(mem::Init());
    constexpr uint32_t kPoolBytes = 4u << 20, kAlignment = 8192;
    mem::SystemPool pool(mem::kPoolBase, mem::kPoolBase + kPoolBytes);
    // A one-granule span at each chunk's start keeps runs out; one-granule spans fill the
    // rest, and every third not at the alignment goes back: one-granule free ranges.
    std::vector<uint32_t> starts, spans;
    for (uint32_t a; (a = pool.Allocate(16, 0x10000)) != 0;) starts.push_back(a);
    for (uint32_t a; (a = pool.Allocate(16, 16)) != 0;) spans.push_back(a);
    ASSERT_GT(spans.size(), size_t(kPoolBytes / 16 * 9 / 10));
    std::sort(spans.begin(), spans.end());
    size_t ranges = 0;
    for (size_t i = 1; i < spans.size(); i += 3) {
        if (spans[i] % kAlignment == 0) continue;
        ASSERT_TRUE(pool.Free(spans[i]));
        spans[i] = 0;
        ++ranges;
    }
    ASSERT_GT(ranges, size_t(80000));

    const uint64_t before = mem::SystemPoolProbe::RangesVisited(pool);
    EXPECT_EQ(pool.Allocate(16, kAlignment), 0u) << "no free range lies at the alignment";
    EXPECT_EQ(pool.Allocate(32, kAlignment), 0u);
    const uint64_t visited = mem::SystemPoolProbe::RangesVisited(pool) - before;
    EXPECT_LE(visited, uint64_t(64)) << "free ranges looked at for two refusals among " << ranges;

    // One span at the alignment goes back: the next request gets its place.
    auto aligned = std::find_if(spans.begin(), spans.end(),
                                [](uint32_t a) { return a != 0 && a % kAlignment == 0; });
    ASSERT_NE(aligned, spans.end());
    const uint32_t place = *aligned;
    ASSERT_TRUE(pool.Free(place));
    *aligned = 0;
    const uint32_t got = pool.Allocate(16, kAlignment);
    EXPECT_EQ(got, place);
    EXPECT_EQ(pool.Allocate(16, kAlignment), 0u);
    if (got) EXPECT_TRUE(pool.Free(got));
    for (uint32_t a : spans)
        if (a != 0) ASSERT_TRUE(pool.Free(a));
    for (uint32_t a : starts) ASSERT_TRUE(pool.Free(a));
    const uint32_t whole = pool.Allocate(kPoolBytes, 16);
    EXPECT_NE(whole, 0u) << "the pool is not one free range again";
    if (whole) EXPECT_TRUE(pool.Free(whole));
}

}  // namespace
