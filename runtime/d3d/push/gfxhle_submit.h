#pragma once
// Inside the Direct3D layer: what draw submission keeps per frame, and the level-of-detail
// trace it feeds. Guarded by d3d::Lock.

#include <cstdint>
#include <string>
#include <vector>

#include "core/gpu/draws/tag_table.h"

namespace d3d {

// How often each tag key was drawn this frame.
extern gpu::interp::TagTable g_tag_turns;

// The chip program store from the start slot: its instruction words and their hash, collected
// again only after an upload or a new start. Empty when the start is past the store.
struct ChipProgram {
    std::vector<uint32_t> words;  // 4 per instruction
    uint64_t hash = 0;
};
const ChipProgram& CollectChipProgram();

// The level-of-detail trace (XBE_LOD_TRACE set, not empty and not starting with "0"; read once).
bool LodTrace();
// Records one draw of the current state in the trace's current frame.
void LodDraw(uint32_t prim, uint32_t count);
// Records a push-buffer run of the game in the trace's current frame (address: physical |
// 0x80000000; from: the caller chain).
void LodRun(uint32_t address, uint32_t owner, const std::string& from);
// Compares the frame with the one before, logs the differences and starts the next frame.
void LodEndFrame();

// The end of a frame for draw submission: the trace's comparison and the per-frame tag counts
// emptied. Called by Swap after its walk.
void EndFrameDraws();

}  // namespace d3d
