// In-between pictures of frame generation drawn by the real render thread into the Vulkan
// backend, three pictures a frame: a draw that is new in its frame stays out of the first
// in-between picture, and that picture must be the frame as drawn without the draw, pixel for
// pixel, while the runs kept from the frame are replayed around it.
#include "tests/runtime/vulkan/vulkan_fixture.h"
#include "tests/runtime/vulkan/vulkan_guest.h"
#include "tests/runtime/vulkan/vulkan_sample_kit.h"

#include "core/gpu/interp/interp.h"
#include "core/gpu/records/methods.h"
#include "tests/runtime/d3d/render_worker_kit.h"

#include <mutex>
#include <string>
#include <vector>

namespace vulkan_test {
namespace {

constexpr uint32_t kFvfScreenDiffuse = 0x004 | 0x040;  // XYZRHW, diffuse
constexpr uint32_t kTriangles = 5;
constexpr uint32_t kWide = 32, kHigh = 16;
constexpr uint32_t kClearColour = 0xFF101010;
constexpr uint32_t kAllChannels = 0x01010101, kRedOnly = 0x00010000;

// Every operation handed on to the Vulkan backend; the picture of the target is taken at two
// moments: when the frame numbered `reference` is kept (its own drawing done) and when the
// first in-between picture of the frame numbered `between` is done. The kept runs replayed in
// that picture's pass are counted. Render thread only, but for what the test reads afterwards.
class Watching : public gpu::Backend {
public:
    Watching(VulkanBackendProbe& b, const GuestSurface& s, uint32_t reference, uint32_t between)
        : b_(b), v_(b), s_(s), reference_(reference), between_(between) {}

    std::vector<uint32_t> Reference() {
        std::lock_guard<std::mutex> hold(lock_);
        return reference_picture_;
    }
    std::vector<uint32_t> FirstBetween() {
        std::lock_guard<std::mutex> hold(lock_);
        return between_picture_;
    }
    uint64_t RunsReplayed() {
        std::lock_guard<std::mutex> hold(lock_);
        return runs_replayed_;
    }

    bool Init(uint32_t width, uint32_t height) override { return v_.Init(width, height); }
    void Clear(const gpu::State& state, uint32_t count, const uint8_t* rects, uint32_t flags,
               uint32_t colour, float z, uint32_t stencil) override {
        v_.Clear(state, count, rects, flags, colour, z, stencil);
    }
    void Draw(const gpu::State& state, uint32_t primitive, uint32_t first, uint32_t count,
              const uint8_t* indices) override {
        v_.Draw(state, primitive, first, count, indices);
    }
    void Copy(const gpu::Surface& source, const gpu::Surface& destination, uint32_t count,
              uint32_t rects, uint32_t points) override {
        v_.Copy(source, destination, count, rects, points);
    }
    void Present(const gpu::Surface& surface) override {
        v_.Present(surface);
        ++frame_;
    }
    void Redisplay() override { v_.Redisplay(); }
    bool Due(std::chrono::steady_clock::time_point& when) override { return v_.Due(when); }
    void Show() override { v_.Show(); }
    uint32_t Pictures() override { return v_.Pictures(); }
    void Keep(const gpu::Surface& surface) override {
        if (frame_ == reference_) {
            std::vector<uint32_t> picture = TargetPicture(b_, s_);
            std::lock_guard<std::mutex> hold(lock_);
            reference_picture_ = std::move(picture);
        }
        v_.Keep(surface);
    }
    void Between(const gpu::Surface& surface, uint32_t i) override {
        if (frame_ == between_ && i == 1) {
            std::vector<uint32_t> picture = TargetPicture(b_, s_);
            std::lock_guard<std::mutex> hold(lock_);
            between_picture_ = std::move(picture);
            runs_replayed_ = b_.counts.replayed - replayed_before_;
        }
        v_.Between(surface, i);
    }
    void Replaying(bool on) override {
        if (on) replayed_before_ = b_.counts.replayed;
        v_.Replaying(on);
    }
    void Sync(uint32_t address, uint32_t width, uint32_t height) override {
        v_.Sync(address, width, height);
    }
    void SyncLate(uint32_t address, uint32_t width, uint32_t height) override {
        v_.SyncLate(address, width, height);
    }
    bool DeliverLate(uint32_t address, uint32_t width, uint32_t height) override {
        return v_.DeliverLate(address, width, height);
    }
    void RecordLate(uint32_t address) override { v_.RecordLate(address); }
    void Flush() override { v_.Flush(); }
    void SetGamma(const uint8_t* ramp) override { v_.SetGamma(ramp); }
    void ClearReport() override { v_.ClearReport(); }
    void GetReport(uint32_t address) override { v_.GetReport(address); }
    void Note(const char* text) override { v_.Note(text); }
    void Changed(bool changed) override { v_.Changed(changed); }
    uint32_t Fence() override { return v_.Fence(); }
    bool FencePending(uint32_t fence) override { return v_.FencePending(fence); }
    void WaitFence(uint32_t fence) override { v_.WaitFence(fence); }
    bool Busy(uint32_t header) override { return v_.Busy(header); }
    void WaitResource(uint32_t header) override { v_.WaitResource(header); }
    void WaitFenceReleased(uint32_t fence) override { v_.WaitFenceReleased(fence); }
    void ChangedWords(const gpu::StateChanges& changes) override { v_.ChangedWords(changes); }
    void LeaveOut() override { v_.LeaveOut(); }
    void LeavingOut(const uint32_t* draws, uint32_t count) override {
        v_.LeavingOut(draws, count);
    }

private:
    VulkanBackendProbe& b_;
    gpu::Backend& v_;
    const GuestSurface s_;
    const uint32_t reference_, between_;
    uint32_t frame_ = 0;  // frames presented
    uint64_t replayed_before_ = 0;
    std::mutex lock_;
    std::vector<uint32_t> reference_picture_, between_picture_;
    uint64_t runs_replayed_ = 0;
};

// One draw of a frame: its tag (the same from frame to frame; 0 = the draw that is new in the
// frame it is drawn in), the rectangle it covers, its vertex colour, and the two state words
// that tell it from the draw before: the colour mask and the blend colour (unused with blending
// off, but a change all the same: the draw is not the kept draw's repeat).
struct Quad {
    uint64_t tag;
    uint32_t x0, x1;
    uint32_t colour;
    uint32_t mask = kAllChannels;
    uint32_t blend_colour = 0;
};

struct HiddenCase {
    const char* name;
    std::vector<Quad> frame;  // in order; the new draw is left out of the frames before
    uint64_t runs_replayed;   // in the first in-between picture
};

// The frames: draws of one state, those that repeat the draw before them joined into a run the
// in-between picture replays whole, and last a red-only draw. In the first case the new draw has
// a state of its own and comes before the run: the run and the red-only draw meet the numbers
// they had only when the left-out draw keeps its own. In the second it repeats the first draw
// and starts the run: the run must not be replayed over it, and the red-only draw not skipped.
// In the last two it repeats the draw before it, inside or at the end of a run the frame drew
// whole (the run starts at the first draw that repeats a drawn one): that run is not replayed
// whole in the picture, which would draw the new draw; its other draws are drawn one by one.
const HiddenCase kCases[] = {
    {"a new draw before a kept run",
     {{1, 0, 4, 0xFF2060A0},
      {0, 4, 8, 0xFFE0E0E0, kAllChannels, 0x12345678},
      {3, 8, 12, 0xFF30C030},
      {4, 12, 16, 0xFF3030C0},
      {5, 16, 20, 0xFFC03030},
      {6, 20, 28, 0xFFFF00FF, kRedOnly}},
     1},
    {"a new draw that starts a kept run",
     {{1, 0, 4, 0xFF2060A0},
      {0, 4, 8, 0xFFE0E0E0},
      {3, 8, 12, 0xFF30C030},
      {4, 12, 16, 0xFF3030C0},
      {6, 20, 28, 0xFFFF00FF, kRedOnly}},
     0},
    {"a new draw inside a kept run",
     {{1, 0, 4, 0xFF2060A0, kAllChannels, 0x11111111},
      {3, 8, 12, 0xFF30C030},
      {4, 12, 16, 0xFF3030C0},
      {0, 4, 8, 0xFFE0E0E0},
      {5, 16, 20, 0xFFC03030},
      {6, 20, 28, 0xFFFF00FF, kRedOnly}},
     0},
    {"a new draw that ends a kept run",
     {{1, 0, 4, 0xFF2060A0, kAllChannels, 0x11111111},
      {3, 8, 12, 0xFF30C030},
      {4, 12, 16, 0xFF3030C0},
      {5, 16, 20, 0xFFC03030},
      {0, 4, 8, 0xFFE0E0E0},
      {6, 20, 28, 0xFFFF00FF, kRedOnly}},
     0},
};

// Two triangles over columns [x0, x1) and every row of the target.
void AddColumns(std::vector<ScreenVertex>& v, uint32_t x0, uint32_t x1, uint32_t colour) {
    const float l = float(x0), r = float(x1), b = float(kHigh);
    for (const auto& [x, y] : {std::pair{l, 0.0f}, {r, 0.0f}, {l, b}, {r, 0.0f}, {r, b}, {l, b}})
        v.push_back({x, y, 0.5f, 1, colour});
}

// The pixels of got that differ from want (a picture of another size: all of want's), the first
// four named.
int Differences(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want) {
    if (got.size() != want.size()) {
        ADD_FAILURE() << "a picture of " << got.size() << " pixels";
        return int(want.size());
    }
    int wrong = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i] && wrong++ < 4)
            ADD_FAILURE() << "pixel " << i % kWide << "," << i / kWide << " is " << std::hex
                          << got[i] << ", wanted " << want[i];
    }
    return wrong;
}

void MarkEverything(gpu::State& state) {
    state.method_dirty = gpu::kAllMethodChunks;
    state.render_dirty = gpu::kAllRenderChunks;
    state.texture_dirty = gpu::kAllTextureStages;
    state.vertex_dirty = gpu::kAllVertexChunks;
    state.pixel_dirty = gpu::kAllPixelChunks;
    gpu::MarkRegions(state, gpu::kAllRegions);
}

class Between : public Vulkan {};

TEST_F(Between, ANewDrawLeftOutOfAnInBetweenPictureLeavesTheOtherDrawsAsTheFrameDrewThem) {
    app::Settings settings;
    settings.display_mode = 2;  // windowed 640 x 480: the target is not scaled
    settings.width = kWidth;
    settings.height = kHeight;
    settings.render_percent = 100;
    settings.samples = 1;
    settings.vsync = 0;
    settings.pictures_per_frame = 3;
    app::SetForTest(settings);
    VulkanBackendProbe& b = Start();
    if (b.Pictures() != 3)
        GTEST_SKIP() << "the swap chain holds " << b.Pictures() << " pictures a frame, not 3";

    for (const HiddenCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const GuestSurface s = MakeSurface(kWide, kHigh);
        std::vector<ScreenVertex> vertices;
        for (const Quad& q : c.frame) AddColumns(vertices, q.x0, q.x1, q.colour);
        const uint32_t buffer = GuestVertices(vertices);

        // Frame 0 is drawn before frame generation starts, frame 1 has no frame before it to be
        // matched with, frame 2 holds the new draw: the first of its in-between pictures, at a
        // third of the way from frame 1, leaves that draw out.
        auto owned = std::make_unique<Watching>(b, s, 1, 2);
        Watching& watching = *owned;
        std::unique_ptr<gpu::worker::Threaded> threaded =
            gpu::worker::testing::Make(std::move(owned));
        auto state = std::make_unique<gpu::State>();
        state->render_target = s.surface;
        state->viewport = {0, 0, kWide, kHigh, 0, 1};
        state->vertex_shader_handle = kFvfScreenDiffuse;
        state->streams[0] = {buffer, sizeof(ScreenVertex), 0};
        for (uint32_t frame = 0; frame < 3; ++frame) {
            MarkEverything(*state);
            threaded->Clear(*state, 0, nullptr, 0xF0, kClearColour, 1, 0);
            for (size_t k = 0; k < c.frame.size(); ++k) {
                const Quad& q = c.frame[k];
                if (q.tag == 0 && frame < 2) continue;
                state->methods[gpu::method::kColourMask / 4] = q.mask;
                state->methods[gpu::method::kBlendColour / 4] = q.blend_colour;
                MarkEverything(*state);
                gpu::interp::g_draw_tag = {};
                gpu::interp::g_draw_tag.value = q.tag != 0 ? q.tag : 99;
                threaded->Draw(*state, kTriangles, uint32_t(6 * k), 6, nullptr);
                gpu::interp::g_draw_tag = {};
            }
            threaded->Present(s.surface);
            threaded->Flush();
        }
        // The threaded backend owns the watching one: what it took is read first.
        const std::vector<uint32_t> reference = watching.Reference();
        const std::vector<uint32_t> between = watching.FirstBetween();
        const uint64_t runs_replayed = watching.RunsReplayed();
        threaded.reset();

        EXPECT_NE(gpu::interp::Note(0).find(", 1 hidden,"), std::string::npos)
            << "the new draw was not left out: " << gpu::interp::Note(0);
        EXPECT_EQ(runs_replayed, c.runs_replayed)
            << "kept runs replayed in the first in-between picture";
        // The frame without the new draw, as worked out here: the clear colour, each draw's
        // colour over its columns, the red-only draw's red over the clear colour's others.
        std::vector<uint32_t> want(size_t(kWide) * kHigh, kClearColour);
        for (const Quad& q : c.frame) {
            if (q.tag == 0) continue;
            const uint32_t colour =
                q.mask == kRedOnly ? (kClearColour & ~0x00FF0000u) | (q.colour & 0x00FF0000u)
                                   : q.colour;
            for (uint32_t y = 0; y < kHigh; ++y)
                for (uint32_t x = q.x0; x < q.x1; ++x) want[size_t(y) * kWide + x] = colour;
        }
        EXPECT_EQ(Differences(reference, want), 0) << "the frame's own picture";
        EXPECT_EQ(Differences(between, reference), 0)
            << "the first in-between picture against the frame's own, of " << want.size()
            << " pixels";
    }
}

}  // namespace
}  // namespace vulkan_test
