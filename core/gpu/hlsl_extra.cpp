/*
 * Builds the HLSL of two extra pipeline stages: a geometry shader that grows each point into a
 * screen-aligned quad, and a tessellation pair that passes triangles through. Both texts begin
 * with the same constant buffer and the same Stage record, so Stage is the interface between
 * stages and its field order and locations have to agree with the neighbouring shaders.
 */
#include "core/gpu/hlsl_extra.h"

namespace gpu {

namespace {

// The point shader reads surf's x, y and w and fp's y; every Stage field is interpolated by the
// domain shader.
constexpr const char* kRecord = R"(cbuffer DrawConstants : register(b1) {
    float4 surf;
    float4 misc;
    float4 xc;
    float4 fogc;
    float4 ffm[4];
    float4 ffv[2];
    float4 fft[4];
};
struct Stage {
    float4 pos : SV_Position;
    [[vk::location(0)]] float4 d0 : COLOR0;
    [[vk::location(1)]] float4 d1 : COLOR1;
    [[vk::location(2)]] float4 t0 : TEXCOORD0;
    [[vk::location(3)]] float4 t1 : TEXCOORD1;
    [[vk::location(4)]] float4 t2 : TEXCOORD2;
    [[vk::location(5)]] float4 t3 : TEXCOORD3;
    [[vk::location(6)]] float4 x0 : TEXCOORD4;
    [[vk::location(7)]] float4 x1 : TEXCOORD5;
    [[vk::location(8)]] float2 fp : TEXCOORD6;
};
)";

}  // namespace

const std::string& PointHlsl() {
    // Built on the first call and returned by reference afterwards. The size is at least 1;
    // scaling by 1/surf.x, 1/surf.y and by pos.w keeps the offset the same after the divide by w.
    // The four corners form one strip, top-left, top-right, bottom-left, bottom-right, and uv runs
    // from 0 to 1 left to right and top to bottom: corner (-1, 1) gets uv (0, 0), corner (1, -1)
    // gets (1, 1).
    static const std::string text = std::string(kRecord) + R"([maxvertexcount(4)]
void main(point Stage p[1], inout TriangleStream<Stage> stream) {
    float size = max(p[0].fp.y * surf.w, 1.0);
    float2 half_size = float2(size / surf.x, size / surf.y) * p[0].pos.w;
    const float2 corners[4] = { float2(-1, 1), float2(1, 1), float2(-1, -1), float2(1, -1) };
    [unroll] for (int k = 0; k < 4; ++k) {
        Stage v = p[0];
        v.pos.xy += corners[k] * half_size;
        float2 uv = float2(corners[k].x * 0.5 + 0.5, 0.5 - corners[k].y * 0.5);
        v.t0 = float4(uv, 0, 1);
        v.t1 = float4(uv, 0, 1);
        v.t2 = float4(uv, 0, 1);
        v.t3 = float4(uv, 0, 1);
        stream.Append(v);
    }
    stream.RestartStrip();
}
)";
    return text;
}

// Every call builds a new string. All factors are 1 with integer partitioning, so each triangle
// stays one triangle and the barycentric sums reproduce its three control points.
std::string TessHlsl(uint32_t /*row*/) {
    return std::string(kRecord) + R"(struct Factors {
    float edges[3] : SV_TessFactor;
    float inside : SV_InsideTessFactor;
};
Factors Constant(InputPatch<Stage, 3> patch) {
    Factors f;
    f.edges[0] = 1.0;
    f.edges[1] = 1.0;
    f.edges[2] = 1.0;
    f.inside = 1.0;
    return f;
}
[domain("tri")]
[partitioning("integer")]
[outputtopology("triangle_cw")]
[outputcontrolpoints(3)]
[patchconstantfunc("Constant")]
Stage hs(InputPatch<Stage, 3> patch, uint id : SV_OutputControlPointID) {
    return patch[id];
}
[domain("tri")]
Stage ds(Factors f, float3 b : SV_DomainLocation, const OutputPatch<Stage, 3> patch) {
    Stage v;
    v.pos = patch[0].pos * b.x + patch[1].pos * b.y + patch[2].pos * b.z;
    v.d0 = patch[0].d0 * b.x + patch[1].d0 * b.y + patch[2].d0 * b.z;
    v.d1 = patch[0].d1 * b.x + patch[1].d1 * b.y + patch[2].d1 * b.z;
    v.t0 = patch[0].t0 * b.x + patch[1].t0 * b.y + patch[2].t0 * b.z;
    v.t1 = patch[0].t1 * b.x + patch[1].t1 * b.y + patch[2].t1 * b.z;
    v.t2 = patch[0].t2 * b.x + patch[1].t2 * b.y + patch[2].t2 * b.z;
    v.t3 = patch[0].t3 * b.x + patch[1].t3 * b.y + patch[2].t3 * b.z;
    v.x0 = patch[0].x0 * b.x + patch[1].x0 * b.y + patch[2].x0 * b.z;
    v.x1 = patch[0].x1 * b.x + patch[1].x1 * b.y + patch[2].x1 * b.z;
    v.fp = patch[0].fp * b.x + patch[1].fp * b.y + patch[2].fp * b.z;
    return v;
}
)";
}

}  // namespace gpu
