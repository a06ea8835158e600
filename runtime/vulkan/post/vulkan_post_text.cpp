/*
 * Holds the HLSL texts of the full-screen passes: the occlusion program with its occlusion, blurx,
 * blury and apply entries, a grade program, and the three SMAA passes. The SMAA texts are built by
 * putting a pass define, the pass's textures, the constants and the sampler macros before the
 * shared SMAA source. Every text carries the shared full-screen vertex stage, so a pipeline is
 * compiled from one text with entry vs and the pass's pixel entry.
 */
#include "runtime/vulkan/post/vulkan_post_text.h"
#include "runtime/vulkan/post/vulkan_fullscreen_vs.h"

#include "core/gpu/hlsl/smaa.h"

namespace gpu {

// The cbuffer's five float4s are OcclusionConstants' 20 floats in order. Texture a holds depth in
// the occlusion pass, occlusion in the blurs and the colour copy in apply; b holds depth in the
// blurs and the blurred occlusion in apply. The occlusion pass takes 12 samples on a spiral of
// seven turns. A sample radius s under 2 pixels gives no occlusion, and between 2 and 4 pixels the
// occlusion fades in: s = 3 keeps half of it. The blurs step two half-size pixels, each weight
// dropping to 0 once depths differ by 5%.
const char kOcclusionHlsl[] =
    "cbuffer Occlusion : register(b1) { float4 px; float4 frame; float4 vp; float4 pr;\n"
    "                                   float4 pr2; };\n"
    "Texture2D a : register(t0);\n"
    "Texture2D b : register(t1);\n"
    "SamplerState linear_clamp : register(s0);\n"
    "SamplerState nearest_clamp : register(s1);\n" FULL_SCREEN_VS
    R"HLSL(
static const float kPi = 3.14159265;
float ViewDepth(float d) { return frame.w / min(d - frame.z, -1e-7); }
float DepthA(float2 uv) { return a.SampleLevel(nearest_clamp, uv, 0).r; }
float DepthB(float2 uv) { return b.SampleLevel(nearest_clamp, uv, 0).r; }
float3 ViewPos(float2 uv) {
    float w = ViewDepth(DepthA(uv));
    float z = -w;
    float2 clip = (uv * frame.xy - vp.zw) * w / vp.xy;
    return float3((clip.x - pr.y * z - pr.z) / pr.x, (clip.y - pr2.y * z - pr2.z) / pr2.x, z);
}
float4 occlusion(VsOut i) : SV_Target {
    float d = DepthA(i.uv);
    if (d >= 0.9999999) return float4(1, 1, 1, 1);
    float3 p = ViewPos(i.uv);
    // The surface normal from the neighbours, on each axis from the side nearer in depth, so
    // that silhouettes do not bend it.
    float3 right = ViewPos(i.uv + float2(px.x, 0)) - p;
    float3 left = p - ViewPos(i.uv - float2(px.x, 0));
    float3 down = ViewPos(i.uv + float2(0, px.y)) - p;
    float3 up = p - ViewPos(i.uv - float2(0, px.y));
    float3 dh = abs(right.z) < abs(left.z) ? right : left;
    float3 dv = abs(down.z) < abs(up.z) ? down : up;
    float3 n = normalize(cross(dh, dv));
    if (dot(n, p) > 0) n = -n;
    float r = px.z;
    float w = ViewDepth(d);
    float s = r * abs(pr.x * vp.x) / w;
    if (s < 2) return float4(1, 1, 1, 1);
    float a0 = 2 * kPi * frac(52.9829189 * frac(i.pos.x * 0.06711056 + i.pos.y * 0.00583715));
    float sum = 0;
    for (int k = 0; k < 12; ++k) {
        float f = (k + 0.5) / 12;
        float angle = f * 7 * 2 * kPi + a0;
        float2 uv = i.uv + s * f * float2(cos(angle), sin(angle)) / frame.xy;
        float3 v = ViewPos(uv) - p;
        float vv = dot(v, v);
        float falloff = max(1 - vv / (r * r), 0);
        sum += falloff * falloff * max(dot(v, n) / sqrt(vv + 0.0001 * r * r) - 0.1, 0);
    }
    float o = saturate(1 - px.w * 2 * sum / 12);
    o = 1 + (o - 1) * saturate(s / 2 - 1);
    return float4(o, o, o, 1);
}
// A blur that keeps occlusion from leaking across depth edges.
float4 Blur(float2 uv, float2 step) {
    float wc = ViewDepth(DepthB(uv));
    float sum = 0, total = 0;
    for (int k = -3; k <= 3; ++k) {
        float2 t = uv + step * k;
        float wt = ViewDepth(DepthB(t));
        float weight = exp(-k * k / 8.0) * saturate(1 - 20 * abs(wt - wc) / abs(wc));
        sum += weight * a.SampleLevel(nearest_clamp, t, 0).r;
        total += weight;
    }
    float o = total > 0 ? sum / total : a.SampleLevel(nearest_clamp, uv, 0).r;
    return float4(o, o, o, 1);
}
float4 blurx(VsOut i) : SV_Target { return Blur(i.uv, float2(2 * px.x, 0)); }
float4 blury(VsOut i) : SV_Target { return Blur(i.uv, float2(0, 2 * px.y)); }
float4 apply(VsOut i) : SV_Target {
    float4 c = a.SampleLevel(nearest_clamp, i.uv, 0);
    c.rgb *= b.SampleLevel(linear_clamp, i.uv, 0).r;
    return c;
}
)HLSL";

// Red is sampled at uv + o and blue at uv - o, with o = (uv - 0.5) * opts.x * 0.012, so at the
// right edge with opts.x = 1, o.x = 0.006. The grain is scaled by opts.y and weakens on bright
// pixels to 0.4 of its strength at luminance 1; opts.z shifts its pattern.
const char kGradeHlsl[] =
    "cbuffer Grade : register(b1) { float4 px; float4 opts; };\n"
    "Texture2D src : register(t0);\n"
    "SamplerState linear_clamp : register(s0);\n"
    "SamplerState nearest_clamp : register(s1);\n" FULL_SCREEN_VS
    R"HLSL(
float GrainHash(float2 p) {
    float3 q = frac(float3(p.x, p.y, p.x) * 0.1031);
    q += dot(q, q.yzx + 33.33);
    return frac((q.x + q.y) * q.z);
}
float4 grade(VsOut i) : SV_Target {
    float4 c = src.SampleLevel(linear_clamp, i.uv, 0);
    float2 o = (i.uv - 0.5) * opts.x * 0.012;
    c.r = src.SampleLevel(linear_clamp, i.uv + o, 0).r;
    c.b = src.SampleLevel(linear_clamp, i.uv - o, 0).b;
    float2 g = floor(i.pos.xy) + opts.z * float2(37.13, 17.71);
    float n = (GrainHash(g) + GrainHash(g + float2(113.7, 271.3))) / 2;
    float l = dot(c.rgb, float3(0.299, 0.587, 0.114));
    c.rgb = saturate(c.rgb + (n - 0.5) * opts.y * 0.3 * (1 - 0.6 * l));
    return c;
}
)HLSL";

namespace {

// pass must be 0 (edges), 1 (weights) or 2 (blend). The defines and macros go before kSmaaHlsl so
// that its text sees them when compiled. The entry goes after it, because HLSL needs SmaaEdges,
// SmaaWeights or SmaaBlend declared before the entry calls them.
std::string BuildSmaa(int pass) {
    static const char* const kDefines[3] = {"#define SMAA_EDGES 1\n", "#define SMAA_WEIGHTS 1\n",
                                            "#define SMAA_BLEND 1\n"};
    static const char* const kTextures[3] = {
        "Texture2D colorTex : register(t0);\n",
        ("Texture2D edgesTex : register(t0);\nTexture2D areaTex : register(t1);\n"
         "Texture2D searchTex : register(t2);\n"),
        "Texture2D colorTex : register(t0);\nTexture2D blendTex : register(t1);\n"};
    static const char* const kEntries[3] = {
        "float4 edges(VsOut i) : SV_Target { return float4(SmaaEdges(i.uv), 0, 0); }\n",
        "float4 weights(VsOut i) : SV_Target { return SmaaWeights(i.uv); }\n",
        "float4 blend(VsOut i) : SV_Target { return SmaaBlend(i.uv); }\n"};
    std::string text = kDefines[pass];
    text += kTextures[pass];
    text +=
        "cbuffer Post : register(b1) { float4 px; float4 opts; };\n"
        "SamplerState smaa_linear : register(s0);\n"
        "SamplerState smaa_point : register(s1);\n"
        "#define SMAA_RT_METRICS px\n"
        "#define SMAA_LINEAR(t, uv) t.SampleLevel(smaa_linear, uv, 0)\n"
        "#define SMAA_POINT(t, uv) t.SampleLevel(smaa_point, uv, 0)\n"
        "#define SMAA_LINEAR_OFFSET(t, uv, o) t.SampleLevel(smaa_linear, uv, 0, o)\n"
        // The high preset.
        "#define SMAA_THRESHOLD 0.1\n"
        "#define SMAA_MAX_SEARCH_STEPS 16\n"
        "#define SMAA_MAX_SEARCH_STEPS_DIAG 8\n"
        "#define SMAA_CORNER_ROUNDING 25\n";
    text += kSmaaHlsl;
    text += FULL_SCREEN_VS;
    text += kEntries[pass];
    return text;
}

}  // namespace

// Built on first call, by thread-safe static initialisation, and kept for the program's life, so
// the returned reference stays valid; pass must be 0, 1 or 2.
const std::string& SmaaHlsl(int pass) {
    static const std::string texts[3] = {BuildSmaa(0), BuildSmaa(1), BuildSmaa(2)};
    return texts[pass];
}

}  // namespace gpu
