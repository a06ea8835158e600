// Linear twins of the colour and depth formats, and surface sizes from either header layout.
#include <gtest/gtest.h>

#include "core/gpu/textures/surfaces.h"

namespace {

TEST(GpuSurfaces, LinearFormats) {
    struct Row {
        uint32_t format, colour, depth;
    };
    // Colour formats pass through the depth lookup unchanged and depth formats pass through the
    // colour lookup unchanged; 0x12 and 0x30 map to themselves in both.
    const Row rows[] = {{0x06, 0x12, 0x06}, {0x07, 0x1E, 0x07}, {0x05, 0x11, 0x05}, {0x12, 0x12, 0x12},
                        {0x2A, 0x2A, 0x2E}, {0x2C, 0x2C, 0x30}, {0x2D, 0x2D, 0x31}, {0x30, 0x30, 0x30}};
    for (const Row& row : rows) {
        EXPECT_EQ(gpu::LinearColorFormat(row.format), row.colour) << std::hex << row.format;
        EXPECT_EQ(gpu::LinearDepthFormat(row.format), row.depth) << std::hex << row.format;
    }
}

TEST(GpuSurfaces, SizeFromTheSizeWordOrTheFormatWord) {
    struct Row {
        gpu::Surface surface;
        uint32_t width, height;
    };
    const Row rows[] = {
        {{0x1000, 0, 0x1E00, 639 | 479 << 12 | 39u << 24}, 640, 480},
        {{0x1000, 0, 0x0 | 8u << 20 | 7u << 24, 0}, 256, 128},  // swizzled: log2 sizes
        {{0, 0, 0, 0}, 0, 0},
    };
    for (const Row& row : rows) {
        // Seeding w and h with 1 makes the all-zero row show that the call writes 0 rather than
        // leaving them alone.
        uint32_t w = 1, h = 1;
        gpu::SurfaceSize(row.surface, w, h);
        EXPECT_EQ(w, row.width);
        EXPECT_EQ(h, row.height);
    }
}

}  // namespace
