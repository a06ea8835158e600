/*
 * Finds where a draw's positions lie in guest memory and reads them. FindPositions picks the
 * stream, offset, stride, component count and buffer address of attribute 0. DrawRange turns the
 * draw's first vertex, count and indices into its lowest vertex and span. StreamBytes bounds the
 * bytes those vertices cover, and ReadPositions widens each position to four floats. KindOf sorts
 * a draw into fixed-function, pre-transformed or program.
 */
#include "core/gpu/interp/interp_vertices.h"

#include <algorithm>
#include <cstring>

#include "core/gpu/draws/vertex_input.h"
#include "core/gpu/records/records.h"
#include "core/mem/mem.h"

namespace gpu::interp {

namespace {

// The most bytes one stream copy may cover: a stride the game set wrongly must not make us
// read or copy megabytes.
constexpr uint64_t kMostBytes = 1u << 20;
// The low four bits of a format give its type and the rest its component count. Example: 0x32 is
// type 2 with 3 components.
constexpr uint32_t kFloatType = 2;

bool FloatPosition(uint32_t format, uint32_t& components) {
    components = format >> 4;
    return (format & 0xF) == kFloatType && components >= 1 && components <= 4;
}

}  // namespace

Kind KindOf(const State& state) {
    // A program draw needs both the handle's low bit and a non-empty program. Any other handle is
    // judged by its position bits.
    if ((state.vertex_shader_handle & 1) && state.vertex_shader &&
        !state.vertex_shader->program.empty())
        return Kind::kProgram;
    return (state.vertex_shader_handle & kFvfPositionMask) == kFvfXyzrhw ? Kind::kScreen
                                                                         : Kind::kFixed;
}

bool FindPositions(const State& state, PositionSource& out) {
    out = {};
    const Stream& array = state.streams[0];
    uint32_t format = 0;
    // A zero stride on a stream falls back to the layout's stride for that stream.
    if (array.format != 0) {  // the chip's own vertex arrays: attribute 0 is stream 0
        out.stride = array.stride;
        format = array.format;
    } else {
        const VertexShader* layout = InputLayout(state);
        if (layout == nullptr) return false;
        const VertexAttribute& position = layout->attributes[0];
        if (position.stream < 0 || position.stream >= 16) return false;
        out.stream = uint32_t(position.stream);
        out.offset = position.offset;
        const uint32_t stride = state.streams[out.stream].stride;
        out.stride = stride != 0 ? stride : layout->strides[out.stream];
        format = position.format;
    }
    if (!FloatPosition(format, out.components) || out.stride == 0) return false;
    out.data = VertexBufferAddress(state.streams[out.stream].header);
    return out.data != 0;
}

// Example: first 10, count 3 gives lowest 10 and span 3. Indices {7, 3, 9} with base vertex 100
// give lowest_index 3, lowest 103 and span 7.
bool DrawRange(const State& state, uint32_t first, uint32_t count, const uint8_t* indices,
               uint32_t most, VertexRange& out) {
    out = {};
    if (count == 0) return false;
    uint64_t lowest = first, highest = uint64_t(first) + count - 1;
    if (indices != nullptr) {
        uint16_t low = 0xFFFF, high = 0;
        for (uint32_t i = 0; i < count; ++i) {
            uint16_t index;
            // Indices are 16-bit and copied byte-wise, so they need no alignment.
            std::memcpy(&index, indices + 2 * i, 2);
            low = std::min(low, index);
            high = std::max(high, index);
        }
        out.lowest_index = low;
        lowest = uint64_t(low) + state.base_vertex;
        highest = uint64_t(high) + state.base_vertex;
    }
    // A span above `most` rejects the draw, which is how callers cap what they read.
    if (highest > 0xFFFFFFFFu || highest - lowest + 1 > most) return false;
    out.lowest = uint32_t(lowest);
    out.span = uint32_t(highest - lowest + 1);
    return true;
}

bool StreamBytes(const PositionSource& source, const VertexRange& range, uint32_t& address,
                 uint32_t& length) {
    const uint64_t start = uint64_t(source.data) + uint64_t(range.lowest) * source.stride;
    // The last vertex reaches as far as the larger of a stride and the end of its position.
    // Example: stride 20, offset 0, 3 components and span 3 give 2*20 + 20 = 60 bytes.
    const uint64_t bytes = uint64_t(range.span - 1) * source.stride +
                           std::max<uint64_t>(source.stride, source.offset + 4 * source.components);
    // A span of 0 is rejected even though the byte count was already computed from it.
    if (range.span == 0 || bytes > kMostBytes || start + bytes > 0x100000000ull ||
        !mem::IsCommitted(uint32_t(start), uint32_t(bytes)))
        return false;
    address = uint32_t(start);
    length = uint32_t(bytes);
    return true;
}

bool ReadPositions(const PositionSource& source, const VertexRange& range, float* out) {
    uint32_t address, length;
    if (!StreamBytes(source, range, address, length)) return false;
    const uint8_t* at = mem::Base() + address + source.offset;
    for (uint32_t v = 0; v < range.span; ++v, at += source.stride, out += 4) {
        // Components a stream lacks default to 0, and w to 1. Example: a two-component position
        // reads as (x, y, 0, 1).
        out[0] = out[1] = out[2] = 0.0f;
        out[3] = 1.0f;
        std::memcpy(out, at, 4 * source.components);
    }
    return true;
}

}  // namespace gpu::interp
