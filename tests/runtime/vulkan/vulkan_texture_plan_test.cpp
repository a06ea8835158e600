// The arithmetic of textures, samplers and copies apart from any device: upload formats,
// signed channels, halved levels, cache shapes, the sampler tables and the regions of a copy.
#include "runtime/vulkan/targets/vulkan_copy_plan.h"
#include "runtime/vulkan/textures/vulkan_stage_sampler.h"
#include "runtime/vulkan/textures/vulkan_texture_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace gpu;

// The third argument is what format 0x2A uploads as. A nonzero second argument, the signed mask,
// turns a block format into B8G8R8A8, so the flip works on decoded bytes.
TEST(TexturePlan, UploadFormats) {
    const VkFormat copy = VK_FORMAT_D32_SFLOAT;
    EXPECT_EQ(vktex::UploadFormat(Format(0x0C), 0, copy), VK_FORMAT_BC1_RGBA_UNORM_BLOCK);
    EXPECT_EQ(vktex::UploadFormat(Format(0x0E), 0, copy), VK_FORMAT_BC2_UNORM_BLOCK);
    EXPECT_EQ(vktex::UploadFormat(Format(0x0F), 0, copy), VK_FORMAT_BC3_UNORM_BLOCK);
    EXPECT_EQ(vktex::UploadFormat(Format(0x2A), 0, copy), copy);
    EXPECT_EQ(vktex::UploadFormat(Format(0x06), 0, copy), VK_FORMAT_B8G8R8A8_UNORM);
    // Signed blocks are decoded before their channels are flipped.
    EXPECT_EQ(vktex::UploadFormat(Format(0x0C), 1, copy), VK_FORMAT_B8G8R8A8_UNORM);
}

// Each mask bit XORs one byte with 0x80: bit 1 flips R (byte 2, 0x30 to 0xB0), bit 2 flips G, bit
// 4 flips B and bit 8 flips A. Mask 15 flips all four.
TEST(TexturePlan, SignedChannelsFlipTheirOwnBytes) {
    const struct {
        uint8_t mask;
        uint8_t want[4];  // B, G, R, A of a texel 0x10 0x20 0x30 0x40
    } cases[] = {{0, {0x10, 0x20, 0x30, 0x40}},
                 {1, {0x10, 0x20, 0xB0, 0x40}},
                 {2, {0x10, 0xA0, 0x30, 0x40}},
                 {4, {0x90, 0x20, 0x30, 0x40}},
                 {8, {0x10, 0x20, 0x30, 0xC0}},
                 {15, {0x90, 0xA0, 0xB0, 0xC0}}};
    for (const auto& c : cases) {
        uint8_t texels[8] = {0x10, 0x20, 0x30, 0x40, 0x10, 0x20, 0x30, 0x40};
        // The count is 2 texels. Checking all 8 bytes against want[i % 4] proves the second texel
        // is flipped too.
        vktex::FlipSigned(texels, 2, c.mask);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(texels[i], c.want[i % 4]) << int(c.mask) << " " << i;
    }
}

// Each output byte is the rounded mean of a 2 x 2 block, (sum + 2) >> 2. For example, out[4] takes
// 10, 20, 30 and 41, giving 103 >> 2 = 25.
TEST(TexturePlan, HalvedLevelsAverageWithRounding) {
    // 4 x 2 -> 2 x 1; 1 x 2 -> 1 x 1 (the one column read twice).
    const uint8_t in[4 * 2 * 4] = {0, 0, 0, 0, 1, 1, 1, 1, 10, 0, 0, 0, 20, 0, 0, 0,
                                   2, 2, 2, 2, 2, 2, 2, 2, 30, 0, 0, 0, 41, 0, 0, 255};
    uint8_t out[8] = {};
    vktex::HalveLevel(in, 4, 2, out);
    EXPECT_EQ(out[0], (0 + 1 + 2 + 2 + 2) >> 2);
    EXPECT_EQ(out[4], (10 + 20 + 30 + 41 + 2) >> 2);
    EXPECT_EQ(out[7], (0 + 0 + 0 + 255 + 2) >> 2);
    const uint8_t column[8] = {100, 0, 0, 0, 201, 0, 0, 0};
    uint8_t one[4] = {};
    // With a width of 1, the single column stands in for both columns of the block, so (100 + 100
    // + 201 + 201 + 2) >> 2 = 151.
    vktex::HalveLevel(column, 1, 2, one);
    EXPECT_EQ(one[0], (100 + 100 + 201 + 201 + 2) >> 2);
}

TEST(TexturePlan, ShapesKeysAndTargetFormats) {
    TextureDesc a;
    a.format = 6;
    a.width = a.height = 16;
    a.depth = a.levels = 1;
    TextureDesc b = a;
    b.data = 0x1234;  // the address is the key's, not the shape's
    EXPECT_TRUE(vktex::SameShape(a, b));
    // The unary + turns each captureless lambda into a plain function pointer, so the braced list
    // has one element type.
    for (auto change : {+[](TextureDesc& d) { d.format = 7; }, +[](TextureDesc& d) { d.width = 8; },
                        +[](TextureDesc& d) { d.levels = 2; }, +[](TextureDesc& d) { d.pitch = 64; },
                        +[](TextureDesc& d) { d.cube = 1; }, +[](TextureDesc& d) { d.depth = 2; }}) {
        TextureDesc c = a;
        change(c);
        EXPECT_FALSE(vktex::SameShape(a, c));
    }
    // With a second argument of 0, the key is the address itself. Different second arguments must
    // give different keys.
    EXPECT_EQ(vktex::TextureKey(0x80001000, 0), 0x80001000ull);
    EXPECT_NE(vktex::TextureKey(0x80001000, 5), vktex::TextureKey(0x80001000, 6));
    // Of the formats below 0x42, only the ten listed count as colour-target formats.
    for (uint32_t f = 0; f < 0x42; ++f) {
        const bool target = f == 0x02 || f == 0x03 || f == 0x05 || f == 0x06 || f == 0x07 ||
                            f == 0x10 || f == 0x11 || f == 0x12 || f == 0x1C || f == 0x1E;
        EXPECT_EQ(vktex::TargetColourFormat(f), target) << f;
    }
    EXPECT_EQ(vktex::DepthCompare(0x2C), 2);
    EXPECT_EQ(vktex::DepthCompare(0x30), 2);
    EXPECT_EQ(vktex::DepthCompare(0x2A), 1);
}

TEST(SamplerTables, AddressModesAndShadowFunctions) {
    const struct {
        uint32_t mode, unit, general;
    } modes[] = {{1, 2, 0}, {2, 1, 1}, {3, 2, 2}, {4, 2, 3}, {5, 2, 2}, {0, 0, 0}, {9, 0, 0}};
    // Modes 0 and 9 fall outside the table and give 0 in both forms. Mode 5 matches mode 3 in the
    // general form.
    for (const auto& m : modes) {
        EXPECT_EQ(vksampler::AddressMode(m.mode, true), m.unit) << m.mode;
        EXPECT_EQ(vksampler::AddressMode(m.mode, false), m.general) << m.mode;
    }
    const uint32_t ops[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    // 0x200 + i maps to ops[i] + 1, so 0x201 gives 5 and 0x204 gives 3. Values outside
    // 0x200..0x207 give 8.
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(vksampler::ShadowCompare(0x200 + i), ops[i] + 1);
    EXPECT_EQ(vksampler::ShadowCompare(0), 8u);
    EXPECT_EQ(vksampler::ShadowCompare(0x208), 8u);
}

TEST(CopyPlan, RegionsScaleClipAndDrop) {
    using vkcopy::Region;
    // Guest rectangles are scaled by 2.0 between the source extent and the destination extent.
    const vkcopy::Extent src{128, 64}, dst{96, 64};
    const auto one = [&](GuestRect r, const GuestPoint* p) {
        std::vector<GuestPoint> points;
        if (p) points.push_back(*p);
        return vkcopy::Regions(src, dst, 2.0f, {r}, p ? &points : nullptr);
    };
    // No rectangles: the smaller extent.
    auto whole = vkcopy::Regions(src, dst, 2.0f, {}, nullptr);
    // With no rectangles, the single region is the smaller of the two extents: width min(128, 96)
    // = 96.
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].width, 96u);
    EXPECT_EQ(whole[0].height, 64u);
    GuestPoint at{10, 5};
    // The rectangle is read as left, top, right, bottom. The width is (10 - 2) * 2 = 16 and the
    // source corner is (4, 6). The destination is the point times 2: (20, 10).
    auto r = one({2, 3, 10, 7}, &at);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].sx, 4);
    EXPECT_EQ(r[0].sy, 6);
    EXPECT_EQ(r[0].dx, 20);
    EXPECT_EQ(r[0].dy, 10);
    EXPECT_EQ(r[0].width, 16u);
    EXPECT_EQ(r[0].height, 8u);
    r = one({2, 3, 10, 7}, nullptr);  // in place
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].dx, 4);
    EXPECT_EQ(r[0].dy, 6);
    GuestPoint edge{40, 30};
    // The point scales to (80, 60). The rectangle is first clamped to the 128 x 64 source, then
    // cut to what is left of the destination: 96 - 80 = 16 and 64 - 60 = 4.
    r = one({0, 0, 200, 200}, &edge);  // right and bottom clamped to the source, cut to fit
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].width, 16u);
    EXPECT_EQ(r[0].height, 4u);
    GuestPoint outside{48, 0};
    // The point scales to x 96, which is the destination's full width, so nothing fits.
    EXPECT_TRUE(one({0, 0, 4, 4}, &outside).empty());
    // A rectangle with left equal to right has zero width, so no region is made.
    EXPECT_TRUE(one({4, 4, 4, 8}, nullptr).empty());
    // The left edge 70 scales to 140, which is past the source width of 128.
    EXPECT_TRUE(one({70, 0, 80, 4}, nullptr).empty());  // starts past the source
}

}  // namespace
