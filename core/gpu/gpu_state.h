#pragma once
// The renderer-neutral graphics state and the guest surface names that travel with it.
//
// gpu::State holds the chip's 3D-class method registers as the game's push buffer left them,
// the Direct3D state the game set through the replaced functions, and the bound resources,
// constants, transforms and lights. The Direct3D layer writes the live copy; the threaded
// backend and the render thread keep copies patched by byte ranges, so the layout is a format:
// its size and every offset those ranges use are checked below. A default-built State is the
// default image: all zero except the dirty masks (all set, so the first difference sends
// everything), the 640x480 viewport and the depth maximum.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace gpu {

struct VertexShader;
struct PixelShader;

// A guest surface as the backends see it: the header's address and three of its words.
// A zero header means no surface, and then every field is 0.
struct Surface {
    uint32_t header = 0;  // guest address of the resource header
    uint32_t data = 0;    // the header's data word: physical address of the pixels
    uint32_t format = 0;  // the header's format word
    uint32_t size = 0;    // the header's size word
};

struct Viewport {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 640;
    uint32_t height = 480;
    float min_z = 0.0f;
    float max_z = 1.0f;
};

struct Rect {
    int32_t x1 = 0;
    int32_t y1 = 0;
    int32_t x2 = 0;
    int32_t y2 = 0;
};

struct Scissors {
    uint32_t count = 0;  // 0 to 8
    Rect rects[8] = {};
};

// One vertex stream binding.
struct Stream {
    uint32_t header = 0;  // guest address of the vertex-buffer resource header
    uint32_t stride = 0;  // bytes
    uint32_t format = 0;  // low byte of the chip's vertex-array format method; 0 = not set
};

struct Material {
    float diffuse[4] = {};
    float ambient[4] = {};
    float specular[4] = {};
    float emissive[4] = {};
    float power = 0.0f;
};

// Direct3D's light record.
struct Light {
    uint32_t type = 0;
    float diffuse[4] = {};
    float specular[4] = {};
    float ambient[4] = {};
    float position[3] = {};
    float direction[3] = {};
    float range = 0.0f;
    float falloff = 0.0f;
    float attenuation0 = 0.0f;
    float attenuation1 = 0.0f;
    float attenuation2 = 0.0f;
    float theta = 0.0f;
    float phi = 0.0f;
};

// Default dirty masks: every chunk of each region marked.
// Methods per chunk of method_dirty: a chunk is two of the recorder's 64-byte pieces, so one
// changed method costs the recorder two piece compares, not eight.
constexpr uint32_t kMethodsPerChunk = 32;
constexpr uint64_t kAllMethodChunks = ~uint64_t(0);    // 64 chunks of 32 methods
constexpr uint64_t kAllRenderChunks = 0x7FF;           // 11 chunks of 16 render states
constexpr uint64_t kAllTextureStages = 0xF;            // 4 stages
constexpr uint64_t kAllVertexChunks = 0xFFFFFFFFFFFF;  // 48 chunks of 4 constants
constexpr uint64_t kAllPixelChunks = 0xF;              // 4 chunks of 4 constants
// Bits of State::region_dirty: the regions that the game's transform, material and light
// setters write. A writer sets the bit after its write, under the Direct3D layer's lock like the
// draw that takes the bits (MarkRegions below); the recorder compares a region only when its
// bit was set, instead of every region at every draw.
constexpr uint64_t kRegionViewProjection = 1;  // transforms 2 and 3
constexpr uint64_t kRegionTextureMatrices = 2;  // transforms 16 to 19
constexpr uint64_t kRegionWorld = 4;            // transform 256
constexpr uint64_t kRegionMaterialLights = 8;   // material and lights 0-7
constexpr uint64_t kAllRegions = 0xF;
constexpr float kDepthMax = 16777215.0f;               // 2^24 - 1

// Direct3D transform-state slots used by the layer.
constexpr uint32_t kTransformView = 2;
constexpr uint32_t kTransformProjection = 3;
constexpr uint32_t kTransformTexture0 = 16;  // 16 to 19
constexpr uint32_t kTransformWorld0 = 256;   // 256 to 259

struct State {
    uint32_t methods[2048] = {};  // by method offset / 4 (methods 0x0000-0x1FFC)
    uint64_t method_dirty = kAllMethodChunks;
    uint32_t render_states[166] = {};  // by the game's state number; 92-165 used
    uint64_t render_dirty = kAllRenderChunks;
    uint32_t texture_states[4][32] = {};  // per stage, in the game's order
    uint64_t texture_dirty = kAllTextureStages;
    uint32_t textures[4] = {};  // texture resource headers of stages 0-3 (0 = none)
    uint32_t palettes[4] = {};  // palette resource headers of stages 0-3
    Stream streams[16] = {};
    uint32_t index_buffer = 0;  // index-buffer resource header
    uint32_t index_data = 0;    // guest address of its 16-bit indices
    uint32_t base_vertex = 0;   // added to every index
    uint32_t vertex_shader_handle = 0;  // shader handle (bit 0 set) or FVF code (bit 0 clear)
    std::shared_ptr<VertexShader> vertex_shader;
    std::shared_ptr<PixelShader> pixel_shader;
    float vertex_constants[192][4] = {};
    uint64_t vertex_dirty = kAllVertexChunks;
    float pixel_constants[16][4] = {};
    uint64_t pixel_dirty = kAllPixelChunks;
    Viewport viewport;
    Surface render_target;
    Surface depth_target;
    Scissors scissors;
    float transforms[512][16] = {};  // 4x4 matrices by transform-state number
    Material material;
    Light lights[8];
    uint32_t light_enable = 0;  // bit i = light i on
    float screen_offset[2] = {};
    float depth_max = kDepthMax;
    uint32_t fog_set = 0;  // 1 once the fog words below hold values
    uint32_t fog_enable = 0;
    uint32_t fog_mode = 0;  // 0x2601 linear, 0x800 exponential, 0x801 exponential squared
    float fog_bias = 0.0f;
    float fog_scale = 0.0f;
    uint32_t factor_raw = 0;  // 1 when the push buffer set combiner factor 0 itself
    // kRegion* bits of regions written since the recorder last compared them; set and taken
    // atomically (std::atomic_ref), so that a mark is never lost. Never sent.
    uint64_t region_dirty = kAllRegions;
};

static_assert(sizeof(Surface) == 16 && sizeof(Viewport) == 24 && sizeof(Scissors) == 132);
static_assert(sizeof(Stream) == 12 && sizeof(Material) == 68 && sizeof(Light) == 104);
static_assert(sizeof(std::shared_ptr<VertexShader>) == 16);
static_assert(std::is_standard_layout_v<State>, "offsets below must be well defined");
// The copies are patched by byte offset: no padding anywhere, and these offsets are a format.
static_assert(sizeof(State) == 46912);
static_assert(offsetof(State, methods) == 0);
static_assert(offsetof(State, method_dirty) == 8192);
static_assert(offsetof(State, render_states) == 8200);
static_assert(offsetof(State, render_dirty) == 8864);
static_assert(offsetof(State, texture_states) == 8872);
static_assert(offsetof(State, texture_dirty) == 9384);
static_assert(offsetof(State, textures) == 9392);
static_assert(offsetof(State, palettes) == 9408);
static_assert(offsetof(State, streams) == 9424);
static_assert(offsetof(State, index_buffer) == 9616);
static_assert(offsetof(State, index_data) == 9620);
static_assert(offsetof(State, base_vertex) == 9624);
static_assert(offsetof(State, vertex_shader_handle) == 9628);
static_assert(offsetof(State, vertex_shader) == 9632);
static_assert(offsetof(State, pixel_shader) == 9648);
static_assert(offsetof(State, vertex_constants) == 9664);
static_assert(offsetof(State, vertex_dirty) == 12736);
static_assert(offsetof(State, pixel_constants) == 12744);
static_assert(offsetof(State, pixel_dirty) == 13000);
static_assert(offsetof(State, viewport) == 13008);
static_assert(offsetof(State, render_target) == 13032);
static_assert(offsetof(State, depth_target) == 13048);
static_assert(offsetof(State, scissors) == 13064);
static_assert(offsetof(State, transforms) == 13196);
static_assert(offsetof(State, material) == 45964);
static_assert(offsetof(State, lights) == 46032);
static_assert(offsetof(State, light_enable) == 46864);
static_assert(offsetof(State, screen_offset) == 46868);
static_assert(offsetof(State, depth_max) == 46876);
static_assert(offsetof(State, fog_set) == 46880);
static_assert(offsetof(State, fog_enable) == 46884);
static_assert(offsetof(State, fog_mode) == 46888);
static_assert(offsetof(State, fog_bias) == 46892);
static_assert(offsetof(State, fog_scale) == 46896);
static_assert(offsetof(State, factor_raw) == 46900);
static_assert(offsetof(State, region_dirty) == 46904);
// Marks regions as written, after the write; any thread may call it.
inline void MarkRegions(State& state, uint64_t regions) {
    std::atomic_ref<uint64_t>(state.region_dirty).fetch_or(regions, std::memory_order_release);
}

// The region bit of transform slot; 0 for a slot in no region (the recorder never sends it).
constexpr uint64_t TransformRegion(uint32_t slot) {
    return slot == kTransformView || slot == kTransformProjection ? kRegionViewProjection
           : slot >= kTransformTexture0 && slot < kTransformTexture0 + 4 ? kRegionTextureMatrices
           : slot == kTransformWorld0                                     ? kRegionWorld
                                                                          : 0;
}

// The four words sent as one region sit side by side.
static_assert(offsetof(State, vertex_shader_handle) - offsetof(State, index_buffer) == 12);

}  // namespace gpu
