#pragma once
// The transform block of the draw constants (ffm: world x view x projection, ffv: the viewport
// as screen scale and offset) as the previous fixed-function draw filled it, with everything
// it was made from: the world, view and projection matrices, the viewport and the depth
// maximum. A draw whose inputs all hold the same bytes takes the kept block instead of
// multiplying the matrices again. Render thread only.
#include "core/gpu/gpu_state.h"
#include "core/gpu/records/records.h"

namespace gpu {

class TransformMemo {
public:
    // Fills constants.transform and constants.viewport for state, from the kept block when its
    // inputs hold.
    void Fill(const State& state, DrawConstants& constants);
    // Whether the last Fill took the kept block.
    bool Hit() const { return hit; }

private:
    struct Inputs {
        float world[16];
        float view[16];
        float projection[16];
        Viewport viewport;
        float depth_max;
    };
    static void Read(const State& state, Inputs& inputs);
    static bool Same(const State& state, const Inputs& inputs);

    bool valid = false;
    bool hit = false;
    Inputs kept{};
    float transform[4][4] = {};
    float viewport[2][4] = {};
};

}  // namespace gpu
