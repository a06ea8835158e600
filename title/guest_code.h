// What the converted game code gives the runtime besides its guest functions: the guest
// addresses of its entry point and code range, the trap routine of fatal guest errors, the
// profiler entries and the digests of the default.xbe releases it was made from.
//
// Guest functions follow one naming rule: the function at guest address A is sub_AAAAAAAA
// (eight upper-case hexadecimal digits) with the form void(X86Context&, uint8_t* base). The
// converted body is __imp__sub_AAAAAAAA and sub_AAAAAAAA a weak alias of it, so a runtime
// replacement that defines sub_AAAAAAAA itself wins at link time and can still reach the body.
#pragma once

#include <cstdint>

#include "core/x86/context.h"

// Guest address of the image's entry point, and the guest address range of the converted code.
extern const uint32_t X86EntryPoint;
extern const uint32_t X86CodeBase;
extern const uint32_t X86CodeEnd;

// Ends the program after a fatal guest error at guest address `address` (logs and traps).
[[noreturn]] void x86_trap(X86Context& context, uint32_t address, const char* reason);

// Profiler entries: write the collected profile, put a mark in it, count a presented frame,
// and hand it the left trigger of controller port 0 (0 to 255).
void x86_profile_dump();
void x86_profile_mark();
void x86_profile_frame();
void x86_profile_trigger(int value);

// SHA-1 digests (40 lower-case hexadecimal digits) of the default.xbe the code was converted
// from, and of further accepted releases (ended by a null pointer).
extern const char kImageSha1[];
extern const char* const kImageAlsoSha1[];
