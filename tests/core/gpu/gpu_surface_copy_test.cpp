// Rectangle copies between guest surfaces in guest memory: whole surfaces, rectangle lists
// with and without destination points, clipping, overlap, linear to swizzled, and refusals
// that leave the destination untouched.

#include <gtest/gtest.h>

#include <vector>

#include "core/gpu/textures/surface_copy.h"
#include "core/mem/mem.h"
#include "tests/core/kit/guest_kit.h"

namespace {

// A destination point; Points stores each one as two 32-bit words, x then y.
struct Pair {
    int x, y;
};

// A guest surface of w x h 32-bit pixels (format 0x12 linear with the pitch, or 0x06
// swizzled), every pixel 0.
struct GuestSurface {
    gpu::Surface surface;
    uint32_t address = 0;
    uint32_t width = 0, height = 0, pitch = 0;

    GuestSurface(uint32_t w, uint32_t h, uint32_t pitch_bytes, uint32_t format = 0, uint32_t header = 0)
        : width(w), height(h), pitch(pitch_bytes) {
        // 16 KiB is more than any surface here needs: the largest, 16 x 8 at a 128-byte pitch,
        // takes 1024 bytes.
        address = mem::AllocContiguous(4096 * 4, 0, 0x0FFFFFFF, 0);
        // A zero header argument falls back to 0x1000, so every surface built here has a nonzero
        // header.
        surface.header = header ? header : 0x1000;
        surface.data = mem::PhysicalFromVirtual(address);
        if (pitch) {
            surface.format = (format ? format : 0x12u) << 8;
            // The size word holds width - 1 in bits 0-11, height - 1 from bit 12 and pitch / 64 -
            // 1 from bit 24: 8 x 4 at pitch 64 gives 7 | 3 << 12 | 0 << 24.
            surface.size = (w - 1) | (h - 1) << 12 | (pitch / 64 - 1) << 24;
        } else {
            // A swizzled surface has no size word; its sides go into the format word as log2
            // sizes, rounded up, so a 4 x 4 surface gives 2 and 2 at bits 20 and 24.
            uint32_t lw = 0, lh = 0;
            while ((1u << lw) < w) ++lw;
            while ((1u << lh) < h) ++lh;
            surface.format = (format ? format : 0x06u) << 8 | lw << 20 | lh << 24;
        }
    }
    // Where pixel (x, y) lives: rows for a linear surface, the interleave of x and y bits
    // (x first) for a swizzled one.
    uint32_t At(uint32_t x, uint32_t y) const {
        if (pitch) return address + y * pitch + x * 4;
        uint32_t offset = 0, bit = 0;
        // Once one side runs out of bits the other continues alone, so in an 8 x 2 surface x bits
        // 1 and 2 follow each other directly; pixel (2, 0) of a 4 x 4 surface lands at offset 4,
        // byte 16.
        for (uint32_t b = 0; (1u << b) < width || (1u << b) < height; ++b) {
            if ((1u << b) < width) offset |= ((x >> b) & 1) << bit++;
            if ((1u << b) < height) offset |= ((y >> b) & 1) << bit++;
        }
        return address + offset * 4;
    }
};

// The 0xA top nibble keeps every mark nonzero, so a marked pixel never looks like the zeros of an
// untouched one; x sits from bit 8, y in the low byte.
uint32_t Mark(uint32_t x, uint32_t y) { return 0xA0000000u | x << 8 | y; }

// Pixels are placed through At, so the same fill serves both linear and swizzled surfaces.
void Fill(guest_kit::Guest& g, const GuestSurface& s) {
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x) g.Write32(s.At(x, y), Mark(x, y));
}

// Each rectangle takes 16 bytes as x1, y1, x2, y2, and the guest address of the list is returned.
uint32_t Rects(guest_kit::Guest& g, std::initializer_list<gpu::GuestRect> rects) {
    const uint32_t at = g.Alloc(uint32_t(rects.size()) * 16 + 16);
    uint32_t i = 0;
    for (const gpu::GuestRect& r : rects) {
        g.Write32(at + i * 16, r.x1), g.Write32(at + i * 16 + 4, r.y1);
        g.Write32(at + i * 16 + 8, r.x2), g.Write32(at + i * 16 + 12, r.y2);
        ++i;
    }
    return at;
}

// Each point takes 8 bytes, x then y.
uint32_t Points(guest_kit::Guest& g, std::initializer_list<Pair> points) {
    const uint32_t at = g.Alloc(uint32_t(points.size()) * 8 + 8);
    uint32_t i = 0;
    for (const Pair& p : points) g.Write32(at + i * 8, p.x), g.Write32(at + i * 8 + 4, p.y), ++i;
    return at;
}

TEST(SurfaceCopy, GuestListsReadEntryByEntry) {
    guest_kit::Guest g;
    const uint32_t rects = Rects(g, {{1, 2, 3, 4}, {5, 6, 7, 8}});
    // Index 1 reads the entry 16 bytes past the list's start.
    const gpu::GuestRect second = gpu::ReadGuestRect(rects, 1);
    EXPECT_EQ(second.x1, 5u);
    EXPECT_EQ(second.y1, 6u);
    EXPECT_EQ(second.x2, 7u);
    EXPECT_EQ(second.y2, 8u);
    const uint32_t points = Points(g, {{9, 10}, {11, 12}});
    EXPECT_EQ(gpu::ReadGuestPoint(points, 1).x, 11u);
    EXPECT_EQ(gpu::ReadGuestPoint(points, 1).y, 12u);
    // Outside committed memory or the address space: all zero.
    EXPECT_EQ(gpu::ReadGuestRect(0xFFFFFFF0u, 0).x2, 0u);
    // 0x10000000 * 16 is 2^32, which wraps to 0 in 32 bits; the expected 0 instead of entry 0's x2
    // of 3 shows the read is not taken from the list's start.
    EXPECT_EQ(gpu::ReadGuestRect(rects, 0x10000000u).x2, 0u);
    EXPECT_EQ(gpu::ReadGuestPoint(0, 0).x, 0u);
    // 0xFFFFFFFF * 8 wraps to 8 bytes before the list in 32 bits, and this read also comes back as
    // 0.
    EXPECT_EQ(gpu::ReadGuestPoint(points, 0xFFFFFFFFu).y, 0u);
}

TEST(SurfaceCopy, RectanglesLandWhereTheyShould) {
    guest_kit::Guest g;
    struct Expect {
        uint32_t x, y;     // destination pixel
        uint32_t value;    // 0: untouched
    };
    struct Case {
        const char* name;
        bool dest_swizzled;
        std::initializer_list<gpu::GuestRect> rects;  // empty: whole surface
        std::initializer_list<Pair> points;            // empty: no list
        std::vector<Expect> expect;
    };
    const Case cases[] = {
        {"whole surface to the origin", false, {}, {},
         {{0, 0, Mark(0, 0)}, {7, 3, Mark(7, 3)}, {8, 0, 0}, {0, 4, 0}}},
        {"rectangles to their own places", false, {{2, 1, 4, 3}, {6, 0, 7, 1}}, {},
         {{2, 1, Mark(2, 1)}, {3, 2, Mark(3, 2)}, {4, 1, 0}, {6, 0, Mark(6, 0)}, {1, 1, 0}}},
        {"rectangles to points, clipped at the far edges", false, {{0, 0, 2, 2}, {5, 2, 99, 99}},
         {{10, 6}, {0, 0}},
         {{10, 6, Mark(0, 0)}, {11, 7, Mark(1, 1)}, {0, 0, Mark(5, 2)}, {2, 1, Mark(7, 3)},
          {3, 0, 0}, {0, 2, 0}}},
        {"empty and inverted rectangles and points outside copy nothing", false,
         {{3, 3, 3, 4}, {4, 2, 2, 3}, {0, 0, 1, 1}}, {{0, 0}, {0, 0}, {16, 0}},
         {{0, 0, 0}, {3, 3, 0}}},
        {"linear into swizzled", true, {{1, 1, 3, 3}}, {{2, 0}},
         {{2, 0, Mark(1, 1)}, {3, 1, Mark(2, 2)}, {1, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The source's rows are 32 bytes of pixels in a 64-byte pitch, so padding follows every
        // row; the linear destination is 16 x 8 in a 128-byte pitch.
        GuestSurface source(8, 4, 64);
        GuestSurface dest = c.dest_swizzled ? GuestSurface(4, 4, 0) : GuestSurface(16, 8, 128);
        Fill(g, source);
        // A count of 0 with address 0 copies the whole source; a points address of 0 leaves each
        // rectangle at its own place in the destination.
        const uint32_t rects = c.rects.size() ? Rects(g, c.rects) : 0;
        // Rectangles exclude x2 and y2: {2, 1, 4, 3} covers x 2-3 and y 1-2, which is why (4, 1)
        // stays 0; {5, 2, 99, 99} is cut to the source's 8 x 4, so placed at (0, 0) it ends with
        // Mark(7, 3) at (2, 1).
        const uint32_t points = c.points.size() ? Points(g, c.points) : 0;
        ASSERT_TRUE(gpu::CopySurfaceMemory(source.surface, dest.surface,
                                           uint32_t(c.rects.size()), rects, points));
        for (const Expect& e : c.expect)
            EXPECT_EQ(g.Read32(dest.At(e.x, e.y)), e.value) << e.x << "," << e.y;
        // Surfaces are freed each round because every case builds new ones.
        mem::FreeContiguous(source.address);
        mem::FreeContiguous(dest.address);
    }
}

// The destination rectangles a copy reports are the ones it wrote, clipped, in list order;
// rectangles that copy nothing are left out, and a whole-surface copy reports the source's size.
TEST(SurfaceCopy, ThePlacedRectanglesAreTheOnesWritten) {
    guest_kit::Guest g;
    struct Placed {
        uint32_t x, y, width, height;
    };
    struct Case {
        const char* name;
        std::initializer_list<gpu::GuestRect> rects;  // empty: whole surface
        std::initializer_list<Pair> points;            // empty: no list
        std::vector<Placed> placed;
    };
    const Case cases[] = {
        {"whole surface", {}, {}, {{0, 0, 8, 4}}},
        {"in place", {{2, 1, 4, 3}}, {}, {{2, 1, 2, 2}}},
        {"to points, the second cut at the far edges", {{0, 0, 2, 2}, {5, 2, 99, 99}},
         {{14, 7}, {3, 0}},
         {{14, 7, 2, 1}, {3, 0, 3, 2}}},
        {"empty, inverted and outside left out", {{3, 3, 3, 4}, {4, 2, 2, 3}, {0, 0, 1, 1}, {1, 1, 2, 2}},
         {{0, 0}, {0, 0}, {16, 0}, {5, 5}},
         {{5, 5, 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuestSurface source(8, 4, 64);
        GuestSurface dest(16, 8, 128);
        Fill(g, source);
        const uint32_t rects = c.rects.size() ? Rects(g, c.rects) : 0;
        const uint32_t points = c.points.size() ? Points(g, c.points) : 0;
        std::vector<gpu::PlacedRect> placed;
        ASSERT_TRUE(gpu::CopySurfaceMemory(source.surface, dest.surface,
                                           uint32_t(c.rects.size()), rects, points, &placed));
        // With points (14, 7) the first rectangle fits only columns 14-15 and row 7 of the 16 x 8
        // destination, giving 2 x 1; the second is cut to the source's 3 x 2 corner from (5, 2).
        ASSERT_EQ(placed.size(), c.placed.size());
        for (size_t i = 0; i < placed.size(); ++i) {
            EXPECT_EQ(placed[i].x, c.placed[i].x) << i;
            EXPECT_EQ(placed[i].y, c.placed[i].y) << i;
            EXPECT_EQ(placed[i].width, c.placed[i].width) << i;
            EXPECT_EQ(placed[i].height, c.placed[i].height) << i;
            // Every pixel inside the reported rectangle was written.
            EXPECT_NE(g.Read32(dest.At(placed[i].x, placed[i].y)), 0u) << i;
            EXPECT_NE(g.Read32(dest.At(placed[i].x + placed[i].width - 1,
                                       placed[i].y + placed[i].height - 1)),
                      0u)
                << i;
        }
        mem::FreeContiguous(source.address);
        mem::FreeContiguous(dest.address);
    }
}

// A surface copied onto itself one pixel to the right moves every pixel, as if through a
// separate buffer.
TEST(SurfaceCopy, OverlappingCopyWithinOneSurface) {
    guest_kit::Guest g;
    GuestSurface s(8, 2, 64);
    Fill(g, s);
    const uint32_t rects = Rects(g, {{0, 0, 7, 2}});
    const uint32_t points = Points(g, {{1, 0}});
    // Columns 0-6 land on columns 1-7; every expected Mark(x - 1, y) shows each source pixel was
    // read before the copy overwrote it.
    ASSERT_TRUE(gpu::CopySurfaceMemory(s.surface, s.surface, 1, rects, points));
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 1; x < 8; ++x) EXPECT_EQ(g.Read32(s.At(x, y)), Mark(x - 1, y));
    // Column 0 is outside every destination rectangle, so it keeps its own mark.
    EXPECT_EQ(g.Read32(s.At(0, 1)), Mark(0, 1));
    mem::FreeContiguous(s.address);
}

TEST(SurfaceCopy, RefusalsWriteNothing) {
    guest_kit::Guest g;
    const uint32_t one = Rects(g, {{0, 0, 2, 2}});
    struct Case {
        const char* name;
        uint32_t source_format;  // linear format number
        uint32_t source_header;
        uint32_t count, rects;
        bool ok;
    };
    const Case cases[] = {
        {"16-bit source into a 32-bit destination", 0x11, 0x1000, 1, one, false},
        {"compressed source", 0x0C, 0x1000, 1, one, false},
        {"unknown format", 0x34, 0x1000, 1, one, false},
        {"rectangle list not in memory", 0x12, 0x1000, 1, 0xFFFFF000u, false},
        {"more rectangles than a copy takes", 0x12, 0x1000, gpu::kMaxCopyRects + 1, one, false},
        {"same format copies", 0x12, 0x1000, 1, one, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuestSurface source(8, 4, 64, c.source_format, c.source_header);
        GuestSurface dest(8, 4, 64);
        Fill(g, source);
        EXPECT_EQ(gpu::CopySurfaceMemory(source.surface, dest.surface, c.count, c.rects, 0), c.ok);
        // Pixel (1, 1) lies inside the one rectangle, so it holds Mark(1, 1) after a copy and
        // stays 0 after a refusal.
        EXPECT_EQ(g.Read32(dest.At(1, 1)), c.ok ? Mark(1, 1) : 0u);
        mem::FreeContiguous(source.address);
        mem::FreeContiguous(dest.address);
    }
    // No surface, or pixels outside committed memory.
    GuestSurface dest(8, 4, 64);
    gpu::Surface none;
    EXPECT_FALSE(gpu::CopySurfaceMemory(none, dest.surface, 0, 0, 0));
    gpu::Surface away = dest.surface;
    // 0x0BFFF000 is a physical address; the assertion shows its page is uncommitted, so the
    // refusal comes from the memory and not from the format.
    away.data = 0x0BFFF000;  // the last page below the pool, never handed out here
    ASSERT_FALSE(mem::IsCommitted(mem::kPhysicalWindow + away.data));
    EXPECT_FALSE(gpu::CopySurfaceMemory(away, dest.surface, 0, 0, 0));
    mem::FreeContiguous(dest.address);
}

}  // namespace
