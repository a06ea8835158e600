// The vertex layouts made for vertex data the walker copies into the up ring.
#include "runtime/d3d/gfxhle/walker/walker_layouts.h"

#include "core/gpu/draws/vertex_input.h"
#include "runtime/d3d/gfxhle/layer/layer_shader_cache.h"

namespace d3d {
namespace {

using Shader = std::shared_ptr<gpu::VertexShader>;

// A layout with no attributes that runs the base shader's program.
Shader WithProgramOf(const Shader& base) {
    auto layout = std::make_shared<gpu::VertexShader>();
    if (base) {
        layout->program = base->program;
        layout->type = base->type;
    }
    return layout;
}

void Attribute(gpu::VertexShader& layout, uint32_t a, uint32_t offset, uint32_t format) {
    layout.attributes[a].stream = 0;
    layout.attributes[a].offset = offset;
    layout.attributes[a].format = format;
}

// Bytes per component of a declaration format's type (its low nibble).
uint32_t ComponentBytes(uint32_t format) {
    switch (format & 0xF) {
    case 0: return 1;
    case 1: return 2;
    case 4: return 1;
    case 5: return 2;
    default: return 4;
    }
}

uint32_t ComponentCount(uint32_t format) { return format == 0x72 ? 3 : format >> 4; }

uint32_t RoundUp(uint32_t value, uint32_t to) { return (value + to - 1) / to * to; }

}  // namespace

uint32_t FvfBytes(uint32_t fvf) {
    gpu::VertexShader scratch;
    return gpu::FvfInputs(fvf, scratch);
}

Shader PackedLayout(const Shader& shader) {
    // Never destroyed: a guest thread may still draw while the process exits.
    static auto& made = *new ShaderCache<int>;
    Shader& layout = made.Slot(shader, 0);
    if (layout) return layout;
    layout = std::make_shared<gpu::VertexShader>(*shader);
    uint32_t size = 0;
    for (gpu::VertexAttribute& attribute : layout->attributes) {
        if (attribute.stream < 0 || attribute.format == 0x00 || attribute.format == 0x02) continue;
        const uint32_t component = ComponentBytes(attribute.format);
        attribute.stream = 0;
        attribute.offset = RoundUp(size, component);
        size = RoundUp(attribute.offset + component * ComponentCount(attribute.format), component);
    }
    for (uint32_t& stride : layout->strides) stride = 0;
    layout->strides[0] = size;
    return layout;
}

Shader ImmediateLayout(const Shader& base, uint32_t mask) {
    static auto& made = *new ShaderCache<uint32_t>;
    Shader& layout = made.Slot(base, mask);
    if (layout) return layout;
    layout = WithProgramOf(base);
    uint32_t size = 0;
    for (uint32_t a = 0; a < 16; ++a) {
        if (!(mask & (1u << a))) continue;
        Attribute(*layout, a, size, 0x42);
        size += 16;
    }
    layout->strides[0] = size;
    return layout;
}

Shader RawLayout(const Shader& base) {
    static auto& made = *new ShaderCache<int>;
    Shader& layout = made.Slot(base, 0);
    if (layout) return layout;
    layout = WithProgramOf(base);
    Attribute(*layout, 0, 0, 0x42);   // position, float4
    Attribute(*layout, 1, 16, 0x40);  // colour, four bytes
    Attribute(*layout, 2, 20, 0x22);  // texture coordinate, float2
    layout->strides[0] = 28;
    return layout;
}

}  // namespace d3d
