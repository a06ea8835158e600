#pragma once
// Inside the Direct3D layer: the game's deferred states, which it keeps in its own arrays and
// hands to the chip only when it flushes, and the pixel shader the flush looks at. Guarded by
// d3d::Lock.

#include <cstdint>
#include <memory>

#include "core/gpu/records/records.h"

namespace d3d {

// The game's own state arrays at fixed guest addresses.
constexpr uint32_t kRenderStates = 0x5499F8;  // u32 per render state, by state number
constexpr uint32_t kStageStates = 0x547330;   // u32 per texture stage (128 bytes) and state

// The current pixel shader handle (0: none) and whether its definition has a final combiner;
// kept by the pixel shader replacements, read by ApplyFlush.
extern uint32_t g_ps_handle;
extern bool g_ps_final;

// Copies the game's deferred render states and texture-stage states into the state.
void SyncDeferred();
// The game's deferred-state flush: fog and specular (0x2000), the push buffer's specular
// enable forgotten (0x1000), the raw-combiner marker dropped (0x800).
void ApplyFlush(uint32_t flags);

// The raw-combiner marker: a pixel shader meaning "the combiner registers in methods describe
// the pixel stage".
const std::shared_ptr<gpu::PixelShader>& RawCombiner();

}  // namespace d3d
