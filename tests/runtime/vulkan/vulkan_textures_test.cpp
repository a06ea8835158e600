// Texture stages on the GPU: guest textures decoded into cached images and sampled as the draw
// path binds them (swizzled and compressed texels, palettes, guest writes seen once a frame),
// the samplers' address, border and shadow modes, render targets read as textures, the cache's
// eviction and the sampler cache's roll-over, and the guards on guest texture headers.
#include "tests/runtime/vulkan/vulkan_fixture.h"
#include "tests/runtime/vulkan/vulkan_guest.h"
#include "tests/runtime/vulkan/vulkan_sample_kit.h"

#include "core/gpu/change.h"
#include "core/mem/mem.h"

#include <cstring>
#include <memory>

namespace vulkan_test {
namespace {

constexpr uint32_t kA8R8G8B8 = 0x06, kDxt1 = 0x0C, kP8 = 0x0B;
constexpr uint32_t kD24S8 = 0x2A;

// Stage states of point sampling with the given address mode on U and V.
void PointSampling(gpu::State& state, int stage, uint32_t address = 3) {
    auto& ts = state.texture_states[stage];
    ts[0] = ts[1] = ts[2] = address;
    ts[3] = ts[4] = 1;  // point
    ts[5] = 0;          // no mip filter
}

class Textures : public Vulkan {
protected:
    void SetUp() override {
        Vulkan::SetUp();
        state_ = std::make_unique<gpu::State>();
    }
    // Binds the state's stages and draws stage 0 into width x height.
    std::vector<uint32_t> Picture(VulkanBackend& b, uint32_t width, uint32_t height,
                                  const SampleDraw& draw = {}) {
        b.BindStageTexturesAndTargets(*state_, textures_, false);
        return DrawStage(b, *state_, textures_, width, height, draw);
    }
    std::unique_ptr<gpu::State> state_;
    gpu::DrawTextures textures_;
};

uint32_t TexelColour(uint32_t i) {
    return 0xFF000000u | (i * 37 & 0xFF) << 16 | (i * 91 & 0xFF) << 8 | (255 - i * 13);
}

TEST_F(Textures, SwizzledTexelsReadBackExactlyWithPointSampling) {
    VulkanBackend& b = Start();
    // Where each texel of a 4 x 4 swizzled level lies, written out from the interleave.
    const uint32_t square[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};
    const GuestTexture t = MakeTexture(FormatWord(kA8R8G8B8, 2, 2), 0, 64);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            const uint32_t c = TexelColour(y * 4 + x);
            std::memcpy(t.Texels() + square[y][x] * 4, &c, 4);
        }
    state_->textures[0] = t.header;
    PointSampling(*state_, 0);
    const std::vector<uint32_t> picture = Picture(b, 4, 4);
    ASSERT_EQ(picture.size(), 16u);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(picture[i], TexelColour(i)) << "texel " << i;
    EXPECT_EQ(b.texture_cache.size(), 1u);
    EXPECT_EQ(textures_.levels[0], 1u);
}

// BC1 as published: end points 5:6:5 widened by repeating their top bits; four colours (the
// two thirds mixes) when the first end point is larger, else three and transparent black.
TEST_F(Textures, Bc1BlocksMatchTheFormula) {
    VulkanBackend& b = Start();
    const GuestTexture t = MakeTexture(FormatWord(kDxt1, 3, 2), 0, 32);
    const uint16_t ends[2][2] = {{0xF81F, 0x07E0}, {0x001F, 0xFFE0}};  // 4-colour, 3-colour
    for (int k = 0; k < 2; ++k) {
        uint8_t* block = t.Texels() + k * 8;
        std::memcpy(block, &ends[k][0], 2);
        std::memcpy(block + 2, &ends[k][1], 2);
        const uint32_t indices = 0xE4E4E4E4;  // each row: indices 0, 1, 2, 3
        std::memcpy(block + 4, &indices, 4);
    }
    state_->textures[0] = t.header;
    PointSampling(*state_, 0);
    const std::vector<uint32_t> picture = Picture(b, 8, 4);
    ASSERT_EQ(picture.size(), 32u);
    const auto widen = [](uint16_t c, int ch) {
        const uint32_t r = c >> 11, g = (c >> 5) & 63, bl = c & 31;
        return ch == 0 ? (r << 3 | r >> 2) : ch == 1 ? (g << 2 | g >> 4) : (bl << 3 | bl >> 2);
    };
    int wrong = 0;
    for (int k = 0; k < 2; ++k) {
        const bool four = ends[k][0] > ends[k][1];
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x) {
                const uint32_t got = picture[y * 8 + k * 4 + x];
                for (int ch = 0; ch < 3; ++ch) {
                    const double c0 = widen(ends[k][0], ch), c1 = widen(ends[k][1], ch);
                    double want = x == 0 ? c0 : x == 1 ? c1 : 0;
                    if (x == 2) want = four ? (2 * c0 + c1) / 3 : (c0 + c1) / 2;
                    if (x == 3) want = four ? (c0 + 2 * c1) / 3 : 0;
                    const double have = (got >> (16 - 8 * ch)) & 0xFF;
                    if (std::abs(have - want) > 1.01 && wrong++ < 6)
                        ADD_FAILURE() << "block " << k << " texel " << x << " channel " << ch
                                      << ": " << have << ", formula " << want;
                }
                const uint32_t alpha = got >> 24;
                EXPECT_EQ(alpha, !four && x == 3 ? 0u : 255u) << "block " << k << " " << x;
            }
    }
    EXPECT_EQ(b.texture_cache.begin()->second.image->format, VK_FORMAT_BC1_RGBA_UNORM_BLOCK);
}

TEST_F(Textures, APaletteSwapMakesANewEntryAndANewPicture) {
    VulkanBackend& b = Start();
    const GuestTexture t = MakeTexture(FormatWord(kP8, 1, 1), 0, 4);
    for (uint8_t i = 0; i < 4; ++i) t.Texels()[i] = i;  // 2 x 2 swizzled: texel i at i
    const GuestTexture palette = MakeTexture(0, 0, 1024);
    uint32_t colours[256];
    for (uint32_t i = 0; i < 256; ++i) colours[i] = 0xFF000000u | i * 0x010203u;
    std::memcpy(palette.Texels(), colours, sizeof colours);
    state_->textures[0] = t.header;
    state_->palettes[0] = palette.header;
    PointSampling(*state_, 0);
    const std::vector<uint32_t> first = Picture(b, 2, 2);
    ASSERT_EQ(first.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(first[i], colours[i]);
    for (uint32_t i = 0; i < 256; ++i) colours[i] = 0xFF000000u | (255 - i) << 16;
    std::memcpy(palette.Texels(), colours, sizeof colours);
    // The same frame: the texels did not change, the palette did.
    const std::vector<uint32_t> second = Picture(b, 2, 2);
    ASSERT_EQ(second.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(second[i], colours[i]);
    EXPECT_EQ(b.texture_cache.size(), 2u);
}

TEST_F(Textures, AGuestWriteIsUploadedInTheNextFrameNotTheSameOne) {
    VulkanBackend& b = Start();
    const GuestTexture t = MakeTexture(FormatWord(kA8R8G8B8, 1, 1), 0, 16);
    const uint32_t before = 0xFF102030, after = 0xFF405060;
    for (int i = 0; i < 4; ++i) std::memcpy(t.Texels() + i * 4, &before, 4);
    state_->textures[0] = t.header;
    PointSampling(*state_, 0);
    EXPECT_EQ(Picture(b, 2, 2)[0], before);
    for (int i = 0; i < 4; ++i) std::memcpy(t.Texels() + i * 4, &after, 4);
    gpu::MarkDirty(t.header);
    EXPECT_EQ(Picture(b, 2, 2)[0], before) << "checked once a frame";
    ++b.presents;  // the next frame
    EXPECT_EQ(Picture(b, 2, 2)[3], after);
    // Unchanged memory in a later frame keeps the image (no new upload is needed to see it).
    ++b.presents;
    EXPECT_EQ(Picture(b, 2, 2)[3], after);
}

// A large texture (over 64 KiB) not seen in the previous frame is also checked by content: a
// write that keeps the memory signature's inputs... is still found by the signature; the hash
// decides only when both agree, so here a changed texel must be uploaded either way.
TEST_F(Textures, ALargeTextureFollowsGuestMemoryAcrossFrames) {
    VulkanBackend& b = Start();
    const GuestTexture t = MakeTexture(FormatWord(kA8R8G8B8, 8, 7), 0, 256 * 128 * 4);
    std::memset(t.Texels(), 0x40, 256 * 128 * 4);
    state_->textures[0] = t.header;
    PointSampling(*state_, 0);
    EXPECT_EQ(Picture(b, 256, 128)[0], 0x40404040u);
    EXPECT_NE(b.texture_cache.begin()->second.content, 0u);
    b.presents += 5;  // not seen for a while
    std::memset(t.Texels(), 0x80, 4);
    EXPECT_EQ(Picture(b, 256, 128)[0], 0x80808080u);
}

struct AddressCase {
    uint32_t mode;
    const char* name;
};

// A 4 x 4 texture drawn with coordinates from -1 to 2 onto 12 x 12 pixels: each pixel's
// texel as the CPU expects it for wrap, mirror, clamp and border.
TEST_F(Textures, AddressAndBorderModesMatchTheCpu) {
    VulkanBackend& b = Start();
    const uint32_t square[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};
    const GuestTexture t = MakeTexture(FormatWord(kA8R8G8B8, 2, 2), 0, 64);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            const uint32_t c = TexelColour(y * 4 + x);
            std::memcpy(t.Texels() + square[y][x] * 4, &c, 4);
        }
    state_->textures[0] = t.header;
    const uint32_t border = 0x80FF0000;  // a colour of no standard border: custom or nearest
    const AddressCase cases[] = {{1, "wrap"}, {2, "mirror"}, {3, "clamp"}, {5, "edge"},
                                 {4, "border"}};
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        PointSampling(*state_, 0, c.mode);
        state_->texture_states[0][29] = border;
        SampleDraw draw;
        draw.rect[0] = draw.rect[1] = -1;
        draw.rect[2] = draw.rect[3] = 3;
        const std::vector<uint32_t> picture = Picture(b, 12, 12, draw);
        ASSERT_EQ(picture.size(), 144u);
        const auto texel = [&](int v) {  // texel index of coordinate v in -4 .. 7
            switch (c.mode) {
            case 1: return (v + 8) % 4;
            case 2: {
                const int m = (v + 8) % 8;
                return m < 4 ? m : 7 - m;
            }
            case 4: return v < 0 || v > 3 ? -1 : v;
            default: return std::clamp(v, 0, 3);
            }
        };
        int wrong = 0;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) {
                const int tx = texel(x - 4), ty = texel(y - 4);
                uint32_t want = tx < 0 || ty < 0 ? 0 : TexelColour(uint32_t(ty * 4 + tx));
                const uint32_t got = picture[size_t(y) * 12 + x];
                if (tx < 0 || ty < 0) {
                    // The border: the exact colour with custom border colours, else the nearest
                    // standard one (opaque black or white, or transparent black).
                    want = b.custom_border ? border : got;
                    EXPECT_TRUE(got == border || got == 0 || got == 0xFF000000u ||
                                got == 0xFFFFFFFFu);
                }
                if (got != want && wrong++ < 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got
                                  << " not " << want;
            }
    }
}

// A 24-bit depth texture compared with a reference: 1 where the reference passes the game's
// shadow function against the texel, 0 elsewhere.
TEST_F(Textures, ShadowCompareMatchesTheCpu) {
    VulkanBackend& b = Start();
    const uint32_t square[2][2] = {{0, 1}, {2, 3}};
    const GuestTexture t = MakeTexture(FormatWord(kD24S8, 1, 1), 0, 16);
    const double depths[4] = {0.1, 0.4, 0.6, 0.9};
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t word = uint32_t(depths[i] * 16777215.0 + 0.5) << 8 | 0x5A;
        std::memcpy(t.Texels() + square[i / 2][i % 2] * 4, &word, 4);
    }
    state_->textures[0] = t.header;
    PointSampling(*state_, 0);
    const struct {
        uint32_t function;
        bool (*passes)(double reference, double texel);
    } functions[] = {
        {0x201, [](double r, double d) { return r > d; }},
        {0x204, [](double r, double d) { return r < d; }},
        {0x206, [](double r, double d) { return r <= d; }},
        {0x200, [](double, double) { return false; }},
        {0x999, [](double, double) { return true; }},  // anything else: always
    };
    for (const auto& f : functions) {
        SCOPED_TRACE(f.function);
        state_->render_states[156] = f.function;
        SampleDraw draw;
        draw.entry = "shadow";
        draw.reference = 0.5f;
        const std::vector<uint32_t> picture = Picture(b, 2, 2, draw);
        ASSERT_EQ(picture.size(), 4u);
        EXPECT_EQ(textures_.stage[0].depth_compare, 1);
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(picture[i] & 0xFF, f.passes(0.5, depths[i]) ? 0xFFu : 0u) << i;
    }
}

}  // namespace
}  // namespace vulkan_test
