// Draw constants from the state: a vertex transformed the way the fixed-function vertex
// shader does with them lands on the pixel worked out by hand; the alpha test, fog and surface
// groups; and the shader choice of fixed-function draws.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/gpu/draws/vertex_input.h"
#include "core/gpu/hlsl/hlsl_vertex.h"
#include "core/gpu/programs/constants.h"
#include "core/gpu/programs/shader_choice.h"
#include "core/gpu/records/hash.h"
#include "core/gpu/records/methods.h"

namespace {

void Identity(float (&m)[16]) {
    std::memset(m, 0, sizeof m);
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

TEST(DrawConstants, TransformPutsAVertexOnItsPixel) {
    auto state = std::make_unique<gpu::State>();
    Identity(state->transforms[gpu::kTransformWorld0]);
    state->transforms[gpu::kTransformWorld0][14] = 5.0f;  // translate z by 5 (row vectors)
    Identity(state->transforms[gpu::kTransformView]);
    float(&p)[16] = state->transforms[gpu::kTransformProjection];
    std::memset(p, 0, sizeof p);
    p[0] = p[5] = 1.0f;
    p[10] = 1.0f, p[11] = 1.0f;  // z' = z - 1, w' = z
    p[14] = -1.0f;
    gpu::DrawConstants c;
    gpu::FillTransformConstants(*state, 640, 480, c);
    // The shader: clip = (dot(v, ffm[0]), ..., dot(v, ffm[3])); screen = clip.xyz / clip.w *
    // ffv[0].xyz + ffv[1].xyz.
    const float v[4] = {1.0f, 1.0f, 0.0f, 1.0f};
    float clip[4];
    for (int k = 0; k < 4; ++k)
        clip[k] = v[0] * c.transform[k][0] + v[1] * c.transform[k][1] + v[2] * c.transform[k][2] +
                  v[3] * c.transform[k][3];
    EXPECT_FLOAT_EQ(clip[3], 5.0f);
    const float screen_x = clip[0] / clip[3] * c.viewport[0][0] + c.viewport[1][0];
    const float screen_y = clip[1] / clip[3] * c.viewport[0][1] + c.viewport[1][1];
    const float screen_z = clip[2] / clip[3] * c.viewport[0][2] + c.viewport[1][2];
    EXPECT_FLOAT_EQ(screen_x, 320.0f + 320.0f / 5.0f);  // the 640 x 480 default viewport
    EXPECT_FLOAT_EQ(screen_y, 240.0f - 240.0f / 5.0f);
    EXPECT_FLOAT_EQ(screen_z, 0.8f * gpu::kDepthMax);
    EXPECT_FLOAT_EQ(c.viewport[0][3], gpu::kDepthMax);

    gpu::FillSurfaceConstants(*state, 640, 480, c);
    EXPECT_FLOAT_EQ(c.surface[0], 640.0f);
    EXPECT_FLOAT_EQ(c.surface[1], 480.0f);
    EXPECT_FLOAT_EQ(screen_z * c.surface[2], 0.8f);  // back to [0, 1] for the renderer
}

TEST(DrawConstants, AlphaTestAndFog) {
    auto state = std::make_unique<gpu::State>();
    state->methods[gpu::method::kAlphaTestEnable / 4] = 1;
    state->methods[gpu::method::kAlphaFunction / 4] = 0x206;
    state->methods[gpu::method::kAlphaReference / 4] = 0x80;
    state->methods[gpu::method::kFogColour / 4] = 0xFF336699;
    state->fog_enable = 1;
    gpu::DrawConstants c;
    gpu::FillCombinerConstants(*state, c);
    EXPECT_FLOAT_EQ(c.misc[0], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(c.misc[1], 6.0f);
    EXPECT_FLOAT_EQ(c.misc[2], 1.0f);
    EXPECT_FLOAT_EQ(c.misc[3], 0.0f);
    gpu::FillFogConstants(*state, false, c);
    EXPECT_FLOAT_EQ(c.fog[0], 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(c.fog[2], 0x99 / 255.0f);
    EXPECT_FLOAT_EQ(c.fog[3], 1.0f);
}

void SetFloat(uint32_t& word, float value) { std::memcpy(&word, &value, 4); }

// The fog factor the pixel stage computes (FogFactor in the pixel shader) from fogp.
float Factor(const gpu::DrawConstants& c, float value) {
    const float x = c.fog_params[1] + c.fog_params[2] * value;
    float f = value;
    if (c.fog_params[0] == 1.0f) f = x;
    if (c.fog_params[0] == 2.0f) f = std::exp(-x);
    if (c.fog_params[0] == 3.0f) f = std::exp(-x * x);
    return std::clamp(f, 0.0f, 1.0f);
}

TEST(DrawConstants, FogFactorsByMode) {
    struct Case {
        const char* name;
        bool program;
        uint32_t fog_set, chip_mode, table;
        float bias, scale, start, end, density;
        float value, factor;  // a fog value and the factor it must give
    };
    const Case cases[] = {
        {"program output is the factor", true, 0, 0, 0, 0, 0, 0, 0, 0, 0.25f, 0.25f},
        {"fixed linear: 1 at the start", false, 0, 0, 3, 0, 0, 10, 50, 0, 10.0f, 1.0f},
        {"fixed linear: halfway", false, 0, 0, 3, 0, 0, 10, 50, 0, 30.0f, 0.5f},
        {"fixed linear: 0 past the end", false, 0, 0, 3, 0, 0, 10, 50, 0, 80.0f, 0.0f},
        {"fixed exponential", false, 0, 0, 1, 0, 0, 0, 0, 0.5f, 2.0f, std::exp(-1.0f)},
        {"fixed exponential squared", false, 0, 0, 2, 0, 0, 0, 0, 0.5f, 2.0f, std::exp(-1.0f)},
        {"fixed, empty linear range", false, 0, 0, 3, 0, 0, 10, 10, 0, 5.0f, 0.0f},
        {"chip linear words", true, 1, 0x2601, 0, 1.5f, -0.25f, 0, 0, 0, 2.0f, 1.0f},
        {"chip exponential words", false, 1, 0x800, 3, 0.0f, 2.0f, 0, 0, 0, 0.5f,
         std::exp(-1.0f)},
        {"chip exponential squared words", false, 1, 0x801, 3, 1.0f, 0.0f, 0, 0, 0, 9.0f,
         std::exp(-1.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = std::make_unique<gpu::State>();
        state->fog_enable = 1;
        state->fog_set = c.fog_set;
        state->fog_mode = c.chip_mode;
        state->fog_bias = c.bias;
        state->fog_scale = c.scale;
        state->render_states[93] = c.table;
        SetFloat(state->render_states[94], c.start);
        SetFloat(state->render_states[95], c.end);
        SetFloat(state->render_states[96], c.density);
        gpu::DrawConstants k;
        gpu::FillFogConstants(*state, c.program, k);
        EXPECT_NEAR(Factor(k, c.value), c.factor, 1e-6f);
    }
}

TEST(DrawConstants, PointSizeAndSprite) {
    auto state = std::make_unique<gpu::State>();
    gpu::DrawConstants c;
    gpu::FillPointConstants(*state, false, true, c);
    EXPECT_FLOAT_EQ(c.point[0], 1.0f);  // no size set: one pixel
    EXPECT_FLOAT_EQ(c.point[1], 1.0f);
    state->methods[gpu::method::kPointSize / 4] = 8 * 12 + 4;
    gpu::FillPointConstants(*state, true, false, c);
    EXPECT_FLOAT_EQ(c.point[0], 12.5f);
    EXPECT_FLOAT_EQ(c.point[1], 0.0f);
}

// Lights as the lit vertex stage reads them: colours are light times material, directions
// point towards the light and are unit length, spot cones are the cosines of the half angles;
// disabled lights and lights of unknown types are off; nothing is filled for an unlit key.
TEST(DrawConstants, LightsForALitKey) {
    auto state = std::make_unique<gpu::State>();
    gpu::Material& m = state->material;
    for (int k = 0; k < 4; ++k) m.diffuse[k] = 0.5f, m.ambient[k] = 0.25f, m.emissive[k] = 0.0f;
    m.diffuse[3] = 0.75f;
    m.emissive[0] = 0.125f;
    gpu::Light& sun = state->lights[0];
    sun.type = 3;
    sun.diffuse[0] = 1.0f, sun.diffuse[1] = 0.5f, sun.diffuse[2] = 0.0f;
    sun.ambient[0] = sun.ambient[1] = sun.ambient[2] = 0.4f;
    sun.direction[1] = -2.0f;  // shining down
    gpu::Light& lamp = state->lights[2];
    lamp.type = 2;
    lamp.diffuse[2] = 1.0f;
    lamp.ambient[0] = 0.4f;
    lamp.position[0] = 1.0f, lamp.position[1] = 2.0f, lamp.position[2] = 3.0f;
    lamp.direction[2] = 1.0f;
    lamp.range = 9.0f;
    lamp.attenuation1 = 0.5f;
    lamp.theta = float(M_PI) / 3.0f;
    lamp.phi = float(M_PI) / 2.0f;
    lamp.falloff = 2.0f;
    state->lights[3].type = 7;   // unknown type
    state->lights[4].type = 1;   // not enabled
    state->light_enable = 0b1101;
    gpu::DrawConstants unlit;
    EXPECT_FALSE(gpu::FillLightConstants(*state, 0, unlit));  // told it filled nothing
    EXPECT_FLOAT_EQ(unlit.lights[0][0][3], 0.0f);
    EXPECT_FLOAT_EQ(unlit.ambient[3], 0.0f);

    gpu::FixedVertex key;
    key.lit = 1;
    uint64_t word = 0;
    std::memcpy(&word, &key, sizeof word);
    gpu::DrawConstants c;
    EXPECT_TRUE(gpu::FillLightConstants(*state, word, c));
    EXPECT_FLOAT_EQ(c.lights[0][0][0], 0.5f);
    EXPECT_FLOAT_EQ(c.lights[0][0][1], 0.25f);
    EXPECT_FLOAT_EQ(c.lights[0][0][3], 3.0f);
    EXPECT_FLOAT_EQ(c.lights[0][2][1], 1.0f);  // towards the sun: up, unit length
    EXPECT_FLOAT_EQ(c.lights[2][0][2], 0.5f);
    EXPECT_FLOAT_EQ(c.lights[2][0][3], 2.0f);
    EXPECT_FLOAT_EQ(c.lights[2][1][0], 1.0f);
    EXPECT_FLOAT_EQ(c.lights[2][1][3], 9.0f);
    EXPECT_FLOAT_EQ(c.lights[2][2][2], -1.0f);
    EXPECT_FLOAT_EQ(c.lights[2][3][1], 0.5f);
    EXPECT_NEAR(c.lights[2][4][0], std::cos(float(M_PI) / 6.0f), 1e-6f);
    EXPECT_NEAR(c.lights[2][4][1], std::cos(float(M_PI) / 4.0f), 1e-6f);
    EXPECT_FLOAT_EQ(c.lights[2][4][2], 2.0f);
    EXPECT_FLOAT_EQ(c.lights[1][0][3], 0.0f);  // disabled
    EXPECT_FLOAT_EQ(c.lights[3][0][3], 0.0f);  // unknown type
    EXPECT_FLOAT_EQ(c.lights[4][0][3], 0.0f);  // not enabled
    // Ambient: emissive + material ambient x the enabled lights' ambient; w material alpha.
    EXPECT_FLOAT_EQ(c.ambient[0], 0.125f + 0.25f * 0.8f);
    EXPECT_FLOAT_EQ(c.ambient[1], 0.25f * 0.4f);
    EXPECT_FLOAT_EQ(c.ambient[3], 0.75f);
}

// Pixel-shader constants land in the factor registers the definition maps them to, as
// 0xAARRGGBB words (clamped), and only those in the range written; the chunk is marked dirty.
TEST(DrawConstants, PixelConstantsGoToMappedFactors) {
    auto state = std::make_unique<gpu::State>();
    auto shader = std::make_shared<gpu::PixelShader>();
    shader->handle = 0x1000;
    shader->definition[57] = 0x00000210;  // stage 0 factor 0 <- c0, stage 1 <- c1, stage 2 <- c2
    shader->definition[58] = 0x00000003;  // stage 0 factor 1 <- c3
    shader->definition[59] = 0x00000054;  // final factors <- c4, c5
    state->pixel_shader = shader;
    const float values[6][4] = {{1, 0, 0, 1}, {0, 1, 0, 0.5f}, {0, 0, 1, 0},
                                {0.2f, 0.4f, 0.6f, 0.8f}, {2, -1, 0.5f, 1}, {0, 0, 0, 1}};
    std::memcpy(state->pixel_constants, values, sizeof values);
    state->method_dirty = 0;
    gpu::ApplyPixelConstants(*state, 1, 4);  // c1 to c4
    auto method = [&](uint32_t m) { return state->methods[m / 4]; };
    EXPECT_EQ(method(gpu::method::kCombinerFactor0), 0u);  // c0 not in the range
    EXPECT_EQ(method(gpu::method::kCombinerFactor0 + 4), 0x8000FF00u);
    EXPECT_EQ(method(gpu::method::kCombinerFactor0 + 8), 0x000000FFu);
    EXPECT_EQ(method(gpu::method::kCombinerFactor1), 0xCC336699u);
    EXPECT_EQ(method(gpu::method::kFinalFactor0), 0xFFFF0080u);
    EXPECT_EQ(method(gpu::method::kFinalFactor1), 0u);  // c5 not in the range
    EXPECT_NE(state->method_dirty, 0u);
    // The raw-combiner marker and no shader leave the registers alone.
    shader->handle = 0xFFFFFFFF;
    gpu::ApplyPixelConstants(*state, 0, 16);
    EXPECT_EQ(method(gpu::method::kCombinerFactor0), 0u);

    const std::array<float, 4> c = gpu::Color(0x80FF4000);
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    EXPECT_FLOAT_EQ(c[1], 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(c[2], 0.0f);
    EXPECT_FLOAT_EQ(c[3], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(gpu::Bits(0x3F800000), 1.0f);
}

TEST(ShaderChoice, FixedFunctionDraws) {
    auto state = std::make_unique<gpu::State>();
    state->vertex_shader_handle = gpu::kFvfXyzrhw | gpu::kFvfDiffuse | 1u << gpu::kFvfTexCountShift;
    gpu::Assembled a;
    a.primitive_class = 2;
    a.attribute_mask = 1 | 1 << 3 | 1 << 9;
    gpu::ShaderChoice choice;
    gpu::ClassifyShaders(*state, a, 4, choice);
    EXPECT_EQ(choice.program, 0);
    EXPECT_EQ(choice.small_flat, 1);
    const gpu::shaderlog::VertexEntry entry = gpu::MakeVertexEntry(*state, a, choice);
    EXPECT_EQ(entry.program, 0u);
    gpu::FixedVertex v;
    std::memcpy(&v, entry.description, sizeof v);
    EXPECT_EQ(v.pretransformed, 1);
    EXPECT_EQ(v.diffuse, 1);
    EXPECT_EQ(v.texcoords, 1);
    EXPECT_EQ(gpu::VertexKey(*state, a, choice), gpu::Hash(&entry, sizeof entry, gpu::kHashSeed));

    // Depth test on, many vertices or points: not small and flat.
    state->render_states[143] = 1;
    gpu::ClassifyShaders(*state, a, 4, choice);
    EXPECT_EQ(choice.small_flat, 0);
    // A transformed format is a different vertex shader.
    const uint64_t pretransformed_key = gpu::VertexKey(*state, a, choice);
    state->vertex_shader_handle = gpu::kFvfXyz | gpu::kFvfDiffuse;
    gpu::ClassifyShaders(*state, a, 4, choice);
    EXPECT_NE(gpu::VertexKey(*state, a, choice), pretransformed_key);

    // Lit only with lighting on and normals in the vertex.
    auto lit = [&] {
        gpu::ClassifyShaders(*state, a, 4, choice);
        gpu::FixedVertex f;
        std::memcpy(static_cast<void*>(&f), &choice.fixed_key, sizeof choice.fixed_key);
        return f.lit;
    };
    EXPECT_EQ(lit(), 0);
    state->methods[gpu::method::kLightingEnable / 4] = 1;
    EXPECT_EQ(lit(), 0);
    a.attribute_mask |= 1 << gpu::kAttributeNormal;
    EXPECT_EQ(lit(), 1);
}

}  // namespace
