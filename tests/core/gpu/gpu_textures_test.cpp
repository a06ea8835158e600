// Guest textures: headers read into descriptors, sizes of faces and levels, and decoding of
// swizzled, linear, 16-bit, paletted, compressed and depth levels against hand-made texels.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/gpu/programs/constants.h"
#include "core/gpu/textures/texture_decode.h"
#include "core/gpu/textures/textures.h"
#include "tests/core/kit/guest_kit.h"

namespace {

uint32_t FormatWord(uint32_t format, uint32_t log_w, uint32_t log_h, uint32_t levels,
                    bool cube = false, uint32_t log_d = 0) {
    return (cube ? 4u : 0u) | ((log_d ? 3u : 2u) << 4) | format << 8 | levels << 16 |
           log_w << 20 | log_h << 24 | log_d << 28;
}

gpu::TextureDesc Swizzled(uint32_t format, uint32_t w, uint32_t h, uint32_t levels = 1) {
    gpu::TextureDesc d;
    d.format = format;
    d.width = w;
    d.height = h;
    d.depth = 1;
    d.levels = levels;
    return d;
}

// Where each texel of a 4 x 4 and an 8 x 2 swizzled level lies, written out by hand from the
// interleave: x bit 0, y bit 0, x bit 1, y bit 1, ... (a used-up coordinate drops out).
TEST(Textures, SwizzledOffsets) {
    const uint32_t square[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(gpu::SwizzleOffset(x, y, 0, 4, 4, 1), square[y][x]) << x << "," << y;
    const uint32_t wide[2][8] = {{0, 1, 4, 5, 8, 9, 12, 13}, {2, 3, 6, 7, 10, 11, 14, 15}};
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(gpu::SwizzleOffset(x, y, 0, 8, 2, 1), wide[y][x]) << x << "," << y;
    const uint32_t tall[4][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}};
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 2; ++x)
            EXPECT_EQ(gpu::SwizzleOffset(x, y, 0, 2, 4, 1), tall[y][x]) << x << "," << y;
    // A 2 x 2 x 2 volume: x, y, z bits in turn.
    EXPECT_EQ(gpu::SwizzleOffset(1, 0, 1, 2, 2, 2), 5u);
    EXPECT_EQ(gpu::SwizzleOffset(0, 1, 1, 2, 2, 2), 6u);
}

// A swizzled 4 x 4 A8R8G8B8 texture whose texel at (x, y) is 0xAARRGGBB = (y, x, 0x40, 0x80):
// decoded rows come out in order, bytes B, G, R, A.
TEST(Textures, SwizzledFourByFourDecodes) {
    const uint32_t square[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};
    std::vector<uint8_t> guest(64);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            const uint32_t argb = y << 24 | x << 16 | 0x40 << 8 | 0x80;
            std::memcpy(&guest[square[y][x] * 4], &argb, 4);
        }
    for (uint32_t format : {0x06u, 0x07u}) {
        const gpu::TextureDesc desc = Swizzled(format, 4, 4);
        ASSERT_EQ(gpu::DecodedBytes(desc, 0), 64u);
        std::vector<uint8_t> out(64, 0xEE);
        uint32_t pitch = 0;
        ASSERT_TRUE(gpu::DecodeLevel(desc, 0, 0, guest.data(), 64, nullptr, out.data(), pitch));
        EXPECT_EQ(pitch, 16u);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x) {
                const uint8_t* t = &out[(y * 4 + x) * 4];
                EXPECT_EQ(t[0], 0x80);
                EXPECT_EQ(t[1], 0x40);
                EXPECT_EQ(t[2], x);
                EXPECT_EQ(t[3], format == 0x06 ? y : 0xFF);
            }
    }
}

// A rectangle of texels decodes as packed rows holding what the level has there: from the
// swizzled 4 x 4 texture above and from linear rows read at their pitch; depth and compressed
// formats, a rectangle past the level's edge and a level past the bytes given decode nothing.
TEST(Textures, ARectangleDecodesTheTexelsItCovers) {
    const uint32_t square[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};
    std::vector<uint8_t> guest(64);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            const uint32_t argb = y << 24 | x << 16 | 0x40 << 8 | 0x80;
            std::memcpy(&guest[square[y][x] * 4], &argb, 4);
        }
    std::vector<uint8_t> out(4 * 4, 0xEE);
    ASSERT_TRUE(gpu::DecodeRect(Swizzled(0x06, 4, 4), 1, 2, 2, 2, guest.data(), 64, nullptr,
                                out.data()));
    for (uint32_t row = 0; row < 2; ++row)
        for (uint32_t column = 0; column < 2; ++column) {
            const uint8_t* t = &out[(row * 2 + column) * 4];
            const uint8_t want[4] = {0x80, 0x40, uint8_t(1 + column), uint8_t(2 + row)};
            EXPECT_EQ(std::vector<uint8_t>(t, t + 4), std::vector<uint8_t>(want, want + 4))
                << column << "," << row;
        }

    // Linear 3 x 2 X8R8G8B8 with a 64-byte pitch: texel (1, 1) is bytes 68-70, alpha 0xFF.
    gpu::TextureDesc linear = Swizzled(0x1E, 3, 2);
    linear.linear = 1;
    linear.pitch = 64;
    std::vector<uint8_t> rows(128);
    for (int i = 0; i < 128; ++i) rows[i] = uint8_t(i);
    std::vector<uint8_t> texels(8, 0xEE);
    ASSERT_TRUE(gpu::DecodeRect(linear, 1, 1, 2, 1, rows.data(), 128, nullptr, texels.data()));
    EXPECT_EQ(texels, (std::vector<uint8_t>{68, 69, 70, 0xFF, 72, 73, 74, 0xFF}));

    std::vector<uint8_t> untouched(64, 0xEE);
    EXPECT_FALSE(gpu::DecodeRect(linear, 2, 0, 2, 1, rows.data(), 128, nullptr, untouched.data()))
        << "past the right edge";
    EXPECT_FALSE(gpu::DecodeRect(linear, 0, 1, 1, 2, rows.data(), 128, nullptr, untouched.data()))
        << "past the bottom";
    EXPECT_FALSE(gpu::DecodeRect(linear, 0, 0, 1, 1, rows.data(), 64, nullptr, untouched.data()))
        << "the level past the bytes given";
    EXPECT_FALSE(gpu::DecodeRect(Swizzled(0x0C, 8, 8), 0, 0, 4, 4, guest.data(), 64, nullptr,
                                 untouched.data()))
        << "compressed";
    EXPECT_FALSE(gpu::DecodeRect(Swizzled(0x2A, 4, 4), 0, 0, 1, 1, guest.data(), 64, nullptr,
                                 untouched.data()))
        << "depth";
    EXPECT_EQ(untouched, std::vector<uint8_t>(64, 0xEE));
}

TEST(Textures, SixteenBitPalettedLinearDepthAndBlocks) {
    struct Case {
        const char* name;
        uint32_t format;
        std::vector<uint8_t> texel;    // one texel's guest bytes
        std::vector<uint8_t> decoded;  // B, G, R, A (or the float's bytes)
    };
    const float half_depth = float(0x800000) / 16777215.0f;
    std::vector<uint8_t> depth_bytes(4);
    std::memcpy(depth_bytes.data(), &half_depth, 4);
    const Case cases[] = {
        {"R5G6B5 red", 0x05, {0x00, 0xF8}, {0, 0, 0xFF, 0xFF}},
        {"R5G6B5 green", 0x05, {0xE0, 0x07}, {0, 0xFF, 0, 0xFF}},
        {"A1R5G5B5 blue, alpha set", 0x02, {0x1F, 0x80}, {0xFF, 0, 0, 0xFF}},
        {"A1R5G5B5 alpha clear", 0x02, {0x1F, 0x00}, {0xFF, 0, 0, 0}},
        {"X1R5G5B5 ignores the top bit", 0x03, {0x00, 0x7C}, {0, 0, 0xFF, 0xFF}},
        {"A4R4G4B4", 0x04, {0x21, 0x43}, {0x11, 0x22, 0x33, 0x44}},
        {"P8", 0x0B, {2}, {0x33, 0x22, 0x11, 0x80}},
        {"D24S8", 0x2A, {0x07, 0x00, 0x00, 0x80}, depth_bytes},
    };
    uint32_t palette[256] = {};
    palette[2] = 0x80112233;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const gpu::TextureDesc desc = Swizzled(c.format, 1, 1);
        std::vector<uint8_t> out(4);
        uint32_t pitch = 0;
        ASSERT_TRUE(gpu::DecodeLevel(desc, 0, 0, c.texel.data(), uint32_t(c.texel.size()),
                                     palette, out.data(), pitch));
        EXPECT_EQ(out, c.decoded);
    }
    // P8 without a palette decodes to zero.
    const uint8_t index = 2;
    std::vector<uint8_t> out(4, 0xEE);
    uint32_t pitch = 0;
    ASSERT_TRUE(gpu::DecodeLevel(Swizzled(0x0B, 1, 1), 0, 0, &index, 1, nullptr, out.data(), pitch));
    EXPECT_EQ(out, std::vector<uint8_t>(4, 0));

    // Linear 3 x 2 X8R8G8B8 with a 64-byte pitch: rows read at the pitch.
    gpu::TextureDesc linear = Swizzled(0x1E, 3, 2);
    linear.linear = 1;
    linear.pitch = 64;
    std::vector<uint8_t> guest(128);
    for (int i = 0; i < 128; ++i) guest[i] = uint8_t(i);
    std::vector<uint8_t> rows(24);
    ASSERT_TRUE(gpu::DecodeLevel(linear, 0, 0, guest.data(), 128, nullptr, rows.data(), pitch));
    EXPECT_EQ(pitch, 12u);
    EXPECT_EQ(rows[12], 64);  // second row starts at the pitch
    EXPECT_EQ(rows[15], 0xFF);
    EXPECT_EQ(rows[20], 72);

    // DXT1 8 x 8 with two levels: the blocks pass through, level 1 is one block.
    const gpu::TextureDesc dxt = Swizzled(0x0C, 8, 8, 2);
    EXPECT_EQ(gpu::TotalSize(dxt), 32u + 8u);
    std::vector<uint8_t> blocks(40);
    for (int i = 0; i < 40; ++i) blocks[i] = uint8_t(100 + i);
    std::vector<uint8_t> level1(8);
    ASSERT_TRUE(gpu::DecodeLevel(dxt, 1, 0, blocks.data(), 40, nullptr, level1.data(), pitch));
    EXPECT_EQ(pitch, 8u);
    EXPECT_EQ(level1[0], 132);
    // Short guest bytes or a level past the last: nothing is decoded.
    EXPECT_FALSE(gpu::DecodeLevel(dxt, 1, 0, blocks.data(), 39, nullptr, level1.data(), pitch));
    EXPECT_FALSE(gpu::DecodeLevel(dxt, 2, 0, blocks.data(), 40, nullptr, level1.data(), pitch));
    EXPECT_FALSE(gpu::DecodeLevel(dxt, 0, 1, blocks.data(), 40, nullptr, level1.data(), pitch));
}

TEST(Textures, SizesOfLevelsAndFaces) {
    // 16 x 16 A8R8G8B8, 5 levels: 1024 + 256 + 64 + 16 + 4.
    EXPECT_EQ(gpu::TotalSize(Swizzled(0x06, 16, 16, 5)), 1364u);
    // A cube of 4 x 4 R5G6B5 with 3 levels: a face is 32 + 8 + 2 = 42 bytes, aligned to 128.
    gpu::TextureDesc cube = Swizzled(0x05, 4, 4, 3);
    cube.cube = 1;
    EXPECT_EQ(gpu::TotalSize(cube), 6u * 128u);
    EXPECT_EQ(gpu::LevelOffset(cube, 1, 2), 2u * 128u + 32u);
    EXPECT_EQ(gpu::TextureKind(cube), 3u);
    // A volume 4 x 4 x 4 A8R8G8B8 with 2 levels: 256 + 32 texels.
    gpu::TextureDesc volume = Swizzled(0x06, 4, 4, 2);
    volume.depth = 4;
    EXPECT_EQ(gpu::TotalSize(volume), (64u + 8u) * 4u);
    EXPECT_EQ(gpu::TextureKind(volume), 2u);
    EXPECT_EQ(gpu::TextureKind(Swizzled(0x06, 4, 4)), 0u);
}

TEST(Textures, HeadersInGuestMemory) {
    guest_kit::Guest guest;
    const uint32_t header = guest.Alloc(20);
    struct Case {
        const char* name;
        uint32_t data, format, size;
        bool ok;
        uint32_t width, height, depth, levels, pitch;
        uint8_t cube, linear;
    };
    const Case cases[] = {
        {"swizzled 256 x 64, 9 levels", 0x00123000, FormatWord(0x06, 8, 6, 9), 0, true,
         256, 64, 1, 9, 0, 0, 0},
        {"levels past the largest side are cut", 0x00123000, FormatWord(0x06, 2, 1, 15), 0,
         true, 4, 2, 1, 3, 0, 0, 0},
        {"no levels counts as one", 0x80123000, FormatWord(0x05, 2, 2, 0), 0, true,
         4, 4, 1, 1, 0, 0, 0},
        {"cube", 0x00123000, FormatWord(0x0C, 5, 5, 1, true), 0, true, 32, 32, 1, 1, 0, 1, 0},
        {"volume", 0x00123000, FormatWord(0x06, 3, 3, 1, false, 2), 0, true,
         8, 8, 4, 1, 0, 0, 0},
        {"linear 640 x 480, pitch 2560", 0x00123000, FormatWord(0x12, 0, 0, 1),
         639 | 479 << 12 | 39u << 24, true, 640, 480, 1, 1, 2560, 0, 1},
        {"linear pitch shorter than a row", 0x00123000, FormatWord(0x12, 0, 0, 1),
         639 | 479 << 12 | 0u << 24, false},
        {"linear without a size", 0x00123000, FormatWord(0x12, 0, 0, 1), 0, false},
        {"unknown format", 0x00123000, FormatWord(0x34, 2, 2, 1), 0, false},
        {"wider than 4096", 0x00123000, FormatWord(0x06, 13, 2, 1), 0, false},
        {"cube that is not square", 0x00123000, FormatWord(0x06, 3, 2, 1, true), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        guest.Write32(header + 4, c.data);
        guest.Write32(header + 12, c.format);
        guest.Write32(header + 16, c.size);
        gpu::TextureDesc d;
        ASSERT_EQ(gpu::Describe(header, d), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(d.data, 0x80123000u);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ(d.depth, c.depth);
        EXPECT_EQ(d.levels, c.levels);
        EXPECT_EQ(d.pitch, c.pitch);
        EXPECT_EQ(d.cube, c.cube);
        EXPECT_EQ(d.linear, c.linear);
    }
    gpu::TextureDesc d;
    EXPECT_FALSE(gpu::Describe(0, d));
    EXPECT_FALSE(gpu::Describe(0xFFFFFFF0u, d));  // not committed
}

// Texture coordinates of linear textures are in texels: their stage scales them by the size;
// swizzled textures and empty stages keep 0-1 coordinates.
TEST(Textures, LinearStagesScaleCoordinates) {
    guest_kit::Guest guest;
    const uint32_t linear = guest.Alloc(20), swizzled = guest.Alloc(20);
    guest.Write32(linear + 12, FormatWord(0x12, 0, 0, 1));
    guest.Write32(linear + 16, 639 | 479 << 12 | 39u << 24);
    guest.Write32(swizzled + 12, FormatWord(0x06, 8, 6, 1));
    auto state = std::make_unique<gpu::State>();
    state->textures[0] = linear;
    state->textures[2] = swizzled;
    const bool flags[4] = {true, false, false, false};
    const float ones[4] = {1, 1, 1, 1}, zeros[4] = {};
    gpu::DrawConstants c;
    gpu::FillTextureConstants(*state, flags, flags, ones, zeros, c);
    EXPECT_FLOAT_EQ(c.texture[0][0], 1.0f / 640.0f);
    EXPECT_FLOAT_EQ(c.texture[0][1], 1.0f / 480.0f);
    for (int s = 1; s < 4; ++s) {
        EXPECT_FLOAT_EQ(c.texture[s][0], 1.0f);
        EXPECT_FLOAT_EQ(c.texture[s][1], 1.0f);
        EXPECT_FLOAT_EQ(c.texture[s][2], 0.0f);
    }
}

}  // namespace
