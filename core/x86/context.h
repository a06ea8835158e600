#pragma once
// Processor state of one guest thread, passed by reference to every guest-callable function.

#include <cstdint>

// One SSE register; the converted code and hooks read whichever view they need.
union X86Xmm {
    uint8_t b[16];
    uint32_t u32[4];
    uint64_t u64[2];
    float f[4];
    double d[2];
};

struct X86Context {
    // General registers in x86 register-number order.
    uint32_t eax;
    uint32_t ecx;
    uint32_t edx;
    uint32_t ebx;
    uint32_t esp;
    uint32_t ebp;
    uint32_t esi;
    uint32_t edi;
    // Guest address of the thread's FS block; its first word heads the exception-registration list.
    uint32_t fs_base;
    // x87 stack top (low three bits); ST(i) is x87[(x87_top + i) & 7].
    uint32_t x87_top;
    double x87[8];
    // xmm0 to xmm7.
    alignas(16) X86Xmm xmm[8];
};

static_assert(sizeof(X86Xmm) == 16);

// A guest-callable function: the guest context and the host address of guest address 0.
using GuestFunction = void (*)(X86Context&, uint8_t* base);
