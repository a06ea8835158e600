// Chip methods into gpu::State: registers and their dirty bits, the fog, cull, stencil and
// specular registers, the texture methods and their stage states, vertex constants and
// programs, vertex streams, reports, and the game's deferred-state flush.
#include <cmath>
#include <cstring>

#include "tests/runtime/d3d/gfxhle_walk_kit.h"

namespace push_test {
namespace {

class Methods : public WalkTest {};

// Copies the bits with memcpy rather than a pointer cast; used to check the fog constant below.
float AsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Each WalkTo continues from where the last walk stopped, so the second and third walks see only
// the commands appended after the first.
TEST_F(Methods, ChangedValuesSetTheirDirtyBitOnce) {
    Encoder e(main_);
    e.Increasing(0x300, {1}).Increasing(0x1D00, {5});
    WalkTo(e);
    gpu::State& s = d3d::State();
    EXPECT_EQ(s.methods[0x300 / 4], 1u);
    EXPECT_EQ(s.methods[0x1D00 / 4], 5u);
    EXPECT_EQ(s.method_dirty, (1ull << 6) | (1ull << 58));  // 0x300 / 128, 0x1D00 / 128
    ClearDirty();
    // 0x300 already holds 1 and 0x1D00 holds 5, so both writes, the two-word non-increasing one
    // included, change nothing and set no bit.
    e.Increasing(0x300, {1}).Same(0x1D00, {5, 5});
    WalkTo(e);
    EXPECT_EQ(s.method_dirty, 0u) << "the same values again";
    // SetUp zeroed the state, so 0x304 already holds 0.
    e.Increasing(0x304, {0});
    WalkTo(e);
    EXPECT_EQ(s.method_dirty, 0u) << "a zero into a zero register";
}

// An increasing header of 2047 words from 0x1E80 names methods up to 0x3E78: the ones past the
// 2048 registers are skipped and nothing after the registers is written.
TEST_F(Methods, MethodsPastTheRegistersAreSkipped) {
    // The long header sits in the side buffer and ends with a return; main calls it, and the
    // marker after the call shows the walk came back.
    Encoder e(side_);
    std::vector<uint32_t> words(2047, 0xAAAAAAAA);
    e.Increasing(0x1E80, words).Return();
    Encoder main(main_);
    main.Call(side_);
    Marker(main, 0);
    testing::internal::CaptureStderr();
    WalkTo(main);
    const std::string log = testing::internal::GetCapturedStderr();
    gpu::State& s = d3d::State();
    EXPECT_EQ(s.methods[0x1FFC / 4], 0xAAAAAAAAu);
    // 0x1E80 / 128 = 61 and 0x1FFC / 128 = 63 give bits 61 to 63; the marker 0x400 / 128 = 8 adds
    // bit 8.
    EXPECT_EQ(s.method_dirty, (7ull << 61) | (1ull << 8));  // 0x1E80-0x1FFC, the marker 0x400
    // The words named past 0x1FFC must not spill into the render states that follow the registers.
    for (uint32_t v : s.render_states) ASSERT_EQ(v, 0u);
    EXPECT_EQ(s.render_dirty, 0u);
    EXPECT_EQ(Reg(0x400), 1u) << "the walk goes on after the header";
    // 0x2000 is register 2048 x 4, the first method past the last register 0x1FFC.
    EXPECT_NE(log.find("d3d: chip method 2000 past the method registers skipped"), std::string::npos) << log;
}

// The fog registers fill the state's fog fields, and the scale word is still kept as register
// 0x9C4.
TEST_F(Methods, FogRegisters) {
    Encoder e(main_);
    e.Increasing(0x29C, {0x2601}).Increasing(0x2A4, {1});
    e.Increasing(0x9C0, {FloatBits(2.5f), FloatBits(-0.125f)});
    WalkTo(e);
    const gpu::State& s = d3d::State();
    EXPECT_EQ(s.fog_set, 1u);
    EXPECT_EQ(s.fog_mode, 0x2601u);
    EXPECT_EQ(s.fog_enable, 1u);
    EXPECT_EQ(s.fog_bias, 2.5f);
    EXPECT_EQ(s.fog_scale, -0.125f);
    EXPECT_EQ(Reg(0x9C4), FloatBits(-0.125f));
}

// Render states 146 (front face) and 147 (cull mode) from the cull enable (0x308), cull face
// (0x39C) and front face (0x3A0) registers.
TEST_F(Methods, CullRule) {
    // enable, face and front are the words written to 0x308, 0x39C and 0x3A0; front_state and
    // cull_state are the expected render states 146 and 147.
    struct Case {
        uint32_t enable, face, front, front_state, cull_state;
    } cases[] = {
        {0, 0x405, 0x901, 0x901, 0},
        {1, 0x404, 0, 0x900, 0x900},       // back faces: the front winding
        {1, 0x405, 0, 0x900, 0x901},       // front faces: the other winding
        {1, 0x404, 0x901, 0x901, 0x901},
        {1, 0x408, 0x901, 0x901, 0x900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.enable << " " << c.face << " " << c.front);
        // Calling SetUp directly gives each case fresh memory, state and backend within the one
        // test.
        SetUp();
        Encoder e(main_);
        e.Increasing(0x308, {c.enable}).Increasing(0x39C, {c.face}).Increasing(0x3A0, {c.front});
        WalkTo(e);
        const gpu::State& s = d3d::State();
        EXPECT_EQ(s.render_states[146], c.front_state);
        EXPECT_EQ(s.render_states[147], c.cull_state);
        // 146 / 16 and 147 / 16 are both 9, so the two states share render chunk 9.
        EXPECT_EQ(s.render_dirty, 1u << 9);
    }
}

// 0x32C, 0x370 and 0x1E70 land in render states 144, 145 and 136; 0x3B8 sets state 103 and the raw
// specular flag; 0xA60 sets factor_raw to 1, not to its word.
TEST_F(Methods, RegistersWithRenderStates) {
    Encoder e(main_);
    e.Increasing(0x32C, {1}).Increasing(0x370, {0x1E01}).Increasing(0x3B8, {1});
    e.Increasing(0x1E70, {0x7}).Increasing(0xA60, {0xFF00FF00});
    WalkTo(e);
    const gpu::State& s = d3d::State();
    EXPECT_EQ(s.render_states[144], 1u);
    EXPECT_EQ(s.render_states[145], 0x1E01u);
    EXPECT_EQ(s.render_states[103], 1u);
    EXPECT_EQ(s.render_states[136], 7u);
    // Chunks are 16 states: 144 and 145 are in chunk 9, 103 in chunk 6 and 136 in chunk 8.
    EXPECT_EQ(s.render_dirty, (1u << 9) | (1u << 6) | (1u << 8));
    EXPECT_EQ(s.factor_raw, 1u);
    EXPECT_TRUE(d3d::g_spec_raw);
    EXPECT_EQ(d3d::g_spec_value, 1u);
    char note[64];
    // The first header is at main_ and its data word at main_ + 4, which is the address the note
    // carries.
    std::snprintf(note, sizeof note, "Note stencil enable 1 raw at %08X", main_ + 4);
    EXPECT_EQ(backend_->Texts(), std::vector<std::string>{note});
}

// 0x17C8 reaches the backend as ClearReport; 0x17D0 is written before 0x17CC, so the GetReport
// text carries the address taken from 0x17D0.
TEST_F(Methods, ReportsGoToTheBackend) {
    Encoder e(main_);
    e.Increasing(0x17C8, {0}).Increasing(0x17D0, {0xFF012340}).Increasing(0x17CC, {9});
    WalkTo(e);
    char report[32];
    // The expected address is physical 0x012340 mapped through VirtualFromPhysical.
    std::snprintf(report, sizeof report, "GetReport %08X", mem::VirtualFromPhysical(0x012340));
    EXPECT_EQ(backend_->Texts(), (std::vector<std::string>{"ClearReport", report}));
    EXPECT_EQ(Reg(0x17D0), 0xFF012340u);
    EXPECT_EQ(Reg(0x17CC), 9u);
    // 0x17C8 lies in the same block 47, but its 0 leaves an already zero register unchanged.
    EXPECT_EQ(d3d::State().method_dirty, 1ull << 47);  // 0x17CC and 0x17D0
}

TEST_F(Methods, CombinerRegistersMeanTheRawCombiner) {
    const uint32_t combiners[] = {0x260, 0x27C, 0x288, 0x28C, 0xAA0, 0xADC, 0x1E40, 0x1E60};
    for (uint32_t m : combiners) {
        SCOPED_TRACE(m);
        SetUp();
        Encoder e(main_);
        e.Increasing(m, {1});
        WalkTo(e);
        ASSERT_TRUE(d3d::State().pixel_shader);
        EXPECT_EQ(d3d::State().pixel_shader->handle, 0xFFFFFFFFu);
        d3d::ApplyFlush(0x800);
        EXPECT_FALSE(d3d::State().pixel_shader) << "dropped by the flush without a pixel shader";
    }
    const uint32_t others[] = {0x25C, 0x280, 0x290, 0xA60, 0xAE0, 0x1E3C, 0x1E64};
    for (uint32_t m : others) {
        SCOPED_TRACE(m);
        SetUp();
        Encoder e(main_);
        e.Increasing(m, {1});
        WalkTo(e);
        EXPECT_FALSE(d3d::State().pixel_shader);
    }
    SetUp();
    Encoder e(main_);
    e.Increasing(0x260, {1});
    WalkTo(e);
    d3d::g_ps_handle = 0x8C000010;
    d3d::ApplyFlush(0x800);
    EXPECT_TRUE(d3d::State().pixel_shader) << "kept while a pixel shader is set";
}

// The texture methods of each stage: offset and format bind an inline texture header; the other
// words become the stage's texture states, in the state and in the game's own array.
TEST_F(Methods, TextureMethods) {
    // Stage texture methods are 64 bytes apart from 0x1B00, so stage 1's offset is 0x1B40 and its
    // format is 0x1B44; a header is made only once both are known.
    Encoder e(main_);
    e.Increasing(0x1B44, {0x0001A129});  // stage 1 format alone binds nothing
    WalkTo(e);
    EXPECT_EQ(d3d::State().textures[1], 0u);
    e.Increasing(0x1B40, {0x00123000});
    WalkTo(e);
    const uint32_t header = d3d::State().textures[1];
    ASSERT_NE(header, 0u);
    const uint8_t* base = mem::Base();
    // The header's second word holds the offset 0x00123000 with bit 31 set, and its fourth word
    // holds the format unchanged.
    EXPECT_EQ(kernel::Get32(base, header), 0x01040001u);
    EXPECT_EQ(kernel::Get32(base, header + 4), 0x80123000u);
    EXPECT_EQ(kernel::Get32(base, header + 8), 0u);
    EXPECT_EQ(kernel::Get32(base, header + 12), 0x0001A129u);
    EXPECT_EQ(kernel::Get32(base, header + 16), 0u);
    // Binding a texture header sets no texture dirty bit.
    EXPECT_EQ(d3d::State().texture_dirty, 0u);
    // The new encoder starts where the last walk ended, so only this stage 0 pair is walked; the
    // same offset and format give back the same header address.
    Encoder again(e.Here());
    again.Increasing(0x1B00, {0x00123000, 0x0001A129});
    WalkTo(again);
    EXPECT_EQ(d3d::State().textures[0], header) << "one header per offset and format";

    // states lists the texture states, by index, that the method's word must produce.
    struct Case {
        uint32_t method, value;
        std::vector<std::pair<uint32_t, uint32_t>> states;  // state, value
    } cases[] = {
        {0x1B08, 0x00030201, {{0, 1}, {1, 2}, {2, 3}}},
        {0x1B4C, 0x00000025, {{9, 1}, {11, 4}, {8, 4}}},
        {0x1B8C, 0x00000032, {{9, 2}, {11, 0}, {8, 8}}},
        {0x1B14, 0x31061F00, {{4, 2}, {5, 2}, {3, 1}, {10, 0x30000000}, {6, FloatBits(-1.0f)}}},
        {0x1B54, 0x02030080, {{4, 1}, {5, 1}, {3, 2}, {10, 0}, {6, FloatBits(0.5f)}}},
        {0x1B94, 0x00010000, {{4, 1}, {5, 0}, {3, 2}, {6, 0}}},
        {0x1BE4, 0xFF00FF00, {{29, 0xFF00FF00}}},
        {0x1BE8, 11, {{22, 11}}},
        {0x1BFC, 16, {{27, 16}}},
        {0x1B10, 0x1234, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.method);
        SetUp();
        uint8_t* g = mem::Base();
        // Filling with 0xEE makes an expected 0, as in states 10 and 6, distinguishable from a
        // word that was never written.
        std::memset(d3d::State().texture_states, 0xEE, sizeof d3d::State().texture_states);
        Encoder t(main_);
        t.Increasing(c.method, {c.value});
        WalkTo(t);
        // For example, (0x1B4C - 0x1B00) / 64 = 1 and (0x1BE4 - 0x1B00) / 64 = 3.
        const uint32_t stage = (c.method - 0x1B00) / 64;
        EXPECT_EQ(Reg(c.method), c.value);
        // The raw word is still stored, so its block bit is set; for example, 0x1B4C / 128 = 54.
        EXPECT_EQ(d3d::State().method_dirty, 1ull << (c.method / 128));
        // 0x1B10 maps to no texture state, so it marks no stage.
        EXPECT_EQ(d3d::State().texture_dirty, c.states.empty() ? 0u : 1u << stage);
        for (auto [state, value] : c.states) {
            EXPECT_EQ(d3d::State().texture_states[stage][state], value) << "state " << state;
            // Each state is mirrored into the game's stage array at kStageStates, which holds 128
            // bytes per stage.
            EXPECT_EQ(kernel::Get32(g, d3d::kStageStates + 128 * stage + 4 * state), value);
        }
    }
}

// 0x1EA4 sets the constant register pointer; 0x0B80 words fill four floats per register, so eight
// words fill registers 10 and 11 and leave the pointer at 12.
TEST_F(Methods, VertexConstants) {
    Encoder e(main_);
    std::vector<uint32_t> eight;
    for (uint32_t i = 0; i < 8; ++i) eight.push_back(FloatBits(float(i) + 0.5f));
    // Vertex dirty chunks are four registers, so registers 10 and 11 both mark chunk 2.
    e.Increasing(0x1EA4, {10}).Increasing(0x0B80, eight);
    WalkTo(e);
    gpu::State& s = d3d::State();
    EXPECT_EQ(s.vertex_constants[10][0], 0.5f);
    EXPECT_EQ(s.vertex_constants[11][3], 7.5f);
    EXPECT_EQ(s.vertex_dirty, 1u << 2);
    EXPECT_EQ(d3d::g_vs_const_reg, 12u);
    // Register 191 is the last; the pointer moves on past it without writing.
    ClearDirty();
    e.Increasing(0x1EA4, {191}).Increasing(0x0B80, eight);
    WalkTo(e);
    EXPECT_EQ(s.vertex_constants[191][2], 2.5f);
    // Only register 191 is written: 191 / 4 = 47; the second four words move the pointer to 193
    // without storing.
    EXPECT_EQ(s.vertex_dirty, uint64_t(1) << 47);
    EXPECT_EQ(d3d::g_vs_const_reg, 193u);
    // The same values again mark nothing.
    ClearDirty();
    // One word in a non-increasing header writes component 0 of register 10, which already holds
    // 0.5.
    e.Increasing(0x1EA4, {10}).Same(0x0B80, {FloatBits(0.5f)});
    WalkTo(e);
    EXPECT_EQ(s.vertex_dirty, 0u);
}

// 0x1E9C sets the load slot and each four 0x0B00 words fill one slot; twelve words from slot 134
// would reach slot 136, which the store lacks.
TEST_F(Methods, ChipVertexProgram) {
    Encoder e(main_);
    e.Increasing(0x1E9C, {134}).Increasing(0x0B00, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    WalkTo(e);
    EXPECT_EQ(d3d::g_prog[134][0], 1u);
    EXPECT_EQ(d3d::g_prog[135][3], 8u);
    EXPECT_EQ(d3d::g_prog_load, 136u) << "stops after the last slot";
    EXPECT_TRUE(d3d::g_chip_program);
    d3d::g_chip_dirty = true;
    e.Increasing(0x1EA0, {136});
    WalkTo(e);
    // A start of 136 is rejected, yet the write still clears g_chip_dirty.
    EXPECT_EQ(d3d::g_prog_start, 0u) << "a start past the store is ignored";
    EXPECT_FALSE(d3d::g_chip_dirty);
    e.Increasing(0x1EA0, {135});
    WalkTo(e);
    EXPECT_EQ(d3d::g_prog_start, 135u);
    // 0x1EA0 feeds g_prog_start only and is not kept among the methods.
    EXPECT_EQ(Reg(0x1EA0), 0u) << "not a register";
}

// 0x1724 and 0x1764 are stream 1's offset and format: 0x00002042 gives stride 0x20 and format
// 0x42, and the header stores the offset with bit 31 cleared.
TEST_F(Methods, VertexStreams) {
    Encoder e(main_);
    e.Increasing(0x1724, {0x80456780}).Increasing(0x1764, {0x00002042});
    WalkTo(e);
    const gpu::State& s = d3d::State();
    const uint32_t header = s.streams[1].header;
    ASSERT_NE(header, 0u);
    EXPECT_EQ(kernel::Get32(mem::Base(), header + 4), 0x00456780u);
    EXPECT_EQ(s.streams[1].stride, 0x20u);
    EXPECT_EQ(s.streams[1].format, 0x42u);
    // Stream methods go to the stream fields only, so no register or dirty bit changes.
    EXPECT_EQ(Reg(0x1724), 0u);
    EXPECT_EQ(s.method_dirty, 0u);
    e.Increasing(0x1724, {0x00001000});
    WalkTo(e);
    // A later offset rewrites the same header in place.
    EXPECT_EQ(s.streams[1].header, header) << "the stream's header is kept";
    EXPECT_EQ(kernel::Get32(mem::Base(), header + 4), 0x1000u);
}

// The game's fog states as the chip's fog mode, bias and scale: k = 1 / (end - start) for
// linear fog (8192 when they are equal), bias = end x k + 1, scale = -k; exponential fog scales
// the density by -1/(ln 2 x 16) (0xBDB8AA0A), the squared kind by 0xBE596D0B.
TEST_F(Methods, FogFromTheGameStates) {
    // enable, mode, start, end and density go to the game's render states 92 to 96; the rest are
    // the expected chip fog fields.
    struct Case {
        uint32_t enable, mode;
        float start, end, density;
        uint32_t chip_mode;
        float bias, scale;
    } cases[] = {
        {1, 3, 0.0f, 4.0f, 0.0f, 0x2601, 2.0f, -0.25f},
        {1, 3, 96.0f, 100.0f, 0.0f, 0x2601, 26.0f, -0.25f},
        {1, 3, 10.0f, 10.0f, 0.0f, 0x2601, 81921.0f, -8192.0f},
        {1, 0, 5.0f, 9.0f, 3.0f, 0x2601, 1.0f, 1.0f},
        {1, 1, 0.0f, 0.0f, 2.0f, 0x800, 1.5f, -0.1803361475467682f},
        {1, 2, 0.0f, 0.0f, 0.5f, 0x801, 1.5f, -0.10616501420736313f},
        {1, 7, 0.0f, 0.0f, 1.0f, 0x801, 1.5f, -0.21233002841472626f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.start << " " << c.end);
        SetUp();
        SetGameState(92, c.enable);
        SetGameState(93, c.mode);
        SetGameFloat(94, c.start);
        SetGameFloat(95, c.end);
        SetGameFloat(96, c.density);
        // Only the deferred flush is run; no push buffer is walked in this test.
        d3d::DeferredFlush(0x2000);
        const gpu::State& s = d3d::State();
        EXPECT_EQ(s.fog_set, 1u);
        EXPECT_EQ(s.fog_enable, 1u);
        EXPECT_EQ(s.fog_mode, c.chip_mode);
        EXPECT_FLOAT_EQ(s.fog_bias, c.bias);
        EXPECT_FLOAT_EQ(s.fog_scale, c.scale);
    }
    // The bit pattern named above is this float; the mode 1 row's scale is its density 2 times it:
    // -0.1803361475467682.
    EXPECT_EQ(AsFloat(0xBDB8AA0A), -0.0901680737733841f);
}

// Without a final combiner of the pixel shader, the flush sets the specular and fog combiner.
TEST_F(Methods, FlushSetsTheSpecularFogCombiner) {
    // fog and specular are the game's render states 92 and 103; r288 is the expected register
    // 0x288.
    struct Case {
        uint32_t fog, specular, ps_handle;
        bool ps_final;
        uint32_t r288;
    } cases[] = {
        {0, 0, 0, false, 0xC},          {0, 1, 0, false, 0xE},
        {1, 0, 0, false, 0x130C0300},   {1, 1, 0, false, 0x130E0300},
        {1, 1, 0x8C000010, false, 0x130E0300},
        {1, 1, 0x8C000010, true, 0},  // the shader's own final combiner stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fog << c.specular << c.ps_final);
        SetUp();
        SetGameState(92, c.fog);
        SetGameState(93, 3);
        SetGameFloat(95, 1.0f);
        SetGameState(103, c.specular);
        d3d::g_ps_handle = c.ps_handle;
        d3d::g_ps_final = c.ps_final;
        // State 93 set to 3 and an end of 1 give linear fog whenever state 92 enables it.
        d3d::ApplyFlush(0x2000);
        EXPECT_EQ(Reg(0x288), c.r288);
        EXPECT_EQ(Reg(0x28C), c.ps_final ? 0u : 0x1C80u);
        // 0x288 / 128 and 0x28C / 128 are both 5; with the shader's final combiner nothing is
        // written, so no bit is set.
        EXPECT_EQ(d3d::State().method_dirty, c.ps_final ? 0u : 1ull << 5);  // 0x288, 0x28C
        EXPECT_EQ(d3d::State().fog_enable, c.fog);
    }
}

// The deferred states reach the state before a draw; the push buffer's own specular enable
// wins until the flush forgets it.
TEST_F(Methods, SyncDeferred) {
    // States 90 to 139 are filled, but only 92 to 135 are copied, so 91 and 136 stay 0.
    for (uint32_t state = 90; state < 140; ++state) SetGameState(state, state * 3);
    uint8_t* g = mem::Base();
    kernel::Put32(g, d3d::kStageStates + 128 * 2 + 4 * 12, 4);
    d3d::SyncDeferred();
    const gpu::State& s = d3d::State();
    EXPECT_EQ(s.render_states[91], 0u);
    EXPECT_EQ(s.render_states[92], 92u * 3);
    EXPECT_EQ(s.render_states[135], 135u * 3);
    EXPECT_EQ(s.render_states[136], 0u);
    // 92 / 16 = 5 and 135 / 16 = 8 give chunks 5 to 8; stage 2's word 12 sits at byte 128 x 2 + 4
    // x 12.
    EXPECT_EQ(s.render_dirty, 0xFu << 5);  // states 92-135 lie in chunks 5 to 8
    EXPECT_EQ(s.texture_states[2][12], 4u);
    EXPECT_EQ(s.texture_dirty, 1u << 2);
    ClearDirty();
    Encoder e(main_);
    e.Increasing(0x3B8, {7});
    WalkTo(e);
    // The push buffer wrote 7 to 0x3B8, render state 103, and the sync leaves it in place rather
    // than copying the game's 309.
    d3d::SyncDeferred();
    EXPECT_EQ(s.render_states[103], 7u);
    // ApplyFlush(0x1000) forgets the push buffer's specular value, so the next sync copies the
    // game's 103 x 3.
    d3d::ApplyFlush(0x1000);
    d3d::SyncDeferred();
    EXPECT_EQ(s.render_states[103], 103u * 3);
}

// Every word of the game's deferred render states (92-135) and texture-stage arrays (four
// stages of 32), changed alone, reaches the state, marked as its own chunk or stage only.
TEST_F(Methods, SyncDeferredTakesEachWord) {
    // A first sync and a clear set the baseline, so each later sync sees exactly one changed word.
    uint8_t* g = mem::Base();
    d3d::SyncDeferred();
    ClearDirty();
    const gpu::State& s = d3d::State();
    uint32_t value = 0x40;
    for (uint32_t state = 92; state <= 135; ++state) {
        SCOPED_TRACE(::testing::Message() << "render state " << state);
        ++value;
        SetGameState(state, value);
        d3d::SyncDeferred();
        EXPECT_EQ(s.render_states[state], value);
        // For example, state 100 marks chunk 100 / 16 = 6.
        EXPECT_EQ(s.render_dirty, 1u << (state / 16));
        EXPECT_EQ(s.texture_dirty, 0u);
        ClearDirty();
        // A second sync with nothing changed must mark nothing, so a sync compares values rather
        // than marking every word it copies.
        d3d::SyncDeferred();
        EXPECT_EQ(s.render_dirty, 0u) << "nothing changed since";
    }
    for (uint32_t stage = 0; stage < 4; ++stage) {
        for (uint32_t word = 0; word < 32; ++word) {
            SCOPED_TRACE(::testing::Message() << "stage " << stage << " word " << word);
            ++value;
            kernel::Put32(g, d3d::kStageStates + 128 * stage + 4 * word, value);
            d3d::SyncDeferred();
            EXPECT_EQ(s.texture_states[stage][word], value);
            EXPECT_EQ(s.texture_dirty, 1u << stage);
            EXPECT_EQ(s.render_dirty, 0u);
            ClearDirty();
            d3d::SyncDeferred();
            EXPECT_EQ(s.texture_dirty, 0u) << "nothing changed since";
        }
    }
}

}  // namespace
}  // namespace push_test
