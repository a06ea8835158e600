/*
 * Device-free helpers for guest textures: the upload format, a byte flip that moves signed
 * channels out of their offset form, a 2 x 2 box filter for the next mip level, and the shape test
 * that decides whether a cached image can be reused.
 */
#include "runtime/vulkan/textures/vulkan_texture_plan.h"

#include <algorithm>

namespace gpu::vktex {

VkFormat UploadFormat(const FormatInfo& info, uint8_t signed_mask, VkFormat depth_copy_format) {
    if (info.compressed && signed_mask != 0) return VK_FORMAT_B8G8R8A8_UNORM;
    switch (info.upload) {
    case 1: return VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
    case 2: return VK_FORMAT_BC2_UNORM_BLOCK;
    case 3: return VK_FORMAT_BC3_UNORM_BLOCK;
    case 4: return depth_copy_format;
    default: return VK_FORMAT_B8G8R8A8_UNORM;
    }
}

void FlipSigned(uint8_t* texels, size_t count, uint8_t mask) {
    // Only the low four bits count; a mask of 0x10 alone changes nothing.
    if ((mask & 15) == 0) return;
    uint8_t flip[4] = {};
    if (mask & 1) flip[2] = 0x80;
    if (mask & 2) flip[1] = 0x80;
    if (mask & 4) flip[0] = 0x80;
    if (mask & 8) flip[3] = 0x80;
    // i & 3 picks the byte inside a texel. With mask 1 byte 2 of each texel is XORed with 0x80:
    // 0x00 becomes 0x80 and 0xFF becomes 0x7F.
    for (size_t i = 0; i < count * 4; ++i) texels[i] ^= flip[i & 3];
}

void HalveLevel(const uint8_t* in, uint32_t width, uint32_t height, uint8_t* out) {
    const uint32_t w = std::max<uint32_t>(width / 2, 1), h = std::max<uint32_t>(height / 2, 1);
    for (uint32_t y = 0; y < h; ++y) {
        // Clamping covers odd and unit sides: height 3 gives h 1 from rows 0 and 1 (row 2 is
        // dropped), and height 1 reads row 0 twice.
        const uint32_t y0 = std::min(2 * y, height - 1), y1 = std::min(2 * y + 1, height - 1);
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t x0 = std::min(2 * x, width - 1), x1 = std::min(2 * x + 1, width - 1);
            const uint8_t* a = in + (size_t(y0) * width + x0) * 4;
            const uint8_t* b = in + (size_t(y0) * width + x1) * 4;
            const uint8_t* c = in + (size_t(y1) * width + x0) * 4;
            const uint8_t* d = in + (size_t(y1) * width + x1) * 4;
            uint8_t* o = out + (size_t(y) * w + x) * 4;
            // Example: 10, 11, 12 and 13 give (46 + 2) >> 2 = 12. The sum is at most 1022 and fits
            // in int.
            for (int k = 0; k < 4; ++k) o[k] = uint8_t((a[k] + b[k] + c[k] + d[k] + 2) >> 2);
        }
    }
}

bool SameShape(const TextureDesc& a, const TextureDesc& b) {
    // pitch takes part, so two descriptors of equal size but different pitch need separate images.
    return a.format == b.format && a.width == b.width && a.height == b.height &&
           a.depth == b.depth && a.levels == b.levels && a.pitch == b.pitch && a.cube == b.cube;
}

bool TargetColourFormat(uint32_t format) {
    switch (format) {
    case 0x02: case 0x03: case 0x05: case 0x06: case 0x07:
    case 0x10: case 0x11: case 0x12: case 0x1C: case 0x1E:
        return true;
    default:
        return false;
    }
}

}  // namespace gpu::vktex
