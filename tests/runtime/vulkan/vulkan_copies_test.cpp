// Pixels moved between images: a target's single- and multisample images kept in step at 4x
// multisampling (colour exactly through the resolve, depth and stencil through the full-screen
// copies), a picture written into the single-sample image kept by later multisampled draws, and
// the guest's rectangle copies between surfaces, on the GPU and through guest memory.
#include "tests/runtime/vulkan/vulkan_fixture.h"
#include "tests/runtime/vulkan/vulkan_guest.h"
#include "tests/runtime/vulkan/vulkan_sample_kit.h"

#include "core/gpu/draws/change.h"
#include "core/gpu/records/perf.h"
#include "core/mem/mem.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vulkan_test {
namespace {

struct Rect {
    uint32_t x1, y1, x2, y2;
};

// Clears a rectangle of an image (in its own pixels) to a colour (0xAARRGGBB) or to depth and
// stencil.
void ClearRect(VulkanBackendProbe& b, const std::shared_ptr<gpu::Image>& image, const Rect& r,
               uint32_t argb, float depth = 0, uint32_t stencil = 0) {
    const bool is_depth = (image->aspect & VK_IMAGE_ASPECT_DEPTH_BIT) != 0;
    b.WantOnly(is_depth ? nullptr : image, is_depth ? image : nullptr);
    b.EnsureRendering();
    VkClearAttachment clear{};
    if (is_depth) {
        clear.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
        clear.clearValue.depthStencil = {depth, stencil};
    } else {
        clear.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        for (int c = 0; c < 4; ++c)
            clear.clearValue.color.float32[c] =
                float((argb >> (c == 3 ? 24 : 16 - 8 * c)) & 0xFF) / 255;
    }
    const VkClearRect rect{{{int32_t(r.x1), int32_t(r.y1)}, {r.x2 - r.x1, r.y2 - r.y1}}, 0, 1};
    vkCmdClearAttachments(b.cmd, 1, &clear, 1, &rect);
    b.WantOnly(nullptr, nullptr);
}

std::vector<uint32_t> Pixels(VulkanBackendProbe& b, gpu::Image& image) {
    const std::vector<uint8_t> bytes = Vulkan::ReadBack(
        b, image, 0, 0, {image.width, image.height, 1}, uint64_t(image.width) * image.height * 4);
    std::vector<uint32_t> out(bytes.size() / 4);
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

uint32_t Block(uint32_t bx, uint32_t by) {  // the colour of an 8 x 8 block
    return 0xFF000000u | (bx * 29 + 7) << 16 | (by * 61 + 3) << 8 | ((bx + by) * 17 & 0xFF);
}

class Copies : public Vulkan {
protected:
    VulkanBackendProbe& StartWith(uint32_t percent, uint32_t samples,
                                  uint32_t ambient_occlusion = 0) {
        app::Settings settings;
        settings.display_mode = 2;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.render_percent = percent;
        settings.samples = samples;
        settings.ambient_occlusion = ambient_occlusion;
        app::SetForTest(settings);
        return Start();
    }
};

TEST_F(Copies, ColourComesBackExactlyThroughTheResolve) {
    VulkanBackendProbe& b = StartWith(100, 4);
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    gpu::Target* t = b.EnsureTarget(s.surface, false);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->multisample, nullptr);
    for (uint32_t by = 0; by < kHeight / 8; by += 3)
        for (uint32_t bx = 0; bx < kWidth / 8; bx += 5)
            ClearRect(b, t->multisample, {bx * 8, by * 8, bx * 8 + 8, by * 8 + 8}, Block(bx, by));
    t->samples_newer = true;
    b.ResolveSamples(*t);
    const std::vector<uint32_t> picture = Pixels(b, *t->image);
    ASSERT_EQ(picture.size(), size_t(kWidth) * kHeight);
    int wrong = 0;
    for (uint32_t y = 0; y < uint32_t(kHeight); ++y)
        for (uint32_t x = 0; x < uint32_t(kWidth); ++x) {
            const uint32_t bx = x / 8, by = y / 8;
            const uint32_t want = bx % 5 == 0 && by % 3 == 0 ? Block(bx, by) : 0;
            if (picture[y * kWidth + x] != want && wrong++ < 4)
                ADD_FAILURE() << x << "," << y << ": " << std::hex << picture[y * kWidth + x];
        }
}

// Eight stripes of their own depth and stencil go into the multisample image and back; every
// stencil bit survives, and every depth bit a 32-bit float carries.
TEST_F(Copies, DepthAndStencilSurviveTheSamplesBothWays) {
    VulkanBackendProbe& b = StartWith(100, 4);
    GuestSurface s = MakeSurface(kWidth, kHeight);
    s.surface.format = (0x2Eu << 8) | (2u << 4);  // linear D24S8
    gpu::Target* t = b.EnsureTarget(s.surface, true);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->multisample, nullptr) << LogText();
    const uint32_t stencils[8] = {0x00, 0xFF, 0xA5, 0x5A, 0x01, 0x80, 0x7E, 0x3C};
    uint32_t depths[8];
    for (uint32_t i = 0; i < 8; ++i) {
        depths[i] = i * 0x1FFFFF + 0x12345;
        ClearRect(b, t->image, {i * 80, 0, i * 80 + 80, uint32_t(kHeight)}, 0,
                  float(double(depths[i]) / 16777215.0), stencils[i]);
    }
    t->single_newer = true;
    b.SpreadSamples(*t);
    EXPECT_FALSE(t->single_newer);
    ClearRect(b, t->image, {0, 0, uint32_t(kWidth), uint32_t(kHeight)}, 0, 1.0f, 0x99);
    t->samples_newer = true;
    b.ResolveSamples(*t);
    const VkExtent3D extent{uint32_t(kWidth), uint32_t(kHeight), 1};
    const std::vector<uint8_t> depth = ReadBack(b, *t->image, 0, 0, extent,
                                                uint64_t(kWidth) * kHeight * 4,
                                                VK_IMAGE_ASPECT_DEPTH_BIT);
    const std::vector<uint8_t> stencil = ReadBack(b, *t->image, 0, 0, extent,
                                                  uint64_t(kWidth) * kHeight,
                                                  VK_IMAGE_ASPECT_STENCIL_BIT);
    ASSERT_EQ(depth.size(), size_t(kWidth) * kHeight * 4);
    ASSERT_EQ(stencil.size(), size_t(kWidth) * kHeight);
    int wrong = 0;
    for (uint32_t y = 0; y < uint32_t(kHeight); y += 13)
        for (uint32_t x = 0; x < uint32_t(kWidth); x += 7) {
            const size_t at = size_t(y) * kWidth + x;
            uint32_t word = 0;
            std::memcpy(&word, depth.data() + at * 4, 4);
            uint32_t got = word & 0xFFFFFF;
            if (b.depth_format == VK_FORMAT_D32_SFLOAT_S8_UINT) {
                float f = 0;
                std::memcpy(&f, &word, 4);
                got = uint32_t(double(f) * 16777215.0 + 0.5);
            }
            // Depth passes through 32-bit floats in the copy shaders: above 0.5 a float's step
            // is as coarse as the 24-bit depth's, so the last bit may move on each pass.
            const uint32_t want = depths[x / 80];
            const uint32_t off = got > want ? got - want : want - got;
            if ((off > (want >= 0x800000 ? 2u : 0u) || stencil[at] != stencils[x / 80]) &&
                wrong++ < 4)
                ADD_FAILURE() << x << "," << y << ": depth " << std::hex << got << " stencil "
                              << int(stencil[at]);
        }
}

// The ambient occlusion samples the depth target's single-sample image: depth drawn into the
// samples since their last resolve reaches it before the passes, as the colour does.
TEST_F(Copies, OcclusionReadsTheNewestDepthSamples) {
    VulkanBackendProbe& b = StartWith(100, 4, 50);
    const GuestSurface colour_surface = MakeSurface(kWidth, kHeight);
    GuestSurface depth_surface = MakeSurface(kWidth, kHeight);
    depth_surface.surface.format = (0x2Eu << 8) | (2u << 4);  // linear D24S8
    gpu::Target* colour = b.EnsureTarget(colour_surface.surface, false);
    gpu::Target* depth = b.EnsureTarget(depth_surface.surface, true);
    ASSERT_TRUE(colour && depth);
    ASSERT_TRUE(colour->multisample && depth->multisample) << LogText();
    const Rect whole{0, 0, uint32_t(kWidth), uint32_t(kHeight)};
    ClearRect(b, depth->image, whole, 0, 1.0f);
    ClearRect(b, depth->multisample, whole, 0, 0.25f);
    depth->samples_newer = true;
    b.scene_target = colour->address;
    b.view_known = true;
    b.scene_view.colour = colour_surface.surface;
    b.scene_view.depth = depth_surface.surface;
    b.scene_view.depth_max = 1.0f;
    const float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1.001f, -1.001f, 0, 0, -1, 0};
    const float viewport[8] = {320, -240, 1, 1, 320, 240, 0, 0};
    std::copy(projection, projection + 16, b.scene_view.projection);
    std::copy(viewport, viewport + 8, b.scene_view.viewport);
    b.ApplyOcclusion();
    ASSERT_TRUE(b.ao_copy) << "the passes ran";
    const DepthStencil sampled = ReadDepthStencil(b, *depth->image);
    ASSERT_EQ(sampled.depth.size(), size_t(kWidth) * kHeight);
    const uint32_t quarter = uint32_t(0.25 * 16777215.0 + 0.5);
    int wrong = 0;
    for (uint32_t y = 0; y < uint32_t(kHeight); y += 31)
        for (uint32_t x = 0; x < uint32_t(kWidth); x += 37) {
            const uint32_t got = sampled.depth[size_t(y) * kWidth + x];
            if ((got > quarter + 1 || got + 1 < quarter) && wrong++ < 4)
                ADD_FAILURE() << x << "," << y << ": the sampled depth is " << std::hex << got;
        }
}

// Depth and stencil come through a change of render scale or sample count: every target is
// made again, and depth targets carry their values over as colour targets carry their picture.
TEST_F(Copies, DepthAndStencilSurviveANewScaleOrSampleCount) {
    const struct {
        const char* what;
        uint32_t percent, samples, new_percent, new_samples;
    } cases[] = {{"scale up", 100, 1, 200, 1},
                 {"scale down", 200, 1, 100, 1},
                 {"multisampling on", 100, 1, 100, 4},
                 {"multisampling off", 100, 4, 100, 1}};
    // Left half near with one stencil pattern, right half far with another (guest pixels).
    const uint32_t half = uint32_t(kWidth) / 2;
    const float depths[2] = {0.25f, 0.75f};
    const uint32_t stencils[2] = {0x5A, 0xA5};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VulkanBackendProbe& b = StartWith(c.percent, c.samples);
        GuestSurface s = MakeSurface(kWidth, kHeight);
        s.surface.format = (0x2Eu << 8) | (2u << 4);  // linear D24S8
        gpu::Target* t = b.EnsureTarget(s.surface, true);
        ASSERT_NE(t, nullptr);
        const uint32_t scale = c.percent / 100;
        for (uint32_t side = 0; side < 2; ++side)
            ClearRect(b, t->image,
                      {side * half * scale, 0, (side + 1) * half * scale, t->host_height}, 0,
                      depths[side], stencils[side]);
        t->drawn = true;
        app::Settings settings = app::Get();
        settings.render_percent = c.new_percent;
        settings.samples = c.new_samples;
        app::SetForTest(settings);
        b.ApplySettings();
        ASSERT_EQ(b.targets.size(), 1u);
        t = &b.targets.begin()->second;
        const uint32_t new_scale = c.new_percent / 100;
        ASSERT_EQ(t->host_width, uint32_t(kWidth) * new_scale);
        EXPECT_TRUE(t->drawn);
        EXPECT_EQ(t->multisample != nullptr, c.new_samples > 1) << LogText();
        // With samples, what the next draw starts from is in them: spread them, overwrite the
        // single-sample image, and take them back.
        if (t->multisample) {
            b.SpreadSamples(*t);
            ClearRect(b, t->image, {0, 0, t->host_width, t->host_height}, 0, 1.0f, 0);
            t->samples_newer = true;
            b.ResolveSamples(*t);
        }
        const DepthStencil got = ReadDepthStencil(b, *t->image);
        ASSERT_EQ(got.depth.size(), size_t(t->host_width) * t->host_height);
        ASSERT_EQ(got.stencil.size(), got.depth.size());
        int wrong = 0;
        for (uint32_t y = 0; y < uint32_t(kHeight); y += 29)
            for (uint32_t x = 0; x < uint32_t(kWidth); x += 23) {
                const uint32_t side = x < half ? 0 : 1;
                const size_t at = size_t(y * new_scale) * t->host_width + x * new_scale;
                const uint32_t want = uint32_t(double(depths[side]) * 16777215.0 + 0.5);
                const uint32_t depth = got.depth[at];
                if ((depth > want + 2 || depth + 2 < want || got.stencil[at] != stencils[side]) &&
                    wrong++ < 4)
                    ADD_FAILURE() << x << "," << y << ": depth " << std::hex << depth
                                  << " stencil " << int(got.stencil[at]);
            }
        backend_.reset();
    }
}

// A picture written into the single-sample image (as post-processing does) is spread into the
// samples before the next multisampled draw, so it is still there around what that draw adds.
TEST_F(Copies, APictureInTheSingleImageSurvivesLaterMultisampledDraws) {
    VulkanBackendProbe& b = StartWith(100, 4);
    const GuestSurface s = MakeSurface(kWidth, kHeight);
    gpu::Target* t = b.EnsureTarget(s.surface, false);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->multisample, nullptr);
    ClearRect(b, t->multisample, {0, 0, uint32_t(kWidth), uint32_t(kHeight)}, 0xFF101010);
    t->samples_newer = true;
    b.ResolveSamples(*t);
    ClearRect(b, t->image, {0, 0, uint32_t(kWidth), uint32_t(kHeight)}, 0xFF2080C0);
    t->single_newer = true;
    // The next multisampled draw: the samples first take the picture, then the draw adds to it.
    b.SpreadSamples(*t);
    ClearRect(b, t->multisample, {100, 100, 200, 150}, 0xFFFF0000);
    t->samples_newer = true;
    b.ResolveSamples(*t);
    const std::vector<uint32_t> picture = Pixels(b, *t->image);
    ASSERT_EQ(picture.size(), size_t(kWidth) * kHeight);
    EXPECT_EQ(picture[0], 0xFF2080C0u);
    EXPECT_EQ(picture[size_t(kHeight - 1) * kWidth + kWidth - 1], 0xFF2080C0u);
    EXPECT_EQ(picture[120 * kWidth + 150], 0xFFFF0000u);
}

// Guest lists of rectangles (x1, y1, x2, y2) and points (x, y) in committed memory.
uint32_t GuestList(const std::vector<uint32_t>& words) {
    if (words.empty()) return 0;
    const GuestTexture block = MakeTexture(0, 0, uint32_t(words.size() * 4));
    std::memcpy(block.Texels(), words.data(), words.size() * 4);
    return block.data;
}

struct CopyCase {
    const char* name;
    std::vector<uint32_t> rects, points;
    // Host-pixel regions of the destination expected to hold the source: {dx, dy, w, h, sx, sy}.
    std::vector<std::array<uint32_t, 6>> copied;
};

// At render scale 2 a target the GPU drew is copied image to image, its rectangles and points
// scaled; regions that fall outside are cut or dropped; a copy onto itself does nothing.
TEST_F(Copies, TheGpuPathScalesClipsAndSkips) {
    const CopyCase cases[] = {
        {"whole surface", {}, {}, {{0, 0, 128, 64, 0, 0}}},
        {"a rectangle to a point", {8, 4, 24, 20}, {40, 10}, {{80, 20, 32, 32, 16, 8}}},
        {"a rectangle in place", {8, 4, 24, 20}, {}, {{16, 8, 32, 32, 16, 8}}},
        {"cut at the destination's edge", {0, 0, 16, 16}, {56, 24}, {{112, 48, 16, 16, 0, 0}}},
        {"right past the source", {48, 0, 100, 8}, {0, 0}, {{0, 0, 32, 16, 96, 0}}},
        {"a point outside", {0, 0, 8, 8}, {64, 0}, {}},
        {"an empty rectangle", {8, 8, 8, 16}, {0, 0}, {}},
    };
    VulkanBackendProbe& b = StartWith(200, 1);
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const GuestSurface from = MakeSurface(64, 32), to = MakeSurface(64, 32);
        gpu::Target* source = b.EnsureTarget(from.surface, false);
        gpu::Target* destination = b.EnsureTarget(to.surface, false);
        ASSERT_TRUE(source != nullptr && destination != nullptr);
        for (uint32_t by = 0; by < 4; ++by)
            for (uint32_t bx = 0; bx < 8; ++bx)
                ClearRect(b, source->image, {bx * 16, by * 16, bx * 16 + 16, by * 16 + 16},
                          Block(bx, by));
        source->drawn = true;
        ClearRect(b, destination->image, {0, 0, 128, 64}, 0xFF777777);
        const uint32_t rects = GuestList(c.rects), points = GuestList(c.points);
        b.Copy(from.surface, to.surface, uint32_t(c.rects.size() / 4), rects, points);
        EXPECT_EQ(b.targets.size(), 2u);
        EXPECT_TRUE(destination->drawn || c.copied.empty());
        const std::vector<uint32_t> picture = Pixels(b, *destination->image);
        ASSERT_EQ(picture.size(), 128u * 64);
        int wrong = 0;
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 128; ++x) {
                uint32_t want = 0xFF777777;
                for (const auto& r : c.copied)
                    if (x >= r[0] && x < r[0] + r[2] && y >= r[1] && y < r[1] + r[3])
                        want = Block((x - r[0] + r[4]) / 16, (y - r[1] + r[5]) / 16);
                if (picture[y * 128 + x] != want && wrong++ < 4)
                    ADD_FAILURE() << x << "," << y << ": " << std::hex << picture[y * 128 + x]
                                  << " not " << want;
            }
        b.targets.clear();
        b.ForgetBoundTargets();
    }
    // Onto itself: nothing happens.
    const GuestSurface self = MakeSurface(64, 32);
    gpu::Target* t = b.EnsureTarget(self.surface, false);
    ASSERT_NE(t, nullptr);
    ClearRect(b, t->image, {0, 0, 128, 64}, 0xFF123456);
    t->drawn = true;
    const uint32_t rects = GuestList({0, 0, 8, 8}), points = GuestList({16, 16});
    b.Copy(self.surface, self.surface, 1, rects, points);
    EXPECT_EQ(b.targets.size(), 1u);
    std::vector<uint32_t> picture = Pixels(b, *t->image);
    ASSERT_EQ(picture.size(), 128u * 64);
    EXPECT_EQ(picture[40 * 128 + 40], 0xFF123456u);
    // A rectangle count from guest data beyond what any list holds is refused, not walked, and
    // the refusal is logged as the memory path's is.
    const GuestSurface other = MakeSurface(64, 32);
    gpu::Target* to = b.EnsureTarget(other.surface, false);
    ASSERT_NE(to, nullptr);
    ClearRect(b, to->image, {0, 0, 128, 64}, 0xFF777777);
    b.Copy(self.surface, other.surface, 0xFFFFFFFF, rects, points);
    picture = Pixels(b, *to->image);
    ASSERT_EQ(picture.size(), 128u * 64);
    EXPECT_EQ(picture[40 * 128 + 40], 0xFF777777u);
    char skipped[64];
    std::snprintf(skipped, sizeof(skipped), "vulkan: CopyRects %08X to %08X skipped",
                  self.surface.data, other.surface.data);
    EXPECT_NE(LogText().find(skipped), std::string::npos) << "the refusal is told";
}

// A source that is plain memory (or a target the GPU has not drawn into) is copied in guest
// memory; a target over the destination then takes the new pixels.
TEST_F(Copies, TheMemoryPathCopiesGuestMemoryAndUploadsTheDestination) {
    VulkanBackendProbe& b = StartWith(100, 1);
    for (const bool idle_target : {false, true}) {
        SCOPED_TRACE(idle_target ? "idle target" : "memory");
        const GuestSurface from = MakeSurface(64, 32), to = MakeSurface(64, 32);
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 64; ++x) {
                from.Set(x, y, Block(x / 8, y / 8));
                to.Set(x, y, 0xFF777777);
            }
        if (idle_target) ASSERT_NE(b.EnsureTarget(from.surface, false), nullptr);
        gpu::Target* destination = b.EnsureTarget(to.surface, false);
        ASSERT_NE(destination, nullptr);
        const uint32_t rects = GuestList({8, 8, 24, 16}), points = GuestList({32, 16});
        b.Copy(from.surface, to.surface, 1, rects, points);
        EXPECT_EQ(to.Get(32, 16), Block(1, 1));
        EXPECT_EQ(to.Get(47, 23), Block(2, 1));
        EXPECT_EQ(to.Get(31, 16), 0xFF777777u);
        const std::vector<uint32_t> picture = Pixels(b, *destination->image);
        ASSERT_EQ(picture.size(), 64u * 32);
        EXPECT_EQ(picture[16 * 64 + 32], Block(1, 1));
        EXPECT_EQ(picture[23 * 64 + 47], Block(2, 1));
        EXPECT_EQ(picture[0], 0xFF777777u);
        b.targets.clear();
    }
    // A copy the core refuses (a rectangle list in memory never committed) is logged.
    const GuestSurface from = MakeSurface(8, 8), to = MakeSurface(8, 8);
    b.Copy(from.surface, to.surface, 1, 0x8FF00000, 0);
    EXPECT_NE(LogText().find("vulkan: CopyRects "), std::string::npos);
}

// A memory copy into a target the GPU drew into, whose guest memory never received that
// drawing: the target keeps its drawing outside the copied rectangle and takes the copy inside
// it, at the render scale too.
TEST_F(Copies, AMemoryCopyIntoADrawnTargetKeepsTheDrawingAroundIt) {
    constexpr uint32_t kDrawing = 0xFF3060C0, kStale = 0xFF777777;
    for (const uint32_t percent : {100u, 200u}) {
        SCOPED_TRACE(percent);
        VulkanBackendProbe& b = StartWith(percent, 1);
        const GuestSurface from = MakeSurface(64, 32), to = MakeSurface(64, 32);
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 64; ++x) {
                from.Set(x, y, Block(x / 8, y / 8));
                to.Set(x, y, kStale);
            }
        gpu::Target* destination = b.EnsureTarget(to.surface, false);
        ASSERT_NE(destination, nullptr);
        ClearRect(b, destination->image,
                  {0, 0, destination->host_width, destination->host_height}, kDrawing);
        destination->drawn = true;
        // The target's record of its memory is the stale picture it was made from: guest
        // memory never received the drawing.
        ASSERT_EQ(destination->snapshot.size(), 64u * 32 * 4);
        uint32_t recorded = 0;
        std::memcpy(&recorded, destination->snapshot.data(), 4);
        ASSERT_EQ(recorded, kStale);
        const uint32_t rects = GuestList({8, 8, 16, 16}), points = GuestList({32, 16});
        b.Copy(from.surface, to.surface, 1, rects, points);
        const std::vector<uint32_t> picture = Pixels(b, *destination->image);
        const uint32_t w = destination->host_width, scale = percent / 100;
        ASSERT_EQ(picture.size(), size_t(w) * destination->host_height);
        const struct {
            const char* what;
            uint32_t x, y, want;
        } probes[] = {// Two pixels in from the rectangle's edges: at scale 2 the upload's
                      // filter mixes each edge pixel with its neighbour across the edge.
                      {"copied, near its start", 33, 17, Block(1, 1)},
                      {"copied, near its end", 38, 22, Block(1, 1)},
                      {"left of the copy", 30, 18, kDrawing},
                      {"right of the copy", 42, 20, kDrawing},
                      {"below the copy", 35, 26, kDrawing},
                      {"a corner", 0, 0, kDrawing}};
        for (const auto& p : probes)
            EXPECT_EQ(picture[size_t(p.y * scale) * w + p.x * scale], p.want)
                << std::hex << p.what;
        backend_.reset();
    }
}

// A memory copy into a target read back once and drawn since: the copied pixels equal what that
// read-back wrote, yet differ from the drawing over it, and the target takes them.
TEST_F(Copies, AMemoryCopyIntoATargetDrawnSinceItsReadBackTakesTheCopiedPixels) {
    constexpr uint32_t kBlack = 0xFF000000, kWhite = 0xFFFFFFFF;
    VulkanBackendProbe& b = StartWith(100, 1);
    const GuestSurface from = MakeSurface(64, 32), to = MakeSurface(64, 32);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x) from.Set(x, y, kBlack);
    gpu::Target* destination = b.EnsureTarget(to.surface, false);
    ASSERT_NE(destination, nullptr);
    const Rect whole{0, 0, 64, 32};
    ClearRect(b, destination->image, whole, kBlack);
    destination->drawn = true;
    b.Sync(to.pixels, 64, 32);
    ASSERT_FALSE(destination->drawn);
    ASSERT_EQ(to.Get(20, 20), kBlack) << "the read-back wrote the black picture";
    ClearRect(b, destination->image, whole, kWhite);
    destination->drawn = true;
    const uint32_t rects = GuestList({0, 0, 8, 8}), points = GuestList({16, 8});
    b.Copy(from.surface, to.surface, 1, rects, points);
    const std::vector<uint32_t> picture = Pixels(b, *destination->image);
    ASSERT_EQ(picture.size(), 64u * 32);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            const bool copied = x >= 16 && x < 24 && y >= 8 && y < 16;
            wrong += picture[y * 64 + x] != (copied ? kBlack : kWhite);
        }
    EXPECT_EQ(wrong, 0u) << "pixels of the copy or of the drawing around it";
}

// Memory copies into a target the GPU drew into, whose memory never had that drawing, at
// render scales 1 and 2: each copy puts its rectangle into guest memory and over the drawing in
// the image (a later one over an earlier one where they overlap) without a submission or a
// read-back of its own; the one read-back after them hands the game the drawing with every copy.
TEST_F(Copies, MemoryCopiesIntoADrawnTargetKeepTheDrawingWithoutAReadBackEach) {
    constexpr uint32_t kDrawing = 0xFF3060C0, kStale = 0xFF777777;
    constexpr uint32_t kW = 64, kH = 32;
    struct Placement {
        uint32_t x1, y1, x2, y2;  // source rectangle: one 8 x 8 block of the source
        uint32_t px, py;          // where it goes
    };
    const Placement copies[] = {
        {0, 0, 8, 8, 8, 8}, {16, 8, 24, 16, 40, 0}, {8, 16, 16, 24, 12, 12}, {56, 24, 64, 32, 60, 28}};
    for (const uint32_t percent : {100u, 200u}) {
        SCOPED_TRACE(percent);
        VulkanBackendProbe& b = StartWith(percent, 1);
        const GuestSurface from = MakeSurface(kW, kH), to = MakeSurface(kW, kH);
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
                from.Set(x, y, Block(x / 8, y / 8));
                to.Set(x, y, kStale);
            }
        gpu::Target* destination = b.EnsureTarget(to.surface, false);
        ASSERT_NE(destination, nullptr);
        ClearRect(b, destination->image,
                  {0, 0, destination->host_width, destination->host_height}, kDrawing);
        destination->drawn = true;
        // What the image and guest memory should hold, worked out here pixel by pixel.
        std::vector<uint32_t> picture_wanted(kW * kH, kDrawing), memory_wanted(kW * kH, kStale);
        const uint64_t submitted = b.timeline_value;
        const uint64_t readbacks = gpu::g_perf.readbacks;
        for (const Placement& c : copies) {
            b.Copy(from.surface, to.surface, 1, GuestList({c.x1, c.y1, c.x2, c.y2}),
                   GuestList({c.px, c.py}));
            for (uint32_t y = c.y1; y < c.y2; ++y)
                for (uint32_t x = c.x1; x < c.x2; ++x) {
                    const uint32_t dx = c.px + x - c.x1, dy = c.py + y - c.y1;
                    if (dx >= kW || dy >= kH) continue;
                    picture_wanted[dy * kW + dx] = memory_wanted[dy * kW + dx] =
                        Block(x / 8, y / 8);
                }
        }
        EXPECT_EQ(b.timeline_value, submitted) << "a copy submitted work";
        EXPECT_EQ(gpu::g_perf.readbacks, readbacks) << "a copy read the target back";
        EXPECT_TRUE(destination->drawn);
        uint32_t wrong_memory = 0;
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) wrong_memory += to.Get(x, y) != memory_wanted[y * kW + x];
        EXPECT_EQ(wrong_memory, 0u) << "guest memory pixels";
        const std::vector<uint32_t> picture = Pixels(b, *destination->image);
        const uint32_t w = destination->host_width, scale = percent / 100;
        ASSERT_EQ(picture.size(), size_t(w) * destination->host_height);
        uint32_t wrong_image = 0;
        for (uint32_t y = 0; y < destination->host_height; ++y)
            for (uint32_t x = 0; x < w; ++x)
                if (picture[size_t(y) * w + x] != picture_wanted[(y / scale) * kW + x / scale] &&
                    wrong_image++ < 4)
                    ADD_FAILURE() << x << "," << y << ": " << std::hex << picture[size_t(y) * w + x]
                                  << " not " << picture_wanted[(y / scale) * kW + x / scale];
        EXPECT_EQ(wrong_image, 0u) << "image pixels";
        // The read-back: every pixel the drawing and the copies left. At scale 2 its shrink
        // mixes a pixel with its neighbours, so only pixels whose neighbours match are exact.
        b.Sync(to.pixels, kW, kH);
        EXPECT_EQ(b.timeline_value, submitted + 2) << "the picture's read and the read-back";
        uint32_t wrong_back = 0;
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
                const uint32_t want = picture_wanted[y * kW + x];
                bool even = true;
                for (uint32_t ny = y ? y - 1 : 0; ny <= std::min(y + 1, kH - 1); ++ny)
                    for (uint32_t nx = x ? x - 1 : 0; nx <= std::min(x + 1, kW - 1); ++nx)
                        even &= picture_wanted[ny * kW + nx] == want;
                if (scale == 1 || even) wrong_back += to.Get(x, y) != want;
            }
        EXPECT_EQ(wrong_back, 0u) << "pixels the read-back wrote";
        backend_.reset();
    }
}

// A target read back once and drawn since, into whose memory the CPU has written a row since
// without the target's check having run: a memory copy into it leaves the drawing, the CPU's
// row and the copy in the image, and the target's check finds nothing left to take.
TEST_F(Copies, AMemoryCopyIntoADrawnTargetKeepsTheCpuWritesBeforeIt) {
    constexpr uint32_t kBlack = 0xFF000000, kDrawing = 0xFF3060C0, kCpu = 0xFFA0B0C0;
    VulkanBackendProbe& b = StartWith(100, 1);
    const GuestSurface from = MakeSurface(64, 32), to = MakeSurface(64, 32);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x) from.Set(x, y, Block(x / 8, y / 8));
    gpu::Target* destination = b.EnsureTarget(to.surface, false);
    ASSERT_NE(destination, nullptr);
    const Rect whole{0, 0, 64, 32};
    ClearRect(b, destination->image, whole, kBlack);
    destination->drawn = true;
    b.Sync(to.pixels, 64, 32);
    ASSERT_FALSE(destination->drawn);
    ClearRect(b, destination->image, whole, kDrawing);
    destination->drawn = true;
    for (uint32_t x = 0; x < 64; ++x) to.Set(x, 30, kCpu);
    gpu::MarkDirty(to.header);
    b.Copy(from.surface, to.surface, 1, GuestList({0, 0, 8, 8}), GuestList({8, 8}));
    const std::vector<uint32_t> picture = Pixels(b, *destination->image);
    ASSERT_EQ(picture.size(), 64u * 32);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            const bool copied = x >= 8 && x < 16 && y >= 8 && y < 16;
            const uint32_t want = copied ? Block(0, 0) : y == 30 ? kCpu : kDrawing;
            if (picture[y * 64 + x] != want && wrong++ < 4)
                ADD_FAILURE() << x << "," << y << ": " << std::hex << picture[y * 64 + x]
                              << " not " << want;
        }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(to.Get(0, 30), kCpu) << "the CPU's row in guest memory";
    EXPECT_FALSE(b.LatchCpuWrite(*destination)) << "the check found pixels left to take";
}

// The game's copy of one depth buffer into another: the destination takes the source's depth
// values and is marked drawn.
TEST_F(Copies, ADepthCopyDrawCarriesTheDepthOver) {
    VulkanBackendProbe& b = StartWith(100, 1);
    GuestSurface from = MakeSurface(64, 32), to = MakeSurface(64, 32);
    from.surface.format = to.surface.format = (0x2Eu << 8) | (2u << 4);
    gpu::Target* source = b.EnsureTarget(from.surface, true);
    gpu::Target* destination = b.EnsureTarget(to.surface, true);
    ASSERT_TRUE(source != nullptr && destination != nullptr);
    ClearRect(b, source->image, {0, 0, 32, 32}, 0, 0.25f, 0);
    ClearRect(b, source->image, {32, 0, 64, 32}, 0, 0.75f, 0);
    ClearRect(b, destination->image, {0, 0, 64, 32}, 0, 1.0f, 0);
    const VkPipeline pipeline = b.EnsureDepthCopyPipeline();
    ASSERT_NE(pipeline, VK_NULL_HANDLE);
    EXPECT_EQ(b.EnsureDepthCopyPipeline(), pipeline) << "built once";
    b.DrawDepthCopy(*source, *destination, pipeline);
    EXPECT_TRUE(destination->drawn);
    const std::vector<uint8_t> depth = ReadBack(b, *destination->image, 0, 0, {64, 32, 1},
                                                64 * 32 * 4, VK_IMAGE_ASPECT_DEPTH_BIT);
    ASSERT_EQ(depth.size(), 64u * 32 * 4);
    for (const uint32_t x : {0u, 31u, 32u, 63u}) {
        uint32_t word = 0;
        std::memcpy(&word, depth.data() + (20 * 64 + x) * 4, 4);
        double value = (word & 0xFFFFFF) / 16777215.0;
        if (b.depth_format == VK_FORMAT_D32_SFLOAT_S8_UINT) {
            float f = 0;
            std::memcpy(&f, &word, 4);
            value = f;
        }
        EXPECT_NEAR(value, x < 32 ? 0.25 : 0.75, 1e-6) << x;
    }
}

}  // namespace
}  // namespace vulkan_test
