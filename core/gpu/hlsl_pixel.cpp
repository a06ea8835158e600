/*
 * Packs fixed-function pixel state into a pixel key and turns such a key back into pixel HLSL; the
 * key's description bytes hold a FixedPixel copied in and out with memcpy.
 */
#include "core/gpu/hlsl_pixel.h"

#include <cstring>

#include "core/gpu/hlsl_skeleton.h"
#include "core/gpu/methods.h"

namespace gpu {

// The key is zeroed first so bytes beyond the FixedPixel compare equal between keys. Bit s of
// sampled marks a bound texture: textures in stages 0 and 2 give 0b101.
void MakeFixedPixelKey(const State& state, const uint8_t (&kinds)[4], PixelKey& key) {
    ZeroKey(key);
    FixedPixel pixel;
    for (int s = 0; s < 4; ++s) {
        if (state.textures[s] != 0) pixel.sampled |= uint8_t(1u << s);
        pixel.kinds[s] = kinds[s];
    }
    pixel.alpha_test = method::Read(state, method::kAlphaTestEnable) != 0;
    pixel.fog = state.fog_enable != 0;
    std::memcpy(key.description, &pixel, sizeof pixel);
}

std::string PixelHlsl(const PixelKey& key) {
    FixedPixel pixel;
    std::memcpy(&pixel, key.description, sizeof pixel);
    PixelFrame frame;
    frame.sampled = pixel.sampled & 1u;  // only stage 0 takes part in the fixed stages
    for (int s = 0; s < 4; ++s) frame.kinds[s] = pixel.kinds[s];
    frame.two_sided = pixel.two_sided != 0;
    frame.alpha_test = pixel.alpha_test != 0;
    frame.fog = pixel.fog != 0;
    // With stage 0 sampled the colour is texture times diffuse, else diffuse alone; specular, when
    // flagged, is added and clamped to 1.
    std::string combiner = (frame.sampled & 1) ? "        r0 = tex0 * v0;\n" : "        r0 = v0;\n";
    if (pixel.specular) combiner += "        r0.rgb = saturate(r0.rgb + v1.rgb);\n";
    return PixelShaderText(frame, combiner, key.shading_row);
}

}  // namespace gpu
