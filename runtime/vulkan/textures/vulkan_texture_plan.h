#pragma once
// The arithmetic of guest textures on their way into images, apart from any device: the
// image format a texture is uploaded in, the channels flipped for signed reading, the halved
// levels of signed textures, and when a cached image must be made again.
#include "core/gpu/records/records.h"
#include "core/gpu/textures/textures.h"

#include <volk.h>

#include <cstddef>
#include <cstdint>

namespace gpu::vktex {

// The image format of a texture: BC1/2/3 passed through, depth as the backend's depth-copy
// format, B8G8R8A8 for the rest. Compressed texels read as signed are decoded first (their
// bytes cannot be flipped inside blocks), so they too are B8G8R8A8.
VkFormat UploadFormat(const FormatInfo& info, uint8_t signed_mask, VkFormat depth_copy_format);

// Flips the offset of every signed channel of count B8G8R8A8 texels: mask bit 0 red (byte 2),
// bit 1 green (byte 1), bit 2 blue (byte 0), bit 3 alpha (byte 3).
void FlipSigned(uint8_t* texels, size_t count, uint8_t mask);

// The level below a width x height level of B8G8R8A8 texels: 2 x 2 blocks averaged per
// channel, rounded ((a + b + c + d + 2) >> 2), each side halved (at least 1; a side of 1 reads
// its one texel twice). out: room for the halved level.
void HalveLevel(const uint8_t* in, uint32_t width, uint32_t height, uint8_t* out);

// Whether an image made for one descriptor serves another: format, size, depth, levels, the
// pitch word and the cube flag agree.
bool SameShape(const TextureDesc& a, const TextureDesc& b);

// The texels a texture is decoded from: its data address with the palette key above it.
inline uint64_t TextureKey(uint32_t address, uint32_t palette_key) {
    return uint64_t(address) | uint64_t(palette_key) << 32;
}

// What identifies a cached image: the texels (TextureKey) and the form they are decoded in,
// the channels flipped as signed. Stages that read the same texels in two forms sample two
// images, so decoding one form never overwrites what a stage reads in the other.
struct TexKey {
    uint64_t texels = 0;
    uint8_t signed_mask = 0;
    bool operator==(const TexKey&) const = default;
};
struct TexKeyHash {
    size_t operator()(const TexKey& key) const noexcept {
        return size_t(key.texels ^ uint64_t(key.signed_mask) * 0x9E3779B97F4A7C15ull);
    }
};

// Textures over this many bytes are also checked by a hash of their contents.
constexpr uint32_t kHashAbove = 65536;

// The depth compare of a depth texture: 2 for the 16-bit formats (0x2C, 0x30), else 1.
inline uint8_t DepthCompare(uint32_t format) { return format == 0x2C || format == 0x30 ? 2 : 1; }

// The render-target colour formats a texture may have to read a target of its own size that
// the game has not drawn into lately.
bool TargetColourFormat(uint32_t format);

}  // namespace gpu::vktex
