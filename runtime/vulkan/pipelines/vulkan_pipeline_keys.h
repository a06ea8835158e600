#pragma once
// What the renderer's shaders and pipelines are made from, as pure functions: the vertex
// constants an HLSL text reads, DXGI format numbers as Vulkan formats, the guest's compare,
// stencil, blend-factor and blend-equation values as Vulkan's, the request of a full-screen
// pipeline, and the test of a pipeline key against what the device can make.

#include <volk.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/gpu/programs/keys.h"

namespace gpu {

// The vertex constants c[0]-c[191] that a shader reads: bit n % 64 of masks[n / 64]. All bits
// set = unknown, every constant counts as read.
struct ConstReads {
    uint64_t masks[3] = {};
    static ConstReads All() { return {{~0ull, ~0ull, ~0ull}}; }
    bool Unknown() const { return masks[0] == ~0ull && masks[1] == ~0ull && masks[2] == ~0ull; }
    ConstReads& operator|=(const ConstReads& other) {
        for (int i = 0; i < 3; ++i) masks[i] |= other.masks[i];
        return *this;
    }
    bool operator==(const ConstReads&) const = default;
    // True when every constant named in the masks has the same 16 bytes in a and b.
    static bool Same(const ConstReads& reads, const float (*a)[4], const float (*b)[4]);
};

// The registers read as "c[N]" with a decimal N; a name that merely ends in c (vc[3]) does not
// count. An index that is not a plain number below 192 makes every constant count as read.
ConstReads ReadsOf(const std::string& hlsl);

// DXGI format number to Vulkan format, for vertex attributes and colour targets; 0 (undefined)
// for every number the renderer does not use.
VkFormat VkFormatOf(uint32_t dxgi_format);

// Guest values of the pipeline key as Vulkan values (the tables of the key's fields).
VkCompareOp CompareOpOf(uint32_t guest);         // 0x200-0x207; anything else ALWAYS
VkStencilOp StencilOpOf(uint32_t guest);         // anything unknown KEEP
VkBlendFactor ColourFactorOf(uint32_t guest);    // anything unknown ONE
VkBlendFactor AlphaFactorOf(uint32_t guest);     // colour factors turned to their alpha ones
VkBlendOp BlendOpOf(uint32_t guest);             // anything unknown ADD

// The request of a full-screen pipeline (blits and post-processing passes).
struct FullScreenDesc {
    VkFormat colour_format = VK_FORMAT_UNDEFINED;  // undefined = no colour attachment
    uint8_t has_depth = 0;
    uint32_t samples = 1;
    uint32_t blend_mode = 0;          // 0 none, 1 premultiplied alpha, 2 constant colour
    uint32_t depth_stencil_mode = 0;  // 0 none, 1 write depth, 2 write one stencil bit
    uint8_t stencil_bit = 0;          // 0-7
};

// What the device can make, read once after the device exists; every key (also one loaded
// from disk) is tested against it before a pipeline is asked for.
struct KeyLimits {
    uint32_t max_bindings = 0;          // maxVertexInputBindings
    uint32_t max_attribute_offset = 0;  // maxVertexInputAttributeOffset
    VkSampleCountFlags colour_samples = 0;  // framebufferColorSampleCounts
    VkSampleCountFlags depth_samples = 0;   // framebufferDepthSampleCounts
    uint32_t vertex_formats[3] = {};    // bit n % 32 of word n / 32: DXGI number n can be a
                                        // vertex attribute on this device
    bool tessellation = false;
    VkFormat depth_format = VK_FORMAT_UNDEFINED;
};

// Why the device cannot make a pipeline of this key (unknown or unsupported formats, a colour
// target not in B8G8R8A8, streams or offsets beyond the limits, an unsupported sample count,
// patches without tessellation); null when it can.
const char* KeyFault(const PsoKey& key, const KeyLimits& limits);

// A vertex shader's input: its location and whether it is read as float, signed or unsigned.
struct VertexInput {
    enum Kind : uint8_t { kFloat, kSigned, kUnsigned };
    uint32_t location = 0;
    Kind kind = kFloat;
};

// The located inputs of a vertex shader's SPIR-V (built-ins left out); false when the words do
// not read as a module.
bool VertexInputsOf(const std::vector<uint32_t>& spirv, std::vector<VertexInput>& inputs);

// Why the key's attributes cannot feed these inputs (an input with no attribute, or an
// attribute format of another numeric kind); null when they can.
const char* InputFault(const PsoKey& key, const std::vector<VertexInput>& inputs);

}  // namespace gpu
