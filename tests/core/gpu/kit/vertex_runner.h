#pragma once
// Runs a generated vertex shader on Mesa's software GPU (lavapipe) and reads back what it
// hands the pixel stage: one triangle over a 1 x 1 target, every vertex with the same inputs
// except input 0 (the position, which the test's program copies to the position output), and
// a pixel shader that writes the colours, texture coordinates and the fog and point-size pair
// to seven float targets. With equal values at the three corners, the pixel reads them back
// exactly.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/gpu/records.h"

namespace gpu::testing {

struct VertexOutputs {
    float d0[4], d1[4], t[4][4], fog, point_size;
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

    // Runs a pixel shader over the 1 x 1 target, fed by a vertex shader without inputs (the
    // triangle from the vertex index), and reads back its colour; false also when the pixel
    // was discarded (discarded set).
    bool RunPixel(const std::vector<uint32_t>& vertex_spirv,
                  const std::vector<uint32_t>& pixel_spirv, const float (&constants)[192][4],
                  const DrawConstants& draw, float (&colour)[4], bool& discarded);

    // The same with a 4 x 4 2D texture on each stage (texels as B, G, R, A bytes, rows in
    // order), sampled nearest with wrapping.
    bool RunPixelTextured(const std::vector<uint32_t>& vertex_spirv,
                          const std::vector<uint32_t>& pixel_spirv,
                          const float (&constants)[192][4], const DrawConstants& draw,
                          const uint8_t (&texels)[4][64], float (&colour)[4], bool& discarded);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gpu::testing
