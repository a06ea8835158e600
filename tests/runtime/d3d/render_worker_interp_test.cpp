// Frame interpolation through the render thread's replay: frames recorded into the threaded
// backend, replayed into a backend that works out where every draw it is handed lands on the
// screen (reading the vertices as the renderer's assembly reads them, and placing them with the
// draw's own matrices or constants), and checked against where the moving quads must be at
// each in-between fraction.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/settings.h"
#include "core/gpu/draws/assemble.h"
#include "core/gpu/interp/interp.h"
#include "core/kernel/guest.h"
#include "core/mem/mem.h"
#include "tests/core/gpu/kit/log_text.h"
#include "tests/core/gpu/kit/recording_backend.h"
#include "tests/runtime/d3d/render_worker_kit.h"
#include "tests/tools/make_xiso_fixture.h"

namespace gpu::worker {
namespace {

using Point = std::array<float, 2>;

constexpr uint32_t kFvfScreen = 0x004;  // XYZRHW
constexpr uint32_t kFvfObject = 0x002;  // XYZ
constexpr uint32_t kProgramHandle = 0x1001;
constexpr float kWidth = 640.0f, kHeight = 480.0f;
const Surface kScreen{0x500, 0x300000, 0x12, 0x34};

// p (row vector) times a row-major 4x4 matrix.
std::array<float, 4> Times(const std::array<float, 4>& p, const float* m) {
    std::array<float, 4> out{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) out[c] += p[r] * m[4 * r + c];
    return out;
}

Point ToScreen(const std::array<float, 4>& clip) {
    return {(clip[0] / clip[3] + 1.0f) * kWidth / 2, (1.0f - clip[1] / clip[3]) * kHeight / 2};
}

// A draw as the watching backend saw it: where its vertices land, the state it was handed and
// whether it was told that state changed since the draw before.
struct Seen {
    std::vector<Point> points;
    State state;
    bool changed = true;
};

// Pictures() answers n; every Draw is placed on the screen the way the renderer would draw it:
// pre-transformed positions as they are, fixed-function ones through world, view and
// projection, program draws through the matrix in constants 0-3 (the test's programs do that).
// Like the renderer, it keeps the matrices and constants of the last draw it was told changed
// state for every draw told nothing changed.
class Watcher : public gpu::testing::RecordingBackend {
public:
    explicit Watcher(uint32_t n) : n_(n) {}
    uint32_t Pictures() override { return n_; }

    void Changed(bool changed) override {
        RecordingBackend::Changed(changed);
        std::lock_guard<std::mutex> hold(lock_);
        changed_ = changed;
    }
    void Draw(const State& state, uint32_t primitive, uint32_t first, uint32_t count,
              const uint8_t* indices) override {
        RecordingBackend::Draw(state, primitive, first, count, indices);
        std::lock_guard<std::mutex> hold(lock_);
        if (changed_ || !held_) held_ = std::make_unique<State>(state);
        auto placed = std::make_unique<State>(state);
        std::memcpy(placed->transforms, held_->transforms, sizeof placed->transforms);
        std::memcpy(placed->vertex_constants, held_->vertex_constants,
                    sizeof placed->vertex_constants);
        Seen seen{Place(*placed, primitive, first, count, indices), state, changed_};
        seen_.push_back(std::move(seen));
    }
    std::vector<Seen> Take() {
        std::lock_guard<std::mutex> hold(lock_);
        return std::exchange(seen_, {});
    }

private:
    static std::vector<Point> Place(const State& state, uint32_t primitive, uint32_t first,
                                    uint32_t count, const uint8_t* indices) {
        Assembled a;
        if (!Assemble(state, primitive, first, count, indices, a, false)) return {};
        const uint32_t attribute = a.attributes[0];
        const AssembledStream& stream = a.streams[(attribute >> 8) & 0xFF];
        const uint32_t components = (attribute & 0xFF) == 2 ? 4 : 3;
        const uint32_t n = a.index_count != 0 ? a.index_count : a.vertex_count;
        std::vector<Point> out;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t v = a.index_count != 0 ? a.index_storage[i] : i;
            std::array<float, 4> p{0, 0, 0, 1};
            std::memcpy(p.data(), stream.data + size_t(v) * stream.stride + (attribute >> 16),
                        4 * components);
            if ((state.vertex_shader_handle & 0xE) == kFvfScreen &&
                !(state.vertex_shader_handle & 1)) {
                out.push_back({p[0], p[1]});
            } else if (state.vertex_shader_handle & 1) {
                out.push_back(ToScreen(Times(p, &state.vertex_constants[0][0])));
            } else {
                const auto world = Times(p, state.transforms[kTransformWorld0]);
                const auto view = Times(world, state.transforms[kTransformView]);
                out.push_back(ToScreen(Times(view, state.transforms[kTransformProjection])));
            }
        }
        return out;
    }

    const uint32_t n_;
    std::mutex lock_;
    std::vector<Seen> seen_;
    bool changed_ = true;
    std::unique_ptr<State> held_;  // matrices and constants the "renderer" has set up
};

void Identity(float* m) {
    std::fill(m, m + 16, 0.0f);
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// A vertex buffer in contiguous guest memory and its header.
struct Buffer {
    uint32_t data = 0;  // guest address
    uint32_t header = 0;
    Buffer() {
        data = mem::AllocContiguous(0x1000, 0, 0xFFFFFFFF, 0x1000);
        header = testing::NewHeader(0, mem::PhysicalFromVirtual(data));
    }
    void Put(const std::vector<float>& floats) const {
        std::memcpy(mem::Base() + data, floats.data(), 4 * floats.size());
    }
};

// Four screen corners of a 20-pixel square at (x, y), as quads or as two triangles.
std::vector<float> ScreenQuad(float x, float y, bool triangles = false) {
    const float c[4][2] = {{x, y}, {x + 20, y}, {x + 20, y + 20}, {x, y + 20}};
    std::vector<float> out;
    const int order[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < (triangles ? 6 : 4); ++i) {
        const int k = triangles ? order[i] : i;
        out.insert(out.end(), {c[k][0], c[k][1], 0.5f, 1.0f});
    }
    return out;
}

struct Interp : ::testing::Test {
    Watcher* inner = nullptr;
    std::unique_ptr<Threaded> backend;
    State state;

    void Start(uint32_t pictures) {
        app::Settings settings;
        settings.pictures_per_frame = pictures;
        app::SetForTest(settings);
        inner = new Watcher(pictures);
        backend = testing::Make(std::unique_ptr<Watcher>(inner));
        kernel::g_base = mem::Base();
        Identity(state.transforms[kTransformView]);
        Identity(state.transforms[kTransformProjection]);
        Identity(state.transforms[kTransformWorld0]);
        state.render_target = kScreen;
    }
    void TearDown() override {
        if (backend) backend->Flush();
        interp::g_draw_tag = {};
    }
    void Tagged(uint64_t tag, uint32_t primitive, uint32_t first, uint32_t count,
                const uint8_t* indices = nullptr) {
        interp::g_draw_tag = {};
        interp::g_draw_tag.value = tag;
        backend->Draw(state, primitive, first, count, indices);
        interp::g_draw_tag = {};
    }
    void Screen(const Buffer& b) {
        state.vertex_shader_handle = kFvfScreen;
        state.vertex_shader.reset();
        state.streams[0] = {b.header, 16, 0};
    }
    // Presents the frame and waits until the render thread has replayed it.
    void Present() {
        backend->Present(kScreen);
        backend->Flush();
    }
    // Frames 0 and 1 (frame generation starts after the first present, and frame 1 has no
    // previous frame to pair with), then frame 2: the draws the backend was handed for it.
    std::vector<Seen> ThirdFrame(const std::function<void(uint32_t)>& frame) {
        frame(0);
        frame(1);
        inner->Take();
        EXPECT_EQ(interp::Note(0), "repeated: no previous frame");
        frame(2);
        return inner->Take();
    }
};

// Zeroes what differs between a state handed over and the one recorded, besides interpolation:
// the dirty masks and the region marks.
bool SameState(State a, State b) {
    for (State* s : {&a, &b})
        s->method_dirty = s->render_dirty = s->texture_dirty = s->vertex_dirty = s->pixel_dirty =
            s->region_dirty = 0;
    const auto* x = reinterpret_cast<const uint8_t*>(&a);
    const auto* y = reinterpret_cast<const uint8_t*>(&b);
    const size_t pointers = offsetof(State, vertex_shader);
    const size_t after = offsetof(State, vertex_constants);
    return std::memcmp(x, y, pointers) == 0 &&
           std::memcmp(x + after, y + after, sizeof(State) - after) == 0 &&
           a.vertex_shader == b.vertex_shader && a.pixel_shader == b.pixel_shader;
}

// The replayed state with what interpolation may change for one draw (matrices, constants, the
// moved stream's header and the base vertex) taken from the recorded one.
State WithoutMoves(State replayed, const State& recorded) {
    std::memcpy(replayed.transforms, recorded.transforms, sizeof replayed.transforms);
    std::memcpy(replayed.vertex_constants, recorded.vertex_constants,
                sizeof replayed.vertex_constants);
    for (uint32_t s = 0; s < 16; ++s) replayed.streams[s].header = recorded.streams[s].header;
    replayed.base_vertex = recorded.base_vertex;
    return replayed;
}

void ExpectNear(const std::vector<Point>& seen, const std::vector<Point>& expected,
                const std::string& what) {
    ASSERT_EQ(seen.size(), expected.size()) << what;
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_NEAR(seen[i][0], expected[i][0], 1.0f) << what << ", vertex " << i;
        EXPECT_NEAR(seen[i][1], expected[i][1], 1.0f) << what << ", vertex " << i;
    }
}

// The corners of a quad as the renderer draws it: two triangles.
std::vector<Point> AsTriangles(const std::vector<Point>& quad) {
    std::vector<Point> out;
    for (int i : {0, 1, 2, 0, 2, 3}) out.push_back(quad[size_t(i)]);
    return out;
}

std::vector<Point> Corners(const std::vector<float>& floats) {
    std::vector<Point> out;
    for (size_t i = 0; i + 3 < floats.size(); i += 4) out.push_back({floats[i], floats[i + 1]});
    return AsTriangles(out);
}

// Three quads move right at known speeds, each placed another way: a pre-transformed quad
// whose vertices the game rewrites every frame (30 pixels a frame), an indexed object-space
// quad moved by its world matrix (0.1 of the screen's half width a frame, 32 pixels), and a
// program's quad moved by the matrix in its constants (the same speed); an untagged quad
// stands still. Every in-between picture shows the moving ones at their fraction of the way
// within a pixel, and every replayed draw is handed exactly the recorded state apart from its
// own moves: the undo leaves nothing behind.
class Moving : public Interp, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(Moving, InBetweenPicturesShowTheQuadsAtTheirFraction) {
    const uint32_t n = GetParam();
    Start(n);
    Buffer screen_quad, object_quad, program_quad, still_quad;
    object_quad.Put({0, 0, 0, 0.1f, 0, 0, 0.1f, 0.1f, 0, 0, 0.1f, 0});
    program_quad.Put({0, 0, 0, 0.1f, 0, 0, 0.1f, 0.1f, 0, 0, 0.1f, 0});
    still_quad.Put(ScreenQuad(300, 400));
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    auto program = std::make_shared<VertexShader>();
    program->handle = kProgramHandle;
    program->program = {0x11, 0x22, 0x33, 0x44};
    program->attributes[0] = {0, 0, 0x32};
    program->strides[0] = 12;

    const auto frame = [&](uint32_t k) {
        screen_quad.Put(ScreenQuad(100.0f + 30.0f * float(k), 50));
        Screen(screen_quad);
        Tagged(11, kQuads, 0, 4);

        state.vertex_shader_handle = kFvfObject;
        state.streams[0] = {object_quad.header, 12, 0};
        state.transforms[kTransformWorld0][12] = -0.8f + 0.1f * float(k);
        MarkRegions(state, kRegionWorld);
        Tagged(12, kTriangles, 0, 6, reinterpret_cast<const uint8_t*>(indices));
        state.transforms[kTransformWorld0][12] = 0.0f;
        MarkRegions(state, kRegionWorld);

        state.vertex_shader_handle = kProgramHandle;
        state.vertex_shader = program;
        state.streams[0] = {program_quad.header, 12, 0};
        for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t c = 0; c < 4; ++c) state.vertex_constants[r][c] = r == c ? 1.0f : 0.0f;
        state.vertex_constants[3][0] = -0.5f + 0.1f * float(k);
        state.vertex_constants[3][1] = -0.5f;
        state.vertex_dirty |= 1;
        Tagged(13, kQuads, 0, 4);

        Screen(still_quad);
        Tagged(0, kQuads, 0, 4);
        Present();
    };
    const std::vector<Seen> seen = ThirdFrame(frame);
    ASSERT_EQ(seen.size(), 4u * n) << "the frame's four draws, then each in-between picture's";

    const auto object_corners = [&](float k) {
        std::vector<Point> out;
        const float x = -0.8f + 0.1f * k;
        for (int i : {0, 1, 2, 0, 2, 3}) {
            const float c[4][2] = {{0, 0}, {0.1f, 0}, {0.1f, 0.1f}, {0, 0.1f}};
            out.push_back(ToScreen({c[i][0] + x, c[i][1], 0, 1}));
        }
        return out;
    };
    const auto program_corners = [&](float k) {
        std::vector<Point> out;
        const float x = -0.5f + 0.1f * k;
        const float c[4][2] = {{0, 0}, {0.1f, 0}, {0.1f, 0.1f}, {0, 0.1f}};
        for (const auto& p : c) out.push_back(ToScreen({p[0] + x, p[1] - 0.5f, 0, 1}));
        return AsTriangles(out);
    };
    for (uint32_t i = 1; i < n; ++i) {
        const float k = 1.0f + float(i) / float(n);  // between frame 1 and frame 2
        const Seen* pass = &seen[4 * i];
        const std::string at = "picture " + std::to_string(i) + " of " + std::to_string(n);
        ExpectNear(pass[0].points, Corners(ScreenQuad(100.0f + 30.0f * k, 50)),
                   at + ", pre-transformed quad");
        ExpectNear(pass[1].points, object_corners(k), at + ", world-matrix quad");
        ExpectNear(pass[2].points, program_corners(k), at + ", program quad");
        ExpectNear(pass[3].points, Corners(ScreenQuad(300, 400)), at + ", still quad");
        for (uint32_t d = 0; d < 3; ++d)
            EXPECT_TRUE(SameState(WithoutMoves(pass[d].state, seen[d].state), seen[d].state))
                << at << ": draw " << d << " was handed other changes than its own moves";
        EXPECT_TRUE(SameState(pass[3].state, seen[3].state))
            << at << ": the moves of earlier draws were not all undone";
        EXPECT_EQ(interp::Note(i - 1), "3 matched: 2 blended, 1 moved, 0 hidden, 1 drawn as new");
    }
    EXPECT_EQ(interp::Note(n - 1), "") << "no note for the frame's own picture";
}

INSTANTIATE_TEST_SUITE_P(Pictures, Moving, ::testing::Values(2u, 3u));

// What an in-between picture must show of a draw of the new frame.
enum class Shown {
    kBlended,  // at the fraction between its twin and itself
    kAsNew,    // where the new frame has it
    kLater,    // not at all in pictures nearer the previous frame, then as in the new frame
};

enum class Shape { kQuad, kSix, kStrip };  // 4 as quads, 6 as triangles, 4 as a strip

struct Spec {
    uint64_t tag;
    uint32_t row;  // tells the draws apart on the screen: y = 40 x row
    Shape shape = Shape::kQuad;
    bool offscreen = false;  // drawn into another render target than the screen
    Shown shown = Shown::kBlended;
    bool world = false;  // object positions moved by the world matrix, not screen positions
};

struct Case {
    const char* name;
    std::vector<Spec> before;  // the previous frame's draws
    std::vector<Spec> after;   // the new frame's, with what the pictures must show of each
    bool cut = false;
};

constexpr uint64_t A = 0xA1, B = 0xB2, C = 0xC3, D = 0xD4, E = 0xE5, F = 0xF6, G = 0x97;
const Case kCases[] = {
    {"steady", {{A, 0}, {B, 1}}, {{A, 0}, {B, 1}}},
    {"a draw appears",
     {{A, 0}, {B, 1}},
     {{A, 0}, {B, 1}, {C, 2, Shape::kQuad, false, Shown::kLater}}},
    {"a draw vanishes", {{A, 0}, {B, 1}, {C, 2}}, {{A, 0}, {B, 1}}},
    {"a draw changes its vertex count",
     {{A, 0}, {B, 1}, {C, 2}},
     {{A, 0, Shape::kSix, false, Shown::kAsNew}, {B, 1}, {C, 2}}},
    {"a world-matrix draw changes its vertex count",
     {{A, 0, Shape::kQuad, false, Shown::kBlended, true}, {B, 1}, {C, 2}},
     {{A, 0, Shape::kSix, false, Shown::kAsNew, true}, {B, 1}, {C, 2}}},
    {"a world-matrix draw changes its primitive",
     {{A, 0, Shape::kQuad, false, Shown::kBlended, true}, {B, 1}, {C, 2}},
     {{A, 0, Shape::kStrip, false, Shown::kAsNew, true}, {B, 1}, {C, 2}}},
    {"a world-matrix draw moves to another render target",
     {{A, 0, Shape::kQuad, false, Shown::kBlended, true}, {B, 1}, {C, 2}},
     {{A, 0, Shape::kQuad, true, Shown::kAsNew, true}, {B, 1}, {C, 2}}},
    {"world-matrix draws blend", {{A, 0, Shape::kQuad, false, Shown::kBlended, true}, {B, 1}},
     {{A, 0, Shape::kQuad, false, Shown::kBlended, true}, {B, 1}}},
    {"untagged draws", {{0, 0}, {B, 1}}, {{0, 0, Shape::kQuad, false, Shown::kAsNew}, {B, 1}}},
    {"one tag drawn twice pairs in order",
     {{A, 0}, {A, 1, Shape::kQuad, false, Shown::kBlended, true}},
     {{A, 0}, {A, 1, Shape::kQuad, false, Shown::kBlended, true}}},
    {"half the draws new is no cut",
     {{A, 0}, {B, 1}, {C, 2}, {D, 3}},
     {{A, 0}, {B, 1}, {E, 2, Shape::kQuad, false, Shown::kLater},
      {F, 3, Shape::kQuad, false, Shown::kLater}}},
    {"camera cut",
     {{A, 0}, {B, 1}, {C, 2}, {D, 3}},
     {{A, 0, Shape::kQuad, false, Shown::kAsNew}, {E, 1, Shape::kQuad, false, Shown::kAsNew},
      {F, 2, Shape::kQuad, false, Shown::kAsNew}, {G, 3, Shape::kQuad, false, Shown::kAsNew}},
     true},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Pairs : public Interp, public ::testing::WithParamInterface<Case> {};

TEST_P(Pairs, NeverBlendWrongly) {
    const Case& c = GetParam();
    constexpr uint32_t n = 3;
    Start(n);
    Buffer buffers[4];
    const Surface offscreen{0x600, 0x400000, 0x12, 0x34};
    const auto x_of = [](float k) { return 100.0f + 30.0f * k; };
    const auto frame = [&](const std::vector<Spec>& draws, uint32_t k) {
        for (const Spec& d : draws) {
            const Buffer& b = buffers[d.row];
            const float x = x_of(float(k)), y = 40.0f * float(d.row);
            std::vector<float> floats = ScreenQuad(d.world ? 0 : x, d.world ? 0 : y,
                                                   d.shape == Shape::kSix);
            Screen(b);
            if (d.world) {
                // Object positions in clip units, the world matrix carrying corner 0 to (x, y).
                for (size_t v = 0; v < floats.size(); v += 4) {
                    floats[v] /= kWidth / 2;
                    floats[v + 1] /= -kHeight / 2;
                    floats[v + 3] = 0.0f;  // a stride-16 vertex whose fourth float is unused
                }
                state.vertex_shader_handle = kFvfObject;
                state.transforms[kTransformWorld0][12] = x / (kWidth / 2) - 1.0f;
                state.transforms[kTransformWorld0][13] = 1.0f - y / (kHeight / 2);
                MarkRegions(state, kRegionWorld);
            }
            b.Put(floats);
            state.render_target = d.offscreen ? offscreen : kScreen;
            const uint32_t primitive = d.shape == Shape::kQuad  ? kQuads
                                       : d.shape == Shape::kSix ? kTriangles
                                                                : kTriangleStrip;
            Tagged(d.tag, primitive, 0, uint32_t(floats.size() / 4));
            Identity(state.transforms[kTransformWorld0]);
            MarkRegions(state, kRegionWorld);
        }
        Present();
    };
    const std::vector<Seen> seen =
        ThirdFrame([&](uint32_t k) { frame(k == 2 ? c.after : c.before, k); });

    size_t at = c.after.size();  // past the frame's own draws
    for (uint32_t i = 1; i < n; ++i) {
        const float f = float(i) / float(n);
        for (const Spec& d : c.after) {
            const std::string what = std::string(c.name) + ", row " + std::to_string(d.row) +
                                     ", picture " + std::to_string(i);
            if (d.shown == Shown::kLater && f < 0.5f) continue;
            ASSERT_LT(at, seen.size()) << what << " is missing";
            const Seen& s = seen[at++];
            ASSERT_FALSE(s.points.empty()) << what;
            const float x = d.shown == Shown::kBlended ? x_of(1.0f + f) : x_of(2.0f);
            EXPECT_NEAR(s.points[0][0], x, 1.0f) << what;
            EXPECT_NEAR(s.points[0][1], 40.0f * float(d.row), 1.0f) << what;
        }
        EXPECT_EQ(interp::Note(i - 1).rfind("repeated: camera cut", 0) == 0, c.cut)
            << c.name << ": " << interp::Note(i - 1);
    }
    EXPECT_EQ(at, seen.size()) << c.name << ": draws the pictures should not show";
}

INSTANTIATE_TEST_SUITE_P(Cases, Pairs, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& test) {
                             std::string name;
                             for (const char* p = test.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// A draw that follows a blended or moved one with nothing changed between them is drawn as the
// new frame has it: the backend is told the state changed for the blend and again for its undo.
// An untagged quad under the same world matrix as a moving one, and an untagged pre-transformed
// quad read from the same vertex buffer as a moving one, each right after it.
TEST_F(Interp, DrawsAfterABlendedOneAreToldTheStateChangedBack) {
    constexpr uint32_t n = 2;
    Start(n);
    Buffer object_quads, screen_quads;
    object_quads.Put({0, 0, 0, 0.1f, 0, 0, 0.1f, 0.1f, 0, 0, 0.1f, 0,
                      0, -0.5f, 0, 0.1f, -0.5f, 0, 0.1f, -0.4f, 0, 0, -0.4f, 0});
    const auto frame = [&](uint32_t k) {
        state.vertex_shader_handle = kFvfObject;
        state.streams[0] = {object_quads.header, 12, 0};
        state.transforms[kTransformWorld0][12] = -0.8f + 0.1f * float(k);
        MarkRegions(state, kRegionWorld);
        Tagged(21, kQuads, 0, 4);
        Tagged(0, kQuads, 4, 4);
        Identity(state.transforms[kTransformWorld0]);
        MarkRegions(state, kRegionWorld);
        std::vector<float> floats = ScreenQuad(100.0f + 30.0f * float(k), 50);
        const std::vector<float> still = ScreenQuad(300, 400);
        floats.insert(floats.end(), still.begin(), still.end());
        screen_quads.Put(floats);
        Screen(screen_quads);
        Tagged(22, kQuads, 0, 4);
        Tagged(0, kQuads, 4, 4);
        Present();
    };
    const std::vector<Seen> seen = ThirdFrame(frame);
    ASSERT_EQ(seen.size(), 4u * n);
    const Seen* pass = &seen[4];
    const auto left = [](float k) { return ToScreen({-0.8f + 0.1f * k, 0, 0, 1})[0]; };
    ASSERT_FALSE(pass[0].points.empty());
    ASSERT_FALSE(pass[1].points.empty());
    EXPECT_NEAR(pass[0].points[0][0], left(1.5f), 1.0f) << "the moving quad half way";
    EXPECT_NEAR(pass[1].points[0][0], left(2.0f), 1.0f) << "its untagged twin as recorded";
    EXPECT_TRUE(pass[1].changed) << "the world matrix was put back after the blended draw";
    ExpectNear(pass[2].points, Corners(ScreenQuad(145, 50)), "the pre-transformed quad half way");
    ExpectNear(pass[3].points, Corners(ScreenQuad(300, 400)), "the still one from its buffer");
    EXPECT_TRUE(pass[3].changed) << "the vertex stream was put back after the moved draw";
    for (uint32_t d = 0; d < 4; ++d)
        EXPECT_TRUE(SameState(WithoutMoves(pass[d].state, seen[d].state), seen[d].state))
            << "draw " << d;
    EXPECT_TRUE(SameState(pass[1].state, seen[1].state)) << "the blend was undone";
    EXPECT_TRUE(SameState(pass[3].state, seen[3].state)) << "the move was undone";
}

// An indexed pre-transformed quad whose indices start past vertex 0 is moved too: the copy of
// its vertices is read through the same indices.
TEST_F(Interp, IndexedVerticesMoveThroughTheirIndices) {
    constexpr uint32_t n = 2;
    Start(n);
    Buffer quad;
    const uint16_t indices[6] = {5, 6, 7, 5, 7, 8};
    const auto frame = [&](uint32_t k) {
        std::vector<float> floats(4 * 5, -1000.0f);  // vertices 0-4 are not drawn
        const std::vector<float> corners = ScreenQuad(100.0f + 30.0f * float(k), 10);
        floats.insert(floats.end(), corners.begin(), corners.end());
        quad.Put(floats);
        Screen(quad);
        Tagged(1, kTriangles, 0, 6, reinterpret_cast<const uint8_t*>(indices));
        Present();
    };
    const std::vector<Seen> seen = ThirdFrame(frame);
    ASSERT_EQ(seen.size(), 2u);
    ExpectNear(seen[1].points, Corners(ScreenQuad(145, 10)), "the quad half way");
    EXPECT_EQ(interp::Note(0), "1 matched: 0 blended, 1 moved, 0 hidden, 0 drawn as new");
}

// Guest data that points outside committed memory, or would make the module read or copy
// without bound, is neither read nor moved: every draw still reaches the backend in every
// picture, as recorded.
TEST_F(Interp, GuestDataOutsideCommittedMemoryIsNeverRead) {
    constexpr uint32_t n = 2;
    Start(n);
    Buffer good;
    const uint32_t nowhere = testing::NewHeader(0, 0x0BF00000);  // no memory at that address
    const uint16_t indices[3] = {0, 1, 2};
    const auto frame = [&](uint32_t k) {
        good.Put(ScreenQuad(100.0f + 30.0f * float(k), 10));
        Screen(good);
        state.streams[0].header = 0x1000;  // the lowest 64 KiB are never committed
        Tagged(1, kQuads, 0, 4);
        state.streams[0].header = nowhere;
        Tagged(2, kQuads, 0, 4);
        state.streams[0] = {good.header, 0x100000, 0};  // a megabyte a vertex
        Tagged(3, kQuads, 0, 4);
        state.streams[0] = {good.header, 16, 0};
        state.base_vertex = 0xFFFFFFFE;  // vertex numbers past 32 bits
        Tagged(4, kTriangles, 0, 3, reinterpret_cast<const uint8_t*>(indices));
        state.base_vertex = 0;
        Tagged(5, kQuads, 0x7FFFFFF0, 4);  // vertices far past the buffer
        Tagged(6, kQuads, 0, 4);
        Present();
    };
    const std::vector<Seen> seen = ThirdFrame(frame);
    ASSERT_EQ(seen.size(), 6u * n);
    ExpectNear(seen[6 + 5].points, Corners(ScreenQuad(100.0f + 30.0f * 1.5f, 10)),
               "the one good draw moves");
}

// Without committed memory to copy them into, vertices stay where the new frame has them.
TEST_F(Interp, NoMovesWithoutMemoryForThem) {
    constexpr uint32_t n = 2;
    Start(n);
    interp::MoveRing(0x7FF00000, 0x100000, 0x7FF00000, 0x10000);  // nothing committed there
    Buffer quad;
    const auto frame = [&](uint32_t k) {
        quad.Put(ScreenQuad(100.0f + 30.0f * float(k), 10));
        Screen(quad);
        Tagged(1, kQuads, 0, 4);
        Present();
    };
    const std::vector<Seen> seen = ThirdFrame(frame);
    ASSERT_EQ(seen.size(), 2u);
    ExpectNear(seen[1].points, Corners(ScreenQuad(160, 10)), "the quad as the new frame has it");
    EXPECT_EQ(interp::Note(0), "1 matched: 0 blended, 0 moved, 0 hidden, 0 drawn as new");
}

// Runs of the game that keep pictures for inspection (XBE_INTERP_RECORD, and XBE_INTERP_TRACE
// for the per-frame line; this suite runs only in the registration that sets both): a replayed
// draw whose vertices the game changed after the frame was recorded is reported in the log and
// in the picture's note, and every frame's pairing is traced.
using RecordingRun = Interp;

TEST_F(RecordingRun, ReplayedDrawsAreCheckedAgainstTheirRecording) {
    if (interp::Recording() == 0 || !interp::Tracing())
        GTEST_SKIP() << "runs with XBE_INTERP_RECORD and XBE_INTERP_TRACE set";
    EXPECT_EQ(interp::Recording(), 8u) << "the count the variable gives";
    const xiso_test::TempDir folder;
    ASSERT_TRUE(logx::Init(folder.path(), "game", false));
    constexpr uint32_t n = 2;
    Start(n);
    Buffer quad;
    const auto frame = [&](uint32_t k, bool rewritten) {
        quad.Put(ScreenQuad(100.0f + 30.0f * float(k), 10));
        Screen(quad);
        Tagged(1, kQuads, 0, 4);
        if (rewritten) {
            backend->Flush();  // the frame's draw is recorded, then the game changes its vertices
            quad.Put(ScreenQuad(500, 300));
        }
        Present();
    };
    frame(0, false);
    frame(1, false);
    EXPECT_EQ(interp::Note(0).find("other vertices"), std::string::npos) << interp::Note(0);
    frame(2, true);
    EXPECT_EQ(interp::Note(0),
              "1 matched: 0 blended, 1 moved, 0 hidden, 0 drawn as new, 1 with other vertices "
              "than recorded");
    const std::vector<Seen> seen = inner->Take();
    ASSERT_FALSE(seen.empty());
    ExpectNear(seen.back().points, Corners(ScreenQuad(145, 10)),
               "moved between the positions recorded, not the changed ones");
    const std::string log = gpu::testing::LogText();
    EXPECT_EQ(gpu::testing::Count(log, "interp: draw 0 of frame 2 reads other vertices when drawn "
                                       "again"),
              1u)
        << log;
    EXPECT_EQ(gpu::testing::Count(log, "interp: frame 2: 1 draws, 1 tagged, 1 matched, 0 changed, "
                                       "0 new, 0 vanished"),
              1u)
        << log;
    EXPECT_EQ(gpu::testing::Count(log, "interp: frame 0: 1 draws, 1 tagged, 0 matched, 0 changed, "
                                       "1 new, 0 vanished, no previous frame"),
              1u)
        << log;
}

}  // namespace
}  // namespace gpu::worker
