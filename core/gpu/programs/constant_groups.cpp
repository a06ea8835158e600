/*
 * Memoises two groups of draw constants. FillCombiner and FillTransform compare, as raw bytes, the
 * state words their group is filled from with copies kept from the last full fill. When every word
 * matches, they copy the kept outputs into the constants; otherwise they run the full fill and
 * keep both its inputs and its outputs. The valid flag makes each group's first call a full fill.
 */
#include "core/gpu/programs/constant_groups.h"

#include "core/gpu/records/differ_bytes.h"
#include "core/gpu/records/methods.h"

#include <cstring>

namespace gpu {

namespace {

constexpr uint32_t kRenderSpecularEnable = 103;

// The words the kept groups copy in one piece lie next to each other.
static_assert(method::kCombinerFactor1 == method::kCombinerFactor0 + 8 * 4);
static_assert(method::kFinalFactor1 == method::kFinalFactor0 + 4);
static_assert(method::kBumpScale == method::kBumpMatrix + 4 * 4);
static_assert(method::kBumpOffset == method::kBumpScale + 4);

// Method numbers are byte offsets, so the word index is the method over 4.
const uint32_t* Words(const State& state, uint32_t method) { return &state.methods[method / 4]; }
const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }
// A stage's bump matrix, luminance scale and offset are six consecutive words, as the
// static_asserts above require. They start at kBumpMatrix plus the stage's texture stride.
const uint32_t* BumpWords(const State& state, uint32_t stage) {
    return Words(state, method::kBumpMatrix + method::kTextureStride * stage);
}

// 1 when the N bytes at a and b differ, for ORing several blocks into one answer.
template <size_t N>
uint32_t Differs(const void* a, const void* b) {
    return uint32_t(DifferBytes<N>(Bytes(a), Bytes(b)));
}

// The depth bounds are compared as bits, so a NaN bound still matches its kept copy.
bool SameViewport(const Viewport& a, const Viewport& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
           std::memcmp(&a.min_z, &b.min_z, 4) == 0 && std::memcmp(&a.max_z, &b.max_z, 4) == 0;
}

}  // namespace

void ConstantGroupMemo::FillCombiner(const State& state, DrawConstants& constants) {
    Combiner& k = combiner;
    bool same = k.valid;
    // Each check runs only while everything before it matched, so an invalid memo reads no state.
    same = same && k.alpha_reference == method::Read(state, method::kAlphaReference);
    same = same && k.alpha_function == method::Read(state, method::kAlphaFunction);
    same = same && k.alpha_test == method::Read(state, method::kAlphaTestEnable);
    same = same && k.specular == state.render_states[kRenderSpecularEnable];
    // The blocks are folded into one answer without a branch each: they are almost always
    // the same.
    same = same && (Differs<64>(k.factors, Words(state, method::kCombinerFactor0)) |
                    Differs<24>(k.bump[0], BumpWords(state, 0)) |
                    Differs<24>(k.bump[1], BumpWords(state, 1)) |
                    Differs<24>(k.bump[2], BumpWords(state, 2)) |
                    Differs<24>(k.bump[3], BumpWords(state, 3))) == 0;
    // The final combiner's two factor words, 8 bytes.
    same = same && std::memcmp(k.finals, Words(state, method::kFinalFactor0), 8) == 0;
    // On a hit, copies the outputs kept from the full fill that saw these same words.
    if (same) {
        std::memcpy(constants.misc, k.misc, sizeof k.misc);
        std::memcpy(constants.factors, k.factor_out, sizeof k.factor_out);
        std::memcpy(constants.bump, k.bump_out, sizeof k.bump_out);
        for (uint32_t s = 0; s < 4; ++s) {
            constants.bump_luminance[s][0] = k.luminance_out[s][0];
            constants.bump_luminance[s][1] = k.luminance_out[s][1];
        }
        return;
    }
    FillCombinerConstants(state, constants);
    // The generation starts at 0, so the first full fill makes it 1.
    combiner_generation += 1;
    k.alpha_reference = method::Read(state, method::kAlphaReference);
    k.alpha_function = method::Read(state, method::kAlphaFunction);
    k.alpha_test = method::Read(state, method::kAlphaTestEnable);
    k.specular = state.render_states[kRenderSpecularEnable];
    std::memcpy(k.factors, Words(state, method::kCombinerFactor0), 64);
    std::memcpy(k.finals, Words(state, method::kFinalFactor0), 8);
    for (uint32_t s = 0; s < 4; ++s) std::memcpy(k.bump[s], BumpWords(state, s), 24);
    // The outputs are read back from constants after the fill, so a later hit copies exactly what
    // this fill wrote.
    std::memcpy(k.misc, constants.misc, sizeof k.misc);
    std::memcpy(k.factor_out, constants.factors, sizeof k.factor_out);
    std::memcpy(k.bump_out, constants.bump, sizeof k.bump_out);
    for (uint32_t s = 0; s < 4; ++s) {
        k.luminance_out[s][0] = constants.bump_luminance[s][0];
        k.luminance_out[s][1] = constants.bump_luminance[s][1];
    }
    k.valid = true;
}

void ConstantGroupMemo::FillTransform(const State& state, uint32_t width, uint32_t height,
                                      DrawConstants& constants) {
    Transform& k = transform;
    bool same = k.valid;
    // World 0, view and projection are 16 floats each, compared as bits.
    same = same && (Differs<64>(k.world, state.transforms[kTransformWorld0]) |
                    Differs<64>(k.view, state.transforms[kTransformView]) |
                    Differs<64>(k.projection, state.transforms[kTransformProjection])) == 0;
    same = same && SameViewport(k.viewport, state.viewport);
    // depth_max is compared as bits, like the viewport's depth bounds.
    same = same && std::memcmp(&k.depth_max, &state.depth_max, 4) == 0;
    // The fill reads neither today; kept in the comparison so that it stays right if it does.
    same = same && k.width == width && k.height == height;
    // On a hit, copies the kept transform and viewport rows.
    if (same) {
        std::memcpy(constants.transform, k.transform_out, sizeof k.transform_out);
        std::memcpy(constants.viewport, k.viewport_out, sizeof k.viewport_out);
        return;
    }
    // A miss runs the full fill first. Its inputs and outputs are then stored for the next
    // comparison.
    FillTransformConstants(state, width, height, constants);
    std::memcpy(k.world, state.transforms[kTransformWorld0], 64);
    std::memcpy(k.view, state.transforms[kTransformView], 64);
    std::memcpy(k.projection, state.transforms[kTransformProjection], 64);
    k.viewport = state.viewport;
    k.depth_max = state.depth_max;
    k.width = width;
    k.height = height;
    std::memcpy(k.transform_out, constants.transform, sizeof k.transform_out);
    std::memcpy(k.viewport_out, constants.viewport, sizeof k.viewport_out);
    // Set last, once every input and output has been stored.
    k.valid = true;
}

}  // namespace gpu
