// Every render, texture, transform and light state replacement in one table: its arguments in
// registers and on the stack, the state it writes, the dirty bit, the game's own copy, and the
// bytes it pops. A second call with the same arguments must set no dirty bit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/runtime/d3d/gfxhle_device_kit.h"
#include "tests/runtime/d3d/push_encoder.h"

namespace device_test {
namespace {

using push_test::FloatBits;

// One call: registers, stack arguments, and a guest scratch block rows may fill first.
struct Call {
    // The guest whose memory setup writes into and check reads back.
    guest_kit::Guest& guest;
    // Guest address of a 1024-byte block allocated once per test and reused by both rounds, for
    // rows that pass matrices, rectangles or structures by pointer.
    uint32_t scratch;
    // Only eax, ebx, ecx, edx and esi are copied into the guest context before the call; other
    // fields are ignored.
    X86Context regs{};
    // Words passed on the stack. The count the callee must pop is given separately by Row::popped.
    std::vector<uint32_t> args;
};

// One parameterised case. Its name becomes the gtest test name, so it must be unique and consist
// only of letters, digits and underscores.
struct Row {
    std::string name;
    GuestFunction fn;
    // Number of 4-byte stack words the replacement is expected to pop; it is passed to
    // CallPopping.
    uint32_t popped;
    // Runs in both rounds and before ClearDirty, so its direct writes to d3d::State() never count
    // as dirty.
    std::function<void(Call&)> setup;
    // Called only after the first round, with the live device state.
    std::function<void(Call&, const gpu::State&)> check;
    bool repeat_quiet = true;  // the same call again marks nothing dirty
};

// Lets gtest print a Row by its name in failure messages.
std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }

// A 64-bit mask, so bits up to 63 fit; for example Bit(14) is 0x4000.
uint64_t Bit(uint32_t n) { return uint64_t(1) << n; }

// A render state s through fn: gpu::State, its dirty bit, the game's word.
Row RenderRow(std::string name, GuestFunction fn, uint32_t s, bool with_state_argument) {
    // Offsetting by 0x1000 gives every state its own nonzero value, for example state 136 gets
    // 0x1088, so a write to the wrong state or a missing write shows.
    const uint32_t value = 0x1000 + s;
    // The generic setter pops two stack words (state, value), while a per-function setter takes
    // only the value and pops one.
    return {name, fn, with_state_argument ? 2u : 1u,
            [=](Call& c) {
                c.args = with_state_argument ? std::vector<uint32_t>{s, value} : std::vector<uint32_t>{value};
            },
            [=](Call& c, const gpu::State& st) {
                EXPECT_EQ(st.render_states[s], value);
                // render_dirty holds one bit per group of 16 states, and exactly that bit must be
                // set: state 136 gives bit 8, and state 165 gives bit 10.
                EXPECT_EQ(st.render_dirty, Bit(s / 16));
                // The game's own copy keeps one 4-byte word per state, starting at kRenderStates.
                EXPECT_EQ(c.guest.Read32(d3d::kRenderStates + 4 * s), value);
            }};
}

// A texture-stage state through fn; mirror: also into the game's stage word.
Row StageRow(std::string name, GuestFunction fn, uint32_t popped, std::function<void(Call&)> setup,
             uint32_t stage, uint32_t state, uint32_t value, bool mirror) {
    // The setup comes from the caller, because stage functions take their arguments in different
    // registers and stack positions.
    return {name, fn, popped, setup, [=](Call& c, const gpu::State& st) {
                EXPECT_EQ(st.texture_states[stage][state], value);
                // texture_dirty has one bit per stage.
                EXPECT_EQ(st.texture_dirty, Bit(stage));
                // Each stage has 128 bytes, which is 32 words, in the game's stage array. The test
                // zeroes the first four stages before each run.
                const uint32_t word = c.guest.Read32(d3d::kStageStates + 128 * stage + 4 * state);
                // With mirror false the game's word must still be the zero the test wrote; every
                // current row passes true.
                EXPECT_EQ(word, mirror ? value : 0u);
            }};
}

// A call that must change nothing at all.
Row QuietRow(std::string name, GuestFunction fn, uint32_t popped, std::function<void(Call&)> setup) {
    return {name, fn, popped, setup, [](Call&, const gpu::State& st) {
                // Any bit in any of the four dirty masks fails the row. Because repeat_quiet stays
                // true, the second round checks the same thing.
                EXPECT_EQ(st.render_dirty | st.method_dirty | st.texture_dirty | st.vertex_dirty, 0u);
            }};
}

std::vector<Row> Rows() {
    std::vector<Row> rows;
    // The per-function setters and their render states, written out here rather than taken from
    // the replacements' own list, so that a swapped pair there shows.
    const struct {
        uint32_t state;
        GuestFunction fn;
    } setters[] = {
        {136, sub_00537960}, {137, sub_FFFF0038}, {138, sub_00537010}, {139, sub_FFFF0027},
        {140, sub_FFFF0024}, {141, sub_FFFF0037}, {142, sub_FFFF002E}, {143, sub_00537190},
        {144, sub_00537230}, {145, sub_005372E0}, {146, sub_FFFF0028}, {147, sub_00537070},
        {148, sub_FFFF0036}, {150, sub_FFFF0029}, {151, sub_FFFF0026}, {152, sub_FFFF002A},
        {153, sub_FFFF002B}, {154, sub_FFFF002C}, {155, sub_FFFF002D}, {156, sub_FFFF0033},
        {157, sub_005373D0}, {158, sub_FFFF0032}, {159, sub_00537440}, {160, sub_FFFF0039},
        {161, sub_FFFF002F}, {162, sub_FFFF0035}, {163, sub_FFFF0030}, {164, sub_FFFF0031},
        {165, sub_FFFF0025},
    };
    // Each per-function setter receives only the value, so the state number comes from this table
    // alone.
    for (const auto& setter : setters)
        rows.push_back(RenderRow("setter_" + std::to_string(setter.state), setter.fn, setter.state, false));
    // 136 and 165 are the first and last states in the setter table, and 149 is the one state in
    // that range without an entry there.
    for (uint32_t s : {92u, 103u, 135u, 136u, 149u, 165u})
        rows.push_back(RenderRow("render_state_" + std::to_string(s), sub_FFFF0023, s, true));
    // State 166 is one past the last setter state, so the generic setter must accept it and mark
    // nothing.
    rows.push_back(QuietRow("render_state_166", sub_FFFF0023, 2, [](Call& c) { c.args = {166, 5}; }));
    rows.push_back({"render_state_simple", sub_FFFF0023, 2,
                    [](Call& c) {
                        // The game's word for state 10 holds a method offset, and the generic
                        // setter writes the value to that method instead of to a render state.
                        c.guest.Write32(d3d::kRenderStates + 4 * 10, 0x304);  // names method 0x304
                        c.args = {10, 0x77};
                    },
                    [](Call& c, const gpu::State& st) {
                        // Offset 0x304 is methods index 193. method_dirty has one bit per 128
                        // bytes of methods, so 0x304 >> 7 gives bit 6.
                        EXPECT_EQ(st.methods[0x304 / 4], 0x77u);
                        EXPECT_EQ(st.method_dirty, Bit(0x304 >> 7));
                        EXPECT_EQ(c.guest.Read32(d3d::kRenderStates + 4 * 10), 0x77u);
                    },
                    false});
    // The arguments arrive only in registers, so nothing is popped.
    rows.push_back({"simple_render_state", sub_FFFF0034, 0,
                    [](Call& c) {
                        // 0x40001A60 masked with 0x1FFC gives 0x1A60. That is methods index 0x698,
                        // and the dirty bit is 0x1A60 >> 7, which is 52.
                        c.regs.ecx = 0x40000A60 | 0x1000;  // only bits 2-12 name the method
                        c.regs.edx = 0xABCD;
                    },
                    [](Call&, const gpu::State& st) {
                        EXPECT_EQ(st.methods[0x1A60 / 4], 0xABCDu);
                        EXPECT_EQ(st.method_dirty, Bit(0x1A60 >> 7));
                    }});
    rows.push_back({"cull_front_and_mode", sub_FFFF0028, 1,
                    [](Call& c) {
                        c.guest.Write32(d3d::kRenderStates + 4 * 147, 0);
                        // d3d::State() gives the device's state for writing, so the setup can
                        // plant state 147's current value directly.
                        d3d::State().render_states[147] = 0x901;
                        c.args = {0x901};
                    },
                    [](Call&, const gpu::State& st) {
                        EXPECT_EQ(st.methods[0x3A0 / 4], 0x901u);
                        EXPECT_EQ(st.methods[0x308 / 4], 1u);
                        EXPECT_EQ(st.methods[0x39C / 4], 0x404u);
                        // 0x308 falls in bit 6, while 0x39C and 0x3A0 both fall in bit 7, so two
                        // bits cover the three methods written.
                        EXPECT_EQ(st.method_dirty, Bit(0x308 >> 7) | Bit(0x3A0 >> 7));
                    }});
    rows.push_back({"cull_off_keeps_the_face", sub_00537070, 1,
                    [](Call& c) {
                        d3d::State().methods[0x308 / 4] = 1;
                        d3d::State().methods[0x39C / 4] = 0x405;
                        d3d::State().render_states[147] = 0x900;
                        c.args = {0};
                    },
                    [](Call&, const gpu::State& st) {
                        EXPECT_EQ(st.methods[0x308 / 4], 0u);
                        EXPECT_EQ(st.methods[0x39C / 4], 0x405u);
                        EXPECT_EQ(st.methods[0x3A0 / 4], 0x900u) << "front 0 counts as 0x900";
                    },
                    false});  // its setup changes the state again
    rows.push_back({"texture_factor_clears_raw", sub_FFFF0036, 1,
                    [](Call& c) {
                        // factor_raw is preset so the check can see it cleared, both through state
                        // 148's own setter here and through the generic setter in the next row.
                        d3d::State().factor_raw = 1;
                        c.args = {0x80808080};
                    },
                    [](Call&, const gpu::State& st) { EXPECT_EQ(st.factor_raw, 0u); }});
    rows.push_back({"render_state_148_clears_raw", sub_FFFF0023, 2,
                    [](Call& c) {
                        d3d::State().factor_raw = 1;
                        c.args = {148, 0x10101010};
                    },
                    [](Call&, const gpu::State& st) { EXPECT_EQ(st.factor_raw, 0u); }});

    rows.push_back(StageRow("coordinate_index", sub_005379C0, 1,
                            [](Call& c) { c.regs.esi = 5; c.args = {0x10002}; }, 1, 28, 0x10002, true));
    rows.push_back(StageRow("bump_environment", sub_FFFF003E, 3,
                            [](Call& c) { c.args = {2, 24, FloatBits(0.5f)}; }, 2, 24, FloatBits(0.5f), true));
    // The same function with state 28 instead of 24 must write nothing and mark nothing.
    rows.push_back(QuietRow("bump_environment_28", sub_FFFF003E, 3, [](Call& c) { c.args = {2, 28, 9}; }));
    rows.push_back(StageRow("border_colour", sub_FFFF003D, 2,
                            [](Call& c) { c.args = {3, 0xFF00FF00}; }, 3, 29, 0xFF00FF00, true));
    rows.push_back(StageRow("colour_key", sub_FFFF003F, 2,
                            [](Call& c) { c.args = {4, 0x00FF00FF}; }, 0, 30, 0x00FF00FF, true));
    rows.push_back(StageRow("stage_state", sub_FFFF003C, 3,
                            [](Call& c) { c.args = {1, 12, 4}; }, 1, 12, 4, true));
    // State 32 is one past the 32 words a stage holds, so it must be ignored.
    rows.push_back(QuietRow("stage_state_32", sub_FFFF003C, 3, [](Call& c) { c.args = {1, 32, 4}; }));

    rows.push_back({"viewport", sub_00539710, 1,
                    [](Call& c) {
                        // x, y, width, height, then min_z and max_z as float bits.
                        const uint32_t words[6] = {10, 20, 300, 200, FloatBits(0.25f), FloatBits(0.75f)};
                        c.guest.WriteBytes(c.scratch, words, sizeof words);
                        // A nonzero scissor count lets the check see the viewport call reset it to
                        // 0.
                        d3d::State().scissors.count = 3;
                        c.args = {c.scratch};
                    },
                    [](Call& c, const gpu::State& st) {
                        EXPECT_EQ(st.viewport.x, 10u);
                        EXPECT_EQ(st.viewport.height, 200u);
                        EXPECT_EQ(st.viewport.max_z, 0.75f);
                        EXPECT_EQ(st.scissors.count, 0u);
                        const float m = st.depth_max;
                        // Constant 58 holds half the width (150), minus half the height (-100) and
                        // (max_z - min_z) * depth_max. Constant 59 holds x + 150 = 160, y + 100 =
                        // 120 and min_z * depth_max.
                        EXPECT_FLOAT_EQ(st.vertex_constants[58][0], 150.0f);
                        EXPECT_FLOAT_EQ(st.vertex_constants[58][1], -100.0f);
                        EXPECT_FLOAT_EQ(st.vertex_constants[58][2], 0.5f * m);
                        EXPECT_FLOAT_EQ(st.vertex_constants[59][0], 160.0f);
                        EXPECT_FLOAT_EQ(st.vertex_constants[59][1], 120.0f);
                        EXPECT_FLOAT_EQ(st.vertex_constants[59][2], 0.25f * m);
                        // vertex_dirty has one bit per four constants, and 58 and 59 both map to
                        // bit 14.
                        EXPECT_EQ(st.vertex_dirty, Bit(14));
                        // The game's copy of the six words lives at the fixed guest address
                        // 0x548420.
                        EXPECT_EQ(c.guest.ReadBytes(0x548420, 24), c.guest.ReadBytes(c.scratch, 24));
                    }});
    rows.push_back({"scissors_keep_eight", sub_00539D70, 3,
                    [](Call& c) {
                        // Twelve rectangles of four words each; every word holds its own index.
                        for (uint32_t i = 0; i != 12 * 4; ++i) c.guest.Write32(c.scratch + 4 * i, i);
                        c.args = {12, 1, c.scratch};
                    },
                    [](Call&, const gpu::State& st) {
                        // Only eight rectangles are kept. Rectangle 7 spans words 28 to 31, so x2
                        // is word 30 and y2 is word 31.
                        EXPECT_EQ(st.scissors.count, 8u);
                        EXPECT_EQ(st.scissors.rects[7].x2, 30);
                        EXPECT_EQ(st.scissors.rects[7].y2, 31);
                    }});
    rows.push_back({"screen_offset", sub_FFFF003A, 2, [](Call& c) { c.args = {FloatBits(0.5f), FloatBits(-1.5f)}; },
                    [](Call&, const gpu::State& st) {
                        EXPECT_EQ(st.screen_offset[0], 0.5f);
                        EXPECT_EQ(st.screen_offset[1], -1.5f);
                        // The offsets are added to the centre in constant 59, using whatever
                        // viewport Create left in place.
                        EXPECT_FLOAT_EQ(st.vertex_constants[59][0], st.viewport.width / 2.0f + 0.5f);
                        EXPECT_FLOAT_EQ(st.vertex_constants[59][1], st.viewport.height / 2.0f - 1.5f);
                        EXPECT_EQ(st.vertex_dirty, Bit(14));
                    }});

    // n is the index passed in eax; slot is the index into gpu::State::transforms where that
    // matrix is expected.
    struct Transform {
        uint32_t n, slot;
    };
    for (Transform t : {Transform{0, 2}, Transform{1, 3}, Transform{5, 19}, Transform{6, 256}, Transform{9, 259}})
        rows.push_back({"transform_" + std::to_string(t.n), sub_00539600, 0,
                        [=](Call& c) {
                            // Element i holds i + n, so every transform's matrix differs from the
                            // others.
                            for (uint32_t i = 0; i != 16; ++i) c.guest.Write32(c.scratch + 4 * i, FloatBits(float(i + t.n)));
                            c.regs.eax = t.n;
                            c.regs.edx = c.scratch;
                        },
                        [=](Call& c, const gpu::State& st) {
                            for (uint32_t i = 0; i != 16; ++i) EXPECT_EQ(st.transforms[t.slot][i], float(i + t.n));
                            // The game keeps one 64-byte matrix per index, starting at guest
                            // 0x5481A0.
                            EXPECT_EQ(c.guest.ReadBytes(0x5481A0 + 64 * t.n, 64), c.guest.ReadBytes(c.scratch, 64));
                        }});
    rows.push_back({"transform_10", sub_00539600, 0,
                    [](Call& c) {
                        c.guest.Write32(c.scratch, FloatBits(3.0f));
                        c.regs.eax = 10;
                        c.regs.edx = c.scratch;
                    },
                    [](Call&, const gpu::State& st) {
                        // Index 10 lies past the table, so every matrix must still hold the zeros
                        // it had after Create.
                        for (const auto& m : st.transforms)
                            for (float f : m) ASSERT_EQ(f, 0.0f);
                    }});
    rows.push_back({"material", sub_FFFF0021, 1,
                    [](Call& c) {
                        // Seventeen floats, each equal to its own index: ambient[1] is float 5 and
                        // power is float 16.
                        for (uint32_t i = 0; i != 17; ++i) c.guest.Write32(c.scratch + 4 * i, FloatBits(float(i)));
                        c.args = {c.scratch};
                    },
                    [](Call&, const gpu::State& st) {
                        EXPECT_EQ(st.material.ambient[1], 5.0f);
                        EXPECT_EQ(st.material.power, 16.0f);
                    }});
    rows.push_back({"light", sub_FFFF0020, 2,
                    [](Call& c) {
                        // Twenty-six integer words, each holding its index. The light's type is
                        // word 0 and phi is word 25.
                        for (uint32_t i = 0; i != 26; ++i) c.guest.Write32(c.scratch + 4 * i, i);
                        c.args = {3, c.scratch};
                    },
                    [](Call&, const gpu::State& st) {
                        EXPECT_EQ(st.lights[3].type, 0u);
                        uint32_t phi;
                        // phi is a float field, so its raw bits are compared with the integer 25.
                        std::memcpy(&phi, &st.lights[3].phi, 4);
                        EXPECT_EQ(phi, 25u);
                        // The replacement must also have called the game's own SetLight at least
                        // once.
                        EXPECT_GE(g_seen.own_light_calls, 1u);
                    }});
    rows.push_back({"light_8", sub_FFFF0020, 2,
                    [](Call& c) {
                        // A stored light would have type 7, so every light keeping type 0 shows
                        // that index 8 wrote nothing.
                        c.guest.Write32(c.scratch, 7);
                        c.args = {8, c.scratch};
                    },
                    [](Call&, const gpu::State& st) {
                        for (const gpu::Light& light : st.lights) EXPECT_EQ(light.type, 0u);
                        EXPECT_GE(g_seen.own_light_calls, 1u) << "the game's own runs anyway";
                    }});
    rows.push_back({"light_enable", sub_FFFF001A, 2,
                    [](Call& c) {
                        d3d::State().light_enable = 0x10;
                        // Index 2 with 1 sets bit 2, so 0x10 becomes 0x14. In the next row, index
                        // 4 with 0 clears bit 4, so 0x14 becomes 0x04.
                        c.args = {2, 1};
                    },
                    [](Call&, const gpu::State& st) {
                        EXPECT_EQ(st.light_enable, 0x14u);
                        EXPECT_GE(g_seen.own_enable_calls, 1u);
                    }});
    rows.push_back({"light_disable", sub_FFFF001A, 2,
                    [](Call& c) {
                        d3d::State().light_enable = 0x14;
                        c.args = {4, 0};
                    },
                    [](Call&, const gpu::State& st) { EXPECT_EQ(st.light_enable, 0x04u); }});
    return rows;
}

class StatesTest : public DeviceTest, public ::testing::WithParamInterface<Row> {};

TEST_P(StatesTest, WritesStateDirtyBitMirrorAndPops) {
    const Row& row = GetParam();
    ASSERT_EQ(Create({}), 0u);
    // Zeroes four stages of 128 bytes, so the stage rows' mirror checks see only the call's own
    // write.
    std::memset(guest_.Host(d3d::kStageStates), 0, 4 * 128);
    const uint32_t scratch = guest_.Alloc(1024);
    // Round 0 runs the row's check. Round 1 repeats the same setup and call and, unless
    // repeat_quiet is false, expects no dirty bit at all.
    for (int round = 0; round != 2; ++round) {
        Call call{guest_, scratch};
        row.setup(call);
        // Clearing after setup leaves only the call's own marks.
        ClearDirty();
        X86Context& c = guest_.context();
        c.eax = call.regs.eax;
        c.ebx = call.regs.ebx;
        c.ecx = call.regs.ecx;
        c.edx = call.regs.edx;
        c.esi = call.regs.esi;
        // Every row in the table expects a result of 0 and the given pop count.
        EXPECT_EQ(guest_.CallPopping(row.fn, call.args, row.popped, row.name.c_str()), 0u);
        if (round == 0) {
            row.check(call, d3d::State());
        } else if (row.repeat_quiet) {
            const gpu::State& s = d3d::State();
            EXPECT_EQ(s.render_dirty | s.method_dirty | s.texture_dirty | s.vertex_dirty, 0u)
                << "the same value again";
        }
    }
}

// Stencil enable (state 144), through its own setter or the generic one, leaves a note for the
// frame capture with the value and the caller's return address; no other state does.
TEST_F(DeviceTest, StencilEnableLeavesANoteWithItsCaller) {
    ASSERT_EQ(Create({}), 0u);
    struct Case {
        const char* name;
        GuestFunction fn;
        std::vector<uint32_t> args;
        uint32_t popped;
        std::vector<std::string> notes;
    };
    // The setters for 144 leave a note, while the setter for 145 and the generic setter given 143
    // leave none; the note ends with the caller address CAFE0000.
    const Case cases[] = {
        {"its setter", sub_00537230, {1}, 1, {"Note stencil enable 1 from CAFE0000"}},
        {"the generic setter", sub_FFFF0023, {144, 0}, 2, {"Note stencil enable 0 from CAFE0000"}},
        {"the next state's setter", sub_005372E0, {1}, 1, {}},
        {"the generic setter, state 143", sub_FFFF0023, {143, 1}, 2, {}},
    };
    for (const Case& c : cases) {
        Mark();
        guest_.CallPopping(c.fn, c.args, c.popped, c.name);
        std::vector<std::string> notes;
        for (const std::string& text : Calls())
            if (text.rfind("Note ", 0) == 0) notes.push_back(text);
        EXPECT_EQ(notes, c.notes) << c.name;
    }
}

// Setters whose data lies outside guest memory are refused and change nothing.
TEST_F(DeviceTest, SettersRefuseDataOutsideGuestMemory) {
    ASSERT_EQ(Create({}), 0u);
    constexpr uint32_t kNowhere = 0x7FF00000;  // nothing is committed there
    // The result every refused pointer call must return.
    constexpr uint32_t kInvalidCall = 0x8876086C;
    struct Row {
        const char* name;
        GuestFunction fn;
        std::vector<uint32_t> args;
        uint32_t popped, result;
    };
    const Row rows[] = {
        {"SetTransform", sub_00539600, {}, 0, 0},
        {"SetMaterial", sub_FFFF0021, {kNowhere}, 1, kInvalidCall},
        {"SetLight", sub_FFFF0020, {0, kNowhere}, 2, kInvalidCall},
        {"SetViewport", sub_00539710, {kNowhere}, 1, kInvalidCall},
        {"SetScissors", sub_00539D70, {2, 0, kNowhere}, 3, kInvalidCall},
    };
    // A full copy of the state, taken before any call, for comparing the blocks each setter would
    // write.
    const gpu::State before = d3d::State();
    const uint32_t own_lights = g_seen.own_light_calls;
    for (const Row& row : rows) {
        guest_.context().eax = 6;  // SetTransform: world matrix 0 from edx
        guest_.context().edx = kNowhere;
        EXPECT_EQ(guest_.CallPopping(row.fn, row.args, row.popped, row.name), row.result) << row.name;
    }
    const gpu::State& after = d3d::State();
    // Each setter's target block must be byte-for-byte unchanged.
    EXPECT_EQ(std::memcmp(after.transforms, before.transforms, sizeof before.transforms), 0);
    EXPECT_EQ(std::memcmp(&after.material, &before.material, sizeof before.material), 0);
    EXPECT_EQ(std::memcmp(after.lights, before.lights, sizeof before.lights), 0);
    EXPECT_EQ(std::memcmp(&after.viewport, &before.viewport, sizeof before.viewport), 0);
    EXPECT_EQ(std::memcmp(&after.scissors, &before.scissors, sizeof before.scissors), 0);
    EXPECT_EQ(g_seen.own_light_calls, own_lights) << "the game's own SetLight would read it too";
}

// The generator makes each row's name the test's name.
INSTANTIATE_TEST_SUITE_P(Replacements, StatesTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& test) { return test.param.name; });

}  // namespace
}  // namespace device_test
