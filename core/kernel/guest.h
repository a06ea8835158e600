#pragma once
// Guest-facing services of the kernel core: the guest memory base, the argument view of a guest
// call, calls from host code into guest code, the kernel export registry, time and guest
// string readers.

#include <cstdint>
#include <cstring>
#include <string>

#include "core/x86/context.h"

namespace kernel {

// Host address of guest address 0; set by the boot from mem::Base().
extern uint8_t* g_base;

// ---- Guest words ----
// Little-endian words in guest memory, base being the host address of guest address 0. Plain,
// unchecked accesses: the caller makes sure the word lies in guest memory. Words other threads
// may write at the same moment go through the atomic accessors of core/kernel/guest_memory.h
// instead. GetWord and PutWord take an integer type of 2, 4 or 8 bytes; GetN and PutN name
// the size.
template <class T>
inline T GetWord(const uint8_t* base, uint32_t address) {
    T value;
    std::memcpy(&value, base + address, sizeof value);
    return value;
}
template <class T>
inline void PutWord(uint8_t* base, uint32_t address, T value) {
    std::memcpy(base + address, &value, sizeof value);
}
inline uint16_t Get16(const uint8_t* base, uint32_t at) { return GetWord<uint16_t>(base, at); }
inline uint32_t Get32(const uint8_t* base, uint32_t at) { return GetWord<uint32_t>(base, at); }
inline uint64_t Get64(const uint8_t* base, uint32_t at) { return GetWord<uint64_t>(base, at); }
inline void Put16(uint8_t* base, uint32_t at, uint16_t value) { PutWord(base, at, value); }
inline void Put32(uint8_t* base, uint32_t at, uint32_t value) { PutWord(base, at, value); }
inline void Put64(uint8_t* base, uint32_t at, uint64_t value) { PutWord(base, at, value); }
// A 16-bit field the guest structure declares signed (a calendar field, for instance): the
// same bytes as Get16 and Put16, with the sign kept for the caller's arithmetic.
inline int16_t GetSigned16(const uint8_t* base, uint32_t at) { return GetWord<int16_t>(base, at); }
inline void PutSigned16(uint8_t* base, uint32_t at, int16_t value) { PutWord(base, at, value); }

// The argument words of a guest call: argument i (from 1) is the 32-bit word at esp + 4 x i.
class Args {
public:
    Args(const X86Context& context, const uint8_t* base) : esp_(context.esp), base_(base) {}
    explicit Args(const X86Context& context) : esp_(context.esp), base_(g_base) {}
    uint32_t operator[](uint32_t i) const { return Word(esp_ + 4 * i); }
    uint32_t Get(uint32_t i) const { return (*this)[i]; }
    // A 64-bit argument that starts at argument i (low word first).
    uint64_t Get64(uint32_t i) const { return (*this)[i] | (uint64_t((*this)[i + 1]) << 32); }
    uint32_t esp() const { return esp_; }

private:
    uint32_t Word(uint32_t address) const { return Get32(base_, address); }
    uint32_t esp_;
    const uint8_t* base_;
};

// Return helpers of the guest calling convention.
inline void ReturnStdcall(X86Context& context, uint32_t result, uint32_t argument_count) {
    context.eax = result;
    context.esp += 4 + 4 * argument_count;
}
inline void ReturnStdcall64(X86Context& context, uint64_t result, uint32_t argument_words) {
    context.eax = uint32_t(result);
    context.edx = uint32_t(result >> 32);
    context.esp += 4 + 4 * argument_words;
}
inline void ReturnCdecl(X86Context& context, uint32_t result) {
    context.eax = result;
    context.esp += 4;
}

// The return address CallGuest pushes; no guest code lives there.
constexpr uint32_t kCallGuestReturn = 0xFFFEFFF0;

// Calls the guest function at address on the context: pushes the count words (words[0] ends up
// at esp + 4), then the return address, runs the function, and restores esp whether the callee
// popped its arguments (stdcall) or not (cdecl). Returns the guest's eax. Re-entrant: guest code
// may call back into host code that calls CallGuest again on the same context.
uint32_t CallGuest(X86Context& context, uint32_t address, const uint32_t* words, uint32_t count);

// ---- Kernel export registry (usable from static initialisers, before mem::Init) ----
using ExportEntry = GuestFunction;

constexpr uint32_t kMaxOrdinal = 512;  // ordinals are below this

// Registers the function export with that ordinal; false for an ordinal out of range or a null
// entry. A second registration replaces the first.
bool RegisterExport(uint32_t ordinal, const char* name, ExportEntry entry);
// Registers a data export and returns the guest address of its block (16-byte aligned, in the
// kernel data range that mem::Init commits; zero-filled). Registering the same ordinal again
// returns the same block when it is large enough. 0 when the range is full or the ordinal is
// out of range.
uint32_t RegisterData(uint32_t ordinal, const char* name, uint32_t size);
// The data block's guest address, or 0 when the ordinal is not a data export.
uint32_t DataAddress(uint32_t ordinal);
// Whether the ordinal has a function or data export.
bool HasExport(uint32_t ordinal);
// The registered name; for an ordinal without an export the kernel's name for it when the
// runtime's ordinal table is linked in, else "?".
const char* ExportName(uint32_t ordinal);
// The registered function entry, or null.
ExportEntry FindExport(uint32_t ordinal);

// ---- Time ----
// Host wall-clock time in 100 ns units since 1601-01-01: read from the host once, at the first
// use of the guest's time, and carried on by the steady clock, so it moves with the deadlines
// (a later change of the host's clock is not seen).
int64_t Now100ns();
// Host steady-clock time in nanoseconds (the clock deadlines are measured on).
int64_t SteadyNs();
// Deadline on the steady clock (ns) for a guest time-out: INT64_MAX none (result INT64_MAX);
// negative: relative, in 100 ns units; zero or positive: absolute, in 100 ns units since 1601.
// Saturates instead of overflowing: a deadline past the clock's range is INT64_MAX (none).
// Absolute times all convert through the one pair of clock readings Now100ns runs on: equal
// times give equal deadlines, and a time one unit later a deadline exactly 100 ns later.
int64_t ToDeadline(int64_t timeout);
// The same, with a relative time-out counted from now_ns (a steady-clock reading).
int64_t ToDeadline(int64_t timeout, int64_t now_ns);

// ---- Guest strings ----
// The NUL-terminated string at address, at most maximum bytes; stops early at a page that is
// not committed. Empty for address 0.
std::string ReadCString(uint32_t address, uint32_t maximum);
// The bytes of the ANSI_STRING (u16 Length, u16 MaximumLength, u32 Buffer) at address; stops
// early at a page that is not committed. Empty for address 0.
std::string ReadAnsiString(uint32_t address);

}  // namespace kernel
