#include "core/gpu/hlsl/hlsl_vertex.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/gpu/hlsl/hlsl_skeleton.h"
#include "core/gpu/programs/vertex_program.h"
#include "core/logx/logx.h"

namespace gpu {

namespace {

// Direct3D's lighting in world space: the emissive and ambient terms, then each light's
// diffuse colour by the cosine to its direction, attenuated by distance (point and spot
// lights, nothing past the range) and by the spot cone.
constexpr const char* kLitBody = R"(        float3 wp = float3(dot(float4(i.v0.xyz, 1.0), ffw[0]),
            dot(float4(i.v0.xyz, 1.0), ffw[1]), dot(float4(i.v0.xyz, 1.0), ffw[2]));
        float3 wn = float3(dot(i.v2.xyz, ffw[0].xyz), dot(i.v2.xyz, ffw[1].xyz),
            dot(i.v2.xyz, ffw[2].xyz));
        wn = wn / max(length(wn), 1e-20);
        float3 lit = ffa.rgb;
        [unroll] for (int k = 0; k < 8; ++k) {
            float4 colour = ffl[k * 5];
            if (colour.w == 0.0) continue;
            float3 towards = ffl[k * 5 + 2].xyz;
            float amount = 1.0;
            if (colour.w != 3.0) {
                float3 d = ffl[k * 5 + 1].xyz - wp;
                float dist = length(d);
                if (dist > ffl[k * 5 + 1].w) continue;
                float3 a = ffl[k * 5 + 3].xyz;
                amount = 1.0 / max(a.x + a.y * dist + a.z * dist * dist, 1e-20);
                float3 l = d / max(dist, 1e-20);
                if (colour.w == 2.0) {
                    float rho = dot(l, towards);
                    float4 cone = ffl[k * 5 + 4];
                    float spot = rho > cone.x ? 1.0 : (rho <= cone.y ? 0.0 :
                        pow(saturate((rho - cone.y) / max(cone.x - cone.y, 1e-20)), cone.z));
                    amount *= spot;
                }
                towards = l;
            }
            lit += colour.rgb * max(dot(wn, towards), 0.0) * amount;
        }
        oD0 = float4(saturate(lit), ffa.w);
)";

FixedVertex Describe(const shaderlog::VertexEntry& entry) {
    FixedVertex vertex;
    std::memcpy(&vertex, entry.description, sizeof vertex);
    return vertex;
}

std::string FixedBody(const FixedVertex& v, uint16_t& inputs) {
    std::string body;
    inputs = 1u << kAttributePosition;
    if (v.pretransformed) {
        // Screen x and y, z in [0, 1] scaled to the depth range, and w = 1 / rhw.
        body += "        oPos = float4(i.v0.xy, i.v0.z * ffv[0].w, ilu_rcc(magclamp(i.v0.w)).x);\n";
    } else {
        body += "        float4 ffc = float4(dot(float4(i.v0.xyz, 1.0), ffm[0]), "
                "dot(float4(i.v0.xyz, 1.0), ffm[1]), dot(float4(i.v0.xyz, 1.0), ffm[2]), "
                "dot(float4(i.v0.xyz, 1.0), ffm[3]));\n"
                "        oPos = float4(ffc.xyz * ilu_rcc(magclamp(ffc.w)).xyz * ffv[0].xyz + "
                "ffv[1].xyz, ffc.w);\n";
    }
    // The fog value is the distance from the eye: the clip w, which for pre-transformed
    // vertices is 1 / rhw.
    body += "        oFog = oPos.wwww;\n        oPts = ptc.xxxx;\n";
    if (v.lit && !v.pretransformed) {
        inputs |= 1u << kAttributeNormal;
        body += kLitBody;
    } else if (v.diffuse) {
        inputs |= 1u << kAttributeDiffuse;
        body += "        oD0 = i.v3.zyxw;\n";
    } else {
        body += "        oD0 = float4(1, 1, 1, 1);\n";
    }
    if (v.specular) {
        inputs |= 1u << kAttributeSpecular;
        body += "        oD1 = i.v4.zyxw;\n";
    }
    // The fixed stages light both sides alike.
    body += "        oB0 = oD0;\n        oB1 = oD1;\n";
    const int sets = v.texcoords < 4 ? v.texcoords : 4;
    char line[96];
    for (int t = 0; t < sets; ++t) {
        inputs |= 1u << (kAttributeTexcoord0 + t);
        std::snprintf(line, sizeof line, "        oT%d = float4(i.v%d.xy, 0, 1);\n", t,
                      int(kAttributeTexcoord0) + t);
        body += line;
    }
    return body;
}

}  // namespace

shaderlog::VertexEntry FixedVertexEntry(const FixedVertex& vertex, uint8_t shading_row) {
    shaderlog::VertexEntry entry;
    ZeroKey(entry);
    std::memcpy(entry.description, &vertex, sizeof vertex);
    entry.shading_row = shading_row;
    return entry;
}

std::string VertexHlsl(const shaderlog::VertexEntry& entry, const std::vector<uint32_t>& program) {
    if (entry.program != 0 || !program.empty()) {
        // A chip program: an encoding the chip does not define gives no shader, and the draw
        // is skipped for its shaders rather than drawn wrongly.
        std::vector<vp::Instruction> decoded;
        std::string error;
        if (!vp::Decode(program.data(), program.size(), decoded, error)) {
            static std::atomic<uint32_t> logged{0};
            if (logged.fetch_add(1, std::memory_order_relaxed) < 8)
                logx::Write(2, "gpu: vertex program %016llX refused: %s",
                            static_cast<unsigned long long>(entry.program), error.c_str());
            return std::string();
        }
        uint16_t available = 0, inputs = 0;
        std::memcpy(&available, entry.description, sizeof available);
        const std::string body = vp::Body(decoded, available, inputs);
        return VertexShaderText(inputs, body, entry.shading_row);
    }
    uint16_t inputs = 0;
    const std::string body = FixedBody(Describe(entry), inputs);
    return VertexShaderText(inputs, body, entry.shading_row);
}

}  // namespace gpu
