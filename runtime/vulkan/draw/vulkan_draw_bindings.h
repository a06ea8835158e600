#pragma once
// The descriptors one draw pushes: its two uniform ranges (vertex constants, draw constants)
// and the views and samplers of bindings 2-7 and 8-13 of the set's kBindings. The pushed record and the kept draw's
// record are compared byte for byte, so the struct has no padding of its own.

#include <volk.h>

#include <cstdint>

namespace gpu {

struct Bindings {
    struct Range {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceSize offset = 0, range = 0;
    };
    Range uniforms[2];
    VkImageView views[6]{};
    VkSampler samplers[6]{};
};

// The bindings of the set (bit n: binding n; the two uniform ranges are bindings 0 and 1, the
// views 2-7, the samplers 8-13) whose descriptors differ between a and b.
uint32_t DifferingBindings(const Bindings& a, const Bindings& b);

}  // namespace gpu
