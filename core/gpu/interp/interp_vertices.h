#pragma once
// Where a draw's vertex positions lie in guest memory and which vertices it reads: what frame
// interpolation keeps of a draw and what it copies when it moves one. Every read is checked
// against committed guest memory first.

#include <cstdint>

#include "core/gpu/interp/interp_frame.h"
#include "core/gpu/gpu_state.h"

namespace gpu::interp {

// The position attribute (attribute 0) of a draw: a float attribute of 1 to 4 components.
struct PositionSource {
    uint32_t stream = 0;      // the state's vertex stream that holds it
    uint32_t data = 0;        // guest address of vertex 0 of that stream
    uint32_t stride = 0;
    uint32_t offset = 0;      // of the position within a vertex
    uint32_t components = 0;  // 1 to 4
};

// The vertices a draw reads: vertex numbers lowest to lowest + span - 1.
struct VertexRange {
    uint32_t lowest = 0;
    uint32_t span = 0;
    uint32_t lowest_index = 0;  // an indexed draw's smallest index (lowest minus base vertex)
};

Kind KindOf(const State& state);

// False when the draw has no float position in a stream with vertex data.
bool FindPositions(const State& state, PositionSource& out);

// False for an empty draw, or one whose vertex numbers pass 32 bits or span more than most.
// Indices (host memory) are 16-bit; the state's base vertex is added to them.
bool DrawRange(const State& state, uint32_t first, uint32_t count, const uint8_t* indices,
               uint32_t most, VertexRange& out);

// The bytes [address, address + length) of the stream that the range covers, when all of them
// lie in committed guest memory.
bool StreamBytes(const PositionSource& source, const VertexRange& range, uint32_t& address,
                 uint32_t& length);

// Reads span positions as x, y, z, w (missing components 0, w 1) into out; false when any
// lies outside committed guest memory.
bool ReadPositions(const PositionSource& source, const VertexRange& range, float* out);

}  // namespace gpu::interp
