#pragma once
// The combiner and transform groups of the draw constants last filled, with the state words
// each was filled from. A draw whose words are all the same gets the kept group copied instead
// of worked out again (72 colour channels and the bump numbers; two matrix products). Words
// are compared as bits, so a float that only changed its zero's sign still counts as changed.

#include "core/gpu/gpu_state.h"
#include "core/gpu/programs/constants.h"

#include <cstdint>

namespace gpu {

class ConstantGroupMemo {
public:
    // As FillCombinerConstants.
    void FillCombiner(const State& state, DrawConstants& constants);
    // A number that changes each time FillCombiner works its registers out anew (never 0): two
    // fills with the same number wrote the same factor, bump and luminance registers.
    uint64_t CombinerGeneration() const { return combiner_generation; }
    // As FillTransformConstants.
    void FillTransform(const State& state, uint32_t width, uint32_t height,
                       DrawConstants& constants);

private:
    struct Combiner {
        bool valid = false;
        uint32_t alpha_reference = 0, alpha_function = 0, alpha_test = 0, specular = 0;
        uint32_t factors[16] = {};    // factor 0 of stages 0-7, then factor 1 of stages 0-7
        uint32_t finals[2] = {};      // the final combiner's two factors
        uint32_t bump[4][6] = {};     // per stage the bump matrix, luminance scale and offset
        float misc[4] = {};
        float factor_out[18][4] = {};
        float bump_out[4][4] = {};
        float luminance_out[4][2] = {};
    } combiner;
    uint64_t combiner_generation = 0;
    struct Transform {
        bool valid = false;
        float world[16] = {}, view[16] = {}, projection[16] = {};
        Viewport viewport;
        float depth_max = 0;
        uint32_t width = 0, height = 0;
        float transform_out[4][4] = {};
        float viewport_out[2][4] = {};
    } transform;
};

}  // namespace gpu
