#pragma once
// Guest-call dispatcher: which host function runs the code at a guest address.
//
// The converted code registers its functions (Register / RegisterTable, usable from static
// initialisers), the runtime registers its replacements the same way, and every kernel export
// gets an address of its own (KernelThunkAddress) that the boot writes into the game's kernel
// thunk table. Calling the thunk of an export that has no implementation logs the export once
// and traps.

#include <cstddef>
#include <cstdint>

#include "core/x86/context.h"

namespace dispatch {

// Kernel thunk addresses: kThunkBase + 4 x ordinal, a range of their own (the converted code's
// synthetic library slots sub_FFFF0000 upward lie above it).
constexpr uint32_t kThunkBase = 0xFFFE0000;

struct Entry {
    uint32_t address;
    GuestFunction function;
};

// Adds or replaces the function at a guest address (null removes it). Returns true (for static
// initialisers), false when the host has no memory for the table.
bool Register(uint32_t address, GuestFunction function);
void RegisterTable(const Entry* entries, size_t count);

// Makes every kernel export reachable through its thunk address. Idempotent; called by the boot
// once the export registry is complete.
void Init();

// The guest address whose call runs the kernel export with that ordinal.
uint32_t KernelThunkAddress(uint32_t ordinal);

// The host function for a guest address, or null when there is none. Lock-free outside the
// thunk range, and safe beside registrations made meanwhile on other threads.
GuestFunction Find(uint32_t address);

// Runs the function at address on the context; an address without a function is logged and
// traps (does not return).
void Call(X86Context& context, uint8_t* base, uint32_t address);

}  // namespace dispatch
