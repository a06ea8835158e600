// The system pool filled to the last block with blocks of one size and emptied again, then
// filled with another size: each time as many blocks fit as the pool's bytes hold, and none
// overlaps another. Power-of-two sizes tile the pool exactly, so the count is the pool's size
// over the block's size whatever sizes came before.
//
// A pool of its own over the start of the guest's pool addresses, 4 MiB: big enough for many
// runs of every class and for the biggest block asked, small enough to fill in moments.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/mem/mem.h"
#include "core/mem/system_pool.h"

namespace {

constexpr uint32_t kPoolBytes = 4u << 20;
constexpr uint32_t kPoolBase = mem::kPoolBase, kPoolEnd = mem::kPoolBase + kPoolBytes;

class MemPoolRefill : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mem::Init());
        pool_ = std::make_unique<mem::SystemPool>(kPoolBase, kPoolEnd);
    }

    // Takes blocks of size bytes at the alignment until the pool refuses one.
    std::vector<uint32_t> Fill(uint32_t size, uint32_t alignment) {
        std::vector<uint32_t> blocks;
        blocks.reserve(kPoolBytes / size);
        for (uint32_t a; (a = pool_->Allocate(size, alignment)) != 0;) blocks.push_back(a);
        return blocks;
    }
    // Whether the blocks lie apart and inside the pool, each at the alignment.
    static ::testing::AssertionResult Apart(std::vector<uint32_t> blocks, uint32_t size,
                                            uint32_t alignment) {
        std::sort(blocks.begin(), blocks.end());
        for (size_t i = 0; i < blocks.size(); ++i) {
            const uint32_t a = blocks[i];
            if (a < kPoolBase || uint64_t(a) + size > kPoolEnd || a % alignment != 0)
                return ::testing::AssertionFailure() << std::hex << a << " out of place";
            if (i + 1 < blocks.size() && a + size > blocks[i + 1])
                return ::testing::AssertionFailure()
                       << std::hex << a << " and " << blocks[i + 1] << " overlap";
        }
        return ::testing::AssertionSuccess();
    }
    void FreeAll(const std::vector<uint32_t>& blocks) {
        for (uint32_t a : blocks) EXPECT_TRUE(pool_->Free(a)) << std::hex << a;
    }

    std::unique_ptr<mem::SystemPool> pool_;
};

// Spans at page alignment everywhere, then pages: the places where the spans started serve
// again, and once those are given back too the pool serves spans and small blocks alike.
TEST_F(MemPoolRefill, PagesFillThePoolWhereAlignedSpansWere) {
    const std::vector<uint32_t> spans = Fill(0x2000, 0x1000);
    EXPECT_EQ(spans.size(), kPoolBytes / 0x2000);
    EXPECT_TRUE(Apart(spans, 0x2000, 0x1000));
    FreeAll(spans);

    const std::vector<uint32_t> pages = Fill(0x1000, 16);
    EXPECT_EQ(pages.size(), kPoolBytes / 0x1000);
    EXPECT_TRUE(Apart(pages, 0x1000, 16));
    FreeAll(pages);

    for (const uint32_t size : {0x2000u, 64u}) {
        const uint32_t a = pool_->Allocate(size, 16);
        EXPECT_NE(a, 0u) << size << " bytes refused in an empty pool";
        EXPECT_EQ(pool_->SizeOf(a), size);
        pool_->Free(a);
    }
}

// The smallest blocks everywhere, given back, then every size in turn.
TEST_F(MemPoolRefill, EverySizeFillsThePoolAfterTheSmallestBlocks) {
    const std::vector<uint32_t> smallest = Fill(16, 16);
    EXPECT_EQ(smallest.size(), kPoolBytes / 16);
    EXPECT_TRUE(Apart(smallest, 16, 16));
    FreeAll(smallest);

    for (const uint32_t size : {64u, 256u, 4096u, 0x2000u, 0x10000u, 0x100000u, 2048u}) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        const std::vector<uint32_t> blocks = Fill(size, 16);
        EXPECT_EQ(blocks.size(), kPoolBytes / size);
        EXPECT_TRUE(Apart(blocks, size, 16));
        FreeAll(blocks);
    }
}

// A size filled after a bigger one was, each pair in a pool of its own: the bigger blocks,
// all given back, make room for the smaller ones, which tile the pool as in an empty one.
TEST_F(MemPoolRefill, SmallerSizesFillThePoolAfterBiggerOnes) {
    const struct {
        uint32_t first, then;
    } cases[] = {{4096, 16}, {256, 64}, {64, 16}, {2048, 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.then << " bytes after " << c.first);
        pool_.reset();
        pool_ = std::make_unique<mem::SystemPool>(kPoolBase, kPoolEnd);
        const std::vector<uint32_t> first = Fill(c.first, 16);
        EXPECT_EQ(first.size(), kPoolBytes / c.first);
        FreeAll(first);
        const std::vector<uint32_t> then = Fill(c.then, 16);
        EXPECT_EQ(then.size(), kPoolBytes / c.then);
        EXPECT_TRUE(Apart(then, c.then, 16));
        FreeAll(then);
    }
}

// A size asked at an alignment its class's own blocks keep, after a bigger size that only
// keeps 16 filled the pool and gave every block back: the pool takes as many as a fresh pool
// of its own does (within 1 %), and again once those have been given back in turn. The
// bigger blocks that happen to lie at the alignment must not be handed out for the smaller
// request while their runs could go back whole.
TEST_F(MemPoolRefill, AlignedSizesFillThePoolAfterBiggerLessAlignedOnes) {
    const struct {
        uint32_t first, then, alignment;
    } cases[] = {{112, 16, 32}, {80, 48, 64}, {224, 64, 128}, {112, 100, 4096}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.then << " bytes at " << c.alignment << " after "
                                        << c.first << "-byte blocks");
        pool_.reset();
        pool_ = std::make_unique<mem::SystemPool>(kPoolBase, kPoolEnd);
        const std::vector<uint32_t> fresh_fill = Fill(c.then, c.alignment);
        ASSERT_GT(fresh_fill.size(), 100u);
        const size_t fresh = fresh_fill.size();
        FreeAll(fresh_fill);

        pool_.reset();
        pool_ = std::make_unique<mem::SystemPool>(kPoolBase, kPoolEnd);
        const std::vector<uint32_t> first = Fill(c.first, 16);
        EXPECT_GT(first.size(), size_t(kPoolBytes / c.first * 99 / 100));
        FreeAll(first);
        for (const char* round : {"after the bigger blocks", "after its own blocks"}) {
            SCOPED_TRACE(round);
            const std::vector<uint32_t> then = Fill(c.then, c.alignment);
            EXPECT_GE(then.size(), fresh * 99 / 100) << "of " << fresh << " in a fresh pool";
            EXPECT_TRUE(Apart(then, c.then, c.alignment));
            FreeAll(then);
        }
    }
}

}  // namespace
