#pragma once
// Assembly of a draw: the vertex attributes and streams it reads from guest memory, its
// primitive class and topology, and its indices (quads, quad strips, polygons and line loops
// become indexed lists, strips or fans the renderer can draw).

#include <cstdint>

#include "core/gpu/records/records.h"
#include "core/gpu/gpu_state.h"

namespace gpu {

// The chip's primitive numbers.
enum Primitive : uint32_t {
    kPoints = 1, kLines = 2, kLineLoop = 3, kLineStrip = 4, kTriangles = 5, kTriangleStrip = 6,
    kTriangleFan = 7, kQuads = 8, kQuadStrip = 9, kPolygon = 10,
};

// Fills `out` for count vertices from `first`, or for count 16-bit indices at `indices` (host
// memory). Attributes come from the chip's vertex arrays (state.streams[a] with a format) or
// from the vertex layout over the streams (the shader's, or the FVF code's); each distinct
// buffer and stride is one stream, and every stream covers the vertices the draw reads. False
// (cannot draw) for an unknown primitive, no position, an attribute type the renderer cannot
// take, or vertex data outside committed guest memory. tessellated: triangle lists become
// patches. headers, when given, gets the vertex-buffer headers the assembly read from guest
// memory.
struct HeaderReads {
    uint16_t streams = 0;    // bit s: stream s's header was read
    uint32_t data[16] = {};  // the guest address of the vertex data each named
};
bool Assemble(const State& state, uint32_t primitive, uint32_t first, uint32_t count,
              const uint8_t* indices, Assembled& out, bool tessellated,
              HeaderReads* headers = nullptr);

// Index i of an assembled indexed draw (16 or 32 bits wide); i must be below index_count.
uint32_t IndexAt(const Assembled& a, uint32_t i);

}  // namespace gpu
