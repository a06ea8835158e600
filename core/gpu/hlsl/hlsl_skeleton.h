#pragma once
// The frame every generated shader is written into: the constant buffers, the translator's
// helper functions and names (the vocabulary that shading rows are written in), and where a
// row's texts go.
//
// Vertex shaders: the program's own code works on temporaries R0-R11, the address register a0,
// the inputs i.v0-i.v15 and the chip-convention outputs oPos (screen position, w the clip w),
// oD0, oD1, the back colours oB0 and oB1, oT0-oT3, oFog and oPts; mr holds the last multiply-add result. The position is
// turned into normalised device coordinates (o.pos) before the row's code runs, so a row may
// replace o.pos, read the outputs and temporaries and write the extra interpolants x0 and x1.
//
// Pixel shaders: v0, v1 (colours; the back colours on back faces when PS_TWO_SIDED), t0-t3 (texture coordinates), x0, x1, front (the face) and
// the result r0; misc holds the alpha-test reference / 255, the alpha-test function (0-7), the
// alpha-test switch and the specular switch; PS_TWO_SIDED is the key's two-sided flag.
//
// Both read the 192 vertex constants c[N] (binding b0) and the draw constants (b1): surf (guest
// width, height, depth scale, point scale), misc, xc (the shading row's numbers) and the fixed
// function groups. Constants are always written c[N] with a decimal N, so a scan of the text
// finds every register it reads.

#include <cstdint>
#include <string>
#include <string_view>

namespace gpu {

// The draw constants' buffer (binding b1) and the members of the stage-to-stage record, as
// every generated shader declares them.
extern const char* const kHlslDrawConstants;
extern const char* const kHlslInterpolants;

// The vertex shader around a body of program code. inputs: bit n declares i.vn. row: 0 or a
// row of g_program_shading whose vertex code runs after the body.
std::string VertexShaderText(uint16_t inputs, std::string_view body, uint32_t row);

// The pixel shader around the combiner code (which leaves the colour in r0). Texture stages
// in the sampled mask are declared as t0-t3 / s0-s3 of the given kinds (2 volume, 3 cube,
// anything else 2D) and sampled into tex0-tex3 before the row's before-code. alpha_test: the
// alpha test against misc runs last.
struct PixelFrame {
    uint32_t sampled = 0;       // bit s: stage s is sampled
    uint8_t kinds[4] = {};      // texture kind of each stage
    bool projected[4] = {};     // the stage divides its coordinates by w
    bool two_sided = false;     // PS_TWO_SIDED
    bool alpha_test = false;
    bool fog = false;           // blend towards the fog colour by oFog
    bool sample = true;         // sample the stages before the combiner code (else it does)
    bool depth_replace = false; // the combiner code writes the depth to oDepth
    float depth_threshold = 0;  // a depth-only pass: pixels whose alpha is below it write nothing
};
std::string PixelShaderText(const PixelFrame& frame, std::string_view combiner, uint32_t row);

}  // namespace gpu
