/*
 * Fill compares the state's world, view and projection matrices, viewport and depth maximum byte
 * for byte with the copy kept at the last recomputation. On a match it copies the kept transform
 * and viewport rows into the constants. Otherwise it computes them with FillTransformConstants and
 * then keeps both those inputs and the results. The first Fill always recomputes because valid
 * starts false.
 */
#include "runtime/vulkan/draw/vulkan_transform_memo.h"

#include "core/gpu/programs/constants.h"

#include <cstring>

namespace gpu {

void TransformMemo::Read(const State& state, Inputs& inputs) {
    std::memcpy(inputs.world, state.transforms[kTransformWorld0], sizeof inputs.world);
    std::memcpy(inputs.view, state.transforms[kTransformView], sizeof inputs.view);
    std::memcpy(inputs.projection, state.transforms[kTransformProjection],
                sizeof inputs.projection);
    inputs.viewport = state.viewport;
    inputs.depth_max = state.depth_max;
}

// Compared as bytes: equal bytes give the same products, and a changed sign of zero or a NaN
// is simply computed again.
bool TransformMemo::Same(const State& state, const Inputs& inputs) {
    return std::memcmp(inputs.world, state.transforms[kTransformWorld0], sizeof inputs.world) ==
               0 &&
           std::memcmp(inputs.view, state.transforms[kTransformView], sizeof inputs.view) == 0 &&
           std::memcmp(inputs.projection, state.transforms[kTransformProjection],
                       sizeof inputs.projection) == 0 &&
           std::memcmp(&inputs.viewport, &state.viewport, sizeof inputs.viewport) == 0 &&
           std::memcmp(&inputs.depth_max, &state.depth_max, sizeof inputs.depth_max) == 0;
}

void TransformMemo::Fill(const State& state, DrawConstants& constants) {
    // valid is checked first, so the zeroed kept inputs are never compared before a real fill; hit
    // is what Hit() reports afterwards.
    hit = valid && Same(state, kept);
    if (!hit) {
        // The block reads no surface size.
        FillTransformConstants(state, 0, 0, constants);
        // The inputs are read from the same state that produced the block, so a later match means
        // the same product.
        Read(state, kept);
        std::memcpy(transform, constants.transform, sizeof transform);
        std::memcpy(viewport, constants.viewport, sizeof viewport);
        valid = true;
        return;
    }
    std::memcpy(constants.transform, transform, sizeof transform);
    std::memcpy(constants.viewport, viewport, sizeof viewport);
}

}  // namespace gpu
