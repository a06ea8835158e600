// Draws and clears recorded by the backend, read back and compared with pictures computed here:
// clears and pre-transformed triangles at exact pixels, clears of each aspect and area among
// draws, fixed-function triangles, the batching of like draws (same picture with and without
// it), the draws that never join a run, the run's vertex cap, occlusion reports written into
// guest memory after a present, the draw that copies one depth buffer into another, and the
// lines a frame capture writes for draws.
#include "tests/runtime/vulkan/vulkan_fixture.h"
#include "tests/runtime/vulkan/vulkan_guest.h"
#include "tests/runtime/vulkan/vulkan_sample_kit.h"

#include "core/gpu/draws/draw_facts.h"
#include "core/gpu/hlsl/shading.h"
#include "core/gpu/records/methods.h"
#include "core/mem/mem.h"
#include "runtime/vulkan/capture/vulkan_capture.h"

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>

namespace vulkan_test {
namespace {

// Monotonic clock reads on one thread while counting (the clock_gettime below).
std::atomic<bool> g_counting{false};
pthread_t g_counting_thread{};
std::atomic<int> g_clock_reads{0};

}  // namespace
}  // namespace vulkan_test

// Every clock_gettime of the program comes here first (the C library's is the next one): the
// draw test counts the monotonic reads of its own thread.
extern "C" int clock_gettime(clockid_t clock, struct timespec* time) {
    using Real = int (*)(clockid_t, struct timespec*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "clock_gettime"));
    if (clock == CLOCK_MONOTONIC && vulkan_test::g_counting.load(std::memory_order_relaxed) &&
        pthread_equal(pthread_self(), vulkan_test::g_counting_thread))
        ++vulkan_test::g_clock_reads;
    return real(clock, time);
}

namespace vulkan_test {
namespace {

constexpr uint32_t kFvfScreenDiffuse = 0x004 | 0x040;  // XYZRHW, diffuse
constexpr uint32_t kFvfWorldDiffuse = 0x002 | 0x040;   // XYZ, diffuse
constexpr uint32_t kPoints = 1, kTriangles = 5, kTriangleStrip = 6, kTriangleFan = 7;
constexpr uint32_t kPixelCountEnable = 0x17CC;

struct ScreenVertex {
    float x, y, z, rhw;
    uint32_t colour;  // 0xAARRGGBB
};
struct WorldVertex {
    float x, y, z;
    uint32_t colour;
};

// Guest memory for vertex buffers and reports, apart from the surfaces' blocks.
uint32_t g_next_block = 0x84000000;

// A vertex-buffer resource in guest memory holding these bytes; returns the header's address.
uint32_t GuestBuffer(const void* bytes, size_t size) {
    const uint32_t block = g_next_block;
    g_next_block += uint32_t((0x1000 + size + 0xFFFF) & ~size_t(0xFFFF));
    EXPECT_TRUE(mem::Commit(block, uint32_t(0x1000 + size)));
    const uint32_t words[5] = {1, block + 0x1000 - mem::kPhysicalWindow, 0, 0, 0};
    std::memcpy(mem::Base() + block, words, sizeof words);
    if (bytes != nullptr) std::memcpy(mem::Base() + block + 0x1000, bytes, size);
    return block;
}

template <class Vertex>
uint32_t GuestVertices(const std::vector<Vertex>& vertices) {
    return GuestBuffer(vertices.data(), vertices.size() * sizeof(Vertex));
}

// Two triangles covering [x0, x1) x [y0, y1) exactly.
void AddRect(std::vector<ScreenVertex>& v, float x0, float y0, float x1, float y1, uint32_t c) {
    v.push_back({x0, y0, 0.5f, 1, c});
    v.push_back({x1, y0, 0.5f, 1, c});
    v.push_back({x0, y1, 0.5f, 1, c});
    v.push_back({x1, y0, 0.5f, 1, c});
    v.push_back({x1, y1, 0.5f, 1, c});
    v.push_back({x0, y1, 0.5f, 1, c});
}

// The state of a draw into the surface: pre-transformed vertices with a diffuse colour from
// stream 0, no depth, every colour channel written.
std::unique_ptr<gpu::State> ScreenState(const GuestSurface& s, uint32_t vertices) {
    auto state = std::make_unique<gpu::State>();
    state->render_target = s.surface;
    state->viewport = {0, 0, s.width, s.height, 0, 1};
    state->vertex_shader_handle = kFvfScreenDiffuse;
    state->streams[0] = {vertices, sizeof(ScreenVertex), 0};
    state->methods[gpu::method::kColourMask / 4] = 0x01010101;
    return state;
}

// The same guest memory as a linear D24S8 depth surface.
gpu::Surface AsDepth(const GuestSurface& s) {
    gpu::Surface d = s.surface;
    d.format = (2u << 4) | (0x2Eu << 8);
    return d;
}

// A depth copy as the game draws it: `from`'s memory bound as the texture of stage 0 (read
// through its colour format), drawn over the whole of a colour surface on `to`'s memory.
// Before it, `from`'s depth target holds 0.25 in its left half and 0.75 in its right half and
// `to`'s holds 1.
std::unique_ptr<gpu::State> DepthCopyDraw(VulkanBackendProbe& b, const GuestSurface& from,
                                          const GuestSurface& to, uint32_t vertices) {
    auto state = ScreenState(to, vertices);
    state->depth_target = AsDepth(from);
    const int32_t left[4] = {0, 0, 32, 32}, right[4] = {32, 0, 64, 32};
    b.Clear(*state, 1, reinterpret_cast<const uint8_t*>(left), 1, 0, 0.25f, 0);
    b.Clear(*state, 1, reinterpret_cast<const uint8_t*>(right), 1, 0, 0.75f, 0);
    state->depth_target = AsDepth(to);
    b.Clear(*state, 0, nullptr, 1, 0, 1, 0);
    state->depth_target = {};
    state->textures[0] = from.header;
    return state;
}

// The CPU's picture: pixels whose centre lies inside a triangle take its colour. Vertices are
// chosen so that no centre lies on an edge, which the reference checks.
struct Reference {
    uint32_t width, height;
    std::vector<uint32_t> pixels;
    Reference(uint32_t w, uint32_t h) : width(w), height(h), pixels(size_t(w) * h, 0) {}
    void Fill(int x0, int y0, int x1, int y1, uint32_t c) {
        for (int y = std::max(0, y0); y < std::min<int>(height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min<int>(width, x1); ++x) pixels[y * width + x] = c;
    }
    void Triangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) {
        auto edge = [](double ax, double ay, double bx, double by, double px, double py) {
            return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
        };
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                const double px = x + 0.5, py = y + 0.5;
                const double e0 = edge(a.x, a.y, b.x, b.y, px, py);
                const double e1 = edge(b.x, b.y, c.x, c.y, px, py);
                const double e2 = edge(c.x, c.y, a.x, a.y, px, py);
                ASSERT_TRUE(e0 != 0 && e1 != 0 && e2 != 0) << "a centre on an edge: " << x << "," << y;
                if ((e0 > 0 && e1 > 0 && e2 > 0) || (e0 < 0 && e1 < 0 && e2 < 0))
                    pixels[y * width + x] = a.colour;
            }
        }
    }
};

// The number of pixels that differ, with the first few named.
int Differences(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want, uint32_t width) {
    if (got.size() != want.size()) {
        ADD_FAILURE() << "picture of " << got.size() << " pixels, wanted " << want.size();
        return -1;
    }
    int wrong = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i] && wrong++ < 5)
            ADD_FAILURE() << "pixel " << i % width << "," << i / width << " is " << std::hex
                          << got[i] << ", wanted " << want[i];
    }
    return wrong;
}

class Draws : public Vulkan {
protected:
    VulkanBackendProbe& StartWith(uint32_t percent, uint32_t samples) {
        app::Settings settings;
        settings.display_mode = 2;  // windowed 640 x 480: the render scale is the percent
        settings.width = kWidth;
        settings.height = kHeight;
        settings.render_percent = percent;
        settings.samples = samples;
        app::SetForTest(settings);
        return Start();
    }
};

TEST_F(Draws, ClearsAndTrianglesMatchTheCpuPicture) {
    VulkanBackendProbe& b = StartWith(100, 1);
    const GuestSurface s = MakeSurface(64, 48);
    const std::vector<ScreenVertex> triangles = {
        {3.3f, 2.1f, 0.5f, 1, 0xFF00FF00},   {40.7f, 9.6f, 0.5f, 1, 0xFF00FF00},
        {12.2f, 30.45f, 0.5f, 1, 0xFF00FF00}, {50.15f, 20.3f, 0.5f, 1, 0xFFFF0000},
        {61.9f, 44.7f, 0.5f, 1, 0xFFFF0000},  {30.6f, 46.2f, 0.5f, 1, 0xFFFF0000},
    };
    auto state = ScreenState(s, GuestVertices(triangles));
    Reference want(64, 48);

    // Without rectangles the viewport is cleared, not the whole target.
    state->viewport = {4, 2, 50, 40, 0, 1};
    b.Clear(*state, 0, nullptr, 0xF0, 0xFF102030, 1, 0);
    want.Fill(4, 2, 54, 42, 0xFF102030);
    state->viewport = {0, 0, 64, 48, 0, 1};
    // Rectangles: one past the edge is clamped, an empty one is dropped.
    const int32_t rects[3][4] = {{40, 30, 80, 60}, {10, 10, 10, 20}, {0, 0, 3, 5}};
    b.Clear(*state, 3, reinterpret_cast<const uint8_t*>(rects), 0xF0, 0xFF804020, 1, 0);
    want.Fill(40, 30, 64, 48, 0xFF804020);
    want.Fill(0, 0, 3, 5, 0xFF804020);
    // A clear that names no target does nothing.
    b.Clear(*state, 0, nullptr, 0, 0xFFFFFFFF, 1, 0);

    b.Draw(*state, kTriangles, 0, 6, nullptr);
    want.Triangle(triangles[0], triangles[1], triangles[2]);
    want.Triangle(triangles[3], triangles[4], triangles[5]);
    EXPECT_EQ(Differences(TargetPicture(b, s), want.pixels, 64), 0);
    EXPECT_EQ(b.counts.slow, 1u);
}

// Each clear lands on its own area and aspects only, and in its place among the draws: a clear
// of the whole target before anything is drawn in its pass (made as the pass opens), one of a
// part of it, one after draws in a pass still open (colour only, no depth bound: the draws and
// the clear share the pass), each of colour, depth or stencil alone and all three. The target
// starts cleared, a square is drawn, the clear comes, and a second square is drawn after it.
void ExpectClearsOnTheirAreaAndAspectsInOrder(VulkanBackendProbe& b) {
    constexpr uint32_t kWidthPx = 64, kHeightPx = 48;
    constexpr uint32_t kOld = 0xFF203040, kNew = 0xFF80C000, kBefore = 0xFFFF0000,
                       kAfter = 0xFF0000FF;
    constexpr float kOldDepth = 0.5f, kNewDepth = 0.25f;
    constexpr uint32_t kOldStencil = 0x33, kNewStencil = 0xA5;
    struct Case {
        const char* name;
        bool depth_bound;  // the draws go to colour and depth (else colour alone)
        uint32_t flags;    // 0xF0 colour, 1 depth, 2 stencil
        int32_t rect[4];   // all zero: the viewport's, which is the whole target
    };
    const Case cases[] = {
        {"whole colour, new pass", true, 0xF0, {}},
        {"whole colour, after draws in the open pass", false, 0xF0, {}},
        {"part of the colour, new pass", true, 0xF0, {8, 6, 40, 30}},
        {"part of the colour, after draws in the open pass", false, 0xF0, {8, 6, 40, 30}},
        {"whole depth alone", true, 1, {}},
        {"whole stencil alone", true, 2, {}},
        {"part of depth and stencil", true, 3, {20, 10, 64, 48}},
        {"whole colour, depth and stencil", true, 0xF3, {}},
        {"part of colour, depth and stencil", true, 0xF3, {0, 0, 33, 17}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GuestSurface s = MakeSurface(kWidthPx, kHeightPx);
        const GuestSurface d = MakeSurface(kWidthPx, kHeightPx);
        std::vector<ScreenVertex> squares;
        AddRect(squares, 4, 4, 28, 20, kBefore);
        AddRect(squares, 30, 24, 50, 44, kAfter);
        auto state = ScreenState(s, GuestVertices(squares));
        state->depth_target = AsDepth(d);
        b.Clear(*state, 0, nullptr, 0xF3, kOld, kOldDepth, kOldStencil);
        if (c.depth_bound) {
            // Depth bound for the draws, tested always and never written.
            state->render_states[143] = 1;
            state->methods[gpu::method::kDepthTestEnable / 4] = 1;
            state->methods[gpu::method::kDepthFunction / 4] = 0x207;
        }
        b.Draw(*state, kTriangles, 0, 6, nullptr);
        const bool whole = c.rect[2] == 0;
        b.Clear(*state, whole ? 0 : 1, whole ? nullptr : reinterpret_cast<const uint8_t*>(c.rect),
                c.flags, kNew, kNewDepth, kNewStencil);
        b.Draw(*state, kTriangles, 6, 6, nullptr);

        const int32_t x0 = whole ? 0 : c.rect[0], y0 = whole ? 0 : c.rect[1];
        const int32_t x1 = whole ? int32_t(kWidthPx) : c.rect[2];
        const int32_t y1 = whole ? int32_t(kHeightPx) : c.rect[3];
        Reference colour(kWidthPx, kHeightPx);
        colour.Fill(0, 0, kWidthPx, kHeightPx, kOld);
        colour.Fill(4, 4, 28, 20, kBefore);
        if (c.flags & 0xF0) colour.Fill(x0, y0, x1, y1, kNew);
        colour.Fill(30, 24, 50, 44, kAfter);
        EXPECT_EQ(Differences(TargetPicture(b, s), colour.pixels, kWidthPx), 0);

        gpu::Target* depth = b.EnsureTarget(AsDepth(d), true);
        ASSERT_NE(depth, nullptr);
        b.ResolveSamples(*depth);
        const DepthStencil got = ReadDepthStencil(b, *depth->image);
        ASSERT_EQ(got.depth.size(), size_t(kWidthPx) * kHeightPx);
        ASSERT_EQ(got.stencil.size(), size_t(kWidthPx) * kHeightPx);
        int wrong = 0;
        for (uint32_t y = 0; y < kHeightPx; ++y) {
            for (uint32_t x = 0; x < kWidthPx; ++x) {
                const bool inside = int32_t(x) >= x0 && int32_t(x) < x1 && int32_t(y) >= y0 &&
                                    int32_t(y) < y1;
                const float z = inside && (c.flags & 1) ? kNewDepth : kOldDepth;
                const uint32_t stencil = inside && (c.flags & 2) ? kNewStencil : kOldStencil;
                const size_t i = size_t(y) * kWidthPx + x;
                const double units = double(z) * 16777215.0;
                if ((std::abs(double(got.depth[i]) - units) > 1.5 ||
                     got.stencil[i] != stencil) &&
                    wrong++ < 5)
                    ADD_FAILURE() << "at " << x << "," << y << " depth " << got.depth[i]
                                  << " (wanted " << units << "), stencil "
                                  << int(got.stencil[i]) << " (wanted " << stencil << ")";
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(Draws, ClearsLandOnTheirAreaAndAspectsInOrderWithTheDraws) {
    ExpectClearsOnTheirAreaAndAspectsInOrder(StartWith(100, 1));
}

TEST_F(Draws, MultisampledClearsLandOnTheirAreaAndAspectsInOrderWithTheDraws) {
    ExpectClearsOnTheirAreaAndAspectsInOrder(StartWith(100, 4));
}

TEST_F(Draws, FixedFunctionTrianglesGoThroughTheTransform) {
    VulkanBackendProbe& b = StartWith(100, 1);
    const GuestSurface s = MakeSurface(64, 48);
    // Identity world, view and projection: x and y in -1..1 cover the viewport.
    const std::vector<WorldVertex> vertices = {
        {-0.9f, 0.8f, 0.5f, 0xFF0000FF}, {0.7f, 0.9f, 0.5f, 0xFF0000FF}, {-0.3f, -0.85f, 0.5f, 0xFF0000FF}};
    auto state = ScreenState(s, GuestVertices(vertices));
    state->vertex_shader_handle = kFvfWorldDiffuse;
    state->streams[0].stride = sizeof(WorldVertex);
    for (uint32_t m : {gpu::kTransformView, gpu::kTransformProjection, gpu::kTransformWorld0}) {
        for (int i = 0; i < 4; ++i) state->transforms[m][i * 5] = 1;
    }
    b.Draw(*state, kTriangles, 0, 3, nullptr);
    // Guest screen position: x' = (x + 1) x 32, y' = (1 - y) x 24.
    Reference want(64, 48);
    auto screen = [](const WorldVertex& v) {
        return ScreenVertex{(v.x + 1) * 32, (1 - v.y) * 24, 0.5f, 1, v.colour};
    };
    want.Triangle(screen(vertices[0]), screen(vertices[1]), screen(vertices[2]));
    EXPECT_EQ(Differences(TargetPicture(b, s), want.pixels, 64), 0);
    EXPECT_EQ(gpu::SkippedDraws("shaders") + gpu::SkippedDraws("pipeline"), 0u);
}

// With no colour surface, a draw with depth on renders into the depth target alone, at the
// depth target's scale; a depth target of another size than the colour target is left out.
TEST_F(Draws, DepthTargetsAloneAndOfAnotherSize) {
    VulkanBackendProbe& b = StartWith(200, 1);
    const GuestSurface colour = MakeSurface(32, 32);
    auto depth_surface = [](const GuestSurface& s) {
        gpu::Surface d = s.surface;
        d.format = (2u << 4) | (0x2Eu << 8);  // 2D, linear D24S8
        return d;
    };
    const gpu::Surface depth = depth_surface(MakeSurface(32, 32));
    const gpu::Surface small_depth = depth_surface(MakeSurface(16, 16));
    std::vector<ScreenVertex> vertices;
    AddRect(vertices, 4, 4, 12, 10, 0xFFFFFFFF);
    for (ScreenVertex& v : vertices) v.z = 0.25f;
    auto state = ScreenState(colour, GuestVertices(vertices));
    state->render_target = {};
    state->depth_target = depth;
    state->render_states[143] = 1;
    state->methods[gpu::method::kDepthTestEnable / 4] = 1;
    state->methods[gpu::method::kDepthWriteEnable / 4] = 1;
    state->methods[gpu::method::kDepthFunction / 4] = 0x207;
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    EXPECT_EQ(b.bound_colour, nullptr);
    ASSERT_NE(b.bound_depth, nullptr);
    gpu::Target& t = *b.bound_depth;
    ASSERT_EQ(t.host_width, 64u);
    if (b.depth_format == VK_FORMAT_D32_SFLOAT_S8_UINT || b.depth_format == VK_FORMAT_D32_SFLOAT) {
        const std::vector<uint8_t> bytes =
            ReadBack(b, *t.image, 0, 0, {64, 64, 1}, 64 * 64 * 4, VK_IMAGE_ASPECT_DEPTH_BIT);
        ASSERT_EQ(bytes.size(), 64u * 64u * 4u);
        int wrong = 0;
        for (uint32_t y = 0; y < 64; ++y) {
            for (uint32_t x = 0; x < 64; ++x) {
                float z;
                std::memcpy(&z, &bytes[(y * 64 + x) * 4], 4);
                const bool inside = x >= 8 && x < 24 && y >= 8 && y < 20;
                if (z != (inside ? 0.25f : 1.0f) && wrong++ < 5)
                    ADD_FAILURE() << "depth at " << x << "," << y << " is " << z;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    // Colour bound again, with a depth target of half its size: the depth target is dropped.
    state->render_target = colour.surface;
    state->depth_target = small_depth;
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    EXPECT_NE(b.bound_colour, nullptr);
    EXPECT_EQ(b.bound_depth, nullptr);
    Reference want(64, 64);
    want.Fill(8, 8, 24, 20, 0xFFFFFFFF);
    EXPECT_EQ(Differences(TargetPicture(b, colour), want.pixels, 64), 0);
}

// The scissor is the guest viewport at the target's scale, cut by the first scissor rectangle
// and clamped to the image; a guest width of 0 takes the target at scale 1 instead of dividing
// by it.
TEST_F(Draws, ScissorsAtTheTargetsScale) {
    VulkanBackendProbe& b = StartWith(200, 1);
    const GuestSurface s = MakeSurface(32, 32);
    auto state = ScreenState(s, 0);
    ASSERT_TRUE(b.BindTargets(*state));
    const struct {
        const char* name;
        gpu::Viewport viewport;
        uint32_t scissors;
        gpu::Rect rect;
        uint32_t guest_width;
        VkRect2D want;
    } cases[] = {
        {"viewport", {2, 3, 10, 20, 0, 1}, 0, {}, 32, {{4, 6}, {20, 40}}},
        {"cut by a scissor", {2, 3, 10, 20, 0, 1}, 1, {5, 0, 40, 10}, 32, {{10, 6}, {14, 14}}},
        {"past the image", {20, 20, 100, 100, 0, 1}, 0, {}, 32, {{40, 40}, {24, 24}}},
        {"scissor outside", {0, 0, 32, 32, 0, 1}, 1, {40, 40, 50, 50}, 32, {{64, 64}, {0, 0}}},
        {"guest width 0", {2, 3, 10, 20, 0, 1}, 0, {}, 0, {{2, 3}, {10, 20}}},
        // A guest width of 48 puts the 64-wide target at scale 4/3: 1 -> 1.33 starts at pixel 1,
        // 6 -> 8 ends at 8 and 8 -> 10.67 at 10, and 47 -> 62.67 at 62 (edges go toward zero,
        // never to the nearest pixel).
        {"fractional edges", {1, 1, 5, 7, 0, 1}, 0, {}, 48, {{1, 1}, {7, 9}}},
        {"just short of a pixel", {0, 0, 47, 47, 0, 1}, 0, {}, 48, {{0, 0}, {62, 62}}},
        // At scale 1/2 a rectangle ending at -1 ends at -0.5, left of the image: nothing is kept.
        {"negative scissor", {0, 0, 32, 32, 0, 1}, 1, {-10, -10, -1, -1}, 128, {{0, 0}, {0, 0}}},
        // A rectangle from -3 cuts nothing; its end 5 at scale 2 is pixel 10.
        {"scissor from the left", {0, 0, 32, 32, 0, 1}, 1, {-3, -3, 5, 7}, 32, {{0, 0}, {10, 14}}},
        {"huge viewport", {0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 1}, 0, {}, 32, {{0, 0}, {64, 64}}},
        {"viewport far right", {4000000000u, 7, 10, 10, 0, 1}, 0, {}, 32, {{64, 14}, {0, 20}}},
        {"widest scissor", {1, 2, 30, 30, 0, 1}, 1, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
         32, {{2, 4}, {60, 60}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state->viewport = c.viewport;
        state->scissors.count = c.scissors;
        state->scissors.rects[0] = c.rect;
        b.SetViewportScissor(*state, c.guest_width);
        EXPECT_EQ(b.scissor_set.offset.x, c.want.offset.x);
        EXPECT_EQ(b.scissor_set.offset.y, c.want.offset.y);
        EXPECT_EQ(b.scissor_set.extent.width, c.want.extent.width);
        EXPECT_EQ(b.scissor_set.extent.height, c.want.extent.height);
        EXPECT_EQ(b.viewport_set.y, 64.0f);
        EXPECT_EQ(b.viewport_set.height, -64.0f);
    }
}

// About a thousand small list draws (every third one indexed), each its own colour in its
// vertices, drawn once with the renderer told that nothing changed between them and once told
// that everything did.
TEST_F(Draws, BatchedDrawsMakeTheSamePictureAsSingleOnes) {
    VulkanBackendProbe& b = StartWith(100, 1);
    std::vector<ScreenVertex> vertices;
    constexpr uint32_t kDraws = 1000;
    for (uint32_t i = 0; i < kDraws; ++i) {
        const float x = float(i % 40) * 3, y = float(i / 40) * 3;
        AddRect(vertices, x + 0.25f, y + 0.5f, x + 2.75f, y + 2.5f, 0xFF000000 | (i * 2654435761u >> 8));
    }
    const uint32_t buffer = GuestVertices(vertices);
    const uint16_t quad[6] = {0, 1, 2, 3, 4, 5};
    std::vector<uint32_t> pictures[2];
    for (int batched = 0; batched < 2; ++batched) {
        SCOPED_TRACE(batched ? "batched" : "single");
        const GuestSurface s = MakeSurface(120, 76);
        auto state = ScreenState(s, buffer);
        const gpu::VulkanBackendProbe::DrawCounts before = b.counts;
        std::vector<uint16_t> indices(6);
        for (uint32_t i = 0; i < kDraws; ++i) {
            b.Changed(!(batched && i > 0));
            if (i % 3 == 2) {
                for (int k = 0; k < 6; ++k) indices[k] = uint16_t(quad[k] + i * 6);
                b.Draw(*state, kTriangles, 0, 6, reinterpret_cast<const uint8_t*>(indices.data()));
            } else {
                b.Draw(*state, kTriangles, i * 6, 6, nullptr);
            }
        }
        pictures[batched] = TargetPicture(b, s);
        const uint64_t slow = b.counts.slow - before.slow, joined = b.counts.joined - before.joined;
        const uint64_t runs = b.counts.runs - before.runs;
        if (batched) {
            EXPECT_EQ(slow, 1u);
            EXPECT_EQ(joined, kDraws - 1);
            EXPECT_EQ(runs, 1u);
        } else {
            EXPECT_EQ(slow, kDraws);
            EXPECT_EQ(joined, 0u);
            EXPECT_EQ(runs, 0u);
        }
    }
    ASSERT_FALSE(pictures[0].empty());
    EXPECT_EQ(Differences(pictures[1], pictures[0], 120), 0);
}

TEST_F(Draws, TwoIdenticalDrawsBecomeOneIndexedDraw) {
    VulkanBackendProbe& b = StartWith(100, 1);
    const GuestSurface s = MakeSurface(32, 32);
    std::vector<ScreenVertex> vertices;
    AddRect(vertices, 2, 2, 10, 10, 0xFFFF00FF);
    auto state = ScreenState(s, GuestVertices(vertices));
    b.Draw(*state, kTriangles, 0, 6, nullptr);  // the kept draw
    b.Changed(false);
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    b.Changed(false);
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    EXPECT_EQ(b.run.draws, 2u);
    EXPECT_EQ(b.run.vertices, 12u);
    const std::vector<uint32_t> indices(b.run.indices.begin(), b.run.indices.end());
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    b.FlushRun();
    ASSERT_EQ(b.kept_runs.size(), 1u);
    EXPECT_EQ(b.kept_runs[0].first_draw, 2u);
    EXPECT_EQ(b.kept_runs[0].last_draw, 3u);
    EXPECT_EQ(b.kept_runs[0].index_count, 12u);
    Reference want(32, 32);
    want.Fill(2, 2, 10, 10, 0xFFFF00FF);
    EXPECT_EQ(Differences(TargetPicture(b, s), want.pixels, 32), 0);
}

// A replay pass of frame generation re-issues each run kept from the frame with one draw, and
// the draws it covers return at once.
TEST_F(Draws, AReplayPassReissuesKeptRuns) {
    VulkanBackendProbe& b = StartWith(100, 1);
    const GuestSurface s = MakeSurface(32, 32);
    std::vector<ScreenVertex> vertices;
    for (uint32_t i = 0; i < 4; ++i) AddRect(vertices, float(i * 8), 0, float(i * 8 + 6), 6, 0xFF204080u + i);
    auto state = ScreenState(s, GuestVertices(vertices));
    auto frame = [&] {
        for (uint32_t i = 0; i < 4; ++i) {
            b.Changed(i == 0);
            b.Draw(*state, kTriangles, i * 6, 6, nullptr);
        }
        b.FlushRun();
    };
    frame();
    ASSERT_EQ(b.kept_runs.size(), 1u);
    const std::vector<uint32_t> real = TargetPicture(b, s);  // a submission: the kept runs are gone
    EXPECT_TRUE(b.kept_runs.empty());
    b.Present(s.surface);  // the next frame's draws count from 1 again
    frame();
    ASSERT_EQ(b.kept_runs.size(), 1u);
    b.Clear(*state, 0, nullptr, 0xF0, 0, 1, 0);
    const gpu::VulkanBackendProbe::DrawCounts before = b.counts;
    b.Replaying(true);
    frame();
    b.Replaying(false);
    EXPECT_EQ(b.counts.replayed - before.replayed, 1u);
    EXPECT_EQ(b.counts.draws - before.draws, 2u);  // the first, and the one the run starts at
    EXPECT_EQ(b.counts.joined - before.joined, 0u);
    EXPECT_EQ(b.kept_runs.size(), 1u);  // a replay keeps no runs of its own
    EXPECT_EQ(Differences(TargetPicture(b, s), real, 32), 0);
}

// A replay pass samples a texture as the frame's draws did where a later draw decoded its image
// again in place: draw 1 and the kept run of draws 2-3 sample one texture unsigned, draw 4 the
// same texels through another header with signed colours, which decodes the one image again.
// The replayed draw 1 must not take its stage textures kept from the frame for what the image
// holds now: it decodes the image back before it and the run sample it.
TEST_F(Draws, AReplayPassSamplesATextureAsTheFrameDidAfterALaterDrawDecodedItAgain) {
    constexpr uint32_t kColour = 0xFF6D955D, kA8R8G8B8 = 0x06, kColourSignAll = 0xF0000000;
    constexpr uint32_t kFvfScreenTextured = 0x004 | 0x100;  // XYZRHW, one set: diffuse white
    constexpr uint32_t kSide = 16, kStrip = 4;
    struct TexturedVertex {
        float x, y, z, rhw, u, v;
    };
    VulkanBackendProbe& b = StartWith(100, 1);
    const GuestSurface s = MakeSurface(kSide, kSide);
    const GuestTexture texture = MakeTexture(FormatWord(kA8R8G8B8, 1, 1), 0, 0x100);
    for (uint32_t i = 0; i < 4; ++i) std::memcpy(texture.Texels() + 4 * i, &kColour, 4);
    const GuestTexture other = MakeTexture(0, 0, 0);
    std::memcpy(mem::Base() + other.header, mem::Base() + texture.header, 20);
    std::vector<TexturedVertex> vertices;
    for (uint32_t i = 0; i < 4; ++i) {
        const float x0 = float(i * kStrip), x1 = float((i + 1) * kStrip), h = float(kSide);
        const TexturedVertex p{x0, 0, 0.5f, 1, 0, 0}, q{x1, 0, 0.5f, 1, 1, 0},
            r{x0, h, 0.5f, 1, 0, 1}, t{x1, h, 0.5f, 1, 1, 1};
        for (const TexturedVertex& v : {p, q, r, q, t, r}) vertices.push_back(v);
    }
    auto state = ScreenState(s, GuestVertices(vertices));
    state->vertex_shader_handle = kFvfScreenTextured;
    state->streams[0].stride = sizeof(TexturedVertex);
    state->texture_states[0][3] = state->texture_states[0][4] = 1;  // point sampling
    auto frame = [&] {
        for (uint32_t i = 0; i < 4; ++i) {
            state->textures[0] = i == 3 ? other.header : texture.header;
            state->texture_states[0][10] = i == 3 ? kColourSignAll : 0;
            b.Changed(i == 0 || i == 3);
            b.Draw(*state, kTriangles, i * 6, 6, nullptr);
        }
        b.FlushRun();
    };
    frame();
    (void)TargetPicture(b, s);  // a submission: the kept runs are gone
    b.Present(s.surface);
    frame();
    ASSERT_EQ(b.kept_runs.size(), 1u);
    b.Clear(*state, 0, nullptr, 0xF0, 0, 1, 0);
    const gpu::VulkanBackendProbe::DrawCounts before = b.counts;
    b.Replaying(true);
    frame();
    b.Replaying(false);
    ASSERT_EQ(b.counts.replayed - before.replayed, 1u) << "the run was not replayed";
    // The fourth strip's signed texels are not worked out here.
    EXPECT_EQ(WrongPixels(TargetPicture(b, s), kSide,
                          [&](uint32_t x, uint32_t) -> std::optional<uint32_t> {
                              if (x / kStrip == 3) return std::nullopt;
                              return kColour;
                          }),
              0);
}

// A kept draw sets its dynamic state again when one of its inputs changed since the kept draw
// before it set it: the guest's viewport or scissor, the blend colour, or the pass state set by
// a pass of its own between the draws. Each case draws a red rectangle over the whole target
// twice (slow, then kept), changes one input and the vertex colour, and draws a third time
// (kept): the picture shows where the third draw landed and with what colour.
struct KeptStateCase {
    const char* name;
    std::function<void(gpu::State&)> prepare;  // before the first draw
    uint32_t colour;                            // the third draw's vertex colour
    std::function<void(VulkanBackendProbe&, gpu::State&)> change;
    std::function<void(Reference&)> want;  // over the red of the first two draws
};

TEST_F(Draws, AKeptDrawSetsItsDynamicStateAgainWhenAnInputChanged) {
    constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kWhite = 0xFFFFFFFF;
    const auto nothing = [](gpu::State&) {};
    const KeptStateCase cases[] = {
        {"viewport", nothing, kGreen,
         [](VulkanBackendProbe&, gpu::State& st) { st.viewport = {0, 0, 8, 16, 0, 1}; },
         [&](Reference& r) { r.Fill(0, 0, 8, 16, kGreen); }},
        {"scissor", nothing, kGreen,
         [](VulkanBackendProbe&, gpu::State& st) {
             st.scissors.count = 1;
             st.scissors.rects[0] = {0, 0, 16, 8};
         },
         [&](Reference& r) { r.Fill(0, 0, 16, 8, kGreen); }},
        {"blend colour",
         [](gpu::State& st) {
             // The output is the blend colour times the vertex colour (white).
             st.methods[gpu::method::kBlendEnable / 4] = 1;
             st.methods[gpu::method::kBlendSource / 4] = 0x8001;    // constant colour
             st.methods[gpu::method::kBlendDestination / 4] = 0;   // zero
             st.methods[gpu::method::kBlendEquation / 4] = 0x8006;  // add
             st.methods[gpu::method::kBlendColour / 4] = kRed;
         },
         kWhite,
         [](VulkanBackendProbe&, gpu::State& st) {
             st.methods[gpu::method::kBlendColour / 4] = kGreen;
         },
         [&](Reference& r) { r.Fill(0, 0, 16, 16, kGreen); }},
        {"a pass's own viewport and scissor between", nothing, kGreen,
         [](VulkanBackendProbe& b, gpu::State&) {
             b.SetViewportScissor(0.0f, 0.0f, 16.0f, 16.0f, 4u, 4u);
         },
         [&](Reference& r) { r.Fill(0, 0, 16, 16, kGreen); }},
    };
    for (const KeptStateCase& c : cases) {
        SCOPED_TRACE(c.name);
        VulkanBackendProbe& b = StartWith(100, 1);
        const GuestSurface s = MakeSurface(16, 16);
        std::vector<ScreenVertex> vertices;
        AddRect(vertices, 0, 0, 16, 16, c.colour == kWhite ? kWhite : kRed);
        const uint32_t buffer = GuestVertices(vertices);
        auto state = ScreenState(s, buffer);
        c.prepare(*state);
        b.Clear(*state, 0, nullptr, 0xF0, 0xFF000000, 1, 0);
        const gpu::VulkanBackendProbe::DrawCounts before = b.counts;
        b.Changed(true);
        b.Draw(*state, kTriangles, 0, 6, nullptr);
        b.Changed(false);
        b.Draw(*state, kTriangles, 0, 6, nullptr);
        for (ScreenVertex& v : vertices) v.colour = c.colour;
        std::memcpy(mem::Base() + buffer + 0x1000, vertices.data(),
                    vertices.size() * sizeof(ScreenVertex));
        c.change(b, *state);
        b.Changed(false);
        b.Draw(*state, kTriangles, 0, 6, nullptr);
        EXPECT_EQ(b.counts.fast - before.fast, 2u);  // the second and third draws were kept
        Reference want(16, 16);
        want.Fill(0, 0, 16, 16, kRed);
        c.want(want);
        EXPECT_EQ(Differences(TargetPicture(b, s), want.pixels, 16), 0);
        backend_.reset();
    }
}

TEST_F(Draws, StripsFansAndCountedDrawsNeverJoin) {
    VulkanBackendProbe& b = StartWith(100, 1);
    const GuestSurface s = MakeSurface(32, 32);
    const std::vector<ScreenVertex> vertices = {{1, 1, 0.5f, 1, 0xFFFFFFFF}, {9, 1, 0.5f, 1, 0xFFFFFFFF},
                                                {1, 9, 0.5f, 1, 0xFFFFFFFF}, {9, 9, 0.5f, 1, 0xFFFFFFFF},
                                                {1, 1, 0.5f, 1, 0xFFFFFFFF}, {9, 1, 0.5f, 1, 0xFFFFFFFF}};
    const uint32_t buffer = GuestVertices(vertices);
    const struct {
        const char* name;
        uint32_t primitive;
        uint32_t counting;
    } cases[] = {{"strip", kTriangleStrip, 0}, {"fan", kTriangleFan, 0}, {"counted list", kTriangles, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = ScreenState(s, buffer);
        state->methods[kPixelCountEnable / 4] = c.counting;
        const gpu::VulkanBackendProbe::DrawCounts before = b.counts;
        b.Changed(true);
        b.Draw(*state, c.primitive, 0, 6, nullptr);
        for (int i = 0; i < 3; ++i) {
            b.Changed(false);
            b.Draw(*state, c.primitive, 0, 6, nullptr);
        }
        EXPECT_EQ(b.counts.fast - before.fast, 3u);  // kept, but drawn one by one
        EXPECT_EQ(b.counts.joined - before.joined, 0u);
        EXPECT_EQ(b.run.draws, 0u);
    }
    b.ClearReport();
    EXPECT_EQ(TargetPicture(b, s).size(), 32u * 32u);
}

TEST_F(Draws, ARunStopsAtItsVertexCap) {
    VulkanBackendProbe& b = StartWith(100, 1);
    const GuestSurface s = MakeSurface(16, 16);
    // 30,000 vertices of one point: triangles without area.
    const std::vector<ScreenVertex> vertices(30000, ScreenVertex{1, 1, 0.5f, 1, 0xFFFFFFFF});
    auto state = ScreenState(s, GuestVertices(vertices));
    b.Draw(*state, kTriangles, 0, 30000, nullptr);  // kept
    for (int i = 0; i < 9; ++i) {
        b.Changed(false);
        b.Draw(*state, kTriangles, 0, 30000, nullptr);
    }
    b.FlushRun();
    // 8 x 30,000 fit under 262,144; the ninth opens a run of its own.
    ASSERT_EQ(b.kept_runs.size(), 2u);
    EXPECT_EQ(b.kept_runs[0].index_count, 240000u);
    EXPECT_EQ(b.kept_runs[0].first_draw, 2u);
    EXPECT_EQ(b.kept_runs[0].last_draw, 9u);
    EXPECT_EQ(b.kept_runs[1].index_count, 30000u);
    EXPECT_EQ(b.kept_runs[1].first_draw, 10u);
    EXPECT_EQ(TargetPicture(b, s).size(), 16u * 16u);
}

// A slow draw with more than 56 MiB of the frame's upload ring used submits the frame so far
// and starts the ring again; at 56 MiB exactly it does not. An unchanged draw past the mark
// takes the slow path for it too.
TEST_F(Draws, ASlowDrawPastFiftySixMebibytesSubmitsFirst) {
    VulkanBackendProbe& b = StartWith(100, 1);
    const GuestSurface s = MakeSurface(32, 16);
    std::vector<ScreenVertex> vertices;
    AddRect(vertices, 4, 4, 12, 12, 0xFFFF0000);
    auto state = ScreenState(s, GuestVertices(vertices));
    b.Clear(*state, 0, nullptr, 0xF0, 0xFF000000, 1, 0);
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    constexpr uint64_t kMark = 56ull << 20;
    const struct {
        const char* name;
        uint64_t used;
        bool unchanged;
        bool submits;
    } cases[] = {{"at the mark", kMark, false, false},
                 {"one byte past it", kMark + 1, false, true},
                 {"an unchanged draw past it", kMark + 4096, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b.Slot().upload_used = c.used;
        const uint64_t submitted = b.timeline_value, slow = b.counts.slow;
        if (c.unchanged) b.Changed(false);
        b.Draw(*state, kTriangles, 0, 6, nullptr);
        EXPECT_EQ(b.counts.slow, slow + 1);
        EXPECT_EQ(b.timeline_value, submitted + (c.submits ? 1 : 0));
        if (c.submits) EXPECT_LT(b.Slot().upload_used, kMark / 8);
        else EXPECT_GT(b.Slot().upload_used, c.used);
    }
    Reference want(32, 16);
    want.Fill(0, 0, 32, 16, 0xFF000000);
    want.Fill(4, 4, 12, 12, 0xFFFF0000);
    EXPECT_EQ(Differences(TargetPicture(b, s), want.pixels, 32), 0);
}

// Unchanged draws of 9 MiB of vertices each join one run in the upload ring while it has room
// up to its 64 MiB end; a draw that would grow the run past it starts a run of its own outside
// the ring. Both runs' vertices are drawn (the guest moves the rectangle between the draws).
TEST_F(Draws, ARunGrowsInTheRingUpToItsEnd) {
    constexpr uint32_t kStride = 1024, kCount = 9216;  // 9 MiB a draw
    constexpr uint64_t kRing = 64ull << 20;
    const struct {
        const char* name;
        uint64_t start;  // ring bytes used before the first draw of the run
        size_t runs;
    } cases[] = {{"room for both", 30ull << 20, 1}, {"room for one", (47ull << 20) - 16, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VulkanBackendProbe& b = StartWith(100, 1);
        const GuestSurface s = MakeSurface(32, 16);
        std::vector<uint8_t> bytes(size_t(kStride) * kCount);
        const auto place = [&](float x0, uint32_t colour) {
            std::vector<ScreenVertex> rect;
            AddRect(rect, x0, 4, x0 + 8, 12, colour);
            for (uint32_t i = 0; i < kCount; ++i) {
                const ScreenVertex v = i < 6 ? rect[i] : ScreenVertex{1, 1, 0.5f, 1, 0};
                std::memcpy(&bytes[size_t(i) * kStride], &v, sizeof v);
            }
        };
        place(0, 0xFFFF0000);
        const uint32_t buffer = GuestBuffer(bytes.data(), bytes.size());
        uint8_t* guest = mem::Base() + buffer + 0x1000;
        auto state = ScreenState(s, buffer);
        state->streams[0].stride = kStride;
        b.Clear(*state, 0, nullptr, 0xF0, 0xFF000000, 1, 0);
        b.Draw(*state, kTriangles, 0, kCount, nullptr);  // slow: kept
        b.Slot().upload_used = c.start;
        b.Changed(false);
        b.Draw(*state, kTriangles, 0, kCount, nullptr);  // the run's first draw
        place(16, 0xFF00FF00);
        std::memcpy(guest, bytes.data(), bytes.size());
        b.Changed(false);
        b.Draw(*state, kTriangles, 0, kCount, nullptr);
        b.FlushRun();
        EXPECT_EQ(b.counts.fast, 2u);
        ASSERT_EQ(b.kept_runs.size(), c.runs);
        const VkBuffer ring = b.Slot().upload->buffer;
        EXPECT_EQ(b.kept_runs[0].buffers[0], ring);
        EXPECT_LE(b.kept_runs[0].offsets[0] + b.kept_runs[0].sizes[0], kRing);
        if (c.runs == 2) {
            EXPECT_NE(b.kept_runs[1].buffers[0], ring);
        }
        Reference want(32, 16);
        want.Fill(0, 0, 32, 16, 0xFF000000);
        want.Fill(0, 4, 8, 12, 0xFFFF0000);
        want.Fill(16, 4, 24, 12, 0xFF00FF00);
        EXPECT_EQ(Differences(TargetPicture(b, s), want.pixels, 32), 0);
        backend_.reset();
    }
}

// A rectangle's six vertices at stride bytes apart (at least 20), placed for the row's
// indexing: listed in order, or spread among filler vertices that the indices pick out. Filler
// vertices and the bytes past each vertex's first 20 hold what would draw elsewhere if read.
struct StridedRect {
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> indices;  // empty: drawn as a list
};
StridedRect MakeStridedRect(uint32_t stride, uint32_t count, bool indexed, float x0, float y0,
                            uint32_t colour) {
    std::vector<ScreenVertex> rect;
    AddRect(rect, x0, y0, x0 + 6, y0 + 6, colour);
    const ScreenVertex filler{63.5f, 15.5f, 0.5f, 1, 0xFFFFFFFF};
    StridedRect out;
    out.bytes.assign(size_t(stride) * count, 0xA5);
    std::vector<ScreenVertex> placed(count, rect[0]);  // the rest: triangles without area
    if (indexed) {
        // Every other vertex is filler: rect vertex k at 2k + 1.
        for (uint32_t k = 0; k < 6; ++k) {
            placed[2 * k] = filler;
            placed[2 * k + 1] = rect[k];
            out.indices.push_back(uint16_t(2 * k + 1));
        }
    } else {
        std::copy(rect.begin(), rect.end(), placed.begin());
    }
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(&out.bytes[size_t(i) * stride], &placed[i], sizeof(ScreenVertex));
    return out;
}

// Draws one after another into one command buffer, each reading its vertices and indices from
// the upload ring where they were placed, while the stride, the index width, the buffer the
// vertices are in and the pass change between them: each rectangle lands where its own
// vertices put it. Rows run in order; each draws rectangle k at its own place and colour.
TEST_F(Draws, EachDrawReadsItsOwnGeometryAcrossStrideIndexBufferAndPassChanges) {
    enum Indexing { kList, kGuestIndices, kSixteenBitIndices };
    constexpr uint64_t kMiB = 1ull << 20;
    const struct {
        const char* name;
        uint32_t stride;
        Indexing indexing;
        uint32_t vertices;   // in the vertex buffer (a list draw draws them all)
        uint64_t ring_used;  // 0: as the draw before left it; else the ring's bytes set before
        bool kept;           // the guest says nothing changed: the draw joins a run
        bool depth_copy;     // a depth copy, with a pipeline of its own, comes first
    } cases[] = {
        {"stride 20, a list", 20, kList, 6, 0, false, false},
        {"stride 32, a list", 32, kList, 6, 0, false, false},
        {"stride 32, indexed", 32, kGuestIndices, 12, 0, false, false},
        {"stride 32, 16-bit indices", 32, kSixteenBitIndices, 12, 0, false, false},
        {"stride 20, indexed", 20, kGuestIndices, 12, 0, false, false},
        {"stride 1024, 15 MiB past the ring's end", 1024, kList, 15360, 50 * kMiB, false, false},
        {"stride 1024, back in the ring", 1024, kList, 6, 0, false, false},
        {"stride 20 after a depth copy", 20, kList, 6, 0, false, true},
        {"stride 20, unchanged: a run starts", 20, kList, 6, 0, true, false},
        {"stride 20, unchanged: the run grows", 20, kList, 6, 0, true, false},
        {"stride 24 after the run", 24, kList, 6, 0, false, false},
        {"stride 24, 16-bit indices after the run's 32-bit ones", 24, kSixteenBitIndices, 12, 0,
         false, false},
        {"stride 20, indexed, after 16-bit indices", 20, kGuestIndices, 12, 0, false, false},
        {"stride 28, indexed", 28, kGuestIndices, 12, 0, false, false},
    };
    VulkanBackendProbe& b = StartWith(100, 1);
    const GuestSurface s = MakeSurface(64, 16);
    const GuestSurface from = MakeSurface(64, 32), to = MakeSurface(64, 32);
    std::vector<ScreenVertex> whole;
    AddRect(whole, 0, 0, 64, 32, 0xFFFF0000);
    const uint32_t whole_buffer = GuestVertices(whole);
    auto state = ScreenState(s, whole_buffer);
    b.Clear(*state, 0, nullptr, 0xF0, 0xFF000000, 1, 0);
    Reference want(64, 16);
    want.Fill(0, 0, 64, 16, 0xFF000000);
    std::vector<StridedRect> kept_alive;
    kept_alive.reserve(std::size(cases));
    const uint64_t submitted = b.timeline_value, runs = b.counts.runs;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(c.name);
        const float x0 = float(k % 8 * 8 + 1), y0 = float(k / 8 * 8 + 1);
        const uint32_t colour = 0xFF000000 | uint32_t(0x10204 * (k + 1) * 37 & 0xFFFFFF);
        kept_alive.push_back(MakeStridedRect(c.stride, c.vertices, c.indexing != kList, x0, y0, colour));
        const StridedRect& rect = kept_alive.back();
        want.Fill(int(x0), int(y0), int(x0) + 6, int(y0) + 6, colour);
        if (c.depth_copy) {
            auto copy = DepthCopyDraw(b, from, to, whole_buffer);
            const uint64_t copies = gpu::SkippedDraws("depth copy");
            b.Draw(*copy, kTriangles, 0, 6, nullptr);
            ASSERT_EQ(gpu::SkippedDraws("depth copy"), copies + 1);  // the copy's pass was drawn
        }
        if (c.ring_used != 0) b.Slot().upload_used = c.ring_used;
        const uint64_t used_before = b.Slot().upload_used;
        if (c.indexing == kSixteenBitIndices) {
            // Straight to the geometry step, under the pipeline the draw before bound.
            gpu::Assembled a;
            a.stream_mask = 1;
            a.stream_count = 1;
            a.primitive_class = 2;
            a.streams[0] = {rect.bytes.data(), uint32_t(rect.bytes.size()), c.stride};
            a.index_count = uint32_t(rect.indices.size());
            a.indices = reinterpret_cast<const uint8_t*>(rect.indices.data());
            a.indices_16bit = 1;
            b.DrawGeometry(a);
            continue;
        }
        state->streams[0] = {GuestBuffer(rect.bytes.data(), rect.bytes.size()), c.stride, 0};
        b.Changed(!c.kept);
        if (c.indexing == kGuestIndices)
            b.Draw(*state, kTriangles, 0, uint32_t(rect.indices.size()),
                   reinterpret_cast<const uint8_t*>(rect.indices.data()));
        else b.Draw(*state, kTriangles, 0, c.vertices, nullptr);
        const VkBuffer ring = b.Slot().upload->buffer;
        if (c.ring_used != 0) {
            // The vertices went to a buffer of their own: the ring grew by the constants alone.
            EXPECT_LT(b.Slot().upload_used, used_before + kMiB);
            EXPECT_NE(b.vertex_base, ring);
            EXPECT_NE(b.vertex_base, VkBuffer(VK_NULL_HANDLE));
        } else if (!c.kept) {
            EXPECT_EQ(b.vertex_base, ring);  // read from the ring's start, not bound at an offset
        }
    }
    // Every draw went into the one command buffer, the kept ones as one run.
    EXPECT_EQ(b.timeline_value, submitted);
    EXPECT_EQ(b.counts.runs, runs + 1);
    EXPECT_EQ(Differences(TargetPicture(b, s), want.pixels, 64), 0);

    // The picture was read after a submission: the next command buffer has nothing bound, and
    // a draw of the last stride binds its buffer again.
    ASSERT_GT(b.timeline_value, submitted);
    const StridedRect last = MakeStridedRect(28, 6, false, 57, 9, 0xFF00FFFF);
    state->streams[0] = {GuestBuffer(last.bytes.data(), last.bytes.size()), 28, 0};
    b.Changed(true);
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    want.Fill(57, 9, 63, 15, 0xFF00FFFF);
    EXPECT_EQ(Differences(TargetPicture(b, s), want.pixels, 64), 0);
}

TEST_F(Draws, AnIndexPastTheDrawsVerticesNeverJoins) {
    VulkanBackendProbe& b = StartWith(100, 1);
    std::vector<uint8_t> bytes(3 * 16, 0);
    gpu::Assembled a;
    a.stream_mask = 1;
    a.stream_count = 1;
    a.primitive_class = 2;
    a.streams[0] = {bytes.data(), uint32_t(bytes.size()), 16};
    const uint32_t good[3] = {0, 1, 2}, bad[3] = {0, 1, 3};
    a.index_count = 3;
    a.indices = reinterpret_cast<const uint8_t*>(bad);
    ASSERT_EQ(b.JoinableVertices(a), 3u);
    EXPECT_FALSE(b.JoinRun(a, 3));
    EXPECT_EQ(b.run.draws, 0u);
    a.vertex_offset = 1;
    a.indices = reinterpret_cast<const uint8_t*>(good);
    EXPECT_FALSE(b.JoinRun(a, 3));  // 2 + 1 is past the three vertices too
    a.vertex_offset = 0;
    EXPECT_TRUE(b.JoinRun(a, 3));
    EXPECT_EQ(b.run.draws, 1u);
    EXPECT_EQ(b.run.vertices, 3u);
    b.run = {};  // nothing to draw with: no pipeline is bound
}

// A shading row whose pixel code shows a vertex constant: the kept draw must see that constant
// change even though its vertex shader never reads it.
TEST_F(Draws, AKeptDrawWatchesTheConstantsItsPixelCodeReads) {
    static bool on = true;
    gpu::ProgramShading row;
    row.match = "oD0 = i.v3.zyxw";
    row.enabled = &on;
    row.pixel_after = "    r0 = c[20];\n";
    row.keep = true;
    gpu::g_program_shading.push_back(row);
    struct Restore {
        ~Restore() { gpu::g_program_shading.pop_back(); }
    } restore;

    VulkanBackendProbe& b = StartWith(100, 1);
    const GuestSurface s = MakeSurface(32, 32);
    std::vector<ScreenVertex> vertices;
    AddRect(vertices, 0, 0, 8, 8, 0xFFFFFFFF);
    AddRect(vertices, 16, 16, 24, 24, 0xFFFFFFFF);
    auto state = ScreenState(s, GuestVertices(vertices));
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    std::memcpy(state->vertex_constants[20], red, 16);
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    std::memcpy(state->vertex_constants[20], green, 16);
    b.Changed(false);
    b.Draw(*state, kTriangles, 6, 6, nullptr);
    Reference want(32, 32);
    want.Fill(0, 0, 8, 8, 0xFFFF0000);
    want.Fill(16, 16, 24, 24, 0xFF00FF00);
    EXPECT_EQ(Differences(TargetPicture(b, s), want.pixels, 32), 0);
}

// Every query slot busy until its submission finishes: the 8,193rd counted draw of one
// submission goes uncounted; after the submission the slots are reused, but one interval never
// lists more queries than the pool holds.
TEST_F(Draws, QuerySlotsAreRecycledThroughTheTimeline) {
    VulkanBackendProbe& b = StartWith(100, 1);
    const GuestSurface s = MakeSurface(16, 16);
    std::vector<ScreenVertex> vertices;
    AddRect(vertices, 1, 1, 2, 2, 0xFFFFFFFF);
    auto state = ScreenState(s, GuestVertices(vertices));
    state->methods[kPixelCountEnable / 4] = 1;
    b.ClearReport();
    for (uint32_t i = 0; i <= gpu::VulkanBackendProbe::kQuerySlots; ++i) {
        b.Changed(i == 0);
        b.Draw(*state, kTriangles, 0, 6, nullptr);
    }
    EXPECT_EQ(b.counts.counted, gpu::VulkanBackendProbe::kQuerySlots);
    EXPECT_EQ(b.queries.size(), size_t(gpu::VulkanBackendProbe::kQuerySlots));
    b.Flush();
    for (int i = 0; i < 10; ++i) {
        b.Changed(false);
        b.Draw(*state, kTriangles, 0, 6, nullptr);
    }
    EXPECT_EQ(b.counts.counted, gpu::VulkanBackendProbe::kQuerySlots + 10);
    EXPECT_EQ(b.queries.size(), size_t(gpu::VulkanBackendProbe::kQuerySlots));
    b.ClearReport();
    EXPECT_TRUE(b.queries.empty());
    b.Flush();
}

// Fur shells: between the previous draw of a row (its shell value 0 here) and this one (3),
// two shells are drawn at the values 1 and 2; the row's vertex code moves each by its value.
// The gpu core keeps the previous draw's value; a present forgets it.
TEST_F(Draws, ShellsAreDrawnBetweenTwoDrawsOfARow) {
    static bool on = true;
    gpu::ProgramShading row;
    row.match = "oD0 = i.v3.zyxw";
    row.enabled = &on;
    row.vertex_code = "    o.pos.x += c[10].x * 0.5 * o.pos.w;\n";
    row.shell_constant = 10;
    row.shells = 2;
    gpu::g_program_shading.push_back(row);
    struct Restore {
        ~Restore() { gpu::g_program_shading.pop_back(); }
    } restore;

    VulkanBackendProbe& b = StartWith(100, 1);
    const GuestSurface s = MakeSurface(32, 32);
    std::vector<ScreenVertex> vertices;
    AddRect(vertices, 0, 4, 4, 8, 0xFFFFFFFF);
    auto state = ScreenState(s, GuestVertices(vertices));
    state->vertex_constants[10][0] = 0;
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    state->vertex_constants[10][0] = 3;
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    Reference want(32, 32);
    for (int shell = 0; shell <= 3; ++shell) want.Fill(8 * shell, 4, 8 * shell + 4, 8, 0xFFFFFFFF);
    EXPECT_EQ(Differences(TargetPicture(b, s), want.pixels, 32), 0);

    // After a present the row starts again: a draw at 3 has no draw before it in the frame.
    const GuestSurface t = MakeSurface(32, 32);
    b.Present(s.surface);
    state->render_target = t.surface;
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    Reference alone(32, 32);
    alone.Fill(24, 4, 28, 8, 0xFFFFFFFF);
    EXPECT_EQ(Differences(TargetPicture(b, t), alone.pixels, 32), 0);
}

// A blended draw of a row with a depth pass: its colour is blended without writing depth, and
// a second, depth-only pass writes depth only where the pixel's alpha passes the row's
// threshold. An opaque draw behind it then shows through where the alpha was below it.
TEST_F(Draws, ADepthPassWritesDepthOnlyWhereAlphaPassesTheThreshold) {
    static bool on = true;
    gpu::ProgramShading row;
    row.match = "oD0 = i.v3.zyxw";
    row.enabled = &on;
    row.depth_pass = 0.5f;
    gpu::g_program_shading.push_back(row);
    struct Restore {
        ~Restore() { gpu::g_program_shading.pop_back(); }
    } restore;

    VulkanBackendProbe& b = StartWith(100, 1);
    const GuestSurface s = MakeSurface(32, 16), z = MakeSurface(32, 16);
    std::vector<ScreenVertex> front;
    AddRect(front, 4, 4, 12, 12, 0xFFFF0000);   // opaque: depth written
    AddRect(front, 20, 4, 28, 12, 0x20FF0000);  // faint: no depth
    std::vector<ScreenVertex> back;
    AddRect(back, 0, 0, 32, 16, 0xFF00FF00);
    for (ScreenVertex& v : back) v.z = 0.75f;
    auto blended = ScreenState(s, GuestVertices(front));
    blended->depth_target = AsDepth(z);
    blended->render_states[143] = 1;
    b.Clear(*blended, 0, nullptr, 0xF3, 0xFF000000, 1, 0);
    blended->methods[gpu::method::kDepthTestEnable / 4] = 1;
    blended->methods[gpu::method::kDepthFunction / 4] = 0x201;  // less
    blended->methods[gpu::method::kDepthWriteEnable / 4] = 1;
    blended->methods[gpu::method::kBlendEnable / 4] = 1;
    blended->methods[gpu::method::kBlendSource / 4] = 0x302;       // source alpha
    blended->methods[gpu::method::kBlendDestination / 4] = 0x303;  // one minus source alpha
    blended->methods[gpu::method::kBlendEquation / 4] = 0x8006;    // add
    b.Draw(*blended, kTriangles, 0, 12, nullptr);
    auto opaque = ScreenState(s, GuestVertices(back));
    opaque->depth_target = blended->depth_target;
    opaque->render_states[143] = 1;
    opaque->methods[gpu::method::kDepthTestEnable / 4] = 1;
    opaque->methods[gpu::method::kDepthFunction / 4] = 0x201;
    opaque->methods[gpu::method::kDepthWriteEnable / 4] = 1;
    b.Draw(*opaque, kTriangles, 0, 6, nullptr);

    Reference want(32, 16);
    want.Fill(0, 0, 32, 16, 0x00FF00);
    want.Fill(4, 4, 12, 12, 0xFF0000);
    std::vector<uint32_t> picture = TargetPicture(b, s);
    for (uint32_t& p : picture) p &= 0xFFFFFF;  // colour only: alpha is blended too
    EXPECT_EQ(Differences(picture, want.pixels, 32), 0);
}

// With XBE_FRAME_LOG set, each present logs the frame's draws, opaque draws and counted draws
// and the reports still pending; the counters start again with every frame.
TEST_F(Draws, TheFrameLogCountsEachFrameAfresh) {
    VulkanBackend& b = StartWith(100, 1);
    const GuestSurface s = MakeSurface(32, 32);
    std::vector<ScreenVertex> vertices;
    AddRect(vertices, 0, 0, 8, 8, 0xFFFFFFFF);
    auto state = ScreenState(s, GuestVertices(vertices));
    setenv("XBE_FRAME_LOG", "1", 1);
    // Frame 1: two opaque draws and a blended one, the second opaque one counted.
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    state->methods[0x17CC / 4] = 1;  // pixel counting on
    b.Changed(true);
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    state->methods[0x17CC / 4] = 0;
    state->methods[gpu::method::kBlendEnable / 4] = 1;
    b.Changed(true);
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    b.Present(s.surface);
    // Frame 2: one blended draw.
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    b.Present(s.surface);
    unsetenv("XBE_FRAME_LOG");
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    b.Present(s.surface);
    const std::string log = LogText();
    const size_t first = log.find("frame 1: 3 draws, 2 opaque, 1 counted, 0 reports left\n");
    const size_t second = log.find("frame 2: 1 draws, 0 opaque, 0 counted, 0 reports left\n");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second);
    EXPECT_EQ(log.find("frame 3:"), std::string::npos) << "only while the variable is set";
}

// Post-processing watches the draws while one of its effects is on: the 3D draws on a target
// of the output size make it the scene target (with the view read from the constants), and
// the first 2D draw on it, which does not read a target, applies post-processing there.
TEST_F(Draws, TheFirst2DDrawOnTheScenePostProcessesIt) {
    app::Settings settings;
    settings.display_mode = 2;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.smaa = true;
    app::SetForTest(settings);
    VulkanBackendProbe& b = Start();
    const GuestSurface scene = MakeSurface(kWidth, kHeight), other = MakeSurface(64, 64);
    std::vector<ScreenVertex> vertices;
    AddRect(vertices, 0, 0, 8, 8, 0xFFFFFFFF);
    auto state = ScreenState(scene, GuestVertices(vertices));
    state->viewport = {0, 0, uint32_t(kWidth), uint32_t(kHeight), 0, 1};

    // The watch looks targets up without making them: they exist from earlier frames.
    ASSERT_NE(b.EnsureTarget(scene.surface, false), nullptr);
    ASSERT_NE(b.EnsureTarget(other.surface, false), nullptr);
    state->vertex_shader_handle = kFvfWorldDiffuse;  // placed by the transforms: a 3D draw
    state->render_target = other.surface;
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    EXPECT_EQ(b.scene_target, 0u);
    EXPECT_EQ(b.post_counts.other_size_draws, 1u);
    EXPECT_EQ(b.post_counts.other_address, other.pixels);
    state->render_target = scene.surface;
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    EXPECT_EQ(b.scene_target, scene.pixels);
    EXPECT_EQ(b.post_counts.scene_draws, 1u);
    EXPECT_FALSE(b.post_applied);
    state->vertex_shader_handle = kFvfScreenDiffuse;  // pre-transformed positions: a 2D draw
    b.Changed(true);  // a 2D draw differs in state from the 3D ones
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    EXPECT_TRUE(b.post_applied);
    EXPECT_STREQ(b.post_reason, "at a 2D draw");
    // Once applied, nothing more is watched this frame; the present starts over.
    b.Present(scene.surface);
    EXPECT_EQ(b.scene_target, 0u);
    EXPECT_FALSE(b.post_applied);
}

// A resolve of the samples between two draws (a copy or a texture reading the target) does not
// make the next kept draw's samples be taken as already resolved.
TEST_F(Draws, KeptDrawsAfterAResolveStayInTheSamples) {
    VulkanBackendProbe& b = StartWith(100, 4);
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    std::vector<ScreenVertex> vertices;
    AddRect(vertices, 0, 0, 8, 8, 0xFFFF0000);
    AddRect(vertices, 16, 0, 24, 8, 0xFF0000FF);
    auto state = ScreenState(s, GuestVertices(vertices));
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    ASSERT_TRUE(b.bound_multisampled);
    b.ResolveSamples(*b.bound_colour);
    b.Changed(false);
    b.Draw(*state, kTriangles, 6, 6, nullptr);
    EXPECT_EQ(b.counts.fast, 1u);
    const std::vector<uint32_t> picture = TargetPicture(b, s);
    ASSERT_EQ(picture.size(), size_t(kWidth) * kHeight);
    EXPECT_EQ(picture[4 * kWidth + 4], 0xFFFF0000u);
    EXPECT_EQ(picture[4 * kWidth + 20], 0xFF0000FFu);
}

// A w x h rectangle drawn with pixel counting on reads w x h in guest memory once a present
// after its submission has finished; a second report without a reset includes the first's.
TEST_F(Draws, ReportsCountGuestPixels) {
    const struct {
        const char* name;
        uint32_t percent, samples;
    } cases[] = {{"scale 1", 100, 1}, {"scale 2", 200, 1}, {"4x multisampling", 100, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VulkanBackendProbe& b = StartWith(c.percent, c.samples);
        ASSERT_EQ(b.samples, c.samples);
        const GuestSurface s = MakeSurface(kWidth, kHeight);
        std::vector<ScreenVertex> vertices;
        AddRect(vertices, 10, 20, 10 + 37, 20 + 23, 0xFFFFFFFF);
        AddRect(vertices, 100, 100, 100 + 11, 100 + 5, 0xFFFFFFFF);
        auto state = ScreenState(s, GuestVertices(vertices));
        state->methods[kPixelCountEnable / 4] = 1;
        const uint32_t reports = GuestBuffer(nullptr, 64) + 0x1000;
        std::memset(mem::Base() + reports, 0xEE, 64);
        b.ClearReport();
        b.Draw(*state, kTriangles, 0, 6, nullptr);
        b.GetReport(reports);
        b.Changed(false);
        b.Draw(*state, kTriangles, 6, 6, nullptr);
        b.GetReport(reports + 16);
        EXPECT_EQ(b.counts.counted, 2u);
        b.GetReport(0xFFFFFFF8);  // past the end of guest memory: never written
        b.GetReport(0x00001000);  // not committed: never written
        // Finished before the first present: written by it, stamped with the frames presented
        // before it (none).
        b.Flush();
        b.Present(s.surface);
        uint32_t words[8];
        std::memcpy(words, mem::Base() + reports, sizeof words);
        EXPECT_EQ(words[0], 0u);
        EXPECT_EQ(words[1], 0u);
        EXPECT_EQ(words[2], 37u * 23u);
        EXPECT_EQ(words[3], 0u);
        EXPECT_EQ(words[4], 0u);
        EXPECT_EQ(words[6], 37u * 23u + 11u * 5u);
        EXPECT_TRUE(b.reports.empty());
        // The next frame's report is stamped 1.
        b.ClearReport();
        b.Changed(false);
        b.Draw(*state, kTriangles, 6, 6, nullptr);
        b.GetReport(reports + 32);
        b.Flush();
        b.Present(s.surface);
        uint32_t next[4];
        std::memcpy(next, mem::Base() + reports + 32, sizeof next);
        EXPECT_EQ(next[0], 1u);
        EXPECT_EQ(next[2], 11u * 5u);
        backend_.reset();
    }
}

// Draws read no clock unless XBE_PERF asks for their times: a hundred unchanged draws read the
// monotonic clock on this thread fewer times than there are draws.
TEST_F(Draws, DrawsReadNoClockWithoutThePerfSwitch) {
    if (std::getenv("XBE_PERF") != nullptr) GTEST_SKIP() << "runs without XBE_PERF";
    VulkanBackendProbe& b = StartWith(100, 1);
    const GuestSurface s = MakeSurface(32, 16);
    std::vector<ScreenVertex> vertices;
    AddRect(vertices, 0, 0, 8, 8, 0xFF00FF00);
    auto state = ScreenState(s, GuestVertices(vertices));
    b.Draw(*state, kTriangles, 0, 6, nullptr);  // the slow path makes what the others reuse
    constexpr int kDraws = 100;
    g_clock_reads = 0;
    g_counting_thread = pthread_self();
    g_counting = true;
    for (int draw = 0; draw < kDraws; ++draw) {
        b.Changed(false);
        b.Draw(*state, kTriangles, 0, 6, nullptr);
    }
    g_counting = false;
    b.Flush();
    EXPECT_GE(b.counts.fast, uint64_t(kDraws));
    EXPECT_LT(g_clock_reads.load(), kDraws / 2);
}

// With XBE_REPORTS_VISIBLE set (its own ctest), every report reads a whole 640 x 480 screen,
// whatever was drawn.
TEST_F(Draws, ReportsReadAWholeScreenWhenAskedTo) {
    if (std::getenv("XBE_REPORTS_VISIBLE") == nullptr)
        GTEST_SKIP() << "runs with XBE_REPORTS_VISIBLE set";
    VulkanBackendProbe& b = StartWith(100, 1);
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    std::vector<ScreenVertex> vertices;
    AddRect(vertices, 10, 20, 20, 30, 0xFFFFFFFF);
    auto state = ScreenState(s, GuestVertices(vertices));
    state->methods[kPixelCountEnable / 4] = 1;
    const uint32_t reports = GuestBuffer(nullptr, 64) + 0x1000;
    std::memset(mem::Base() + reports, 0xEE, 64);
    b.ClearReport();
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    b.GetReport(reports);
    b.ClearReport();
    b.GetReport(reports + 16);  // nothing counted in it
    b.Flush();
    b.Present(s.surface);
    uint32_t words[8];
    std::memcpy(words, mem::Base() + reports, sizeof words);
    EXPECT_EQ(words[2], 307200u);
    EXPECT_EQ(words[6], 307200u);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[4], 0u);
}

// Draws that sample the very target they draw into, one after another with nothing changed in
// between: each sees what the one before it drew. Each halves the target's colour (the texel
// times a diffuse of 0x80), so three draws over white leave 32.
TEST_F(Draws, EachDrawThatReadsItsOwnTargetSeesThePreviousDraw) {
    VulkanBackendProbe& b = StartWith(100, 1);
    const GuestSurface s = MakeSurface(32, 16);
    std::vector<ScreenVertex> vertices;
    AddRect(vertices, 0, 0, 32, 16, 0x80808080);
    auto state = ScreenState(s, GuestVertices(vertices));
    b.Clear(*state, 0, nullptr, 0xF0, 0xFFFFFFFF, 1, 0);
    state->textures[0] = s.header;
    state->texture_states[0][0] = state->texture_states[0][1] = 3;  // clamp
    const uint32_t want[] = {128, 64, 32};
    for (int draw = 0; draw < 3; ++draw) {
        if (draw > 0) b.Changed(false);
        b.Draw(*state, kTriangles, 0, 6, nullptr);
    }
    const std::vector<uint32_t> picture = TargetPicture(b, s);
    ASSERT_EQ(picture.size(), size_t(32) * 16);
    int wrong = 0;
    for (size_t i = 0; i < picture.size(); ++i) {
        const int red = int(picture[i] >> 16 & 0xFF);
        if (std::abs(red - int(want[2])) > 1 && wrong++ < 3)
            ADD_FAILURE() << "pixel " << i << " has red " << red << ", not " << want[2];
    }
    EXPECT_EQ(wrong, 0);
    // The same draws into a target they do not read still join one run.
    const GuestSurface other = MakeSurface(32, 16);
    auto plain = ScreenState(other, state->streams[0].header);
    plain->textures[0] = s.header;
    const uint64_t fast = b.counts.fast;
    for (int draw = 0; draw < 3; ++draw) {
        if (draw > 0) b.Changed(false);
        b.Draw(*plain, kTriangles, 0, 6, nullptr);
    }
    EXPECT_EQ(b.counts.fast, fast + 2);
}

// The game copies one depth buffer into another by drawing it, read as colour, into a colour
// surface on the other's memory: the draw becomes a copy between the two depth targets, and a
// depth-tested draw afterwards shows the copied depth as colour. Where the stage's memory holds
// no depth target, or both are the same buffer, the draw is an ordinary one.
TEST_F(Draws, ADrawOfOneDepthBufferIntoAnotherCopiesTheDepth) {
    VulkanBackendProbe& b = StartWith(200, 1);
    const GuestSurface from = MakeSurface(64, 32), to = MakeSurface(64, 32);
    const GuestSurface shown = MakeSurface(64, 32), plain = MakeSurface(64, 32);
    std::vector<ScreenVertex> vertices;
    AddRect(vertices, 0, 0, 64, 32, 0xFFFF0000);
    const uint32_t buffer = GuestVertices(vertices);
    auto copy = DepthCopyDraw(b, from, to, buffer);
    const uint64_t copies = gpu::SkippedDraws("depth copy");
    b.Draw(*copy, kTriangles, 0, 6, nullptr);
    EXPECT_EQ(gpu::SkippedDraws("depth copy"), copies + 1);
    EXPECT_EQ(b.counts.slow, 1u);

    // Red at depth 0.5 where it is nearer than the copied depth: only the right half.
    auto test = ScreenState(shown, buffer);
    b.Clear(*test, 0, nullptr, 0xF0, 0xFF000000, 1, 0);
    test->depth_target = AsDepth(to);
    test->render_states[143] = 1;
    test->methods[gpu::method::kDepthTestEnable / 4] = 1;
    test->methods[gpu::method::kDepthFunction / 4] = 0x201;  // less
    b.Draw(*test, kTriangles, 0, 6, nullptr);
    Reference want(128, 64);
    want.Fill(0, 0, 64, 64, 0xFF000000);
    want.Fill(64, 0, 128, 64, 0xFFFF0000);
    EXPECT_EQ(Differences(TargetPicture(b, shown), want.pixels, 128), 0);

    const struct {
        const char* name;
        uint32_t texture;
    } ordinary[] = {{"no depth target at the texture", plain.header},
                    {"the same depth buffer", to.header}};
    for (const auto& c : ordinary) {
        SCOPED_TRACE(c.name);
        copy->textures[0] = c.texture;
        b.Changed(true);
        b.Draw(*copy, kTriangles, 0, 6, nullptr);
        EXPECT_EQ(gpu::SkippedDraws("depth copy"), copies + 1);
    }
}

// A captured frame writes a line for each clear and draw, and one for a depth copy; an
// unchanged draw is captured too (the capture takes every draw through the slow path), each
// shader's text is written once, and a vertex constant is written when it changes.
TEST_F(Draws, ACapturedFrameWritesTheDrawsLines) {
    namespace fs = std::filesystem;
    const fs::path state_dir = temp_->path() / "draw_capture_state";
    setenv("XDG_STATE_HOME", state_dir.c_str(), 1);
    VulkanBackendProbe& b = StartWith(100, 1);
    const GuestSurface front = MakeSurface(64, 32), from = MakeSurface(64, 32);
    const GuestSurface to = MakeSurface(64, 32);
    std::vector<ScreenVertex> vertices;
    AddRect(vertices, 4, 4, 20, 12, 0xFF00FF00);
    const uint32_t buffer = GuestVertices(vertices);
    auto state = ScreenState(front, buffer);
    const float constant[4] = {1.5f, -2, 0, 4};
    std::memcpy(state->vertex_constants[7], constant, sizeof constant);
    b.Clear(*state, 0, nullptr, 0xF0, 0xFF000000, 1, 0);
    gpu::g_capture = true;
    b.Present(front.surface);
    ASSERT_NE(b.capture_file, nullptr);
    b.Clear(*state, 0, nullptr, 0xF0, 0xFF102030, 1, 0x1FF);
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    b.Changed(false);
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    EXPECT_EQ(b.counts.fast, 0u);
    // A fogged, bump-mapped indexed fan sampling a target of its own, then two points: their
    // settings as continuation lines; a fan shows no inputs (its vertices were reordered).
    const GuestSurface picture = MakeSurface(16, 8);
    auto painted = ScreenState(picture, buffer);
    b.Clear(*painted, 0, nullptr, 0xF0, 0xFF0000FF, 1, 0);
    b.Draw(*painted, kTriangles, 0, 6, nullptr);
    auto fan = ScreenState(front, buffer);
    fan->textures[0] = picture.header;
    fan->texture_states[0][0] = 3, fan->texture_states[0][1] = 2;  // clamp, mirror
    fan->texture_states[0][3] = fan->texture_states[0][4] = 2;     // linear both ways
    fan->fog_enable = 1, fan->fog_set = 1, fan->fog_mode = 0x2601;
    fan->fog_bias = 1.25f, fan->fog_scale = -0.5f;
    fan->methods[gpu::method::kFogColour / 4] = 0xFF336699;
    const float bump[6] = {0.5f, -0.25f, 0.25f, 0.5f, 2, 0.125f};
    const uint32_t stage1 = gpu::method::kBumpMatrix + gpu::method::kTextureStride;
    std::memcpy(&fan->methods[stage1 / 4], bump, 16);
    std::memcpy(&fan->methods[(gpu::method::kBumpScale + gpu::method::kTextureStride) / 4],
                &bump[4], 4);
    std::memcpy(&fan->methods[(gpu::method::kBumpOffset + gpu::method::kTextureStride) / 4],
                &bump[5], 4);
    const uint16_t fan_indices[4] = {2, 1, 0, 4};
    b.Draw(*fan, kTriangleFan, 0, 4, reinterpret_cast<const uint8_t*>(fan_indices));
    auto points = ScreenState(front, buffer);
    points->methods[gpu::method::kPointSize / 4] = 24;  // 3 pixels
    b.Draw(*points, kPoints, 3, 2, nullptr);
    auto copy = DepthCopyDraw(b, from, to, buffer);
    b.Draw(*copy, kTriangles, 0, 6, nullptr);
    b.Present(front.surface);
    ASSERT_EQ(b.capture_file, nullptr);

    std::vector<fs::path> folders;
    for (const auto& e : fs::recursive_directory_iterator(state_dir)) {
        if (e.path().filename() == "frame.txt") folders.push_back(e.path().parent_path());
    }
    ASSERT_EQ(folders.size(), 1u);
    std::ifstream in(folders[0] / "frame.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    char rt[16], own[16], depth_copy[64];
    std::snprintf(rt, sizeof(rt), "%08X", front.pixels);
    std::snprintf(own, sizeof(own), "%08X", picture.pixels);
    std::snprintf(depth_copy, sizeof(depth_copy), "0010 depth copy %08X to %08X", from.pixels,
                  to.pixels);
    const std::string line = " ds 00000000 primitive %u count %u vs 00000044 pipeline "
                             "[0-9A-F]{16}";
    auto head = [&](const char* target, uint32_t primitive, uint32_t count) {
        char text[160];
        std::snprintf(text, sizeof(text), (" draw rt %s" + line).c_str(), target, primitive,
                      count);
        return std::string(text);
    };
    // Every draw here has pre-transformed positions: a screen-space draw.
    const std::string draw = head(rt, 5, 6) + " pkey [0-9A-F]{16} screen \\| streams 1 vertices 0 1";
    // The inputs of two vertices: the position, then the diffuse colour's bytes (stored B, G, R,
    // A) as the pipeline reads them.
    auto inputs = [&](size_t first, size_t second) {
        auto position = [&](size_t i) {
            const ScreenVertex& v = vertices[i];
            std::ostringstream out;
            out << " \\(" << v.x << ' ' << v.y << ' ' << v.z << ' ' << v.rhw << "\\)";
            return out.str();
        };
        auto colour = [&](size_t i) {
            const uint32_t c = vertices[i].colour;
            std::ostringstream out;
            out << " \\(" << (c & 0xFF) / 255.0 << ' ' << (c >> 8 & 0xFF) / 255.0 << ' '
                << (c >> 16 & 0xFF) / 255.0 << ' ' << (c >> 24) / 255.0 << "\\)";
            return out.str();
        };
        return std::vector<std::string>{
            "     in0 stream 0 offset 0 format 2:" + position(first) + position(second),
            "     in3 stream 0 offset 16 format 28:" + colour(first) + colour(second)};
    };
    const std::vector<std::string> first_inputs = inputs(0, 1), point_inputs = inputs(3, 4);
    char clear[96];
    std::snprintf(clear, sizeof(clear), "0000 clear rt %08X ds 00000000 flags F0 color FF102030 "
                  "z 1\\.000 stencil FF", front.surface.data);
    const std::vector<std::string> want = {
        clear,
        "0001" + draw + " \\| c7 1\\.5 -2 0 4",
        first_inputs[0],
        first_inputs[1],
        "     vs_[0-9A-F]{16}\\.hlsl",
        "     ps_[0-9A-F]{16}\\.hlsl",
        "0002" + draw,
        first_inputs[0],
        first_inputs[1],
        "0003 clear rt [0-9A-F]{8} ds 00000000 flags F0 color FF0000FF z 1\\.000 stencil 00",
        "0004" + head(own, 5, 6) + " pkey [0-9A-F]{16} screen \\| streams 1 vertices 0 1 \\| c7 0 0 0 0",
        first_inputs[0],
        first_inputs[1],
        "0005" + head(rt, 7, 4) + " \\| t0 " + own + " fmt [0-9A-F]+ 16x8 target" +
            " pkey [0-9A-F]{16} screen \\| streams 1 vertices 2 1 indexed"
            " \\| bump1 0\\.5 -0\\.25 0\\.25 0\\.5 l 2 0\\.125",
        "     fog colour 0\\.2 0\\.4 0\\.6 mode 1 bias 1\\.25 scale -0\\.5",
        // a target's linear memory: coordinates scaled by 1 / 16 and 1 / 8
        "     stage0 kind 1 flags 0 sampled scale 0\\.0625 0\\.125 offset 0 0",
        // linear filters, clamp to edge (2) and mirrored repeat (1) from the stage's words
        "     sampler0 filter 1 1 mip 0 address 2 1 0 lod 0 0 0 anisotropy 1 compare 0",
        "     ps_[0-9A-F]{16}\\.hlsl",  // the vertex shader's text was written already
        "0006" + head(rt, 1, 2) + " pkey [0-9A-F]{16} screen \\| streams 1 vertices 3 4",
        "     points size 3 sprite 0",
        point_inputs[0],
        point_inputs[1],
        "     ps_[0-9A-F]{16}\\.hlsl",
        // the clears that set the copy's depth up
        "0007 clear .*",
        "0008 clear .*",
        "0009 clear .*",
        depth_copy};
    ASSERT_EQ(lines.size(), want.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(want[i]))) << lines[i];
    // Drawing left the front target at the depth copy, and the frame ended on the copy's
    // depth target.
    char left[32], ended[32];
    std::snprintf(left, sizeof(left), "0010_%08X.bmp", front.pixels);
    std::snprintf(ended, sizeof(ended), "0011_%08X_z.bmp", to.pixels);
    EXPECT_TRUE(fs::exists(folders[0] / left)) << left;
    EXPECT_TRUE(fs::exists(folders[0] / ended)) << ended;
    unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace vulkan_test

