/*
 * Each hook reads and writes ST(0) in place, so the x87 stack depth never changes; Unary wraps a
 * libm function for the argument in ST(0), and pow alone reads its operands from guest memory.
 * After computing, every hook adds 4 to esp to drop the return address.
 */
#include "runtime/system/services/math_hooks.h"

#include <cmath>
#include <cstring>

#include <emmintrin.h>

namespace {

// Masking the top with 7 keeps the index within the eight x87 registers.
double& St0(X86Context& ctx) { return ctx.x87[ctx.x87_top & 7]; }

// Replaces ST(0) with fn(ST(0)) and returns to the caller.
template <double (*Fn)(double)>
void Unary(X86Context& ctx) {
    St0(ctx) = Fn(St0(ctx));
    ctx.esp += 4;
}

double Atan(double x) { return std::atan(x); }
double Cos(double x) { return std::cos(x); }
double Log(double x) { return std::log(x); }
double Log10(double x) { return std::log10(x); }
double Sin(double x) { return std::sin(x); }
double Tan(double x) { return std::tan(x); }
double Asin(double x) { return std::asin(x); }
double Acos(double x) { return std::acos(x); }

// The processor's square root where it is defined; libm's answer (and errno) for the rest.
double Sqrt(double x) {
    // Minus zero passes this test and gives minus zero, while NaN and negatives fail it, so x = -4
    // reaches std::sqrt, which gives NaN and may set errno.
    if (x >= 0) return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(x)));
    return std::sqrt(x);
}

double GuestDouble(const uint8_t* base, uint32_t address) {
    double value;
    // memcpy reads the guest double even when its address is not eight-byte aligned.
    std::memcpy(&value, base + address, sizeof value);
    return value;
}

}  // namespace

void sub_FFFF0065(X86Context& ctx, uint8_t*) { Unary<Atan>(ctx); }
void sub_FFFF0066(X86Context& ctx, uint8_t*) { Unary<Cos>(ctx); }
void sub_FFFF0067(X86Context& ctx, uint8_t*) { Unary<Log>(ctx); }
void sub_FFFF0068(X86Context& ctx, uint8_t*) { Unary<Log10>(ctx); }
void sub_FFFF0069(X86Context& ctx, uint8_t*) { Unary<Sin>(ctx); }
void sub_FFFF006A(X86Context& ctx, uint8_t*) { Unary<Sqrt>(ctx); }
void sub_FFFF006B(X86Context& ctx, uint8_t*) { Unary<Tan>(ctx); }
void sub_00471A35(X86Context& ctx, uint8_t*) { Unary<Asin>(ctx); }
void sub_00471A18(X86Context& ctx, uint8_t*) { Unary<Asin>(ctx); }
void sub_00470F71(X86Context& ctx, uint8_t*) { Unary<Acos>(ctx); }
void sub_00470F54(X86Context& ctx, uint8_t*) { Unary<Acos>(ctx); }

void sub_004716D8(X86Context& ctx, uint8_t* base) {
    // esp + 4 skips the return address, and y follows x's eight bytes at esp + 12.
    const double x = GuestDouble(base, ctx.esp + 4);
    const double y = GuestDouble(base, ctx.esp + 12);
    St0(ctx) = std::pow(x, y);
    // Only the return address is popped, so the sixteen bytes of x and y stay on the stack for the
    // caller to remove.
    ctx.esp += 4;
}
