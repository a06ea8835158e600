/*
 * Turns a fixed-function vertex description into vertex HLSL: FixedBody writes the main body and
 * sets one input bit per attribute it reads, and VertexShaderText wraps that body with the shading
 * row. The description travels as raw bytes in the entry, copied with memcpy both ways.
 */
#include "core/gpu/hlsl_vertex.h"

#include <cstdio>
#include <cstring>

#include "core/gpu/hlsl_skeleton.h"

namespace gpu {

namespace {

FixedVertex Describe(const shaderlog::VertexEntry& entry) {
    FixedVertex vertex;
    std::memcpy(&vertex, entry.description, sizeof vertex);
    return vertex;
}

// inputs always holds the position bit; diffuse plus two coordinate sets gives bits 0, 3, 9 and
// 10, that is 0x0609.
std::string FixedBody(const FixedVertex& v, uint16_t& inputs) {
    std::string body;
    inputs = 1u << kAttributePosition;
    if (v.pretransformed) {
        // Screen x and y, z in [0, 1] scaled to the depth range, and w = 1 / rhw.
        body += "        oPos = float4(i.v0.xy, i.v0.z * ffv[0].w, ilu_rcc(magclamp(i.v0.w)).x);\n";
    } else {
        // Each clip coordinate is a dot with one row of ffm; x, y and z are multiplied by ilu_rcc
        // of the clamped w, then scaled by ffv[0] and offset by ffv[1], while w itself is kept.
        body += "        float4 ffc = float4(dot(float4(i.v0.xyz, 1.0), ffm[0]), "
                "dot(float4(i.v0.xyz, 1.0), ffm[1]), dot(float4(i.v0.xyz, 1.0), ffm[2]), "
                "dot(float4(i.v0.xyz, 1.0), ffm[3]));\n"
                "        oPos = float4(ffc.xyz * ilu_rcc(magclamp(ffc.w)).xyz * ffv[0].xyz + "
                "ffv[1].xyz, ffc.w);\n";
    }
    if (v.diffuse) {
        inputs |= 1u << kAttributeDiffuse;
        // .zyxw puts the stored B, G, R, A bytes into R, G, B, A order.
        body += "        oD0 = i.v3.zyxw;\n";
    } else {
        // Opaque white makes a texture-times-diffuse combiner leave the texture unchanged.
        body += "        oD0 = float4(1, 1, 1, 1);\n";
    }
    if (v.specular) {
        inputs |= 1u << kAttributeSpecular;
        body += "        oD1 = i.v4.zyxw;\n";
    }
    // Capped at 4 to stay within fft's four rows; attribute bits then reach at most 12, inside the
    // 16-bit mask.
    const int sets = v.texcoords < 4 ? v.texcoords : 4;
    char line[96];
    for (int t = 0; t < sets; ++t) {
        inputs |= 1u << (kAttributeTexcoord0 + t);
        std::snprintf(line, sizeof line,
                      "        oT%d = float4(i.v%d.xy * fft[%d].xy + fft[%d].zw, 0, 1);\n", t,
                      int(kAttributeTexcoord0) + t, t, t);
        body += line;
    }
    return body;
}

}  // namespace

// Zeroing first leaves the program id and every other unset byte at zero, which VertexHlsl reads
// as the fixed-function path.
shaderlog::VertexEntry FixedVertexEntry(const FixedVertex& vertex, uint8_t shading_row) {
    shaderlog::VertexEntry entry;
    ZeroKey(entry);
    std::memcpy(entry.description, &vertex, sizeof vertex);
    entry.shading_row = shading_row;
    return entry;
}

std::string VertexHlsl(const shaderlog::VertexEntry& entry, const std::vector<uint32_t>& program) {
    if (entry.program != 0 || !program.empty()) {
        // The translation of the chip's vertex programs is not written yet: no shader, so the
        // draw is skipped for its shaders rather than drawn wrongly.
        return std::string();
    }
    uint16_t inputs = 0;
    const std::string body = FixedBody(Describe(entry), inputs);
    return VertexShaderText(inputs, body, entry.shading_row);
}

}  // namespace gpu
