// What the renderer asks of texture stages, from hand-made guest memory and state: palettes
// and their keys, signed channels, depth bytes as the colour formats see them, the sampled
// stages of the fixed-function stage, and DXT blocks decoded on the CPU as the format's
// published formulas give them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/gpu/textures/block_decode.h"
#include "core/gpu/textures/stage_textures.h"
#include "core/gpu/textures/texture_decode.h"
#include "core/mem/mem.h"
#include "tests/core/kit/guest_kit.h"

namespace {

gpu::TextureDesc P8(uint32_t size = 2) {
    gpu::TextureDesc d;
    d.format = 0x0B;
    d.width = d.height = size;
    d.depth = d.levels = 1;
    return d;
}

TEST(StageTextures, PalettesAreReadWithTheirSizeAndToldApartByKey) {
    guest_kit::Guest g;
    auto state = std::make_unique<gpu::State>();
    const uint32_t data = mem::AllocContiguous(4096, 0, 0x0FFFFFFF, 0);
    const uint32_t header = g.Alloc(16);
    for (uint32_t i = 0; i < 256; ++i) g.Write32(data + i * 4, 0xFF000000u | i);
    const struct {
        uint32_t size_bits, entries;
    } sizes[] = {{0, 256}, {1, 128}, {2, 64}, {3, 32}};
    uint32_t keys[4] = {};
    for (int k = 0; k < 4; ++k) {
        g.Write32(header, sizes[k].size_bits << 30);
        g.Write32(header + 4, mem::PhysicalFromVirtual(data));
        state->palettes[1] = header;
        gpu::StagePalette palette;
        ASSERT_TRUE(gpu::ReadStagePalette(*state, 1, P8(), palette));
        EXPECT_NE(palette.key, 0u);
        EXPECT_EQ(palette.colours[sizes[k].entries - 1], 0xFF000000u | (sizes[k].entries - 1));
        if (sizes[k].entries < 256) {
            EXPECT_EQ(palette.colours[sizes[k].entries], 0u);
        }
        keys[k] = palette.key;
    }
    EXPECT_NE(keys[0], keys[1]);
    g.Write32(header, 0);
    gpu::StagePalette palette;
    gpu::ReadStagePalette(*state, 1, P8(), palette);
    EXPECT_EQ(palette.key, keys[0]) << "the same colours, the same key";
    g.Write32(data + 40, 0x12345678);
    gpu::ReadStagePalette(*state, 1, P8(), palette);
    EXPECT_NE(palette.key, keys[0]);
    // Not paletted, no palette bound, or a palette in memory never committed: no key.
    gpu::TextureDesc other = P8();
    other.format = 0x06;
    EXPECT_FALSE(gpu::ReadStagePalette(*state, 1, other, palette));
    EXPECT_EQ(palette.key, 0u);
    EXPECT_FALSE(gpu::ReadStagePalette(*state, 0, P8(), palette));
    // The last physical page below the pool: nothing hands it out here.
    ASSERT_FALSE(mem::IsCommitted(mem::kPhysicalWindow + 0x0BFFF000));
    g.Write32(header + 4, 0x0BFFF000);
    EXPECT_FALSE(gpu::ReadStagePalette(*state, 1, P8(), palette));
    EXPECT_EQ(palette.key, 0u);
}

TEST(StageTextures, SignedChannelsComeFromEitherSignWord) {
    const struct {
        uint32_t format, filter, sign;
        uint8_t mask;
    } cases[] = {
        {0x06, 0x20000000, 0, 1},           // red
        {0x06, 0, 0x40000000, 2},           // green
        {0x06, 0x80000000, 0x10000000, 12},  // blue and alpha
        {0x28, 0, 0xF0000000, 15},
        {0x06, 0x0FFFFFFF, 0, 0},           // the filter's other bits do not count
        {0x2A, 0xF0000000, 0xF0000000, 0},  // depth: none
        {0xFF, 0xF0000000, 0, 0},           // unknown: none
    };
    for (const auto& c : cases)
        EXPECT_EQ(gpu::OffsetSigned(c.format, c.filter, c.sign), c.mask) << std::hex << c.format;
}

// The order of depth bytes agrees with what the core's own decoder makes of a word in memory
// in each 32-bit colour format: channel c reads byte order[c].
TEST(StageTextures, DepthByteOrderMatchesTheDecoder) {
    const uint32_t word = 0x44332211;  // bytes 0x11 (stencil), 0x22, 0x33, 0x44 (depth high)
    uint32_t layouts = 0;
    for (const uint32_t format : {0x06u, 0x07u, 0x12u, 0x1Eu, 0x3Au, 0x3Bu, 0x3Cu, 0x3Fu, 0x40u,
                                  0x41u}) {
        SCOPED_TRACE(format);
        gpu::TextureDesc d;
        d.format = format;
        d.width = d.height = d.depth = d.levels = 1;
        d.linear = gpu::Format(format).linear;
        d.pitch = d.linear ? 64 : 0;
        uint8_t texel[64] = {};
        std::memcpy(texel, &word, 4);
        uint8_t bgra[4] = {};
        uint32_t pitch = 0;
        ASSERT_TRUE(gpu::DecodeLevel(d, 0, 0, texel, sizeof texel, nullptr, bgra, pitch));
        const std::array<uint8_t, 4> order = gpu::DepthByteOrder(format);
        const uint8_t rgba[4] = {bgra[2], bgra[1], bgra[0], bgra[3]};
        const bool x8 = format == 0x07 || format == 0x1E;  // alpha reads as 1
        for (int c = 0; c < (x8 ? 3 : 4); ++c) EXPECT_EQ(rgba[c], 0x11 * (order[c] + 1)) << c;
        layouts |= 1u << gpu::DepthByteLayout(format);
    }
    EXPECT_EQ(layouts, 15u);
}

TEST(StageTextures, TheFixedFunctionStageSamplesStageZeroWhenBound) {
    auto state = std::make_unique<gpu::State>();
    EXPECT_EQ(gpu::SampledStages(*state), 0u);
    state->textures[1] = 0x1000;
    EXPECT_EQ(gpu::SampledStages(*state), 0u);
    state->textures[0] = 0x2000;
    EXPECT_EQ(gpu::SampledStages(*state), 1u);
}

// One block each, every index in use; colours as the published formulas give them, rounded.
TEST(BlockDecode, DxtBlocksFollowTheirFormulas) {
    const auto widen = [](uint16_t c) {
        const uint32_t r = c >> 11, g = (c >> 5) & 63, b = c & 31;
        return std::array<uint32_t, 3>{b << 3 | b >> 2, g << 2 | g >> 4, r << 3 | r >> 2};
    };
    const uint16_t c0 = 0x0010, c1 = 0xFFEF;  // c0 < c1: three colours in BC1, four in BC2/3
    uint8_t colour[8];
    std::memcpy(colour, &c0, 2);
    std::memcpy(colour + 2, &c1, 2);
    const uint32_t indices = 0xE4E4E4E4;  // each row 0, 1, 2, 3
    std::memcpy(colour + 4, &indices, 4);
    for (const uint32_t kind : {1u, 2u, 3u}) {
        SCOPED_TRACE(kind);
        uint8_t block[16] = {};
        if (kind == 1) std::memcpy(block, colour, 8);
        else std::memcpy(block + 8, colour, 8);
        if (kind == 2)
            for (int i = 0; i < 8; ++i) block[i] = uint8_t(0x10 * (2 * i + 1) + 2 * i) & 0xFF;
        if (kind == 3) {
            block[0] = 200;
            block[1] = 10;  // eight alphas
            uint64_t bits = 0;
            for (int i = 0; i < 16; ++i) bits |= uint64_t(i % 8) << (3 * i);
            for (int i = 0; i < 6; ++i) block[2 + i] = uint8_t(bits >> (8 * i));
        }
        uint8_t out[4 * 4 * 4];
        ASSERT_TRUE(gpu::DecodeBlocks(kind, block, kind == 1 ? 8 : 16, 4, 4, out, 16));
        const auto e0 = widen(c0), e1 = widen(c1);
        for (int i = 0; i < 16; ++i) {
            const int k = i % 4;
            for (int ch = 0; ch < 3; ++ch) {
                double want = k == 0 ? e0[ch] : k == 1 ? e1[ch] : 0;
                if (k == 2) want = kind == 1 ? (e0[ch] + e1[ch]) / 2.0 : (2.0 * e0[ch] + e1[ch]) / 3;
                if (k == 3) want = kind == 1 ? 0 : (e0[ch] + 2.0 * e1[ch]) / 3;
                EXPECT_NEAR(out[i * 4 + ch], want, 0.51) << "texel " << i << " channel " << ch;
            }
            double alpha = 255;
            if (kind == 1 && k == 3) alpha = 0;
            if (kind == 2) alpha = ((block[i / 2] >> (4 * (i & 1))) & 15) * 17;
            if (kind == 3) {
                const int a = i % 8;
                alpha = a == 0 ? 200 : a == 1 ? 10 : ((8 - a) * 200.0 + (a - 1) * 10.0) / 7;
            }
            EXPECT_NEAR(out[i * 4 + 3], alpha, 0.51) << "texel " << i;
        }
    }
    // Six alphas with 0 and 255 when the first is not larger.
    uint8_t block[16] = {40, 240};
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t(i) << (3 * i);
    for (int i = 0; i < 6; ++i) block[2 + i] = uint8_t(bits >> (8 * i));
    uint8_t out[64];
    ASSERT_TRUE(gpu::DecodeBlocks(3, block, 16, 4, 4, out, 16));
    const double six[8] = {40, 240, 80, 120, 160, 200, 0, 255};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(out[i * 4 + 3], six[i], 0.51) << i;
    EXPECT_FALSE(gpu::DecodeBlocks(4, block, 16, 4, 4, out, 16));
}

}  // namespace
