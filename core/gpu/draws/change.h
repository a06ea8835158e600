#pragma once
// Change detection of guest memory for the renderer's caches.
//
// MemSig is a signature of a range's bytes: it changes whenever the contents change. It reads
// every byte (XXH64 speed, several GB/s), so checking each texture once a frame is cheap.
// DirtyEpoch is a counter per address that the runtime raises with MarkDirty when the game is
// about to write a resource with the CPU; callers keep the epoch beside their signature and
// look again when it grows. The core cannot see the converted code's own stores: a write
// without MarkDirty is found by comparing MemSig.

#include <cstdint>

namespace gpu {

// Signature of the guest bytes [address, address + size), clipped at the end of the 4 GiB
// space. Pages that are not committed are not read; they count as a marker of their length.
uint64_t MemSig(uint32_t address, uint32_t size);

// The epoch of the memory at this guest address; it only grows. Addresses in the same 4 KiB
// page share one epoch, and unrelated pages may share one too (a shared epoch only grows more
// often than needed).
uint64_t DirtyEpoch(uint32_t address);

// Raises the epoch of a resource: of the address itself, and, when a resource header lies
// there, of the memory its data word names (read as a physical address when it is one, and as
// given).
void MarkDirty(uint32_t resource);

}  // namespace gpu
