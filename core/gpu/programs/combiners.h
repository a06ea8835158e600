#pragma once
// The chip's pixel stage as HLSL: the texture-stage modes (projective, cube, pass-through,
// clip plane, bump-environment, dependent and dot-product modes) and the register combiners:
// up to eight general stages, each an RGB and an alpha portion computing A x B and C x D (or
// their dot products), their sum or a mux by spare 0's alpha, scaled and biased into the
// output registers; then the final combiner A x B + (1 - A) x C + D with alpha G, over the
// E x F product and the spare 0 + secondary sum. Semantics are those of the chip family's
// register-combiner and texture-shader extensions (NV_register_combiners,
// NV_register_combiners2, NV_texture_shader).
//
// The state comes from the chip's combiner method registers (the game's pixel-shader
// definition is copied into them, or the push buffer set them itself).

#include <cstdint>
#include <string>

#include "core/gpu/gpu_state.h"

namespace gpu::rc {

struct Registers {
    uint32_t alpha_in[8] = {};   // per stage: inputs A, B, C, D (bytes 3 to 0)
    uint32_t alpha_out[8] = {};
    uint32_t colour_in[8] = {};
    uint32_t colour_out[8] = {};
    uint32_t final0 = 0;         // final inputs A, B, C, D
    uint32_t final1 = 0;         // final inputs E, F, G (bytes 3 to 1), flags
    uint32_t control = 0;        // stage count (bits 0-7), mux bit (8), per-stage factors (12, 16)
    uint32_t stages = 0;         // texture-stage modes, 5 bits per stage
    uint32_t dot_mapping = 0;    // input mapping of dot-product stages, 4 bits per stage 1-3
    uint32_t other_input = 0;    // the stage that stages 2 and 3 read (bits 16, 20-21)
    uint32_t clip_mode = 0;      // clip-plane comparisons, 4 bits per stage
};
static_assert(sizeof(Registers) == 4 * 39);

// Method registers of the combiner state.
void Read(const State& state, Registers& registers);

// Texture-stage modes.
enum StageMode : uint32_t {
    kNone = 0, kProject2d, kProject3d, kCube, kPassThrough, kClipPlane, kBump, kBumpLuminance,
    kBrdf, kDotSt, kDotZw, kDotReflectDiffuse, kDotReflectSpecular, kDotStr3d, kDotStrCube,
    kDependentAr, kDependentGb, kDotProduct, kDotReflectSpecularConstant
};
uint32_t ModeOf(const Registers& registers, int stage);

// The stages that sample a texture under these modes (bit s).
uint32_t SampledStages(const Registers& registers);

// Whether a stage replaces the pixel's depth (the dot-product depth mode, stages 1-3).
bool ReplacesDepth(const Registers& registers);

// The HLSL that samples the stages (into tex0-tex3) and runs the combiners (leaving the
// colour in r0, and the depth in oDepth where a stage replaces it), for the pixel shader
// frame. kinds: the texture kind of each stage. Every field is bounded: stage counts past 8
// run 8 stages, undefined register numbers read zero.
std::string Body(const Registers& registers, const uint8_t (&kinds)[4]);

}  // namespace gpu::rc
