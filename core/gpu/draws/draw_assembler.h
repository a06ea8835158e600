#pragma once
// A draw path's assembled draws, kept from one draw to the next. Draws mostly repeat the
// previous draw's geometry (a changed blend state, texture or shader does not move it): a draw
// that reads exactly what one of the last two assemblies read keeps that assembly. What it read is
// compared in full: the primitive, first vertex, count and tessellation, the index values, the
// sixteen stream words, the layout the streams are read through, the guest base, and in guest
// memory the data word of every vertex-buffer header read and the committed pages under the
// headers and the streams. The vertex bytes themselves are not part of it: the assembly only
// points at them.

#include <cstdint>
#include <vector>

#include "core/gpu/draws/assemble.h"
#include "core/gpu/gpu_state.h"
#include "core/gpu/records/records.h"

namespace gpu {

class DrawAssembler {
public:
    // Assembles the draw, or keeps the assembly of one of the last two draws when it read the
    // same; false (cannot draw) as gpu::Assemble answers.
    bool Assemble(const State& state, uint32_t primitive, uint32_t first, uint32_t count,
                  const uint8_t* indices, bool tessellated);
    // The last Assemble's assembly, until the next Assemble.
    const Assembled& Result() const { return slots_[current_].assembled; }
    // Whether the last Assemble kept an earlier assembly.
    bool Reused() const { return reused_; }

private:
    // What the assembly read besides guest memory.
    struct Inputs {
        const uint8_t* base = nullptr;  // the guest space's host address
        uint32_t primitive = 0, first = 0, count = 0;
        uint32_t vertex_shader_handle = 0;
        bool tessellated = false, indexed = false, program_layout = false;
        Stream streams[16];
    };
    // One kept assembly with what it read. Draws often take turns between two layouts (a
    // shader change), so two are kept.
    struct Slot {
        Assembled assembled;
        bool valid = false;  // assembled holds a successful assembly of inputs
        Inputs inputs;
        // The 16-bit indices of an indexed draw, copied before assembling from the copy: what
        // is compared is what was assembled, whoever writes the caller's indices meanwhile.
        std::vector<uint8_t> index_bytes;
        VertexAttribute layout_attributes[16];  // a program's declared layout, when it had one
        uint32_t layout_strides[16] = {};
        HeaderReads headers;  // the headers the assembly read and the data address each named
    };
    static bool SameInputs(const Slot& slot, const State& state, uint32_t primitive,
                           uint32_t first, uint32_t count, const uint8_t* indices,
                           bool tessellated);
    static bool SameGuestMemory(const Slot& slot);
    static void Keep(Slot& slot, const State& state, uint32_t primitive, uint32_t first,
                     uint32_t count, const uint8_t* indices, bool tessellated);

    Slot slots_[2];
    uint32_t current_ = 0;  // the slot of the last Assemble
    bool reused_ = false;
};

}  // namespace gpu
