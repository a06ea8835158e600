#pragma once
// Inside the Direct3D layer: draw submission, where every draw of the layer ends, and what it
// keeps per frame. Guarded by d3d::Lock unless stated.

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/gpu/backend.h"
#include "core/gpu/draws/tag_table.h"
#include "runtime/d3d/gfxhle/gfxhle.h"

namespace d3d {

extern gpu::Backend* g_backend;  // null before the device exists
extern DrawTag g_tag;
// Draws are dropped while set. SetDrawHidden stores it without the lock when nothing is left to
// walk, while a walk on another thread may be reading it.
extern std::atomic<bool> g_hidden;

// How often each tag key was drawn this frame.
extern gpu::interp::TagTable g_tag_turns;

// One draw with the current state (indices: host pointer of count 16-bit indices, or null).
void BackendDraw(uint32_t prim, uint32_t first, uint32_t count, const uint16_t* indices);

// The chip program store from the start slot: its instruction words and their hash, collected
// again only after an upload or a new start. Empty when the start is past the store.
struct ChipProgram {
    std::vector<uint32_t> words;  // 4 per instruction
    uint64_t hash = 0;
};
const ChipProgram& CollectChipProgram();

// The end of a frame for draw submission: the trace's comparison and the per-frame tag counts
// emptied. Called by Swap after its walk.
void EndFrameDraws();

}  // namespace d3d
