/*
 * Turns the occlusion settings, the scene's viewport and projection constants and the target sizes
 * into the 20 floats the occlusion program reads, with no device involved.
 */
#include "runtime/vulkan/post/vulkan_post_plan.h"

#include <algorithm>
#include <cmath>

namespace gpu {

namespace vkpost {

bool OcclusionConstants(uint32_t radius, uint32_t strength, const float* v, const float* p,
                        float depth_max, uint32_t host_width, uint32_t host_height,
                        uint32_t guest_width, uint32_t guest_height, float* out) {
    // Checked before anything is written, so out stays untouched on failure; the two depth terms
    // below both divide by depth_max.
    if (!std::isfinite(depth_max) || !(depth_max > 0)) return false;
    // c[V] = v[0..3], c[V+1] = v[4..7]; c[W + i] = p[4i .. 4i+3].
    const float values[20] = {
        1.0f / float(host_width), 1.0f / float(host_height),
        float(std::clamp<uint32_t>(radius, 5, 200)), float(std::min<uint32_t>(strength, 100)) / 100,
        float(guest_width), float(guest_height),
        (v[6] - v[2] * p[10]) / depth_max, v[2] * p[11] / depth_max,
        v[0], v[1], v[4], v[5],
        p[0], p[2], p[3], 0,
        p[5], p[6], p[7], 0};
    std::copy(values, values + 20, out);
    return true;
}

}  // namespace vkpost

}  // namespace gpu
