#pragma once
// The draw constants each shader reads (gpu::DrawConstants), filled group by group from the
// state.

#include <array>
#include <cstdint>

#include "core/gpu/records/records.h"
#include "core/gpu/gpu_state.h"

namespace gpu {

// surf: the guest surface's width and height, the depth scale (1 / depth maximum) and point
// scale 1 (the renderer sets its own for points).
void FillSurfaceConstants(const State& state, uint32_t width, uint32_t height,
                          DrawConstants& constants);

// ptc: the point size of the chip's point-size register (at least 1 pixel), which a vertex
// program may replace by writing its own, and whether the draw is a point-sprite draw (texture
// coordinates run 0-1 across each point instead of the vertex's own).
void FillPointConstants(const State& state, bool program, bool sprite, DrawConstants& constants);

// fogc: the fog colour (method register, 0xAARRGGBB) and whether fog is on. fogp: how the
// pixel stage turns the interpolated fog value into the factor: once the push buffer set the
// chip's fog words, its mode, bias and scale (factor = bias + scale x value, or e to the minus
// that, or to the minus its square); otherwise a vertex program's fog output is the factor
// itself, and the fixed-function stage's distance goes through the game's fog table mode
// with its start, end and density.
void FillFogConstants(const State& state, bool program, DrawConstants& constants);

// misc: alpha-test reference / 255, function (0-7, from 0x200-0x207), switch; specular switch.
void FillCombinerConstants(const State& state, DrawConstants& constants);

// fft: per stage the scale and offset of the texture coordinates into the sampler's 0-1
// range. The chip addresses linear textures (render targets among them) in texels, swizzled
// ones in 0-1: a linear texture gets 1 / width and 1 / height. The flag and float arrays are
// the renderer's per-stage facts of render targets read as textures (target read, of another
// size than the one drawn, its first and second scale); the texels of a target are addressed
// as those of its guest surface, so they do not change the coordinates.
void FillTextureConstants(const State& state, const bool (&reads_target)[4],
                          const bool (&other_size)[4], const float (&scale)[4],
                          const float (&target_scale)[4], DrawConstants& constants);

// The coordinate scale of one stage's texture as FillTextureConstants sets it: 1 / width and
// 1 / height for a linear texture, 1 for a swizzled one.
void LinearCoordinateScale(const TextureDesc& desc, float (&scale)[2]);
// fft from each stage's coordinate scale, as a caller that described the stages' textures
// already found it (1 for a stage without a texture or whose header could not be read).
void FillTextureConstants(const float (&coordinate_scale)[4][2], DrawConstants& constants);

// ffm: the columns of world x view x projection; ffv: the viewport as screen scale and offset
// (depths in units of the depth maximum, which ffv[0].w holds). The extent is the guest
// surface's size; the guest viewport is used as the game set it, even past the surface.
void FillTransformConstants(const State& state, uint32_t width, uint32_t height,
                            DrawConstants& constants);

// ffw, ffa, ffl: the world matrix, the emissive and ambient terms and the enabled lights of
// the state, for a fixed-function key that lights its vertices (nothing otherwise). True when
// it filled them.
bool FillLightConstants(const State& state, uint64_t fixed_key, DrawConstants& constants);

// The game's pixel-shader constants first..first+count-1 written into the combiner factor
// registers that the current pixel shader's definition maps them to (words 57 and 58: a
// constant number per stage in 4-bit fields for factors 0 and 1; word 59: the final
// combiner's two in bits 0-3 and 4-7), as 0xAARRGGBB words; the chunks written are marked
// dirty. Nothing without a pixel shader, or for the raw-combiner marker.
void ApplyPixelConstants(State& state, uint32_t first, uint32_t count);

// A 0xAARRGGBB word as red, green, blue, alpha in 0-1.
std::array<float, 4> Color(uint32_t argb);
// The float whose bits the word holds.
float Bits(uint32_t word);

// xc: the shading row's numbers (x: the scale of the shell value, 1). A row that draws shells
// also has this draw's shell value noted, which ShadingBefore gives its next draw.
void FillShadingConstants(const State& state, uint32_t row, DrawConstants& constants);

}  // namespace gpu
