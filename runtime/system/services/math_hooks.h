// Replacements of the game's C runtime maths functions. The game's versions work on the x87
// register stack; these compute the same functions with the host's libm in double precision.
// Each takes its argument in ST(0) and leaves its result there (the stack depth is unchanged),
// except pow, which reads its two doubles from the guest stack. Each returns by popping only
// the return address.
#pragma once

#include <cstdint>

#include "core/x86/context.h"

void sub_FFFF0065(X86Context& ctx, uint8_t* base);  // atan
void sub_FFFF0066(X86Context& ctx, uint8_t* base);  // cos
void sub_FFFF0067(X86Context& ctx, uint8_t* base);  // log (natural)
void sub_FFFF0068(X86Context& ctx, uint8_t* base);  // log10
void sub_FFFF0069(X86Context& ctx, uint8_t* base);  // sin
void sub_FFFF006A(X86Context& ctx, uint8_t* base);  // sqrt
void sub_FFFF006B(X86Context& ctx, uint8_t* base);  // tan
void sub_00471A35(X86Context& ctx, uint8_t* base);  // asin
void sub_00471A18(X86Context& ctx, uint8_t* base);  // asin, the game's second copy
void sub_00470F71(X86Context& ctx, uint8_t* base);  // acos
void sub_00470F54(X86Context& ctx, uint8_t* base);  // acos, the game's second copy
void sub_004716D8(X86Context& ctx, uint8_t* base);  // pow(x at esp + 4, y at esp + 12)
