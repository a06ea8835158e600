// Runs chip vertex programs for the Python interpreter test: each case on standard input is
// translated (gpu::VertexHlsl), compiled, checked with spirv-val and run on lavapipe; the
// values the vertex stage hands on are printed.
//   input, per case: a line "case <n words> <words in hex...>", a line of 64 input floats
//   (16 registers), a line of 768 constant floats; an empty line ends.
//   output, per case: "refused", "invalid <reason>" or "ok" and 34 floats (oD0, oD1, the back
//   colours oB0 and oB1, oT0-oT3, fog, point size).

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/gpu/hlsl/hlsl_vertex.h"
#include "core/gpu/programs/keys.h"
#include "tests/core/gpu/kit/hlsl_compile.h"
#include "tests/core/gpu/kit/vertex_runner.h"

int main() {
    // Kept loaded: what the driver leaves on exit is then told apart from the test's own leaks.
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    gpu::testing::VertexRunner runner;
    if (!runner.ok()) {
        std::printf("no-vulkan %s\n", runner.error().c_str());
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line) && !line.empty()) {
        std::istringstream head(line);
        std::string word;
        size_t count = 0;
        head >> word >> count;
        std::vector<uint32_t> program(count);
        for (auto& w : program) head >> std::hex >> w;
        float inputs[16][4], constants[192][4];
        std::getline(std::cin, line);
        std::istringstream in(line);
        for (auto& r : inputs) for (float& f : r) in >> f;
        std::getline(std::cin, line);
        std::istringstream cs(line);
        for (auto& r : constants) for (float& f : r) cs >> f;

        gpu::shaderlog::VertexEntry entry;
        gpu::ZeroKey(entry);
        entry.program = 0x1234;
        const uint16_t all = 0xFFFF;
        std::memcpy(entry.description, &all, sizeof all);
        const std::string text = gpu::VertexHlsl(entry, program);
        if (text.empty()) {
            std::printf("refused\n");
            std::fflush(stdout);
            continue;
        }
        const gpu::testing::Compiled compiled = gpu::testing::CompileHlsl(text, "main", "vs_5_0");
        std::string invalid = compiled.ok ? gpu::testing::ValidateSpirv(compiled.words) : compiled.log;
        gpu::DrawConstants draw;
        for (float& f : draw.surface) f = 1.0f;
        draw.point[0] = 1.0f;
        gpu::testing::VertexOutputs out{};
        if (invalid.empty() && !runner.Run(compiled.words, inputs, constants, draw, out))
            invalid = runner.error();
        if (!invalid.empty()) {
            for (char& c : invalid) if (c == '\n') c = ' ';
            std::printf("invalid %s\n", invalid.c_str());
            std::fflush(stdout);
            continue;
        }
        std::printf("ok");
        for (float f : out.d0) std::printf(" %.9g", double(f));
        for (float f : out.d1) std::printf(" %.9g", double(f));
        for (float f : out.b0) std::printf(" %.9g", double(f));
        for (float f : out.b1) std::printf(" %.9g", double(f));
        for (auto& t : out.t) for (float f : t) std::printf(" %.9g", double(f));
        std::printf(" %.9g %.9g\n", double(out.fog), double(out.point_size));
        std::fflush(stdout);
    }
    return 0;
}
