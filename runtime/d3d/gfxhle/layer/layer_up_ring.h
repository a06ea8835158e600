#pragma once
// Inside the Direct3D layer: the up ring, where vertices that are not in guest memory are
// copied before they are drawn. Guarded by d3d::Lock.

#include <cstdint>

namespace d3d {

// 4 MiB in two halves, each draw taking one block of at most 2 MiB. The draw collections of a
// begin/end pair hold at most one block's worth each.
constexpr uint32_t kUpRingSize = 0x400000;
constexpr uint32_t kUpBlockMax = 0x200000;

// Set while DrawUp's draw is submitted.
extern bool g_lod_up;

// The vertex count of the whole primitives among count vertices.
uint32_t WholePrimitives(uint32_t prim, uint32_t count);
// Vertices in host memory: copied into the up ring and drawn as stream 0.
void DrawUp(uint32_t prim, uint32_t count, const void* data, uint32_t stride);

}  // namespace d3d
