#pragma once
// Vertex inputs: the fixed-function vertex formats (FVF codes) and what a draw reads of its
// vertex streams.

#include <cstdint>

#include "core/gpu/records/records.h"
#include "core/gpu/gpu_state.h"

namespace gpu {

// FVF bits the core reads.
constexpr uint32_t kFvfPositionMask = 0x00E;
constexpr uint32_t kFvfXyz = 0x002;
constexpr uint32_t kFvfXyzrhw = 0x004;
constexpr uint32_t kFvfNormal = 0x010;
constexpr uint32_t kFvfDiffuse = 0x040;
constexpr uint32_t kFvfSpecular = 0x080;
constexpr uint32_t kFvfTexCountShift = 8;

// Fills layout with the vertex inputs of the FVF code in stream 0 (position attribute 0,
// blend weights 1, normal 2, diffuse 3, specular 4, texture coordinates 9 on) and returns the
// vertex size in bytes; 0 when the code describes no vertex.
uint32_t FvfInputs(uint32_t fvf, VertexShader& layout);

// The draw's vertex layout: its program's declaration when the handle names a program (bit 0
// set), else the layout of its FVF code; null when neither describes one. FVF codes' layouts
// are kept per thread for the last two codes asked (draws mostly repeat one, or take turns
// between two), so the pointer holds until this thread's next call.
const VertexShader* InputLayout(const State& state);

// Bit s set when the draw reads vertex stream s: the streams named by the attributes of the
// state's vertex shader (or of the layout made for its FVF code), and those of the chip's own
// vertex arrays. 0 when nothing describes the vertices.
uint32_t StreamsRead(const State& state);

// The guest address of the vertex data a vertex-buffer header names (its data word is a
// physical address); 0 for a zero header or one outside committed memory.
uint32_t VertexBufferAddress(uint32_t header);

}  // namespace gpu
