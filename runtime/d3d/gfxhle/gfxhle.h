#pragma once
// The Direct3D layer's live graphics state and the one lock that guards it.

#include <cstdint>
#include <mutex>

#include "core/x86/context.h"
#include "core/gpu/gpu_state.h"
#include "runtime/d3d/gfxhle/layer/layer_recursive_lock.h"

namespace d3d {

// The layer's single gpu::State, built as the default image when the program starts. Read and
// written only while Lock() is held.
gpu::State& State();

// The layer's lock, which its owner may take again: held by the replacements and the push-buffer
// walk, and by any code outside the layer that reads State().
RecursiveLock& Lock();

// The game writes graphics-chip commands into a push buffer and advances a put pointer (the
// guest word at 0x547540). The calls below first walk the push buffer up to that pointer, so
// that State() reflects every command the game has written (walker/walker.h).

// Walks the push buffer up to the put pointer, under the lock.
void FlushPending();

// Walks up to the put pointer, then applies the game's deferred-state flush with these flags
// (the converted game code calls it in place of its own flush).
void DeferredFlush(uint32_t flags);

// The frame-generation tag stamped on every draw: the two words of a 64-bit tag value and one
// byte.
struct DrawTag {
    uint32_t word0 = 0;
    uint32_t word1 = 0;
    uint8_t byte = 0;
};

// Sets the tag of the draws the walk reaches from now on and returns the previous one; draws
// written before the call keep the old tag.
DrawTag SetDrawTag(DrawTag tag);

// While hidden, the draws the walk reaches are dropped. Returns the previous setting; draws
// written before the call keep the old setting.
bool SetDrawHidden(bool hidden);

// Whether the level-of-detail trace is on (XBE_LOD_TRACE set, not empty, not starting with "0").
bool LodTrace();

// Called by the converted game code when it runs one of its push buffers: the level-of-detail
// trace notes the run with the guest caller chain found on the stack.
void LodTraceRun(X86Context& context, uint32_t address, uint32_t owner);

}  // namespace d3d
