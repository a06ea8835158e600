#include "core/gpu/hlsl/hlsl_pixel.h"

#include <cstring>

#include "core/gpu/hlsl/hlsl_skeleton.h"
#include "core/gpu/records/methods.h"

namespace gpu {

void MakeFixedPixelKey(const State& state, const uint8_t (&kinds)[4], PixelKey& key) {
    ZeroKey(key);
    FixedPixel pixel;
    for (int s = 0; s < 4; ++s) {
        if (state.textures[s] != 0) pixel.sampled |= uint8_t(1u << s);
        pixel.kinds[s] = kinds[s];
    }
    pixel.alpha_test = method::Read(state, method::kAlphaTestEnable) != 0;
    pixel.fog = state.fog_enable != 0;
    pixel.two_sided = method::Read(state, method::kTwoSideLightEnable) != 0;
    std::memcpy(key.description, &pixel, sizeof pixel);
}

void MakePixelKey(const State& state, const uint8_t (&kinds)[4], PixelKey& key) {
    if (!state.pixel_shader) {
        MakeFixedPixelKey(state, kinds, key);
        return;
    }
    ZeroKey(key);
    CombinerPixel pixel;
    for (int s = 0; s < 4; ++s) pixel.kinds[s] = kinds[s];
    pixel.alpha_test = method::Read(state, method::kAlphaTestEnable) != 0;
    pixel.fog = state.fog_enable != 0;
    pixel.two_sided = method::Read(state, method::kTwoSideLightEnable) != 0;
    rc::Read(state, pixel.registers);
    std::memcpy(key.description, &pixel, sizeof pixel);
}

namespace {

std::string CombinerHlsl(const PixelKey& key) {
    CombinerPixel pixel;
    std::memcpy(&pixel, key.description, sizeof pixel);
    PixelFrame frame;
    frame.sampled = rc::SampledStages(pixel.registers);
    frame.sample = false;
    for (int s = 0; s < 4; ++s) frame.kinds[s] = pixel.kinds[s];
    frame.two_sided = pixel.two_sided != 0;
    frame.alpha_test = pixel.alpha_test != 0;
    // The final combiner does its own fog; without one, the frame fogs the result.
    frame.fog = pixel.fog != 0 && pixel.registers.final0 == 0 && pixel.registers.final1 == 0;
    frame.depth_replace = rc::ReplacesDepth(pixel.registers);
    frame.depth_threshold = key.depth_threshold;
    return PixelShaderText(frame, rc::Body(pixel.registers, pixel.kinds), key.shading_row);
}

}  // namespace

std::string PixelHlsl(const PixelKey& key) {
    if (key.description[0] == 1) return CombinerHlsl(key);
    FixedPixel pixel;
    std::memcpy(&pixel, key.description, sizeof pixel);
    PixelFrame frame;
    frame.sampled = pixel.sampled & 1u;  // only stage 0 takes part in the fixed stages
    for (int s = 0; s < 4; ++s) frame.kinds[s] = pixel.kinds[s];
    frame.two_sided = pixel.two_sided != 0;
    frame.alpha_test = pixel.alpha_test != 0;
    frame.fog = pixel.fog != 0;
    frame.depth_threshold = key.depth_threshold;
    std::string combiner = (frame.sampled & 1) ? "        r0 = tex0 * v0;\n" : "        r0 = v0;\n";
    if (pixel.specular) combiner += "        r0.rgb = saturate(r0.rgb + v1.rgb);\n";
    return PixelShaderText(frame, combiner, key.shading_row);
}

}  // namespace gpu
