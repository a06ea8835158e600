/*
 * Fills the shader-visible groups of a DrawConstants from the state, one function per group:
 * surface size and depth scale, alpha-test and specular switches, fog colour, the combined
 * transform with the viewport mapping, texture coordinate scales and shading numbers. Each
 * function writes only its own group, so they can be called in any order.
 */
#include "core/gpu/constants.h"

#include "core/gpu/methods.h"

namespace gpu {

namespace {

// Index into state.render_states whose non-zero value sets misc[3] to 1.
constexpr uint32_t kRenderSpecularEnable = 103;

// Row-major 4x4 product out = a x b; out must not be a or b, since its elements are written while
// later ones still read the inputs.
void Multiply(const float (&a)[16], const float (&b)[16], float (&out)[16]) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a[r * 4 + k] * b[k * 4 + c];
            out[r * 4 + c] = sum;
        }
}

}  // namespace

void FillSurfaceConstants(const State& state, uint32_t width, uint32_t height,
                          DrawConstants& constants) {
    // A zero width or height is stored as 1, and a non-positive depth_max gives a depth scale of
    // 1.
    constants.surface[0] = float(width ? width : 1);
    constants.surface[1] = float(height ? height : 1);
    constants.surface[2] = state.depth_max > 0.0f ? 1.0f / state.depth_max : 1.0f;
    constants.surface[3] = 1.0f;
}

void FillCombinerConstants(const State& state, DrawConstants& constants) {
    // Only the reference's low byte counts: 0x180 reads as 0x80, giving 128/255, about 0.502.
    constants.misc[0] = float(method::Read(state, method::kAlphaReference) & 0xFF) / 255.0f;
    constants.misc[1] = float(method::Read(state, method::kAlphaFunction) & 7);
    constants.misc[2] = method::Read(state, method::kAlphaTestEnable) != 0 ? 1.0f : 0.0f;
    constants.misc[3] = state.render_states[kRenderSpecularEnable] != 0 ? 1.0f : 0.0f;
}

void FillFogConstants(const State& state, DrawConstants& constants) {
    const uint32_t colour = method::Read(state, method::kFogColour);
    // The alpha byte is dropped: 0x00FF8000 gives red 1, green 128/255 and blue 0.
    constants.fog[0] = float(colour >> 16 & 0xFF) / 255.0f;
    constants.fog[1] = float(colour >> 8 & 0xFF) / 255.0f;
    constants.fog[2] = float(colour & 0xFF) / 255.0f;
    constants.fog[3] = state.fog_enable ? 1.0f : 0.0f;
}

void FillTransformConstants(const State& state, DrawConstants& constants) {
    float world_view[16], all[16];
    Multiply(state.transforms[kTransformWorld0], state.transforms[kTransformView], world_view);
    Multiply(world_view, state.transforms[kTransformProjection], all);
    // Stored transposed, so transform[c] holds column c of world x view x projection.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) constants.transform[c][r] = all[r * 4 + c];
    const Viewport& v = state.viewport;
    const float depth = state.depth_max;
    // For x 0 and width 640, scale 320 and offset 320 map -1..1 to 0..640; the negative y scale
    // flips y.
    constants.viewport[0][0] = float(v.width) * 0.5f;
    constants.viewport[0][1] = -float(v.height) * 0.5f;
    constants.viewport[0][2] = depth * (v.max_z - v.min_z);
    constants.viewport[0][3] = depth;
    constants.viewport[1][0] = float(v.x) + float(v.width) * 0.5f;
    constants.viewport[1][1] = float(v.y) + float(v.height) * 0.5f;
    constants.viewport[1][2] = depth * v.min_z;
    constants.viewport[1][3] = 0.0f;
}

void FillTextureConstants(const State&, DrawConstants& constants) {
    for (auto& stage : constants.texture) {
        stage[0] = stage[1] = 1.0f;
        stage[2] = stage[3] = 0.0f;
    }
}

void FillShadingConstants(const State&, uint32_t, DrawConstants& constants) {
    constants.shading[0] = 1.0f;
    constants.shading[1] = constants.shading[2] = constants.shading[3] = 0.0f;
}

}  // namespace gpu
