#include "core/gpu/vertex_input.h"

#include "core/gpu/records.h"

namespace gpu {

uint32_t StreamsRead(const State& state) {
    if (!state.vertex_shader) return 0;
    uint32_t mask = 0;
    for (const VertexAttribute& attribute : state.vertex_shader->attributes)
        if (attribute.stream >= 0 && attribute.stream < 16) mask |= 1u << attribute.stream;
    return mask;
}

}  // namespace gpu
