#pragma once
// Inside the Direct3D layer: guest data the replacements read through pointers the game passes.

#include <cstdint>

namespace d3d {

// The D3D result of a call refused for a bad argument.
constexpr uint32_t kInvalidCall = 0x8876086C;

// Whether bytes of guest memory at address can be read; when they cannot, logs the call (first
// eight such lines) so that the refused call is seen.
bool GuestReadable(const char* call, uint32_t address, uint32_t bytes);

}  // namespace d3d
