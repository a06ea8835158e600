// The system pool's blocks: sizes and alignments across the size classes' edges, blocks given
// back twice or by an inner address, reuse of given-back blocks, runs where spans were, and a
// pool too fragmented for a fresh run of small blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "core/mem/mem.h"

namespace {

class MemPool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mem::Init()); }
    static uint8_t* base() { return mem::Base(); }
};

uint32_t Span(uint32_t size) { return (size + 15) & ~15u; }

// Takes 32 KiB blocks until the pool has no room for one more.
std::vector<uint32_t> FillWith32KiBBlocks() {
    std::vector<uint32_t> blocks;
    for (uint32_t a; (a = mem::AllocSystem(0x8000, 16)) != 0;) blocks.push_back(a);
    return blocks;
}

TEST_F(MemPool, BlocksAreAlignedZeroedSizedAndApartAcrossTheClassEdges) {
    struct Case {
        uint32_t size, alignment;
    } cases[] = {
        {1, 0},     {15, 1},     {16, 16},   {17, 0},      {112, 16},   {113, 32},
        {100, 64},  {100, 128},  {200, 4096}, {4095, 0},   {4096, 4096}, {4097, 0},
        {64, 8192}, {65536, 16}, {100000, 0x10000},        {24, 48},    // not a power of two
    };
    struct Live {
        uint32_t address, size;
    };
    std::vector<Live> live;
    for (int round = 0; round < 2; ++round) {  // fresh blocks, then given-back ones again
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.size << " at " << c.alignment);
            const uint32_t a = mem::AllocSystem(c.size, c.alignment);
            ASSERT_NE(a, 0u);
            EXPECT_TRUE(a >= mem::kPoolBase && a + c.size <= mem::kPoolEnd);
            uint32_t align = 16;
            while (align < c.alignment) align <<= 1;
            EXPECT_EQ(a % align, 0u);
            EXPECT_EQ(mem::AllocationSize(a), c.size);
            EXPECT_TRUE(mem::IsCommitted(a, c.size));
            EXPECT_EQ(std::count(base() + a, base() + a + Span(c.size), 0), Span(c.size));
            std::fill(base() + a, base() + a + Span(c.size), uint8_t(0xC5));
            live.push_back({a, c.size});
        }
        for (size_t i = 0; i < live.size(); ++i)
            for (size_t j = i + 1; j < live.size(); ++j)
                EXPECT_TRUE(live[i].address + Span(live[i].size) <= live[j].address ||
                            live[j].address + Span(live[j].size) <= live[i].address)
                    << std::hex << live[i].address << " and " << live[j].address;
        for (const Live& l : live) {
            mem::FreeSystem(l.address);
            EXPECT_EQ(mem::AllocationSize(l.address), 0u);
            // Given back, the block stays readable for a late reader.
            EXPECT_TRUE(mem::IsCommitted(l.address, l.size));
        }
        live.clear();
    }
}

TEST_F(MemPool, BlocksGivenBackTwiceOrByAnInnerAddressAreRefused) {
    const uint32_t a = mem::AllocSystem(40, 16);
    ASSERT_NE(a, 0u);
    mem::FreeSystem(a + 16);  // inside a live block: refused, the block stays live
    mem::FreeSystem(a + 48);  // the next block's place, not handed out
    EXPECT_EQ(mem::AllocationSize(a), 40u);
    mem::FreeSystem(a);
    mem::FreeSystem(a);  // twice: refused, so it cannot be handed out twice below
    std::set<uint32_t> handed;
    for (int i = 0; i < 8; ++i) {
        const uint32_t b = mem::AllocSystem(40, 16);
        ASSERT_NE(b, 0u);
        EXPECT_TRUE(handed.insert(b).second) << std::hex << b << " handed out twice";
    }
    for (uint32_t b : handed) mem::FreeSystem(b);
}

TEST_F(MemPool, GivenBackBlocksAreReusedBeforeTheyCostPages) {
    constexpr int kBlocks = 3000;  // several runs of 64-byte blocks
    auto take = [] {
        std::set<uint32_t> blocks;
        for (int i = 0; i < kBlocks; ++i) blocks.insert(mem::AllocSystem(64, 16));
        return blocks;
    };
    const std::set<uint32_t> first = take();
    EXPECT_EQ(first.size(), size_t(kBlocks));
    EXPECT_EQ(first.count(0), 0u);
    for (uint32_t b : first) mem::FreeSystem(b);
    const uint32_t pages = mem::Query().pool_pages;
    const std::set<uint32_t> second = take();
    EXPECT_EQ(second, first);
    EXPECT_EQ(mem::Query().pool_pages, pages);
    for (uint32_t b : second) mem::FreeSystem(b);
}

// A big block given back twice, the second time after small blocks came along: the stale
// free is refused, and every small block handed out meanwhile stays its owner's.
TEST_F(MemPool, AStaleFreeOfABigBlockLeavesLaterSmallBlocksAlone) {
    const uint32_t big = mem::AllocSystem(0x10000, 0x10000);
    ASSERT_NE(big, 0u);
    mem::FreeSystem(big);
    std::set<uint32_t> small;  // enough for several fresh runs of their class
    for (int i = 0; i < 64; ++i) small.insert(mem::AllocSystem(4000, 16));
    ASSERT_EQ(small.count(0), 0u);
    ASSERT_EQ(small.size(), 64u);
    mem::FreeSystem(big);
    for (uint32_t b : small) EXPECT_EQ(mem::AllocationSize(b), 4000u) << std::hex << b;
    const uint32_t next = mem::AllocSystem(4000, 16);
    EXPECT_EQ(small.count(next), 0u) << std::hex << next << " handed out twice";
    mem::FreeSystem(next);
    for (uint32_t b : small) mem::FreeSystem(b);
}

// Spans fill the pool and are all given back: small blocks come from fresh runs there again,
// and a stale second free of any of the spans' addresses leaves them alone.
TEST_F(MemPool, RunsComeBackWhereSpansWereWithoutBlocksAtTheSpansAddresses) {
    const std::vector<uint32_t> spans = FillWith32KiBBlocks();
    ASSERT_GT(spans.size(), 1000u);
    for (uint32_t a : spans) mem::FreeSystem(a);
    // A size no other test here uses, so its class takes fresh runs: two of them. Blocks of
    // its 2048-byte class lie 2048 apart in a run; as spans they would lie 2000 apart.
    std::vector<uint32_t> small;
    for (int i = 0; i < 60; ++i) small.push_back(mem::AllocSystem(2000, 16));
    for (uint32_t b : small) {
        ASSERT_NE(b, 0u);
        EXPECT_EQ(b % 2048, 0u) << std::hex << b << " is no block of a run";
    }
    for (uint32_t a : spans) mem::FreeSystem(a);
    for (uint32_t b : small) EXPECT_EQ(mem::AllocationSize(b), 2000u) << std::hex << b;
    for (uint32_t b : small) mem::FreeSystem(b);
}

TEST_F(MemPool, SmallBlocksStillFitWhenNoWholeRunIsLeft) {
    // Fill the pool with 32 KiB blocks, then give every other one back: plenty of room, but
    // in holes smaller than a run of small blocks.
    const std::vector<uint32_t> spans = FillWith32KiBBlocks();
    ASSERT_GT(spans.size(), 1000u);
    for (size_t i = 0; i < spans.size(); i += 2) mem::FreeSystem(spans[i]);
    // A size no other test here uses, so its class has no run yet.
    const uint32_t small = mem::AllocSystem(3000, 16);
    ASSERT_NE(small, 0u);
    EXPECT_EQ(mem::AllocationSize(small), 3000u);
    EXPECT_EQ(std::count(base() + small, base() + small + 3008, 0), 3008);
    mem::FreeSystem(small);
    EXPECT_EQ(mem::AllocationSize(small), 0u);
    for (size_t i = 1; i < spans.size(); i += 2) mem::FreeSystem(spans[i]);
}

// A run-sized stretch of the pool where spans have started, one time or another, at every
// place a 2560-byte block would take: a run there would give that size nothing, so the size
// is served elsewhere and the stretch stays free. A stretch where spans started at some of
// those places only becomes a run without them.
TEST_F(MemPool, APlaceWhereSpansStartedAtEveryBlockIsNoRunForThatSize) {
    constexpr uint32_t kRun = 0x10000, kBlock = 2560;  // a class size no other test here uses
    // Every whole run-sized stretch of the pool becomes a span, and so does every other
    // stretch of that size, so the two highest stretches are all the room there is.
    std::vector<uint32_t> spans;
    for (uint32_t a; (a = mem::AllocSystem(kRun, kRun)) != 0;) spans.push_back(a);
    std::sort(spans.begin(), spans.end());
    ASSERT_GE(spans.size(), 2u);
    const uint32_t low = spans[spans.size() - 2], high = spans.back();
    ASSERT_EQ(high, low + kRun);
    spans.pop_back();
    spans.pop_back();
    for (uint32_t a; (a = mem::AllocSystem(kRun, 16)) != 0;) spans.push_back(a);
    mem::FreeSystem(low);
    mem::FreeSystem(high);
    // Spans start at each block's place in the lower stretch, the first one last.
    for (uint32_t offset = kBlock; offset + kBlock <= kRun; offset += kBlock) {
        const uint32_t pad = mem::AllocSystem(offset, kRun);
        ASSERT_EQ(pad, low);
        const uint32_t at = mem::AllocSystem(kRun, 16);
        ASSERT_EQ(at, low + offset);
        mem::FreeSystem(at);
        mem::FreeSystem(pad);
    }
    ASSERT_EQ(mem::AllocSystem(kRun, kRun), low);
    ASSERT_EQ(mem::AllocSystem(kRun, kRun), high);
    mem::FreeSystem(low);

    const uint32_t first = mem::AllocSystem(kBlock - 60, 16);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(mem::AllocationSize(first), kBlock - 60);
    EXPECT_EQ(std::count(base() + first, base() + first + kBlock - 60, 0), kBlock - 60);
    mem::FreeSystem(first);
    // The higher stretch had a span at its start only.
    mem::FreeSystem(high);
    const uint32_t next = mem::AllocSystem(kBlock - 60, 16);
    EXPECT_TRUE(next > high && next < high + kRun && (next - high) % kBlock == 0)
        << std::hex << next << " is no block of a run at " << high;
    EXPECT_EQ(mem::AllocationSize(next), kBlock - 60);
    mem::FreeSystem(high);  // stale: the run's first block was withheld
    EXPECT_EQ(mem::AllocationSize(next), kBlock - 60);
    mem::FreeSystem(next);
    for (uint32_t a : spans) mem::FreeSystem(a);
}

}  // namespace
