#include "runtime/d3d/shading/grass.h"

#include "core/gpu/hlsl/shading.h"

namespace grass {

namespace {

const bool kAlwaysOn = true;

// The program bends a blade towards the point c[101] by R5.x.
constexpr const char* kMatch = "(mac_mul(((c[101]).xyzw), ((R5).xxxx)) + ((R2).xyzw))";

// The bend's length eases towards a wake of 40 units; a moved point is transformed again
// (c[136]-c[139]), mapped to the screen (c[58], c[59]) and written as the output position.
// Past the wake the easing is taken as wake / (1 + (wake / len)^4)^(1/4), the same value:
// (len / wake)^4 overflows single precision from a length of about 2e11 on, which made the
// eased length 0 and dropped the blade onto its base.
constexpr const char* kVertexCode = R"(x0 = float4(0, 0, 0, 0);
x1 = float4(0, 0, 0, 0);
const float wake = 40.0;
float3 gbase = R3.xyz + c[100].xyz;
float gs = R5.x;
float gkw = c[101].w;
float3 gto = c[101].xyz - gbase * gkw;
float gfar = length(gto);
float glen = gs > 0.0 ? gfar / max(1.0 / gs + gkw, 1e-30) : 0.0;
if (!(glen < 1e30)) glen = 1e30;
float gq = glen / wake;
float geased;
if (gq <= 1.0) {
    float gq4 = gq * gq;
    gq4 = gq4 * gq4;
    geased = glen / sqrt(sqrt(1.0 + gq4));
} else {
    float gr = 1.0 / gq;
    gr = gr * gr;
    gr = gr * gr;
    geased = wake / sqrt(sqrt(1.0 + gr));
}
if (gfar > 0.0 && geased < 0.999 * glen) {
    float4 gp = float4(gbase + gto * (geased / gfar), 1.0);
    float4 gc = float4(dot(gp, c[136]), dot(gp, c[137]), dot(gp, c[138]), dot(gp, c[139]));
    float4 gw = float4(gc.xyz * ilu_rcc(magclamp(gc.w)).xyz * c[58].xyz + c[59].xyz, gc.w);
    o.pos = float4(gw.x * 2.0 / surf.x - 1.0, 1.0 - gw.y * 2.0 / surf.y, gw.z * surf.z, 1.0) * gw.w;
    o.pos.w = gw.w;
}
)";

}  // namespace

void Init() {
    gpu::ProgramShading row;
    row.match = kMatch;
    row.enabled = &kAlwaysOn;
    row.vertex_code = kVertexCode;
    row.pixel_after = "";
    row.shell_constant = -1;
    row.shells = 0;
    row.depth_pass = 0.0f;
    row.keep = false;
    gpu::g_program_shading.push_back(row);
}

}  // namespace grass
