// Guest surfaces: sizes from the size or format word, linear formats, and pixel reads from
// hand-made guest memory, clipped to the surface.

#include <gtest/gtest.h>

#include "core/gpu/surfaces.h"
#include "core/mem/mem.h"
#include "tests/core/kit/guest_kit.h"

namespace {

TEST(Surfaces, SizesAndLinearFormats) {
    gpu::Surface linear{0x1000, 0x100000, 0x1200, 639 | 479 << 12 | 39u << 24};
    const gpu::SurfaceExtent e = gpu::SurfaceSize(linear);
    EXPECT_EQ(e.width, 640u);
    EXPECT_EQ(e.height, 480u);
    EXPECT_EQ(e.pitch, 2560u);
    EXPECT_EQ(e.bytes_per_pixel, 4u);
    gpu::Surface swizzled{0x1000, 0x100000, 0x2C00 | 6u << 20 | 5u << 24, 0};
    const gpu::SurfaceExtent s = gpu::SurfaceSize(swizzled);
    EXPECT_EQ(s.width, 64u);
    EXPECT_EQ(s.height, 32u);
    EXPECT_EQ(s.pitch, 128u);
    EXPECT_EQ(gpu::SurfaceSize(gpu::Surface{}).width, 0u);
    EXPECT_EQ(gpu::SurfaceSize(gpu::Surface{0x1000, 0, 0x3300, 1}).width, 0u);  // unknown format
    EXPECT_EQ(gpu::LinearColorFormat(0x06), 0x12u);
    EXPECT_EQ(gpu::LinearColorFormat(0x07), 0x1Eu);
    EXPECT_EQ(gpu::LinearColorFormat(0x05), 0x11u);
    EXPECT_EQ(gpu::LinearColorFormat(0x12), 0x12u);
    EXPECT_EQ(gpu::LinearColorFormat(0x2A), 0u);
    EXPECT_EQ(gpu::LinearDepthFormat(0x2A), 0x2Eu);
    EXPECT_EQ(gpu::LinearDepthFormat(0x2C), 0x30u);
    EXPECT_EQ(gpu::LinearDepthFormat(0x06), 0u);
}

TEST(Surfaces, ReadsFromGuestMemory) {
    guest_kit::Guest guest;
    const uint32_t pixels = guest.Alloc(64 * 4);  // 4 x 4 with a 64-byte pitch
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) guest.Write32(pixels + y * 64 + x * 4, y << 8 | x);
    gpu::Surface s{0x1000, mem::PhysicalFromVirtual(pixels), 0x1200, 3 | 3 << 12 | 0u << 24};
    EXPECT_EQ(gpu::ReadGuestPoint(s, 2, 3), 0x302u);
    EXPECT_EQ(gpu::ReadGuestRect(s, 1, 1, 2, 2), (std::vector<uint32_t>{0x101, 0x102, 0x201, 0x202}));
    EXPECT_EQ(gpu::ReadGuestRect(s, 3, 2, 5, 5), (std::vector<uint32_t>{0x203, 0x303}));  // clipped
    EXPECT_TRUE(gpu::ReadGuestRect(s, 4, 0, 1, 1).empty());
    // Memory that is not committed reads as 0.
    gpu::Surface far{0x1000, 0x0FFFF000, 0x1200, 3 | 3 << 12};
    EXPECT_EQ(gpu::ReadGuestPoint(far, 0, 0), 0u);
}

}  // namespace
