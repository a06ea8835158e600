/*
 * Describes guest textures from their resource headers and lays out their levels. Format maps a
 * chip format number to its bytes per texel, swizzled or linear storage, compression, depth and
 * texel kind. Describe reads a header through Format into a TextureDesc. LevelOf, LevelBytes,
 * LevelOffset and TotalSize then derive each level's size, byte count and position from the desc
 * alone. Cube faces are stored one after another.
 */
#include "core/gpu/textures/textures.h"

#include <algorithm>

#include "core/kernel/guest.h"
#include "core/mem/mem.h"

namespace gpu {

namespace {

constexpr uint32_t kHeaderBytes = 20;
constexpr uint32_t kMaxSide = 4096;
constexpr uint32_t kMaxDepth = 512;
constexpr uint64_t kCubeFaceAlignment = 128;

// Block formats are marked compressed, with kBlock texels, and carry upload kind 1 to 3, which
// DecodeBlocks takes as BC1 to BC3. Depth formats are marked depth and carry upload kind 4.
constexpr FormatInfo Colour(uint8_t bytes, bool linear, Texel texel) {
    return FormatInfo{1, bytes, 0, 0, 0, uint8_t(linear), texel};
}
constexpr FormatInfo Block(uint8_t bytes, uint8_t upload) {
    return FormatInfo{1, bytes, 1, 0, upload, 0, Texel::kBlock};
}
constexpr FormatInfo Depth(uint8_t bytes, bool linear, Texel texel) {
    return FormatInfo{1, bytes, 0, 1, 4, uint8_t(linear), texel};
}

// Each side is a 4-bit power-of-two exponent, so it can reach 2^15 before Describe's limits apply.
uint32_t LogSide(uint32_t word, int shift) { return (word >> shift) & 0xF; }

}  // namespace

// The chip's texture format numbers: swizzled (SZ), linear (LU) and the compressed ones.
FormatInfo Format(uint32_t format) {
    constexpr bool kSz = false, kLu = true;
    switch (format) {
    case 0x00: return Colour(1, kSz, Texel::kY8);
    case 0x01: return Colour(1, kSz, Texel::kAY8);
    case 0x02: return Colour(2, kSz, Texel::kA1R5G5B5);
    case 0x03: return Colour(2, kSz, Texel::kX1R5G5B5);
    case 0x04: return Colour(2, kSz, Texel::kA4R4G4B4);
    case 0x05: return Colour(2, kSz, Texel::kR5G6B5);
    case 0x06: return Colour(4, kSz, Texel::kA8R8G8B8);
    case 0x07: return Colour(4, kSz, Texel::kX8R8G8B8);
    case 0x0B: return Colour(1, kSz, Texel::kP8);
    case 0x0C: return Block(8, 1);   // DXT1
    case 0x0E: return Block(16, 2);  // DXT2/3
    case 0x0F: return Block(16, 3);  // DXT4/5
    case 0x10: return Colour(2, kLu, Texel::kA1R5G5B5);
    case 0x11: return Colour(2, kLu, Texel::kR5G6B5);
    case 0x12: return Colour(4, kLu, Texel::kA8R8G8B8);
    case 0x13: return Colour(1, kLu, Texel::kY8);
    case 0x16: return Colour(2, kLu, Texel::kR8B8);
    case 0x17: return Colour(2, kLu, Texel::kG8B8);
    case 0x19: return Colour(1, kSz, Texel::kA8);
    case 0x1A: return Colour(2, kSz, Texel::kA8Y8);
    case 0x1B: return Colour(1, kLu, Texel::kAY8);
    case 0x1C: return Colour(2, kLu, Texel::kX1R5G5B5);
    case 0x1D: return Colour(2, kLu, Texel::kA4R4G4B4);
    case 0x1E: return Colour(4, kLu, Texel::kX8R8G8B8);
    case 0x1F: return Colour(1, kLu, Texel::kA8);
    case 0x20: return Colour(2, kLu, Texel::kA8Y8);
    case 0x24: return Colour(2, kLu, Texel::kYuy2);
    case 0x25: return Colour(2, kLu, Texel::kUyvy);
    case 0x27: return Colour(2, kSz, Texel::kR6G5B5);
    case 0x28: return Colour(2, kSz, Texel::kG8B8);
    case 0x29: return Colour(2, kSz, Texel::kR8B8);
    case 0x2A: return Depth(4, kSz, Texel::kD24S8);
    case 0x2B: return Depth(4, kSz, Texel::kF24S8);
    case 0x2C: return Depth(2, kSz, Texel::kD16);
    case 0x2D: return Depth(2, kSz, Texel::kF16);
    case 0x2E: return Depth(4, kLu, Texel::kD24S8);
    case 0x2F: return Depth(4, kLu, Texel::kF24S8);
    case 0x30: return Depth(2, kLu, Texel::kD16);
    case 0x31: return Depth(2, kLu, Texel::kF16);
    case 0x32: return Colour(2, kSz, Texel::kY16);
    case 0x33: return Colour(4, kSz, Texel::kHiLo16);
    case 0x35: return Colour(2, kLu, Texel::kY16);
    case 0x36: return Colour(4, kLu, Texel::kHiLo16);
    case 0x37: return Colour(2, kLu, Texel::kR6G5B5);
    case 0x38: return Colour(2, kSz, Texel::kR5G5B5A1);
    case 0x39: return Colour(2, kSz, Texel::kR4G4B4A4);
    case 0x3A: return Colour(4, kSz, Texel::kA8B8G8R8);
    case 0x3B: return Colour(4, kSz, Texel::kB8G8R8A8);
    case 0x3C: return Colour(4, kSz, Texel::kR8G8B8A8);
    case 0x3D: return Colour(2, kLu, Texel::kR5G5B5A1);
    case 0x3E: return Colour(2, kLu, Texel::kR4G4B4A4);
    case 0x3F: return Colour(4, kLu, Texel::kA8B8G8R8);
    case 0x40: return Colour(4, kLu, Texel::kB8G8R8A8);
    case 0x41: return Colour(4, kLu, Texel::kR8G8B8A8);
    default: return FormatInfo{};
    }
}

bool Describe(uint32_t header, TextureDesc& desc) {
    desc = TextureDesc{};
    // The header is 20 bytes: the data address at +4, the format word at +12, and the size word,
    // used only by linear textures, at +16.
    if (header == 0 || !mem::IsCommitted(header, kHeaderBytes)) return false;
    const uint8_t* base = kernel::g_base;
    const uint32_t data = kernel::Get32(base, header + 4);
    const uint32_t word = kernel::Get32(base, header + 12);
    const uint32_t size = kernel::Get32(base, header + 16);
    // In the format word, the format number is in bits 8 to 15 and the cube flag in bit 2. Bits 4
    // to 7 equal to 3 enable the depth exponent in bits 28 to 31, and the level count is in bits
    // 16 to 19.
    const uint32_t format = (word >> 8) & 0xFF;
    const FormatInfo info = Format(format);
    if (!info.known) return false;
    desc.data = mem::kPhysicalWindow + (data & (mem::kPhysicalSize - 1));
    desc.format = format;
    desc.cube = (word >> 2) & 1;
    // Linear textures are single-level and 2D. Width and height are held minus one in 12-bit
    // fields, and the pitch in 64-byte units minus one in the top byte: 640 x 480 with a top byte
    // of 39 gives a 2560-byte pitch.
    if (info.linear) {
        if (size == 0) return false;
        desc.width = (size & 0xFFF) + 1;
        desc.height = ((size >> 12) & 0xFFF) + 1;
        desc.pitch = ((size >> 24) + 1) * 64;
        desc.depth = 1;
        desc.levels = 1;
        desc.linear = 1;
        desc.cube = 0;
        // A pitch shorter than a row would make rows overlap: not a texture.
        return desc.pitch >= desc.width * info.bytes;
    }
    const uint32_t log_w = LogSide(word, 20), log_h = LogSide(word, 24);
    const uint32_t log_d = ((word >> 4) & 0xF) == 3 ? LogSide(word, 28) : 0;
    desc.width = 1u << log_w;
    desc.height = 1u << log_h;
    desc.depth = 1u << log_d;
    // Sides above 4096 and depths above 512 are refused.
    if (desc.width > kMaxSide || desc.height > kMaxSide || desc.depth > kMaxDepth) return false;
    // Cube maps must be square and flat.
    if (desc.cube && (desc.depth != 1 || desc.width != desc.height)) return false;
    const uint32_t most = std::max({log_w, log_h, log_d}) + 1;
    // The level field is clamped to at least 1 and to the full chain. A 256 x 64 texture allows 9
    // levels, down to 1 x 1, so a field of 0 reads as 1 and a field of 15 as 9.
    desc.levels = std::clamp<uint32_t>((word >> 16) & 0xF, 1, most);
    return true;
}

// Returns 3 for cube maps, 2 for volumes and 0 otherwise; 1 is never returned.
uint32_t TextureKind(const TextureDesc& desc) {
    if (desc.cube) return 3;
    if (desc.depth > 1) return 2;
    return 0;
}

LevelSize LevelOf(const TextureDesc& desc, uint32_t level) {
    LevelSize s;
    // Each side halves per level but stops at 1: 256 x 64 at level 7 is 2 x 1.
    s.width = std::max<uint32_t>(desc.width >> level, 1);
    s.height = std::max<uint32_t>(desc.height >> level, 1);
    s.depth = std::max<uint32_t>(desc.depth >> level, 1);
    return s;
}

uint64_t LevelBytes(const TextureDesc& desc, uint32_t level) {
    const FormatInfo info = Format(desc.format);
    // A linear texture has one level of pitch times height bytes, whatever level is asked for.
    if (desc.linear) return uint64_t(desc.pitch) * desc.height;
    const LevelSize s = LevelOf(desc, level);
    if (info.compressed) {
        // At least one block is counted each way: a 2 x 2 DXT1 level takes 8 bytes, and a 64 x 64
        // DXT5 level takes 16 x 16 x 16 = 4096.
        const uint64_t blocks_w = std::max<uint32_t>(s.width / 4, 1);
        const uint64_t blocks_h = std::max<uint32_t>(s.height / 4, 1);
        return blocks_w * blocks_h * s.depth * info.bytes;
    }
    return uint64_t(s.width) * s.height * s.depth * info.bytes;
}

namespace {

uint64_t FaceBytes(const TextureDesc& desc) {
    uint64_t bytes = 0;
    for (uint32_t level = 0; level < desc.levels; ++level) bytes += LevelBytes(desc, level);
    // Cube faces start on 128-byte boundaries: 1000 bytes of levels round up to 1024.
    return desc.cube ? (bytes + kCubeFaceAlignment - 1) / kCubeFaceAlignment * kCubeFaceAlignment
                     : bytes;
}

}  // namespace

uint64_t LevelOffset(const TextureDesc& desc, uint32_t level, uint32_t face) {
    uint64_t offset = desc.cube ? FaceBytes(desc) * face : 0;
    // Level offsets count within the face; levels past the level count are not added.
    for (uint32_t l = 0; l < level && l < desc.levels; ++l) offset += LevelBytes(desc, l);
    return offset;
}

uint32_t TotalSize(const TextureDesc& desc) {
    const uint64_t bytes = FaceBytes(desc) * (desc.cube ? 6 : 1);
    // Saturates at UINT32_MAX instead of wrapping.
    return bytes > UINT32_MAX ? UINT32_MAX : uint32_t(bytes);
}

}  // namespace gpu
