// The dynamic state a kept draw finds still set: only for inputs equal to the ones it was set
// from. Each case keeps one set of inputs, changes exactly one of them (the kept draw, the pass
// state's serial, the scaling target, its host width or height, a viewport edge, the scissor
// count or an edge of the first scissor, the blend colour, the stencil reference, the unit
// texture coordinates, the anisotropy setting, the sampler generation) and asks again: the
// changed inputs must not find it set, the unchanged ones still must. A dropped memo finds
// nothing.
#include <gtest/gtest.h>

#include "runtime/vulkan/draw/kept/vulkan_kept_state_memo.h"

#include <functional>

namespace gpu {
namespace {

using Inputs = KeptStateMemo::Inputs;

Inputs BaseInputs() {
    static const int target = 0;  // only its address is an input
    Inputs i;
    i.kept = 7;
    i.pass = 41;
    i.target = reinterpret_cast<const Target*>(&target);
    i.host_width = 640;
    i.host_height = 480;
    i.viewport_x = 0;
    i.viewport_y = 0;
    i.viewport_width = 640;
    i.viewport_height = 480;
    i.scissor_count = 1;
    i.scissor_x1 = 0;
    i.scissor_y1 = 0;
    i.scissor_x2 = 320;
    i.scissor_y2 = 240;
    i.blend_colour = 0xFF808080;
    i.stencil_reference = 3;
    i.unit_texcoords = 0;
    i.anisotropy = 4;
    i.sampler_generation = 2;
    return i;
}

struct Case {
    const char* name;
    std::function<void(Inputs&)> change;
};

TEST(KeptStateMemo, FindsTheStateSetOnlyForTheSameInputs) {
    static const int other_target = 0;
    const Case cases[] = {
        {"another kept draw", [](Inputs& i) { i.kept = 8; }},
        {"the pass state set or forgot something", [](Inputs& i) { i.pass = 42; }},
        {"another scaling target",
         [](Inputs& i) { i.target = reinterpret_cast<const Target*>(&other_target); }},
        {"host width", [](Inputs& i) { i.host_width = 1280; }},
        {"host height", [](Inputs& i) { i.host_height = 960; }},
        {"viewport x", [](Inputs& i) { i.viewport_x = 1; }},
        {"viewport y", [](Inputs& i) { i.viewport_y = 1; }},
        {"viewport width", [](Inputs& i) { i.viewport_width = 320; }},
        {"viewport height", [](Inputs& i) { i.viewport_height = 240; }},
        {"scissor count", [](Inputs& i) { i.scissor_count = 0; }},
        {"scissor left", [](Inputs& i) { i.scissor_x1 = 1; }},
        {"scissor top", [](Inputs& i) { i.scissor_y1 = 1; }},
        {"scissor right", [](Inputs& i) { i.scissor_x2 = 321; }},
        {"scissor bottom", [](Inputs& i) { i.scissor_y2 = 241; }},
        {"blend colour", [](Inputs& i) { i.blend_colour = 0xFF808081; }},
        {"stencil reference", [](Inputs& i) { i.stencil_reference = 4; }},
        {"unit texture coordinates", [](Inputs& i) { i.unit_texcoords = 1; }},
        {"anisotropy", [](Inputs& i) { i.anisotropy = 16; }},
        {"sampler generation", [](Inputs& i) { i.sampler_generation = 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeptStateMemo memo;
        const Inputs base = BaseInputs();
        EXPECT_FALSE(memo.Set(base)) << "nothing kept yet";
        memo.Keep(base);
        ASSERT_TRUE(memo.Set(base)) << "the same inputs must find the state set";
        Inputs changed = base;
        c.change(changed);
        EXPECT_FALSE(memo.Set(changed));
        EXPECT_TRUE(memo.Set(base));
        memo.Drop();
        EXPECT_FALSE(memo.Set(base)) << "dropped";
    }
}

}  // namespace
}  // namespace gpu
