/*
 * Turns guest texture levels into bytes the renderer can take. Uncompressed formats become 4 bytes
 * per texel: colour as B, G, R, A and depth as a float. Compressed levels are copied unchanged.
 * DecodeLevel locates the level with LevelOffset and LevelBytes and bounds it against the buffer.
 * For each texel it then finds the source through SwizzleOffset or the linear pitch and hands it
 * to ColourTexel.
 */
#include "core/gpu/texture_decode.h"

#include <algorithm>
#include <cstring>

namespace gpu {

namespace {

// Rounds up: 1 gives 0, 4 gives 2, 5 gives 3.
uint32_t Log2(uint32_t value) {
    uint32_t log = 0;
    while ((1u << log) < value) ++log;
    return log;
}

// One texel of a colour format as B, G, R, A bytes.
void ColourTexel(uint32_t format, const uint8_t* in, const uint32_t* palette, uint8_t* out) {
    // Each lambda widens a channel by repeating its high bits in the low ones, so the top value
    // maps to 255: five(31) = 248 | 7 = 255, five(16) = 128 | 4 = 132.
    auto five = [](uint32_t v) { return uint8_t(v << 3 | v >> 2); };
    auto six = [](uint32_t v) { return uint8_t(v << 2 | v >> 4); };
    auto four = [](uint32_t v) { return uint8_t(v << 4 | v); };
    uint16_t h = 0;
    // Only two-byte formats fill h; the other cases read in directly.
    if (Format(format).bytes == 2) std::memcpy(&h, in, 2);
    switch (format) {
    case 0x06: case 0x12:  // A8R8G8B8: bytes B, G, R, A already
        std::memcpy(out, in, 4);
        return;
    case 0x07: case 0x1E:  // X8R8G8B8
        std::memcpy(out, in, 3);
        out[3] = 0xFF;
        return;
    case 0x05: case 0x11:  // R5G6B5
        out[0] = five(h & 31), out[1] = six(h >> 5 & 63), out[2] = five(h >> 11 & 31), out[3] = 0xFF;
        return;
    case 0x02: case 0x10:  // A1R5G5B5
    case 0x03: case 0x1C:  // X1R5G5B5
        out[0] = five(h & 31), out[1] = five(h >> 5 & 31), out[2] = five(h >> 10 & 31);
        out[3] = (format == 0x02 || format == 0x10) ? ((h >> 15) ? 0xFF : 0) : 0xFF;
        return;
    case 0x04: case 0x1D:  // A4R4G4B4
        out[0] = four(h & 15), out[1] = four(h >> 4 & 15), out[2] = four(h >> 8 & 15),
        out[3] = four(h >> 12 & 15);
        return;
    case 0x0B: {  // P8
        // Without a palette, a palette texel decodes as 0.
        const uint32_t colour = palette ? palette[in[0]] : 0;
        std::memcpy(out, &colour, 4);
        return;
    }
    default:
        // Formats without a case decode as four zero bytes.
        std::memset(out, 0, 4);
    }
}

}  // namespace

uint32_t SwizzleOffset(uint32_t x, uint32_t y, uint32_t z, uint32_t width, uint32_t height,
                       uint32_t depth) {
    // Interleaves the coordinates' bits from the lowest up, x then y then z, and drops each axis
    // once its log2 side is used up. For 4 x 2 x 1 and texel (3, 1): bit 0 takes x's 1 then y's 1,
    // and bit 1 takes x's 1, giving 0b111 = 7.
    const uint32_t bits[3] = {Log2(width), Log2(height), Log2(depth)};
    const uint32_t coordinate[3] = {x, y, z};
    uint32_t offset = 0, out_bit = 0;
    for (uint32_t bit = 0; bit < 32; ++bit) {
        bool any = false;
        for (int c = 0; c < 3; ++c) {
            if (bit >= bits[c]) continue;
            any = true;
            offset |= ((coordinate[c] >> bit) & 1u) << out_bit++;
        }
        // Stops once every axis has run out of bits.
        if (!any) break;
    }
    return offset;
}

uint64_t DecodedBytes(const TextureDesc& desc, uint32_t level) {
    const FormatInfo info = Format(desc.format);
    const LevelSize s = LevelOf(desc, level);
    // Compressed levels keep their stored size. Others grow to 4 bytes a texel, so an 8 x 8 x 1
    // level needs 256 bytes.
    if (info.compressed) return LevelBytes(desc, level);
    return uint64_t(s.width) * s.height * s.depth * 4;
}

bool DecodeLevel(const TextureDesc& desc, uint32_t level, uint32_t face, const uint8_t* texture,
                 uint32_t texture_bytes, const uint32_t* palette, uint8_t* out,
                 uint32_t& row_pitch) {
    const FormatInfo info = Format(desc.format);
    // A level count of 0 still allows level 0, and only cube textures have faces beyond 0.
    if (!info.known || level >= std::max<uint32_t>(desc.levels, 1) || face >= (desc.cube ? 6u : 1u))
        return false;
    const uint64_t offset = LevelOffset(desc, level, face);
    const uint64_t bytes = LevelBytes(desc, level);
    // The whole level must lie inside the texture bytes given; otherwise nothing is written and
    // row_pitch is left as it was.
    if (offset + bytes > texture_bytes) return false;
    const uint8_t* in = texture + offset;
    const LevelSize s = LevelOf(desc, level);

    if (info.compressed) {
        // Blocks are stored in rows on this chip; the renderer takes BC1/2/3 as they are.
        const uint32_t blocks_w = std::max<uint32_t>(s.width / 4, 1);
        // Row pitch counts 4-pixel blocks, at least one: a 16-wide level with 8-byte blocks has 4
        // blocks and a pitch of 32.
        row_pitch = blocks_w * info.bytes;
        std::memcpy(out, in, bytes);
        return true;
    }
    row_pitch = s.width * 4;
    for (uint32_t z = 0; z < s.depth; ++z) {
        for (uint32_t y = 0; y < s.height; ++y) {
            for (uint32_t x = 0; x < s.width; ++x) {
                const uint64_t at =
                    desc.linear ? uint64_t(y) * desc.pitch + uint64_t(x) * info.bytes
                                : uint64_t(SwizzleOffset(x, y, z, s.width, s.height, s.depth)) *
                                      info.bytes;
                // The output is tightly packed rows of width x 4 bytes, slice after slice.
                uint8_t* texel = out + ((uint64_t(z) * s.height + y) * s.width + x) * 4;
                if (info.depth) {
                    uint32_t word;
                    std::memcpy(&word, in + at, 4);
                    // The upper 24 bits of the word are the depth, scaled to 0-1 by dividing by
                    // 2^24 - 1.
                    const float value = float(word >> 8) / 16777215.0f;
                    std::memcpy(texel, &value, 4);
                } else {
                    ColourTexel(desc.format, in + at, palette, texel);
                }
            }
        }
    }
    return true;
}

}  // namespace gpu
