// Which descriptors of the set two binding records disagree on.
#include "runtime/vulkan/draw/vulkan_draw_bindings.h"

namespace gpu {

uint32_t DifferingBindings(const Bindings& a, const Bindings& b) {
    uint32_t differ = 0;
    for (uint32_t i = 0; i < 2; ++i) {
        const Bindings::Range &x = a.uniforms[i], &y = b.uniforms[i];
        if (x.buffer != y.buffer || x.offset != y.offset || x.range != y.range) differ |= 1u << i;
    }
    for (uint32_t i = 0; i < 6; ++i) {
        if (a.views[i] != b.views[i]) differ |= 1u << (2 + i);
        if (a.samplers[i] != b.samplers[i]) differ |= 1u << (8 + i);
    }
    return differ;
}

}  // namespace gpu
