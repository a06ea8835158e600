/*
 * Copies updated pixel shader constants into the combiner factor method registers. Each register's
 * nibble in the shader definition names one of 16 constants, and a register is written only when
 * that constant lies in the updated range.
 */
#include "core/gpu/pixel_constants.h"

#include <algorithm>

#include "core/gpu/records.h"

namespace gpu {
namespace {

// Definition words: the constant each stage's first and second factor maps to (a nibble per
// stage), and the final combiner's two (nibbles 0 and 1).
constexpr uint32_t kFactor0Map = 57, kFactor1Map = 58, kFinalMap = 59;

uint32_t Colour(const float (&c)[4]) {
    auto byte = [](float f) { return uint32_t(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return byte(c[3]) << 24 | byte(c[0]) << 16 | byte(c[1]) << 8 | byte(c[2]);
}

void Set(State& s, uint32_t method, uint32_t value) {
    uint32_t& word = s.methods[method / 4];
    if (word == value) return;
    word = value;
    // There is one dirty bit per 128 method words. Method 0xA60 is word 664, so it sets bit 5.
    s.method_dirty |= uint64_t(1) << (method / 4 / 128);
}

}  // namespace

void ApplyPixelConstants(State& state, uint32_t first, uint32_t count) {
    const PixelShader* shader = state.pixel_shader.get();
    if (!shader || shader->handle == 0xFFFFFFFF || count == 0 || first > 15) return;
    // Nibbles name only constants 0 to 15. With first 14 and count 5, last is 16, so only
    // constants 14 and 15 are copied.
    const uint32_t last = std::min(first + count, 16u);
    auto mapped = [&](uint32_t map, uint32_t slot, uint32_t method) {
        const uint32_t c = (map >> (4 * slot)) & 0xF;
        if (c >= first && c < last) Set(state, method, Colour(state.pixel_constants[c]));
    };
    for (uint32_t stage = 0; stage < 8; ++stage) {
        mapped(shader->definition[kFactor0Map], stage, 0xA60 + 4 * stage);
        mapped(shader->definition[kFactor1Map], stage, 0xA80 + 4 * stage);
    }
    mapped(shader->definition[kFinalMap], 0, 0x1E20);
    mapped(shader->definition[kFinalMap], 1, 0x1E24);
}

}  // namespace gpu
