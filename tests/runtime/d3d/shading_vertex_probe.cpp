// Runs the vertex side of a shading row on lavapipe for the shading rows' numpy test: the first
// fur row (shells) or a per-pixel lighting row (its normal in R2, three blob groups). Each input
// line holds "fur" or "lighting", then eleven groups of four floats: the position the program
// leaves (oPos, screen x and y, z, w), the constants c[58], c[59], c[99], c[100], the
// temporaries R1 and R2, c[180], the diffuse colour oD0, c[181] and the row's numbers (xc).
// The line printed holds what the row hands the pixel stage: x0, x1 and the specular colour.
// The program sets R1, R2 and oD0 from c[121] to c[123]; the wrapper around the row's text puts
// the position in oPos before it and the real corner back after it, so every vertex hands on
// the same values and the one pixel reads them back exactly.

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
#include "runtime/d3d/shading/fur.h"
#include "runtime/d3d/shading/lighting.h"
#include "tests/core/gpu/kit/hlsl_compile.h"
#include "tests/core/gpu/kit/vertex_runner.h"

namespace {

// One instruction in the chip's encoding: a move of `source` (mux 2 input 0, mux 3 constant)
// to temporary `temp`, or with `out` set to that output register (3 is the diffuse colour).
std::vector<uint32_t> Move(uint32_t mux, uint32_t constant, uint32_t temp, int out, bool final) {
    const uint32_t identity = 0 << 6 | 1 << 4 | 2 << 2 | 3;
    const uint32_t w1 = 1u << 21 | constant << 13 | identity;
    const uint32_t w2 = mux << 26 | identity << 17 | identity << 2;
    const bool to_output = out >= 0;
    const uint32_t w3 = (to_output ? 0u : 0xFu << 24) | temp << 20 | (to_output ? 0xFu << 12 : 0u) |
                        1u << 11 | (to_output ? uint32_t(out) << 3 : 0u) | (final ? 1u : 0u);
    return {0, w1, w2, w3};
}

// The row's text wrapped: oPos from c[120] while it runs, x0 and x1 handed on as texture
// coordinates 2 and 3.
std::string Wrapped(const char* code) {
    return std::string("float4 keep_pos = oPos;\noPos = c[120];\n") + code +
           "\noT2 = x0;\noT3 = x1;\noPos = keep_pos;\n";
}

struct Compiled {
    std::vector<uint32_t> words;
    std::string error;
};

Compiled Translate(uint32_t row_number, const std::vector<uint32_t>& program) {
    gpu::shaderlog::VertexEntry entry;
    gpu::ZeroKey(entry);
    entry.program = 0x5A1E;
    entry.shading_row = uint8_t(row_number);
    const uint16_t all = 0xFFFF;
    std::memcpy(entry.description, &all, sizeof all);
    const std::string text = gpu::VertexHlsl(entry, program);
    const gpu::testing::Compiled compiled = gpu::testing::CompileHlsl(text, "main", "vs_5_0");
    Compiled out;
    out.error = compiled.ok ? gpu::testing::ValidateSpirv(compiled.words) : compiled.log;
    out.words = compiled.words;
    return out;
}

}  // namespace

int main() {
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    gpu::testing::VertexRunner runner;
    if (!runner.ok()) {
        std::printf("no-vulkan %s\n", runner.error().c_str());
        return 1;
    }
    fur::Init();
    const size_t fur_row = 0;  // the shells' row, first of the fur rows
    lighting::Init();
    // The lighting rows come after the four fur rows, twelve per variant (normal in R0 to R11):
    // the first variant's row for R2.
    const size_t lighting_row = 4 + 2;
    std::vector<std::string> texts;
    for (size_t row : {fur_row, lighting_row}) texts.push_back(Wrapped(gpu::g_program_shading[row].vertex_code));
    for (size_t k = 0; k < 2; ++k) {
        gpu::ProgramShading copy = gpu::g_program_shading[k == 0 ? fur_row : lighting_row];
        copy.vertex_code = texts[k].c_str();
        gpu::g_program_shading.push_back(copy);
    }
    const uint32_t fur_number = uint32_t(gpu::g_program_shading.size()) - 1;
    const uint32_t lighting_number = fur_number + 1;

    // oPos = v0; R1 = c[121]; R2 = c[122]; oD0 = c[123].
    std::vector<uint32_t> program = Move(2, 0, 12, 0, false);
    for (const auto& in : {Move(3, 121, 1, -1, false), Move(3, 122, 2, -1, false), Move(3, 123, 0, 3, true)})
        program.insert(program.end(), in.begin(), in.end());
    const Compiled fur_words = Translate(fur_number, program);
    const Compiled lighting_words = Translate(lighting_number, program);
    for (const Compiled* c : {&fur_words, &lighting_words}) {
        if (!c->error.empty()) {
            std::printf("invalid %s\n", c->error.c_str());
            return 1;
        }
    }

    std::string line;
    while (std::getline(std::cin, line) && !line.empty()) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        float inputs[16][4] = {}, constants[192][4] = {};
        gpu::DrawConstants draw;
        for (int group : {120, 58, 59, 99, 100, 121, 122, 180, 123, 181})
            for (float& f : constants[group]) in >> f;
        for (float& f : draw.shading) in >> f;
        for (float& f : draw.surface) f = 1.0f;
        draw.point[0] = 1.0f;
        gpu::testing::VertexOutputs out{};
        const Compiled& words = kind == "fur" ? fur_words : lighting_words;
        if (!runner.Run(words.words, inputs, constants, draw, out)) {
            std::printf("failed %s\n", runner.error().c_str());
            return 1;
        }
        std::printf("ok");
        for (const float* v : {out.t[2], out.t[3], out.d1})
            for (int k = 0; k < 4; ++k) std::printf(" %.9g", double(v[k]));
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
