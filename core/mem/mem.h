#pragma once
// Guest memory: the guest's 32-bit address space as one 4 GiB host reservation.
//
// Guest address a lives at Base() + a. Pages become readable and writable when committed;
// pages that were committed and later given back read as zero (writes to them fault), and
// pages never committed fault on any access. The lowest 64 KiB are never committed.
//
// Layout of the guest space:
//   0x00010000 .. 0x7FFEFFFF  the XBE image (ReserveImage) and virtual memory (AllocateVirtual)
//   0x80000000 .. 0x8FFFFFFF  physical memory: guest virtual = 0x80000000 + physical
//     0x80001000 .. 0x8000FFFF  kernel data exports (committed by Init)
//     0x80010000 .. 0x8BFFFFFF  physically contiguous memory (AllocContiguous)
//     0x8C000000 .. 0x8FFFFFFF  the system pool (AllocSystem)
//   0xD0000000 .. 0xDFFFFFFF  kernel stacks, each with an uncommitted guard page below it
//   plus the fixed device pages the game and the runtime use without mapping them:
//   0x00547000 .. 0x0054AFFF (Direct3D device words), 0xFE802000 (the 48 kHz sample counter at
//   0xFE80200C), 0xFE830000 .. 0xFE833FFF (DSP X memory).
//
// Every function is thread-safe. Allocation failures return 0 (addresses) or an NTSTATUS.

#include <cstdint>

#include "core/mem/pages.h"

namespace mem {

constexpr uint32_t kPageSize = 0x1000;

constexpr uint32_t kPhysicalWindow = 0x80000000;   // guest address of physical address 0
constexpr uint32_t kPhysicalSize = 0x10000000;     // 256 MiB of physical addresses
constexpr uint32_t kKernelDataBase = 0x80001000;   // kernel data exports
constexpr uint32_t kKernelDataEnd = 0x80010000;
constexpr uint32_t kContiguousBase = 0x80010000;
constexpr uint32_t kContiguousEnd = 0x8C000000;
constexpr uint32_t kPoolBase = 0x8C000000;
constexpr uint32_t kPoolEnd = 0x90000000;
constexpr uint32_t kStackBase = 0xD0000000;
constexpr uint32_t kStackEnd = 0xE0000000;
constexpr uint32_t kUserBase = 0x00010000;
constexpr uint32_t kUserEnd = 0x7FFF0000;

// NTSTATUS values returned by the virtual-memory calls.
constexpr uint32_t kStatusSuccess = 0;
constexpr uint32_t kStatusInvalidParameter = 0xC000000D;
constexpr uint32_t kStatusNoMemory = 0xC0000017;
constexpr uint32_t kStatusConflictingAddresses = 0xC0000018;
constexpr uint32_t kStatusMemoryNotAllocated = 0xC00000A0;
constexpr uint32_t kStatusInvalidPageProtection = 0xC0000045;

// Allocation and free types of the virtual-memory calls (Windows values).
constexpr uint32_t kMemCommit = 0x1000;
constexpr uint32_t kMemReserve = 0x2000;
constexpr uint32_t kMemDecommit = 0x4000;
constexpr uint32_t kMemRelease = 0x8000;
constexpr uint32_t kMemFree = 0x10000;
constexpr uint32_t kMemPrivate = 0x20000;
constexpr uint32_t kMemReset = 0x80000;
constexpr uint32_t kMemTopDown = 0x100000;
constexpr uint32_t kMemImage = 0x1000000;
constexpr uint32_t kMemNoZero = 0x800000;
constexpr uint32_t kPageNoAccess = 0x01;
constexpr uint32_t kPageReadWrite = 0x04;

// MEMORY_BASIC_INFORMATION, seven words in the guest record's order.
struct BasicInfo {
    uint32_t base_address;
    uint32_t allocation_base;
    uint32_t allocation_protect;
    uint32_t region_size;
    uint32_t state;    // kMemCommit, kMemReserve or kMemFree
    uint32_t protect;  // 0 unless committed
    uint32_t type;     // kMemPrivate, kMemImage, or 0 when free
};

// Memory statistics in pages (the kernel's MmQueryStatistics reads the words in this order).
struct Stats {
    uint32_t total_pages;      // committable physical pages
    uint32_t available_pages;  // of those, not in use
    uint32_t virtual_pages;    // committed pages of virtual memory and the image
    uint32_t stack_pages;      // committed kernel stack pages
    uint32_t pool_pages;       // committed system pool pages
    uint32_t contiguous_pages; // pages of contiguous blocks in use
};

// Reserves the 4 GiB and commits the kernel data and fixed device pages. Idempotent.
// False when the host refuses the reservation.
bool Init();
// Host address of guest address 0; null before Init.
uint8_t* Base();

// Image: reserves and commits [base, base + size) as the XBE image. False when the range is
// outside user space or overlaps virtual memory.
bool ReserveImage(uint32_t base, uint32_t size);
// Commits every page that [address, address + size) touches (contents kept). False outside the
// reservation or in the never-committed lowest 64 KiB.
bool Commit(uint32_t address, uint32_t size);
// Whether every page that [address, address + size) touches is committed; size 0 counts as 1.
// False before Init (no page is committed then).
inline bool IsCommitted(uint32_t address, uint32_t size = 1) {
    const uint64_t last = uint64_t(address) + (size == 0 ? 1 : size) - 1;
    if (last >= pages::kGuestSpace) return false;
    const uint32_t first = address / kPageSize;
    return pages::AllCommitted(first, uint32_t(last / kPageSize) - first + 1);
}

// System pool: a zeroed block of size bytes at the alignment (a power of two; 0 means 16).
// 0 when the pool is exhausted or size is 0.
uint32_t AllocSystem(uint32_t size, uint32_t alignment);
void FreeSystem(uint32_t address);

// Physically contiguous memory: whole zeroed pages whose physical addresses lie in
// [lowest, highest], aligned to max(alignment, page size). 0 when nothing fits.
uint32_t AllocContiguous(uint32_t size, uint32_t lowest, uint32_t highest, uint32_t alignment);
void FreeContiguous(uint32_t address);
// Exact inverses inside the physical window; 0 for addresses outside it (physical page 0 is
// never handed out, so 0 means none both ways).
uint32_t PhysicalFromVirtual(uint32_t address);
uint32_t VirtualFromPhysical(uint32_t physical);

// Size of the pool block, contiguous block, virtual allocation or stack that starts at address;
// 0 when none starts there.
uint32_t AllocationSize(uint32_t address);

// Virtual memory with NtAllocateVirtualMemory's semantics: base 0 lets the manager choose;
// reservations are 64 KiB aligned, commits page aligned. On success base and size hold the
// region chosen; the result is an NTSTATUS.
uint32_t AllocateVirtual(uint32_t& base, uint32_t& size, uint32_t type, uint32_t protect);
// kMemDecommit or kMemRelease (size 0 with release frees the whole reservation).
uint32_t FreeVirtual(uint32_t& base, uint32_t& size, uint32_t type);
// False for addresses outside user space.
bool QueryVirtual(uint32_t address, BasicInfo& out);
Stats Query();

// Kernel stack of at least size bytes (rounded up to pages) with an uncommitted guard page
// below it. Returns the stack's top (one past its highest byte), 0 on failure.
uint32_t AllocStack(uint32_t size);
// Gives back the stack whose top AllocStack returned.
void FreeStack(uint32_t top);

}  // namespace mem
