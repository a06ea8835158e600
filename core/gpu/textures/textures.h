#pragma once
// Guest textures: the resource header read into a TextureDesc, the formats the decoder knows,
// and the layout of faces and levels in guest memory.
//
// Header (20 bytes): common word, data (physical address of the texels, or its address in the
// physical window), lock, format word, size word. Format word: bit 2 cube map, bits 4-7
// dimensions (3 = volume), bits 8-15 format number, bits 16-19 mip levels, bits 20-23, 24-27
// and 28-31 log2 of width, height and depth. Size word (linear formats): width - 1 in bits
// 0-11, height - 1 in bits 12-23, pitch / 64 - 1 in bits 24-31.

#include <cstdint>

#include "core/gpu/records/records.h"

namespace gpu {

// How a format's texels are laid out in their bytes (little-endian words, most significant
// channel first in the name).
enum class Texel : uint8_t {
    kNone,
    kA8R8G8B8, kX8R8G8B8, kA8B8G8R8, kB8G8R8A8, kR8G8B8A8,
    kR5G6B5, kA1R5G5B5, kX1R5G5B5, kA4R4G4B4, kR5G5B5A1, kR4G4B4A4, kR6G5B5,
    kY8,      // luminance: red, green and blue, alpha 1
    kAY8,     // luminance in all four channels
    kA8,      // alpha only: colour 0
    kA8Y8,    // alpha high byte, luminance low byte
    kG8B8,    // green high byte, blue low byte (the chip's form of a V8U8 bump map)
    kR8B8,    // red high byte, blue low byte
    kY16,     // 16-bit luminance
    kHiLo16,  // two 16-bit values: high word green, low word blue
    kP8,      // index into the stage's palette of 0xAARRGGBB words
    kYuy2,    // Y0 U Y1 V bytes: two texels in four bytes
    kUyvy,    // U Y0 V Y1
    kBlock,   // DXT1/3/5 blocks
    kD24S8, kF24S8, kD16, kF16,  // depth in the high 24 bits or all 16; F: floating point
};

// What the decoder and the renderer need of a format.
struct FormatInfo {
    uint8_t known = 0;          // 0: a format the decoder does not handle
    uint8_t bytes = 0;          // bytes per texel; bytes per 4x4 block when compressed
    uint8_t compressed = 0;     // DXT1/3/5, passed through as BC1/2/3
    uint8_t depth = 0;          // a depth format
    uint8_t upload = 0;         // 1 BC1, 2 BC2, 3 BC3, 4 depth as float, 0 B8G8R8A8
    uint8_t linear = 0;         // texels in rows with a pitch; otherwise swizzled
    Texel texel = Texel::kNone;
};

// Facts of a guest format number.
FormatInfo Format(uint32_t format);

// Reads the texture header at this guest address; false when it is not in committed memory,
// the format is unknown or the size is beyond the chip's (4096 per side, 512 deep).
bool Describe(uint32_t header, TextureDesc& desc);

// 2 volume, 3 cube, 0 anything else (2D).
uint32_t TextureKind(const TextureDesc& desc);

// Width, height and depth of a mip level (each at least 1).
struct LevelSize {
    uint32_t width = 1, height = 1, depth = 1;
};
LevelSize LevelOf(const TextureDesc& desc, uint32_t level);

// Bytes of one level in guest memory.
uint64_t LevelBytes(const TextureDesc& desc, uint32_t level);

// Byte offset of a face's level from the texture's data; faces of a cube are 128-byte aligned.
uint64_t LevelOffset(const TextureDesc& desc, uint32_t level, uint32_t face);

// Bytes of the whole texture in guest memory (every face and level).
uint32_t TotalSize(const TextureDesc& desc);

}  // namespace gpu
