// Change detection over guest memory: signatures follow every byte, skip pages that are not
// committed, and epochs rise when a resource is marked.

#include <gtest/gtest.h>

#include <cstring>

#include "core/gpu/draws/change.h"
#include "core/mem/mem.h"

namespace {

class Change : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mem::Init()); }
    static uint8_t* At(uint32_t address) { return mem::Base() + address; }
};

TEST_F(Change, SignatureFollowsEveryByteOfTheRange) {
    constexpr uint32_t kSize = 3 * mem::kPageSize + 100;
    const uint32_t block = mem::AllocContiguous(kSize, 0, 0xFFFFFFFF, 4096);
    ASSERT_NE(block, 0u);
    for (uint32_t i = 0; i < kSize; ++i) At(block)[i] = uint8_t(i * 13);
    const uint64_t sig = gpu::MemSig(block, kSize);
    EXPECT_EQ(gpu::MemSig(block, kSize), sig);
    // Every byte position, including both ends and the page boundaries.
    for (uint32_t i = 0; i < kSize; ++i) {
        At(block)[i] ^= 0x01;
        ASSERT_NE(gpu::MemSig(block, kSize), sig) << "byte " << i;
        At(block)[i] ^= 0x01;
    }
    EXPECT_EQ(gpu::MemSig(block, kSize), sig);
    // Two bytes swapped is a change too.
    std::swap(At(block)[10], At(block)[11]);
    EXPECT_NE(gpu::MemSig(block, kSize), sig);
    std::swap(At(block)[10], At(block)[11]);
    // Bytes outside the range do not count.
    At(block)[kSize] ^= 0xFF;
    EXPECT_EQ(gpu::MemSig(block, kSize), sig);
    EXPECT_NE(gpu::MemSig(block, kSize - 1), sig);
    mem::FreeContiguous(block);
}

TEST_F(Change, UncommittedPagesAreNotRead) {
    // A committed page between two that are not: the signature reads only the middle one.
    uint32_t base = 0;
    uint32_t size = 0x10000;
    ASSERT_EQ(mem::AllocateVirtual(base, size, mem::kMemReserve, mem::kPageReadWrite),
              mem::kStatusSuccess);
    uint32_t page = base + mem::kPageSize;
    uint32_t page_size = mem::kPageSize;
    ASSERT_EQ(mem::AllocateVirtual(page, page_size, mem::kMemCommit, mem::kPageReadWrite),
              mem::kStatusSuccess);
    const uint64_t sig = gpu::MemSig(base, 3 * mem::kPageSize);
    At(page)[5] = 1;
    const uint64_t changed = gpu::MemSig(base, 3 * mem::kPageSize);
    EXPECT_NE(changed, sig);
    EXPECT_EQ(gpu::MemSig(base, 3 * mem::kPageSize), changed);
    // Nothing committed at all, and ranges that run off the end of the space.
    EXPECT_EQ(gpu::MemSig(base + 2 * mem::kPageSize, 100),
              gpu::MemSig(base + 2 * mem::kPageSize, 100));
    EXPECT_NE(gpu::MemSig(base + 2 * mem::kPageSize, 100),
              gpu::MemSig(base + 2 * mem::kPageSize, 101));
    gpu::MemSig(0xFFFFF000, 0xFFFFFFFF);
    gpu::MemSig(0, 0);
    uint32_t whole = 0;
    mem::FreeVirtual(base, whole, mem::kMemRelease);
}

TEST_F(Change, MarkingAResourceRaisesTheEpochOfItsData) {
    // A texture header whose data word holds the physical address of its texels.
    const uint32_t texels = mem::AllocContiguous(0x4000, 0, 0xFFFFFFFF, 4096);
    const uint32_t header = mem::AllocSystem(20, 16);
    ASSERT_NE(texels, 0u);
    ASSERT_NE(header, 0u);
    const uint32_t words[5] = {0x00040001, mem::PhysicalFromVirtual(texels), 0, 0x29, 0};
    std::memcpy(At(header), words, sizeof words);
    const uint32_t elsewhere = 0x8B000000;

    const uint64_t texels_before = gpu::DirtyEpoch(texels);
    const uint64_t header_before = gpu::DirtyEpoch(header);
    const uint64_t elsewhere_before = gpu::DirtyEpoch(elsewhere);
    EXPECT_EQ(gpu::DirtyEpoch(texels), texels_before);  // reading does not raise it
    gpu::MarkDirty(header);
    EXPECT_GT(gpu::DirtyEpoch(texels), texels_before);
    EXPECT_GT(gpu::DirtyEpoch(header), header_before);
    EXPECT_EQ(gpu::DirtyEpoch(elsewhere), elsewhere_before);

    // A data address marked directly, and an address with no memory behind it.
    const uint64_t now = gpu::DirtyEpoch(texels);
    gpu::MarkDirty(texels);
    EXPECT_GT(gpu::DirtyEpoch(texels), now);
    const uint64_t nothing = gpu::DirtyEpoch(0xFFFFFFFC);
    gpu::MarkDirty(0xFFFFFFFC);
    EXPECT_GT(gpu::DirtyEpoch(0xFFFFFFFC), nothing);
    mem::FreeSystem(header);
    mem::FreeContiguous(texels);
}

}  // namespace
