#pragma once
// Runs a generated vertex shader on Mesa's software GPU (lavapipe) and reads back what it
// hands the pixel stage: one triangle over a 1 x 1 target, every vertex with the same inputs
// except input 0 (the position, which the test's program copies to the position output), and
// a pixel shader that writes the colours, texture coordinates and the fog and point-size pair
// to seven float targets (in a second draw, the back colours in place of the front ones).
// With equal values at the three corners, the pixel reads them back exactly.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/gpu/records/records.h"

namespace gpu::testing {

struct VertexOutputs {
    float d0[4], d1[4], b0[4], b1[4], t[4][4], fog, point_size;
};

// The stage textures of a pixel run, sampled nearest with wrapping: per stage 64 bytes of B, G,
// R, A texels, as a 4 x 4 2D texture (rows in order), a cube map of 1 x 1 faces (face f, in
// the order +x -x +y -y +z -z, from texel f) or a 2 x 2 x 2 volume (texel x + 2y + 4z), by
// kind (3 cube, 2 volume, anything else 2D).
struct PixelTextures {
    uint8_t texels[4][64] = {};
    uint8_t kinds[4] = {};
};

struct PixelResult {
    float colour[4] = {};
    float depth = 0.0f;
    bool discarded = false;
};

class VertexRunner {
public:
    VertexRunner();
    ~VertexRunner();
    // False (with the reason in error()) when no Vulkan device could be made.
    bool ok() const;
    const std::string& error() const;

    // inputs: 16 float4 attributes (input 0 is replaced by the corners); constants: c0-c191.
    bool Run(const std::vector<uint32_t>& vertex_spirv, const float (&inputs)[16][4],
             const float (&constants)[192][4], const DrawConstants& draw, VertexOutputs& out);

    // Runs a pixel shader over the 1 x 1 target (with a depth target cleared to 0.75), fed by
    // a vertex shader without inputs (the triangle from the vertex index), and reads back its
    // colour and depth; false also when the pixel was discarded. Without textures every stage
    // reads a black 4 x 4 2D texture.
    bool RunPixel(const std::vector<uint32_t>& vertex_spirv,
                  const std::vector<uint32_t>& pixel_spirv, const float (&constants)[192][4],
                  const DrawConstants& draw, const PixelTextures* textures, PixelResult& result);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gpu::testing
