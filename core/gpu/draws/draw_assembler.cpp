// The previous draw's assembly, kept while everything it was made from holds.
#include "core/gpu/draws/draw_assembler.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/gpu/draws/vertex_input.h"
#include "core/gpu/records/differ_bytes.h"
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
    // The last draw's slot first, then the other.
    for (const uint32_t at : {current_, current_ ^ 1u}) {
        const Slot& slot = slots_[at];
        if (slot.valid && SameInputs(slot, state, primitive, first, count, indices, tessellated) &&
            SameGuestMemory(slot)) {
            current_ = at;
            reused_ = true;
            return true;
        }
    }
    reused_ = false;
    // The other slot is assembled into: the last draw's stays for a draw taking turns with it.
    current_ ^= 1u;
    Slot& slot = slots_[current_];
    if (indices != nullptr) {
        slot.index_bytes.assign(indices, indices + size_t(count) * 2);
        indices = slot.index_bytes.data();
    }
    slot.valid = gpu::Assemble(state, primitive, first, count, indices, slot.assembled,
                               tessellated, &slot.headers);
    if (slot.valid) Keep(slot, state, primitive, first, count, indices, tessellated);
    return slot.valid;
}

bool DrawAssembler::SameInputs(const Slot& slot, const State& state, uint32_t primitive,
                               uint32_t first, uint32_t count, const uint8_t* indices,
                               bool tessellated) {
    const Inputs& k = slot.inputs;
    if (k.base != kernel::g_base || k.primitive != primitive || k.first != first ||
        k.count != count || k.tessellated != tessellated || k.indexed != (indices != nullptr) ||
        k.vertex_shader_handle != state.vertex_shader_handle ||
        DifferBytes<sizeof k.streams>(reinterpret_cast<const uint8_t*>(k.streams),
                                      reinterpret_cast<const uint8_t*>(state.streams)))
        return false;
    // A program's layout may be changed in place: its contents are compared. An FVF code's
    // layout follows from the code alone.
    const VertexShader* program = ProgramLayout(state);
    if ((program != nullptr) != k.program_layout) return false;
    if (program != nullptr &&
        (!SameLayout(program->attributes, slot.layout_attributes) ||
         std::memcmp(program->strides, slot.layout_strides, sizeof slot.layout_strides) != 0))
        return false;
    return indices == nullptr ||
           std::memcmp(indices, slot.index_bytes.data(), size_t(count) * 2) == 0;
}

bool DrawAssembler::SameGuestMemory(const Slot& slot) {
    // Each header read still names the same vertex data from committed memory, and the streams'
    // pages are all still committed.
    for (uint32_t left = slot.headers.streams; left != 0; left &= left - 1) {
        const uint32_t s = uint32_t(__builtin_ctz(left));
        if (VertexBufferAddress(slot.inputs.streams[s].header) != slot.headers.data[s])
            return false;
    }
    const Assembled& a = slot.assembled;
    for (uint32_t s = 0; s < a.stream_count; ++s) {
        const AssembledStream& stream = a.streams[s];
        if (!mem::IsCommitted(uint32_t(stream.data - kernel::g_base), stream.length)) return false;
    }
    return true;
}

void DrawAssembler::Keep(Slot& slot, const State& state, uint32_t primitive, uint32_t first,
                         uint32_t count, const uint8_t* indices, bool tessellated) {
    Inputs& k = slot.inputs;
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
                  std::begin(slot.layout_attributes));
        std::memcpy(slot.layout_strides, program->strides, sizeof slot.layout_strides);
    }
}

}  // namespace gpu
