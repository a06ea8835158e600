#pragma once
// Inside the Direct3D layer: what the shader, constant and draw replacements share. Guarded by
// d3d::Lock.

#include <cstdint>

namespace d3d {

// Copies count vertex constants of 16 bytes from guest data into the state from register reg
// on (stopping after register 191), marking the changed ones dirty; the chip's constant
// pointer moves past them. Nothing for a register past 191 or no constants.
void LoadConstants(uint32_t reg, uint32_t data, uint32_t count);

}  // namespace d3d
