#pragma once
// Inside the Direct3D layer: the walker's chip-method handlers and the chip state they keep
// beside gpu::State (the vertex program store, the push buffer's own specular enable). A value
// that changes sets its dirty bit, so the threaded backend sends small patches. Guarded by
// d3d::Lock.

#include <cstdint>

#include "core/gpu/gpu_state.h"

namespace d3d {

// Chip methods below this are registers of gpu::State::methods; the rest are skipped.
constexpr uint32_t kMethodSpace = 0x2000;

// One chip method with its value; first is the header's first method and at the guest address
// of the data word.
void Method(uint32_t method, uint32_t value, uint32_t first, uint32_t at);

// The texture methods 0x1B00-0x1BFF (64 bytes per stage): registers, the inline texture header
// of the stage's offset and format, and the stage's texture states.
void TextureMethod(gpu::State& s, uint32_t method, uint32_t value);

// The chip's vertex program store and its constant pointer.
constexpr uint32_t kProgramSlots = 136;
extern uint32_t g_prog[kProgramSlots][4];
extern uint32_t g_prog_load;
extern uint32_t g_prog_start;
extern bool g_chip_program;  // a chip program was loaded since the last Direct3D vertex shader
extern bool g_chip_dirty;    // cleared by every program upload
extern uint32_t g_vs_const_reg;

// The push buffer set the specular enable itself, and to what.
extern bool g_spec_raw;
extern uint32_t g_spec_value;

}  // namespace d3d
