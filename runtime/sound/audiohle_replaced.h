// The game's DirectSound functions that the sound layer replaces, by linkage name. Each is
// guest-callable and removes its own arguments (the count follows the name).
#pragma once

#include <cstdint>

#include "core/x86/context.h"

// Device level.
void sub_004C69A3(X86Context& context, uint8_t* base);  // create device (3)
void sub_FFFF005B(X86Context& context, uint8_t* base);  // speaker configuration (2)
void sub_004C5008(X86Context& context, uint8_t* base);  // synchronised start (1)
void sub_004C4FE8(X86Context& context, uint8_t* base);  // mix-bin headroom (3)
void sub_FFFF005F(X86Context& context, uint8_t* base);  // listener position (5)
void sub_FFFF005E(X86Context& context, uint8_t* base);  // listener orientation (8)
void sub_FFFF004A(X86Context& context, uint8_t* base);  // create buffer (2)
void sub_004C6795(X86Context& context, uint8_t* base);  // device: create buffer (4)

// Buffer methods; argument 1 is the buffer.
void sub_004C3960(X86Context& context, uint8_t* base);  // Release (1)
void sub_FFFF0056(X86Context& context, uint8_t* base);  // Unlock (5)
void sub_004C6048(X86Context& context, uint8_t* base);  // SetBufferData (3)
void sub_004C50E4(X86Context& context, uint8_t* base);  // Play (4)
void sub_004C5108(X86Context& context, uint8_t* base);  // Stop (1)
void sub_004C5120(X86Context& context, uint8_t* base);  // StopEx (4)
void sub_004C59E3(X86Context& context, uint8_t* base);  // SetPlayRegion (3)
void sub_004C5144(X86Context& context, uint8_t* base);  // SetLoopRegion (3)
void sub_004C5164(X86Context& context, uint8_t* base);  // GetStatus (2)
void sub_FFFF004C(X86Context& context, uint8_t* base);  // GetCurrentPosition (3)
void sub_004C5180(X86Context& context, uint8_t* base);  // SetCurrentPosition (2)
void sub_FFFF004D(X86Context& context, uint8_t* base);  // Lock (8)
void sub_004C5020(X86Context& context, uint8_t* base);  // SetVolume (2)
void sub_FFFF004F(X86Context& context, uint8_t* base);  // SetFrequency (2)
void sub_004C5090(X86Context& context, uint8_t* base);  // SetFilter (2)
void sub_004C50AC(X86Context& context, uint8_t* base);  // SetHeadroom (2)
void sub_004C50C8(X86Context& context, uint8_t* base);  // SetMixBinVolumes (2)
void sub_004C59C7(X86Context& context, uint8_t* base);  // SetMixBins (2)
void sub_FFFF0051(X86Context& context, uint8_t* base);  // SetMaxDistance (3)
void sub_FFFF0052(X86Context& context, uint8_t* base);  // SetMinDistance (3)
void sub_FFFF0053(X86Context& context, uint8_t* base);  // SetPosition (5)
void sub_FFFF0055(X86Context& context, uint8_t* base);  // SetVelocity (5)
void sub_FFFF0050(X86Context& context, uint8_t* base);  // SetI3DL2Source (3)
void sub_FFFF004E(X86Context& context, uint8_t* base);  // SetAllParameters (3)
void sub_FFFF0054(X86Context& context, uint8_t* base);  // SetRolloffCurve (4)
void sub_004C59AB(X86Context& context, uint8_t* base);  // SetOutputBuffer (2)
void sub_004C602C(X86Context& context, uint8_t* base);  // SetFormat (2)

// Without effect: they return 0; the last three zero an output record.
void sub_004C3976(X86Context& context, uint8_t* base);  // (0)
void sub_FFFF004B(X86Context& context, uint8_t* base);  // (0)
void sub_004C394A(X86Context& context, uint8_t* base);  // (1)
void sub_004C652D(X86Context& context, uint8_t* base);  // (1)
void sub_FFFF0057(X86Context& context, uint8_t* base);  // (1)
void sub_FFFF0058(X86Context& context, uint8_t* base);  // (2)
void sub_004C51FF(X86Context& context, uint8_t* base);  // (2)
void sub_004C51F5(X86Context& context, uint8_t* base);  // (2)
void sub_004C51FA(X86Context& context, uint8_t* base);  // (2)
void sub_004C503C(X86Context& context, uint8_t* base);  // (2)
void sub_004C5058(X86Context& context, uint8_t* base);  // (2)
void sub_004C5074(X86Context& context, uint8_t* base);  // (2)
void sub_FFFF005D(X86Context& context, uint8_t* base);  // (3)
void sub_FFFF0060(X86Context& context, uint8_t* base);  // (3)
void sub_FFFF005C(X86Context& context, uint8_t* base);  // (3)
void sub_FFFF0061(X86Context& context, uint8_t* base);  // (5)
void sub_FFFF005A(X86Context& context, uint8_t* base);  // zeroes 64 bytes at argument 2 (3)
void sub_004C519C(X86Context& context, uint8_t* base);  // zeroes 92 bytes at argument 2 (2)
void sub_004C5230(X86Context& context, uint8_t* base);  // zeroes 92 bytes at argument 2 (2)
