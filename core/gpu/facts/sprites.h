#pragma once
// The chip's fixed-function point sprites, drawn by the renderer's ordinary point path on a
// changed copy of the draw's state. FixedSprite and SpriteStage are declared in
// core/gpu/draws/draw_facts.h.

#include <cstdint>

namespace gpu::sprite {

// Method of the chip's point-sprite switch (texture coordinates run across each point).
constexpr uint32_t kPointSpriteEnable = 0x31C;
// The chip's fill mode for solid polygons.
constexpr uint32_t kFillSolid = 0x1B02;

}  // namespace gpu::sprite
