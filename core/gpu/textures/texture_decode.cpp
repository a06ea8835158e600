/*
 * Turns the texels of guest textures into the form the renderer uploads. DecodeLevel and
 * DecodeRect find each texel through DecodeTexel. DecodeTexel addresses linear levels by pitch and
 * swizzled ones through SwizzleOffset. It then dispatches to DepthTexel (a float), YuvTexel (a
 * packed pair) or ColourTexel (B, G, R, A bytes, with P8 looked up in the palette). Compressed
 * levels are copied as their stored blocks. Level positions come from LevelOffset and LevelBytes,
 * relative to the start of the texture's bytes.
 */
#include "core/gpu/textures/texture_decode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gpu {

namespace {

// Rounds up: 1 gives 0, 4 gives 2, 5 gives 3, and 0 gives 0.
uint32_t Log2(uint32_t value) {
    uint32_t log = 0;
    while ((1u << log) < value) ++log;
    return log;
}

// Bit replication to 8 bits, so each field's maximum becomes 255: Five(31), Six(63) and Four(15)
// all give 255.
uint8_t Five(uint32_t v) { return uint8_t(v << 3 | v >> 2); }
uint8_t Six(uint32_t v) { return uint8_t(v << 2 | v >> 4); }
uint8_t Four(uint32_t v) { return uint8_t(v << 4 | v); }

void Put(uint8_t* out, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    out[0] = uint8_t(b), out[1] = uint8_t(g), out[2] = uint8_t(r), out[3] = uint8_t(a);
}

// One texel of a colour format as B, G, R, A bytes.
void ColourTexel(Texel kind, const uint8_t* in, const uint32_t* palette, uint8_t* out) {
    // The first switch loads the texel's word at its stored size (4 bytes, 1 byte, or else 2
    // bytes); the second switch splits that word into channels.
    uint32_t w = 0;
    switch (kind) {
    case Texel::kA8R8G8B8: case Texel::kX8R8G8B8: case Texel::kA8B8G8R8:
    case Texel::kB8G8R8A8: case Texel::kR8G8B8A8: case Texel::kHiLo16:
        std::memcpy(&w, in, 4);
        break;
    case Texel::kY8: case Texel::kAY8: case Texel::kA8: case Texel::kP8:
        w = in[0];
        break;
    default:
        std::memcpy(&w, in, 2);
    }
    switch (kind) {
    case Texel::kA8R8G8B8: return Put(out, w >> 16 & 255, w >> 8 & 255, w & 255, w >> 24);
    case Texel::kX8R8G8B8: return Put(out, w >> 16 & 255, w >> 8 & 255, w & 255, 255);
    case Texel::kA8B8G8R8: return Put(out, w & 255, w >> 8 & 255, w >> 16 & 255, w >> 24);
    case Texel::kB8G8R8A8: return Put(out, w >> 8 & 255, w >> 16 & 255, w >> 24, w & 255);
    case Texel::kR8G8B8A8: return Put(out, w >> 24, w >> 16 & 255, w >> 8 & 255, w & 255);
    case Texel::kR5G6B5: return Put(out, Five(w >> 11 & 31), Six(w >> 5 & 63), Five(w & 31), 255);
    case Texel::kA1R5G5B5:
        return Put(out, Five(w >> 10 & 31), Five(w >> 5 & 31), Five(w & 31), (w >> 15) ? 255 : 0);
    case Texel::kX1R5G5B5: return Put(out, Five(w >> 10 & 31), Five(w >> 5 & 31), Five(w & 31), 255);
    case Texel::kA4R4G4B4:
        return Put(out, Four(w >> 8 & 15), Four(w >> 4 & 15), Four(w & 15), Four(w >> 12 & 15));
    case Texel::kR5G5B5A1:
        return Put(out, Five(w >> 11 & 31), Five(w >> 6 & 31), Five(w >> 1 & 31), (w & 1) ? 255 : 0);
    case Texel::kR4G4B4A4:
        return Put(out, Four(w >> 12 & 15), Four(w >> 8 & 15), Four(w >> 4 & 15), Four(w & 15));
    case Texel::kR6G5B5: return Put(out, Six(w >> 10 & 63), Five(w >> 5 & 31), Five(w & 31), 255);
    case Texel::kY8: return Put(out, w, w, w, 255);
    case Texel::kAY8: return Put(out, w, w, w, w);
    case Texel::kA8: return Put(out, 0, 0, 0, w);
    case Texel::kA8Y8: return Put(out, w & 255, w & 255, w & 255, w >> 8);
    case Texel::kG8B8: return Put(out, 0, w >> 8, w & 255, 255);
    case Texel::kR8B8: return Put(out, w >> 8, 0, w & 255, 255);
    case Texel::kY16: return Put(out, w >> 8, w >> 8, w >> 8, 255);
    case Texel::kHiLo16: return Put(out, 0, w >> 24, w >> 8 & 255, 255);
    // The palette word goes out as it is: a 0xAARRGGBB word in host order lies as B, G, R, A on a
    // little-endian host. The index is one byte, so it stays within 256 entries.
    case Texel::kP8: {
        const uint32_t colour = palette ? palette[w] : 0;
        std::memcpy(out, &colour, 4);
        return;
    }
    // Kinds without a case here, such as block texels, decode as all zeros.
    default: std::memset(out, 0, 4);
    }
}

// A pair of texels of a packed YUV format (four bytes) as B, G, R, A bytes of texel x & 1,
// by the BT.601 video-range conversion.
void YuvTexel(Texel kind, const uint8_t* pair, uint32_t x, uint8_t* out) {
    const bool yuy2 = kind == Texel::kYuy2;
    // YUY2 pairs lie as Y0 U Y1 V, and UYVY pairs as U Y0 V Y1; both texels of a pair share U and
    // V. A Y of 16 gives c = 0, and a Y of 235 gives 255.
    const int y = yuy2 ? pair[(x & 1) * 2] : pair[(x & 1) * 2 + 1];
    const int u = yuy2 ? pair[1] : pair[0];
    const int v = yuy2 ? pair[3] : pair[2];
    const float c = 1.164383f * float(y - 16), d = float(u - 128), e = float(v - 128);
    auto byte = [](float f) { return uint32_t(std::lround(std::clamp(f, 0.0f, 255.0f))); };
    Put(out, byte(c + 1.596027f * e), byte(c - 0.391762f * d - 0.812968f * e),
        byte(c + 2.017232f * d), 255);
}

// A depth texel as a float in [0, 1] (fixed formats) or as stored (floating-point formats:
// the high 24 bits of an IEEE single, or an IEEE half).
float DepthTexel(Texel kind, const uint8_t* in) {
    uint32_t w = 0;
    if (kind == Texel::kD24S8 || kind == Texel::kF24S8) std::memcpy(&w, in, 4);
    else std::memcpy(&w, in, 2);
    switch (kind) {
    // Depth sits in the high 24 bits, above the stencil byte: 0xFFFFFF00 gives 1.0.
    case Texel::kD24S8: return float(w >> 8) / 16777215.0f;
    case Texel::kD16: return float(w) / 65535.0f;
    case Texel::kF24S8: {
        // Clearing the stencil byte leaves the stored 24 bits as the top of a single-precision
        // float; infinities and NaNs become 0.
        const uint32_t bits = (w >> 8) << 8;
        float f;
        std::memcpy(&f, &bits, 4);
        return std::isfinite(f) ? f : 0.0f;
    }
    default: {  // F16
        const uint32_t exponent = w >> 10 & 31, mantissa = w & 1023;
        if (exponent == 31) return 0.0f;
        // Exponent 0 is subnormal, the mantissa times 2^-24. Otherwise, for example, exponent 15
        // with mantissa 0 gives 1024 * 2^-10 = 1.0.
        return exponent == 0 ? std::ldexp(float(mantissa), -24)
                             : std::ldexp(float(mantissa | 1024), int(exponent) - 25);
    }
    }
}

// Texel (x, y, z) of a level of size s whose bytes start at in, written into texel as the
// renderer takes it.
inline void DecodeTexel(const TextureDesc& desc, const FormatInfo& info, const LevelSize& s,
                        const uint8_t* in, uint32_t x, uint32_t y, uint32_t z,
                        const uint32_t* palette, uint8_t* texel) {
    // For a YUV format, x 5 at 2 bytes per texel lies at byte 10. Masking with ~3 gives 8, the
    // pair holding x 4 and 5, and x & 1 then picks the second texel.
    const uint64_t at = desc.linear
                            ? uint64_t(y) * desc.pitch + uint64_t(x) * info.bytes
                            : uint64_t(SwizzleOffset(x, y, z, s.width, s.height, s.depth)) *
                                  info.bytes;
    if (info.depth) {
        const float value = DepthTexel(info.texel, in + at);
        std::memcpy(texel, &value, 4);
    } else if (info.texel == Texel::kYuy2 || info.texel == Texel::kUyvy) {
        // Packed pairs exist only in rows; the last texel of an odd row reads its own pair's
        // bytes, which the pitch holds.
        YuvTexel(info.texel, in + (at & ~uint64_t(3)), x, texel);
    } else {
        ColourTexel(info.texel, in + at, palette, texel);
    }
}

}  // namespace

uint32_t SwizzleOffset(uint32_t x, uint32_t y, uint32_t z, uint32_t width, uint32_t height,
                       uint32_t depth) {
    const uint32_t bits[3] = {Log2(width), Log2(height), Log2(depth)};
    const uint32_t coordinate[3] = {x, y, z};
    uint32_t offset = 0, out_bit = 0;
    // Example: a 4 x 2 x 1 level has 2, 1 and 0 bits per axis. Bit 0 takes x and then y, bit 1
    // takes only x, and then the loop stops. So (3, 1) gives 7 and (2, 0) gives 4.
    for (uint32_t bit = 0; bit < 32; ++bit) {
        bool any = false;
        for (int c = 0; c < 3; ++c) {
            if (bit >= bits[c]) continue;
            any = true;
            offset |= ((coordinate[c] >> bit) & 1u) << out_bit++;
        }
        if (!any) break;
    }
    return offset;
}

uint64_t DecodedBytes(const TextureDesc& desc, uint32_t level) {
    const FormatInfo info = Format(desc.format);
    const LevelSize s = LevelOf(desc, level);
    if (info.compressed) return LevelBytes(desc, level);
    // Depth texels also take 4 bytes, one float each, so every non-compressed level costs 4 bytes
    // per texel.
    return uint64_t(s.width) * s.height * s.depth * 4;
}

bool DecodeLevel(const TextureDesc& desc, uint32_t level, uint32_t face, const uint8_t* texture,
                 uint32_t texture_bytes, const uint32_t* palette, uint8_t* out,
                 uint32_t& row_pitch) {
    const FormatInfo info = Format(desc.format);
    // A desc whose level count is 0 still has level 0. A cube has faces 0 to 5; other textures
    // have only face 0.
    if (!info.known || level >= std::max<uint32_t>(desc.levels, 1) || face >= (desc.cube ? 6u : 1u))
        return false;
    const uint64_t offset = LevelOffset(desc, level, face);
    const uint64_t bytes = LevelBytes(desc, level);
    // Checked in 64 bits, so a large offset cannot wrap past texture_bytes.
    if (offset + bytes > texture_bytes) return false;
    const uint8_t* in = texture + offset;
    const LevelSize s = LevelOf(desc, level);

    if (info.compressed) {
        // Blocks are stored in rows on this chip; the renderer takes BC1/2/3 as they are.
        const uint32_t blocks_w = std::max<uint32_t>(s.width / 4, 1);
        // The pitch is one row of blocks: a 64-wide DXT1 level gives 16 blocks of 8 bytes, 128
        // bytes. Levels narrower than 4 texels still hold one block.
        row_pitch = blocks_w * info.bytes;
        std::memcpy(out, in, bytes);
        return true;
    }
    row_pitch = s.width * 4;
    for (uint32_t z = 0; z < s.depth; ++z) {
        for (uint32_t y = 0; y < s.height; ++y) {
            for (uint32_t x = 0; x < s.width; ++x) {
                // The output is packed: slices follow one another, with rows of width texels
                // inside each slice.
                uint8_t* texel = out + ((uint64_t(z) * s.height + y) * s.width + x) * 4;
                DecodeTexel(desc, info, s, in, x, y, z, palette, texel);
            }
        }
    }
    return true;
}

bool DecodeRect(const TextureDesc& desc, uint32_t x, uint32_t y, uint32_t width,
                uint32_t height, const uint8_t* texture, uint32_t texture_bytes,
                const uint32_t* palette, uint8_t* out) {
    const FormatInfo info = Format(desc.format);
    if (!info.known || info.compressed || info.depth) return false;
    const LevelSize s = LevelOf(desc, 0);
    // Compared in 64 bits, so x + width cannot wrap.
    if (uint64_t(x) + width > s.width || uint64_t(y) + height > s.height) return false;
    if (LevelOffset(desc, 0, 0) + LevelBytes(desc, 0) > texture_bytes) return false;
    const uint8_t* in = texture + LevelOffset(desc, 0, 0);
    for (uint32_t row = 0; row < height; ++row)
        for (uint32_t column = 0; column < width; ++column)
            DecodeTexel(desc, info, s, in, x + column, y + row, 0, palette,
                        out + (uint64_t(row) * width + column) * 4);
    return true;
}

}  // namespace gpu
