#pragma once
// Inside the Direct3D layer: the push-buffer walker.
//
// Walk(end) reads the chip commands from where the last walk stopped (g_walk) up to end,
// following jumps, calls and returns, and hands every chip method to Method (walker_methods.h),
// which mirrors it into the live gpu::State. Everything here is guarded by d3d::Lock except
// g_walk, which SetDrawHidden reads without it.

#include <atomic>
#include <cstdint>

#include "runtime/d3d/gfxhle/gfxhle.h"

namespace d3d {

// The game's put pointer at a fixed guest address: the u32 it has written up to.
constexpr uint32_t kPutPointer = 0x547540;

// The walker's own state. g_walk == 0 means no push buffer is known yet (the device sets it).
extern std::atomic<uint32_t> g_walk;
extern uint32_t g_scratch_push;  // the main push region, where the game appends commands
extern uint32_t g_scratch_size;

// Which push buffer and caller the current draws come from (for the level-of-detail trace).
extern uint32_t g_lod_source;
extern uint32_t g_lod_caller;
extern uint32_t g_walked;

// Walks the push buffer from g_walk to end; afterwards g_walk == end unless the walk bailed out
// (no push buffer yet, end below g_walk, or end past the main region). Caller holds the lock.
void Walk(uint32_t end);
// The put pointer the game has written.
uint32_t PutPointer();

}  // namespace d3d
