#pragma once
// Vertex layouts the walker makes for vertex data it copies itself (inline arrays, immediate
// vertices, raw 28-byte vertices). Each is made once per base shader and never changed again:
// recorded batches keep shared pointers to the layouts they drew with.

#include <cstdint>
#include <memory>

#include "core/gpu/records/records.h"

namespace d3d {

// Stream 0's stride: the layout's vertex size.
inline uint32_t LayoutStride(const gpu::VertexShader& layout) { return layout.strides[0]; }

// The vertex size of a fixed-function vertex format code.
uint32_t FvfBytes(uint32_t fvf);

// The shader's attributes packed in attribute order into stream 0.
std::shared_ptr<gpu::VertexShader> PackedLayout(const std::shared_ptr<gpu::VertexShader>& shader);

// Float4 attributes in stream 0, one for each bit of mask, with the base shader's program
// (base may be null: no program).
std::shared_ptr<gpu::VertexShader> ImmediateLayout(const std::shared_ptr<gpu::VertexShader>& base,
                                                   uint32_t mask);

// 28-byte vertices (a float4 position, a colour, a float2 texture coordinate) with the base
// shader's program.
std::shared_ptr<gpu::VertexShader> RawLayout(const std::shared_ptr<gpu::VertexShader>& base);

}  // namespace d3d
