// Draw constants from the state: a vertex transformed the way the fixed-function vertex
// shader does with them lands on the pixel worked out by hand; the alpha test, fog and surface
// groups; and the shader choice of fixed-function draws.

#include <gtest/gtest.h>

#include <cstring>

#include "core/gpu/constants.h"
#include "core/gpu/hash.h"
#include "core/gpu/hlsl_vertex.h"
#include "core/gpu/methods.h"
#include "core/gpu/shader_choice.h"
#include "core/gpu/vertex_input.h"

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
    gpu::FillTransformConstants(*state, c);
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
    gpu::FillFogConstants(*state, c);
    EXPECT_FLOAT_EQ(c.fog[0], 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(c.fog[2], 0x99 / 255.0f);
    EXPECT_FLOAT_EQ(c.fog[3], 1.0f);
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
}

}  // namespace
