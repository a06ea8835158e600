// A draw whose changes since the kept draw are all words of the pipeline key takes the kept draw
// with the pipeline of its own key. Each case clears a 16 x 16 target, draws once (slow, kept),
// changes one key word (a blend word, the colour mask, a depth word, a stencil word, the cull
// words with the render state the layer writes beside them, the blend colour or stencil reference
// a kept draw sets again) and draws twice more. The picture must be the one worked out here for
// those states, with the changed words handed to the renderer and without them (every changed
// draw then takes the slow path). A word outside the key beside one inside, and a new key that
// asks for the surface-depth pass (whose draw is not kept), take the slow path.
#include "tests/runtime/vulkan/vulkan_fixture.h"
#include "tests/runtime/vulkan/vulkan_guest.h"
#include "tests/runtime/vulkan/vulkan_sample_kit.h"

#include "core/gpu/records/methods.h"
#include "core/gpu/state_changes.h"
#include "core/mem/mem.h"
#include "runtime/vulkan/draw/kept/vulkan_key_words.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace vulkan_test {
namespace {

namespace m = gpu::method;

constexpr uint32_t kFvfScreenDiffuse = 0x004 | 0x040;  // XYZRHW, diffuse
constexpr uint32_t kTriangles = 5;
constexpr uint32_t kSide = 16;
constexpr uint32_t kClearColour = 0xFF102030;

// The chip's values (OpenGL enumerants) the cases set.
constexpr uint32_t kZero = 0, kOne = 1, kSourceAlpha = 0x302, kOneMinusSourceAlpha = 0x303,
                   kConstantColour = 0x8001, kAdd = 0x8006, kMaximum = 0x8008;
constexpr uint32_t kLess = 0x201, kEqual = 0x202, kLessEqual = 0x203, kGreater = 0x204;
constexpr uint32_t kKeep = 0x1E00;
constexpr uint32_t kClockwise = 0x900, kCounterClockwise = 0x901, kCullBack = 0x405;

// Two triangles covering [x0, x1) x [0, 16), clockwise on the screen, or counter-clockwise.
void AddRect(std::vector<ScreenVertex>& v, float x0, float x1, float z, uint32_t c,
             bool counter_clockwise) {
    const ScreenVertex a{x0, 0, z, 1, c}, b{x1, 0, z, 1, c}, d{x0, 16, z, 1, c},
        e{x1, 16, z, 1, c};
    if (counter_clockwise) {
        for (const ScreenVertex& p : {a, d, b, b, d, e}) v.push_back(p);
    } else {
        for (const ScreenVertex& p : {a, b, d, b, e, d}) v.push_back(p);
    }
}

// State word indices: a method's, and a render state's.
constexpr uint32_t Method(uint32_t method) { return method / 4; }
constexpr uint32_t Render(uint32_t n) {
    return uint32_t(offsetof(gpu::State, render_states) / 4) + n;
}

struct Word {
    uint32_t word;
    uint32_t value;
};

void Write(gpu::State& state, const std::vector<Word>& words) {
    for (const Word& w : words)
        std::memcpy(reinterpret_cast<uint8_t*>(&state) + 4 * size_t(w.word), &w.value, 4);
}

struct Case {
    const char* name;
    bool depth;    // a D24S8 depth target bound, cleared to clear_z and stencil 0
    float clear_z;
    std::vector<Word> first;   // the first draw's words beside the plain state
    std::vector<Word> change;  // the words the second draw changes; the third repeats it
    uint32_t colours[3];       // each draw's vertex colour
    float z;                   // every draw's depth
    bool right_counter_clockwise;  // the right half's triangles wound the other way
    uint32_t want_left, want_right;
    bool rekeyed;  // the second draw takes the kept draw with a new pipeline
    bool third_kept = true;  // the third draw repeats the kept second one
};

const std::vector<Word> kAdditive = {{Method(m::kBlendSource), kOne},
                                     {Method(m::kBlendDestination), kOne},
                                     {Method(m::kBlendEquation), kAdd}};

std::vector<Word> With(std::vector<Word> words, std::initializer_list<Word> more) {
    words.insert(words.end(), more);
    return words;
}

// The depth and stencil words of a draw that tests only stencil: equal to the reference.
std::vector<Word> StencilTest(uint32_t enable, uint32_t function, uint32_t reference) {
    return {{Method(m::kStencilTestEnable), enable}, {Method(m::kStencilFunction), function},
            {Method(m::kStencilReference), reference}, {Method(m::kStencilCompareMask), 0xFF},
            {Method(m::kStencilWriteMask), 0xFF},      {Method(m::kStencilFail), kKeep},
            {Method(m::kStencilDepthFail), kKeep},      {Method(m::kStencilPass), kKeep}};
}

std::vector<Case> Cases() {
    const std::vector<Word> depth_less = {{Method(m::kDepthTestEnable), 1},
                                          {Method(m::kDepthFunction), kLess},
                                          {Method(m::kDepthWriteEnable), 1}};
    const std::vector<Word> culling = {{Method(m::kCullEnable), 1},
                                       {Method(m::kCullFace), kCullBack},
                                       {Method(m::kFrontFace), kClockwise}};
    return {
        // One plus one, added: the sums are exact.
        {"blend enable", false, 1, With(kAdditive, {{Method(m::kBlendEnable), 0}}),
         {{Method(m::kBlendEnable), 1}}, {0xFF200000, 0x00001000, 0x00000010}, 0.5f, false,
         0xFF201010, 0xFF201010, true},
        {"blend source factor", false, 1,
         {{Method(m::kBlendEnable), 1}, {Method(m::kBlendSource), kZero},
          {Method(m::kBlendDestination), kOne}, {Method(m::kBlendEquation), kAdd}},
         {{Method(m::kBlendSource), kOne}}, {0x00010101, 0x00010101, 0x00010101}, 0.5f, false,
         0xFF122232, 0xFF122232, true},
        {"blend destination factor", false, 1, With(kAdditive, {{Method(m::kBlendEnable), 1}}),
         {{Method(m::kBlendDestination), kZero}}, {0x00010101, 0x40404040, 0x50505050}, 0.5f,
         false, 0x50505050, 0x50505050, true},
        {"blend equation", false, 1, With(kAdditive, {{Method(m::kBlendEnable), 1}}),
         {{Method(m::kBlendEquation), kMaximum}}, {0x00010101, 0x00300000, 0x00000040}, 0.5f,
         false, 0xFF302140, 0xFF302140, true},
        // Red alone written after the change (bytes: alpha, red, green, blue).
        {"colour mask", false, 1, {}, {{Method(m::kColourMask), 0x00010000}},
         {0xFF200000, 0xFF404040, 0xFF808080}, 0.5f, false, 0xFF800000, 0xFF800000, true},
        // The output is the blend colour (times white).
        {"blend colour", false, 1,
         {{Method(m::kBlendEnable), 1}, {Method(m::kBlendSource), kConstantColour},
          {Method(m::kBlendDestination), kZero}, {Method(m::kBlendEquation), kAdd},
          {Method(m::kBlendColour), 0xFF400000}},
         {{Method(m::kBlendColour), 0xFF004000}}, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 0.5f,
         false, 0xFF004000, 0xFF004000, true},
        // Depth cleared nearer than the draws: once tested, they fail.
        {"depth test enable", true, 0.25f,
         {{Method(m::kDepthTestEnable), 0}, {Method(m::kDepthFunction), kLess}},
         {{Method(m::kDepthTestEnable), 1}}, {0xFF200000, 0xFF004000, 0xFF000040}, 0.5f, false,
         0xFF200000, 0xFF200000, true},
        // Less fails at the depth the first draw wrote; less or equal passes.
        {"depth function", true, 1, depth_less, {{Method(m::kDepthFunction), kLessEqual}},
         {0xFF200000, 0xFF004000, 0xFF000040}, 0.5f, false, 0xFF000040, 0xFF000040, true},
        // The second draw writes its depth: the third, at the same depth, fails.
        {"depth write", true, 1,
         {{Method(m::kDepthTestEnable), 1}, {Method(m::kDepthFunction), kLess},
          {Method(m::kDepthWriteEnable), 0}},
         {{Method(m::kDepthWriteEnable), 1}}, {0xFF200000, 0xFF004000, 0xFF000040}, 0.5f, false,
         0xFF004000, 0xFF004000, true},
        // Stencil cleared to 0, the reference 1: once tested, the draws fail.
        {"stencil test enable", true, 1, StencilTest(0, kEqual, 1),
         {{Method(m::kStencilTestEnable), 1}}, {0xFF200000, 0xFF004000, 0xFF000040}, 0.5f,
         false, 0xFF200000, 0xFF200000, true},
        {"stencil function", true, 1, StencilTest(1, kEqual, 0),
         {{Method(m::kStencilFunction), kGreater}}, {0xFF200000, 0xFF004000, 0xFF000040}, 0.5f,
         false, 0xFF200000, 0xFF200000, true},
        {"stencil reference", true, 1, StencilTest(1, kEqual, 0),
         {{Method(m::kStencilReference), 1}}, {0xFF200000, 0xFF004000, 0xFF000040}, 0.5f,
         false, 0xFF200000, 0xFF200000, true},
        // Back faces culled once culling is on: the right half is wound counter-clockwise. The
        // layer writes the cull mode's render state beside the chip's words.
        {"cull enable with the cull mode's render state", false, 1,
         {{Method(m::kCullEnable), 0}, {Method(m::kCullFace), kCullBack},
          {Method(m::kFrontFace), kClockwise}},
         {{Method(m::kCullEnable), 1}, {Render(147), kCounterClockwise}},
         {0xFF200000, 0xFF004000, 0xFF000040}, 0.5f, true, 0xFF000040, 0xFF200000, true},
        {"front face", false, 1, culling, {{Method(m::kFrontFace), kCounterClockwise}},
         {0xFF200000, 0xFF004000, 0xFF000040}, 0.5f, true, 0xFF200000, 0xFF000040, true},
        // The alpha test is no key word: with it the draw takes the slow path, and the second
        // draw (alpha 0x40) is tested away while the third (0xC0) adds.
        {"alpha test beside blend enable", false, 1,
         With(kAdditive, {{Method(m::kBlendEnable), 0},
                          {Method(m::kAlphaFunction), kGreater},
                          {Method(m::kAlphaReference), 0x80},
                          {Method(m::kAlphaTestEnable), 0}}),
         {{Method(m::kBlendEnable), 1}, {Method(m::kAlphaTestEnable), 1}},
         {0xFF200000, 0x40001000, 0xC0000010}, 0.5f, false, 0xFF200010, 0xFF200010, false},
        // See-through blending, depth tested and no longer written: the surface-depth pass.
        {"depth write off on a see-through surface", true, 1,
         With(depth_less, {{Method(m::kBlendEnable), 1},
                           {Method(m::kBlendSource), kSourceAlpha},
                           {Method(m::kBlendDestination), kOneMinusSourceAlpha},
                           {Method(m::kBlendEquation), kAdd},
                           {Method(m::kDepthFunction), kLessEqual}}),
         {{Method(m::kDepthWriteEnable), 0}}, {0xFF200000, 0xFF004000, 0xFF000040}, 0.5f, false,
         0xFF000040, 0xFF000040, false, false},
    };
}

class Rekey : public Vulkan {};

// The case's three draws into a fresh target; handed: the second draw is told which words
// changed. Returns the picture.
std::vector<uint32_t> DrawCase(VulkanBackendProbe& b, const Case& c, bool handed,
                               gpu::VulkanBackendProbe::DrawCounts& counts) {
    std::vector<ScreenVertex> vertices;
    for (uint32_t colour : c.colours) {
        AddRect(vertices, 0, 8, c.z, colour, false);
        AddRect(vertices, 8, 16, c.z, colour, c.right_counter_clockwise);
    }
    const GuestSurface s = MakeSurface(kSide, kSide);
    auto state = std::make_unique<gpu::State>();
    state->render_target = s.surface;
    state->viewport = {0, 0, kSide, kSide, 0, 1};
    state->vertex_shader_handle = kFvfScreenDiffuse;
    state->streams[0] = {GuestVertices(vertices), sizeof(ScreenVertex), 0};
    state->methods[m::kColourMask / 4] = 0x01010101;
    if (c.depth) {
        state->depth_target = MakeSurface(kSide, kSide).surface;
        state->depth_target.format = (2u << 4) | (0x2Eu << 8);  // 2D, linear D24S8
        state->render_states[143] = 1;  // depth enable: the depth target is bound
    }
    Write(*state, c.first);
    b.Clear(*state, 0, nullptr, c.depth ? 0xF3 : 0xF0, kClearColour, c.clear_z, 0);
    const gpu::VulkanBackendProbe::DrawCounts before = b.counts;
    b.Changed(true);
    b.Draw(*state, kTriangles, 0, 12, nullptr);
    gpu::StateChanges changes;
    changes.Start();
    for (const Word& w : c.change) changes.Add(w.word, WordOf(*state, w.word));
    Write(*state, c.change);
    b.Changed(true);
    if (handed) b.ChangedWords(changes);
    b.Draw(*state, kTriangles, 12, 12, nullptr);
    b.Changed(false);
    b.Draw(*state, kTriangles, 24, 12, nullptr);
    b.FlushRun();
    counts = b.counts;
    counts.slow -= before.slow;
    counts.fast -= before.fast;
    counts.rekeyed -= before.rekeyed;
    return TargetPicture(b, s);
}

// The pixels of the picture that are not left's colour in its left half and right's in its
// right half.
int WrongHalves(const std::vector<uint32_t>& picture, uint32_t left, uint32_t right) {
    return WrongPixels(picture, kSide, [&](uint32_t x, uint32_t) -> std::optional<uint32_t> {
        return x < kSide / 2 ? left : right;
    });
}

TEST_F(Rekey, AKeyWordChangeDrawsTheKeptDrawWithItsOwnPipeline) {
    VulkanBackendProbe& b = StartWindowed();
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> pictures[2];
        for (int handed = 0; handed < 2; ++handed) {
            SCOPED_TRACE(handed ? "changed words handed" : "no changed words");
            gpu::VulkanBackendProbe::DrawCounts counts;
            pictures[handed] = DrawCase(b, c, handed != 0, counts);
            const uint64_t rekeyed = handed && c.rekeyed ? 1 : 0, third = c.third_kept ? 1 : 0;
            // The first draw is slow; the third repeats the second when that one was kept.
            EXPECT_EQ(counts.slow, 3 - rekeyed - third);
            EXPECT_EQ(counts.rekeyed, rekeyed);
            EXPECT_EQ(counts.fast, rekeyed + third);
            EXPECT_EQ(WrongHalves(pictures[handed], c.want_left, c.want_right), 0);
        }
        EXPECT_EQ(pictures[0], pictures[1]);
    }
}

// A changed draw that is skipped (nothing to assemble) still changed the state: the next draw,
// told only of a key word since it, must not take the kept draw from before the skipped one.
TEST_F(Rekey, ADrawAfterASkippedChangedDrawIsNotTakenFromTheKeptDraw) {
    VulkanBackendProbe& b = StartWindowed();
    std::vector<ScreenVertex> vertices;
    AddRect(vertices, 0, 16, 0.5f, 0xFF200000, false);
    const GuestSurface s = MakeSurface(kSide, kSide);
    auto state = std::make_unique<gpu::State>();
    state->render_target = s.surface;
    state->viewport = {0, 0, kSide, kSide, 0, 1};
    state->vertex_shader_handle = kFvfScreenDiffuse;
    state->streams[0] = {GuestVertices(vertices), sizeof(ScreenVertex), 0};
    state->methods[m::kColourMask / 4] = 0x01010101;
    b.Clear(*state, 0, nullptr, 0xF0, kClearColour, 1, 0);
    b.Changed(true);
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    // A change the kept draw's constants follow, in a draw of no vertices.
    state->viewport = {0, 0, kSide / 2, kSide, 0, 1};
    b.Changed(true);
    b.Draw(*state, kTriangles, 0, 0, nullptr);
    Write(*state, {{Method(m::kBlendEnable), 1}});
    const gpu::VulkanBackendProbe::DrawCounts before = b.counts;
    b.Changed(true);
    gpu::StateChanges changes;
    changes.Start();
    changes.Add(Method(m::kBlendEnable), 0);
    b.ChangedWords(changes);
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    EXPECT_EQ(b.counts.rekeyed - before.rekeyed, 0u);
    EXPECT_EQ(b.counts.slow - before.slow, 1u);
}

// Words whose readers include more than the pipeline key: the shaders, constants, targets,
// textures and geometry read them, so they are never key words.
TEST(KeyWords, NoWordThatShadersConstantsOrTargetsReadIsAKeyWord) {
    const uint32_t outside[] = {
        Method(m::kAlphaTestEnable),   Method(m::kAlphaFunction),   Method(m::kAlphaReference),
        Method(m::kLightingEnable),    Method(m::kFogColour),       Method(m::kTwoSideLightEnable),
        Method(m::kCombinerControl),   Method(m::kShaderStages),    Method(m::kFinalCombiner0),
        Method(m::kCombinerFactor0),   Method(m::kPointSize),       Method(0x17CC),  // counting
        Render(93),  Render(103), Render(136), Render(143), Render(144), Render(156),
        uint32_t(offsetof(gpu::State, textures) / 4),
        uint32_t(offsetof(gpu::State, vertex_shader_handle) / 4),
        uint32_t(offsetof(gpu::State, render_target) / 4),
        uint32_t(offsetof(gpu::State, depth_target) / 4),
        uint32_t(offsetof(gpu::State, viewport) / 4),
        uint32_t(offsetof(gpu::State, fog_enable) / 4),
    };
    for (uint32_t w : outside) EXPECT_FALSE(gpu::keywords::KeyWord(w)) << "word " << w;
    gpu::StateChanges changes;
    changes.Start();
    changes.Add(Method(m::kBlendEnable), 0);
    EXPECT_TRUE(gpu::keywords::OnlyKeyWords(changes));
    changes.Add(Method(m::kAlphaTestEnable), 0);
    EXPECT_FALSE(gpu::keywords::OnlyKeyWords(changes));
    changes.Start();
    changes.Add(Method(m::kBlendEnable), 0);
    changes.Unknown();
    EXPECT_FALSE(gpu::keywords::OnlyKeyWords(changes)) << "unknown changes";
}

}  // namespace
}  // namespace vulkan_test
