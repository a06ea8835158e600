// The shading rows of fur, grass and lighting: 41 rows in order with their numbers and
// switches, the first-match rule between them, the fur depth threshold from the environment,
// and every row's texts compiled inside the translator's shader frame (glslang, spirv-val).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>
#include <string>

#include "core/gpu/hlsl/hlsl_skeleton.h"
#include "core/gpu/hlsl/hlsl_vertex.h"
#include "core/gpu/programs/keys.h"
#include "core/gpu/hlsl/shading.h"
#include "runtime/d3d/shading/fur.h"
#include "runtime/d3d/shading/grass.h"
#include "runtime/d3d/shading/lighting.h"
#include "tests/core/gpu/kit/hlsl_compile.h"

namespace {

const bool kOther = true;

// The title's init hook: fur, grass and lighting with other modules' rows between and after.
class ShadingRows : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = gpu::g_program_shading;
        gpu::g_program_shading.clear();
        gpu::g_view_constants = {};
        fur::g_shading = false;
        lighting::g_per_pixel = true;
    }
    void TearDown() override {
        gpu::g_program_shading = saved_;
        fur::g_shading = false;
        lighting::g_per_pixel = true;
    }
    static void OtherRow(const char* match) {
        gpu::ProgramShading row;
        row.match = match;
        row.enabled = &kOther;
        gpu::g_program_shading.push_back(row);
    }
    // The rows of this module in list order, other modules' rows left out.
    static std::vector<const gpu::ProgramShading*> Ours() {
        std::vector<const gpu::ProgramShading*> rows;
        for (const gpu::ProgramShading& row : gpu::g_program_shading)
            if (row.enabled != &kOther) rows.push_back(&row);
        return rows;
    }
    static void InitAll() {
        fur::Init();
        OtherRow("water");
        grass::Init();
        lighting::Init();
        OtherRow("reflection");
    }
    std::vector<gpu::ProgramShading> saved_;
};

std::string LightingMatch(int reg) {
    return "dot(float4(((R" + std::to_string(reg) + ").xyzw).xyz, 1), ((c[166]).xyzw))";
}

TEST_F(ShadingRows, FortyOneRowsInOrderWhateverTheSwitches) {
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        gpu::g_program_shading.clear();
        fur::g_shading = on;
        lighting::g_per_pixel = on;
        InitAll();
        const auto rows = Ours();
        ASSERT_EQ(rows.size(), 41u);
        EXPECT_EQ(gpu::g_program_shading.size(), 43u);

        struct Fur {
            const char* match;
            const bool* enabled;
            int32_t shell_constant, shells;
            bool flag, after;
        };
        const Fur furs[] = {
            {"mac_mul(((c[181]).xxxx), ((i.v5).xxxx))", &fur::g_shading, 181, 1, true, true},
            {"mac_mul(((c[181]).xxxx), ((i.v5).xxxx))", nullptr, 181, 0, false, false},
            {"mac_mul(((c[186]).xxxx), ((i.v9).xxxx))", nullptr, 186, 0, false, false},
            {"mac_mul(((c[186]).xxxx), ((i.v5).xxxx))", nullptr, 186, 0, false, false},
        };
        for (int i = 0; i < 4; ++i) {
            const gpu::ProgramShading& r = *rows[i];
            SCOPED_TRACE(i);
            EXPECT_STREQ(r.match, furs[i].match);
            if (furs[i].enabled != nullptr) EXPECT_EQ(r.enabled, furs[i].enabled);
            else EXPECT_TRUE(r.enabled != nullptr && *r.enabled && r.enabled != &fur::g_shading);
            EXPECT_EQ(r.shell_constant, furs[i].shell_constant);
            EXPECT_EQ(r.shells, furs[i].shells);
            EXPECT_EQ(r.flag, furs[i].flag);
            EXPECT_EQ(std::string(r.pixel_after).empty(), !furs[i].after);
            EXPECT_FLOAT_EQ(r.depth_pass, 0.75f);
            EXPECT_FALSE(r.keep);
            EXPECT_FALSE(r.screen_copy);
            EXPECT_EQ(r.field, nullptr);
            EXPECT_STREQ(r.pixel_prelude, "");
            EXPECT_STREQ(r.pixel_before, "");
            for (const char* c : r.conditions) EXPECT_EQ(c, nullptr);
            if (i > 0) EXPECT_NE(std::string(r.vertex_code).find("x0 = float4(0, 0, 0, 0)"),
                                 std::string::npos);
        }

        const gpu::ProgramShading& g = *rows[4];
        EXPECT_STREQ(g.match, "(mac_mul(((c[101]).xyzw), ((R5).xxxx)) + ((R2).xyzw))");
        EXPECT_TRUE(g.enabled != nullptr && *g.enabled);
        EXPECT_STREQ(g.pixel_after, "");
        EXPECT_EQ(g.shell_constant, -1);
        EXPECT_EQ(g.shells, 0);
        EXPECT_EQ(g.depth_pass, 0.0f);
        EXPECT_FALSE(g.keep);

        for (int i = 0; i < 36; ++i) {
            const gpu::ProgramShading& r = *rows[5 + i];
            SCOPED_TRACE(5 + i);
            const int variant = i / 12;
            EXPECT_EQ(LightingMatch(i % 12), r.match);
            EXPECT_EQ(r.enabled, &lighting::g_per_pixel);
            EXPECT_TRUE(r.keep);
            EXPECT_EQ(r.shell_constant, -1);
            EXPECT_EQ(r.shells, 0);
            EXPECT_FALSE(r.flag);
            EXPECT_EQ(r.depth_pass, 0.0f);
            EXPECT_STREQ(r.pixel_after, "");
            EXPECT_STREQ(r.conditions[0], variant == 0 ? "((c[180]).xyzz)) + (("
                                        : "((c[180]).xyzz));\n        oD1.xyz = mr.xyz;");
            EXPECT_STREQ(r.conditions[1], variant < 2 ? "c[157]" : "c[149]");
            EXPECT_STREQ(r.conditions[2], "c[159]");
            const std::string prelude = r.pixel_prelude;
            EXPECT_EQ(prelude.rfind(variant < 2 ? "static const int LIGHT_GROUPS = 3;\n"
                                                : "static const int LIGHT_GROUPS = 1;\n", 0),
                      0u);
            const std::string before = r.pixel_before;
            EXPECT_EQ(before.find("v0.rgb = saturate(la + lk)") != std::string::npos,
                      variant == 0);
            EXPECT_EQ(before.find("v1.rgb = saturate(lk)") != std::string::npos, variant != 0);
        }
        EXPECT_EQ(gpu::g_view_constants.viewport_scale, 58);
        EXPECT_EQ(gpu::g_view_constants.projection, 99);
    }
}

TEST_F(ShadingRows, FurDepthThresholdFromTheEnvironment) {
    struct Case {
        const char* value;  // null = unset
        float threshold;
    };
    const Case cases[] = {
        {nullptr, 0.75f}, {"0.5", 0.5f}, {"no number", 0.0f}, {"", 0.0f}, {"0.25x", 0.25f},
        // Kept within [0, 1].
        {"2", 1.0f}, {"-0.5", 0.0f}, {"nan", 0.0f}, {"inf", 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) setenv("XBE_FUR_DEPTH_ALPHA", c.value, 1);
        else unsetenv("XBE_FUR_DEPTH_ALPHA");
        gpu::g_program_shading.clear();
        fur::Init();
        ASSERT_EQ(gpu::g_program_shading.size(), 4u);
        for (const gpu::ProgramShading& row : gpu::g_program_shading)
            EXPECT_EQ(row.depth_pass, c.threshold);
    }
    unsetenv("XBE_FUR_DEPTH_ALPHA");
}

// A vertex program body that holds the given texts as real code, written the way the
// translator writes instructions.
std::string Body(std::initializer_list<std::string> lines) {
    std::string body =
        "        oPos = float4(c[58].xy * i.v0.xy + c[59].xy, 0.5, 1.0);\n"
        "        oD0 = i.v1;\n";
    for (const std::string& line : lines) body += "        " + line + "\n";
    return body;
}

const std::string kFur181v5 = "R1 = mac_mul(((c[181]).xxxx), ((i.v5).xxxx));";
const std::string kFur186v9 = "R1 = mac_mul(((c[186]).xxxx), ((i.v9).xxxx));";
const std::string kFur186v5 = "R1 = mac_mul(((c[186]).xxxx), ((i.v5).xxxx));";
const std::string kGrass = "R0 = (mac_mul(((c[101]).xyzw), ((R5).xxxx)) + ((R2).xyzw));";
const std::string kSoftKey = "oD0 = (mac_mul(((R1).xxxx), ((c[180]).xyzz)) + ((oD0).xyzw));";
const std::string kHardKey = "mr = mac_mul(((R1).yyyy), ((c[180]).xyzz));\n        oD1.xyz = mr.xyz;";
const std::string kThreeGroups = "R6 = c[157] + c[159];";
const std::string kOneGroup = "R6 = c[149] + c[159];";

std::string Lighting(int reg) { return "R7.x = " + LightingMatch(reg) + ";"; }

// The first-match rule over the 41 rows, with the switches.
TEST_F(ShadingRows, FirstFittingRowPerProgram) {
    InitAll();
    struct Case {
        std::string body;
        bool fur_on, lighting_on;
        uint32_t row;  // in the list that InitAll made (water is row 5)
    };
    const Case cases[] = {
        {Body({kFur181v5}), true, true, 1},
        {Body({kFur181v5}), false, true, 2},  // fur shading off: the plain row, same threshold
        {Body({kFur186v9}), true, true, 3},
        {Body({kFur186v5}), true, true, 4},
        {Body({kGrass}), true, true, 6},
        {Body({Lighting(0), kSoftKey, kThreeGroups}), true, true, 7},
        {Body({Lighting(11), kSoftKey, kThreeGroups}), true, true, 18},
        {Body({Lighting(0), kHardKey, kThreeGroups}), true, true, 19},
        {Body({Lighting(5), kHardKey, kThreeGroups}), true, true, 24},
        {Body({Lighting(0), kHardKey, kOneGroup}), true, true, 31},
        {Body({Lighting(11), kHardKey, kOneGroup}), true, true, 42},
        {Body({Lighting(3), kSoftKey, kOneGroup}), true, true, 0},  // soft needs three groups
        {Body({Lighting(3), kHardKey}), true, true, 0},             // no c[159]
        {Body({Lighting(3), kHardKey, kThreeGroups}), true, false, 0},
        {Body({}), true, true, 0},
    };
    for (const Case& c : cases) {
        fur::g_shading = c.fur_on;
        lighting::g_per_pixel = c.lighting_on;
        const std::string hlsl = gpu::VertexShaderText(0xFFFF, c.body, 0);
        EXPECT_EQ(gpu::DrawShading(hlsl), c.row) << c.body;
    }
    // Rows 1 and 2 share their threshold, so switching fur off keeps the depth pass.
    EXPECT_EQ(gpu::g_program_shading[0].depth_pass, gpu::g_program_shading[1].depth_pass);
}

void ExpectCompiles(const std::string& text, const char* profile) {
    const gpu::testing::Compiled compiled = gpu::testing::CompileHlsl(text, "main", profile);
    ASSERT_TRUE(compiled.ok) << compiled.log << "\n" << text;
    const std::string invalid = gpu::testing::ValidateSpirv(compiled.words);
    EXPECT_EQ(invalid, "") << text;
}

// Every row's vertex code after a program that fits it, and its pixel texts around a
// combiner; both compile and the SPIR-V is valid.
TEST_F(ShadingRows, EveryRowCompilesInsideTheShaderFrame) {
    // The compile check itself refuses a row text that names no register of the frame.
    gpu::ProgramShading broken;
    broken.match = "";
    broken.enabled = &kOther;
    broken.vertex_code = "x0 = R12;";
    gpu::g_program_shading.push_back(broken);
    EXPECT_FALSE(gpu::testing::CompileHlsl(gpu::VertexShaderText(1, Body({}), 1), "main",
                                           "vs_5_0").ok);
    gpu::g_program_shading.clear();

    InitAll();
    const std::string programs[] = {
        Body({kFur181v5}), Body({kFur181v5}), Body({kFur186v9}), Body({kFur186v5}),
        Body({}), Body({kGrass})};
    gpu::PixelFrame frame;
    frame.sampled = 1;
    frame.alpha_test = true;
    for (bool two_sided : {false, true}) {
        frame.two_sided = two_sided;
        for (uint32_t row = 1; row <= gpu::g_program_shading.size(); ++row) {
            if (gpu::g_program_shading[row - 1].enabled == &kOther) continue;
            SCOPED_TRACE(row);
            std::string body;
            if (row <= 6) {
                body = programs[row - 1];
            } else {
                const uint32_t i = row - 7;
                body = Body({Lighting(int(i % 12)), i < 12 ? kSoftKey : kHardKey,
                             i < 24 ? kThreeGroups : kOneGroup});
            }
            ExpectCompiles(gpu::VertexShaderText(0x3FF, body, row), "vs_5_0");
            ExpectCompiles(gpu::PixelShaderText(frame, "r0 = tex0 * v0;", row), "ps_5_0");
        }
    }
}

}  // namespace

namespace {

// The render thread may still read the rows' texts while the process exits: nothing they
// point into is destroyed at exit (under AddressSanitizer a freed text is a reported error).
TEST(ShadingRowsDeathTest, TextsOutliveTheExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            lighting::Init();
            std::thread([] {
                static std::atomic<size_t> sum{0};
                for (;;)
                    for (const gpu::ProgramShading& row : gpu::g_program_shading)
                        sum += std::strlen(row.match) + std::strlen(row.vertex_code) +
                               std::strlen(row.pixel_prelude) + std::strlen(row.pixel_before);
            }).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// One operand of a chip vertex program instruction: its register file (1 temporary, 2 input,
// 3 constant), the temporary's number and the swizzle (two bits a component, x first).
struct Operand {
    uint32_t mux = 0, temp = 0, swizzle = 0x1B;
};
constexpr uint32_t kXyzw = 0x1B, kXxxx = 0x00;

constexpr uint32_t kXyzz = 0x1A, kYyyy = 0x55;

// An output register written from the vector result under a mask (x = 8, y = 4, z = 2, w = 1):
// 3 is the diffuse colour, 4 the specular one. A mask of 0 writes none.
struct Output {
    uint32_t address = 0, mask = 0;
};

// An instruction in the chip's 128-bit encoding: a vector operation on A, B and C with the
// instruction's input and constant register numbers, writing temporary `temp` under `mask`
// (12 is the position) and the output register, when one is given.
std::vector<uint32_t> Instruction(uint32_t mac, Operand a, Operand b, Operand c, uint32_t input,
                                  uint32_t constant, uint32_t temp, uint32_t mask, bool final,
                                  Output out = {}) {
    const uint32_t w1 = mac << 21 | constant << 13 | input << 9 | a.swizzle;
    const uint32_t w2 = a.temp << 28 | a.mux << 26 | b.swizzle << 17 | b.temp << 13 | b.mux << 11 |
                        c.swizzle << 2 | c.temp >> 2;
    const uint32_t bank = out.mask != 0 ? 1u : 0u;  // output registers, not constants
    const uint32_t w3 = (c.temp & 3) << 30 | c.mux << 28 | mask << 24 | temp << 20 |
                        out.mask << 12 | bank << 11 | out.address << 3 | (final ? 1u : 0u);
    return {0, w1, w2, w3};
}

// The HLSL the translator makes of the program, with every input fed.
std::string Translated(const std::vector<uint32_t>& program, uint8_t row) {
    gpu::shaderlog::VertexEntry entry;
    gpu::ZeroKey(entry);
    entry.program = 0x7E57;
    entry.shading_row = row;
    const uint16_t all = 0xFFFF;
    std::memcpy(entry.description, &all, sizeof all);
    return gpu::VertexHlsl(entry, program);
}

// The rows find the programs the translator writes, not only hand-written shader text: the fur
// shells' product of c[181].x and an input, the grass's multiply-add, the lighting rows' normal
// in a homogeneous dot product with c[166].
TEST_F(ShadingRows, RowsFindTranslatedPrograms) {
    InitAll();
    fur::g_shading = true;
    constexpr uint32_t kMov = 1, kMul = 2, kMad = 4, kDph = 6;
    const Operand none{};
    const std::vector<uint32_t> position =
        Instruction(kMov, {2, 0, kXyzw}, none, none, 0, 0, 12, 0xF, false);
    struct Case {
        const char* what;
        std::vector<uint32_t> instruction;
        uint32_t row;
        const char* text;  // must occur in the translated program
    };
    const Case cases[] = {
        {"fur: R1 = c[181].xxxx * v5.xxxx",
         Instruction(kMul, {3, 0, kXxxx}, {2, 0, kXxxx}, none, 5, 181, 1, 0xF, true), 1,
         "mac_mul(((c[181]).xxxx), ((i.v5).xxxx))"},
        {"fur: R1 = c[186].xxxx * v9.xxxx",
         Instruction(kMul, {3, 0, kXxxx}, {2, 0, kXxxx}, none, 9, 186, 1, 0xF, true), 3,
         "mac_mul(((c[186]).xxxx), ((i.v9).xxxx))"},
        {"grass: R0 = c[101] * R5.xxxx + R2",
         Instruction(kMad, {3, 0, kXyzw}, {1, 5, kXxxx}, {1, 2, kXyzw}, 0, 101, 0, 0xF, true), 6,
         "(mac_mul(((c[101]).xyzw), ((R5).xxxx)) + ((R2).xyzw))"},
        {"lighting's normal alone: R7.x = dph(R3, c[166])",
         Instruction(kDph, {1, 3, kXyzw}, {3, 0, kXyzw}, none, 0, 166, 7, 0x8, true), 0,
         "dot(float4(((R3).xyzw).xyz, 1), ((c[166]).xyzw))"},
        {"a product of other registers",
         Instruction(kMul, {3, 0, kXxxx}, {2, 0, kXxxx}, none, 4, 181, 1, 0xF, true), 0,
         "mac_mul(((c[181]).xxxx), ((i.v4).xxxx))"},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> program = position;
        program.insert(program.end(), c.instruction.begin(), c.instruction.end());
        const std::string hlsl = Translated(program, 0);
        EXPECT_NE(hlsl.find(c.text), std::string::npos) << c.what << "\n" << hlsl;
        EXPECT_EQ(gpu::DrawShading(hlsl), c.row) << c.what;
    }
}

// Every lighting row from a translated program: the normal in R0-R11 in a homogeneous dot
// product with c[166], the key light c[180] added into the diffuse colour (soft) or written
// alone into the specular output (hard), the shadow groups' c[157] (three) or c[149] (one) and
// the shadow projection's c[159]. The rows are 7-42 of the list InitAll makes: fur 1-4, water
// 5, grass 6, then 12 soft three-group, 12 hard three-group and 12 hard one-group rows.
TEST_F(ShadingRows, EveryLightingRowFindsItsTranslatedProgram) {
    InitAll();
    constexpr uint32_t kMov = 1, kMul = 2, kMad = 4, kDph = 6, kDp4 = 7;
    constexpr uint32_t kDiffuse = 3, kSpecular = 4, kXyz = 0xE;
    const Operand none{};
    const Operand input{2, 0, kXyzw};
    const Operand constant{3, 0, kXyzw};
    struct Variant {
        const char* name;
        bool soft;
        uint32_t groups;     // c[157] for three groups, c[149] for one
        const char* key;     // the key light's text in the translated program
    };
    const Variant variants[] = {
        {"soft, three groups", true, 157,
         "mr = (mac_mul(((R1).xxxx), ((c[180]).xyzz)) + ((i.v3).xyzw));\n        oD0.xyz = mr.xyz;"},
        {"hard, three groups", false, 157,
         "mr = mac_mul(((R1).yyyy), ((c[180]).xyzz));\n        oD1.xyz = mr.xyz;"},
        {"hard, one group", false, 149,
         "mr = mac_mul(((R1).yyyy), ((c[180]).xyzz));\n        oD1.xyz = mr.xyz;"},
    };
    for (uint32_t v = 0; v < 3; ++v) {
        const Variant& variant = variants[v];
        for (uint32_t reg = 0; reg < 12; ++reg) {
            SCOPED_TRACE(std::string(variant.name) + ", normal in R" + std::to_string(reg));
            const std::vector<std::vector<uint32_t>> instructions = {
                // oPos = v0; R<reg> = v2 (the normal); R<reg+1>.x = dph(R<reg>, c[166])
                Instruction(kMov, input, none, none, 0, 0, 12, 0xF, false),
                Instruction(kMov, input, none, none, 2, 0, reg, 0xF, false),
                Instruction(kDph, {1, reg, kXyzw}, constant, none, 0, 166, (reg + 1) % 12, 0x8,
                            false),
                // soft: oD0.xyz = R1.xxxx * c[180].xyzz + v3; hard: oD1.xyz = R1.yyyy * c[180].xyzz
                variant.soft ? Instruction(kMad, {1, 1, kXxxx}, {3, 0, kXyzz}, input, 3, 180, 0,
                                           0, false, {kDiffuse, kXyz})
                             : Instruction(kMul, {1, 1, kYyyy}, {3, 0, kXyzz}, none, 0, 180, 0,
                                           0, false, {kSpecular, kXyz}),
                // R8.x = dot(v0, c[157] or c[149]); R9.x = dot(v0, c[159])
                Instruction(kDp4, input, constant, none, 0, variant.groups, 8, 0x8, false),
                Instruction(kDp4, input, constant, none, 0, 159, 9, 0x8, true),
            };
            std::vector<uint32_t> program;
            for (const auto& words : instructions) program.insert(program.end(), words.begin(), words.end());
            const std::string hlsl = Translated(program, 0);
            EXPECT_NE(hlsl.find(LightingMatch(int(reg))), std::string::npos) << hlsl;
            EXPECT_NE(hlsl.find(variant.key), std::string::npos) << hlsl;
            const uint32_t row = 7 + 12 * v + reg;
            EXPECT_EQ(gpu::DrawShading(hlsl), row);
            // One program of each variant compiles with its row's vertex code.
            if (reg == 5 * v % 12) ExpectCompiles(Translated(program, uint8_t(row)), "vs_5_0");
        }
    }
}

}  // namespace
