#pragma once
// Records the gpu core shares with the Direct3D layer and the renderer. Fields are the ones the
// layer and the renderer read; each operation that fills more of a record adds its fields here.

#include <cstdint>
#include <vector>

namespace gpu {

// One vertex attribute of a shader's input layout.
struct VertexAttribute {
    int32_t stream = -1;    // negative = attribute absent
    uint32_t offset = 0;    // byte offset within the stream's vertex
    uint32_t format = 0x02; // the game's declaration format byte: low nibble type, high nibble
                            // component count; 0x02 none, 0x72 a homogeneous float pair
};

// A constant that a vertex shader's declaration loads.
struct VertexConstant {
    uint32_t reg = 0;
    float value[4] = {};
};

// A game vertex shader (or a layout the layer made), as translated.
struct VertexShader {
    uint32_t handle = 0;                  // the game's handle (bit 0 set)
    std::vector<uint32_t> declaration;    // the declaration tokens, up to the end token
    std::vector<uint32_t> program;        // 4 words per instruction
    uint32_t type = 0;                    // low 16 bits of the program header
    uint64_t program_hash = 0;            // 0 until computed
    std::vector<VertexConstant> constants;
    VertexAttribute attributes[16];
    uint32_t strides[16] = {};            // per stream; stream 0's is the vertex size
};

// A game pixel shader: the handle and the game's 240-byte definition.
struct PixelShader {
    uint32_t handle = 0;  // 0xFFFFFFFF marks the raw-combiner state of the method registers
    uint32_t definition[60] = {};
};

// A guest texture as the decoder sees it.
struct TextureDesc {
    uint32_t data = 0;     // guest virtual address of the texels
    uint32_t format = 0;   // guest format number
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t levels = 0;   // mip levels
    uint32_t pitch = 0;    // bytes per row of a linear format; 0 for swizzled ones
    uint8_t cube = 0;      // six faces
    uint8_t linear = 0;    // texels stored in rows rather than swizzled
};

// One vertex stream of an assembled draw.
struct AssembledStream {
    const uint8_t* data = nullptr;  // host pointer to the vertex bytes
    uint32_t length = 0;            // bytes
    uint32_t stride = 0;
};

// One stream's input entry: how the pipeline reads it.
struct StreamInput {
    uint8_t binding = 0;
    uint8_t rate = 0;
    uint16_t stride = 0;
};

// A draw ready for the renderer.
struct Assembled {
    uint16_t stream_mask = 0;
    uint32_t statistics_vertices = 0;  // vertex count for the statistics
    uint8_t primitive_class = 0;       // 0 points, 1 lines, 2 triangles, 3 patches
    uint8_t variant = 0;               // 0 list, 1 strip, 2 fan
    uint8_t variant_flags = 0;
    uint64_t layout = 0;               // the input layout in one word
    StreamInput inputs[16];
    AssembledStream streams[16];       // those past stream_count are zero
    uint32_t stream_count = 0;
    const uint8_t* indices = nullptr;
    uint8_t indices_16bit = 0;
    uint32_t index_count = 0;          // 0 = not indexed
    uint32_t vertex_count = 0;         // of a draw without indices
    uint32_t vertex_offset = 0;        // added to every index
    uint16_t attribute_mask = 0;       // bit i: vertex attribute i is read
    uint32_t attributes[16] = {};      // DXGI format | stream << 8 | byte offset << 16
    std::vector<uint32_t> index_storage;  // indices Assemble made (rebased or from quads)
};

// Which shaders a draw runs.
struct ShaderChoice {
    uint8_t program = 0;       // 1: a guest vertex program runs the draw
    uint8_t chip_program = 0;  // the program comes from the chip's program store
    uint8_t small_flat = 0;    // a small flat draw (fewer than 7 vertices, no depth test)
    uint64_t fixed_key = 0;    // the fixed-function vertex stage's description
};

// The per-draw uniform block. Each fill operation owns its group of registers. The shaders
// declare the same registers in the same order (core/gpu/hlsl/hlsl_skeleton.cpp).
struct DrawConstants {
    float surface[4] = {};         // surf: guest width, height, depth scale, point scale
    float misc[4] = {};            // alpha reference / 255, alpha function 0-7, alpha test,
                                   // specular switch
    float shading[4] = {};         // xc: the shading row's numbers
    float fog[4] = {};             // fogc: fog colour, fog on
    float transform[4][4] = {};    // ffm: columns of world x view x projection
    float viewport[2][4] = {};     // ffv: screen scale (w: depth maximum), screen offset
    float texture[4][4] = {};      // fft: per-stage texture coordinate scale and offset
    float fog_params[4] = {};      // fogp: mode (0 the fog value is the factor, 1 linear,
                                   // 2 exponential, 3 exponential squared), bias, scale
    float point[4] = {};           // ptc: point size in guest pixels, point sprite
    float world[4][4] = {};        // ffw: columns of the world matrix
    float ambient[4] = {};         // ffa: emissive plus ambient light; w: material alpha
    float lights[8][5][4] = {};    // ffl: per light colour (w: 0 off, 1 point, 2 spot,
                                   // 3 directional), position (w: range), direction towards
                                   // the light, attenuation 0-2, spot cone cosines and falloff
    float factors[18][4] = {};     // cf: combiner factors 0 and 1 of stages 0-7, then the
                                   // final combiner's two (r, g, b, a in 0-1)
    float bump[4][4] = {};         // bump: per stage the bump matrix 00, 01, 10, 11
    float bump_luminance[4][4] = {};  // bumpl: per stage luminance scale and offset
};
static_assert(sizeof(DrawConstants) == 224 + 16 + 16 + 64 + 16 + 640 + 288 + 64 + 64);

}  // namespace gpu
