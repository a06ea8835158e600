#pragma once
// What a frame capture writes about one draw in frame.txt: the draw's line, the vertices it
// starts with, the vertex constants that changed, and the values its vertex inputs hold for
// them.

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/gpu/programs/keys.h"
#include "core/gpu/records/records.h"
#include "core/gpu/gpu_state.h"

namespace gpu {

// Vertices of a draw whose numbers and input values a captured draw shows.
constexpr uint32_t kCapturedVertices = 2;

// Starts the draw's line, without its end: "%04u draw rt %08X ds %08X primitive %u count %u
// vs %08X pipeline %016llX" (command number, the colour surface's guest address or 0, depth,
// primitive type, vertex count, vertex shader handle or FVF code, pipeline key hash).
void CaptureDrawLine(FILE* file, uint32_t n, uint32_t depth, const State& state,
                     uint32_t primitive, uint32_t count, const PsoKey& key);

// " | streams %X vertices" followed by the numbers of the draw's first `shown` vertices (taken
// from the 16-bit indices when it has them) and " indexed" for an indexed draw: the streams
// read and where the draw starts in them. The caller passes at most the draw's count.
std::string DescribeInputs(const State& state, uint32_t first, const uint8_t* indices,
                           uint32_t shown);

// The vertex constants that differ from those last written (kept), each as " | c%u %g %g %g %g";
// kept takes the written values.
void CaptureConstantChanges(FILE* file, const State& state,
                            std::array<std::array<float, 4>, 192>& kept);

// One continuation line per vertex attribute the assembled draw reads, "\n     in%u stream %u
// offset %u format %u:" (attribute, assembled stream, byte offset, DXGI format), then for
// each of its first `shown` vertices " (" the components as the pipeline reads them ")", or
// " -" for a vertex whose bytes lie outside the stream. The line is left open.
void CaptureInputs(FILE* file, const Assembled& assembled, uint32_t shown);

}  // namespace gpu
