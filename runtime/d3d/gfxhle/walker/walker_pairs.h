#pragma once
// Inside the Direct3D layer: the draw collection of a begin/end pair (index ranges, inline
// indices, inline vertex arrays and immediate vertices) and the draws it becomes. Guarded by
// d3d::Lock.

#include <cstdint>
#include <vector>

namespace d3d {

// The draw collection of the open begin/end pair (g_im_prim 0: none open).
extern uint32_t g_im_prim;
extern uint32_t g_im_mask;                 // bit a: immediate attribute a was written
extern float g_im_attr[16][4];             // the current immediate vertex
extern std::vector<float> g_im_vertices;   // complete immediate vertices, 64 floats each
extern std::vector<uint32_t> g_im_raw;     // words of an inline vertex array
extern std::vector<uint16_t> g_im_indices; // inline indices
struct Range {
    uint32_t first;
    uint32_t count;
};
extern std::vector<Range> g_im_ranges;
// A collection of the open pair outgrew one up-ring block: its draw is dropped.
extern bool g_im_overflow;
// While an end is handled: the guest address of the end command when it lies outside the
// main region, else 0.
extern uint32_t g_draw_at;

// Opens a begin/end pair of the primitive with empty collections.
void BeginPair(uint32_t prim);
// Draws of the begin/end pair: the end of a pair (method 0x17FC with 0), and the draw of the
// collected immediate vertices.
void EndPair();
void EndPrimitive();
// An inline vertex array of bytes (a multiple of 4) with the current vertex shader or FVF;
// false when the vertex size does not divide the bytes and nothing was drawn.
bool DrawInlineArray(uint32_t prim, const uint32_t* words, uint32_t bytes);
// The current vertex size: stream 0's stride of the vertex shader, or the FVF's vertex size.
uint32_t VertexBytes();

}  // namespace d3d
