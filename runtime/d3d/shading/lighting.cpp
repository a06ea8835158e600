#include "runtime/d3d/shading/lighting.h"

#include <cstdio>
#include <deque>
#include <string>

#include "core/gpu/hlsl/shading.h"

namespace lighting {

bool g_per_pixel = true;

namespace {

// The texts the rows point to. The render thread may still read rows while static objects are
// destroyed at exit, so the list is made once and never destroyed; its elements never move.
std::deque<std::string>& g_text() {
    static auto* texts = new std::deque<std::string>;
    return *texts;
}

const char* Keep(std::string text) {
    g_text().push_back(std::move(text));
    return g_text().back().c_str();
}

std::string Format(const char* pattern, int value) {
    char text[1024];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// One group of four shadow blobs: their screen x (c[146+4g]), y (c[147+4g]), depth (c[148+4g])
// and strength (c[149+4g]) against the projected point s; `above` says which blobs count.
std::string BlobGroup(int g, const char* sum, const char* s, bool soft_parameter) {
    const std::string x = std::to_string(146 + 4 * g), y = std::to_string(147 + 4 * g);
    const std::string z = std::to_string(148 + 4 * g), w = std::to_string(149 + 4 * g);
    const std::string at(s);
    std::string text = "    {\n        float4 bdx = c[" + x + "] - " + at + ".x;\n";
    text += "        float4 bdy = c[" + y + "] - " + at + ".y;\n";
    if (soft_parameter) {
        text += "        float4 br = max(sqrt(abs(c[" + w + "])), 1e-4);\n";
        text += "        float4 above = soft ? smoothstep(-br, br, " + at + ".zzzz - c[" + z +
                "]) : step(c[" + z + "], " + at + ".zzzz);\n";
    } else {
        text += "        float4 above = step(c[" + z + "], " + at + ".zzzz);\n";
    }
    text += std::string("        ") + sum + " += dot(above * c[" + w +
            "], 1.0 / max(bdx * bdx + bdy * bdy, 1e-6));\n    }\n";
    return text;
}

// The ambient quadratic form: component k is q.(Mk q), Mk's rows c[166+4k] to c[169+4k].
std::string AmbientExpression(const char* q) {
    std::string text = "float4(";
    for (int k = 0; k < 3; ++k) {
        const int m = 166 + 4 * k;
        text += std::string("dot(") + q + ", float4(";
        for (int r = 0; r < 4; ++r) {
            text += Format("dot(c[%d], ", m + r) + q + ")" + (r < 3 ? ", " : "");
        }
        text += ")), ";
    }
    return text + "1.0)";
}

std::string Prelude(int groups) {
    std::string text = Format("static const int LIGHT_GROUPS = %d;\n", groups);
    text += "float4 LightAmbient(float3 n) {\n    float4 q = float4(n, 1.0);\n    return ";
    text += AmbientExpression("q") + ";\n}\n";
    text += "float LightBlobs(float3 p, bool soft) {\n    float4 q = float4(p, 1.0);\n"
            "    float3 s = float3(dot(q, c[159]), dot(q, c[160]), dot(q, c[161]));\n"
            "    float b = 0.0;\n";
    for (int g = 0; g < groups; ++g) text += BlobGroup(g, "b", "s", true);
    text += "    return b;\n}\n";
    text += "float LightShadow(float b, bool soft) {\n    float k = saturate(1.0 - 0.5 * b);\n"
            "    return soft ? k * k : saturate(1.0 - b);\n}\n";
    text += "float3 LightKey(float3 n, float3 p, bool soft) {\n"
            "    return c[180].xyz * max(dot(n, -c[179].xyz), 0.0) * "
            "LightShadow(LightBlobs(p, soft), soft);\n}\n";
    text += "float LightScale(float4 d, float4 a) {\n"
            "    return clamp(d.a / max(a.a, 1e-8), 0.0, 4.0);\n}\n";
    return text;
}

std::string PixelBefore(bool soft) {
    std::string text = "float lnl = length(x0.xyz);\n"
                       "if ((!PS_TWO_SIDED || front) && lnl > 1e-6) {\n"
                       "    float3 ln = x0.xyz / lnl;\n"
                       "    float3 la = x0.w * LightAmbient(ln).rgb;\n"
                       "    float3 lk = LightKey(ln, x1.xyz, true);\n";
    if (soft) {
        text += "    v0.rgb = saturate(la + lk);\n";
    } else {
        text += "    v0.rgb = saturate(la);\n"
                "    if (misc.w != 0.0) v1.rgb = saturate(lk);\n";
    }
    return text + "}\n";
}

// The vertex side: the view position from the screen position as the fur rows recover it,
// the normal in R<reg>, and the ambient scale of the program's diffuse colour (less its key
// light, which the soft programs add into it, lit here with hard shadows).
std::string VertexCode(int reg, int groups, bool soft) {
    std::string text = "float lw = oPos.w;\nfloat lz = -lw;\n"
                       "float2 lclip = (oPos.xy - c[59].xy) * lw / c[58].xy;\n"
                       "float3 lp = float3((lclip.x - c[99].z * lz - c[99].w) / c[99].x, "
                       "(lclip.y - c[100].z * lz - c[100].w) / c[100].y, lz);\n";
    text += Format("float3 ln = R%d.xyz;\n", reg);
    text += "float4 lq = float4(ln, 1.0);\nfloat4 la = " + AmbientExpression("lq") + ";\n";
    text += "float4 ld = oD0;\n";
    if (soft) {
        text += "float4 lpq = float4(lp, 1.0);\n"
                "float3 ls = float3(dot(lpq, c[159]), dot(lpq, c[160]), dot(lpq, c[161]));\n"
                "float lb = 0.0;\n";
        for (int g = 0; g < groups; ++g) text += BlobGroup(g, "lb", "ls", false);
        text += "ld.rgb -= c[180].xyz * max(dot(ln, -c[179].xyz), 0.0) * saturate(1.0 - lb);\n";
    }
    text += "x0 = float4(ln, clamp(ld.a / max(la.a, 1e-8), 0.0, 4.0));\n"
            "x1 = float4(lp, 0.0);\n";
    return text;
}

struct Variant {
    int groups;
    bool soft;
};

}  // namespace

void Init() {
    gpu::g_view_constants = {58, 99};
    const Variant variants[] = {{3, true}, {3, false}, {1, false}};
    for (const Variant& variant : variants) {
        const char* prelude = Keep(Prelude(variant.groups));
        const char* before = Keep(PixelBefore(variant.soft));
        // The soft programs add the key light into the diffuse colour; the others put it
        // into the specular output.
        const char* key_light = variant.soft ? "((c[180]).xyzz)) + (("
                                             : "((c[180]).xyzz));\n        oD1.xyz = mr.xyz;";
        const char* groups = variant.groups == 3 ? "c[157]" : "c[149]";
        for (int reg = 0; reg < 12; ++reg) {
            gpu::ProgramShading row;
            row.match = Keep(Format("dot(float4(((R%d).xyzw).xyz, 1), ((c[166]).xyzw))", reg));
            row.enabled = &g_per_pixel;
            row.vertex_code = Keep(VertexCode(reg, variant.groups, variant.soft));
            row.pixel_prelude = prelude;
            row.pixel_before = before;
            row.conditions[0] = key_light;
            row.conditions[1] = groups;
            row.conditions[2] = "c[159]";
            row.keep = true;
            row.shell_constant = -1;
            gpu::g_program_shading.push_back(row);
        }
    }
}

}  // namespace lighting
