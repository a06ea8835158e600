// The memory exports through the guest-call kit: pool, contiguous, system and stack memory,
// virtual memory, statistics, and the demand-loaded XBE sections.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/mem/mem.h"
#include "runtime/system/kernel/kernhle.h"
#include "tests/core/kit/guest_kit.h"
#include "tests/runtime/system/kernhle_memory_boot_double.h"
#include "tests/runtime/system/kernhle_memory_kit.h"

namespace {

using guest_kit::Convention;
using guest_kit::Guest;
constexpr auto kStd = Convention::kStdcall;

constexpr uint32_t kInvalidParameter = 0xC000000D;

TEST(KernelMemory, PoolSystemContiguousAndStackBlocks) {
    Guest g;
    enum Family { kPool, kSystem, kContiguous };
    struct Case {
        const char* label;
        GuestFunction allocate;
        std::vector<uint32_t> args;  // as pushed; the size first
        Family family;
        uint32_t alignment;
        uint32_t lowest, highest;    // guest address range of the block
    };
    const Case cases[] = {
        {"ExAllocatePool", kernel::kentry_ExAllocatePool, {0x30}, kPool, 16, mem::kPoolBase,
         mem::kPoolEnd},
        {"ExAllocatePoolWithTag", kernel::kentry_ExAllocatePoolWithTag, {0x30, 0x67617454}, kPool,
         16, mem::kPoolBase, mem::kPoolEnd},
        {"MmAllocateSystemMemory", kernel::kentry_MmAllocateSystemMemory, {0x1800, 4}, kSystem,
         4096, mem::kPoolBase, mem::kPoolEnd},
        {"MmAllocateContiguousMemory", kernel::kentry_MmAllocateContiguousMemory, {0x3000},
         kContiguous, 4096, mem::kContiguousBase, mem::kContiguousEnd},
        {"MmAllocateContiguousMemoryEx", kernel::kentry_MmAllocateContiguousMemoryEx,
         {0x2000, 0x01000000, 0x01FFFFFF, 0x10000, 4}, kContiguous, 0x10000, 0x81000000,
         0x82000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        uint32_t block = 0;
        switch (c.args.size()) {
            case 1: block = g.Call(c.allocate, {c.args[0]}, kStd, c.label); break;
            case 2: block = g.Call(c.allocate, {c.args[0], c.args[1]}, kStd, c.label); break;
            default:
                block = g.Call(c.allocate, {c.args[0], c.args[1], c.args[2], c.args[3], c.args[4]},
                               kStd, c.label);
        }
        ASSERT_NE(block, 0u);
        EXPECT_EQ(block % c.alignment, 0u);
        EXPECT_GE(block, c.lowest);
        EXPECT_LT(block, c.highest);
        EXPECT_TRUE(mem::IsCommitted(block, c.args[0]));
        EXPECT_GE(g.Call(kernel::kentry_MmQueryAllocationSize, {block}, kStd), c.args[0]);
        EXPECT_EQ(g.Call(kernel::kentry_ExQueryPoolBlockSize, {block}, kStd), mem::AllocationSize(block));
        // Each family gives its block back through its own export.
        switch (c.family) {
            case kPool: EXPECT_EQ(g.Call(kernel::kentry_ExFreePool, {block}, kStd), 0u); break;
            case kSystem:
                EXPECT_EQ(g.Call(kernel::kentry_MmFreeSystemMemory, {block, c.args[0]}, kStd), c.args[0]);
                break;
            case kContiguous:
                EXPECT_EQ(g.Call(kernel::kentry_MmGetPhysicalAddress, {block}, kStd),
                          block - mem::kPhysicalWindow);
                EXPECT_EQ(g.Call(kernel::kentry_MmFreeContiguousMemory, {block}, kStd), 0u);
                break;
        }
        EXPECT_EQ(mem::AllocationSize(block), 0u);
    }

    // A kernel stack: the top comes back, the page below it is usable, the stack goes again.
    const uint32_t top = g.Call(kernel::kentry_MmCreateKernelStack, {0x4000, 0}, kStd);
    ASSERT_NE(top, 0u);
    EXPECT_EQ(g.Call(kernel::kentry_MmIsAddressValid, {top - 4}, kStd), 1u);
    EXPECT_EQ(g.Call(kernel::kentry_MmDeleteKernelStack, {top, top - 0x4000}, kStd), 0u);
    EXPECT_EQ(g.Call(kernel::kentry_MmIsAddressValid, {0x1000}, kStd), 0u);
}

TEST(KernelMemory, ClaimGpuInstanceMemoryGivesTheBlockEnd) {
    Guest g;
    const uint32_t count = g.Alloc(4);
    g.Write32(count, 0xDEADBEEF);
    const uint32_t end = g.Call(kernel::kentry_MmClaimGpuInstanceMemory, {0x5000, count}, kStd);
    ASSERT_NE(end, 0u);
    EXPECT_EQ(g.Read32(count), 0u);
    EXPECT_EQ(mem::AllocationSize(end - 0x5000), 0x5000u);
    EXPECT_EQ((end - 0x5000) % 4096, 0u);
    mem::FreeContiguous(end - 0x5000);

    // More than physical memory holds: no block, and no address made up from the size.
    g.Write32(count, 0xDEADBEEF);
    EXPECT_EQ(g.Call(kernel::kentry_MmClaimGpuInstanceMemory, {0x20000000, count}, kStd), 0u);
    EXPECT_EQ(g.Read32(count), 0u);
    // No count pointer: nothing is written.
    const uint32_t small = g.Call(kernel::kentry_MmClaimGpuInstanceMemory, {0x1000, 0}, kStd);
    EXPECT_NE(small, 0u);
    mem::FreeContiguous(small - 0x1000);
}

TEST(KernelMemory, VirtualMemoryRoundTrip) {
    Guest g;
    const uint32_t base_word = g.Alloc(4), size_word = g.Alloc(4), info = g.Alloc(28),
                   old = g.Alloc(4);
    g.Write32(base_word, 0);
    g.Write32(size_word, 0x2800);
    ASSERT_EQ(g.Call(kernel::kentry_NtAllocateVirtualMemory,
                     {base_word, 0, size_word, mem::kMemReserve | mem::kMemCommit, 4}, kStd),
              0u);
    const uint32_t region = g.Read32(base_word);
    ASSERT_NE(region, 0u);
    EXPECT_EQ(g.Read32(size_word), 0x3000u);  // whole pages
    EXPECT_TRUE(mem::IsCommitted(region, 0x3000));

    ASSERT_EQ(g.Call(kernel::kentry_NtQueryVirtualMemory, {region + 0x1000, info}, kStd), 0u);
    mem::BasicInfo expected{};
    ASSERT_TRUE(mem::QueryVirtual(region + 0x1000, expected));
    const uint32_t words[7] = {expected.base_address, expected.allocation_base,
                               expected.allocation_protect, expected.region_size,
                               expected.state, expected.protect, expected.type};
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(g.Read32(info + 4 * i), words[i]) << "word " << i;
    EXPECT_EQ(g.Read32(info + 16), mem::kMemCommit);

    g.Write32(old, 0);
    EXPECT_EQ(g.Call(kernel::kentry_NtProtectVirtualMemory, {base_word, size_word, 2, old}, kStd), 0u);
    EXPECT_EQ(g.Read32(old), 4u);
    EXPECT_EQ(g.Call(kernel::kentry_NtProtectVirtualMemory, {base_word, size_word, 2, 0}, kStd), 0u);

    g.Write32(size_word, 0);
    EXPECT_EQ(g.Call(kernel::kentry_NtFreeVirtualMemory, {base_word, size_word, mem::kMemRelease}, kStd), 0u);
    EXPECT_EQ(g.Read32(base_word), region);
    EXPECT_NE(g.Read32(size_word), 0u);
    EXPECT_FALSE(mem::IsCommitted(region));

    // Outside user space: a status, nothing written back, one warning line.
    auto& log = kernhle_kit::Log::Get();
    const auto mark = log.Mark();
    g.Write32(base_word, 0x90000000);
    g.Write32(size_word, 0x1000);
    const uint32_t status = g.Call(kernel::kentry_NtAllocateVirtualMemory,
                                   {base_word, 0, size_word, mem::kMemReserve | mem::kMemCommit, 4}, kStd);
    EXPECT_NE(status, 0u);
    EXPECT_EQ(g.Read32(base_word), 0x90000000u);
    EXPECT_EQ(g.Read32(size_word), 0x1000u);
    char line[96];
    snprintf(line, sizeof line, "[2] NtAllocateVirtualMemory 90000000+1000 type 3000 failed %08X", status);
    EXPECT_EQ(log.Count(mark, line), 1) << log.Since(mark);

    EXPECT_EQ(g.Call(kernel::kentry_NtQueryVirtualMemory, {0x80001000, info}, kStd), kInvalidParameter);
}

TEST(KernelMemory, StatisticsAndFixedAnswers) {
    Guest g;
    const uint32_t stats = g.Alloc(36);
    std::vector<uint8_t> marker(36, 0xAB);
    g.WriteBytes(stats, marker.data(), 36);
    g.Write32(stats, 35);
    EXPECT_EQ(g.Call(kernel::kentry_MmQueryStatistics, {stats}, kStd), kInvalidParameter);
    EXPECT_EQ(g.Read32(stats + 4), 0xABABABABu);

    g.Write32(stats, 36);
    ASSERT_EQ(g.Call(kernel::kentry_MmQueryStatistics, {stats}, kStd), 0u);
    const mem::Stats now = mem::Query();
    EXPECT_EQ(g.Read32(stats + 4), now.total_pages);
    EXPECT_EQ(g.Read32(stats + 12), now.virtual_pages * 4096);
    EXPECT_EQ(g.Read32(stats + 16), now.virtual_pages * 4096);
    EXPECT_EQ(g.Read32(stats + 24), now.pool_pages);
    EXPECT_GT(g.Read32(stats + 8), 0u);
    EXPECT_LE(g.Read32(stats + 8), now.total_pages);
    for (uint32_t zero : {20u, 28u, 32u}) EXPECT_EQ(g.Read32(stats + zero), 0u) << zero;

    struct Fixed {
        const char* label;
        GuestFunction entry;
        std::initializer_list<uint32_t> args;
        uint32_t eax;
    };
    const Fixed fixed[] = {
        {"MmPersistContiguousMemory", kernel::kentry_MmPersistContiguousMemory, {0x80010000, 0x1000, 1}, 0},
        {"MmLockUnlockBufferPages", kernel::kentry_MmLockUnlockBufferPages, {0x80010000, 0x1000, 0}, 0},
        {"MmLockUnlockPhysicalPage", kernel::kentry_MmLockUnlockPhysicalPage, {0x10000, 1}, 0},
        {"MmSetAddressProtect", kernel::kentry_MmSetAddressProtect, {0x80010000, 0x1000, 2}, 0},
        {"MmQueryAddressProtect", kernel::kentry_MmQueryAddressProtect, {0x80010000}, 4},
    };
    for (const Fixed& f : fixed) EXPECT_EQ(g.Call(f.entry, f.args, kStd, f.label), f.eax) << f.label;
}

// A section header as the game passes it, in guest memory.
struct SectionHeader {
    uint32_t address;
    SectionHeader(Guest& g, uint32_t va, uint32_t vsize, uint32_t raw, uint32_t raw_size,
                  const char* name) {
        address = g.Alloc(56);
        g.Write32(address + 4, va);
        g.Write32(address + 8, vsize);
        g.Write32(address + 12, raw);
        g.Write32(address + 16, raw_size);
        g.Write32(address + 20, g.String(name));
    }
};

TEST(KernelMemory, SectionsLoadOnceAndCountReferences) {
    Guest g;
    std::vector<uint8_t> file(0x3000);
    for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 7 + 3);
    boot_double::SetImageBytes(file);
    auto& log = kernhle_kit::Log::Get();
    const auto mark = log.Mark();

    // Virtual size above the raw size: the rest of the section is zero.
    const uint32_t va = 0x00610000;
    SectionHeader text(g, va, 0x1800, 0x1000, 0x1000, "text1");
    ASSERT_TRUE(mem::Commit(va, 0x2000));
    std::memset(g.Host(va), 0xEE, 0x2000);
    EXPECT_EQ(g.Call(kernel::kentry_XeLoadSection, {text.address}, kStd), 0u);
    EXPECT_EQ(g.Read32(text.address + 24), 1u);
    EXPECT_EQ(g.ReadBytes(va, 0x1000), std::vector<uint8_t>(file.begin() + 0x1000, file.begin() + 0x2000));
    EXPECT_EQ(g.ReadBytes(va + 0x1000, 0x800), std::vector<uint8_t>(0x800, 0));
    EXPECT_EQ(g.Read32(va + 0x1800), 0xEEEEEEEEu);  // past the section: untouched
    EXPECT_EQ(log.Count(mark, "[1] XeLoadSection text1 at 00610000"), 1) << log.Since(mark);

    // A second load only counts: what the game changed stays.
    g.Write32(va, 0x12345678);
    EXPECT_EQ(g.Call(kernel::kentry_XeLoadSection, {text.address}, kStd), 0u);
    EXPECT_EQ(g.Read32(text.address + 24), 2u);
    EXPECT_EQ(g.Read32(va), 0x12345678u);
    EXPECT_EQ(log.Count(mark, "XeLoadSection text1"), 1);

    EXPECT_EQ(g.Call(kernel::kentry_XeUnloadSection, {text.address}, kStd), 0u);
    EXPECT_EQ(g.Call(kernel::kentry_XeUnloadSection, {text.address}, kStd), 0u);
    EXPECT_EQ(g.Call(kernel::kentry_XeUnloadSection, {text.address}, kStd), kInvalidParameter);
    EXPECT_EQ(g.Read32(text.address + 24), 0u);
    EXPECT_TRUE(mem::IsCommitted(va, 0x1800));  // unloading keeps the memory

    // File ranges that do not lie in the file, including one that wraps 32 bits: the section
    // is committed and zeroed, nothing is copied.
    const uint32_t past_end[][2] = {{0x2800, 0x1000}, {0xFFFFF000, 0x2000}, {0x3001, 0}};
    uint32_t at = 0x00620000;
    for (const auto& raw : past_end) {
        SectionHeader outside(g, at, 0x1000, raw[0], raw[1], "data");
        EXPECT_EQ(g.Call(kernel::kentry_XeLoadSection, {outside.address}, kStd), 0u);
        EXPECT_EQ(g.Read32(outside.address + 24), 1u);
        EXPECT_EQ(g.ReadBytes(at, 0x1000), std::vector<uint8_t>(0x1000, 0));
        at += 0x10000;
    }

    // A target that cannot be committed (the lowest 64 KiB, the top of the address space):
    // a status, an error line, and the count stays 0.
    for (uint32_t bad : {0x00001000u, 0xFFFFF000u}) {
        SectionHeader unusable(g, bad, 0x2000, 0, 0x1000, "bad");
        const auto before = log.Mark();
        EXPECT_NE(g.Call(kernel::kentry_XeLoadSection, {unusable.address}, kStd), 0u);
        EXPECT_EQ(g.Read32(unusable.address + 24), 0u);
        EXPECT_EQ(log.Count(before, "[3] XeLoadSection bad"), 1) << log.Since(before);
    }

    // Without an image nothing is copied, but the section still loads.
    boot_double::SetImageBytes({});
    SectionHeader no_image(g, 0x00680000, 0x1000, 0, 0x1000, "noimage");
    EXPECT_EQ(g.Call(kernel::kentry_XeLoadSection, {no_image.address}, kStd), 0u);
    EXPECT_EQ(g.Read32(0x00680000), 0u);
}

}  // namespace
