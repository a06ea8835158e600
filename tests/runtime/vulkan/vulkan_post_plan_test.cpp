// The post-processing's arithmetic apart from the GPU: the occlusion constants with their
// guards, and SMAA's tables as the build computes them, checked against values worked out by
// hand from the geometry and against their own symmetries.
#include "runtime/vulkan/post/vulkan_post_plan.h"

#include "core/gpu/hlsl/smaa.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(OcclusionConstants, GuardsAndRanges) {
    float viewport[8] = {320, -240, 1, 1, 320, 240, 0, 0};
    float projection[16] = {0.75f, 0, 0.1f, 0.2f, 0, 1.5f, 0.3f, 0.4f,
                            0, 0, -1.01f, -2.02f, 0, 0, -1, 0};
    float out[20] = {};
    const float inf = std::numeric_limits<float>::infinity();
    for (const float bad : {0.0f, -1.0f, inf, std::nanf("")}) {
        out[0] = 7;
        EXPECT_FALSE(gpu::vkpost::OcclusionConstants(30, 50, viewport, projection, bad, 640, 480,
                                                     640, 480, out))
            << bad;
        EXPECT_EQ(out[0], 7) << "nothing written";
    }
    struct Case {
        uint32_t radius, strength;
        float want_radius, want_strength;
    };
    for (const Case c : {Case{30, 50, 30, 0.5f}, Case{1, 100, 5, 1}, Case{1000, 250, 200, 1},
                         Case{200, 0, 200, 0}}) {
        ASSERT_TRUE(gpu::vkpost::OcclusionConstants(c.radius, c.strength, viewport, projection, 2,
                                                    1280, 960, 640, 480, out));
        EXPECT_EQ(out[2], c.want_radius);
        EXPECT_EQ(out[3], c.want_strength);
    }
    EXPECT_FLOAT_EQ(out[0], 1.0f / 1280);
    EXPECT_FLOAT_EQ(out[4], 640);
    EXPECT_FLOAT_EQ(out[6], (0 - 1 * -1.01f) / 2);  // (c[V+1].z - c[V].z c[W+2].z) / max
    EXPECT_FLOAT_EQ(out[7], 1 * -2.02f / 2);         // c[V].z c[W+2].w / max
    const float want_rest[12] = {320, -240, 320, 240, 0.75f, 0.1f, 0.2f, 0, 1.5f, 0.3f, 0.4f, 0};
    for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(out[8 + i], want_rest[i]) << i;
}

// Texel (x, y) of the area table: red, green.
std::pair<int, int> Area(int x, int y) {
    const uint8_t* p = &gpu::kSmaaArea[(size_t(y) * gpu::kSmaaAreaWidth + x) * 2];
    return {p[0], p[1]};
}

TEST(SmaaTables, AreaValuesFromTheGeometry) {
    // Orthogonal patterns sit in 16 x 16 blocks: pattern 1 (crossing edge down on the left)
    // at block (3, 0), pattern 2 (down on the right) at (0, 3), pattern 4 (up, left) at (1, 0).
    // Distances are stored as square roots: texel i stands for a distance of i * i.
    // Pattern 1, left 0, right 1: the line runs from (0, -0.5) to (1, 0); the pixel under it
    // has a quarter of its area below the line.
    EXPECT_EQ(Area(48 + 0, 0 + 1), std::make_pair(64, 0));
    // Pattern 4, the same distances: the line comes from above, the area is on the other side.
    EXPECT_EQ(Area(16 + 0, 0 + 1), std::make_pair(0, 64));
    // No crossing edges (block (0, 0)), or crossing edges up and down at one end (blocks
    // (4, 0), (0, 4), (4, 4)): nothing to blend.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            for (const auto& [bx, by] : {std::pair{0, 0}, {4, 0}, {0, 4}, {4, 4}})
                EXPECT_EQ(Area(bx * 16 + x, by * 16 + y), std::make_pair(0, 0));
    // Pattern 2 at (left a, right b) mirrors pattern 1 at (left b, right a).
    for (int a = 0; a < 16; ++a)
        for (int b = 0; b < 16; ++b)
            EXPECT_EQ(Area(0 + a, 48 + b), Area(48 + b, 0 + a)) << a << "," << b;
    // The diagonal half starts at column 80; its rows past the fifth sub-texture are empty.
    for (int y = 400; y < 560; ++y) EXPECT_EQ(Area(100, y), std::make_pair(0, 0));
}

TEST(SmaaTables, SearchBackOffs) {
    // Row 0 is the fetch where both upper edges are on: going left, a lone right-lower edge
    // (3/32) stops one step early, no edge or a left one continues two steps; fetch values no
    // bilinear tap can return are 0.
    const int want[9] = {254, 254, 0, 127, 127, 0, 0, 254, 254};
    for (int x = 0; x < 9; ++x) EXPECT_EQ(gpu::kSmaaSearch[x], want[x]) << x;
    for (const uint8_t v : gpu::kSmaaSearch) EXPECT_TRUE(v == 0 || v == 127 || v == 254);
}

}  // namespace
