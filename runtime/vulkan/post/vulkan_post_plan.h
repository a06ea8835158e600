#pragma once
// The arithmetic of the ambient occlusion passes, apart from any device.

#include <cstdint>

namespace gpu::vkpost {

// The occlusion program's constants (px, frame, vp, pr, pr2: 20 floats) from the settings,
// the scene's viewport constants c[V], c[V+1] (8 floats), its projection rows c[W..W+3] (16
// floats) and depth maximum, and the colour target's host and guest sizes. The radius is held
// to 5..200 and the strength to 0..100. False, with nothing written, when the depth maximum is
// not a finite positive number: no view depth can be made from it.
bool OcclusionConstants(uint32_t radius, uint32_t strength, const float* viewport,
                        const float* projection, float depth_max, uint32_t host_width,
                        uint32_t host_height, uint32_t guest_width, uint32_t guest_height,
                        float* out);

}  // namespace gpu::vkpost
