// The draw constants last uploaded: a draw's constants are told the same only when every byte
// is, or every byte outside the parts both sides vouch for (zero lights, one combiner
// generation). Each case keeps one block, changes exactly one thing (a register at either end of
// the compared parts, a light register, whether either side lit its vertices, the combiner
// generations) and asks again.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "core/gpu/programs/kept_draw_constants.h"

namespace {

using gpu::DrawConstants;

// A block with every register outside the lights set, the lights zero.
DrawConstants Unlit() {
    DrawConstants c{};
    c.surface[0] = 640, c.surface[1] = 480, c.point[3] = 1;
    c.transform[2][1] = 0.5f, c.factors[0][0] = 0.25f, c.bump_luminance[3][3] = 2;
    return c;
}

struct Case {
    const char* name;
    bool kept_lights_zero;
    std::function<void(DrawConstants&)> kept_change;  // applied to the kept block
    bool now_lights_zero;
    std::function<void(DrawConstants&)> change;  // applied to the draw's block
    bool same;
    uint64_t kept_combiner = 0, now_combiner = 0;  // the combiner generations, 0 unknown
};

void Nothing(DrawConstants&) {}

TEST(KeptDrawConstants, TellsTheSameOnlyWhenEveryByteIs) {
    const Case cases[] = {
        {"nothing changed, unlit", true, Nothing, true, Nothing, true},
        {"first register", true, Nothing, true, [](DrawConstants& c) { c.surface[0] = 320; },
         false},
        {"last register before the lights", true, Nothing, true,
         [](DrawConstants& c) { c.point[3] = 2; }, false},
        {"first register after the lights", true, Nothing, true,
         [](DrawConstants& c) { c.factors[0][0] = 1; }, false},
        {"last register", true, Nothing, true,
         [](DrawConstants& c) { c.bump_luminance[3][3] = 3; }, false},
        {"nothing changed, lit", false, [](DrawConstants& c) { c.lights[7][4][3] = 1; }, false,
         [](DrawConstants& c) { c.lights[7][4][3] = 1; }, true},
        {"a light register, both lit", false, [](DrawConstants& c) { c.lights[7][4][3] = 1; },
         false, [](DrawConstants& c) { c.lights[7][4][3] = 2; }, false},
        {"the world register, both lit", false, [](DrawConstants& c) { c.world[0][0] = 1; },
         false, [](DrawConstants& c) { c.world[0][0] = 2; }, false},
        {"the kept one lit, the draw not", false, [](DrawConstants& c) { c.ambient[3] = 1; },
         true, Nothing, false},
        {"the draw lit, the kept one not", true, Nothing, false,
         [](DrawConstants& c) { c.lights[0][0][0] = 1; }, false},
        {"combiner register, other generations", true, Nothing, true,
         [](DrawConstants& c) { c.factors[17][3] = 1; }, false, 4, 5},
        {"combiner register, both generations unknown", true, Nothing, true,
         [](DrawConstants& c) { c.bump[0][0] = 1; }, false, 0, 0},
        // The same generation vouches for the combiner registers: they are not read.
        {"nothing changed, the same generation", true, Nothing, true, Nothing, true, 4, 4},
        {"first register, the same generation", true, Nothing, true,
         [](DrawConstants& c) { c.surface[0] = 320; }, false, 4, 4},
        {"last register before the lights, the same generation", true, Nothing, true,
         [](DrawConstants& c) { c.point[3] = 2; }, false, 4, 4},
        {"a light register, both lit, the same generation", false,
         [](DrawConstants& c) { c.lights[7][4][3] = 1; }, false,
         [](DrawConstants& c) { c.lights[7][4][3] = 2; }, false, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawConstants kept_block = Unlit(), block = Unlit();
        c.kept_change(kept_block);
        c.change(block);
        gpu::KeptDrawConstants kept;
        EXPECT_FALSE(kept.Same(block, c.now_lights_zero, c.now_combiner));  // nothing kept yet
        kept.Keep(kept_block, c.kept_lights_zero, c.kept_combiner);
        EXPECT_EQ(kept.Same(block, c.now_lights_zero, c.now_combiner), c.same);
        kept.Forget();
        EXPECT_FALSE(kept.Same(block, c.now_lights_zero, c.now_combiner));
    }
}

}  // namespace
