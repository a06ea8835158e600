// A full system pool whose one free block is a small block at an address more aligned than its
// size class promises: a request that block fits (as big as asked, at the alignment asked) is
// served with it, though the request's own class, or no class at all, is asked for the first
// time. The pool refuses only when nothing it holds fits.
//
// A pool of its own for each case over the guest's pool addresses, so each starts empty.

#include <gtest/gtest.h>

#include <vector>

#include "core/mem/mem.h"
#include "core/mem/system_pool.h"

namespace {

struct Case {
    uint32_t fill;       // every block of the full pool, asked at alignment 16
    uint32_t size;       // then asked for, at
    uint32_t alignment;  // more than blocks of fill bytes have to keep
};

TEST(MemPoolAligned, TheOneFreeBlockAtAnAlignedAddressServesAMoreAlignedRequest) {
    ASSERT_TRUE(mem::Init());
    const Case cases[] = {
        {2048, 2048, 0x1000},   // a page-aligned block of half a page, asked at page alignment
        {2560, 100, 0x1000},    // a small block asked at page alignment
        {96, 80, 64},           // a block that only every other place of its size keeps
        {1024, 16, 0x10000},    // an alignment bigger than any block's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes at " << c.alignment
                                        << " in a pool full of " << c.fill << "-byte blocks");
        mem::SystemPool pool(mem::kPoolBase, mem::kPoolEnd);
        std::vector<uint32_t> blocks;
        for (uint32_t a; (a = pool.Allocate(c.fill, 16)) != 0;) blocks.push_back(a);
        ASSERT_GT(blocks.size(), 1000u);
        ASSERT_EQ(pool.Allocate(c.size, c.alignment), 0u) << "the full pool holds a place for it";
        uint32_t aligned = 0;
        for (uint32_t a : blocks) {
            if (a % c.alignment == 0) {
                aligned = a;
                break;
            }
        }
        ASSERT_NE(aligned, 0u) << "no block of the fill lies at the alignment";
        ASSERT_TRUE(pool.Free(aligned));

        const uint32_t got = pool.Allocate(c.size, c.alignment);
        EXPECT_EQ(got, aligned) << "refused, or served from somewhere else";
        EXPECT_EQ(pool.SizeOf(got), c.size);
        EXPECT_EQ(pool.Allocate(c.size, c.alignment), 0u) << "one free block served twice";
        EXPECT_TRUE(pool.Free(got));
        EXPECT_FALSE(pool.Free(got));
    }
}

}  // namespace
