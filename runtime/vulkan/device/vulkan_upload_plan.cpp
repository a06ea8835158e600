/*
 * Places pieces in the upload ring, works out a texture level's size in the ring, and packs guest
 * rows into that size. The ShapeOf result gives PackLevel its row count, row width and slice
 * count, and `out` must hold its Bytes().
 */
#include "runtime/vulkan/device/vulkan_upload_plan.h"

#include <algorithm>
#include <cstring>

namespace gpu::vkupload {

std::optional<uint64_t> RingPlace(uint64_t used, uint64_t size, uint64_t alignment,
                                  uint64_t capacity) {
    // A power of two rounds up with a mask; any other spacing (a vertex stride) by division.
    const uint64_t rounded = used + alignment - 1;
    // Example: used 10 and alignment 8 give 17 & ~7 = 16; alignment 12 gives 21 / 12 * 12 = 12.
    const uint64_t offset = (alignment & (alignment - 1)) == 0 ? rounded & ~(alignment - 1)
                                                               : rounded / alignment * alignment;
    // `offset < used` catches `used + alignment - 1` wrapping past 2^64; comparing size against
    // `capacity - offset` keeps the end check from overflowing.
    if (offset < used || offset > capacity || size > capacity - offset) return std::nullopt;
    return offset;
}

LevelShape ShapeOf(VkFormat format, uint32_t width, uint32_t height, uint32_t depth,
                   uint32_t level) {
    LevelShape s;
    // Shifting a 32-bit value by 32 or more is undefined, so such levels are taken as extent 1.
    const auto shrink = [level](uint32_t v) { return level >= 32 ? 1u : std::max(v >> level, 1u); };
    s.width = shrink(width);
    s.height = shrink(height);
    s.depth = shrink(depth);
    uint32_t block_bytes = 0;
    if (format == VK_FORMAT_BC1_RGBA_UNORM_BLOCK) block_bytes = 8;
    if (format == VK_FORMAT_BC2_UNORM_BLOCK || format == VK_FORMAT_BC3_UNORM_BLOCK) block_bytes = 16;
    if (block_bytes != 0) {
        s.rows = (s.height + 3) / 4;
        // Example: BC1 width 5 gives 2 blocks of 8, so 16 bytes a row.
        s.row_bytes = (s.width + 3) / 4 * block_bytes;
    } else {
        s.rows = s.height;
        s.row_bytes = s.width * 4;
    }
    return s;
}

void PackLevel(const LevelShape& shape, const std::vector<uint8_t>& data, uint32_t pitch,
               uint8_t* out) {
    // With pitch 0, no row counts as present, so every row is zeroed.
    const uint64_t source_rows = pitch == 0 ? 0 : (data.size() / pitch) / shape.depth;
    const uint32_t take = std::min(shape.row_bytes, pitch);
    for (uint64_t slice = 0; slice < shape.depth; ++slice) {
        for (uint64_t row = 0; row < shape.rows; ++row) {
            uint8_t* dst = out + (slice * shape.rows + row) * shape.row_bytes;
            uint32_t copied = 0;
            if (row < source_rows) {
                std::memcpy(dst, data.data() + (slice * source_rows + row) * pitch, take);
                copied = take;
            }
            std::memset(dst + copied, 0, shape.row_bytes - copied);
        }
    }
}

bool PixelsFit(size_t data_size, uint32_t pitch, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return true;
    // The last row needs only width × 4 bytes, not a full pitch. Example: height 2, pitch 16,
    // width 2 needs 24 bytes.
    return uint64_t(height - 1) * pitch + uint64_t(width) * 4 <= data_size;
}

}  // namespace gpu::vkupload
