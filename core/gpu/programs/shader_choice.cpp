/*
 * Decides for each draw whether a game vertex program or the fixed-function path runs, and builds
 * the vertex-stage key. ClassifyShaders packs the fixed-function description, a FixedVertex, into
 * ShaderChoice::fixed_key; FillLightConstants unpacks the same bits. MakeVertexEntry builds a
 * zeroed VertexEntry, which VertexKey hashes byte for byte.
 */
#include "core/gpu/programs/shader_choice.h"

#include <cstring>

#include "core/gpu/draws/vertex_input.h"
#include "core/gpu/hlsl/hlsl_vertex.h"
#include "core/gpu/records/hash.h"
#include "core/gpu/records/methods.h"

namespace gpu {

namespace {

constexpr uint32_t kRenderDepthEnable = 143;

bool HasProgram(const State& state) {
    // Requires bit 0 of the handle, a vertex shader object and a non-empty program.
    return (state.vertex_shader_handle & 1) && state.vertex_shader &&
           !state.vertex_shader->program.empty();
}

FixedVertex FixedOf(const State& state, const Assembled& assembled) {
    FixedVertex v;
    v.pretransformed = (state.vertex_shader_handle & kFvfPositionMask) == kFvfXyzrhw;
    v.diffuse = (assembled.attribute_mask >> kAttributeDiffuse) & 1;
    v.specular = (assembled.attribute_mask >> kAttributeSpecular) & 1;
    // Counts consecutive texture coordinates from texcoord 0 and stops at the first gap. For
    // example, coordinates 0, 1 and 3 count as 2.
    for (uint32_t t = 0; t < 4 && (assembled.attribute_mask >> (kAttributeTexcoord0 + t) & 1); ++t)
        ++v.texcoords;
    // Lighting requires untransformed positions, the lighting register on and a normal attribute.
    v.lit = !v.pretransformed && method::Read(state, method::kLightingEnable) != 0 &&
            (assembled.attribute_mask >> kAttributeNormal & 1);
    return v;
}

}  // namespace

void ClassifyShaders(const State& state, const Assembled& assembled, uint32_t count,
                     ShaderChoice& choice) {
    choice = ShaderChoice{};
    choice.program = HasProgram(state) ? 1 : 0;
    // small_flat requires a non-point primitive, a count below 7 and depth render state 0.
    choice.small_flat = assembled.primitive_class != 0 && count < 7 &&
                        state.render_states[kRenderDepthEnable] == 0;
    if (!choice.program) {
        const FixedVertex v = FixedOf(state, assembled);
        std::memcpy(&choice.fixed_key, &v, sizeof choice.fixed_key);
    }
}

shaderlog::VertexEntry MakeVertexEntry(const State& state, const Assembled& assembled,
                                       const ShaderChoice& choice) {
    if (choice.program) {
        shaderlog::VertexEntry entry;
        // Zeroing first makes the unused description bytes identical for equal programs, so equal
        // entries hash alike. Only the low 16 bits of the attribute mask are stored.
        ZeroKey(entry);
        entry.program = state.vertex_shader ? state.vertex_shader->program_hash : 0;
        const uint16_t mask = assembled.attribute_mask;
        std::memcpy(entry.description, &mask, sizeof mask);
        return entry;
    }
    return FixedVertexEntry(FixedOf(state, assembled), 0);
}

uint64_t VertexKey(const State& state, const Assembled& assembled, const ShaderChoice& choice) {
    const shaderlog::VertexEntry entry = MakeVertexEntry(state, assembled, choice);
    // The hash covers every byte of the entry, so every byte must be set deterministically.
    return Hash(&entry, sizeof entry, kHashSeed);
}

}  // namespace gpu
