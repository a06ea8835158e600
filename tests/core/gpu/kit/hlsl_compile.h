#pragma once
// Compiles generated HLSL with the renderer's own compile (glslang's HLSL front end, Vulkan 1.3,
// SPIR-V 1.6, bindings shifted: uniform buffers +0, textures +2, samplers +8) and validates the
// SPIR-V with spirv-val, so tests see exactly what the renderer would be handed.

#include <cstdint>
#include <string>
#include <vector>

namespace gpu::testing {

struct Compiled {
    bool ok = false;
    std::vector<uint32_t> words;
    std::string log;  // glslang's info log or spirv-val's output on failure
};

// profile: "vs_5_0", "ps_5_0", "gs_5_0", "hs_5_0", "ds_5_0"; the stage comes from its first
// letter. The SPIR-V entry point is "main" whatever the HLSL function is called.
Compiled CompileHlsl(const std::string& text, const char* entry, const char* profile);

// Runs spirv-val (Vulkan 1.3 rules) on the words; "" when valid, else its message.
std::string ValidateSpirv(const std::vector<uint32_t>& words);

}  // namespace gpu::testing
