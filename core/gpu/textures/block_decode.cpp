/*
 * Decodes BC1, BC2 and BC3 blocks into rows of B8G8R8A8 texels. DecodeBlocks walks the grid of 4x4
 * blocks. For each block, ColourBlock fills a 16-texel array, row-major within the block, from the
 * colour half. For BC2 ExplicitAlpha, and for BC3 InterpolatedAlpha, then overwrites every texel's
 * alpha byte from the alpha half. Only texels inside width x height are copied out. The colour
 * half must be decoded first, because it writes alpha too.
 */
#include "core/gpu/textures/block_decode.h"

#include <cstring>

namespace gpu {

namespace {

struct Rgb {
    uint32_t r = 0, g = 0, b = 0;
};

// Widens each 5- or 6-bit channel to 8 bits by repeating its top bits in the low ones, so 31 gives
// 255 and 16 gives 132.
Rgb Expand565(uint16_t c) {
    const uint32_t r = c >> 11, g = (c >> 5) & 63, b = c & 31;
    return {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
}

// A weighted average rounded to nearest: with weights 2 and 1, red values 255 and 0 give (510 + 1)
// / 3 = 170.
Rgb Mix(const Rgb& a, const Rgb& b, uint32_t wa, uint32_t wb) {
    const uint32_t n = wa + wb;
    return {(a.r * wa + b.r * wb + n / 2) / n, (a.g * wa + b.g * wb + n / 2) / n,
            (a.b * wa + b.b * wb + n / 2) / n};
}

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The colour half of a block: 16 texels as B, G, R, A with alpha 255 (0 for the transparent
// index of a three-colour BC1 block).
void ColourBlock(const uint8_t* block, bool bc1, uint8_t (&texels)[16][4]) {
    const uint16_t c0 = Le16(block), c1 = Le16(block + 2);
    Rgb palette[4];
    palette[0] = Expand565(c0);
    palette[1] = Expand565(c1);
    bool transparent = false;
    // BC2 and BC3 colour halves always use four colours. A BC1 block with c0 <= c1 uses three
    // colours plus a transparent black at index 3.
    if (!bc1 || c0 > c1) {
        palette[2] = Mix(palette[0], palette[1], 2, 1);
        palette[3] = Mix(palette[0], palette[1], 1, 2);
    } else {
        palette[2] = Mix(palette[0], palette[1], 1, 1);
        palette[3] = Rgb{};
        transparent = true;
    }
    uint32_t indices = 0;
    std::memcpy(&indices, block + 4, 4);
    for (int i = 0; i < 16; ++i) {
        const uint32_t k = (indices >> (2 * i)) & 3;
        texels[i][0] = uint8_t(palette[k].b);
        texels[i][1] = uint8_t(palette[k].g);
        texels[i][2] = uint8_t(palette[k].r);
        texels[i][3] = transparent && k == 3 ? 0 : 255;
    }
}

void ExplicitAlpha(const uint8_t* block, uint8_t (&texels)[16][4]) {
    for (int i = 0; i < 16; ++i) {
        // Four bits per texel, with even texels in the low nibble; multiplying by 17 maps 15 to
        // 255.
        const uint32_t a = (block[i / 2] >> (4 * (i & 1))) & 15;
        texels[i][3] = uint8_t(a * 17);
    }
}

void InterpolatedAlpha(const uint8_t* block, uint8_t (&texels)[16][4]) {
    const uint32_t a0 = block[0], a1 = block[1];
    uint32_t alpha[8] = {a0, a1};
    // When a0 > a1 there are six interpolated steps (255 and 0 give 219 first). Otherwise there
    // are four steps plus fixed entries 0 and 255.
    if (a0 > a1) {
        for (uint32_t k = 1; k <= 6; ++k) alpha[k + 1] = ((7 - k) * a0 + k * a1 + 3) / 7;
    } else {
        for (uint32_t k = 1; k <= 4; ++k) alpha[k + 1] = ((5 - k) * a0 + k * a1 + 2) / 5;
        alpha[6] = 0;
        alpha[7] = 255;
    }
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) texels[i][3] = uint8_t(alpha[(bits >> (3 * i)) & 7]);
}

}  // namespace

bool DecodeBlocks(uint32_t kind, const uint8_t* blocks, uint32_t block_pitch, uint32_t width,
                  uint32_t height, uint8_t* out, uint32_t out_pitch) {
    if (kind < 1 || kind > 3) return false;
    const uint32_t block_bytes = kind == 1 ? 8 : 16;
    for (uint32_t by = 0; by * 4 < height; ++by) {
        for (uint32_t bx = 0; bx * 4 < width; ++bx) {
            // BC1 blocks are 8 bytes; BC2 and BC3 blocks are 16, with the alpha half first.
            const uint8_t* block = blocks + size_t(by) * block_pitch + size_t(bx) * block_bytes;
            uint8_t texels[16][4];
            ColourBlock(kind == 1 ? block : block + 8, kind == 1, texels);
            if (kind == 2) ExplicitAlpha(block, texels);
            if (kind == 3) InterpolatedAlpha(block, texels);
            for (uint32_t i = 0; i < 16; ++i) {
                const uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
                // Edge blocks may overhang: a width of 6 gives two block columns, and of the
                // second column only x 4 and 5 are written.
                if (x < width && y < height)
                    std::memcpy(out + size_t(y) * out_pitch + size_t(x) * 4, texels[i], 4);
            }
        }
    }
    return true;
}

}  // namespace gpu
