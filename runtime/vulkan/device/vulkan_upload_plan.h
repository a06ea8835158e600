#pragma once
// The arithmetic of uploads, apart from any device: where the next piece of the upload ring
// goes, the shape of a texture level in the ring, and how rows of guest data are packed into it.

#include <volk.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace gpu::vkupload {

// Every frame slot's upload ring: 64 MiB.
constexpr uint64_t kRingBytes = 67108864;

// The offset for size bytes at the next multiple of alignment (a power of two, or any spacing
// above 0) after used bytes, when they end within capacity; nothing when they do not fit.
std::optional<uint64_t> RingPlace(uint64_t used, uint64_t size, uint64_t alignment,
                                  uint64_t capacity = kRingBytes);

// A texture level as it lies in the ring: rows of row_bytes per slice, slices of depth.
struct LevelShape {
    uint32_t width = 1, height = 1, depth = 1;  // the level's extent
    uint32_t rows = 0;                           // block rows for BC formats, else texel rows
    uint32_t row_bytes = 0;
    uint64_t Bytes() const { return uint64_t(rows) * depth * row_bytes; }
};
// BC1 (8-byte 4x4 blocks), BC2 and BC3 (16-byte blocks); every other format 4 bytes a texel.
LevelShape ShapeOf(VkFormat format, uint32_t width, uint32_t height, uint32_t depth,
                   uint32_t level);

// Copies data (rows of pitch bytes, slice after slice) into out, which holds shape.Bytes():
// each row takes at most row_bytes of its source row; rows and bytes the data lacks are zero.
void PackLevel(const LevelShape& shape, const std::vector<uint8_t>& data, uint32_t pitch,
               uint8_t* out);

// Whether data holds height rows of width x 4 bytes spaced pitch bytes apart.
bool PixelsFit(size_t data_size, uint32_t pitch, uint32_t width, uint32_t height);

}  // namespace gpu::vkupload
