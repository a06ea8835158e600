#pragma once
// Which bindings of the draws' descriptor set a push must write: push descriptors keep what an
// earlier push in the same command buffer wrote, so a draw after a pushed one need write only
// the bindings whose descriptor differs.
#include "runtime/vulkan/device/vulkan_device.h"
#include "runtime/vulkan/draw/vulkan_draw_bindings.h"

#include <cstdint>

namespace gpu {

// Bit i set: binding i of the set (0-1 the uniform ranges, 2-7 the views, 8-13 the samplers)
// holds a different descriptor in next than in pushed.
inline uint32_t ChangedBindings(const Bindings& pushed, const Bindings& next) {
    uint32_t changed = 0;
    for (uint32_t i = 0; i < 2; ++i) {
        const Bindings::Range &x = pushed.uniforms[i], &y = next.uniforms[i];
        if (x.buffer != y.buffer || x.offset != y.offset || x.range != y.range)
            changed |= 1u << i;
    }
    for (uint32_t i = 0; i < 6; ++i) {
        if (pushed.views[i] != next.views[i]) changed |= 1u << (2 + i);
        if (pushed.samplers[i] != next.samplers[i]) changed |= 1u << (8 + i);
    }
    return changed;
}

// How many bindings a mask of ChangedBindings names (without a library call per count).
inline int BindingCount(uint32_t mask) {
    int n = 0;
    for (; mask != 0; mask &= mask - 1) ++n;
    return n;
}

}  // namespace gpu
