/*
 * Builds the HLSL text of the stages that sit between the vertex and pixel shaders: a geometry
 * shader that expands points, and hull and domain shaders that pass triangles through. Each text
 * starts with the same draw constants and stage record, so its input and output match what the
 * vertex shader writes and the pixel shader reads. The point shader is built once and kept. The
 * tessellation text is rebuilt on every call and does not use its row.
 */
#include "core/gpu/hlsl/hlsl_extra.h"

#include "core/gpu/hlsl/hlsl_skeleton.h"

namespace gpu {

namespace {

// The draw constants and the stage record, as the vertex and pixel shaders declare them.
const std::string& Record() {
    // The record is SV_Position followed by the shared interpolants, the same layout as VsOut and
    // PsIn, so each stage can copy whole records unchanged. The function-local static is built on
    // first use.
    static const std::string text = std::string(kHlslDrawConstants) +
                                    "struct Stage {\n    float4 pos : SV_Position;\n" +
                                    kHlslInterpolants + "};\n";
    return text;
}

}  // namespace

const std::string& PointHlsl() {
    // The size is the vertex's point size (fp.y) times the point scale, at least one pixel.
    // Dividing by the guest width and height gives half the square in device units, and
    // multiplying by pos.w keeps that size after the perspective divide. Example: size 4 on a
    // 640-wide surface gives an offset of 0.00625, which is 2 pixels, so the square is 4 pixels
    // across. The corners run top-left, top-right, bottom-left, bottom-right, which makes a
    // two-triangle strip. v is flipped so that the top edge gets 0.
    static const std::string text = Record() + R"([maxvertexcount(4)]
void main(point Stage p[1], inout TriangleStream<Stage> stream) {
    float size = max(p[0].fp.y * surf.w, 1.0);
    float2 half_size = float2(size / surf.x, size / surf.y) * p[0].pos.w;
    const float2 corners[4] = { float2(-1, 1), float2(1, 1), float2(-1, -1), float2(1, -1) };
    [unroll] for (int k = 0; k < 4; ++k) {
        Stage v = p[0];
        v.pos.xy += corners[k] * half_size;
        float2 uv = float2(corners[k].x * 0.5 + 0.5, 0.5 - corners[k].y * 0.5);
        if (ptc.y != 0.0) {
            v.t0 = float4(uv, 0, 1);
            v.t1 = float4(uv, 0, 1);
            v.t2 = float4(uv, 0, 1);
            v.t3 = float4(uv, 0, 1);
        }
        stream.Append(v);
    }
    stream.RestartStrip();
}
)";
    return text;
}

std::string TessHlsl(uint32_t /*row*/) {
    // Tessellation factors of 1 mean no subdivision, so the domain shader runs only at the three
    // corners. There the barycentric weighting of every member gives back that control point.
    return Record() + R"(struct Factors {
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
    v.b0 = patch[0].b0 * b.x + patch[1].b0 * b.y + patch[2].b0 * b.z;
    v.b1 = patch[0].b1 * b.x + patch[1].b1 * b.y + patch[2].b1 * b.z;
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
