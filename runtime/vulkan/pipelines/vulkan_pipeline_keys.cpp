/*
 * Turns guest and DXGI values into Vulkan ones and checks pipeline keys before a pipeline is made.
 * ReadsOf scans HLSL text for constant indices, the lookup tables map formats, compare, stencil
 * and blend values, and KeyFault tests a key against the device's KeyLimits. VertexInputsOf reads
 * a vertex shader's SPIR-V inputs, which InputFault then matches against the key's attributes. No
 * function keeps state between calls, so any thread may call them. A key's attribute word holds
 * the DXGI format in bits 0-7, the stream in bits 8-15 and the byte offset in bits 16 and up.
 */
#include "runtime/vulkan/pipelines/vulkan_pipeline_keys.h"

#include <unordered_map>
#include <unordered_set>

namespace gpu {

ConstReads ReadsOf(const std::string& hlsl) {
    ConstReads reads;
    const size_t n = hlsl.size();
    // Each match is looked at once; the next search starts past the two matched characters. For
    // example, "c[5]" sets bit 5 of masks[0], and "c[70]" sets bit 6 of masks[1].
    for (size_t at = hlsl.find("c["); at != std::string::npos; at = hlsl.find("c[", at + 2)) {
        if (at > 0) {
            const char before = hlsl[at - 1];
            const bool name = (before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z') ||
                              (before >= '0' && before <= '9') || before == '_';
            if (name) continue;  // part of a longer name
        }
        size_t i = at + 2;
        uint32_t value = 0;
        bool digits = false;
        // The value < 192 test stops the digits before the value can overflow; a longer number
        // then leaves a digit where the ']' is looked for.
        while (i < n && value < 192 && hlsl[i] >= '0' && hlsl[i] <= '9') {
            value = value * 10 + uint32_t(hlsl[i] - '0');
            digits = true;
            ++i;
        }
        // An index like "c[i]" or "c[a0.x]" has no plain number, so every constant must count as
        // read and the scan ends at once.
        if (!digits || i >= n || hlsl[i] != ']') return ConstReads::All();
        if (value < 192) reads.masks[value / 64] |= 1ull << (value % 64);
    }
    return reads;
}

VkFormat VkFormatOf(uint32_t dxgi_format) {
    switch (dxgi_format) {
    case 2: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case 6: return VK_FORMAT_R32G32B32_SFLOAT;
    case 13: return VK_FORMAT_R16G16B16A16_SNORM;
    case 14: return VK_FORMAT_R16G16B16A16_SINT;
    case 16: return VK_FORMAT_R32G32_SFLOAT;
    case 28: return VK_FORMAT_R8G8B8A8_UNORM;
    case 37: return VK_FORMAT_R16G16_SNORM;
    case 38: return VK_FORMAT_R16G16_SINT;
    case 41: return VK_FORMAT_R32_SFLOAT;
    case 42: return VK_FORMAT_R32_UINT;
    case 49: return VK_FORMAT_R8G8_UNORM;
    case 58: return VK_FORMAT_R16_SNORM;
    case 59: return VK_FORMAT_R16_SINT;
    case 61: return VK_FORMAT_R8_UNORM;
    case 87: return VK_FORMAT_B8G8R8A8_UNORM;
    default: return VK_FORMAT_UNDEFINED;
    }
}

VkCompareOp CompareOpOf(uint32_t guest) {
    // The eight guest values follow Vulkan's order, so the offset is the enum: 0x201 gives
    // VkCompareOp(1), which is LESS, and 0x207 gives ALWAYS.
    return guest >= 0x200 && guest <= 0x207 ? VkCompareOp(guest - 0x200) : VK_COMPARE_OP_ALWAYS;
}

VkStencilOp StencilOpOf(uint32_t guest) {
    switch (guest) {
    case 0: return VK_STENCIL_OP_ZERO;
    case 0x1E01: return VK_STENCIL_OP_REPLACE;
    case 0x1E02: return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
    case 0x1E03: return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
    case 0x150A: return VK_STENCIL_OP_INVERT;
    case 0x8507: return VK_STENCIL_OP_INCREMENT_AND_WRAP;
    case 0x8508: return VK_STENCIL_OP_DECREMENT_AND_WRAP;
    default: return VK_STENCIL_OP_KEEP;
    }
}

VkBlendFactor ColourFactorOf(uint32_t guest) {
    switch (guest) {
    case 0: return VK_BLEND_FACTOR_ZERO;
    case 0x300: return VK_BLEND_FACTOR_SRC_COLOR;
    case 0x301: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case 0x302: return VK_BLEND_FACTOR_SRC_ALPHA;
    case 0x303: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case 0x304: return VK_BLEND_FACTOR_DST_ALPHA;
    case 0x305: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case 0x306: return VK_BLEND_FACTOR_DST_COLOR;
    case 0x307: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case 0x308: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    // The constant-alpha factors are the constant colour's, not Vulkan's CONSTANT_ALPHA.
    case 0x8001:
    case 0x8003: return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case 0x8002:
    case 0x8004: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    default: return VK_BLEND_FACTOR_ONE;
    }
}

VkBlendFactor AlphaFactorOf(uint32_t guest) {
    // On the alpha channel a colour factor is the alpha factor of the same source.
    switch (guest) {
    // For example, 0x300 (source colour) becomes ColourFactorOf(0x302), the source alpha factor;
    // other values keep their colour mapping.
    case 0x300: return ColourFactorOf(0x302);
    case 0x301: return ColourFactorOf(0x303);
    case 0x306: return ColourFactorOf(0x304);
    case 0x307: return ColourFactorOf(0x305);
    default: return ColourFactorOf(guest);
    }
}

VkBlendOp BlendOpOf(uint32_t guest) {
    switch (guest) {
    case 0x8007: return VK_BLEND_OP_MIN;
    case 0x8008: return VK_BLEND_OP_MAX;
    case 0x800A: return VK_BLEND_OP_SUBTRACT;
    case 0x800B: return VK_BLEND_OP_REVERSE_SUBTRACT;
    default: return VK_BLEND_OP_ADD;
    }
}

const char* KeyFault(const PsoKey& key, const KeyLimits& limits) {
    // A key sample count of 0 means single-sampled. The power-of-two test rejects, say, 6, because
    // 6 & 5 = 4; the count can then be tested directly against the VkSampleCountFlags limits,
    // whose bits equal the counts.
    const uint32_t samples = key.samples == 0 ? 1 : key.samples;
    if (samples > 64 || (samples & (samples - 1)) != 0) return "sample count";
    if (key.colour_bound != 0) {
        // Targets are drawn in B8G8R8A8 only; an attachment of no format would not match them.
        if (key.colour_format != 87) return "colour format";
        if ((limits.colour_samples & samples) == 0) return "sample count";
    }
    if (key.depth_bound != 0) {
        if (limits.depth_format == VK_FORMAT_UNDEFINED) return "depth format";
        if ((limits.depth_samples & samples) == 0) return "sample count";
    }
    // Primitive class 3 is drawn as patches, which need tessellation stages.
    if (key.primitive_class == 3 && !limits.tessellation) return "tessellation";
    for (uint32_t i = 0; i < 16; ++i) {
        if ((key.attribute_mask & (1u << i)) == 0) continue;
        const uint32_t word = key.attributes[i];
        const uint32_t format = word & 0xFF;
        // The VkFormatOf test comes first on purpose: every known number is at most 87, so format
        // / 32 then stays inside the three words of vertex_formats.
        if (VkFormatOf(format) == VK_FORMAT_UNDEFINED ||
            (limits.vertex_formats[format / 32] & (1u << (format % 32))) == 0)
            return "vertex format";
        // The stream becomes the Vulkan binding number, so it must be below the device's binding
        // count.
        if (((word >> 8) & 0xFF) >= limits.max_bindings) return "vertex stream";
        if ((word >> 16) > limits.max_attribute_offset) return "attribute offset";
    }
    return nullptr;
}

namespace {

// SPIR-V opcodes, decorations and storage class read by VertexInputsOf.
constexpr uint32_t kOpTypeInt = 21, kOpTypeFloat = 22, kOpTypeVector = 23, kOpTypePointer = 32,
                   kOpVariable = 59, kOpDecorate = 71;
constexpr uint32_t kDecorationBuiltIn = 11, kDecorationLocation = 30;
constexpr uint32_t kStorageInput = 1;
constexpr uint32_t kSpirvMagic = 0x07230203;

VertexInput::Kind KindOfFormat(uint32_t dxgi_format) {
    switch (dxgi_format) {
    case 14:
    case 38:
    case 59: return VertexInput::kSigned;
    case 42: return VertexInput::kUnsigned;
    default: return VertexInput::kFloat;
    }
}

}  // namespace

bool VertexInputsOf(const std::vector<uint32_t>& spirv, std::vector<VertexInput>& inputs) {
    inputs.clear();
    // A module has a five-word header before its instructions, starting with the magic number.
    if (spirv.size() < 5 || spirv[0] != kSpirvMagic) return false;
    std::unordered_map<uint32_t, uint32_t> location;       // id -> location
    std::unordered_set<uint32_t> builtin;
    std::unordered_map<uint32_t, VertexInput::Kind> scalar;  // type id -> numeric kind
    std::unordered_map<uint32_t, uint32_t> component;       // vector or pointer -> inner type
    std::vector<std::pair<uint32_t, uint32_t>> variables;   // id, pointer type
    for (size_t at = 5; at < spirv.size();) {
        // Each instruction's first word holds its length in words in the high 16 bits and its
        // opcode in the low 16.
        const uint32_t op = spirv[at] & 0xFFFF, count = spirv[at] >> 16;
        // A length of 0 would never advance, and a length past the end would read beyond the
        // words; either way the module is refused.
        if (count == 0 || count > spirv.size() - at) return false;
        const uint32_t* w = &spirv[at];
        if (op == kOpDecorate && count >= 3) {
            if (w[2] == kDecorationLocation && count >= 4) location[w[1]] = w[3];
            if (w[2] == kDecorationBuiltIn) builtin.insert(w[1]);
        } else if (op == kOpTypeInt && count >= 4) {
            // OpTypeInt has its signedness flag in word 3; the width in word 2 is not needed.
            scalar[w[1]] = w[3] ? VertexInput::kSigned : VertexInput::kUnsigned;
        } else if (op == kOpTypeFloat && count >= 3) {
            scalar[w[1]] = VertexInput::kFloat;
        } else if (op == kOpTypeVector && count >= 4) {
            component[w[1]] = w[2];
        } else if (op == kOpTypePointer && count >= 4) {
            // A pointer's pointee type is in word 3, after the storage class, so pointers and
            // vectors share one chain toward a scalar.
            component[w[1]] = w[3];
        } else if (op == kOpVariable && count >= 4 && w[3] == kStorageInput) {
            // OpVariable has the result type in word 1 and the id in word 2; only Input storage
            // counts.
            variables.push_back({w[2], w[1]});
        }
        at += count;
    }
    for (const auto& [id, type] : variables) {
        auto found = location.find(id);
        if (builtin.count(id) != 0 || found == location.end()) continue;
        uint32_t t = type;
        // For example, an Input pointer to a float vec4 reaches the float scalar in two steps. The
        // chain is followed at most four steps, and a type it cannot resolve counts as float.
        for (int depth = 0; depth < 4 && scalar.count(t) == 0 && component.count(t) != 0; ++depth)
            t = component[t];
        auto kind = scalar.find(t);
        inputs.push_back({found->second, kind != scalar.end() ? kind->second : VertexInput::kFloat});
    }
    return true;
}

const char* InputFault(const PsoKey& key, const std::vector<VertexInput>& inputs) {
    for (const VertexInput& input : inputs) {
        // Testing the location against 16 first keeps the shift below the width of the mask.
        if (input.location >= 16 || (key.attribute_mask & (1u << input.location)) == 0)
            return "vertex input without an attribute";
        // For example, attribute format 14 is a signed-integer kind, so a shader reading that
        // location as float makes the key unusable with it.
        if (KindOfFormat(key.attributes[input.location] & 0xFF) != input.kind)
            return "vertex input of another type";
    }
    return nullptr;
}

}  // namespace gpu
