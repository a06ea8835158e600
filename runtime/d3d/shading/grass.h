#pragma once
// Grass bending: a smooth limit on how far the game's displacement moves a blade towards the
// bending point. One shading row, always on.

namespace grass {

// Appends the grass row to gpu::g_program_shading. Called once, before any draw.
void Init();

}  // namespace grass
