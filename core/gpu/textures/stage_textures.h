#pragma once
// What the renderer asks of a draw's texture stages: which stages sample, the stage's palette
// and the word that tells palettes apart, the channels a stage reads as signed, how a 32-bit
// colour texture laid over a depth buffer sees the depth and stencil bytes, and whether the
// draw's texture coordinates run over the unit square.
#include <array>
#include <cstdint>

#include "core/gpu/records/records.h"
#include "core/gpu/gpu_state.h"

namespace gpu {

// The stages whose texels the draw's pixel stage reads (bit s): the combiner's stage modes
// under a pixel shader; stage 0, when a texture is bound there, for the fixed-function stage.
uint32_t SampledStages(const State& state);

// A stage's palette: 256 colours (0xAARRGGBB) and, after them, the key that tells palettes
// apart (0: no palette).
struct StagePalette {
    uint32_t colours[256] = {};
    uint32_t key = 0;
};

// Reads the palette bound to the stage when the texture is paletted (P8). Entries past the
// palette's own size, or a palette outside committed memory, leave zeros; the key is a
// non-zero word derived from the colours. Nothing is read (key 0) for other formats. True
// when a palette was read.
bool ReadStagePalette(const State& state, int stage, const TextureDesc& desc,
                      StagePalette& palette);

// The channels of a stage read as signed (the chip stores them offset by 0x80): bit 0 red,
// bit 1 green, bit 2 blue, bit 3 alpha. filter: the stage's texture filter method register;
// colour_sign: the game's colour-sign stage state; both hold the alpha, red, green and blue
// sign bits in bits 28 to 31. Depth and unknown formats have none.
uint8_t OffsetSigned(uint32_t format, uint32_t filter, uint32_t colour_sign);

// How a 32-bit colour format's channels lie over the bytes of a depth-stencil pixel (0 to 3);
// the layout number is part of what a shader needs to know about a depth-bytes stage.
uint32_t DepthByteLayout(uint32_t format);
// For the red, green, blue and alpha channels of that format, the byte (0 = stencil, 1 to 3 =
// depth from the lowest byte up) of the little-endian (depth << 8 | stencil) word it reads.
std::array<uint8_t, 4> DepthByteOrder(uint32_t format);

// True when the draw's texture coordinates run 0 to 1 across each primitive (point sprites),
// so that a wrapping address mode may clamp instead without changing the picture.
bool UnitTexcoords(const State& state, const Assembled& assembled);

}  // namespace gpu
