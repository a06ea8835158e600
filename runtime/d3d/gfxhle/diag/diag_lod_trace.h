#pragma once
// Inside the Direct3D layer: the level-of-detail trace (XBE_LOD_TRACE set, not empty and not
// starting with "0"; read once: LodTrace in gfxhle.h), fed by draw submission. Guarded by
// d3d::Lock.

#include <cstdint>
#include <string>

namespace d3d {

// Records one draw of the current state in the trace's current frame.
void LodDraw(uint32_t prim, uint32_t count);
// Records a push-buffer run of the game in the trace's current frame (address: physical |
// 0x80000000; from: the caller chain).
void LodRun(uint32_t address, uint32_t owner, const std::string& from);
// Compares the frame with the one before, logs the differences and starts the next frame.
void LodEndFrame();

}  // namespace d3d
