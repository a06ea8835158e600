/*
 * Fills the blend, depth-stencil and rasterizer fields of a PsoKey from method registers; each
 * function touches only its own fields. Enable flags are stored as 0 or 1, so any nonzero register
 * value gives the same key bytes. Depth bias floats are taken from raw register bits, and NaN,
 * infinity and out-of-range values are replaced before they reach the key.
 */
#include "core/gpu/programs/pipeline_keys.h"

#include <cmath>
#include <cstring>

#include "core/gpu/records/methods.h"

namespace gpu {

namespace {

using method::Read;

float AsFloat(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A float register as the whole-number bias the key holds; values past i32 (or no number) are
// clamped rather than left to an undefined conversion.
int32_t BiasUnits(float units) {
    // NaN is the only value unequal to itself, and it maps to 0. Floats at or beyond the next
    // bound cannot be converted into int32_t.
    if (!(units == units)) return 0;
    if (units >= 2147483520.0f) return INT32_MAX;
    if (units <= -2147483648.0f) return INT32_MIN;
    return int32_t(units);
}

}  // namespace

void KeyBlend(const State& state, PsoKey& key) {
    key.blend_enable = Read(state, method::kBlendEnable) != 0;
    key.blend_source = Read(state, method::kBlendSource);
    key.blend_destination = Read(state, method::kBlendDestination);
    key.blend_equation = Read(state, method::kBlendEquation);
    const uint32_t mask = Read(state, method::kColourMask);
    // Each nonzero byte of the register sets one bit. For example, 0xFF00FF00 gives alpha 8 |
    // green 2 = 10.
    key.colour_write_mask = ((mask >> 16 & 0xFF) ? 1u : 0u) | ((mask >> 8 & 0xFF) ? 2u : 0u) |
                            ((mask & 0xFF) ? 4u : 0u) | ((mask >> 24) ? 8u : 0u);
}

void KeyDepthStencil(const State& state, const Assembled& /*assembled*/, PsoKey& key) {
    key.depth_test = Read(state, method::kDepthTestEnable) != 0;
    // Depth writes are stored as 0 whenever the depth test is off, whatever the write register
    // holds.
    key.depth_write = key.depth_test && Read(state, method::kDepthWriteEnable) != 0;
    key.depth_compare = Read(state, method::kDepthFunction);
    key.stencil_test = Read(state, method::kStencilTestEnable) != 0;
    key.stencil_compare = Read(state, method::kStencilFunction);
    // Only the low 8 bits of the stencil masks are kept.
    key.stencil_compare_mask = Read(state, method::kStencilCompareMask) & 0xFF;
    key.stencil_write_mask = Read(state, method::kStencilWriteMask) & 0xFF;
    key.stencil_fail = Read(state, method::kStencilFail);
    key.stencil_depth_fail = Read(state, method::kStencilDepthFail);
    key.stencil_pass = Read(state, method::kStencilPass);
}

void KeyRasterizer(const State& state, const Assembled& assembled, PsoKey& key) {
    key.cull_enable = Read(state, method::kCullEnable) != 0;
    bool counter_clockwise = Read(state, method::kFrontFace) == method::kCounterClockwise;
    // For example, a counter-clockwise front face combined with front-face culling stores
    // front_face 0.
    if (Read(state, method::kCullFace) == method::kCullFront) counter_clockwise = !counter_clockwise;
    key.front_face = counter_clockwise ? 1 : 0;
    key.fill_mode = Read(state, method::kFrontPolygonMode);
    // Points and lines use their own offset enable; triangles and patches use the fill enable.
    const uint32_t offset_enable = assembled.primitive_class == 0   ? method::kOffsetPointEnable
                                   : assembled.primitive_class == 1 ? method::kOffsetLineEnable
                                                                    : method::kOffsetFillEnable;
    // With the offset disabled, depth_bias and depth_bias_slope keep the zeros the caller set. A
    // non-finite slope is stored as 0.
    if (Read(state, offset_enable) != 0) {
        key.depth_bias = BiasUnits(AsFloat(Read(state, method::kOffsetUnits)));
        const float slope = AsFloat(Read(state, method::kOffsetFactor));
        key.depth_bias_slope = std::isfinite(slope) ? slope : 0.0f;
    }
}

}  // namespace gpu
