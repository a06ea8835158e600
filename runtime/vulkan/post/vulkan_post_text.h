#pragma once
// The HLSL programs of the post-processing passes: ambient occlusion with its blurs and apply
// pass, the grade pass (chromatic aberration and film grain), and SMAA's three passes.

#include <string>

namespace gpu {

// Entries "occlusion", "blurx", "blury", "apply". Constants at b1: px (1 / w, 1 / h, radius,
// strength), frame (guest width, guest height, depth bias, depth scale), vp (viewport scale
// x, y, offset x, y), pr and pr2 (the projection's first two rows, reduced); textures a (t0)
// and b (t1).
extern const char kOcclusionHlsl[];
// Entry "grade". Constants at b1: px (1 / w, 1 / h, w, h), opts (chromatic amount, grain
// amount, frame seed, 0); texture at t0.
extern const char kGradeHlsl[];

// The program of one SMAA pass, built once: pass 0 "edges" (colorTex), 1 "weights" (edgesTex,
// areaTex, searchTex), 2 "blend" (colorTex, blendTex). Constants as kGradeHlsl's.
const std::string& SmaaHlsl(int pass);

}  // namespace gpu
