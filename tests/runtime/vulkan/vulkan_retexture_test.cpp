// A draw whose changes since the kept draw are all words of the texture stages takes the kept
// draw with views and samplers of its own stages, while what the stages resolve to leaves the
// kept draw's shaders and constants as they are. Each case clears a 16 x 16 target, draws a
// textured rectangle over it once (slow, kept), changes one texture input (the stage's header,
// its address modes, its palette header) and draws twice more. The picture must be the one
// worked out here from the texels the test wrote, with the changed words handed to the renderer
// and without them (every changed draw then takes the slow path). A texture of another kind (a
// volume), a linear texture of another size (another coordinate scale), a texture on a stage
// that named none, the texture that is the target drawn into and a texture on a depth buffer's
// memory (a depth copy) make the draw take the slow path.
#include "tests/runtime/vulkan/vulkan_fixture.h"
#include "tests/runtime/vulkan/vulkan_guest.h"
#include "tests/runtime/vulkan/vulkan_sample_kit.h"

#include "core/gpu/records/methods.h"
#include "core/gpu/state_changes.h"
#include "core/mem/mem.h"
#include "runtime/vulkan/draw/kept/vulkan_texture_words.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

namespace vulkan_test {
namespace {

constexpr uint32_t kA8R8G8B8 = 0x06, kP8 = 0x0B;
constexpr uint32_t kTriangles = 5;
constexpr uint32_t kFvfScreenTextured = 0x004 | 0x040 | 0x100;  // XYZRHW, diffuse, one set
constexpr uint32_t kSide = 16;
constexpr uint32_t kClearColour = 0xFF102030;
constexpr uint32_t kWrap = 1, kClamp = 3;

struct TexturedVertex {
    float x, y, z, rhw;
    uint32_t colour;
    float u, v;
};

// Three times the whole target, texture coordinates 0 to 2 on both axes, a white diffuse (the
// fixed-function stage's modulate leaves the texel as it is).
uint32_t CoveringRects() {
    static uint32_t next = 0x8C000000;
    const uint32_t block = next;
    next += 0x10000;
    const float s = float(kSide);
    const TexturedVertex a{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0}, b{s, 0, 0.5f, 1, 0xFFFFFFFF, 2, 0},
        c{0, s, 0.5f, 1, 0xFFFFFFFF, 0, 2}, d{s, s, 0.5f, 1, 0xFFFFFFFF, 2, 2};
    std::vector<TexturedVertex> v;
    for (int i = 0; i < 3; ++i)
        for (const TexturedVertex& p : {a, b, c, b, d, c}) v.push_back(p);
    const uint32_t size = uint32_t(v.size() * sizeof(TexturedVertex));
    EXPECT_TRUE(mem::Commit(block, 0x1000 + size));
    const uint32_t words[5] = {1, block + 0x1000 - mem::kPhysicalWindow, 0, 0, 0};
    std::memcpy(mem::Base() + block, words, sizeof words);
    std::memcpy(mem::Base() + block + 0x1000, v.data(), size);
    return block;
}

// The colours of a 2 x 2 texture, texel (x, y) at index y * 2 + x; set k gives other colours.
uint32_t Texel(uint32_t k, uint32_t x, uint32_t y) {
    const uint32_t i = y * 2 + x + 4 * k;
    return 0xFF000000u | (40 + i * 23) << 16 | (200 - i * 17) << 8 | (i * 31 & 0xFF);
}

// A 2 x 2 swizzled texture of set k (its texels lie in rows, as in a linear one); with slices,
// a volume of two such slices.
uint32_t ColourTexture(uint32_t k, bool volume = false) {
    const GuestTexture t =
        MakeTexture(FormatWord(kA8R8G8B8, 1, 1, 1, false, volume ? 1 : 0), 0, 0x100);
    for (uint32_t i = 0; i < (volume ? 8u : 4u); ++i) {
        const uint32_t colour = Texel(k, i % 2, i / 2 % 2);
        std::memcpy(t.Texels() + 4 * i, &colour, 4);
    }
    return t.header;
}

// A palette resource whose first four colours are texture set k's.
uint32_t Palette(uint32_t k) {
    const GuestTexture palette = MakeTexture(0, 0, 1024);
    uint32_t colours[256] = {};
    for (uint32_t i = 0; i < 4; ++i) colours[i] = Texel(k, i % 2, i / 2);
    std::memcpy(palette.Texels(), colours, sizeof colours);
    return palette.header;
}

// Texel (x, y) of a linear surface of set k: Texel(k, x % 2, y % 2) raised by x / 2 in red and
// y / 2 in green, so that each texel of a 4 x 4 one differs.
uint32_t Linear(uint32_t k, uint32_t x, uint32_t y) {
    return Texel(k, x % 2, y % 2) + ((x / 2) << 16) + ((y / 2) << 8);
}
// A linear surface of side x side holding those texels.
GuestSurface LinearSurface(uint32_t k, uint32_t side) {
    const GuestSurface s = MakeSurface(side, side);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            const uint32_t colour = Linear(k, x, y);
            std::memcpy(s.Row(y) + 4 * x, &colour, 4);
        }
    return s;
}

// State word indices of the stage members.
uint32_t TextureWord(int s) { return uint32_t(offsetof(gpu::State, textures) / 4) + uint32_t(s); }
uint32_t PaletteWord(int s) { return uint32_t(offsetof(gpu::State, palettes) / 4) + uint32_t(s); }
uint32_t StageStateWord(int s, int n) {
    return uint32_t(offsetof(gpu::State, texture_states) / 4) + uint32_t(s * 32 + n);
}

// What a case's draws run on: the state, the target drawn into and the backend; a header the
// first step makes for the change.
struct Fixture {
    gpu::State& state;
    const GuestSurface& target;
    VulkanBackendProbe& b;
    uint32_t made = 0;
};

// The same guest memory as a linear D24S8 depth surface.
gpu::Surface AsDepth(const GuestSurface& s) {
    gpu::Surface d = s.surface;
    d.format = (2u << 4) | (0x2Eu << 8);
    return d;
}

// A render target of the draw's size cleared to colour; returns its header.
uint32_t ClearedTarget(Fixture& f, uint32_t colour) {
    const GuestSurface other = MakeSurface(kSide, kSide);
    gpu::State clear_state = f.state;
    clear_state.render_target = other.surface;
    f.b.Clear(clear_state, 0, nullptr, 0xF0, colour, 1, 0);
    return other.header;
}

struct Case {
    const char* name;
    // The first draw's stage inputs beside the plain wrapped, point-sampled stage 0.
    std::function<void(Fixture&)> first;
    // Changes the one input; returns the words it changed.
    std::function<std::vector<uint32_t>(Fixture&)> change;
    // The colour the picture must show at pixel (x, y) after the change; none: not compared.
    std::function<std::optional<uint32_t>(uint32_t x, uint32_t y)> want;
    bool retextured;  // the second draw takes the kept draw with its own views and samplers
    bool third_kept = true;  // the third draw repeats the kept second one
};

// The texture coordinates run 0 to 2 over 16 pixels: each texel of a 2 x 2 texture covers a
// 4 x 4 cell. Only the middle 2 x 2 pixels of each cell are compared, so that where a cell's
// edge falls between pixels cannot matter.
std::function<std::optional<uint32_t>(uint32_t, uint32_t)> Cells(
    std::function<uint32_t(uint32_t, uint32_t)> cell) {
    return [cell](uint32_t x, uint32_t y) -> std::optional<uint32_t> {
        if (x % 4 == 0 || x % 4 == 3 || y % 4 == 0 || y % 4 == 3) return std::nullopt;
        return cell(x / 4, y / 4);
    };
}

std::vector<Case> Cases() {
    return {
        {"another texture of the same kind",
         [](Fixture& f) { f.state.textures[0] = ColourTexture(0); },
         [](Fixture& f) -> std::vector<uint32_t> {
             f.state.textures[0] = ColourTexture(1);
             return {TextureWord(0)};
         },
         Cells([](uint32_t x, uint32_t y) { return Texel(1, x % 2, y % 2); }), true},
        {"address modes clamp instead of wrapping",
         [](Fixture& f) { f.state.textures[0] = ColourTexture(0); },
         [](Fixture& f) -> std::vector<uint32_t> {
             f.state.texture_states[0][0] = f.state.texture_states[0][1] = kClamp;
             return {StageStateWord(0, 0), StageStateWord(0, 1)};
         },
         Cells([](uint32_t x, uint32_t y) { return Texel(0, x > 0 ? 1 : 0, y > 0 ? 1 : 0); }),
         true},
        {"another palette",
         [](Fixture& f) {
             const GuestTexture t = MakeTexture(FormatWord(kP8, 1, 1), 0, 4);
             for (uint8_t i = 0; i < 4; ++i) t.Texels()[i] = i;
             f.state.textures[0] = t.header;
             f.state.palettes[0] = Palette(0);
         },
         [](Fixture& f) -> std::vector<uint32_t> {
             f.state.palettes[0] = Palette(3);
             return {PaletteWord(0)};
         },
         Cells([](uint32_t x, uint32_t y) { return Texel(3, x % 2, y % 2); }), true},
        // Both slices alike: whichever slice the coordinates name, the texels are set 1's.
        {"a volume texture in place of a flat one",
         [](Fixture& f) { f.state.textures[0] = ColourTexture(0); },
         [](Fixture& f) -> std::vector<uint32_t> {
             f.state.textures[0] = ColourTexture(1, true);
             return {TextureWord(0)};
         },
         Cells([](uint32_t x, uint32_t y) { return Texel(1, x % 2, y % 2); }), false},
        // A linear texture is addressed in texels: coordinates 0 to 2 name its texels 0 and 1,
        // each over 8 pixels, whatever its size.
        {"a linear texture of another size",
         [](Fixture& f) { f.state.textures[0] = LinearSurface(0, 2).header; },
         [](Fixture& f) -> std::vector<uint32_t> {
             f.state.textures[0] = LinearSurface(1, 4).header;
             return {TextureWord(0)};
         },
         Cells([](uint32_t x, uint32_t y) { return Linear(1, x / 2, y / 2); }), false},
        // A white texture on stage 1 leaves the colour as it was, yet the fixed-function pixel
        // program samples every stage that names a texture: another program.
        {"a texture on a stage that named none",
         [](Fixture& f) { f.state.textures[0] = ColourTexture(0); },
         [](Fixture& f) -> std::vector<uint32_t> {
             const GuestTexture white = MakeTexture(FormatWord(kA8R8G8B8, 1, 1), 0, 0x100);
             std::memset(white.Texels(), 0xFF, 16);
             f.state.textures[1] = white.header;
             return {TextureWord(1)};
         },
         Cells([](uint32_t x, uint32_t y) { return Texel(0, x % 2, y % 2); }), false},
        // The first draw samples another target, cleared to one colour, over the whole target;
        // the second samples a copy of the target drawn into, now all that colour. A draw that
        // samples its own target is never kept: the third takes the slow path too.
        {"the texture drawn into",
         [](Fixture& f) { f.state.textures[0] = ClearedTarget(f, 0xFF405060); },
         [](Fixture& f) -> std::vector<uint32_t> {
             f.state.textures[0] = f.target.header;
             return {TextureWord(0)};
         },
         [](uint32_t, uint32_t) -> std::optional<uint32_t> { return 0xFF405060u; }, false,
         false},
        // The target lies on a depth buffer's memory; the first draw samples another target (as
        // the second's does, both read as render targets), the second a surface on another
        // depth buffer's memory: it is a copy of that depth buffer into the target's, not drawn,
        // and so is the third. The picture stays the first draw's.
        {"a texture on another depth buffer's memory",
         [](Fixture& f) {
             gpu::State clear_state = f.state;
             clear_state.depth_target = AsDepth(f.target);
             f.b.Clear(clear_state, 0, nullptr, 1, 0, 1, 0);
             const GuestSurface depth = MakeSurface(kSide, kSide);
             clear_state.depth_target = AsDepth(depth);
             f.b.Clear(clear_state, 0, nullptr, 1, 0, 0.25f, 0);
             f.made = depth.header;
             f.state.textures[0] = ClearedTarget(f, 0xFF405060);
         },
         [](Fixture& f) -> std::vector<uint32_t> {
             f.state.textures[0] = f.made;
             return {TextureWord(0)};
         },
         [](uint32_t, uint32_t) -> std::optional<uint32_t> { return 0xFF405060u; }, false,
         false},
    };
}

class Retexture : public Vulkan {};

// The case's three draws into a fresh target; handed: the second draw is told which words
// changed. Returns the picture.
std::vector<uint32_t> DrawCase(VulkanBackendProbe& b, const Case& c, bool handed,
                               gpu::VulkanBackendProbe::DrawCounts& counts) {
    const GuestSurface target = MakeSurface(kSide, kSide);
    auto state = std::make_unique<gpu::State>();
    state->render_target = target.surface;
    state->viewport = {0, 0, kSide, kSide, 0, 1};
    state->vertex_shader_handle = kFvfScreenTextured;
    state->streams[0] = {CoveringRects(), sizeof(TexturedVertex), 0};
    state->methods[gpu::method::kColourMask / 4] = 0x01010101;
    auto& ts = state->texture_states[0];
    ts[0] = ts[1] = ts[2] = kWrap;
    ts[3] = ts[4] = 1;  // point sampling
    Fixture f{*state, target, b};
    c.first(f);
    b.Clear(*state, 0, nullptr, 0xF0, kClearColour, 1, 0);
    const gpu::VulkanBackendProbe::DrawCounts before = b.counts;
    b.Changed(true);
    b.Draw(*state, kTriangles, 0, 6, nullptr);
    const auto before_change = std::make_unique<gpu::State>(*state);
    const std::vector<uint32_t> words = c.change(f);
    b.Changed(true);
    if (handed) {
        gpu::StateChanges changes;
        changes.Start();
        for (uint32_t w : words) changes.Add(w, WordOf(*before_change, w));
        b.ChangedWords(changes);
    }
    b.Draw(*state, kTriangles, 6, 6, nullptr);
    b.Changed(false);
    b.Draw(*state, kTriangles, 12, 6, nullptr);
    b.FlushRun();
    counts = b.counts;
    counts.slow -= before.slow;
    counts.fast -= before.fast;
    counts.retextured -= before.retextured;
    return TargetPicture(b, target);
}

TEST_F(Retexture, ATextureStageChangeDrawsTheKeptDrawWithItsOwnViewsAndSamplers) {
    VulkanBackendProbe& b = StartWindowed();
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> pictures[2];
        for (int handed = 0; handed < 2; ++handed) {
            SCOPED_TRACE(handed ? "changed words handed" : "no changed words");
            gpu::VulkanBackendProbe::DrawCounts counts;
            pictures[handed] = DrawCase(b, c, handed != 0, counts);
            const uint64_t retextured = handed && c.retextured ? 1 : 0;
            const uint64_t third = c.third_kept ? 1 : 0;
            // The first draw is slow; the third repeats the second when that one was kept.
            EXPECT_EQ(counts.slow, 3 - retextured - third);
            EXPECT_EQ(counts.retextured, retextured);
            EXPECT_EQ(counts.fast, retextured + third);
            EXPECT_EQ(WrongPixels(pictures[handed], kSide, c.want), 0);
        }
        EXPECT_EQ(pictures[0], pictures[1]);
    }
}

// Words the texture stages do not own: the pipeline key's, the shaders', the targets' and the
// geometry's, and the dirty masks beside the stage members.
TEST(TextureWords, OnlyTheStagesHeadersPalettesAndStatesAreTextureWords) {
    struct Word {
        uint32_t word;
        bool texture;
    };
    const auto at = [](size_t offset) { return uint32_t(offset / 4); };
    const Word words[] = {
        {TextureWord(0), true},
        {TextureWord(3), true},
        {PaletteWord(0), true},
        {PaletteWord(3), true},
        {StageStateWord(0, 0), true},
        {StageStateWord(3, 31), true},
        {at(offsetof(gpu::State, texture_states)) - 1, false},  // the render states' dirty mask
        {at(offsetof(gpu::State, texture_dirty)), false},
        {at(offsetof(gpu::State, texture_dirty)) + 1, false},
        {at(offsetof(gpu::State, streams)), false},
        {at(offsetof(gpu::State, render_target)), false},
        {at(offsetof(gpu::State, vertex_shader_handle)), false},
        {gpu::method::kBlendEnable / 4, false},
        {gpu::method::kBumpMatrix / 4, false},
        {at(offsetof(gpu::State, render_states)) + 156, false},  // the shadow comparison
    };
    for (const Word& w : words)
        EXPECT_EQ(gpu::texturewords::TextureWord(w.word), w.texture) << "word " << w.word;
    gpu::StateChanges changes;
    changes.Start();
    EXPECT_FALSE(gpu::texturewords::OnlyTextureWords(changes)) << "nothing changed";
    changes.Add(TextureWord(1), 0);
    changes.Add(StageStateWord(1, 3), 0);
    EXPECT_TRUE(gpu::texturewords::OnlyTextureWords(changes));
    changes.Add(gpu::method::kBlendEnable / 4, 0);
    EXPECT_FALSE(gpu::texturewords::OnlyTextureWords(changes)) << "a key word beside them";
    changes.Start();
    changes.Add(TextureWord(0), 0);
    changes.Unknown();
    EXPECT_FALSE(gpu::texturewords::OnlyTextureWords(changes)) << "unknown changes";
}

}  // namespace
}  // namespace vulkan_test
