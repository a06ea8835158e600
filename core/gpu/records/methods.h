#pragma once
// Method numbers of the chip's 3D class that the gpu core reads from gpu::State::methods, as
// the publicly documented register map of this chip family gives them. They are the core's own
// assumptions: every number the core reads is named here and nowhere else. Values written to
// them are the OpenGL enumerants the chip takes (compare functions 0x200-0x207, blend factors,
// stencil operations, GL_CW/GL_CCW, GL_FRONT/GL_BACK, polygon modes).

#include <cstdint>

#include "core/gpu/gpu_state.h"

namespace gpu::method {

constexpr uint32_t kFogColour = 0x2A8;  // 0xAARRGGBB
constexpr uint32_t kAlphaTestEnable = 0x300;
constexpr uint32_t kLightingEnable = 0x314;
constexpr uint32_t kBlendEnable = 0x304;
constexpr uint32_t kCullEnable = 0x308;
constexpr uint32_t kDepthTestEnable = 0x30C;
constexpr uint32_t kStencilTestEnable = 0x32C;
constexpr uint32_t kOffsetPointEnable = 0x330;
constexpr uint32_t kOffsetLineEnable = 0x334;
constexpr uint32_t kOffsetFillEnable = 0x338;
constexpr uint32_t kAlphaFunction = 0x33C;
constexpr uint32_t kAlphaReference = 0x340;
constexpr uint32_t kBlendSource = 0x344;
constexpr uint32_t kBlendDestination = 0x348;
constexpr uint32_t kBlendColour = 0x34C;
constexpr uint32_t kBlendEquation = 0x350;
constexpr uint32_t kDepthFunction = 0x354;
constexpr uint32_t kColourMask = 0x358;  // bytes: alpha 3, red 2, green 1, blue 0
constexpr uint32_t kDepthWriteEnable = 0x35C;
constexpr uint32_t kStencilWriteMask = 0x360;
constexpr uint32_t kStencilFunction = 0x364;
constexpr uint32_t kStencilReference = 0x368;
constexpr uint32_t kStencilCompareMask = 0x36C;
constexpr uint32_t kStencilFail = 0x370;
constexpr uint32_t kStencilDepthFail = 0x374;
constexpr uint32_t kStencilPass = 0x378;
constexpr uint32_t kOffsetFactor = 0x384;  // float
constexpr uint32_t kOffsetUnits = 0x388;   // float
constexpr uint32_t kFrontPolygonMode = 0x38C;
constexpr uint32_t kCullFace = 0x39C;
constexpr uint32_t kFrontFace = 0x3A0;
constexpr uint32_t kCombinerAlphaInputs = 0x260;   // 8 stages
constexpr uint32_t kFinalCombiner0 = 0x288;        // inputs A, B, C, D
constexpr uint32_t kFinalCombiner1 = 0x28C;        // inputs E, F, G, flags
constexpr uint32_t kCombinerAlphaOutputs = 0xAA0;  // 8 stages
constexpr uint32_t kCombinerColourInputs = 0xAC0;  // 8 stages
constexpr uint32_t kTwoSideLightEnable = 0x17C4;
constexpr uint32_t kClipPlaneMode = 0x17F8;
constexpr uint32_t kCombinerColourOutputs = 0x1E40;  // 8 stages
constexpr uint32_t kCombinerControl = 0x1E60;
constexpr uint32_t kShaderStages = 0x1E70;
constexpr uint32_t kDotMapping = 0x1E74;
constexpr uint32_t kOtherStageInput = 0x1E78;
constexpr uint32_t kCombinerFactor0 = 0xA60;  // 8 stages, 0xAARRGGBB
constexpr uint32_t kCombinerFactor1 = 0xA80;
constexpr uint32_t kBumpMatrix = 0x1B28;       // stage 0's 00, 01, 10, 11 (floats)
constexpr uint32_t kBumpScale = 0x1B38;
constexpr uint32_t kBumpOffset = 0x1B3C;
constexpr uint32_t kTextureStride = 0x40;      // between the texture methods of two stages
constexpr uint32_t kFinalFactor0 = 0x1E20;
constexpr uint32_t kFinalFactor1 = 0x1E24;
constexpr uint32_t kPointSize = 0x43C;  // unsigned, 3 fraction bits (units of 1/8 pixel)

// Enumerant values the core tests for.
constexpr uint32_t kCullFront = 0x404;
constexpr uint32_t kCounterClockwise = 0x901;

// The word of a method register.
inline uint32_t Read(const State& state, uint32_t method) { return state.methods[method / 4]; }

}  // namespace gpu::method
