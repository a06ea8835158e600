// Runs the grass row's vertex code on lavapipe for the grass test: each input line holds the
// constants c[100] and c[101] and the temporaries R3 and R5 (four floats each) of one blade;
// the line printed is the output position the row wrote, or -5 four times when it left the
// position alone. The row's own text is run, wrapped to hand its position on as a texture
// coordinate; the rows c[136]-c[139] are the identity, c[58] scales by 1, c[59] adds 0 and
// the surface is 1 x 1, so the position printed is (2x - 1, 1 - 2y, z, 1) of the moved point.

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/gpu/hlsl/hlsl_vertex.h"
#include "core/gpu/hlsl/shading.h"
#include "core/gpu/programs/keys.h"
#include "runtime/d3d/shading/grass.h"
#include "tests/core/gpu/kit/hlsl_compile.h"
#include "tests/core/gpu/kit/vertex_runner.h"

namespace {

// One instruction in the chip's encoding: a move of `source` (mux 2 input 0, mux 3 constant)
// to temporary `temp` (or, with out_position, to the position output).
std::vector<uint32_t> Move(uint32_t mux, uint32_t constant, uint32_t temp, bool out_position,
                           bool final) {
    const uint32_t identity = 0 << 6 | 1 << 4 | 2 << 2 | 3;
    const uint32_t w1 = 1u << 21 | constant << 13 | identity;
    const uint32_t w2 = mux << 26 | identity << 17 | identity << 2;
    const uint32_t w3 = (out_position ? 0u : 0xFu << 24) | temp << 20 |
                        (out_position ? 0xFu << 12 : 0u) | 1u << 11 | (final ? 1u : 0u);
    return {0, w1, w2, w3};
}

}  // namespace

int main() {
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    gpu::testing::VertexRunner runner;
    if (!runner.ok()) {
        std::printf("no-vulkan %s\n", runner.error().c_str());
        return 1;
    }
    grass::Init();
    const std::string wrapped = std::string("float4 keep_pos = o.pos;\no.pos = float4(-5, -5, -5, -5);\n") +
                                gpu::g_program_shading.back().vertex_code +
                                "\noT0 = o.pos;\no.pos = keep_pos;\n";
    gpu::ProgramShading row = gpu::g_program_shading.back();
    row.vertex_code = wrapped.c_str();
    gpu::g_program_shading.push_back(row);
    const uint32_t row_number = uint32_t(gpu::g_program_shading.size());

    // oPos = v0; R3 = c[120]; R5 = c[121].
    std::vector<uint32_t> program = Move(2, 0, 0, true, false);
    for (const auto& in : {Move(3, 120, 3, false, false), Move(3, 121, 5, false, true)})
        program.insert(program.end(), in.begin(), in.end());
    gpu::shaderlog::VertexEntry entry;
    gpu::ZeroKey(entry);
    entry.program = 0x6A55;
    entry.shading_row = uint8_t(row_number);
    const uint16_t all = 0xFFFF;
    std::memcpy(entry.description, &all, sizeof all);
    const std::string text = gpu::VertexHlsl(entry, program);
    const gpu::testing::Compiled compiled = gpu::testing::CompileHlsl(text, "main", "vs_5_0");
    const std::string invalid = compiled.ok ? gpu::testing::ValidateSpirv(compiled.words) : compiled.log;
    if (!invalid.empty()) {
        std::printf("invalid %s\n", invalid.c_str());
        return 1;
    }

    std::string line;
    while (std::getline(std::cin, line) && !line.empty()) {
        std::istringstream in(line);
        float inputs[16][4] = {}, constants[192][4] = {};
        for (float& f : constants[100]) in >> f;
        for (float& f : constants[101]) in >> f;
        for (float& f : constants[120]) in >> f;
        for (float& f : constants[121]) in >> f;
        for (int r = 0; r < 4; ++r) constants[136 + r][r] = 1.0f;
        for (float& f : constants[58]) f = 1.0f;
        gpu::DrawConstants draw;
        for (float& f : draw.surface) f = 1.0f;
        draw.point[0] = 1.0f;
        gpu::testing::VertexOutputs out{};
        if (!runner.Run(compiled.words, inputs, constants, draw, out)) {
            std::printf("failed %s\n", runner.error().c_str());
            return 1;
        }
        std::printf("ok %.9g %.9g %.9g %.9g\n", double(out.t[0][0]), double(out.t[0][1]),
                    double(out.t[0][2]), double(out.t[0][3]));
        std::fflush(stdout);
    }
    return 0;
}
