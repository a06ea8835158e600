// Guest memory: the reservation, commits, the pool, contiguous memory, virtual memory, stacks.

#include <gtest/gtest.h>

#include <cstring>
#include <setjmp.h>
#include <signal.h>

#include "core/mem/mem.h"

namespace {

class Mem : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mem::Init()); }
    uint8_t* base() const { return mem::Base(); }
};

TEST_F(Mem, InitIsIdempotentAndKeepsTheBase) {
    uint8_t* first = mem::Base();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(mem::Init());
    EXPECT_EQ(mem::Base(), first);
}

TEST_F(Mem, FixedPagesAreCommittedAndLowMemoryIsNot) {
    struct Case {
        uint32_t address;
        uint32_t size;
        bool committed;
    } cases[] = {
        {0x00000000, 1, false},        // null page
        {0x0000FFFF, 1, false},        // top of the lowest 64 KiB
        {0x00547540, 9376, true},      // Direct3D device object
        {0x005499F8, 4 * 256, true},   // render-state array
        {0xFE80200C, 4, true},         // sample counter
        {0xFE830000, 0x4000, true},    // DSP X memory
        {0xFE834000, 1, false},        // just past it
        {mem::kKernelDataBase, mem::kKernelDataEnd - mem::kKernelDataBase, true},
        {0xFFFFFFFF, 1, false},
        {0xFFFFFFF0, 0x20, false},     // runs past 4 GiB
    };
    for (const Case& c : cases)
        EXPECT_EQ(mem::IsCommitted(c.address, c.size), c.committed) << std::hex << c.address;
    base()[0xFE80200C] = 1;  // writable
    EXPECT_FALSE(mem::Commit(0x00001000, 0x1000));  // the lowest 64 KiB stay out of reach
}

TEST_F(Mem, CommitKeepsContentsAndSpansPages) {
    const uint32_t a = 0x60000FF0;
    EXPECT_FALSE(mem::IsCommitted(a, 0x20));
    ASSERT_TRUE(mem::Commit(a, 0x20));
    EXPECT_TRUE(mem::IsCommitted(0x60000000, 0x2000));
    EXPECT_FALSE(mem::IsCommitted(0x60002000));
    base()[a] = 42;
    ASSERT_TRUE(mem::Commit(0x60000000, 0x1000));
    EXPECT_EQ(base()[a], 42);
}

TEST_F(Mem, SystemPoolBlocksAreAlignedZeroedAndSized) {
    const uint32_t alignments[] = {0, 4, 16, 64, 4096};
    for (uint32_t align : alignments) {
        const uint32_t a = mem::AllocSystem(100, align);
        ASSERT_NE(a, 0u);
        EXPECT_EQ(a % (align < 16 ? 16 : align), 0u) << align;
        EXPECT_EQ(mem::AllocationSize(a), 100u);
        EXPECT_TRUE(mem::IsCommitted(a, 100));
        EXPECT_EQ(mem::PhysicalFromVirtual(a) + mem::kPhysicalWindow, a);
        for (int i = 0; i < 100; ++i) ASSERT_EQ(base()[a + i], 0);
        std::memset(base() + a, 0xCC, 100);
        mem::FreeSystem(a);
        // The next block of that size comes back zeroed even where the freed one was.
        const uint32_t b = mem::AllocSystem(100, align);
        for (int i = 0; i < 100; ++i) ASSERT_EQ(base()[b + i], 0);
        mem::FreeSystem(b);
    }
    EXPECT_EQ(mem::AllocSystem(0, 16), 0u);
    mem::FreeSystem(0);  // ignored
}

TEST_F(Mem, ContiguousAddressesRoundTripThroughPhysical) {
    struct Case {
        uint32_t size, lowest, highest, alignment;
    } cases[] = {
        {4096, 0, 0xFFFFFFFF, 0},
        {1, 0, 0xFFFFFFFF, 4},
        {0x5000, 0, 0xFFFFFFFF, 4096},
        {0x10000, 0, 0x03FFFFFF, 0x10000},
        {0x2000, 0x01000000, 0x01FFFFFF, 0},
        {0x400000, 0, 0xFFFFFFFF, 4096},
    };
    for (const Case& c : cases) {
        const uint32_t v = mem::AllocContiguous(c.size, c.lowest, c.highest, c.alignment);
        ASSERT_NE(v, 0u) << c.size;
        const uint32_t p = mem::PhysicalFromVirtual(v);
        EXPECT_NE(p, 0u);
        EXPECT_EQ(mem::VirtualFromPhysical(p), v);
        EXPECT_EQ(mem::VirtualFromPhysical(p + c.size - 1), v + c.size - 1);
        EXPECT_GE(p, c.lowest);
        EXPECT_LE(uint64_t(p) + c.size - 1, uint64_t(c.highest));
        EXPECT_EQ(p % (c.alignment > 4096 ? c.alignment : 4096), 0u);
        EXPECT_EQ(mem::AllocationSize(v), (c.size + 4095) & ~4095u);
        EXPECT_TRUE(mem::IsCommitted(v, c.size));
        mem::FreeContiguous(v);
    }
    // A range nothing fits in, and addresses outside the window.
    EXPECT_EQ(mem::AllocContiguous(0x2000, 0x1000, 0x1FFF, 0), 0u);
    EXPECT_EQ(mem::PhysicalFromVirtual(0x00010000), 0u);
    EXPECT_EQ(mem::VirtualFromPhysical(0), 0u);
    EXPECT_EQ(mem::VirtualFromPhysical(mem::kPhysicalSize), 0u);
}

TEST_F(Mem, FreedContiguousPagesReadAsZero) {
    const uint32_t v = mem::AllocContiguous(0x3000, 0, 0xFFFFFFFF, 0);
    ASSERT_NE(v, 0u);
    std::memset(base() + v, 0x77, 0x3000);
    mem::FreeContiguous(v);
    EXPECT_FALSE(mem::IsCommitted(v));
    // A reader that still holds the address sees zeros instead of faulting.
    volatile uint8_t* p = base() + v;
    for (uint32_t i = 0; i < 0x3000; i += 0x7FF) EXPECT_EQ(p[i], 0);
    const uint32_t again = mem::AllocContiguous(0x3000, 0, 0xFFFFFFFF, 0);
    ASSERT_NE(again, 0u);
    for (uint32_t i = 0; i < 0x3000; i += 0x7FF) EXPECT_EQ(base()[again + i], 0);
    mem::FreeContiguous(again);
}

TEST_F(Mem, VirtualMemoryReserveCommitDecommitRelease) {
    uint32_t base_address = 0, size = 0x12345;
    ASSERT_EQ(mem::AllocateVirtual(base_address, size, mem::kMemReserve, mem::kPageReadWrite),
              mem::kStatusSuccess);
    EXPECT_EQ(base_address % 0x10000, 0u);
    EXPECT_EQ(size, 0x13000u);
    EXPECT_FALSE(mem::IsCommitted(base_address));

    mem::BasicInfo info{};
    ASSERT_TRUE(mem::QueryVirtual(base_address + 0x10, info));
    EXPECT_EQ(info.base_address, base_address);
    EXPECT_EQ(info.allocation_base, base_address);
    EXPECT_EQ(info.state, mem::kMemReserve);
    EXPECT_EQ(info.region_size, 0x13000u);
    EXPECT_EQ(info.type, mem::kMemPrivate);

    uint32_t commit_base = base_address + 0x1800, commit_size = 0x1000;
    ASSERT_EQ(mem::AllocateVirtual(commit_base, commit_size, mem::kMemCommit, mem::kPageReadWrite),
              mem::kStatusSuccess);
    EXPECT_EQ(commit_base, base_address + 0x1000);
    EXPECT_EQ(commit_size, 0x2000u);
    EXPECT_TRUE(mem::IsCommitted(base_address + 0x1000, 0x2000));
    ASSERT_TRUE(mem::QueryVirtual(base_address + 0x1000, info));
    EXPECT_EQ(info.state, mem::kMemCommit);
    EXPECT_EQ(info.protect, mem::kPageReadWrite);
    EXPECT_EQ(info.region_size, 0x2000u);

    // An explicit base that overlaps is refused; committing outside a reservation too.
    uint32_t clash = base_address, clash_size = 0x1000;
    EXPECT_EQ(mem::AllocateVirtual(clash, clash_size, mem::kMemReserve, mem::kPageReadWrite),
              mem::kStatusConflictingAddresses);
    uint32_t outside = 0x7F000000, outside_size = 0x1000;
    EXPECT_EQ(mem::AllocateVirtual(outside, outside_size, mem::kMemCommit, mem::kPageReadWrite),
              mem::kStatusConflictingAddresses);

    uint32_t d_base = base_address + 0x1000, d_size = 0x1000;
    ASSERT_EQ(mem::FreeVirtual(d_base, d_size, mem::kMemDecommit), mem::kStatusSuccess);
    EXPECT_FALSE(mem::IsCommitted(base_address + 0x1000));
    EXPECT_TRUE(mem::IsCommitted(base_address + 0x2000));

    uint32_t r_base = base_address + 0x1000, r_size = 0;
    EXPECT_EQ(mem::FreeVirtual(r_base, r_size, mem::kMemRelease), mem::kStatusInvalidParameter);
    r_base = base_address;
    ASSERT_EQ(mem::FreeVirtual(r_base, r_size, mem::kMemRelease), mem::kStatusSuccess);
    EXPECT_EQ(r_size, 0x13000u);
    ASSERT_TRUE(mem::QueryVirtual(base_address, info));
    EXPECT_EQ(info.state, mem::kMemFree);
    EXPECT_EQ(mem::FreeVirtual(r_base, r_size, mem::kMemRelease), mem::kStatusMemoryNotAllocated);
    EXPECT_FALSE(mem::QueryVirtual(0x80000000, info));
}

TEST_F(Mem, VirtualMemoryWithAChosenBaseAndTopDown) {
    uint32_t b = 0x30001234, s = 0x100;
    ASSERT_EQ(mem::AllocateVirtual(b, s, mem::kMemReserve | mem::kMemCommit, mem::kPageReadWrite),
              mem::kStatusSuccess);
    EXPECT_EQ(b, 0x30000000u);
    EXPECT_EQ(s, 0x2000u);
    EXPECT_TRUE(mem::IsCommitted(0x30001234, 0x100));
    uint32_t t = 0, ts = 0x1000;
    ASSERT_EQ(mem::AllocateVirtual(t, ts, mem::kMemReserve | mem::kMemTopDown, mem::kPageReadWrite),
              mem::kStatusSuccess);
    EXPECT_GT(t, 0x70000000u);
    uint32_t zero = 0;
    uint32_t zs = 0;
    EXPECT_EQ(mem::AllocateVirtual(zero, zs, mem::kMemCommit, mem::kPageReadWrite),
              mem::kStatusInvalidParameter);
    uint32_t rs = 0;
    mem::FreeVirtual(b, rs, mem::kMemRelease);
    rs = 0;
    mem::FreeVirtual(t, rs, mem::kMemRelease);
}

TEST_F(Mem, ImageReservationAbsorbsDevicePagesAndRefusesOverlaps) {
    // A fresh image range that covers part of the Direct3D device pages.
    ASSERT_TRUE(mem::ReserveImage(0x00500000, 0x48000));
    EXPECT_TRUE(mem::IsCommitted(0x00500000, 0x48000));
    EXPECT_TRUE(mem::IsCommitted(0x00548000, 0x3000));  // the rest stays committed
    EXPECT_TRUE(mem::ReserveImage(0x00500000, 0x48000));  // the same image again
    mem::BasicInfo info{};
    ASSERT_TRUE(mem::QueryVirtual(0x00510000, info));
    EXPECT_EQ(info.type, mem::kMemImage);
    EXPECT_EQ(info.allocation_base, 0x00500000u);
    uint32_t b = 0x00500000, s = 0;
    EXPECT_EQ(mem::FreeVirtual(b, s, mem::kMemRelease), mem::kStatusInvalidParameter);
    EXPECT_FALSE(mem::ReserveImage(0x00400000, 0x200000));  // overlaps the image
    EXPECT_FALSE(mem::ReserveImage(0x00001000, 0x1000));    // lowest 64 KiB
    EXPECT_EQ(mem::AllocationSize(0x00500000), 0x48000u);
}

TEST_F(Mem, StacksHaveAGuardPageBelowThem) {
    const uint32_t top = mem::AllocStack(0x3000);
    ASSERT_NE(top, 0u);
    EXPECT_GE(top, mem::kStackBase);
    EXPECT_TRUE(mem::IsCommitted(top - 0x3000, 0x3000));
    EXPECT_FALSE(mem::IsCommitted(top - 0x3001));  // guard page
    const uint32_t other = mem::AllocStack(0x1000);
    ASSERT_NE(other, 0u);
    EXPECT_TRUE(other <= top - 0x4000 || other - 0x2000 >= top);  // no overlap, guards included
    mem::FreeStack(top);
    EXPECT_FALSE(mem::IsCommitted(top - 4));
    mem::FreeStack(other);
}

TEST_F(Mem, QueryCountsPagesInUse) {
    const mem::Stats before = mem::Query();
    EXPECT_EQ(before.total_pages, mem::kPhysicalSize / mem::kPageSize);
    const uint32_t v = mem::AllocContiguous(0x8000, 0, 0xFFFFFFFF, 0);
    const mem::Stats after = mem::Query();
    EXPECT_EQ(after.contiguous_pages, before.contiguous_pages + 8);
    EXPECT_EQ(after.available_pages + 8, before.available_pages);
    mem::FreeContiguous(v);
}

// Under the sanitizers too, stray accesses below 64 KiB and into the guard page fault.
sigjmp_buf g_jump;
void OnFault(int) { siglongjmp(g_jump, 1); }

TEST_F(Mem, UncommittedPagesFault) {
    struct sigaction action {}, old_segv {}, old_bus {};
    action.sa_handler = &OnFault;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &old_segv);
    sigaction(SIGBUS, &action, &old_bus);
    const uint32_t addresses[] = {0x00000010, 0x7E000000};
    for (uint32_t a : addresses) {
        volatile bool faulted = false;
        if (sigsetjmp(g_jump, 1) == 0) {
            volatile uint8_t v = *(volatile uint8_t*)(base() + a);
            (void)v;
        } else {
            faulted = true;
        }
        EXPECT_TRUE(faulted) << std::hex << a;
    }
    sigaction(SIGSEGV, &old_segv, nullptr);
    sigaction(SIGBUS, &old_bus, nullptr);
}

}  // namespace
