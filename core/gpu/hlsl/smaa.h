#pragma once
// SMAA, the morphological anti-aliasing the renderer runs over the 3D picture: its two look-up
// tables (computed at build time by tools/smaa/smaa_tables.cpp) and its shader library.

#include <cstdint>

namespace gpu {

constexpr uint32_t kSmaaAreaWidth = 160, kSmaaAreaHeight = 560;
constexpr uint32_t kSmaaSearchWidth = 64, kSmaaSearchHeight = 16;

// 160 x 560 texels of two bytes, row by row: the areas a reconstructed edge line covers.
extern const uint8_t kSmaaArea[kSmaaAreaWidth * kSmaaAreaHeight * 2];
// 64 x 16 texels of one byte: the back-off of the last step of an edge search.
extern const uint8_t kSmaaSearch[kSmaaSearchWidth * kSmaaSearchHeight];

// The shader library in HLSL. Before it the includer defines SMAA_RT_METRICS (1 / width,
// 1 / height, width, height), the sampling macros SMAA_LINEAR(tex, uv), SMAA_POINT(tex, uv)
// and SMAA_LINEAR_OFFSET(tex, uv, offset) (all at level 0), and the preset values
// SMAA_THRESHOLD, SMAA_MAX_SEARCH_STEPS, SMAA_MAX_SEARCH_STEPS_DIAG and SMAA_CORNER_ROUNDING.
// It defines SmaaEdges(uv, colour), SmaaWeights(uv, edges, area, search) and
// SmaaBlend(uv, colour, weights), each taking its textures by name.
extern const char kSmaaHlsl[];

}  // namespace gpu
