#include "core/gpu/hlsl/hlsl_pixel.h"

#include <cstddef>
#include <cstring>

#include "core/gpu/hlsl/hlsl_skeleton.h"
#include "core/gpu/records/methods.h"

namespace gpu {

// Both makers clear the key once and write only the leading fields of its description: the
// rest of it is reserved and stays zero. Building a whole description aside and copying it in
// would pass over the key's bytes three more times on every changed draw.
void MakeFixedPixelKey(const State& state, const uint8_t (&kinds)[4], PixelKey& key) {
    ZeroKey(key);
    uint8_t* const d = key.description;
    uint8_t sampled = 0;
    for (int s = 0; s < 4; ++s) {
        if (state.textures[s] != 0) sampled |= uint8_t(1u << s);
        d[offsetof(FixedPixel, kinds) + s] = kinds[s];
    }
    d[offsetof(FixedPixel, kind)] = 0;
    d[offsetof(FixedPixel, sampled)] = sampled;
    d[offsetof(FixedPixel, alpha_test)] = method::Read(state, method::kAlphaTestEnable) != 0;
    d[offsetof(FixedPixel, fog)] = state.fog_enable != 0;
    d[offsetof(FixedPixel, two_sided)] = method::Read(state, method::kTwoSideLightEnable) != 0;
}

void MakePixelKey(const State& state, const uint8_t (&kinds)[4], PixelKey& key) {
    if (!state.pixel_shader) {
        MakeFixedPixelKey(state, kinds, key);
        return;
    }
    ZeroKey(key);
    uint8_t* const d = key.description;
    d[offsetof(CombinerPixel, kind)] = 1;
    for (int s = 0; s < 4; ++s) d[offsetof(CombinerPixel, kinds) + s] = kinds[s];
    d[offsetof(CombinerPixel, alpha_test)] = method::Read(state, method::kAlphaTestEnable) != 0;
    d[offsetof(CombinerPixel, fog)] = state.fog_enable != 0;
    d[offsetof(CombinerPixel, two_sided)] = method::Read(state, method::kTwoSideLightEnable) != 0;
    rc::Registers registers;
    rc::Read(state, registers);
    std::memcpy(d + offsetof(CombinerPixel, registers), &registers, sizeof registers);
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
