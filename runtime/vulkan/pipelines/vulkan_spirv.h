#pragma once
// HLSL to SPIR-V with glslang, as every shader of the renderer is compiled: Vulkan 1.3, SPIR-V
// 1.6, HLSL registers b0-b1, t0-t5 and s0-s5 shifted onto the descriptor bindings 0-1, 2-7 and
// 8-13, and the SPIR-V entry point always named "main". Thread-safe; needs no device.

#include <cstdint>
#include <string>
#include <vector>

namespace gpu {

// glslang's process start, once per process (later calls do nothing).
void InitialiseGlslang();

// One compile. profile: "vs_5_0", "ps_5_0", "gs_5_0", "hs_5_0", "ds_5_0" (the stage comes from
// its first letter; anything unknown is a pixel shader). entry: the HLSL function to compile.
// Includes are refused. On failure error holds glslang's info log and the result is false.
bool CompileSpirv(const std::string& text, const char* entry, const char* profile,
                  std::vector<uint32_t>& words, std::string& error);

}  // namespace gpu
