// The previous draw's assembly, kept while everything it was made from holds.
#include "core/gpu/draws/draw_assembler.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/gpu/draws/vertex_input.h"
#include "core/kernel/guest.h"
#include "core/mem/mem.h"

namespace gpu {

namespace {

bool SameLayout(const VertexAttribute (&a)[16], const VertexAttribute (&b)[16]) {
    for (int i = 0; i < 16; ++i) {
        if (a[i].stream != b[i].stream || a[i].offset != b[i].offset || a[i].format != b[i].format)
            return false;
    }
    return true;
}

// The layout the streams are read through when it is a program's (bit 0 of the handle).
const VertexShader* ProgramLayout(const State& state) {
    return (state.vertex_shader_handle & 1) ? state.vertex_shader.get() : nullptr;
}

}  // namespace

bool DrawAssembler::Assemble(const State& state, uint32_t primitive, uint32_t first,
                             uint32_t count, const uint8_t* indices, bool tessellated) {
    reused_ = valid_ && SameInputs(state, primitive, first, count, indices, tessellated) &&
              SameGuestMemory();
    if (reused_) return true;
    if (indices != nullptr) {
        index_bytes_.assign(indices, indices + size_t(count) * 2);
        indices = index_bytes_.data();
    }
    valid_ = gpu::Assemble(state, primitive, first, count, indices, assembled_, tessellated,
                           &headers_);
    if (valid_) Keep(state, primitive, first, count, indices, tessellated);
    return valid_;
}

bool DrawAssembler::SameInputs(const State& state, uint32_t primitive, uint32_t first,
                               uint32_t count, const uint8_t* indices, bool tessellated) const {
    const Inputs& k = inputs_;
    if (k.base != kernel::g_base || k.primitive != primitive || k.first != first ||
        k.count != count || k.tessellated != tessellated || k.indexed != (indices != nullptr) ||
        k.vertex_shader_handle != state.vertex_shader_handle ||
        std::memcmp(k.streams, state.streams, sizeof k.streams) != 0)
        return false;
    // A program's layout may be changed in place: its contents are compared. An FVF code's
    // layout follows from the code alone.
    const VertexShader* program = ProgramLayout(state);
    if ((program != nullptr) != k.program_layout) return false;
    if (program != nullptr &&
        (!SameLayout(program->attributes, layout_attributes_) ||
         std::memcmp(program->strides, layout_strides_, sizeof layout_strides_) != 0))
        return false;
    return indices == nullptr ||
           std::memcmp(indices, index_bytes_.data(), size_t(count) * 2) == 0;
}

bool DrawAssembler::SameGuestMemory() const {
    // Each header read still names the same vertex data from committed memory, and the streams'
    // pages are all still committed.
    for (uint32_t left = headers_.streams; left != 0; left &= left - 1) {
        const uint32_t s = uint32_t(__builtin_ctz(left));
        if (VertexBufferAddress(inputs_.streams[s].header) != headers_.data[s]) return false;
    }
    for (uint32_t s = 0; s < assembled_.stream_count; ++s) {
        const AssembledStream& stream = assembled_.streams[s];
        if (!mem::IsCommitted(uint32_t(stream.data - kernel::g_base), stream.length)) return false;
    }
    return true;
}

void DrawAssembler::Keep(const State& state, uint32_t primitive, uint32_t first, uint32_t count,
                         const uint8_t* indices, bool tessellated) {
    Inputs& k = inputs_;
    k.base = kernel::g_base;
    k.primitive = primitive;
    k.first = first;
    k.count = count;
    k.tessellated = tessellated;
    k.indexed = indices != nullptr;
    k.vertex_shader_handle = state.vertex_shader_handle;
    std::memcpy(k.streams, state.streams, sizeof k.streams);
    const VertexShader* program = ProgramLayout(state);
    k.program_layout = program != nullptr;
    if (program != nullptr) {
        std::copy(std::begin(program->attributes), std::end(program->attributes),
                  std::begin(layout_attributes_));
        std::memcpy(layout_strides_, program->strides, sizeof layout_strides_);
    }
}

}  // namespace gpu
