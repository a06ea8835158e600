// Generated vertex and pixel shaders of the fixed-function path, for a table of states: each
// compiles with glslang as the renderer compiles it and gives SPIR-V that spirv-val accepts.
// Keys read back from disk may hold any bytes: the generators stay bounded on them.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "core/gpu/hlsl/hlsl_extra.h"
#include "core/gpu/hlsl/hlsl_pixel.h"
#include "core/gpu/hlsl/hlsl_vertex.h"
#include "core/gpu/programs/combiners.h"
#include "core/gpu/records/methods.h"
#include "core/gpu/records/records.h"
#include "tests/core/gpu/kit/hlsl_compile.h"

namespace {

// A failing ASSERT here returns only from this helper, so a caller's loop goes on to its next
// case. An empty string from ValidateSpirv means the SPIR-V passed.
void ExpectCompiles(const std::string& text, const char* profile) {
    ASSERT_FALSE(text.empty());
    const gpu::testing::Compiled compiled = gpu::testing::CompileHlsl(text, "main", profile);
    ASSERT_TRUE(compiled.ok) << compiled.log << "\n" << text;
    EXPECT_EQ(gpu::testing::ValidateSpirv(compiled.words), "") << text;
}

TEST(FixedFunctionHlsl, VertexStagesCompile) {
    struct Case {
        const char* name;
        gpu::FixedVertex vertex;
        const char* expected;  // a line the shader must hold
    };
    // Only these four fields are set; every other FixedVertex field keeps the value its default
    // construction gives it.
    auto make = [](uint8_t pre, uint8_t diffuse, uint8_t specular, uint8_t texcoords) {
        gpu::FixedVertex v;
        v.pretransformed = pre;
        v.diffuse = diffuse;
        v.specular = specular;
        v.texcoords = texcoords;
        return v;
    };
    // Two cases switch on lighting through a lambda that is called at once. The texcoords value
    // 200 must give no output past oT3, and a pretransformed vertex with lighting on must still
    // pass its diffuse colour straight through.
    const Case cases[] = {
        {"XYZ", make(0, 0, 0, 0), "dot(float4(i.v0.xyz, 1.0), ffm[3])"},
        {"XYZ DIFFUSE", make(0, 1, 0, 0), "oD0 = i.v3.zyxw;"},
        {"XYZ DIFFUSE TEX1", make(0, 1, 0, 1), "oT0 = float4(i.v9.xy"},
        {"XYZ DIFFUSE SPECULAR TEX2", make(0, 1, 1, 2), "oT1 = float4(i.v10.xy"},
        {"XYZRHW", make(1, 0, 0, 0), "ilu_rcc(magclamp(i.v0.w))"},
        {"XYZRHW DIFFUSE TEX1", make(1, 1, 0, 1), "[[vk::location(9)]] float4 v9"},
        {"texcoords past four stop at four", make(0, 1, 0, 200), "oT3 = "},
        {"XYZ NORMAL lit", [&] { auto v = make(0, 1, 0, 1); v.lit = 1; return v; }(),
         "ffl[k * 5]"},
        {"XYZRHW is never lit", [&] { auto v = make(1, 1, 0, 0); v.lit = 1; return v; }(),
         "oD0 = i.v3.zyxw;"},
        {"back colours are the front ones", make(0, 1, 1, 0), "oB1 = oD1;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The entry is built from the case's FixedVertex with a second argument of 0, and
        // VertexHlsl gets an empty second argument.
        const std::string text = gpu::VertexHlsl(gpu::FixedVertexEntry(c.vertex, 0), {});
        // The text is streamed on failure so that the missing line can be found in the generated
        // shader.
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        ExpectCompiles(text, "vs_5_0");
    }
}

TEST(FixedFunctionHlsl, PixelStagesCompile) {
    struct Case {
        const char* name;
        bool texture, alpha_test, fog;
        uint8_t kind;
        bool two_sided;
        const char* expected;
    };
    const Case cases[] = {
        {"diffuse only", false, false, false, 0, false, "r0 = v0;"},
        {"texture modulated by diffuse", true, false, false, 0, false, "r0 = tex0 * v0;"},
        {"alpha test", true, true, false, 0, false, "discard"},
        {"fog", false, false, true, 0, false, "fogc.rgb"},
        {"volume texture", true, true, true, 2, false, "Texture3D tx0"},
        {"cube texture", true, false, false, 3, false, "TextureCube tx0"},
        {"two-sided lighting", false, false, false, 0, true, "PS_TWO_SIDED = true"},
        {"one-sided lighting", false, false, false, 0, false, "PS_TWO_SIDED = false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh State for each case keeps one case's settings out of the next.
        auto state = std::make_unique<gpu::State>();
        // Only a non-zero address matters to the key: later tests build the stage mask from
        // textures[s] != 0.
        if (c.texture) state->textures[0] = 0x80001000;
        // The method array holds 32-bit words, so a method's byte offset divided by 4 is its
        // index.
        state->methods[gpu::method::kAlphaTestEnable / 4] = c.alpha_test;
        state->fog_enable = c.fog;
        state->methods[gpu::method::kTwoSideLightEnable / 4] = c.two_sided;
        // Only stage 0 takes the case's texture kind: 2 must give Texture3D and 3 must give
        // TextureCube.
        const uint8_t kinds[4] = {c.kind, 0, 0, 0};
        gpu::PixelKey key;
        gpu::MakeFixedPixelKey(*state, kinds, key);
        const std::string text = gpu::PixelHlsl(key);
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        ExpectCompiles(text, "ps_5_0");
    }
}

// Every byte of a pixel key is defined by the key makers, whatever the key held before: the
// description's fields at their places in the stored layout, every other byte zero. The
// combiner registers are the method words the layer reads for them.
TEST(PixelKeys, EveryByteOfTheKeyIsItsFieldOrZero) {
    struct Case {
        const char* name;
        bool combiners;
        uint32_t textures[4];
        bool alpha_test, fog, two_sided;
        uint8_t kinds[4];
    };
    const Case cases[] = {
        {"fixed, nothing on", false, {0, 0, 0, 0}, false, false, false, {0, 0, 0, 0}},
        {"fixed, stages 0 and 2 textured", false, {0x1000, 0, 0x3000, 0}, false, false, false,
         {0, 0, 3, 0}},
        {"fixed, alpha test, fog, two-sided", false, {0, 0, 0, 0x4000}, true, true, true,
         {2, 0, 0, 0}},
        {"combiners, nothing on", true, {0, 0, 0, 0}, false, false, false, {0, 0, 0, 0}},
        {"combiners, all on", true, {0x1000, 0, 0, 0}, true, true, true, {0, 2, 3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case sets all four textures and all three toggles, so nothing is left over from
        // the previous case.
        auto state = std::make_unique<gpu::State>();
        for (int s = 0; s < 4; ++s) state->textures[s] = c.textures[s];
        state->methods[gpu::method::kAlphaTestEnable / 4] = c.alpha_test ? 1 : 0;
        state->methods[gpu::method::kTwoSideLightEnable / 4] = c.two_sided ? 1 : 0;
        state->fog_enable = c.fog ? 1 : 0;
        // A non-null pixel shader and the three combiner words put the key in its combiner form,
        // which expected[0] = 1 records.
        if (c.combiners) {
            state->pixel_shader = std::make_shared<gpu::PixelShader>();
            state->methods[gpu::method::kCombinerColourInputs / 4] = 0x08090A0B;
            state->methods[gpu::method::kCombinerColourOutputs / 4] = 0xC00;
            state->methods[gpu::method::kFinalCombiner0 / 4] = 0x0000000C;
        }
        // Both comparisons below read sizeof(PixelKey) bytes from this array, so it must be at
        // least that large.
        uint8_t expected[352] = {};
        expected[0] = c.combiners ? 1 : 0;
        if (!c.combiners) {
            // In the fixed form, bit s is set for each stage with a non-zero texture; for example,
            // textures {0x1000, 0, 0x3000, 0} give 1 | 4 = 5. The combiner form leaves byte 1 at
            // zero.
            for (int s = 0; s < 4; ++s) expected[1] |= uint8_t(c.textures[s] != 0 ? 1u << s : 0);
        }
        for (int s = 0; s < 4; ++s) expected[2 + s] = c.kinds[s];
        // The comma operator runs the three stores in order, and each bool is stored as 0 or 1.
        expected[6] = c.two_sided, expected[7] = c.alpha_test, expected[8] = c.fog;
        if (c.combiners) {
            gpu::rc::Registers registers;
            // The registers are read from the same State that the key maker sees, and they are
            // copied raw from byte 12 of the key.
            gpu::rc::Read(*state, registers);
            std::memcpy(expected + 12, &registers, sizeof registers);
            // The words set above reach the registers.
            uint32_t colour_in0 = 0;
            // The colour-input word lies 64 bytes into the registers, so it is read at 12 + 64.
            std::memcpy(&colour_in0, expected + 12 + 64, 4);
            EXPECT_EQ(colour_in0, 0x08090A0Bu);
        }
        // An untouched byte equals the fill, so it differs from its expected value under at least
        // one of these three fills.
        for (const uint8_t fill : {uint8_t(0x00), uint8_t(0xA5), uint8_t(0xFF)}) {
            gpu::PixelKey key;
            std::memset(static_cast<void*>(&key), fill, sizeof key);
            gpu::MakePixelKey(*state, c.kinds, key);
            const auto* bytes = reinterpret_cast<const uint8_t*>(&key);
            // ASSERT stops at the first wrong byte instead of reporting every byte after it.
            for (size_t i = 0; i < sizeof key; ++i)
                ASSERT_EQ(bytes[i], expected[i]) << "byte " << i << " after a fill of " << int(fill);
            if (!c.combiners) {
                // In the fixed cases, the fixed-function maker must give the same bytes as
                // MakePixelKey.
                std::memset(static_cast<void*>(&key), fill, sizeof key);
                gpu::MakeFixedPixelKey(*state, c.kinds, key);
                EXPECT_EQ(std::memcmp(&key, expected, sizeof key), 0);
            }
        }
    }
}

// Keys from a damaged or foreign shaders.rec: random description bytes and shading rows far
// past the list still give shaders that compile.
TEST(FixedFunctionHlsl, AnyKeyBytesGiveAShader) {
    // A fixed seed makes every run produce the same random keys; each byte is the low eight bits
    // of one draw.
    std::mt19937 random(26);
    for (int round = 0; round < 6; ++round) {
        gpu::PixelKey pixel;
        auto* bytes = reinterpret_cast<uint8_t*>(&pixel);
        for (size_t i = 0; i < sizeof pixel; ++i) bytes[i] = uint8_t(random());
        ExpectCompiles(gpu::PixelHlsl(pixel), "ps_5_0");
        // Setting byte 0 to 1 makes PixelHlsl read the same random bytes in the combiner form.
        pixel.description[0] = 1;  // the same bytes as combiner registers
        ExpectCompiles(gpu::PixelHlsl(pixel), "ps_5_0");
        gpu::shaderlog::VertexEntry entry;
        auto* vbytes = reinterpret_cast<uint8_t*>(&entry);
        for (size_t i = 0; i < sizeof entry; ++i) vbytes[i] = uint8_t(random());
        // Only program is pinned; every other byte of the vertex entry stays random.
        entry.program = 0;
        ExpectCompiles(gpu::VertexHlsl(entry, {}), "vs_5_0");
    }
}

}  // namespace

namespace {

// The point-sprite geometry shader and a row's tessellation pair compile with their entries.
TEST(ExtraStagesHlsl, PointsAndPatchesCompile) {
    ExpectCompiles(gpu::PointHlsl(), "gs_5_0");
    // Two calls return one address, so a single shader string serves every call.
    EXPECT_EQ(&gpu::PointHlsl(), &gpu::PointHlsl());  // one shader for every point draw
    const std::string tess = gpu::TessHlsl(3);
    // One tessellation source holds both entries, so each is compiled on its own with its stage's
    // profile.
    for (const auto& [entry, profile] : {std::pair{"hs", "hs_5_0"}, std::pair{"ds", "ds_5_0"}}) {
        SCOPED_TRACE(entry);
        const gpu::testing::Compiled compiled = gpu::testing::CompileHlsl(tess, entry, profile);
        ASSERT_TRUE(compiled.ok) << compiled.log;
        EXPECT_EQ(gpu::testing::ValidateSpirv(compiled.words), "");
    }
}

}  // namespace

namespace {

// Every texture-stage mode in every stage, with the texture kinds a game would bind for it:
// the pixel shader compiles and validates (the samples run on lavapipe with the renderer).
TEST(CombinerHlsl, TextureModesCompile) {
    struct Case {
        const char* name;
        uint32_t modes[4];
        uint8_t kinds[4];
        const char* expected;
    };
    const Case cases[] = {
        {"projective 2D, 3D, cube", {1, 2, 3, 1}, {0, 2, 3, 0}, "TextureCube tx2"},
        {"pass-through and clip plane", {4, 5, 0, 0}, {0, 0, 0, 0}, "discard"},
        {"bump and bump with luminance", {1, 6, 7, 0}, {0, 0, 0, 0}, "bumpl[2]"},
        {"dot ST", {1, 17, 9, 0}, {0, 0, 0, 0}, "dots[2]"},
        {"dot STR 3D and cube", {1, 17, 17, 13}, {0, 0, 0, 2}, "Texture3D tx3"},
        {"dot STR cube", {1, 17, 17, 14}, {0, 0, 0, 3}, "TextureCube tx3"},
        {"dot reflect specular", {1, 17, 17, 12}, {0, 0, 0, 3}, "float3 rv"},
        {"dot reflect diffuse and specular", {1, 17, 11, 12}, {0, 0, 3, 3}, "tex2 = tx2"},
        {"dot reflect specular, constant eye", {1, 17, 17, 18}, {0, 0, 0, 3}, "float3(0.0, 0.0, 1.0)"},
        {"dependent AR and GB", {1, 15, 16, 0}, {0, 0, 0, 0}, ".gb * fft[2]"},
        {"BRDF in stage 0 samples nothing, depth replacement writes the depth", {8, 10, 31, 0},
         {0, 0, 0, 0}, "oDepth = dots[1]"},
        {"BRDF from a volume", {1, 8, 0, 0}, {0, 2, 0, 0}, "Texture3D tx1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = std::make_unique<gpu::State>();
        state->pixel_shader = std::make_shared<gpu::PixelShader>();
        uint32_t modes = 0;
        // Each stage's mode takes five bits, with stage s at bit 5s. For example, {1, 2, 3, 1}
        // gives 1 + (2 << 5) + (3 << 10) + (1 << 15) = 35905, and mode 31 is the largest that
        // fits.
        for (int s = 0; s < 4; ++s) modes |= c.modes[s] << (5 * s);
        state->render_states[136] = modes;  // the texture modes, where the layer keeps them
        // These method words are the same in every case, so only the modes and the texture kinds
        // make the shaders differ.
        state->methods[gpu::method::kDotMapping / 4] = 0x111;
        state->methods[gpu::method::kOtherStageInput / 4] = 1u << 16 | 2u << 20;
        state->methods[gpu::method::kCombinerControl / 4] = 2;
        state->methods[gpu::method::kCombinerColourInputs / 4] = 0x08090A0B;  // T0 T1 T2 T3
        state->methods[gpu::method::kCombinerColourOutputs / 4] = 0xC00;      // sum to r0
        state->methods[gpu::method::kFinalCombiner1 / 4] = 0x1C00;            // G = r0 alpha
        state->methods[gpu::method::kFinalCombiner0 / 4] = 0x0000000C;        // D = r0
        gpu::PixelKey key;
        gpu::MakePixelKey(*state, c.kinds, key);
        const std::string text = gpu::PixelHlsl(key);
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        ExpectCompiles(text, "ps_5_0");
    }
}

}  // namespace
