/*
 * Assembles vertex and pixel shader source by concatenation. It writes the fixed declarations
 * first: both constant buffers, the interpolant record and helper functions. Each caller-supplied
 * body goes in its own brace block, and the optional texts of a shading row come from
 * g_program_shading. The vertex text declares only the attributes in its mask and converts oPos to
 * device coordinates before the row's code runs. The pixel text runs in this order: front or back
 * colours, sampling, the row's before-code, the combiner, the row's after-code, then fog, alpha
 * test and the depth threshold.
 */
#include "core/gpu/hlsl/hlsl_skeleton.h"

#include "core/gpu/hlsl/shading.h"

#include <cstdio>

namespace gpu {

namespace {

// Both stages see the same constants.
constexpr const char* kVertexConstants = R"(cbuffer VertexConstants : register(b0) {
    float4 c[192];
};
)";

}  // namespace

// The draw constants mirror gpu::DrawConstants.
const char* const kHlslDrawConstants = R"(cbuffer DrawConstants : register(b1) {
    float4 surf;
    float4 misc;
    float4 xc;
    float4 fogc;
    float4 ffm[4];
    float4 ffv[2];
    float4 fft[4];
    float4 fogp;
    float4 ptc;
    float4 ffw[4];
    float4 ffa;
    float4 ffl[40];
    float4 cf[18];
    float4 bump[4];
    float4 bumpl[4];
};
)";

// The stage-to-stage record: locations are fixed so both sides agree whatever they use.
const char* const kHlslInterpolants = R"(    [[vk::location(0)]] float4 d0 : COLOR0;
    [[vk::location(1)]] float4 d1 : COLOR1;
    [[vk::location(2)]] float4 t0 : TEXCOORD0;
    [[vk::location(3)]] float4 t1 : TEXCOORD1;
    [[vk::location(4)]] float4 t2 : TEXCOORD2;
    [[vk::location(5)]] float4 t3 : TEXCOORD3;
    [[vk::location(6)]] float4 x0 : TEXCOORD4;
    [[vk::location(7)]] float4 x1 : TEXCOORD5;
    [[vk::location(8)]] float2 fp : TEXCOORD6;
    [[vk::location(9)]] float4 b0 : COLOR2;
    [[vk::location(10)]] float4 b1 : COLOR3;
)";

namespace {

// The chip's reciprocal keeps its result between 2^-64 and 2^64 in magnitude.
constexpr const char* kVertexHelpers = R"(float4 mac_mul(float4 a, float4 b) {
    return a * b;
}
float4 ilu_rcc(float a) {
    float r = 1.0 / a;
    float m = clamp(abs(r), 5.42101086e-20, 1.84467441e19);
    return (r < 0.0 ? -m : m).xxxx;
}
float magclamp(float w) {
    return abs(w) < 1e-30 ? (w < 0.0 ? -1e-30 : 1e-30) : w;
}
float4 ScreenToNdc(float4 p) {
    return float4(p.x * 2.0 / surf.x - 1.0, 1.0 - p.y * 2.0 / surf.y, p.z * surf.z, 1.0) * p.w;
}
)";

// Rows are counted from 1, and row 0 means none. Row n is element n-1, and a row past the end also
// gives null, so its code is simply left out. Example: with three rows, row 3 reads index 2 and
// row 4 gives nullptr.
const ProgramShading* Row(uint32_t row) {
    if (row == 0 || row > g_program_shading.size()) return nullptr;
    return &g_program_shading[row - 1];
}

// A row may leave any of its texts null. Appending a null char pointer to a std::string is
// undefined, so null becomes the empty string here.
const char* Text(const char* text) { return text != nullptr ? text : ""; }

// Any kind other than 2 or 3, including 0 and 1, is 2D. Every byte a key holds therefore maps to a
// valid type.
const char* TextureType(uint8_t kind) {
    if (kind == 2) return "Texture3D";
    if (kind == 3) return "TextureCube";
    return "Texture2D";
}

// The coordinates a stage samples with: xyz for volumes and cubes, xy otherwise; divided by w
// for projected stages.
std::string Coordinates(int stage, uint8_t kind, bool projected) {
    char text[64];
    const char* swizzle = (kind == 2 || kind == 3) ? "xyz" : "xy";
    char scaled[160];
    if (projected)
        std::snprintf(text, sizeof text, "t%d.%s / magclamp(t%d.w)", stage, swizzle, stage);
    else
        std::snprintf(text, sizeof text, "t%d.%s", stage, swizzle);
    // Volume and cube coordinates are used as they are. Only 2D ones get the per-stage scale and
    // offset, so stage 1 unprojected becomes "(t1.xy) * fft[1].xy + fft[1].zw".
    if (kind == 2 || kind == 3) return text;
    // 2D coordinates into the sampler's 0-1 range (linear textures are addressed in texels).
    std::snprintf(scaled, sizeof scaled, "(%s) * fft[%d].xy + fft[%d].zw", text, stage, stage);
    return scaled;
}

}  // namespace

std::string VertexShaderText(uint16_t inputs, std::string_view body, uint32_t row) {
    std::string text = std::string(kVertexConstants) + kHlslDrawConstants;
    text += kVertexHelpers;
    text += "struct VsIn {\n";
    char line[96];
    // Only attributes in the mask are declared, each at the location of its own number, so i.v3
    // reads location 3 whatever else is present.
    for (int n = 0; n < 16; ++n) {
        if (!(inputs >> n & 1)) continue;
        std::snprintf(line, sizeof line, "    [[vk::location(%d)]] float4 v%d : ATTR%d;\n", n, n,
                      n);
        text += line;
    }
    // With no attributes, the vertex index keeps VsIn from being an empty struct.
    if (inputs == 0) text += "    uint vertex_id : SV_VertexID;\n";
    text += "};\nstruct VsOut {\n    float4 pos : SV_Position;\n";
    text += kHlslInterpolants;
    text += "};\nVsOut main(VsIn i) {\n    VsOut o;\n";
    // Every register and output starts defined, so a body that writes only some of them still
    // gives fixed values. oPos.w starts at 1 and the point size oPts also starts at 1.
    text += "    float4 R0 = 0, R1 = 0, R2 = 0, R3 = 0, R4 = 0, R5 = 0, R6 = 0, R7 = 0;\n";
    text += "    float4 R8 = 0, R9 = 0, R10 = 0, R11 = 0, mr = 0;\n";
    text += "    int4 a0 = 0;\n";
    text += "    float4 oPos = float4(0, 0, 0, 1), oD0 = 0, oD1 = 0, oB0 = 0, oB1 = 0;\n";
    text += "    float4 oT0 = 0, oT1 = 0, oT2 = 0, oT3 = 0, oFog = 0, oPts = 1;\n";
    text += "    float4 x0 = 0, x1 = 0;\n";
    // The body gets its own block, so its locals cannot clash with the row's code or with names
    // declared after it.
    text += "    {\n";
    text += body;
    text += "\n    }\n    o.pos = ScreenToNdc(oPos);\n";
    if (const ProgramShading* shading = Row(row)) {
        text += "    {\n";
        text += Text(shading->vertex_code);
        text += "\n    }\n";
    }
    // Colours are clamped to 0-1 only after the row's code has run; texture coordinates and x0/x1
    // pass unclamped. fp carries the fog value and the point size, which FogFactor and the point
    // geometry shader read.
    text += "    o.d0 = saturate(oD0);\n    o.d1 = saturate(oD1);\n";
    text += "    o.b0 = saturate(oB0);\n    o.b1 = saturate(oB1);\n";
    text += "    o.t0 = oT0;\n    o.t1 = oT1;\n    o.t2 = oT2;\n    o.t3 = oT3;\n";
    text += "    o.x0 = x0;\n    o.x1 = x1;\n    o.fp = float2(oFog.x, oPts.x);\n";
    text += "    return o;\n}\n";
    return text;
}

std::string PixelShaderText(const PixelFrame& frame, std::string_view combiner, uint32_t row) {
    const ProgramShading* shading = Row(row);
    std::string text = std::string(kVertexConstants) + kHlslDrawConstants;
    char line[160];
    // Stage s binds texture register t s and sampler s s. Stages not in the mask are not declared,
    // so combiner code must not name them.
    for (int s = 0; s < 4; ++s) {
        if (!(frame.sampled >> s & 1)) continue;
        std::snprintf(line, sizeof line,
                      "%s tx%d : register(t%d);\nSamplerState sm%d : register(s%d);\n",
                      TextureType(frame.kinds[s]), s, s, s, s);
        text += line;
    }
    text += "struct PsIn {\n    float4 pos : SV_Position;\n";
    text += kHlslInterpolants;
    text += "};\n";
    // A compile-time constant lets the compiler drop the face test when the flag is off.
    text += frame.two_sided ? "static const bool PS_TWO_SIDED = true;\n"
                            : "static const bool PS_TWO_SIDED = false;\n";
    // Pixel shaders do not get the vertex helpers, so magclamp is declared again here. It keeps a
    // projective divisor at least 1e-30 in magnitude with its sign, and zero becomes +1e-30.
    text += "float magclamp(float w) {\n"
            "    return abs(w) < 1e-30 ? (w < 0.0 ? -1e-30 : 1e-30) : w;\n}\n";
    // The chip compares 8-bit values: 0 never, 1 less, 2 equal, 3 less or equal, 4 greater,
    // 5 not equal, 6 greater or equal, 7 always.
    // The fog factor of the interpolated fog value by fogp's mode.
    text += R"(float FogFactor(float value) {
    float x = fogp.y + fogp.z * value;
    if (fogp.x == 1.0) return saturate(x);
    if (fogp.x == 2.0) return saturate(exp(-x));
    if (fogp.x == 3.0) return saturate(exp(-x * x));
    return saturate(value);
}
)";
    // Both sides are rounded to 0-255 before comparing. With a reference of 0.5, round(127.5)
    // gives 128, and an alpha of 0.5 passes under function 2. Functions outside 0-6 always pass.
    text += R"(bool AlphaPass(float alpha) {
    float a = round(saturate(alpha) * 255.0);
    float ref = round(misc.x * 255.0);
    int f = int(misc.y);
    if (f == 0) return false;
    if (f == 1) return a < ref;
    if (f == 2) return a == ref;
    if (f == 3) return a <= ref;
    if (f == 4) return a > ref;
    if (f == 5) return a != ref;
    if (f == 6) return a >= ref;
    return true;
}
)";
    // The prelude goes at file scope, ahead of main, so a row can declare functions and statics
    // that its before- and after-code use.
    if (shading != nullptr) text += Text(shading->pixel_prelude);
    // oDepth starts at the rasterised depth, so combiner code that leaves it alone still writes a
    // valid value.
    text += frame.depth_replace
                ? "\nfloat4 main(PsIn i, bool front : SV_IsFrontFace, out float oDepth : SV_Depth) "
                  ": SV_Target0 {\n    oDepth = i.pos.z;\n"
                : "\nfloat4 main(PsIn i, bool front : SV_IsFrontFace) : SV_Target0 {\n";
    // Two-sided lighting: back faces take the back colours.
    text += "    float4 v0 = PS_TWO_SIDED && !front ? i.b0 : i.d0;\n";
    text += "    float4 v1 = PS_TWO_SIDED && !front ? i.b1 : i.d1;\n";
    text += "    float4 t0 = i.t0, t1 = i.t1, t2 = i.t2, t3 = i.t3;\n";
    text += "    float4 x0 = i.x0, x1 = i.x1;\n";
    text += "    float4 tex0 = 0, tex1 = 0, tex2 = 0, tex3 = 0;\n";
    // When the combiner code does its own sampling, tex0-tex3 stay zero here.
    for (int s = 0; s < 4 && frame.sample; ++s) {
        if (!(frame.sampled >> s & 1)) continue;
        std::snprintf(line, sizeof line, "    tex%d = tx%d.Sample(sm%d, %s);\n", s, s, s,
                      Coordinates(s, frame.kinds[s], frame.projected[s]).c_str());
        text += line;
    }
    text += "    float4 r0 = 0, r1 = 0;\n";
    if (shading != nullptr) {
        text += "    {\n";
        text += Text(shading->pixel_before);
        text += "\n    }\n";
    }
    text += "    {\n";
    text += combiner;
    text += "\n    }\n";
    if (shading != nullptr) {
        text += "    {\n";
        text += Text(shading->pixel_after);
        text += "\n    }\n";
    }
    // A factor of 1 keeps the colour and 0 gives the pure fog colour; alpha is not changed.
    if (frame.fog) text += "    r0.rgb = lerp(fogc.rgb, r0.rgb, FogFactor(i.fp.x));\n";
    // The key flag decides whether the test is compiled in at all; misc.z switches it per draw
    // without a new shader.
    if (frame.alpha_test) text += "    if (misc.z != 0.0 && !AlphaPass(r0.a)) discard;\n";
    if (frame.depth_threshold > 0) {
        // %.9g prints enough digits for a float to come back exactly, so the shader compares
        // against the key's exact threshold.
        std::snprintf(line, sizeof line, "    if (r0.a < %.9g) discard;\n",
                      double(frame.depth_threshold));
        text += line;
    }
    text += "    return r0;\n}\n";
    return text;
}

}  // namespace gpu
