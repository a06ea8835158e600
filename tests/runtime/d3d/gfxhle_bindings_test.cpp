// Resource bindings, clears and rectangle copies through the guest-call kit: uses counted in the
// headers, the previous binding released through the game's function, the game's own slots and
// dirty flags, and the bounds on guest-given stages and rectangle counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/runtime/d3d/gfxhle_device_kit.h"

namespace device_test {
namespace {

// These are the game's per-stage slot tables, one word per stage; stage 1 is at +4 and stage 2 at
// +8.
constexpr uint32_t kGameTextures = 0x5484C8;
constexpr uint32_t kGamePalettes = 0x5484D8;
// The game's stream table uses 12 bytes per stream: the stride at +0 and the header at +8 of each
// entry, so stream 1's words are at +12 and +20.
constexpr uint32_t kGameStreams = 0x547158;

class BindingsTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The device is created with the default Params and must return 0.
        ASSERT_EQ(Create({}), 0u);
        // The dirty flags are zeroed so that each test reads only the bits its own calls set.
        guest_.Write32(d3d::kDirtyFlags, 0);
        // Mark drops device creation's backend calls from what Calls returns.
        Mark();
    }
};

TEST_F(BindingsTest, TexturesAndPalettesCountUses) {
    const uint32_t first = Header(0x00040001, 0x100000), second = Header(0x00040001, 0x200000);
    // SetTexture takes its stage in eax and the texture on the stack, from which it pops one word.
    guest_.context().eax = 1;
    EXPECT_EQ(guest_.CallPopping(sub_00539960, {first}, 1, "SetTexture"), 0u);
    guest_.context().eax = 1;
    EXPECT_EQ(guest_.CallPopping(sub_00539960, {second}, 1, "SetTexture"), 0u);
    EXPECT_EQ(Word(kGameTextures + 4), second);
    EXPECT_EQ(d3d::State().textures[1], second);
    // Binding adds kUseUnit to the header's common word.
    EXPECT_EQ(Word(second), 0x00040001u + d3d::kUseUnit);
    EXPECT_EQ(Word(first), 0x00040001u) << "added on binding, released when replaced";
    // The replaced binding is released through the game's release function, whose double records
    // the header.
    EXPECT_EQ(g_seen.released, std::vector<uint32_t>{first});
    EXPECT_EQ(Word(d3d::kDirtyFlags), 0x4800u);

    const uint32_t palette = Header(0x00030001);
    // SetPalette takes the stage and the palette both on the stack and pops two words.
    EXPECT_EQ(guest_.CallPopping(sub_FFFF0022, {2, palette}, 2, "SetPalette"), 0u);
    EXPECT_EQ(Word(kGamePalettes + 8), palette);
    EXPECT_EQ(d3d::State().palettes[2], palette);
    EXPECT_EQ(Word(palette), 0x00030001u + d3d::kUseUnit);

    // Stages past 3 are ignored rather than written past the four slots.
    const uint32_t before = Word(kGamePalettes + 16);
    // Stage 4 is past the four slots, numbered 0 to 3.
    guest_.context().eax = 4;
    EXPECT_EQ(guest_.CallPopping(sub_00539960, {first}, 1, "SetTexture"), 0u);
    EXPECT_EQ(guest_.CallPopping(sub_FFFF0022, {7, palette}, 2, "SetPalette"), 0u);
    EXPECT_EQ(Word(first), 0x00040001u);
    // kGamePalettes + 16 would be a fifth slot. It keeps its word, and neither header gains a use.
    EXPECT_EQ(Word(kGamePalettes + 16), before);
    EXPECT_EQ(Word(palette), 0x00030001u + d3d::kUseUnit);
}

TEST_F(BindingsTest, SwitchTextureUsesTheStagesOwnHeader) {
    const uint32_t texture = Header(0x00040001, 0x100000, 0x0C29, 0);
    guest_.context().eax = 2;
    guest_.CallPopping(sub_00539960, {texture}, 1, "SetTexture");
    // ecx carries 0x1B00 plus 64 for each stage, here stage 2. edx carries the new data address.
    guest_.context().ecx = 0x1B00 + 2 * 64;
    guest_.context().edx = 0x345000;
    EXPECT_EQ(guest_.CallPopping(sub_FFFF0044, {0x1129}, 1, "SwitchTexture"), 0u);
    // The switch binds a header the layer owns in place of the game's. It is a copy whose data
    // word (+4) and format word (+12) are then overwritten from edx and the stack.
    const uint32_t own = d3d::State().textures[2];
    ASSERT_NE(own, texture);
    EXPECT_EQ(Word(own), Word(texture)) << "the bound header's words are copied";
    EXPECT_EQ(Word(own + 4), 0x345000u);
    EXPECT_EQ(Word(own + 12), 0x1129u);
    EXPECT_EQ(Word(texture + 4), 0x100000u) << "the game's texture is untouched";
    guest_.context().ecx = 0x1B00 + 2 * 64;
    guest_.context().edx = 0x346000;
    guest_.CallPopping(sub_FFFF0044, {0x1129}, 1, "SwitchTexture");
    // A second switch on the same stage reuses the same owned header and updates only its data.
    EXPECT_EQ(d3d::State().textures[2], own);
    EXPECT_EQ(Word(own + 4), 0x346000u);
}

TEST_F(BindingsTest, StreamsAndIndices) {
    const uint32_t vb = Header(0x00010001, 0x300000), ib = Header(0x00020001, 0x8C100000);
    X86Context& c = guest_.context();
    // The eax values 17 here and 1 at 318 both select stream 1. ebx carries the vertex buffer and
    // the stack carries the stride.
    c.eax = 17;  // stream 1
    c.ebx = vb;
    EXPECT_EQ(guest_.CallPopping(sub_00535F00, {24}, 1, "SetStreamSource"), 0u);
    EXPECT_EQ(Word(kGameStreams + 12), 24u);
    EXPECT_EQ(Word(kGameStreams + 20), vb);
    EXPECT_EQ(Word(d3d::kDirtyFlags), 0x70u) << "a new stride";
    EXPECT_EQ(d3d::State().streams[1].header, vb);
    EXPECT_EQ(d3d::State().streams[1].stride, 24u);
    guest_.Write32(d3d::kDirtyFlags, 0);
    // A stream whose format the push buffer has set keeps its state header when the game unbinds.
    // The game's table still drops its use, so vb is released.
    d3d::State().streams[1].format = 0x42;  // the push buffer has set this stream itself
    c.eax = 1;
    c.ebx = 0;
    EXPECT_EQ(guest_.CallPopping(sub_00535F00, {24}, 1, "SetStreamSource"), 0u);
    EXPECT_EQ(Word(d3d::kDirtyFlags), 0x40u) << "the same stride";
    EXPECT_EQ(d3d::State().streams[1].header, vb) << "the push buffer's stream stays";
    EXPECT_EQ(g_seen.released, std::vector<uint32_t>{vb});

    c.ebx = ib;
    // SetIndices takes the header in ebx and the base vertex on the stack.
    EXPECT_EQ(guest_.CallPopping(sub_00539B40, {5}, 1, "SetIndices"), 0u);
    EXPECT_EQ(Word(0x547CE0), ib);
    // The index buffer's data word, read from the header, is copied into this game word alongside
    // the header and base vertex.
    EXPECT_EQ(Word(0x54A898), 0x8C100000u);
    EXPECT_EQ(Word(0x54755C), 5u);
    EXPECT_EQ(d3d::State().index_buffer, ib);
    EXPECT_EQ(d3d::State().index_data, 0x8C100000u);
    EXPECT_EQ(d3d::State().base_vertex, 5u);
    EXPECT_EQ(Word(ib), 0x00020001u + d3d::kUseUnit);
    c.ebx = 0;
    // Unbinding clears index_data and releases the buffer's use, bringing its common word back to
    // 0x00020001.
    guest_.CallPopping(sub_00539B40, {0}, 1, "SetIndices");
    EXPECT_EQ(d3d::State().index_data, 0u);
    EXPECT_EQ(Word(ib), 0x00020001u);
}

// Before a draw, the streams the game marked changed come again from its stream table: with the
// stream bit only those the push buffer has not set itself, with the all-streams bit every one,
// with bit 30 none. The draw clears both stream bits either way.
TEST_F(BindingsTest, DrawsReloadTheMarkedStreamsFromTheGamesTable) {
    struct Case {
        const char* name;
        uint32_t flags;
        bool reload_unset, reload_set;  // streams without / with a push-buffer format
        uint32_t flags_after;
    };
    const Case cases[] = {
        {"nothing marked", 0x0, false, false, 0x0},
        {"stream bit", 0x40, true, false, 0x0},
        {"all-streams bit", 0x10, true, true, 0x0},
        {"both bits", 0x50, true, true, 0x0},
        {"stream bit, reload held back", 0x40000040, false, false, 0x40000000},
        {"all-streams bit, reload held back", 0x40000010, false, false, 0x40000000},
    };
    // The bound and table headers differ in data address and, as set at 365 and 366, in stride (4
    // against 100 + i), so each drawn stream shows where it came from.
    uint32_t bound[16], table[16];
    for (uint32_t i = 0; i < 16; ++i) {
        bound[i] = Header(0x00010001, 0x300000 + 0x1000 * i);
        table[i] = Header(0x00010001, 0x400000 + 0x1000 * i);
    }
    for (const Case& c : cases) {
        for (uint32_t i = 0; i < 16; ++i) {
            // Only stream 2 carries a push-buffer format, so it stands for the streams the stream
            // bit skips.
            d3d::State().streams[i] = {bound[i], 4, i == 2 ? 0x42u : 0u};
            guest_.Write32(kGameStreams + 12 * i, 100 + i);
            guest_.Write32(kGameStreams + 12 * i + 8, table[i]);
        }
        guest_.Write32(d3d::kDirtyFlags, c.flags);
        // The draw count before the call locates this draw's state at the back of the list.
        const size_t before = g_backend->DrawStates().size();
        guest_.context().eax = 3;
        guest_.context().ecx = 0;
        guest_.CallPopping(sub_0053A930, {5}, 1, "DrawVertices");
        const std::vector<gpu::State> states = g_backend->DrawStates();
        ASSERT_EQ(states.size(), before + 1) << c.name;
        for (uint32_t i = 0; i < 16; ++i) {
            const gpu::Stream& drawn = states.back().streams[i];
            const bool reloaded = i == 2 ? c.reload_set : c.reload_unset;
            EXPECT_EQ(drawn.header, reloaded ? table[i] : bound[i]) << c.name << " " << i;
            EXPECT_EQ(drawn.stride, reloaded ? 100 + i : 4u) << c.name << " " << i;
        }
        // Bit 30 holds back the reload and survives the draw. The two stream bits are cleared in
        // every case.
        EXPECT_EQ(Word(d3d::kDirtyFlags), c.flags_after) << c.name;
    }
}

TEST_F(BindingsTest, ClearsAndCopiesReachTheBackendBounded) {
    // This is room for two rectangles of four words each.
    const uint32_t rects = guest_.Alloc(32);
    const uint32_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    guest_.WriteBytes(rects, words, sizeof words);
    uint32_t z;
    const float half = 0.5f;
    // z travels as the bit pattern of a float in one stack word.
    std::memcpy(&z, &half, 4);
    struct Row {
        const char* name;
        uint32_t count, rects;
        std::vector<std::string> expected;
        uint32_t result = 0;
    };
    // A list outside guest memory is refused (D3DERR_INVALIDCALL) rather than clearing the whole
    // viewport.
    const Row rows[] = {
        {"two rectangles", 2, rects, {"Clear 2 flags F3 colour 00FF0000 z 0.5 stencil 7 1 2 3 4 5 6 7 8"}},
        {"no list", 2, 0, {"Clear 2 flags F3 colour 00FF0000 z 0.5 stencil 7"}},
        {"list outside guest memory", 3, 0x00001000, {}, 0x8876086C},
        {"a count past the bound", 0xFFFFFFFF, 0, {"Clear 4096 flags F3 colour 00FF0000 z 0.5 stencil 7"}},
    };
    for (const Row& row : rows) {
        Mark();
        // Clear pops its six stack words: count, rectangles, flags, colour, z and stencil.
        EXPECT_EQ(guest_.CallPopping(sub_0053B9F0, {row.count, row.rects, 0xF3, 0xFF0000, z, 7}, 6, row.name),
                  row.result);
        EXPECT_EQ(Calls(), row.expected) << row.name;
    }

    const uint32_t source = Header(0x00050001, 0x400000, 0x1200, 0x0F0FF);
    Mark();
    // CopyRects' count of 100000 is bounded to 4096 as well. The null destination is described as
    // "0 0 0 0".
    EXPECT_EQ(guest_.CallPopping(sub_00539230, {source, rects, 100000, 0, 0x8C000040}, 5, "CopyRects"), 0u);
    EXPECT_EQ(Calls(), std::vector<std::string>{"Copy " + gpu::testing::Describe(d3d::SurfaceOf(source)) +
                                                " to 0 0 0 0" +
                                                gpu::testing::Format(" count 4096 rects %X points 8C000040", rects)});
}

}  // namespace
}  // namespace device_test
