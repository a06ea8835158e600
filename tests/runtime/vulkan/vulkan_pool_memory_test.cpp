// A command pool's host memory apart from any device: alignment, sizes on either side of where
// one block size gives way to the next, resizing that keeps the bytes, giving back null, reuse,
// memory that stays put across frames, and teardown with blocks still out.
#include "runtime/vulkan/frames/vulkan_pool_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define POOL_TEST_ASAN 1
#endif
#ifdef POOL_TEST_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using gpu::VulkanPoolMemory;

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

void Fill(void* p, size_t size, uint8_t seed) {
    auto* bytes = static_cast<uint8_t*>(p);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i * 7);
}

// The first index at which p differs from Fill(seed), or size when it does not.
size_t FirstDifference(const void* p, size_t size, uint8_t seed) {
    const auto* bytes = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != uint8_t(seed + i * 7)) return i;
    return size;
}

struct Block {
    void* p;
    size_t size;
    uint8_t seed;
};

// Every block keeps its own bytes and no two share an address.
void ExpectApartAndIntact(std::vector<Block> blocks) {
    for (const Block& b : blocks) EXPECT_EQ(FirstDifference(b.p, b.size, b.seed), b.size)
        << "block of " << b.size << " bytes overwritten";
    std::sort(blocks.begin(), blocks.end(),
              [](const Block& a, const Block& b) { return Address(a.p) < Address(b.p); });
    for (size_t i = 1; i < blocks.size(); ++i)
        EXPECT_LE(Address(blocks[i - 1].p) + blocks[i - 1].size, Address(blocks[i].p))
            << "blocks of " << blocks[i - 1].size << " and " << blocks[i].size << " bytes overlap";
}

TEST(PoolMemory, BlocksHonourEveryAlignmentAndKeepTheirBytesApart) {
    VulkanPoolMemory memory;
    const size_t alignments[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 4096, 65536};
    const size_t sizes[] = {1, 8, 24, 100, 1000, 4096, 5000, 70000};
    std::vector<Block> blocks;
    uint8_t seed = 1;
    for (size_t alignment : alignments) {
        for (size_t size : sizes) {
            void* p = memory.Allocate(size, alignment);
            ASSERT_NE(p, nullptr) << size << " bytes at " << alignment;
            EXPECT_EQ(Address(p) % alignment, 0u) << size << " bytes at " << alignment;
            Fill(p, size, seed);
            blocks.push_back({p, size, seed++});
        }
    }
    EXPECT_EQ(memory.LiveBlocks(), blocks.size());
    ExpectApartAndIntact(blocks);
    for (const Block& b : blocks) memory.Free(b.p);
    EXPECT_EQ(memory.LiveBlocks(), 0u);
}

TEST(PoolMemory, SizesAtEitherSideOfABlockSizeStepGetTheirWholeLength) {
    // Steps of 16 bytes up to 256, wider steps past it, and the system's blocks past 4096: a
    // block one byte too short for its size shows as a neighbour's bytes overwritten.
    const size_t sizes[] = {1,   15,  16,   17,   31,   32,   33,   255,  256,  257,
                            319, 320, 321,  383,  384,  385,  511,  512,  513,  767,
                            768, 769, 1023, 1024, 1025, 2047, 2048, 2049, 3583, 3584,
                            3585, 4095, 4096, 4097, 8192, 65536};
    for (size_t size : sizes) {
        VulkanPoolMemory memory;
        std::vector<Block> blocks;
        for (uint8_t seed = 1; seed <= 4; ++seed) {
            void* p = memory.Allocate(size, 8);
            ASSERT_NE(p, nullptr) << size;
            EXPECT_EQ(Address(p) % 8, 0u) << size;
            blocks.push_back({p, size, seed});
        }
        for (const Block& b : blocks) Fill(b.p, b.size, b.seed);
        ExpectApartAndIntact(blocks);
        // Given back and taken again in the other order, each still holds its whole length.
        for (const Block& b : blocks) memory.Free(b.p);
        for (Block& b : blocks) {
            b.p = memory.Allocate(size, 8);
            ASSERT_NE(b.p, nullptr) << size;
        }
        for (const Block& b : blocks) Fill(b.p, b.size, uint8_t(b.seed + 100));
        for (Block& b : blocks) b.seed = uint8_t(b.seed + 100);
        ExpectApartAndIntact(blocks);
        for (const Block& b : blocks) memory.Free(b.p);
        EXPECT_EQ(memory.LiveBlocks(), 0u) << size;
    }
}

TEST(PoolMemory, ReallocationKeepsTheBytesBothWays) {
    struct Case {
        size_t from, to, alignment;
    };
    const Case cases[] = {
        {16, 17, 8},        // into the next small size
        {17, 16, 8},        // back down
        {100, 40, 8},       // shrinks, several steps
        {40, 41, 8},        // grows by a byte
        {300, 310, 16},     // within one wider step
        {4096, 4097, 8},    // small to the system's
        {5000, 100, 8},     // the system's to small
        {6000, 9000, 8},    // the system's, grown
        {9000, 6000, 8},    // the system's, shrunk
        {200, 300, 64},     // over-aligned, grown
        {300, 20, 128},     // over-aligned, shrunk
        {1, 4096, 1},       // the smallest to the largest small
    };
    for (const Case& c : cases) {
        // Neighbours on either side, as a fresh pool lays blocks out one after another.
        VulkanPoolMemory memory;
        void* before = memory.Allocate(c.from, c.alignment);
        void* p = memory.Allocate(c.from, c.alignment);
        void* after = memory.Allocate(c.from, c.alignment);
        ASSERT_NE(p, nullptr);
        Fill(before, c.from, 9);
        Fill(p, c.from, 3);
        Fill(after, c.from, 11);
        void* q = memory.Reallocate(p, c.to, c.alignment);
        ASSERT_NE(q, nullptr) << c.from << " -> " << c.to;
        EXPECT_EQ(Address(q) % c.alignment, 0u) << c.from << " -> " << c.to;
        const size_t kept = std::min(c.from, c.to);
        EXPECT_EQ(FirstDifference(q, kept, 3), kept) << c.from << " -> " << c.to;
        Fill(q, c.to, 5);  // the whole new length is writable
        EXPECT_EQ(FirstDifference(before, c.from, 9), c.from) << c.from << " -> " << c.to;
        EXPECT_EQ(FirstDifference(after, c.from, 11), c.from) << c.from << " -> " << c.to;
        EXPECT_EQ(memory.LiveBlocks(), 3u) << c.from << " -> " << c.to;
        memory.Free(q);
        memory.Free(before);
        memory.Free(after);
        EXPECT_EQ(memory.LiveBlocks(), 0u);
    }
}

TEST(PoolMemory, ReallocationOfNullAllocatesAndToZeroGivesBack) {
    VulkanPoolMemory memory;
    void* p = memory.Reallocate(nullptr, 48, 8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(memory.LiveBlocks(), 1u);
    Fill(p, 48, 1);
    EXPECT_EQ(memory.Reallocate(p, 0, 8), nullptr);
    EXPECT_EQ(memory.LiveBlocks(), 0u);
    void* large = memory.Reallocate(nullptr, 10000, 8);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(memory.Reallocate(large, 0, 8), nullptr);
    EXPECT_EQ(memory.LiveBlocks(), 0u);
}

TEST(PoolMemory, TheCallbacksReachThisObjectAndFreeOfNullDoesNothing) {
    VulkanPoolMemory memory;
    const VkAllocationCallbacks* callbacks = memory.Callbacks();
    ASSERT_EQ(callbacks->pUserData, &memory);
    EXPECT_EQ(callbacks->pfnInternalAllocation, nullptr);
    EXPECT_EQ(callbacks->pfnInternalFree, nullptr);
    void* p = callbacks->pfnAllocation(callbacks->pUserData, 40, 8,
                                       VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(memory.LiveBlocks(), 1u);
    Fill(p, 40, 2);
    void* q = callbacks->pfnReallocation(callbacks->pUserData, p, 400, 8,
                                         VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(FirstDifference(q, 40, 2), 40u);
    const size_t reserved = memory.ReservedBytes();
    callbacks->pfnFree(callbacks->pUserData, nullptr);
    memory.Free(nullptr);
    EXPECT_EQ(memory.LiveBlocks(), 1u);
    EXPECT_EQ(memory.ReservedBytes(), reserved);
    callbacks->pfnFree(callbacks->pUserData, q);
    EXPECT_EQ(memory.LiveBlocks(), 0u);
}

TEST(PoolMemory, AFreedBlockIsHandedOutAgain) {
    const size_t sizes[] = {8, 200, 1000, 4096};
    for (size_t size : sizes) {
        VulkanPoolMemory memory;
        void* kept = memory.Allocate(size, 8);
        void* p = memory.Allocate(size, 8);
        memory.Free(p);
        EXPECT_EQ(memory.Allocate(size, 8), p) << size;
        const size_t reserved = memory.ReservedBytes();
        // Given back and taken many times over: no new memory.
        for (int i = 0; i < 10000; ++i) {
            memory.Free(p);
            p = memory.Allocate(size, 8);
        }
        EXPECT_EQ(memory.ReservedBytes(), reserved) << size;
        memory.Free(p);
        memory.Free(kept);
    }
}

TEST(PoolMemory, LargeBlocksAreReturnedToTheSystemAtOnce) {
    VulkanPoolMemory memory;
    const size_t before = memory.ReservedBytes();
    void* p = memory.Allocate(1 << 20, 8);
    ASSERT_NE(p, nullptr);
    Fill(p, 1 << 20, 4);
    EXPECT_GE(memory.ReservedBytes(), before + (1 << 20));
    memory.Free(p);
    EXPECT_EQ(memory.ReservedBytes(), before);
    EXPECT_EQ(memory.Allocate(SIZE_MAX - 8, 8), nullptr);  // no memory: null, nothing held
    EXPECT_EQ(memory.LiveBlocks(), 0u);
    EXPECT_EQ(memory.ReservedBytes(), before);
}

TEST(PoolMemory, FramesOfTheSameWorkTakeNoMoreMemoryThanTheFirst) {
    // A frame's commands: many blocks of mixed sizes, all given back at the frame's end in an
    // order of their own; two kinds of frame take turns, each heavy on sizes the other leaves.
    auto frame = [](VulkanPoolMemory& memory, bool odd) {
        std::vector<void*> blocks;
        for (size_t i = 0; i < 3000; ++i) {
            const size_t size = odd ? 16 + (i * 37) % 240 : 300 + (i * 53) % 3000;
            blocks.push_back(memory.Allocate(size, 8));
            if (blocks.back() == nullptr) return false;
        }
        for (size_t i = 0; i < blocks.size(); ++i) memory.Free(blocks[(i * 7919) % blocks.size()]);
        return true;
    };
    VulkanPoolMemory memory;
    ASSERT_TRUE(frame(memory, false));
    ASSERT_TRUE(frame(memory, true));
    const size_t after_both = memory.ReservedBytes();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(frame(memory, i % 2 != 0));
    EXPECT_EQ(memory.ReservedBytes(), after_both);
    EXPECT_EQ(memory.LiveBlocks(), 0u);
}

#ifdef POOL_TEST_ASAN
constexpr uintptr_t kHide = 0x5a5a5a5a5a5a5a5aull;

// A system block whose address is kept only scrambled, in a frame of its own that is gone
// before the leak checker looks.
[[gnu::noinline]] uintptr_t HiddenBlock() {
    return reinterpret_cast<uintptr_t>(std::malloc(64)) ^ kHide;
}
#endif

TEST(PoolMemory, TeardownReturnsBlocksStillOut) {
#ifndef POOL_TEST_ASAN
    GTEST_SKIP() << "skipped: needs the address sanitizer's leak checker";
#else
    // The checker is watching: a block whose only pointer is hidden counts as lost.
    uintptr_t hidden = HiddenBlock();
    EXPECT_NE(__lsan_do_recoverable_leak_check(), 0);
    std::free(reinterpret_cast<void*>(hidden ^ kHide));

    {
        VulkanPoolMemory memory;
        for (size_t size : {8, 100, 4096, 5000, 100000}) ASSERT_NE(memory.Allocate(size, 8), nullptr);
        ASSERT_NE(memory.Allocate(64, 256), nullptr);
        EXPECT_EQ(memory.LiveBlocks(), 6u);
    }
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST(PoolMemory, BytesPastTheAskedSizeAndFreedBlocksStayPoisoned) {
#ifndef POOL_TEST_ASAN
    GTEST_SKIP() << "skipped: needs the address sanitizer";
#else
    VulkanPoolMemory memory;
    auto* p = static_cast<char*>(memory.Allocate(20, 8));
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(__asan_address_is_poisoned(p + 19));
    EXPECT_TRUE(__asan_address_is_poisoned(p + 20));
    p = static_cast<char*>(memory.Reallocate(p, 30, 8));  // same block size: opened in place
    EXPECT_FALSE(__asan_address_is_poisoned(p + 29));
    EXPECT_TRUE(__asan_address_is_poisoned(p + 30));
    memory.Free(p);
    EXPECT_TRUE(__asan_address_is_poisoned(p));
#endif
}

}  // namespace
