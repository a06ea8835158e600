// Runs combiner setups for the Python interpreter test: each case on standard input is put in
// the combiner method registers, turned into a pixel key and its HLSL (gpu::MakePixelKey,
// gpu::PixelHlsl), compiled, checked with spirv-val and run on lavapipe over one pixel.
//   input, per case: "case" and 39 register words in hex (alpha inputs, alpha outputs, colour
//   inputs, colour outputs of stages 0-7, final words 0 and 1, control, stage modes, dot
//   mapping, other stage input, clip mode), the texture kind of each stage (2 volume, 3 cube),
//   the two-sided lighting switch and 1 for a back-facing triangle; a line of 18 factor
//   colours (0xAARRGGBB, stage factors 0 and 1 in turn, then the final two) and the fog
//   colour; a line of 36 floats: the interpolated diffuse, specular, texture coordinates 0-3
//   and the fog value, then per stage 1-3 the bump matrix 00, 01, 10, 11, luminance scale and
//   offset, then the back diffuse and specular; a line "-" or the stage textures (256 bytes in
//   hex, 64 per stage: texels B, G, R, A as gpu::testing::PixelTextures lays them out); an
//   empty line ends.
//   output, per case: "ok r g b a depth", "discarded", "refused" or "invalid <reason>".

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/gpu/hlsl/hlsl_pixel.h"
#include "core/gpu/hlsl/hlsl_skeleton.h"
#include "core/gpu/programs/constants.h"
#include "core/gpu/records/methods.h"
#include "core/gpu/records/records.h"
#include "tests/core/gpu/kit/hlsl_compile.h"
#include "tests/core/gpu/kit/vertex_runner.h"

namespace {

// A vertex stage without inputs that hands the case's values to the pixel stage, the triangle
// wound to face the viewer or away.
std::string VertexText(const float (&values)[9][4], bool back_facing) {
    std::string text = "struct VsOut {\n    float4 pos : SV_Position;\n";
    text += gpu::kHlslInterpolants;
    text += "};\nVsOut main(uint id : SV_VertexID) {\n    VsOut o;\n";
    // Counter-clockwise on the screen (y down) faces the viewer.
    text += back_facing ? "    o.pos = float4(id == 1 ? 3.0 : -1.0, id == 2 ? 3.0 : -1.0, 0.0, 1.0);\n"
                        : "    o.pos = float4(id == 2 ? 3.0 : -1.0, id == 1 ? 3.0 : -1.0, 0.0, 1.0);\n";
    const char* names[9] = {"d0", "d1", "t0", "t1", "t2", "t3", "x0", "b0", "b1"};
    char line[200];
    for (int k = 0; k < 9; ++k) {
        std::snprintf(line, sizeof line, "    o.%s = float4(%.9g, %.9g, %.9g, %.9g);\n", names[k],
                      double(values[k][0]), double(values[k][1]), double(values[k][2]),
                      double(values[k][3]));
        text += line;
    }
    text += "    o.x1 = 0;\n    o.fp = o.x0.xy;\n    return o;\n}\n";
    return text;
}

}  // namespace

int main() {
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    gpu::testing::VertexRunner runner;
    if (!runner.ok()) {
        std::printf("no-vulkan %s\n", runner.error().c_str());
        return 1;
    }
    namespace m = gpu::method;
    std::string line;
    while (std::getline(std::cin, line) && !line.empty()) {
        std::istringstream head(line);
        std::string word;
        head >> word;
        uint32_t r[39];
        for (uint32_t& w : r) head >> std::hex >> w;
        unsigned kind_of[4] = {}, two_sided = 0, back_facing = 0;
        for (unsigned& k : kind_of) head >> std::dec >> k;
        head >> two_sided >> back_facing;
        auto state = std::make_unique<gpu::State>();
        auto set = [&](uint32_t method, uint32_t value) { state->methods[method / 4] = value; };
        for (uint32_t i = 0; i < 8; ++i) {
            set(m::kCombinerAlphaInputs + 4 * i, r[i]);
            set(m::kCombinerAlphaOutputs + 4 * i, r[8 + i]);
            set(m::kCombinerColourInputs + 4 * i, r[16 + i]);
            set(m::kCombinerColourOutputs + 4 * i, r[24 + i]);
        }
        set(m::kFinalCombiner0, r[32]);
        set(m::kFinalCombiner1, r[33]);
        set(m::kCombinerControl, r[34]);
        state->render_states[136] = r[35];  // the texture modes, where the layer keeps them
        set(m::kDotMapping, r[36]);
        set(m::kOtherStageInput, r[37]);
        set(m::kClipPlaneMode, r[38]);
        set(m::kTwoSideLightEnable, two_sided);
        std::getline(std::cin, line);
        std::istringstream colours(line);
        uint32_t factors[18], fog = 0;
        for (uint32_t& f : factors) colours >> std::hex >> f;
        colours >> std::hex >> fog;
        for (uint32_t i = 0; i < 8; ++i) {
            set(m::kCombinerFactor0 + 4 * i, factors[2 * i]);
            set(m::kCombinerFactor1 + 4 * i, factors[2 * i + 1]);
        }
        set(m::kFinalFactor0, factors[16]);
        set(m::kFinalFactor1, factors[17]);
        set(m::kFogColour, fog);
        state->fog_enable = 1;
        std::getline(std::cin, line);
        std::istringstream in(line);
        float values[9][4] = {};
        for (int k = 0; k < 7; ++k)
            for (int c = 0; c < 4; ++c)
                if (k < 6 || c == 0) in >> values[k][c];
        state->pixel_shader = std::make_shared<gpu::PixelShader>();
        // Bump matrices and luminance scale and offset of stages 1-3 follow the values.
        for (uint32_t stage = 1; stage < 4; ++stage) {
            float bump[6] = {};
            for (float& f : bump) in >> f;
            for (uint32_t k = 0; k < 4; ++k)
                std::memcpy(&state->methods[(m::kBumpMatrix + m::kTextureStride * stage) / 4 + k],
                            &bump[k], 4);
            std::memcpy(&state->methods[(m::kBumpScale + m::kTextureStride * stage) / 4], &bump[4], 4);
            std::memcpy(&state->methods[(m::kBumpOffset + m::kTextureStride * stage) / 4], &bump[5], 4);
        }
        for (int k = 7; k < 9; ++k)
            for (float& f : values[k]) in >> f;
        // The stage textures: "-", or 256 bytes in hex.
        std::getline(std::cin, line);
        gpu::testing::PixelTextures textures;
        const bool textured = line != "-";
        for (size_t k = 0; textured && k < 256 && 2 * k + 1 < line.size(); ++k)
            textures.texels[k / 64][k % 64] = uint8_t(std::stoul(line.substr(2 * k, 2), nullptr, 16));
        uint8_t kinds[4] = {};
        for (int k = 0; k < 4; ++k) kinds[k] = textures.kinds[k] = uint8_t(kind_of[k]);
        gpu::PixelKey key;
        gpu::MakePixelKey(*state, kinds, key);
        const std::string text = gpu::PixelHlsl(key);
        if (text.empty()) {
            std::printf("refused\n");
            std::fflush(stdout);
            continue;
        }
        const auto pixel = gpu::testing::CompileHlsl(text, "main", "ps_5_0");
        const auto vertex = gpu::testing::CompileHlsl(VertexText(values, back_facing != 0), "main", "vs_5_0");
        std::string invalid = !pixel.ok ? pixel.log : !vertex.ok ? vertex.log
                                                    : gpu::testing::ValidateSpirv(pixel.words);
        gpu::DrawConstants draw;
        gpu::FillSurfaceConstants(*state, 1, 1, draw);
        gpu::FillCombinerConstants(*state, draw);
        gpu::FillFogConstants(*state, true, draw);
        const bool no_targets[4] = {};
        const float ones[4] = {1, 1, 1, 1}, zeros[4] = {};
        gpu::FillTextureConstants(*state, no_targets, no_targets, ones, zeros, draw);
        const float (&no_constants)[192][4] = state->vertex_constants;
        gpu::testing::PixelResult result;
        const bool drawn = invalid.empty() &&
                           runner.RunPixel(vertex.words, pixel.words, no_constants, draw,
                                           textured ? &textures : nullptr, result);
        if (invalid.empty() && !drawn && !result.discarded) invalid = runner.error();
        if (!invalid.empty()) {
            for (char& c : invalid)
                if (c == '\n') c = ' ';
            std::printf("invalid %s\n", invalid.c_str());
        } else if (result.discarded) {
            std::printf("discarded\n");
        } else {
            std::printf("ok %.9g %.9g %.9g %.9g %.9g\n", double(result.colour[0]),
                        double(result.colour[1]), double(result.colour[2]),
                        double(result.colour[3]), double(result.depth));
        }
        std::fflush(stdout);
    }
    return 0;
}
