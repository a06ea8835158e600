// The table of key words, built at compile time from the methods and render states below.
#include "runtime/vulkan/draw/kept/vulkan_key_words.h"

#include "core/gpu/gpu_state.h"
#include "core/gpu/records/methods.h"

#include <array>
#include <cstddef>

namespace gpu::keywords {
namespace {

// The chip's methods the key reads: blending and colour writes, depth, stencil, culling, fill
// mode and depth bias.
constexpr uint32_t kMethods[] = {
    method::kBlendEnable,       method::kBlendSource,         method::kBlendDestination,
    method::kBlendColour,       method::kBlendEquation,       method::kColourMask,
    method::kDepthTestEnable,   method::kDepthFunction,       method::kDepthWriteEnable,
    method::kStencilTestEnable, method::kStencilWriteMask,    method::kStencilFunction,
    method::kStencilReference,  method::kStencilCompareMask,  method::kStencilFail,
    method::kStencilDepthFail,  method::kStencilPass,         method::kCullEnable,
    method::kCullFace,          method::kFrontFace,           method::kFrontPolygonMode,
    method::kOffsetPointEnable, method::kOffsetLineEnable,    method::kOffsetFillEnable,
    method::kOffsetFactor,      method::kOffsetUnits,
};
// The game's render states that only mirror those methods (stencil fail, front face, cull
// mode): the layer writes them beside the methods, and the renderer reads them nowhere.
constexpr uint32_t kRenderStates[] = {145, 146, 147};

constexpr uint32_t kRenderStateWord0 = uint32_t(offsetof(State, render_states) / 4);
constexpr uint32_t kTableWords = kRenderStateWord0 + 166;

// Bit w of the table: word w is a key word.
constexpr std::array<uint64_t, (kTableWords + 63) / 64> kTable = [] {
    std::array<uint64_t, (kTableWords + 63) / 64> bits{};
    for (uint32_t m : kMethods) bits[m / 4 / 64] |= uint64_t(1) << (m / 4 % 64);
    for (uint32_t n : kRenderStates) {
        const uint32_t w = kRenderStateWord0 + n;
        bits[w / 64] |= uint64_t(1) << (w % 64);
    }
    return bits;
}();

}  // namespace

bool KeyWord(uint32_t word) {
    return word < kTableWords && (kTable[word / 64] >> (word % 64) & 1) != 0;
}

bool OnlyKeyWords(const StateChanges& changes) {
    if (!changes.known) return false;
    for (uint32_t i = 0; i < changes.count; ++i)
        if (!KeyWord(changes.words[i])) return false;
    return true;
}

}  // namespace gpu::keywords
