// Memory exports: virtual memory, contiguous and system-pool memory, kernel stacks and the
// memory statistics, all passed through to the guest memory manager.
#include <cstdint>
#include <cstring>

#include "core/kernel/objects/object.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/system/kernel/kernhle.h"

namespace kernel {
namespace {

// MmQueryStatistics fills the block only when its first word equals this length: the length word
// itself followed by eight 4-byte words at offsets 4 through 32.
constexpr uint32_t kStatisticsLength = 36;

// Argument 1 is the first argument the guest passed; every entry below reads its arguments through
// this and returns through EntryReturn with its own word count.
uint32_t Arg(const X86Context& context, const uint8_t* base, uint32_t i) {
    return EntryArg(context, base, i);
}

}  // namespace

void kentry_NtAllocateVirtualMemory(X86Context& context, uint8_t* base) {
    const uint32_t base_pointer = Arg(context, base, 1);
    const uint32_t size_pointer = Arg(context, base, 3);
    const uint32_t type = Arg(context, base, 4);
    const uint32_t protect = Arg(context, base, 5);
    // Both words are in and out: the guest's requested base and size are read through its
    // pointers, mem::AllocateVirtual may round or place them, and they are written back only when
    // the status is 0, so on failure the guest's words still hold its request. Argument 2 is not
    // read.
    const uint32_t requested_base = Get32(base, base_pointer);
    const uint32_t requested_size = Get32(base, size_pointer);
    uint32_t region = requested_base;
    uint32_t size = requested_size;
    const uint32_t status = mem::AllocateVirtual(region, size, type, protect);
    if (status == 0) {
        Put32(base, base_pointer, region);
        Put32(base, size_pointer, size);
    } else {
        logx::Write(2, "NtAllocateVirtualMemory %08X+%X type %X failed %08X", requested_base,
                    requested_size, type, status);
    }
    EntryReturn(context, status, kwords_NtAllocateVirtualMemory);
}

void kentry_NtFreeVirtualMemory(X86Context& context, uint8_t* base) {
    const uint32_t base_pointer = Arg(context, base, 1);
    const uint32_t size_pointer = Arg(context, base, 2);
    // Same in/out pattern as the allocation: argument 3 is handed through as the free type, and
    // the guest's base and size words change only on a status of 0.
    uint32_t region = Get32(base, base_pointer);
    uint32_t size = Get32(base, size_pointer);
    const uint32_t status = mem::FreeVirtual(region, size, Arg(context, base, 3));
    if (status == 0) {
        Put32(base, base_pointer, region);
        Put32(base, size_pointer, size);
    }
    EntryReturn(context, status, kwords_NtFreeVirtualMemory);
}

void kentry_NtQueryVirtualMemory(X86Context& context, uint8_t* base) {
    mem::BasicInfo info{};
    uint32_t status = kStatusInvalidParameter;
    // On success seven words (28 bytes) go to argument 2 in the order base, allocation base,
    // allocation protection, region size, state, protection, type. When the query fails nothing is
    // written and the status is invalid parameter.
    if (mem::QueryVirtual(Arg(context, base, 1), info)) {
        const uint32_t out = Arg(context, base, 2);
        const uint32_t words[7] = {info.base_address, info.allocation_base, info.allocation_protect,
                                   info.region_size,  info.state,           info.protect,
                                   info.type};
        for (uint32_t i = 0; i < 7; ++i) Put32(base, out + 4 * i, words[i]);
        status = 0;
    }
    EntryReturn(context, status, kwords_NtQueryVirtualMemory);
}

void kentry_NtProtectVirtualMemory(X86Context& context, uint8_t* base) {
    // Guest memory is always read-write; the old protection reported is PAGE_READWRITE.
    if (const uint32_t old_protect = Arg(context, base, 4)) Put32(base, old_protect, mem::kPageReadWrite);
    EntryReturn(context, 0, kwords_NtProtectVirtualMemory);
}

void kentry_MmAllocateContiguousMemory(X86Context& context, uint8_t* base) {
    // The same allocator as the Ex form below, with the other three values fixed at 0, 0xFFFFFFFF
    // and 0.
    EntryReturn(context, mem::AllocContiguous(Arg(context, base, 1), 0, 0xFFFFFFFF, 0),
                kwords_MmAllocateContiguousMemory);
}

void kentry_MmAllocateContiguousMemoryEx(X86Context& context, uint8_t* base) {
    // Arguments 2 to 4 pass through unchanged.
    EntryReturn(context,
                mem::AllocContiguous(Arg(context, base, 1), Arg(context, base, 2),
                                     Arg(context, base, 3), Arg(context, base, 4)),
                kwords_MmAllocateContiguousMemoryEx);
}

void kentry_MmFreeContiguousMemory(X86Context& context, uint8_t* base) {
    mem::FreeContiguous(Arg(context, base, 1));
    EntryReturn(context, 0, kwords_MmFreeContiguousMemory);
}

void kentry_MmClaimGpuInstanceMemory(X86Context& context, uint8_t* base) {
    const uint32_t size = Arg(context, base, 1);
    // The count word, when its pointer is nonzero, is always set to 0, before the allocation and
    // whether or not it succeeds.
    if (const uint32_t count = Arg(context, base, 2)) Put32(base, count, 0);
    const uint32_t block = mem::AllocContiguous(size, 0, 0xFFFFFFFF, 4096);
    // The caller gets the end of the block; a failed allocation stays 0, not 0 + size.
    EntryReturn(context, block ? block + size : 0, kwords_MmClaimGpuInstanceMemory);
}

void kentry_MmGetPhysicalAddress(X86Context& context, uint8_t* base) {
    EntryReturn(context, mem::PhysicalFromVirtual(Arg(context, base, 1)), kwords_MmGetPhysicalAddress);
}

void kentry_MmQueryAllocationSize(X86Context& context, uint8_t* base) {
    EntryReturn(context, mem::AllocationSize(Arg(context, base, 1)), kwords_MmQueryAllocationSize);
}

void kentry_ExQueryPoolBlockSize(X86Context& context, uint8_t* base) {
    // Answers with the same allocation size lookup as MmQueryAllocationSize.
    EntryReturn(context, mem::AllocationSize(Arg(context, base, 1)), kwords_ExQueryPoolBlockSize);
}

void kentry_MmAllocateSystemMemory(X86Context& context, uint8_t* base) {
    // Same allocator as the pool entries below, but with 4096 where they pass 16.
    EntryReturn(context, mem::AllocSystem(Arg(context, base, 1), 4096), kwords_MmAllocateSystemMemory);
}

void kentry_MmFreeSystemMemory(X86Context& context, uint8_t* base) {
    mem::FreeSystem(Arg(context, base, 1));
    // The result is the second argument handed back as it came, not a status.
    EntryReturn(context, Arg(context, base, 2), kwords_MmFreeSystemMemory);
}

void kentry_ExAllocatePool(X86Context& context, uint8_t* base) {
    // Only the size argument is read; any further arguments, such as a tag, are ignored.
    EntryReturn(context, mem::AllocSystem(Arg(context, base, 1), 16), kwords_ExAllocatePool);
}

void kentry_ExAllocatePoolWithTag(X86Context& context, uint8_t* base) {
    EntryReturn(context, mem::AllocSystem(Arg(context, base, 1), 16), kwords_ExAllocatePoolWithTag);
}

void kentry_ExFreePool(X86Context& context, uint8_t* base) {
    mem::FreeSystem(Arg(context, base, 1));
    EntryReturn(context, 0, kwords_ExFreePool);
}

void kentry_MmCreateKernelStack(X86Context& context, uint8_t* base) {
    EntryReturn(context, mem::AllocStack(Arg(context, base, 1)), kwords_MmCreateKernelStack);
}

void kentry_MmDeleteKernelStack(X86Context& context, uint8_t* base) {
    mem::FreeStack(Arg(context, base, 1));
    EntryReturn(context, 0, kwords_MmDeleteKernelStack);
}

void kentry_MmIsAddressValid(X86Context& context, uint8_t* base) {
    // The answer is 1 or 0 from the committed check on the one address, with no length passed.
    EntryReturn(context, mem::IsCommitted(Arg(context, base, 1)) ? 1 : 0, kwords_MmIsAddressValid);
}

void kentry_MmQueryStatistics(X86Context& context, uint8_t* base) {
    const uint32_t out = Arg(context, base, 1);
    uint32_t status = kStatusInvalidParameter;
    // A length word other than 36 leaves the whole block untouched and returns invalid parameter.
    if (Get32(base, out) == kStatisticsLength) {
        const mem::Stats stats = mem::Query();
        Put32(base, out + 4, stats.total_pages);
        Put32(base, out + 8, stats.available_pages);
        // Offsets 12 and 16 both report the virtual page count in bytes: with 10 virtual pages
        // each word is 10 * mem::kPageSize.
        Put32(base, out + 12, stats.virtual_pages * mem::kPageSize);
        Put32(base, out + 16, stats.virtual_pages * mem::kPageSize);
        // Offsets 20, 28 and 32 are always reported as 0.
        Put32(base, out + 20, 0);
        Put32(base, out + 24, stats.pool_pages);
        Put32(base, out + 28, 0);
        Put32(base, out + 32, 0);
        status = 0;
    }
    EntryReturn(context, status, kwords_MmQueryStatistics);
}

// Page pinning and protection have no meaning for guest memory: accepted and ignored.
void kentry_MmPersistContiguousMemory(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_MmPersistContiguousMemory);
}
void kentry_MmLockUnlockBufferPages(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_MmLockUnlockBufferPages);
}
void kentry_MmLockUnlockPhysicalPage(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_MmLockUnlockPhysicalPage);
}
void kentry_MmSetAddressProtect(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_MmSetAddressProtect);
}
void kentry_MmQueryAddressProtect(X86Context& context, uint8_t*) {
    // Every address reports read-write, the same value NtProtectVirtualMemory gives as the old
    // protection.
    EntryReturn(context, mem::kPageReadWrite, kwords_MmQueryAddressProtect);
}

}  // namespace kernel
