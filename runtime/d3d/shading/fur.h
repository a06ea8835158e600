#pragma once
// Fur shading: shells between a furred draw and the previous one, with lighting, thickness and
// strand highlights after the combiner. Four shading rows; only the first has a switch.

namespace fur {

// "fur_shading": the shell row takes part; off, furred draws fall to the plain row below it.
extern bool g_shading;

// Appends the four fur rows to gpu::g_program_shading. Called once, before any draw.
void Init();

// The alpha threshold of the fur rows' depth-only pass: XBE_FUR_DEPTH_ALPHA when set (text
// that is no number gives 0), else 0.75; kept within [0, 1].
float DepthAlpha();

}  // namespace fur
