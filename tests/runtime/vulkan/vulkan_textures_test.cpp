// Texture stages on the GPU: guest textures decoded into cached images and sampled as the draw
// path binds them (swizzled and compressed texels, palettes, guest writes seen once a frame),
// the samplers' address, border and shadow modes, render targets read as textures, the cache's
// eviction and the sampler cache's roll-over, and the guards on guest texture headers.
#include "tests/runtime/vulkan/vulkan_fixture.h"
#include "tests/runtime/vulkan/vulkan_guest.h"
#include "tests/runtime/vulkan/vulkan_refusing_queue.h"
#include "tests/runtime/vulkan/vulkan_sample_kit.h"

#include "core/gpu/draws/change.h"
#include "core/gpu/hlsl/shading.h"
#include "core/gpu/textures/texture_decode.h"
#include "core/mem/mem.h"
#include "runtime/vulkan/post/vulkan_fullscreen_vs.h"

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
    std::vector<uint32_t> Picture(VulkanBackendProbe& b, uint32_t width, uint32_t height,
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
    VulkanBackendProbe& b = Start();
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

// Two draws one after the other in one pass, the second changing only stage 0's texture: it
// samples the new texture, while everything else pushed for the first draw stays in force.
TEST_F(Textures, ADrawAfterAnotherSamplesItsOwnTexture) {
    VulkanBackendProbe& b = Start();
    const uint32_t square[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};
    GuestTexture t[2];
    for (uint32_t k = 0; k < 2; ++k) {
        t[k] = MakeTexture(FormatWord(kA8R8G8B8, 2, 2), 0, 64);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x) {
                const uint32_t c = TexelColour(y * 4 + x + 16 * k);
                std::memcpy(t[k].Texels() + square[y][x] * 4, &c, 4);
            }
    }
    PointSampling(*state_, 0);
    gpu::DrawTextures left, right;
    state_->textures[0] = t[0].header;
    b.BindStageTexturesAndTargets(*state_, left, false);
    state_->textures[0] = t[1].header;
    b.BindStageTexturesAndTargets(*state_, right, false);
    ASSERT_NE(left.views[0], right.views[0]);
    const std::vector<uint32_t> picture = DrawStageHalves(b, *state_, left, right, 4, 4);
    ASSERT_EQ(picture.size(), 16u);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            const uint32_t texture = x < 2 ? 0 : 1;
            EXPECT_EQ(picture[y * 4 + x], TexelColour(y * 4 + x + 16 * texture))
                << "pixel " << x << "," << y;
        }
}

// BC1 as published: end points 5:6:5 widened by repeating their top bits; four colours (the
// two thirds mixes) when the first end point is larger, else three and transparent black.
TEST_F(Textures, Bc1BlocksMatchTheFormula) {
    VulkanBackendProbe& b = Start();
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
    VulkanBackendProbe& b = Start();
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
    VulkanBackendProbe& b = Start();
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

// A changed texture's upload finds no room (the frame's ring is full and no buffer of its own
// can be made, through an allocator that may use 4 KiB of each heap): the image keeps its old
// texels and is not counted as current, so the next frame's check uploads it.
TEST_F(Textures, ATextureWhoseUploadFoundNoRoomIsUploadedAtItsNextCheck) {
    VulkanBackendProbe& b = Start();
    const GuestTexture t = MakeTexture(FormatWord(kA8R8G8B8, 6, 6), 0, 64 * 64 * 4);
    const uint32_t before = 0xFF102030, after = 0xFF405060;
    for (int i = 0; i < 64 * 64; ++i) std::memcpy(t.Texels() + i * 4, &before, 4);
    state_->textures[0] = t.header;
    PointSampling(*state_, 0);
    EXPECT_EQ(Picture(b, 4, 4)[0], before);
    for (int i = 0; i < 64 * 64; ++i) std::memcpy(t.Texels() + i * 4, &after, 4);
    gpu::MarkDirty(t.header);
    ++b.presents;
    std::vector<VkDeviceSize> limits(VK_MAX_MEMORY_HEAPS, 4096);
    VmaAllocator small = SideAllocator(b, vkGetInstanceProcAddr, vkGetDeviceProcAddr,
                                       limits.data());
    ASSERT_NE(small, VK_NULL_HANDLE);
    gpu::FrameSlot& slot = b.Slot();
    const uint64_t used = slot.upload_used;
    std::swap(b.allocator, small);
    slot.upload_used = slot.upload->size;
    b.BindStageTexturesAndTargets(*state_, textures_, false);
    slot.upload_used = used;
    std::swap(b.allocator, small);
    vmaDestroyAllocator(small);
    EXPECT_EQ(DrawStage(b, *state_, textures_, 4, 4)[0], before) << "the fault landed";
    ++b.presents;
    EXPECT_EQ(Picture(b, 4, 4)[0], after);
}

// The queue refuses the work that uploads a texture: the device never decoded those texels, so
// the cache does not count the image as holding them. The next check decodes them again, whether
// the image was new (its first upload refused) or held older texels, and whether the next check
// comes in the next frame or later in the same one; the draw samples the right texels from an
// image in the layout the device has (the validation layer stays silent). A later draw of the
// refused work itself found the texture checked already (no second upload) and kept its stage
// textures: those are not taken after the refusal either.
TEST_F(Textures, AnUploadInWorkTheQueueRefusedIsMadeAgain) {
    constexpr uint32_t kOld = 0xFF6A3C10, kNew = 0xFF2050A0;
    const struct {
        const char* name;
        bool uploaded_before;
        bool next_frame;
    } cases[] = {
        {"the first upload, checked again in the next frame", false, true},
        {"an upload of changed texels, checked again in the next frame", true, true},
        {"the first upload, checked again in the same frame", false, false},
        {"an upload of changed texels, checked again in the same frame", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VulkanBackendProbe& b = Start();
        const GuestTexture t = MakeTexture(FormatWord(kA8R8G8B8, 1, 1), 0, 16);
        const auto fill = [&](uint32_t colour) {
            for (int i = 0; i < 4; ++i) std::memcpy(t.Texels() + i * 4, &colour, 4);
            gpu::MarkDirty(t.header);
        };
        state_->textures[0] = t.header;
        PointSampling(*state_, 0);
        if (c.uploaded_before) {
            fill(kOld);
            ASSERT_EQ(Picture(b, 2, 2)[0], kOld);
            ++b.presents;
        }
        fill(kNew);
        b.BindStageTexturesAndTargets(*state_, textures_, false);  // records the upload
        const uint64_t ring_used = b.Slot().upload_used;
        b.BindStageTexturesAndTargets(*state_, textures_, false);  // a later draw of that work
        EXPECT_EQ(b.Slot().upload_used, ring_used) << "the recorded upload was made again";
        {
            RefusingQueue refusing;
            b.Flush();
            ASSERT_EQ(refusing.refused(), 1) << "the fault landed";
        }
        if (c.next_frame) ++b.presents;
        const std::vector<uint32_t> picture = Picture(b, 2, 2);
        ASSERT_EQ(picture.size(), 4u);
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(picture[i], kNew) << std::hex << "pixel " << i << " is " << picture[i];
        EXPECT_EQ(VulkanBackend::DebugMessages(), messages_before_)
            << "the validation layer spoke:\n" << LogText();
        backend_.reset();
    }
}

// A large texture (over 64 KiB) not seen in the previous frame is also checked by content: a
// changed texel is uploaded and the stored content hash follows the new bytes; unchanged bytes
// later keep both the picture and the hash.
TEST_F(Textures, ALargeTextureFollowsGuestMemoryAcrossFrames) {
    VulkanBackendProbe& b = Start();
    const GuestTexture t = MakeTexture(FormatWord(kA8R8G8B8, 8, 7), 0, 256 * 128 * 4);
    std::memset(t.Texels(), 0x40, 256 * 128 * 4);
    state_->textures[0] = t.header;
    PointSampling(*state_, 0);
    EXPECT_EQ(Picture(b, 256, 128)[0], 0x40404040u);
    ASSERT_EQ(b.texture_cache.size(), 1u);
    const uint64_t first = b.texture_cache.begin()->second.content;
    EXPECT_NE(first, 0u);
    b.presents += 5;  // not seen for a while
    std::memset(t.Texels(), 0x80, 4);
    EXPECT_EQ(Picture(b, 256, 128)[0], 0x80808080u);
    const uint64_t second = b.texture_cache.begin()->second.content;
    EXPECT_NE(second, 0u) << "the content hash was not taken";
    EXPECT_NE(second, first) << "the content hash does not follow the bytes";
    b.presents += 5;
    EXPECT_EQ(Picture(b, 256, 128)[0], 0x80808080u);
    EXPECT_EQ(b.texture_cache.begin()->second.content, second);
}

struct AddressCase {
    uint32_t mode;
    const char* name;
};

// A 4 x 4 texture drawn with coordinates from -1 to 2 onto 12 x 12 pixels: each pixel's
// texel as the CPU expects it for wrap, mirror, clamp and border.
TEST_F(Textures, AddressAndBorderModesMatchTheCpu) {
    VulkanBackendProbe& b = Start();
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
    VulkanBackendProbe& b = Start();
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

// The queue refuses the first command buffer, the one that clears the placeholders: each is
// cleared again in the next one, so every placeholder is shader-readable, the colour ones hold
// 0 and an empty stage with a depth compare reads depth 1.0 (a reference of 0.5 passes "less").
TEST_F(Textures, PlaceholdersWhoseClearTheQueueRefusedAreClearedAgain) {
    VulkanBackendProbe& b = Start();
    ASSERT_EQ(b.timeline_value, 0u) << "nothing was submitted before";
    {
        RefusingQueue refusing;
        b.Flush();
        ASSERT_GE(refusing.refused(), 1) << "the fault landed";
    }
    b.Flush();
    const struct {
        const char* name;
        const std::shared_ptr<gpu::Image>& image;
    } placeholders[] = {{"2D", b.dummy_2d}, {"volume", b.dummy_3d}, {"cube", b.dummy_cube},
                        {"depth", b.dummy_depth}};
    for (const auto& p : placeholders) {
        ASSERT_NE(p.image, nullptr) << p.name;
        EXPECT_EQ(p.image->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) << p.name;
    }

    gpu::DrawTextures empty;
    empty.stage[0].depth_compare = 1;
    PointSampling(*state_, 0);
    state_->render_states[156] = 0x204;  // less: the reference below the texel passes
    SampleDraw shadow;
    shadow.entry = "shadow";
    shadow.reference = 0.5f;
    const std::vector<uint32_t> compared = DrawStage(b, *state_, empty, 2, 2, shadow);
    ASSERT_EQ(compared.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(compared[i], 0xFFFFFFFFu) << i;
    const std::vector<uint32_t> sampled = DrawStage(b, *state_, gpu::DrawTextures{}, 2, 2);
    ASSERT_EQ(sampled.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(sampled[i], 0u) << i;
    // The two a 2D draw cannot sample, loaded by a pass (they are only sampled): the volume's
    // texel into the first pixel, the sum of the cube's six faces into the second, each made
    // opaque so that a pixel the pass never drew shows.
    static const char kLoad[] =
        "Texture3D<float4> volume : register(t0);\n"
        "TextureCube<float4> cube : register(t1);\n"
        "SamplerState nearest : register(s1);\n" FULL_SCREEN_VS
        "float4 load(VsOut i) : SV_Target {\n"
        "    if (i.pos.x < 1) return volume.Load(int4(0, 0, 0, 0)) + float4(0, 0, 0, 1);\n"
        "    float4 sum = float4(0, 0, 0, 1);\n"
        "    for (int axis = 0; axis < 3; ++axis) {\n"
        "        float3 d = float3(axis == 0, axis == 1, axis == 2);\n"
        "        sum += cube.SampleLevel(nearest, d, 0) + cube.SampleLevel(nearest, -d, 0);\n"
        "    }\n"
        "    return sum;\n"
        "}\n";
    gpu::ImageSpec spec;
    spec.format = VK_FORMAT_B8G8R8A8_UNORM;
    spec.width = 2;
    spec.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    const std::shared_ptr<gpu::Image> loaded = b.NewImage(spec);
    ASSERT_NE(loaded, nullptr);
    const float none[4] = {};
    b.Pass(kLoad, "load", VK_FORMAT_B8G8R8A8_UNORM, *loaded, 2, 1,
           {b.dummy_3d->view, b.dummy_cube->view, VK_NULL_HANDLE}, none, 4);
    const std::vector<uint8_t> opaque_black = {0, 0, 0, 255, 0, 0, 0, 255};
    EXPECT_EQ(ReadBack(b, *loaded, 0, 0, {2, 1, 1}, 8), opaque_black);
}

// Guest data decides a texture's extent: a header beyond the chip's sizes, or texels that run
// into memory the game never committed, leave the stage on its placeholder (nothing is read).
TEST_F(Textures, HeadersOutsideTheLimitsOrCommittedMemorySampleThePlaceholder) {
    VulkanBackendProbe& b = Start();
    const GuestTexture t = MakeTexture(FormatWord(kA8R8G8B8, 2, 2), 0, 64);  // 4 KiB committed
    const struct {
        const char* name;
        uint32_t format_word, size_word, data;
    } cases[] = {
        {"texels past the committed pages", FormatWord(kA8R8G8B8, 6, 6), 0, t.data},
        {"8192 texels wide", FormatWord(kA8R8G8B8, 13, 1), 0, t.data},
        {"a linear pitch shorter than a row", (2u << 4) | 0x12u << 8, 63 | 3 << 12 | 0 << 24,
         t.data},
        {"texels at the end of the physical window", FormatWord(kA8R8G8B8, 4, 4), 0,
         mem::kPhysicalWindow + mem::kPhysicalSize - 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t words[5] = {1, c.data - mem::kPhysicalWindow, 0, c.format_word,
                                   c.size_word};
        std::memcpy(mem::Base() + t.header, words, sizeof words);
        state_->textures[0] = t.header;
        PointSampling(*state_, 0);
        const std::vector<uint32_t> picture = Picture(b, 4, 4);
        EXPECT_EQ(picture.size(), 16u);  // drawn, from the placeholder
        EXPECT_EQ(textures_.views[0], VK_NULL_HANDLE);
        EXPECT_TRUE(b.texture_cache.empty());
    }
}

// Signed channels: the texels are flipped out of their offset form per channel; compressed
// ones are decoded to B8G8R8A8 first, so the flip changes colours, not the blocks' end points.
TEST_F(Textures, SignedChannelsAreFlippedAfterDecodingBlocks) {
    VulkanBackendProbe& b = Start();
    const GuestTexture t = MakeTexture(FormatWord(kDxt1, 2, 2), 0, 8);
    const uint16_t c0 = 0xF81F, c1 = 0x07E0;
    std::memcpy(t.Texels(), &c0, 2);
    std::memcpy(t.Texels() + 2, &c1, 2);
    const uint32_t indices = 0xE4E4E4E4;
    std::memcpy(t.Texels() + 4, &indices, 4);
    state_->textures[0] = t.header;
    PointSampling(*state_, 0);
    state_->texture_states[0][10] = 0x20000000 | 0x40000000;  // red and green signed
    const std::vector<uint32_t> picture = Picture(b, 4, 4);
    ASSERT_EQ(picture.size(), 16u);
    EXPECT_EQ(textures_.stage[0].signed_mask, 3);
    EXPECT_EQ(b.texture_cache.begin()->second.image->format, VK_FORMAT_B8G8R8A8_UNORM);
    // Texels 0 to 3 of each row: magenta, green, the two thirds mixes; red and green flipped.
    const double red[4] = {255, 0, 170, 85}, green[4] = {0, 255, 85, 170},
                 blue[4] = {255, 0, 170, 85};
    for (uint32_t x = 0; x < 4; ++x) {
        const uint32_t got = picture[x];
        EXPECT_NEAR(double((got >> 16) & 0xFF), double(uint32_t(red[x]) ^ 0x80), 1.01) << x;
        EXPECT_NEAR(double((got >> 8) & 0xFF), double(uint32_t(green[x]) ^ 0x80), 1.01) << x;
        EXPECT_NEAR(double(got & 0xFF), blue[x], 1.01) << x;
        EXPECT_EQ(got >> 24, 0xFFu);
    }
    // The chip's own sign bits (its texture filter register) count too; a change of the mask
    // decodes again.
    state_->texture_states[0][10] = 0;
    state_->methods[(0x1B1C) / 4] = 0x80000000;  // blue signed
    const std::vector<uint32_t> again = Picture(b, 4, 4);
    ASSERT_EQ(again.size(), 16u);
    EXPECT_EQ(textures_.stage[0].signed_mask, 4);
    EXPECT_NEAR(double(again[0] & 0xFF), double(255 ^ 0x80), 1.01);
    EXPECT_NEAR(double((again[0] >> 16) & 0xFF), 255, 1.01);
}

// One texture on two stages of one draw, read unsigned on stage 0 and with all four channels
// signed on stage 1 (the colour-sign state's bits 28-31): each stage samples its own decoding of
// the same texels, the signed one each byte's offset flipped (XOR 0x80), in the same bind.
TEST_F(Textures, OneTextureReadInTwoFormsByTwoStagesGivesEachStageItsOwnForm) {
    VulkanBackendProbe& b = Start();
    const GuestTexture t = MakeTexture(FormatWord(kA8R8G8B8, 1, 1), 0, 16);
    constexpr uint32_t kTexel = 0xFF6D955D;
    for (int i = 0; i < 4; ++i) std::memcpy(t.Texels() + i * 4, &kTexel, 4);
    for (int stage : {0, 1}) {
        state_->textures[stage] = t.header;
        PointSampling(*state_, stage);
    }
    state_->texture_states[1][10] = 0xF0000000;  // alpha, red, green and blue signed
    b.BindStageTexturesAndTargets(*state_, textures_, false);
    EXPECT_EQ(textures_.stage[0].signed_mask, 0);
    EXPECT_EQ(textures_.stage[1].signed_mask, 15);
    for (int stage : {0, 1}) {
        SCOPED_TRACE(stage);
        SampleDraw draw;
        draw.stage = stage;
        const std::vector<uint32_t> picture = DrawStage(b, *state_, textures_, 2, 2, draw);
        ASSERT_EQ(picture.size(), 4u);
        const uint32_t want = stage == 0 ? kTexel : kTexel ^ 0x80808080u;
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(picture[i], want) << std::hex << "pixel " << i << " is " << picture[i];
    }
}

// The levels of a signed texture below one of 64 texels or more are the level above halved,
// not the guest's own bytes.
TEST_F(Textures, LargeSignedLevelsAreHalvedFromTheLevelAbove) {
    VulkanBackendProbe& b = Start();
    const uint32_t level0 = 64 * 64 * 4, level1 = 32 * 32 * 4;
    const GuestTexture t = MakeTexture(FormatWord(kA8R8G8B8, 6, 6, 2), 0, level0 + level1);
    // Level 0: columns alternate 0x10 and 0x30 in every byte (swizzle keeps x parity in bit 0).
    for (uint32_t i = 0; i < 64 * 64; ++i) std::memset(t.Texels() + i * 4, i & 1 ? 0x30 : 0x10, 4);
    std::memset(t.Texels() + level0, 0xEE, level1);  // the guest's level 1: never seen
    state_->textures[0] = t.header;
    PointSampling(*state_, 0);
    state_->texture_states[0][5] = 1;  // point mip filter: level 1 is reachable
    state_->methods[0x1B1C / 4] = 0x20000000;  // red signed
    SampleDraw draw;
    draw.lod = 1;
    const std::vector<uint32_t> picture = Picture(b, 32, 32, draw);
    ASSERT_EQ(picture.size(), 32u * 32);
    // Red flipped before averaging: (0x90 + 0xB0) / 2; the others 0x20.
    EXPECT_EQ(picture[0], 0x20A02020u);
    EXPECT_EQ(picture[32 * 32 - 1], 0x20A02020u);
}

// A linear surface the GPU draws into, read back by a texture header over its memory.
class StageTargets : public Textures {
protected:
    // Fills the whole target image with one colour (0xAARRGGBB) on the GPU.
    static void Fill(VulkanBackendProbe& b, gpu::Target& t, uint32_t argb) {
        b.WantOnly(t.image, nullptr);
        b.EnsureRendering();
        VkClearAttachment clear{};
        clear.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        for (int c = 0; c < 4; ++c)
            clear.clearValue.color.float32[c] = float((argb >> (c == 3 ? 24 : 16 - 8 * c)) & 0xFF) / 255;
        const VkClearRect rect{{{0, 0}, {t.host_width, t.host_height}}, 0, 1};
        vkCmdClearAttachments(b.cmd, 1, &clear, 1, &rect);
        b.WantOnly(nullptr, nullptr);
        t.drawn = true;
    }
};

TEST_F(StageTargets, RenderTargetsAreSampledFromTheirImages) {
    VulkanBackendProbe& b = Start();
    const GuestSurface s = MakeSurface(64, 32);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x) s.Set(x, y, 0xFF0000FF);  // guest memory: blue
    gpu::Target* t = b.EnsureTarget(s.surface, false);
    ASSERT_NE(t, nullptr);
    Fill(b, *t, 0xFF00FF00);  // the GPU drew green
    state_->textures[0] = s.header;
    PointSampling(*state_, 0);
    std::vector<uint32_t> picture = Picture(b, 64, 32);
    ASSERT_EQ(picture.size(), 64u * 32);
    EXPECT_EQ(picture[0], 0xFF00FF00u);
    EXPECT_EQ(textures_.stage[0].kind, 1);
    EXPECT_TRUE(textures_.reads_target[0]);
    EXPECT_EQ(textures_.images[0], t->image.get());
    EXPECT_TRUE(b.texture_cache.empty());

    // The draw reads the target it draws into: a copy made once per draw.
    b.bound_colour = t;
    b.BindStageTexturesAndTargets(*state_, textures_, true);
    ASSERT_NE(t->feedback, nullptr);
    EXPECT_EQ(textures_.views[0], t->feedback->view);
    EXPECT_EQ(textures_.screen_copy, t->feedback->view);
    b.bound_colour = t;
    Fill(b, *t, 0xFFFF0000);  // red, drawn later in the same draw
    b.bound_colour = t;
    EXPECT_EQ(Picture(b, 64, 32)[0], 0xFF00FF00u) << "the copy of this draw";
    ++b.draw_count;
    b.bound_colour = t;
    EXPECT_EQ(Picture(b, 64, 32)[0], 0xFFFF0000u) << "a new copy for the next draw";
    b.bound_colour = nullptr;

    // A texture of another size over the memory of a target not drawn into for 8 frames: the
    // target goes and guest memory is decoded.
    const uint32_t words[5] = {1, s.surface.data, 0, FormatWord(kA8R8G8B8, 5, 5), 0};
    std::memcpy(mem::Base() + s.header, words, sizeof words);
    b.frame_serial += 8;
    Picture(b, 32, 32);
    EXPECT_EQ(b.targets.size(), 1u) << "used as a target 8 frames ago";
    b.frame_serial += 1;
    picture = Picture(b, 32, 32);
    ASSERT_EQ(picture.size(), 32u * 32);
    EXPECT_EQ(picture[0], 0xFF0000FFu);
    EXPECT_TRUE(b.targets.empty());
    EXPECT_EQ(b.texture_cache.size(), 1u);
}

// A 32-bit colour texture over a depth buffer samples its depth and stencil bytes as that
// format would see the (depth << 8 | stencil) words in memory.
TEST_F(StageTargets, DepthBuffersReadAsColourGiveTheirBytes) {
    VulkanBackendProbe& b = Start();
    GuestSurface s = MakeSurface(64, 32);
    const uint32_t depth_word = (0x2Eu << 8) | (2u << 4);  // linear D24S8
    s.surface.format = depth_word;
    gpu::Target* t = b.EnsureTarget(s.surface, true);
    ASSERT_NE(t, nullptr);
    const uint32_t depth = 0x123456, stencil = 0x5A;
    b.WantOnly(nullptr, t->image);
    b.EnsureRendering();
    VkClearAttachment clear{};
    clear.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    clear.clearValue.depthStencil = {float(double(depth) / 16777215.0), stencil};
    const VkClearRect rect{{{0, 0}, {t->host_width, t->host_height}}, 0, 1};
    vkCmdClearAttachments(b.cmd, 1, &clear, 1, &rect);
    b.WantOnly(nullptr, nullptr);
    const uint32_t word = depth << 8 | stencil;
    for (const uint32_t format : {0x12u, 0x3Fu, 0x40u, 0x41u}) {
        SCOPED_TRACE(format);
        const uint32_t words[5] = {1, s.surface.data, 0, (2u << 4) | format << 8, s.surface.size};
        std::memcpy(mem::Base() + s.header, words, sizeof words);
        state_->textures[0] = s.header;
        PointSampling(*state_, 0);
        const std::vector<uint32_t> picture = Picture(b, 64, 32);
        ASSERT_EQ(picture.size(), 64u * 32);
        EXPECT_EQ(textures_.stage[0].flags & 0x10, 0x10);
        // The oracle: the core's own decoder reading the word from memory in that format.
        gpu::TextureDesc desc;
        desc.format = format;
        desc.width = desc.height = desc.depth = desc.levels = 1;
        desc.pitch = 64;
        desc.linear = 1;
        uint8_t texel[64] = {};
        std::memcpy(texel, &word, 4);
        uint8_t out[4] = {};
        uint32_t pitch = 0;
        ASSERT_TRUE(gpu::DecodeLevel(desc, 0, 0, texel, sizeof texel, nullptr, out, pitch));
        uint32_t want = 0;
        std::memcpy(&want, out, 4);
        EXPECT_EQ(picture[0], want);
        EXPECT_EQ(picture[64 * 32 - 1], want);
    }
}

// Which flags a stage reading a colour target gets, by the size of the target drawn into: the
// another-size flag when the two guest sizes differ, and flag 4 with the sampled target's
// render scale when that target is drawn at a higher resolution than its guest size and the
// target drawn into is smaller in width or height.
TEST_F(StageTargets, ReadTargetFlagsFollowTheTargetDrawnInto) {
    const struct {
        const char* what;
        uint32_t percent;
        uint32_t width, height;  // of the target drawn into; 0 x 0: none
        bool itself;             // the stage reads the target drawn into
        bool other_size, high_resolution;
    } cases[] = {
        {"same size", 200, 64, 32, false, false, false},
        {"narrower, scale 2", 200, 32, 32, false, true, true},
        {"shorter, scale 2", 200, 64, 16, false, true, true},
        {"larger, scale 2", 200, 128, 64, false, true, false},
        {"narrower, scale 1", 100, 32, 32, false, true, false},
        {"no target drawn into", 200, 0, 0, false, false, false},
        {"reads itself", 200, 64, 32, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app::Settings settings;
        settings.display_mode = 2;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.render_percent = c.percent;
        app::SetForTest(settings);
        VulkanBackendProbe& b = Start();
        state_ = std::make_unique<gpu::State>();
        const GuestSurface sampled = MakeSurface(64, 32);
        gpu::Target* t = b.EnsureTarget(sampled.surface, false);
        ASSERT_NE(t, nullptr);
        Fill(b, *t, 0xFF00FF00);
        if (c.itself) {
            state_->render_target = sampled.surface;
        } else if (c.width != 0) {
            const GuestSurface drawn = MakeSurface(c.width, c.height);
            ASSERT_NE(b.EnsureTarget(drawn.surface, false), nullptr);
            state_->render_target = drawn.surface;
        }
        state_->textures[0] = sampled.header;
        PointSampling(*state_, 0);
        b.BindStageTexturesAndTargets(*state_, textures_, false);
        EXPECT_TRUE(textures_.reads_target[0]);
        EXPECT_EQ(textures_.other_size[0], c.other_size);
        EXPECT_EQ((textures_.stage[0].flags & 4) != 0, c.high_resolution);
        EXPECT_FLOAT_EQ(textures_.scale_b[0], c.high_resolution ? c.percent / 100.0f : 0.0f);
        b.Flush();
        backend_.reset();
    }
}

// A shading row's field: its floats go into an R32 image the draw binds, again only when the
// row's callback reports another version, and into a new image when its size changes.
namespace field {
std::vector<float> g_data;
uint32_t g_width = 0, g_height = 0, g_version = 0;
void Fill(gpu::ShadingField* out) {
    out->data = g_data.empty() ? nullptr : g_data.data();
    out->width = g_width;
    out->height = g_height;
    out->version = g_version;
}
void Set(uint32_t width, uint32_t height, uint32_t version, float first) {
    g_width = width;
    g_height = height;
    g_version = version;
    g_data.resize(size_t(width) * height);
    for (size_t i = 0; i < g_data.size(); ++i) g_data[i] = first + float(i) * 0.5f;
}

// A shading row with the field above, there while it lives; index is its 1-based number.
struct Row {
    Row() {
        gpu::ProgramShading row;
        row.field = &Fill;
        gpu::g_program_shading.push_back(row);
        index = uint32_t(gpu::g_program_shading.size());
    }
    ~Row() { gpu::g_program_shading.pop_back(); }
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;
    uint32_t index = 0;
};

// The floats of a field image. It is only sampled: a full-screen pass loads each texel into an
// image that can be read back.
std::vector<float> Read(VulkanBackendProbe& b, gpu::Image& image) {
    static const char kLoadField[] =
        "Texture2D<float> field : register(t0);\n" FULL_SCREEN_VS
        "float4 load(VsOut i) : SV_Target { return float4(field.Load(int3(i.pos.xy, 0)), 0, 0, "
        "1); }\n";
    gpu::ImageSpec spec;
    spec.format = VK_FORMAT_R32_SFLOAT;
    spec.width = image.width;
    spec.height = image.height;
    spec.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    const std::shared_ptr<gpu::Image> copy = b.NewImage(spec);
    if (!copy) return {};
    const float none[4] = {};
    b.Pass(kLoadField, "load", VK_FORMAT_R32_SFLOAT, *copy, int(image.width), int(image.height),
           {image.view, VK_NULL_HANDLE, VK_NULL_HANDLE}, none, 4);
    const std::vector<uint8_t> bytes = Vulkan::ReadBack(
        b, *copy, 0, 0, {image.width, image.height, 1}, uint64_t(image.width) * image.height * 4);
    std::vector<float> out(bytes.size() / 4);
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}
}  // namespace field

TEST_F(Textures, AShadingRowsFieldIsUploadedWhenItsVersionChanges) {
    VulkanBackendProbe& b = Start();
    const field::Row row;
    const uint32_t index = row.index;
    const struct {
        const char* what;
        uint32_t width, height, version;
        float first;
        bool no_data;
        float want_first;  // the image's first value afterwards
        uint32_t want_width;
    } steps[] = {
        {"first upload", 8, 4, 1, 10.0f, false, 10.0f, 8},
        {"same version, new floats: kept", 8, 4, 1, 99.0f, false, 10.0f, 8},
        {"new version", 8, 4, 2, 20.0f, false, 20.0f, 8},
        {"new size, same version: a new image", 16, 2, 2, 30.0f, false, 30.0f, 16},
        {"no data: nothing bound", 16, 2, 3, 40.0f, true, 30.0f, 16},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        field::Set(step.width, step.height, step.version, step.first);
        if (step.no_data) field::g_data.clear();
        VulkanBackendProbe::Bindings bindings{};
        b.UploadField(index, bindings);
        ASSERT_GE(b.field_images.size(), size_t(index));
        const std::shared_ptr<gpu::Image> image = b.field_images[index - 1].image;
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(bindings.views[4], step.no_data ? VK_NULL_HANDLE : image->view);
        EXPECT_EQ(image->width, step.want_width);
        const std::vector<float> got = field::Read(b, *image);
        ASSERT_EQ(got.size(), size_t(image->width) * image->height);
        EXPECT_EQ(got[0], step.want_first);
        EXPECT_EQ(got.back(), step.want_first + float(got.size() - 1) * 0.5f);
    }
}

// The queue refuses the work that uploads a field: the device never copied those floats, so the
// row's image does not count as holding that version. The next draw of the row uploads it again,
// whether the image was new (its first upload refused) or held an older version; and the draws
// recorded after an upload in the same work do not upload it again.
TEST_F(Textures, AFieldUploadInWorkTheQueueRefusedIsMadeAgain) {
    const struct {
        const char* name;
        bool uploaded_before;
    } cases[] = {
        {"the first upload", false},
        {"an upload of a new version", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VulkanBackendProbe& b = Start();
        const field::Row row;
        VulkanBackendProbe::Bindings bindings{};
        if (c.uploaded_before) {
            field::Set(8, 4, 1, 10.0f);
            b.UploadField(row.index, bindings);
            ASSERT_GE(b.field_images.size(), size_t(row.index));
            ASSERT_NE(b.field_images[row.index - 1].image, nullptr);
            ASSERT_EQ(field::Read(b, *b.field_images[row.index - 1].image).at(0), 10.0f);
        }
        field::Set(8, 4, 2, 20.0f);
        b.UploadField(row.index, bindings);  // records the upload
        const uint64_t ring_used = b.Slot().upload_used;
        b.UploadField(row.index, bindings);  // a later draw of the same work
        EXPECT_EQ(b.Slot().upload_used, ring_used) << "the recorded upload was made again";
        {
            RefusingQueue refusing;
            b.Flush();
            ASSERT_EQ(refusing.refused(), 1) << "the fault landed";
        }
        b.UploadField(row.index, bindings);
        ASSERT_GE(b.field_images.size(), size_t(row.index));
        gpu::Image* const image = b.field_images[row.index - 1].image.get();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(bindings.views[4], image->view);
        const std::vector<float> got = field::Read(b, *image);
        ASSERT_EQ(got.size(), 32u);
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], 20.0f + float(i) * 0.5f) << "float " << i;
        EXPECT_EQ(VulkanBackend::DebugMessages(), messages_before_)
            << "the validation layer spoke:\n" << LogText();
        backend_.reset();
    }
}

// 2,049 textures at present 660: every texture unused for 600 presents goes; with 2,048, or at
// a present count not divisible by 60, none does.
TEST_F(Textures, TheCacheEvictsIdleTexturesBeyond2048) {
    VulkanBackendProbe& b = Start();
    constexpr uint32_t kCount = 2049, kStride = 32;
    const GuestTexture block = MakeTexture(0, 0, kCount * kStride);
    for (uint32_t i = 0; i < kCount; ++i) {
        const uint32_t header = block.data + i * kStride;
        const uint32_t words[5] = {1, header + 20 - mem::kPhysicalWindow, 0,
                                   FormatWord(kA8R8G8B8, 0, 0), 0};
        std::memcpy(mem::Base() + header, words, sizeof words);
    }
    const auto bind = [&](uint32_t i) {
        state_->textures[0] = block.data + i * kStride;
        b.BindStageTexturesAndTargets(*state_, textures_, false);
        return textures_.views[0] != VK_NULL_HANDLE;
    };
    for (uint32_t i = 0; i + 1 < kCount; ++i) ASSERT_TRUE(bind(i)) << i;
    b.presents = 660;
    b.EvictTextures();
    EXPECT_EQ(b.texture_cache.size(), 2048u) << "2,048 textures stay";
    b.presents = 0;
    ASSERT_TRUE(bind(kCount - 1));
    b.presents = 650;
    for (uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(bind(i));
    b.presents = 659;
    b.EvictTextures();
    EXPECT_EQ(b.texture_cache.size(), size_t(kCount));
    b.presents = 660;
    b.EvictTextures();
    EXPECT_EQ(b.texture_cache.size(), 10u);
    b.Flush();
}

// The sampler cache holds 2,048 samplers; the next new one retires them all together, advances
// the generation and leaves the rebuilt views and samplers marked invalid; a kept copy of an
// older generation is not used, one of the current generation is used as it is.
TEST_F(Textures, The2049thSamplerRollsTheCacheOver) {
    VulkanBackendProbe& b = Start();
    const gpu::Alloc block = b.Upload(256, 256);
    std::memset(block.host, 0, 256);
    gpu::VulkanBackendProbe::Bindings bindings;
    for (auto& range : bindings.uniforms) range = {block.buffer, block.offset, 256};
    gpu::Assembled assembled;
    gpu::DrawTextures none;
    const auto with_bias = [&](uint32_t i) {
        float bias = float(i) / 4096.0f + 0.001f;
        std::memcpy(&state_->texture_states[0][6], &bias, 4);
        b.SetTextureViewsAndSamplers(*state_, assembled, none, bindings, nullptr);
    };
    with_bias(0);
    const gpu::ViewsAndSamplers first = b.views_and_samplers;
    EXPECT_EQ(b.samplers.size(), 2u);  // stage 0, and stages 1-3 alike
    uint32_t i = 1;
    while (b.samplers.size() < 2048) with_bias(i++);
    EXPECT_EQ(b.sampler_generation, 0u);
    EXPECT_TRUE(b.views_and_samplers.valid);
    with_bias(i++);
    EXPECT_EQ(b.sampler_generation, 1u);
    EXPECT_FALSE(b.views_and_samplers.valid);
    EXPECT_LE(b.samplers.size(), 2u);
    // The copy from generation 0 is stale: the samplers come from the new cache.
    b.SetTextureViewsAndSamplers(*state_, assembled, none, bindings, &first);
    EXPECT_NE(bindings.samplers[0], first.samplers[0]);
    with_bias(i);
    const gpu::ViewsAndSamplers kept = b.views_and_samplers;
    ASSERT_TRUE(kept.valid);
    with_bias(i + 1);
    b.SetTextureViewsAndSamplers(*state_, assembled, none, bindings, &kept);
    EXPECT_EQ(bindings.samplers[0], kept.samplers[0]);
    b.Flush();
}

struct AnisotropyCase {
    const char* name;
    uint32_t setting, min, mag, mip, levels, max_anisotropy;
    uint8_t depth_compare;
    uint32_t want;       // max anisotropy of the sampler
    bool want_linear;    // min and mag filters linear
};

TEST_F(Textures, AnisotropyFollowsTheSettingButNeverForDepthCompare) {
    VulkanBackendProbe& b = Start();
    const AnisotropyCase cases[] = {
        {"setting over linear mipmaps", 16, 2, 2, 2, 4, 0, 0, 16, true},
        {"setting over a point magnification", 8, 2, 1, 1, 4, 0, 0, 8, true},
        {"point minification keeps the game's", 16, 1, 1, 2, 4, 0, 0, 1, false},
        {"one level keeps the game's", 16, 2, 2, 2, 1, 0, 0, 1, true},
        {"no mip filter keeps the game's", 16, 2, 2, 0, 4, 0, 0, 1, true},
        {"a depth compare never", 16, 2, 2, 2, 4, 0, 1, 1, true},
        {"the game's anisotropic filter", 0, 3, 2, 2, 4, 4, 0, 4, true},
        {"capped at 16", 0, 3, 3, 2, 4, 64, 0, 16, true},
        {"the game's own filtering", 0, 2, 2, 2, 4, 8, 0, 1, true},
    };
    for (const AnisotropyCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto& ts = state_->texture_states[0];
        ts[4] = c.min;
        ts[3] = c.mag;
        ts[5] = c.mip;
        ts[8] = c.max_anisotropy;
        gpu::DrawTextures t;
        t.levels[0] = c.levels;
        t.stage[0].depth_compare = c.depth_compare;
        const gpu::SamplerDesc d = b.StageSampler(*state_, 0, t, false, c.setting);
        EXPECT_EQ(d.max_anisotropy, c.want);
        EXPECT_EQ(d.min_filter == 1 && d.mag_filter == 1, c.want_linear);
        EXPECT_EQ(d.compare != 0, c.depth_compare != 0);
    }
}

// Every level of a mip chain reaches its image (each sampled at its own level of detail); cube
// faces and volume slices upload without a word from the validation layer.
TEST_F(Textures, MipChainsCubesAndVolumesUpload) {
    VulkanBackendProbe& b = Start();
    // 8 x 8, 4 x 4, 2 x 2: each level one colour of its own.
    const uint32_t colours[3] = {0xFF112233, 0xFF445566, 0xFF778899};
    const GuestTexture chain = MakeTexture(FormatWord(kA8R8G8B8, 3, 3, 3), 0, (64 + 16 + 4) * 4);
    uint32_t at = 0;
    for (uint32_t l = 0; l < 3; ++l)
        for (uint32_t i = 0; i < (64u >> (2 * l)); ++i, ++at)
            std::memcpy(chain.Texels() + at * 4, &colours[l], 4);
    state_->textures[0] = chain.header;
    PointSampling(*state_, 0);
    state_->texture_states[0][5] = 1;  // point mip filter
    for (uint32_t l = 0; l < 3; ++l) {
        SampleDraw draw;
        draw.lod = float(l);
        const std::vector<uint32_t> picture = Picture(b, 8u >> l, 8u >> l, draw);
        ASSERT_FALSE(picture.empty());
        EXPECT_EQ(picture[0], colours[l]) << "level " << l;
    }
    EXPECT_EQ(textures_.levels[0], 3u);

    const GuestTexture cube = MakeTexture(FormatWord(kA8R8G8B8, 2, 2, 1, true), 0, 6 * 128);
    state_->textures[0] = cube.header;
    b.BindStageTexturesAndTargets(*state_, textures_, false);
    EXPECT_EQ(textures_.stage[0].kind, 3);
    ASSERT_NE(textures_.images[0], nullptr);
    const GuestTexture volume = MakeTexture(FormatWord(kA8R8G8B8, 2, 2, 1, false, 2), 0, 256);
    state_->textures[0] = volume.header;
    b.BindStageTexturesAndTargets(*state_, textures_, false);
    EXPECT_EQ(textures_.stage[0].kind, 2);
    ASSERT_NE(textures_.images[0], nullptr);
    EXPECT_EQ(textures_.images[0]->depth, 4u);
    b.Flush();
}

// Stages without an image sample the placeholder of their kind: 2D, volume, cube, or the
// depth placeholder's depth view for a depth compare.
TEST_F(Textures, EmptyStagesTakeThePlaceholderOfTheirKind) {
    VulkanBackendProbe& b = Start();
    gpu::DrawTextures t;
    t.stage[1].kind = 2;
    t.stage[2].kind = 3;
    t.stage[3].depth_compare = 1;
    const gpu::Alloc block = b.Upload(256, 256);
    gpu::VulkanBackendProbe::Bindings bindings;
    for (auto& range : bindings.uniforms) range = {block.buffer, block.offset, 256};
    b.SetTextureViewsAndSamplers(*state_, gpu::Assembled{}, t, bindings, nullptr);
    EXPECT_EQ(bindings.views[0], b.dummy_2d->view);
    EXPECT_EQ(bindings.views[1], b.dummy_3d->view);
    EXPECT_EQ(bindings.views[2], b.dummy_cube->view);
    const VkImageView depth = b.dummy_depth->depth_view != VK_NULL_HANDLE
                                  ? b.dummy_depth->depth_view
                                  : b.dummy_depth->view;
    EXPECT_EQ(bindings.views[3], depth);
    for (int s = 0; s < 4; ++s) EXPECT_NE(bindings.samplers[s], VK_NULL_HANDLE) << s;
    b.Flush();
}

}  // namespace
}  // namespace vulkan_test
