#pragma once
// The vignette switch: drops the game's full-screen 320 x 240 overlay quad when the user turns
// the vignette off ("vignette" = false, or XBE_VIGNETTE beginning with '0').

#include <cstdint>

#include "core/x86/context.h"

namespace vignette {

// "vignette": the game draws its vignette overlay.
extern bool g_on;

// Whether XBE_VIGNETTE turns the vignette off: set and beginning with '0'. Read once.
bool EnvironmentOff();

}  // namespace vignette

// The replacement of the game's overlay-quad function (cdecl, one argument: the overlay
// record), and the game's own body.
void sub_0015CAF0(X86Context& ctx, uint8_t* base);
void __imp__sub_0015CAF0(X86Context& ctx, uint8_t* base);
