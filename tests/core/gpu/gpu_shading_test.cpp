// A draw's shading row: the first row in list order that is switched on and whose texts all
// occur in the vertex shader's HLSL.

#include <gtest/gtest.h>

#include "core/gpu/hlsl/shading.h"

namespace {

bool g_on = true;
bool g_off = false;

gpu::ProgramShading Row(const char* match, const bool* enabled,
                        std::initializer_list<const char*> conditions = {}) {
    gpu::ProgramShading row;
    row.match = match;
    row.enabled = enabled;
    int i = 0;
    for (const char* condition : conditions) row.conditions[i++] = condition;
    return row;
}

TEST(DrawShading, FirstFittingRowInListOrder) {
    const std::vector<gpu::ProgramShading> saved = gpu::g_program_shading;
    gpu::g_program_shading = {
        Row("fur", &g_off),                        // 1: switched off
        Row("fur", &g_on),                         // 2: the same text, always on
        Row("light(R3)", &g_on, {"c[157]"}),       // 3: needs c[157] too
        Row("light(R3)", &g_on, {nullptr, "c[149]", nullptr}),  // 4: null conditions ignored
        Row(nullptr, &g_on),                       // 5: no match text never fits
        Row("grass", nullptr),                     // 6: no switch never fits
        Row("grass", &g_on, {"", ""}),             // 7: empty texts always occur
    };
    struct Case {
        const char* hlsl;
        uint32_t row;
    };
    const Case cases[] = {
        {"x = fur;", 2},
        {"light(R3) c[157] c[149]", 3},
        {"light(R3) c[149]", 4},
        {"light(R3) c[159]", 0},
        {"grass", 7},
        {"fur light(R3) c[157]", 2},
        {"", 0},
        {"no row fits this", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(gpu::DrawShading(c.hlsl), c.row) << c.hlsl;

    // Switches are read at every choice.
    g_off = true;
    EXPECT_EQ(gpu::DrawShading("x = fur;"), 1u);
    g_off = false;

    gpu::g_program_shading.clear();
    EXPECT_EQ(gpu::DrawShading("fur"), 0u);
    gpu::g_program_shading = saved;
}

}  // namespace
