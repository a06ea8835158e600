#pragma once
// The vertex stage every full-screen pass program shares: one triangle made from the vertex
// index; with the flipped viewport the passes use, uv (0, 0) is the first row of the output.
#define FULL_SCREEN_VS                                                        \
    "struct VsOut { float4 pos : SV_Position; float2 uv : TEXCOORD0; };\n"   \
    "VsOut vs(uint id : SV_VertexID) {\n"                                    \
    "    VsOut o;\n"                                                          \
    "    float2 t = float2((id << 1) & 2, id & 2);\n"                         \
    "    o.pos = float4(t.x * 2 - 1, 1 - t.y * 2, 0, 1);\n"                   \
    "    o.uv = t;\n"                                                         \
    "    return o;\n"                                                         \
    "}\n"
