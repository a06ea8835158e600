#pragma once
// The before-every-draw test of whether the game touched its deferred-state arrays: the render
// states 92-135 (176 bytes) and the four texture stages (512 bytes) against the state's copies.
// They seldom change, so every byte is folded into one vector test instead of two memcmp calls.

#include <cstddef>
#include <cstdint>

namespace d3d::deferred {

constexpr size_t kRenderBytes = 176;
constexpr size_t kStageBytes = 512;

// The game's two arrays and the state's copies of them.
struct Blocks {
    const uint8_t* game_render;
    const uint8_t* kept_render;
    const uint8_t* game_stages;
    const uint8_t* kept_stages;
};

// Bit 0 set when the render-state blocks differ, bit 1 when the stage blocks do.
constexpr uint32_t kRenderDiffers = 1, kStagesDiffer = 2;

// With 16-byte vectors (any x86-64) or 32-byte ones (AVX2 only).
uint32_t DifferingNarrow(const Blocks& blocks);
uint32_t DifferingWide(const Blocks& blocks);
// Whether this processor runs DifferingWide.
bool HasWide();

// The wider one this processor has.
uint32_t Differing(const Blocks& blocks);

}  // namespace d3d::deferred
