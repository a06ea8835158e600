#pragma once
// DXT1/3/5 (BC1/2/3) blocks decoded on the CPU to B8G8R8A8 texels, for the textures whose
// texels the renderer must change byte by byte before upload (signed channels): changing the
// bytes of a compressed block would change its end points and indices, not its colours.
#include <cstdint>

namespace gpu {

// kind: 1 BC1, 2 BC2, 3 BC3 (the upload kinds of Format). blocks: rows of 4x4 blocks,
// block_pitch bytes apart, covering width x height texels (blocks of a level smaller than 4
// texels still hold 4x4). out: height rows of width B8G8R8A8 texels, out_pitch bytes apart.
// False for another kind.
bool DecodeBlocks(uint32_t kind, const uint8_t* blocks, uint32_t block_pitch, uint32_t width,
                  uint32_t height, uint8_t* out, uint32_t out_pitch);

}  // namespace gpu
