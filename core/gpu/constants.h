#pragma once
// The draw constants each shader reads (gpu::DrawConstants), filled group by group from the
// state.

#include <cstdint>

#include "core/gpu/records.h"
#include "runtime/d3d/gpu_state.h"

namespace gpu {

// surf: the guest surface's width and height, the depth scale (1 / depth maximum) and point
// scale 1.
void FillSurfaceConstants(const State& state, uint32_t width, uint32_t height,
                          DrawConstants& constants);

// misc: alpha-test reference / 255, function (0-7, from 0x200-0x207), switch; specular switch.
void FillCombinerConstants(const State& state, DrawConstants& constants);

// fogc: the fog colour (method register, 0xAARRGGBB) and whether fog is on.
void FillFogConstants(const State& state, DrawConstants& constants);

// ffm: the columns of world x view x projection; ffv: the viewport as screen scale and offset
// (depths in units of the depth maximum, which ffv[0].w holds).
void FillTransformConstants(const State& state, DrawConstants& constants);

// fft: texture coordinates unscaled.
void FillTextureConstants(const State& state, DrawConstants& constants);

// xc: the shading row's numbers (x: the scale of the shell value, 1).
void FillShadingConstants(const State& state, uint32_t row, DrawConstants& constants);

}  // namespace gpu
