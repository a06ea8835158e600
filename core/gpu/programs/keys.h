#pragma once
// The key records that are stored byte for byte in shaders.rec, so their layouts are formats.
// They have no padding: every byte of a key is one of its fields. Keys are hashed as raw bytes,
// so each is zeroed whole (ZeroKey) before any field is filled.
//
// RecordLayout() is the build id written into shaders.rec: it changes whenever one of these
// layouts, or the meaning of their bytes, changes, so records of an older layout are started
// over instead of misread. Bump kLayoutVersion with any change of meaning.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace gpu {

// The description of a draw pipeline.
struct PsoKey {
    uint64_t vertex_source;       // source hash of the vertex shader
    uint64_t pixel_source;        // source hash of the pixel shader
    uint32_t attribute_mask;      // bit i: vertex attribute i present
    uint32_t primitive_class;     // 0 points, 1 lines, 2 triangles, 3 patches
    uint32_t colour_bound;        // 0 or 1
    uint32_t depth_bound;         // 0 or 1
    uint32_t attributes[16];      // DXGI format | stream << 8 | byte offset << 16; 0 = absent
    uint32_t blend_enable;
    uint32_t blend_source;        // guest blend factor
    uint32_t blend_destination;   // guest blend factor
    uint32_t blend_equation;      // guest value
    uint32_t colour_write_mask;   // 1 red, 2 green, 4 blue, 8 alpha
    uint32_t depth_test;
    uint32_t depth_write;
    uint32_t depth_compare;       // 0x200-0x207
    uint32_t stencil_test;
    uint32_t stencil_compare;     // 0x200-0x207
    uint32_t stencil_compare_mask;
    uint32_t stencil_write_mask;
    uint32_t stencil_fail;        // guest stencil operations
    uint32_t stencil_depth_fail;
    uint32_t stencil_pass;
    uint32_t cull_enable;
    uint32_t front_face;          // 0 = clockwise triangles face front, else counter-clockwise
    uint32_t fill_mode;           // 0x1B01 wire frame, anything else solid
    int32_t depth_bias;
    float depth_bias_slope;
    uint32_t colour_format;       // DXGI format: 87 or 0
    uint32_t samples;             // 0 counts as 1
};

// The key of a pixel shader. The description bytes are the combiner state as the translator
// reads it; the draw path writes the three words at the end.
struct PixelKey {
    uint8_t description[340];
    uint32_t small_flat;        // the shader choice's small-flat flag
    uint32_t shading_row;       // 0 = none, else a row of g_program_shading
    float depth_threshold;      // alpha threshold of a depth-only pass; 0 = none
};

namespace shaderlog {

// The description of a translated vertex shader.
struct VertexEntry {
    uint64_t program;             // id of the guest vertex program it translates; 0 = none
    uint8_t description[36];      // the translator's description of the vertex stage
    uint8_t shading_row;          // 0 = none, else a row of g_program_shading
    uint8_t description_end[3];
};

// A pipeline record: the record ids of its two shaders, then the pipeline key.
struct PipelineEntry {
    uint64_t vertex_id;
    uint64_t pixel_id;
    PsoKey key;
};

}  // namespace shaderlog

static_assert(sizeof(PsoKey) == 184 && offsetof(PsoKey, attributes) == 32 &&
              offsetof(PsoKey, blend_enable) == 96 && offsetof(PsoKey, colour_write_mask) == 112 &&
              offsetof(PsoKey, depth_test) == 116 && offsetof(PsoKey, stencil_pass) == 152 &&
              offsetof(PsoKey, cull_enable) == 156 && offsetof(PsoKey, depth_bias) == 168 &&
              offsetof(PsoKey, colour_format) == 176 && offsetof(PsoKey, samples) == 180);
static_assert(sizeof(PixelKey) == 352 && offsetof(PixelKey, small_flat) == 340 &&
              offsetof(PixelKey, shading_row) == 344 && offsetof(PixelKey, depth_threshold) == 348);
static_assert(sizeof(shaderlog::VertexEntry) == 48 &&
              offsetof(shaderlog::VertexEntry, shading_row) == 44);
static_assert(sizeof(shaderlog::PipelineEntry) == 200 &&
              offsetof(shaderlog::PipelineEntry, key) == 16);

// Clears every byte of a key, padding included, before its fields are filled.
template <class Key>
void ZeroKey(Key& key) {
    static_assert(std::is_trivially_copyable_v<Key>);
    std::memset(static_cast<void*>(&key), 0, sizeof key);
}

// Raised whenever a key layout or the meaning of its bytes changes.
constexpr uint32_t kLayoutVersion = 2;

// The build id of shaders.rec: a hash of kLayoutVersion and the key sizes.
uint64_t RecordLayout();

}  // namespace gpu
