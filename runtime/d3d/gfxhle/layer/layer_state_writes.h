#pragma once
// Writes into gpu::State that set the covering dirty bit only when the value changes, so the
// threaded backend sends only what moved.

#include <cstdint>

#include "core/gpu/gpu_state.h"

namespace d3d {

// Chip method register (method offset below 0x2000); bit k covers methods 32k to 32k + 31.
inline void SetMethod(gpu::State& s, uint32_t method, uint32_t value) {
    uint32_t& word = s.methods[method / 4];
    if (word == value) return;
    word = value;
    s.method_dirty |= uint64_t(1) << (method / 4 / gpu::kMethodsPerChunk);
}

// Render state by the game's number; bit k covers states 16k to 16k + 15.
inline void SetRender(gpu::State& s, uint32_t state, uint32_t value) {
    uint32_t& word = s.render_states[state];
    if (word == value) return;
    word = value;
    s.render_dirty |= uint64_t(1) << (state / 16);
}

// Texture-stage state; bit k covers stage k.
inline void SetStage(gpu::State& s, uint32_t stage, uint32_t state, uint32_t value) {
    uint32_t& word = s.texture_states[stage][state];
    if (word == value) return;
    word = value;
    s.texture_dirty |= uint64_t(1) << stage;
}

}  // namespace d3d
