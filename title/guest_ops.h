// The few operations the converted code is made of, over X86Context and guest memory.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/dispatch/dispatch.h"
#include "core/kernel/guest.h"
#include "core/x86/context.h"

namespace sample {

inline uint8_t Read8(const uint8_t* base, uint32_t address) { return base[address]; }

inline uint16_t Read16(const uint8_t* base, uint32_t address) {
    return kernel::Get16(base, address);
}

inline uint32_t Read32(const uint8_t* base, uint32_t address) {
    return kernel::Get32(base, address);
}

inline void Write8(uint8_t* base, uint32_t address, uint8_t value) { base[address] = value; }

inline void Write16(uint8_t* base, uint32_t address, uint16_t value) {
    kernel::Put16(base, address, value);
}

inline void Write32(uint8_t* base, uint32_t address, uint32_t value) {
    kernel::Put32(base, address, value);
}

inline void Push(X86Context& ctx, uint8_t* base, uint32_t value) {
    ctx.esp -= 4;
    Write32(base, ctx.esp, value);
}

inline uint32_t Pop(X86Context& ctx, const uint8_t* base) {
    const uint32_t value = Read32(base, ctx.esp);
    ctx.esp += 4;
    return value;
}

// call dword [slot]: pushes the address of the next instruction and calls whatever the slot
// holds (for a kernel thunk slot, the export's dispatcher address the boot wrote there).
inline void CallThrough(X86Context& ctx, uint8_t* base, uint32_t slot, uint32_t return_address) {
    Push(ctx, base, return_address);
    dispatch::Call(ctx, base, Read32(base, slot));
}

// A 32-bit float of guest memory, read and written.
inline float ReadFloat(const uint8_t* base, uint32_t address) {
    float f;
    std::memcpy(&f, base + address, 4);
    return f;
}
inline void WriteFloat(uint8_t* base, uint32_t address, float f) { std::memcpy(base + address, &f, 4); }

// The right-handed view matrix (row by row) from eye toward at, up (0, 1, 0), written at out.
inline void LookAt(uint8_t* base, uint32_t out, const float eye[3], const float at[3]) {
    float z[3] = {eye[0] - at[0], eye[1] - at[1], eye[2] - at[2]};
    const float zl = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    for (float& v : z) v /= zl;
    float x[3] = {z[2], 0.0f, -z[0]};
    const float xl = std::sqrt(x[0] * x[0] + x[2] * x[2]);
    for (float& v : x) v /= xl;
    const float y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
    const auto dot = [eye](const float* a) { return a[0] * eye[0] + a[1] * eye[1] + a[2] * eye[2]; };
    const float m[16] = {x[0], y[0], z[0], 0, x[1], y[1], z[1], 0,
                         x[2], y[2], z[2], 0, -dot(x), -dot(y), -dot(z), 1};
    std::memcpy(base + out, m, sizeof m);
}

// A call of a game function from a call site: the stack arguments pushed last to first, the
// return address, the function (which pops its own arguments when stdcall).
template <typename... Words>
void Call(X86Context& ctx, uint8_t* base, GuestFunction function, uint32_t return_address,
          Words... words) {
    const uint32_t list[] = {0u, uint32_t(words)...};
    for (uint32_t i = uint32_t(sizeof...(words)); i > 0; --i) Push(ctx, base, list[i]);
    Push(ctx, base, return_address);
    function(ctx, base);
}

// The low byte of a register (al, cl, dl, bl), read and written.
inline uint8_t Low8(uint32_t reg) { return uint8_t(reg); }
inline void SetLow8(uint32_t& reg, uint8_t value) { reg = (reg & ~0xFFu) | value; }

}  // namespace sample

// Defines the converted body __imp__sub_<address> and makes sub_<address> a weak alias of it
// (C++ linkage at global scope, as replacements are declared). Use as:
//   GUEST_FUNCTION(00011000) { ...body over ctx and base... }
#define GUEST_WEAK_ALIAS(address)                                                    \
    void sub_##address(X86Context& ctx, uint8_t* base)                               \
        __attribute__((weak, alias("_Z19__imp__sub_" #address "R10X86ContextPh")))
#define GUEST_FUNCTION(address)                                \
    void __imp__sub_##address(X86Context& ctx, uint8_t* base); \
    GUEST_WEAK_ALIAS(address);                                 \
    void __imp__sub_##address(X86Context& ctx, uint8_t* base)
