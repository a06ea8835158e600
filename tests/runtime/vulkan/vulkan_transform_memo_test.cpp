// The transform block a fixed-function draw takes again from the draw before it: taken while
// the world, view and projection matrices, the viewport and the depth maximum all hold, and made
// anew when any one of them changes. Each case fills the block, fills it again unchanged (the
// kept block must be taken), changes exactly one input and fills once more: the block must
// follow the change, as computed here from diagonal matrices and the viewport's own numbers.
#include <gtest/gtest.h>

#include "core/gpu/gpu_state.h"
#include "core/gpu/records/records.h"
#include "runtime/vulkan/draw/vulkan_transform_memo.h"

#include <functional>
#include <memory>

namespace gpu {
namespace {

void Diagonal(float (&m)[16], float x, float y, float z) {
    for (float& v : m) v = 0.0f;
    m[0] = x, m[5] = y, m[10] = z, m[15] = 1.0f;
}

// Diagonal world, view and projection (row-vector matrices), a viewport whose halves and
// depths are exact in floats, and a 16-bit depth maximum.
std::unique_ptr<State> BaseState() {
    auto state = std::make_unique<State>();
    Diagonal(state->transforms[kTransformWorld0], 2, 3, 4);
    Diagonal(state->transforms[kTransformView], 5, 7, 0.5f);
    Diagonal(state->transforms[kTransformProjection], 0.25f, 0.125f, 2);
    state->viewport = Viewport{16, 8, 320, 240, 0.25f, 0.75f};
    state->depth_max = 65535.0f;
    return state;
}

// The block as the shaders read it: the product's columns and the screen scale and offset.
struct Expected {
    float diagonal[3];  // of world x view x projection
    float scale[4];     // half width, minus half height, depth range, depth maximum
    float offset[4];    // centre x, centre y, nearest depth, 0
};

Expected Expect(float dx, float dy, float dz, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                float min_z, float max_z, float depth) {
    return {{dx, dy, dz},
            {float(w) / 2, -float(h) / 2, depth * (max_z - min_z), depth},
            {float(x) + float(w) / 2, float(y) + float(h) / 2, depth * min_z, 0}};
}

void ExpectBlock(const DrawConstants& c, const Expected& e, const char* name) {
    SCOPED_TRACE(name);
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 4; ++row) {
            const float want = col != row ? 0.0f : col < 3 ? e.diagonal[col] : 1.0f;
            EXPECT_EQ(c.transform[col][row], want) << "column " << col << " row " << row;
        }
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c.viewport[0][i], e.scale[i]) << "scale " << i;
        EXPECT_EQ(c.viewport[1][i], e.offset[i]) << "offset " << i;
    }
}

struct Case {
    const char* name;
    std::function<void(State&)> change;
    Expected after;
};

TEST(TransformMemo, TakesTheKeptBlockOnlyWhileEveryInputHolds) {
    // The base block: diagonal 2*5*0.25, 3*7*0.125, 4*0.5*2.
    const Expected base = Expect(2.5f, 2.625f, 4, 16, 8, 320, 240, 0.25f, 0.75f, 65535);
    const Case cases[] = {
        {"world matrix", [](State& s) { s.transforms[kTransformWorld0][5] = 6; },
         Expect(2.5f, 5.25f, 4, 16, 8, 320, 240, 0.25f, 0.75f, 65535)},
        {"view matrix", [](State& s) { s.transforms[kTransformView][0] = 10; },
         Expect(5, 2.625f, 4, 16, 8, 320, 240, 0.25f, 0.75f, 65535)},
        {"projection matrix", [](State& s) { s.transforms[kTransformProjection][10] = 1; },
         Expect(2.5f, 2.625f, 2, 16, 8, 320, 240, 0.25f, 0.75f, 65535)},
        {"viewport x", [](State& s) { s.viewport.x = 32; },
         Expect(2.5f, 2.625f, 4, 32, 8, 320, 240, 0.25f, 0.75f, 65535)},
        {"viewport y", [](State& s) { s.viewport.y = 4; },
         Expect(2.5f, 2.625f, 4, 16, 4, 320, 240, 0.25f, 0.75f, 65535)},
        {"viewport width", [](State& s) { s.viewport.width = 640; },
         Expect(2.5f, 2.625f, 4, 16, 8, 640, 240, 0.25f, 0.75f, 65535)},
        {"viewport height", [](State& s) { s.viewport.height = 480; },
         Expect(2.5f, 2.625f, 4, 16, 8, 320, 480, 0.25f, 0.75f, 65535)},
        {"viewport nearest depth", [](State& s) { s.viewport.min_z = 0.5f; },
         Expect(2.5f, 2.625f, 4, 16, 8, 320, 240, 0.5f, 0.75f, 65535)},
        {"viewport farthest depth", [](State& s) { s.viewport.max_z = 1; },
         Expect(2.5f, 2.625f, 4, 16, 8, 320, 240, 0.25f, 1, 65535)},
        {"depth maximum", [](State& s) { s.depth_max = kDepthMax; },
         Expect(2.5f, 2.625f, 4, 16, 8, 320, 240, 0.25f, 0.75f, kDepthMax)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransformMemo memo;
        std::unique_ptr<State> state = BaseState();
        DrawConstants first, again, changed;
        memo.Fill(*state, first);
        EXPECT_FALSE(memo.Hit());
        ExpectBlock(first, base, "first fill");
        memo.Fill(*state, again);
        EXPECT_TRUE(memo.Hit()) << "the same inputs must take the kept block";
        ExpectBlock(again, base, "unchanged");
        c.change(*state);
        memo.Fill(*state, changed);
        EXPECT_FALSE(memo.Hit());
        ExpectBlock(changed, c.after, "changed");
    }
}

// Two draws taking turns between two matrices each get their own block, never the other's.
TEST(TransformMemo, DrawsTakingTurnsBetweenTwoWorldsEachGetTheirOwn) {
    TransformMemo memo;
    std::unique_ptr<State> state = BaseState();
    for (int i = 0; i < 4; ++i) {
        const float x = (i & 1) ? 8.0f : 2.0f;
        state->transforms[kTransformWorld0][0] = x;
        DrawConstants c;
        memo.Fill(*state, c);
        EXPECT_EQ(c.transform[0][0], x * 5 * 0.25f) << "draw " << i;
    }
}

}  // namespace
}  // namespace gpu
