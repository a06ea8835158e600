// What the gpu core answers the renderer about a draw: the shell value of a shading row's
// previous draw (per frame and per in-between picture), the point-sprite substitution, the
// draws drawn as patches, the surfaces that get a depth pass, and whether a draw is 2D (with
// the position w of hand-encoded vertex programs).

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/gpu/draws/draw_facts.h"
#include "core/gpu/hlsl/shading.h"
#include "core/gpu/programs/constants.h"

namespace {

// The chip's method words as the tests set them (the chip's register map).
constexpr uint32_t kBlendSource = 0x344, kBlendDestination = 0x348, kBlendEquation = 0x350;
constexpr uint32_t kColourMask = 0x358, kCullEnable = 0x308, kFrontPolygonMode = 0x38C;
constexpr uint32_t kPointSpriteEnable = 0x31C;
// The chip's primitive numbers.
constexpr uint32_t kPoints = 1, kLines = 2, kTriangles = 5, kQuads = 8, kQuadStrip = 9;

// Method words are byte offsets into the chip's register map, so the value goes to methods[method
// / 4]: kPointSpriteEnable, 0x31C, lands in methods[199].
void Set(gpu::State& state, uint32_t method, uint32_t value) { state.methods[method / 4] = value; }

// ---- shell values ----

struct ShellRows : ::testing::Test {
    // Static inline so that each row's enabled pointer stays valid for the whole fixture and every
    // shell row reads the same switch.
    static inline bool on = true;
    std::vector<gpu::ProgramShading> saved;
    // Saves the global shading table and installs three rows, two shell rows reading vertex
    // constant 181 and one plain row; the tests count rows from 1, so row 3 is the plain one.
    // EndShadingFrame clears any value an earlier test left.
    void SetUp() override {
        saved = gpu::g_program_shading;
        gpu::g_program_shading.clear();
        gpu::ProgramShading shells;
        shells.match = "fur";
        shells.enabled = &on;
        shells.shell_constant = 181;
        shells.shells = 2;
        gpu::g_program_shading = {shells, shells, gpu::ProgramShading{}};
        gpu::g_program_shading[2].match = "plain";  // row 3 draws no shells
        gpu::EndShadingFrame();
    }
    // Ends the frame before putting the saved table back, so no value recorded here outlives the
    // test.
    void TearDown() override {
        gpu::EndShadingFrame();
        gpu::g_program_shading = saved;
    }
    // One draw of `row` with this shell value, as the renderer fills its constants.
    static void DrawRow(uint32_t row, float value) {
        // Only lane 0 of constant 181, the rows' shell_constant, is set; FillShadingConstants is
        // the call through which the row's value is recorded, and the filled constants are
        // dropped.
        auto state = std::make_unique<gpu::State>();
        state->vertex_constants[181][0] = value;
        gpu::DrawConstants constants{};
        gpu::FillShadingConstants(*state, row, constants);
    }
};

// ShadingBefore gives the value of the draw before the row's latest one: after draws of 0.1 and
// 0.4 it reads 0.1, and after a further 0.2 it reads 0.4; a negative result means there is none.
TEST_F(ShellRows, EachRowGivesTheValueOfItsPreviousDrawInTheFrame) {
    EXPECT_LT(gpu::ShadingBefore(1), 0.0f) << "no draw yet";
    DrawRow(1, 0.1f);
    EXPECT_LT(gpu::ShadingBefore(1), 0.0f) << "the first draw of the frame has none before it";
    DrawRow(1, 0.4f);
    EXPECT_FLOAT_EQ(gpu::ShadingBefore(1), 0.1f);
    DrawRow(2, 0.7f);
    EXPECT_FLOAT_EQ(gpu::ShadingBefore(1), 0.1f) << "rows are kept apart";
    EXPECT_LT(gpu::ShadingBefore(2), 0.0f);
    DrawRow(1, 0.2f);  // a new object starts again lower: the renderer draws no shells then
    EXPECT_FLOAT_EQ(gpu::ShadingBefore(1), 0.4f);
    DrawRow(3, 0.9f);
    EXPECT_LT(gpu::ShadingBefore(3), 0.0f) << "a row without shells keeps no value";
    // Row 0 and a row past the table's end both give none.
    EXPECT_LT(gpu::ShadingBefore(0), 0.0f);
    EXPECT_LT(gpu::ShadingBefore(99), 0.0f);

    gpu::EndShadingFrame();
    EXPECT_LT(gpu::ShadingBefore(1), 0.0f) << "a present forgets the frame's values";
    DrawRow(1, 0.5f);
    EXPECT_LT(gpu::ShadingBefore(1), 0.0f) << "and the next frame's first draw has none";
}

// ShadingReplay(true, fraction) starts a picture with values of its own and ShadingReplay(false,
// 1.0f) returns to the frame's: the picture's 0.2 and 0.6 give 0.2, the frame still gives 0.1 from
// its 0.1 and 0.3, and its next draw of 0.5 gives 0.3.
TEST_F(ShellRows, AnInBetweenPictureKeepsItsOwnValues) {
    DrawRow(1, 0.1f);
    DrawRow(1, 0.3f);
    for (float fraction : {1.0f / 3, 2.0f / 3}) {
        gpu::ShadingReplay(true, fraction);
        EXPECT_LT(gpu::ShadingBefore(1), 0.0f) << "each picture starts without values";
        DrawRow(1, 0.2f);
        DrawRow(1, 0.6f);
        EXPECT_FLOAT_EQ(gpu::ShadingBefore(1), 0.2f);
        gpu::ShadingReplay(false, 1.0f);
        EXPECT_FLOAT_EQ(gpu::ShadingBefore(1), 0.1f) << "the frame's values are untouched";
    }
    DrawRow(1, 0.5f);
    EXPECT_FLOAT_EQ(gpu::ShadingBefore(1), 0.3f) << "the frame goes on where it was";
}

// ---- point sprites ----

TEST(PointSprites, OnlyFixedFunctionPointDrawsWithTheSpriteSwitchAreSubstituted) {
    // Substitution needs all three at once: the points primitive, the sprite method set, and no
    // vertex program.
    struct Case {
        const char* name;
        uint32_t primitive;
        uint32_t sprite;
        bool program;
        bool substituted;
    };
    const Case cases[] = {
        {"fixed-function sprites", kPoints, 1, false, true},
        {"plain points", kPoints, 0, false, false},
        {"sprite switch on lines", kLines, 1, false, false},
        {"sprite switch on triangles", kTriangles, 1, false, false},
        {"a vertex program's points", kPoints, 1, true, false},
    };
    for (const Case& c : cases) {
        auto state = std::make_unique<gpu::State>();
        Set(*state, kPointSpriteEnable, c.sprite);
        state->vertex_shader_handle = 0x042;  // XYZ and diffuse
        // A one-instruction program whose last word carries the end bit that Encode below sets,
        // with a handle other than the fixed-function code.
        if (c.program) {
            state->vertex_shader = std::make_shared<gpu::VertexShader>();
            state->vertex_shader->program = {0, 0, 0, 1};
            state->vertex_shader_handle = 0x80010001;
        }
        EXPECT_EQ(gpu::FixedSprite(*state, c.primitive), c.substituted) << c.name;
    }
}

TEST(PointSprites, TheCopyIsDrawnWholeAndOtherwiseAsTheGameSetIt) {
    auto game = std::make_unique<gpu::State>();
    Set(*game, kPointSpriteEnable, 1);
    Set(*game, kCullEnable, 1);
    Set(*game, kFrontPolygonMode, 0x1B01);  // lines
    Set(*game, 0x304, 1);  // blending
    game->textures[0] = 0x1234;
    // Cleared so that the later check sees only what SpriteStage marks.
    game->method_dirty = 0;
    auto copy = std::make_unique<gpu::State>(*game);
    // SpriteStage works on the copy, forcing culling off and the front polygon mode to 0x1B02; the
    // game's state stays as set.
    gpu::SpriteStage(*copy);
    EXPECT_EQ(copy->methods[kCullEnable / 4], 0u) << "the square's winding is ours";
    EXPECT_EQ(copy->methods[kFrontPolygonMode / 4], 0x1B02u) << "filled";
    EXPECT_NE(copy->method_dirty, 0u) << "the changed methods are marked";
    // Everything else is the game's.
    Set(*copy, kCullEnable, 1);
    Set(*copy, kFrontPolygonMode, 0x1B01);
    copy->method_dirty = 0;
    // With the two forced methods put back and the dirty word cleared, every method must equal the
    // game's, blending at 0x304 included.
    EXPECT_EQ(std::memcmp(copy->methods, game->methods, sizeof game->methods), 0);
    EXPECT_EQ(copy->textures[0], 0x1234u);
}

// ---- tessellation ----

TEST(Tessellation, TheChipsQuadPrimitivesAreDrawnAsPatches) {
    const gpu::State state;
    // A default State; only primitives 8 and 9 of 1 through 10 are expected to give a patch draw.
    for (uint32_t primitive = 1; primitive <= 10; ++primitive)
        EXPECT_EQ(gpu::TessellatedDraw(state, primitive),
                  primitive == kQuads || primitive == kQuadStrip)
            << primitive;
}

// ---- surface depth ----

TEST(SurfaceDepth, OrdinarySeeThroughSurfacesTakeTheDepthPass) {
    struct Case {
        const char* name;
        uint32_t source, destination, equation, colour_mask, count;
        bool taken;
    };
    // Each case changes one of blend source, destination, equation, colour mask or vertex count
    // from the alpha-blended water case; only that case and the never-set equation, read as add,
    // take the pass.
    const Case cases[] = {
        {"alpha-blended water", 0x302, 0x303, 0x8006, 0x01010101, 6, true},
        {"equation never set (adds)", 0x302, 0x303, 0, 0x01010101, 6, true},
        {"additive glow", 0x302, 0x1, 0x8006, 0x01010101, 6, false},
        {"one plus one", 0x1, 0x1, 0x8006, 0x01010101, 6, false},
        {"multiplied decal", 0x306, 0x0, 0x8006, 0x01010101, 6, false},
        {"subtracted", 0x302, 0x303, 0x800A, 0x01010101, 6, false},
        {"maximum", 0x302, 0x303, 0x8008, 0x01010101, 6, false},
        {"no colour written", 0x302, 0x303, 0x8006, 0x01000000, 6, false},
        {"fewer than three vertices", 0x302, 0x303, 0x8006, 0x01010101, 2, false},
    };
    for (const Case& c : cases) {
        auto state = std::make_unique<gpu::State>();
        Set(*state, kBlendSource, c.source);
        Set(*state, kBlendDestination, c.destination);
        Set(*state, kBlendEquation, c.equation);
        Set(*state, kColourMask, c.colour_mask);
        // First vertex 0 and no indices: the count alone gives the run, and two vertices are too
        // few.
        EXPECT_EQ(gpu::SurfaceDepth(*state, 0, c.count, nullptr), c.taken) << c.name;
    }
    // The calls leave the shared g_surface_depth at 0.5.
    EXPECT_FLOAT_EQ(gpu::g_surface_depth, 0.5f);
}

// ---- screen space ----

// Vertex program words in the chip's encoding (the register map of the chip family's public
// documentation), one instruction at a time.
enum Mux : uint32_t { kTemp = 1, kInput = 2, kConstant = 3 };
// An operand: mux picks temporary, input or constant; reg is the temporary or input number, while
// a constant's index comes from the instruction's constant field.
struct Operand {
    uint32_t mux = 0, reg = 0;
    const char* swizzle = "xyzw";
};
// Two bits per lane, x first in the high bits: "xyzw" gives 0x1B and "wwww" gives 0xFF.
uint32_t Swizzle(const char* s) {
    auto lane = [](char ch) { return uint32_t(std::strchr("xyzw", ch) - "xyzw"); };
    return lane(s[0]) << 6 | lane(s[1]) << 4 | lane(s[2]) << 2 | lane(s[3]);
}
// One bit per named lane, x as 8 down to w as 1: "xyz" gives 0xE, "w" gives 1, an empty mask 0.
uint32_t Mask(const char* m) {
    uint32_t bits = 0;
    for (const char* p = m; *p; ++p) bits |= 8u >> (std::strchr("xyzw", *p) - "xyzw");
    return bits;
}
// One instruction: mac and ilu are the two units' opcodes, mac_mask and ilu_mask their write masks
// with temp the temporary written, out_mask the position lanes written, out_ilu takes the position
// from the scalar unit, and relative makes the constant read relative.
struct Op {
    uint32_t mac = 0, ilu = 0, constant = 0, input = 0;
    Operand a, b, c;
    const char* mac_mask = "";
    uint32_t temp = 0;
    const char* ilu_mask = "";
    const char* out_mask = "";  // written to the position output
    bool out_ilu = false, relative = false;
};
// Four words per instruction, the first always 0; operand c's register is split, its upper bits
// ending w2 and its low two bits at the top of w3 (register 5 puts 1 in each), bit 11 of w3 is set
// in every instruction, and bit 0 marks the last.
std::vector<uint32_t> Encode(std::vector<Op> ops) {
    std::vector<uint32_t> words;
    for (size_t i = 0; i < ops.size(); ++i) {
        const Op& o = ops[i];
        const uint32_t w1 = o.ilu << 25 | o.mac << 21 | o.constant << 13 | o.input << 9 |
                            Swizzle(o.a.swizzle);
        const uint32_t w2 = o.a.reg << 28 | o.a.mux << 26 | Swizzle(o.b.swizzle) << 17 |
                            o.b.reg << 13 | o.b.mux << 11 | Swizzle(o.c.swizzle) << 2 |
                            o.c.reg >> 2;
        const uint32_t w3 = (o.c.reg & 3) << 30 | o.c.mux << 28 | Mask(o.mac_mask) << 24 |
                            o.temp << 20 | Mask(o.ilu_mask) << 16 | Mask(o.out_mask) << 12 |
                            1u << 11 | (o.out_ilu ? 4u : 0u) | (o.relative ? 2u : 0u) |
                            (i + 1 == ops.size() ? 1u : 0u);
        words.insert(words.end(), {0, w1, w2, w3});
    }
    return words;
}
// Opcodes for the Op fields; kMov and kIluMov share the value 1 but land in different fields, bit
// 21 for the vector unit and bit 25 for the scalar one.
constexpr uint32_t kMov = 1, kMul = 2, kMad = 4, kDp4 = 7, kIluMov = 1, kRcp = 2;

TEST(PositionWSource, FollowsThePositionsWBackToAConstantOrAnInput) {
    // v0 is input 0; c_w and r3w read lane w; c_w's register stays 0 because the constant index is
    // the instruction's constant field.
    const Operand v0{kInput, 0}, c_w{kConstant, 0, "wwww"}, r3{kTemp, 3}, r3w{kTemp, 3, "wwww"};
    struct Case {
        const char* name;
        std::vector<Op> program;
        int32_t source;
    };
    // The expected result is the constant index w comes from, -1 when w depends on an input or a
    // relative read, and -2 when w is never written; only the last write of w counts, and a
    // temporary carries its source forward, as c[9] does through R3.
    const std::vector<Case> cases = {
        {"a 3D transform: w = dot(v0, c[7])",
         {{kMov, 0, 0, 0, v0, {}, {}, "", 0, "", "xyz"},
          {kDp4, 0, 7, 0, v0, {kConstant, 0}, {}, "", 0, "", "w"}},
         -1},
        {"pre-transformed through a program: w moved from c[5]",
         {{kMov, 0, 0, 0, v0, {}, {}, "", 0, "", "xyz"},
          {kMov, 0, 5, 0, c_w, {}, {}, "", 0, "", "w"}},
         5},
        {"through a temporary: R3 = c[9], then w = R3.w",
         {{kMov, 0, 9, 0, {kConstant, 0}, {}, {}, "xyzw", 3},
          {kMov, 0, 0, 0, v0, {}, {}, "", 0, "", "xyz"},
          {kMov, 0, 0, 0, r3w, {}, {}, "", 0, "", "w"}},
         9},
        {"the scalar unit's move of c[12]",
         {{kMov, 0, 0, 0, v0, {}, {}, "", 0, "", "xyz"},
          {0, kIluMov, 12, 0, {}, {}, c_w, "", 0, "", "w", true}},
         12},
        {"a reciprocal of an input is per vertex",
         {{kMov, 0, 0, 0, v0, {}, {}, "", 0, "", "xyz"},
          {0, kRcp, 0, 0, {}, {}, {kInput, 0, "wwww"}, "", 0, "", "w", true}},
         -1},
        {"a temporary that mixes an input is per vertex",
         {{kMul, 0, 9, 0, v0, {kConstant, 0}, {}, "xyzw", 3},
          {kMov, 0, 0, 0, r3, {}, {}, "", 0, "", "xyzw"}},
         -1},
        {"constants only through a multiply-add keep the first constant read",
         {{kMad, 0, 4, 0, {kConstant, 0}, {kConstant, 0}, {kConstant, 0}, "xyzw", 3},
          {kMov, 0, 0, 0, r3, {}, {}, "", 0, "", "xyzw"}},
         4},
        {"relative constant reads are per vertex",
         {{kMov, 0, 0, 0, v0, {}, {}, "", 0, "", "xyz"},
          {kMov, 0, 5, 0, c_w, {}, {}, "", 0, "", "w", false, true}},
         -1},
        {"the last write of w counts",
         {{kMov, 0, 5, 0, c_w, {}, {}, "", 0, "", "w"},
          {kDp4, 0, 7, 0, v0, {kConstant, 0}, {}, "", 0, "", "xyzw"}},
         -1},
        {"a program that never writes w", {{kMov, 0, 0, 0, v0, {}, {}, "", 0, "", "xyz"}}, -2},
    };
    // Each program goes through Encode, so the word layout above is what PositionWSource decodes.
    for (const Case& c : cases)
        EXPECT_EQ(gpu::PositionWSource(Encode(c.program)), c.source) << c.name;
    // An empty program and an instruction of all set bits both read as never writing w.
    EXPECT_EQ(gpu::PositionWSource({}), -2) << "no program";
    EXPECT_EQ(gpu::PositionWSource({0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}), -2) << "undecodable";
}

TEST(ScreenSpace, PreTransformedPositionsOrAProgramWhoseWIsAConstant) {
    // A default Assembled; the answer here is expected to follow from the state and the w source
    // given.
    const gpu::Assembled assembled;
    auto state = std::make_unique<gpu::State>();
    state->vertex_shader_handle = 0x044;  // XYZRHW, diffuse
    // Fixed-function handles decide by the position format with w source -2: pre-transformed is
    // 2D, plain XYZ is 3D.
    EXPECT_TRUE(gpu::ScreenSpace(*state, assembled, -2));
    state->vertex_shader_handle = 0x042;  // XYZ, diffuse: placed by the transforms
    EXPECT_FALSE(gpu::ScreenSpace(*state, assembled, -2));
    state->vertex_shader = std::make_shared<gpu::VertexShader>();
    state->vertex_shader->program = {0, 0, 0, 1};
    state->vertex_shader_handle = 0x80010001;
    // With a program, any w source of 0 or more, a constant index, makes the draw 2D; 0 counts as
    // c[0].
    EXPECT_TRUE(gpu::ScreenSpace(*state, assembled, 5));
    EXPECT_TRUE(gpu::ScreenSpace(*state, assembled, 0));
    EXPECT_FALSE(gpu::ScreenSpace(*state, assembled, -1));
    EXPECT_FALSE(gpu::ScreenSpace(*state, assembled, -2)) << "a program we cannot read is 3D";
}

}  // namespace
