#include "runtime/d3d/shading/fur.h"

#include <cmath>
#include <cstdlib>

#include "core/gpu/hlsl/shading.h"

namespace fur {

bool g_shading = false;

namespace {

const bool kAlwaysOn = true;

// The furred programs scale their shell offset by c[181].x (or c[186].x) times a vertex input.
constexpr const char* kMatch181v5 = "mac_mul(((c[181]).xxxx), ((i.v5).xxxx))";
constexpr const char* kMatch186v9 = "mac_mul(((c[186]).xxxx), ((i.v9).xxxx))";
constexpr const char* kMatch186v5 = "mac_mul(((c[186]).xxxx), ((i.v5).xxxx))";

constexpr const char* kNoInterpolants = "x0 = float4(0, 0, 0, 0);\nx1 = float4(0, 0, 0, 0);\n";

// The view-space position comes back from the screen position through the viewport (c[58],
// c[59]) and the projection rows (c[99], c[100]); the specular colour carries the key light.
constexpr const char* kVertexCode = R"(float fw = oPos.w;
float fz = -fw;
float2 fclip = (oPos.xy - c[59].xy) * fw / c[58].xy;
float fx = (fclip.x - c[99].z * fz - c[99].w) / c[99].x;
float fy = (fclip.y - c[100].z * fz - c[100].w) / c[100].y;
oD1.xyz = saturate(R1.y * c[180].xyz);
float fkey = oD1.x + oD1.y + oD1.z;
float fsum = fkey + oD0.x + oD0.y + oD0.z;
x0 = float4(R2.xyz, saturate(c[181].x * xc.x));
x1 = float4(fx, fy, fz, fsum > 1e-4 ? fkey / fsum : 0.0);
)";

// After the combiner: the shell's alpha edge, the shadow blobs, then light through the fur.
// The strand direction is normalised only when it has a length (a zero vector has none).
constexpr const char* kPixelCode = R"(float h = x0.w;
float ref = (misc.y == 4.0 || misc.y == 6.0) ? misc.x : 0.0;
if (h > 0.0 && ref > 0.0) {
    float lo = ref * lerp(0.6, 0.8, h);
    r0.a = saturate(ref + (r0.a - lo) / (1.0 - lo) * (1.0 - ref));
}
float2 ga = float2(ddx(r0.a), ddy(r0.a));
float4 fq = float4(x1.xyz, 1.0);
float sx = dot(fq, c[159]);
float sy = dot(fq, c[160]);
float sz = dot(fq, c[161]);
float4 bdx = c[146] - sx;
float4 bdy = c[147] - sy;
float bsum = dot(step(c[148], sz.xxxx) * c[149], 1.0 / max(bdx * bdx + bdy * bdy, 1e-6));
bdx = c[150] - sx;
bdy = c[151] - sy;
bsum += dot(step(c[152], sz.xxxx) * c[153], 1.0 / max(bdx * bdx + bdy * bdy, 1e-6));
bdx = c[154] - sx;
bdy = c[155] - sy;
bsum += dot(step(c[156], sz.xxxx) * c[157], 1.0 / max(bdx * bdx + bdy * bdy, 1e-6));
float blobs = smoothstep(0.0, 1.0, saturate(bsum));
r0.rgb *= 1.0 - 0.4 * blobs * x1.w;
if (h > 0.0) {
    float3 n = normalize(x0.xyz);
    float3 e = normalize(-x1.xyz);
    float3 l = normalize(-c[179].xyz);
    float nl = dot(n, l);
    float wrap = saturate(nl * 0.5 + 0.5);
    float thick = min((1.0 - h) / max(wrap, 0.4), 1.5);
    float3 trans = lerp(exp(-float3(0.14, 0.22, 0.32) * thick), 1.0, 0.4);
    float surface = h * h * h * h;
    float th = dot(n, normalize(l + e));
    float strand = pow(saturate(1.0 - th * th), 24.0) * wrap;
    float rim = pow(1.0 - saturate(dot(n, e)), 3.0) * sqrt(wrap);
    float across = 1.0 - saturate((r0.a - ref) / max(1.0 - ref, 0.05));
    float glen = length(ga);
    float2 sd = glen > 1e-5 ? -ga / glen : float2(0.0, 0.0);
    sd.y = -sd.y;
    float3 dir = float3(sd * across, sqrt(saturate(1.0 - across * across)));
    float dlen = length(dir);
    float3 dn = dlen > 0.0 ? dir / dlen : float3(0.0, 0.0, 0.0);
    float vol = (0.85 + 0.3 * saturate(dot(dn, l) * 0.5 + 0.5)) * (1.0 - 0.1 * across * across);
    r0.rgb *= vol * (trans * (1.0 + surface * 0.25 * saturate(nl)) + h * (0.35 * strand + 0.3 * rim));
}
)";

gpu::ProgramShading Row(const char* match, const bool* enabled, const char* vertex_code,
                        const char* pixel_after, int32_t shell_constant, int32_t shells,
                        bool flag, float depth_pass) {
    gpu::ProgramShading row;
    row.match = match;
    row.enabled = enabled;
    row.vertex_code = vertex_code;
    row.pixel_after = pixel_after;
    row.shell_constant = shell_constant;
    row.shells = shells;
    row.flag = flag;
    row.depth_pass = depth_pass;
    return row;
}

}  // namespace

float DepthAlpha() {
    const char* text = std::getenv("XBE_FUR_DEPTH_ALPHA");
    if (text == nullptr) return 0.75f;
    const double value = std::strtod(text, nullptr);
    // A threshold outside [0, 1] (or not a number) would make the depth pass keep every
    // pixel or none in ways no alpha means; clamp it.
    if (!(value > 0.0)) return 0.0f;
    return value < 1.0 ? float(value) : 1.0f;
}

void Init() {
    const float depth = DepthAlpha();
    auto& rows = gpu::g_program_shading;
    rows.push_back(Row(kMatch181v5, &g_shading, kVertexCode, kPixelCode, 181, 1, true, depth));
    rows.push_back(Row(kMatch181v5, &kAlwaysOn, kNoInterpolants, "", 181, 0, false, depth));
    rows.push_back(Row(kMatch186v9, &kAlwaysOn, kNoInterpolants, "", 186, 0, false, depth));
    rows.push_back(Row(kMatch186v5, &kAlwaysOn, kNoInterpolants, "", 186, 0, false, depth));
}

}  // namespace fur
