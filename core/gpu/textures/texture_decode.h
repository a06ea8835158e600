#pragma once
// Decoding of one level of a guest texture into what the renderer uploads: B8G8R8A8 texels in
// rows for colour formats, BC1/2/3 blocks in rows for DXT1/3/5, one float per texel for depth.

#include <cstdint>
#include <vector>

#include "core/gpu/textures/textures.h"

namespace gpu {

// Offset in texels of (x, y, z) in a swizzled level of width x height x depth (powers of two):
// the coordinates' bits interleaved, x first, then y, then z; a coordinate whose bits are used
// up drops out of the interleave.
uint32_t SwizzleOffset(uint32_t x, uint32_t y, uint32_t z, uint32_t width, uint32_t height,
                       uint32_t depth);

// Bytes DecodeLevel writes for a level.
uint64_t DecodedBytes(const TextureDesc& desc, uint32_t level);

// Decodes level `level` of face `face`. texture: the guest bytes from the texture's data on,
// texture_bytes of them (TotalSize; the decode reads nothing past them). palette: 256 colours
// (the game's 0xAARRGGBB words) for P8, null for none (texels decode as 0). out: room for
// DecodedBytes. row_pitch: bytes per output row. False when the level or face does not exist
// or lies past texture_bytes.
bool DecodeLevel(const TextureDesc& desc, uint32_t level, uint32_t face, const uint8_t* texture,
                 uint32_t texture_bytes, const uint32_t* palette, uint8_t* out,
                 uint32_t& row_pitch);

// Decodes the width x height texels at (x, y) of level 0 (face 0, the first slice) of a colour
// texture into out as packed rows of B8G8R8A8 texels, the same texels DecodeLevel gives there.
// False for a compressed or depth format, a rectangle outside the level, or a level past
// texture_bytes.
bool DecodeRect(const TextureDesc& desc, uint32_t x, uint32_t y, uint32_t width,
                uint32_t height, const uint8_t* texture, uint32_t texture_bytes,
                const uint32_t* palette, uint8_t* out);

}  // namespace gpu
