// Draws that take turns between two vertex formats: once both were drawn on the slow path and
// kept, a draw whose handed changes put back the other format is drawn as the other kept draw.
// Four draws into four strips of a fresh 16 x 16 target, the even ones reading the vertices'
// red diffuse colour, the odd ones a format without it (white). The picture must be red,
// white, red, white (the colour mask shut beside the third draw's format leaves the clear
// colour from there on); the counts say which draws went back to the other kept draw. A word
// changed beside the format, a rekeyed draw between, unknown changes, and a texture, target or
// present count moved between the draws keep the draws on the slow path; a third format between the two goes back
// only where the other kept draw has the format. Textured draws taking turns (another texture,
// the same texture with signed colours, a texture header re-pointed in guest memory between
// the draws) must draw what the same draws draw all on the slow path.
#include "tests/runtime/vulkan/vulkan_fixture.h"
#include "tests/runtime/vulkan/vulkan_guest.h"
#include "tests/runtime/vulkan/vulkan_sample_kit.h"

#include "core/gpu/records/methods.h"
#include "core/gpu/state_changes.h"
#include "core/mem/mem.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vulkan_test {
namespace {

namespace m = gpu::method;

constexpr uint32_t kFvfDiffuse = 0x004 | 0x040;   // XYZRHW, diffuse
constexpr uint32_t kFvfPlain = 0x004;             // XYZRHW alone: diffuse is white
constexpr uint32_t kFvfSpecular = 0x004 | 0x080;  // XYZRHW, specular: diffuse is white
constexpr uint32_t kTriangles = 5;
constexpr uint32_t kSide = 16, kStrip = 4;
constexpr uint32_t kClearColour = 0xFF102030, kRed = 0xFFFF0000, kWhite = 0xFFFFFFFF;
constexpr uint32_t kFormatWord = uint32_t(offsetof(gpu::State, vertex_shader_handle) / 4);

void SetWord(gpu::State& state, uint32_t word, uint32_t value) {
    std::memcpy(reinterpret_cast<uint8_t*>(&state) + 4 * size_t(word), &value, 4);
}

struct Case {
    const char* name;
    bool handed;  // the changed words are handed to the renderer
    // Done before the third draw (the first that can go back): more changes, counts moved.
    std::function<void(gpu::VulkanBackendProbe&, gpu::State&, gpu::StateChanges&)> before_third;
    uint32_t second_format;  // the second draw's format
    uint64_t other;          // draws taken back to the other kept draw
    bool masked = false;     // the last two strips keep the clear colour
    // Before the third draw, a draw that shuts the colour mask alone (a key word: the kept
    // second draw with a pipeline of its own key): the kept draw is no longer the one paired.
    bool rekeyed_between = false;
};

// Adds a change of word to value to the state and to the handed changes.
void Change(gpu::State& state, gpu::StateChanges& changes, uint32_t word, uint32_t value) {
    changes.Add(word, WordOf(state, word));
    SetWord(state, word, value);
}

// The backend's count of presents (0), texture image changes (1) or target changes (2).
uint64_t CacheCount(gpu::VulkanBackendProbe& b, int which) {
    const gpu::StageTextureMemo::Caches c = b.CacheCounts();
    const uint64_t counts[] = {c.presents, c.texture_changes, c.target_changes};
    return counts[which];
}

class OtherKept : public Vulkan {};

TEST_F(OtherKept, DrawsTakingTurnsBetweenTwoFormatsGoBackToTheOtherKeptDraw) {
    const auto nothing = [](gpu::VulkanBackendProbe&, gpu::State&, gpu::StateChanges&) {};
    const uint32_t colour_mask = m::kColourMask / 4;
    const Case cases[] = {
        {"formats taking turns", true, nothing, kFvfPlain, 2},
        {"changes not handed", false, nothing, kFvfPlain, 0},
        {"a word beside the format",
         true,
         [&](gpu::VulkanBackendProbe&, gpu::State& s, gpu::StateChanges& c) {
             Change(s, c, colour_mask, 0);
         },
         kFvfPlain, 0, true},
        {"a present counted between",
         true,
         [](gpu::VulkanBackendProbe& b, gpu::State&, gpu::StateChanges&) {
             const uint64_t was = b.presents;
             b.presents += 1;
             ASSERT_NE(CacheCount(b, 0), was);
         },
         kFvfPlain, 0},
        {"a texture image changed between",
         true,
         [](gpu::VulkanBackendProbe& b, gpu::State&, gpu::StateChanges&) {
             const uint64_t was = b.image_changes;
             b.image_changes += 1;
             ASSERT_NE(CacheCount(b, 1), was);
         },
         kFvfPlain, 0},
        {"a target changed between",
         true,
         [](gpu::VulkanBackendProbe& b, gpu::State&, gpu::StateChanges&) {
             const uint64_t was = b.target_changes;
             b.target_changes += 1;
             ASSERT_NE(CacheCount(b, 2), was);
         },
         kFvfPlain, 0},
        {"a rekeyed draw between", true, nothing, kFvfPlain, 0, true, true},
        // Diffuse, specular, diffuse, plain: the third goes back to the first; the fourth, whose
        // format the other kept draw does not have, is drawn on the slow path.
        {"a third format", true, nothing, kFvfSpecular, 1},
    };
    VulkanBackendProbe& b = StartWindowed();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ScreenVertex> vertices;
        for (uint32_t i = 0; i < 4; ++i) {
            const float x0 = float(i * kStrip), x1 = float((i + 1) * kStrip);
            const ScreenVertex p{x0, 0, 0.5f, 1, kRed}, q{x1, 0, 0.5f, 1, kRed},
                r{x0, kSide, 0.5f, 1, kRed}, t{x1, kSide, 0.5f, 1, kRed};
            for (const ScreenVertex& v : {p, q, r, q, t, r}) vertices.push_back(v);
        }
        const GuestSurface s = MakeSurface(kSide, kSide);
        auto state = std::make_unique<gpu::State>();
        state->render_target = s.surface;
        state->viewport = {0, 0, kSide, kSide, 0, 1};
        state->vertex_shader_handle = kFvfDiffuse;
        state->streams[0] = {GuestVertices(vertices), sizeof(ScreenVertex), 0};
        state->methods[m::kColourMask / 4] = 0x01010101;
        b.Clear(*state, 0, nullptr, 0xF0, kClearColour, 1, 0);
        const gpu::VulkanBackendProbe::DrawCounts before = b.counts;
        const uint32_t formats[4] = {kFvfDiffuse, c.second_format, kFvfDiffuse, kFvfPlain};
        for (uint32_t i = 0; i < 4; ++i) {
            gpu::StateChanges changes;
            if (i == 2 && c.rekeyed_between) {
                changes.Start();
                Change(*state, changes, m::kColourMask / 4, 0);
                b.Changed(true);
                b.ChangedWords(changes);
                b.Draw(*state, kTriangles, 6 * i, 6, nullptr);
                ASSERT_EQ(b.counts.rekeyed - before.rekeyed, 1u) << "the mask alone is rekeyed";
            }
            changes.Start();
            if (i != 0) Change(*state, changes, kFormatWord, formats[i]);
            if (i == 2) c.before_third(b, *state, changes);
            b.Changed(true);
            if (c.handed && i != 0) b.ChangedWords(changes);
            b.Draw(*state, kTriangles, 6 * i, 6, nullptr);
        }
        b.FlushRun();
        EXPECT_EQ(b.counts.other - before.other, c.other);
        EXPECT_EQ(b.counts.slow - before.slow, 4 - c.other);
        const std::vector<uint32_t> picture = TargetPicture(b, s);
        EXPECT_EQ(WrongPixels(picture, kSide,
                              [&](uint32_t x, uint32_t) -> std::optional<uint32_t> {
                                  if (c.masked && x / kStrip >= 2) return kClearColour;
                                  return (x / kStrip) % 2 == 0 ? kRed : kWhite;
                              }),
                  0);
    }
}

// ---- Textured draws taking turns.

constexpr uint32_t kA8R8G8B8 = 0x06;
constexpr uint32_t kFvfTextured = 0x004 | 0x100;            // XYZRHW, one set: diffuse white
constexpr uint32_t kFvfTexturedSpecular = 0x004 | 0x080 | 0x100;  // the same with specular
constexpr uint32_t kColourSignAll = 0xF0000000;  // the stage's colour sign: every channel signed
constexpr uint32_t kColour0 = 0xFF6D955D, kColour1 = 0xFFC951D9, kColour2 = 0xFF2080C0;

// A position, a word read as specular by one format, and a texture coordinate pair.
struct TexturedVertex {
    float x, y, z, rhw;
    uint32_t specular;
    float u, v;
};

// A 2 x 2 A8R8G8B8 texture of one colour: whatever the coordinates, each draw shows it.
GuestTexture OneColourTexture(uint32_t colour) {
    const GuestTexture t = MakeTexture(FormatWord(kA8R8G8B8, 1, 1), 0, 0x100);
    for (uint32_t i = 0; i < 4; ++i) std::memcpy(t.Texels() + 4 * i, &colour, 4);
    return t;
}

struct TexturedCase {
    const char* name;
    // The second draw's stage: its header, its colour-sign stage state.
    bool other_texture;
    bool signed_colours;
    // Before the third draw, the first draw's header names other texels in guest memory.
    bool header_repointed;
    // The colour of each strip, none where it is not worked out here (signed texels).
    std::optional<uint32_t> strips[4];
    bool goes_back;  // some draws go back to the other kept draw
};

// The case's draws, twice over (the first time makes and decodes every texture of the frame,
// so that the second finds the caches as they stand), into a fresh target; handed: the changed
// words are handed to the renderer. Returns the picture; others: the draws that went back.
std::vector<uint32_t> DrawTexturedTurns(gpu::VulkanBackendProbe& b, const TexturedCase& c,
                                        bool handed, uint64_t& others, uint64_t& slow) {
    const GuestTexture first = OneColourTexture(kColour0);
    const GuestTexture second = c.other_texture ? OneColourTexture(kColour1) : first;
    const GuestTexture repointed = OneColourTexture(kColour2);
    std::vector<TexturedVertex> vertices;
    for (uint32_t i = 0; i < 4; ++i) {
        const float x0 = float(i * kStrip), x1 = float((i + 1) * kStrip);
        const TexturedVertex p{x0, 0, 0.5f, 1, 0, 0, 0}, q{x1, 0, 0.5f, 1, 0, 1, 0},
            r{x0, kSide, 0.5f, 1, 0, 0, 1}, t{x1, kSide, 0.5f, 1, 0, 1, 1};
        for (const TexturedVertex& v : {p, q, r, q, t, r}) vertices.push_back(v);
    }
    const GuestSurface s = MakeSurface(kSide, kSide);
    auto state = std::make_unique<gpu::State>();
    state->render_target = s.surface;
    state->viewport = {0, 0, kSide, kSide, 0, 1};
    state->streams[0] = {GuestVertexBytes(vertices.data(),
                                          uint32_t(vertices.size() * sizeof(TexturedVertex))),
                         sizeof(TexturedVertex), 0};
    state->methods[m::kColourMask / 4] = 0x01010101;
    state->texture_states[0][3] = state->texture_states[0][4] = 1;  // point sampling
    const uint32_t texture_word = uint32_t(offsetof(gpu::State, textures) / 4);
    const uint32_t sign_word = uint32_t(offsetof(gpu::State, texture_states) / 4) + 10;
    b.Clear(*state, 0, nullptr, 0xF0, kClearColour, 1, 0);
    const gpu::VulkanBackendProbe::DrawCounts before = b.counts;
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t i = 0; i < 4; ++i) {
            const bool odd = i % 2 != 0;
            gpu::StateChanges changes;
            changes.Start();
            Change(*state, changes, kFormatWord, odd ? kFvfTexturedSpecular : kFvfTextured);
            Change(*state, changes, texture_word, odd ? second.header : first.header);
            if (c.signed_colours) Change(*state, changes, sign_word, odd ? kColourSignAll : 0);
            if (pass == 1 && i == 2 && c.header_repointed) {
                const uint32_t data = repointed.data - mem::kPhysicalWindow;
                std::memcpy(mem::Base() + first.header + 4, &data, 4);
            }
            b.Changed(true);
            if (handed) b.ChangedWords(changes);
            b.Draw(*state, kTriangles, 6 * i, 6, nullptr);
        }
    }
    b.FlushRun();
    others = b.counts.other - before.other;
    slow = b.counts.slow - before.slow;
    return TargetPicture(b, s);
}

TEST_F(OtherKept, TexturedDrawsTakingTurnsDrawWhatTheSlowPathDraws) {
    const TexturedCase cases[] = {
        {"another texture", true, false, false, {kColour0, kColour1, kColour0, kColour1}, true},
        {"the same texture with signed colours", false, true, false,
         {kColour0, std::nullopt, kColour0, std::nullopt}, false},
        {"a header re-pointed in guest memory", true, false, true,
         {kColour0, kColour1, kColour2, kColour1}, true},
    };
    VulkanBackendProbe& b = StartWindowed();
    for (const TexturedCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t others = 0, slow = 0;
        const std::vector<uint32_t> all_slow = DrawTexturedTurns(b, c, false, others, slow);
        ASSERT_EQ(slow, 8u) << "draws not handed their changes took a kept draw";
        const std::vector<uint32_t> turns = DrawTexturedTurns(b, c, true, others, slow);
        if (c.goes_back) EXPECT_GT(others, 0u) << "no draw went back to the other kept draw";
        EXPECT_EQ(WrongPixels(turns, kSide,
                              [&](uint32_t x, uint32_t) { return c.strips[x / kStrip]; }),
                  0);
        EXPECT_EQ(WrongPixels(turns, kSide,
                              [&](uint32_t x, uint32_t y) -> std::optional<uint32_t> {
                                  return all_slow[y * kSide + x];
                              }),
                  0)
            << "the draws taking turns differ from the same draws on the slow path";
    }
}

}  // namespace
}  // namespace vulkan_test
