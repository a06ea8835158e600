#pragma once
// Per-pixel lighting of the draws that the game lights with its ambient matrix and key light:
// the vertex stage hands the normal, the ambient scale and the view position to the pixel
// stage, which lights every pixel with the ambient quadratic form, the key light and the
// shadow blobs. 36 shading rows: three variants for each of the registers R0-R11 that can
// hold the normal.

namespace lighting {

// "per_pixel_lighting": the 36 rows take part.
extern bool g_per_pixel;

// Sets gpu::g_view_constants and appends the 36 lighting rows to gpu::g_program_shading.
// Called once, before any draw.
void Init();

}  // namespace lighting
