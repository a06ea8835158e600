#include "core/gpu/programs/combiners.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "core/gpu/records/methods.h"

namespace gpu::rc {

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A combiner register as a float4 expression. Stage constants are per stage when the control
// word says so, else stage 0's; the final combiner has two constants of its own. In the final
// combiner, 14 is the spare 0 + secondary sum and 15 the E x F product.
std::string Register(uint32_t reg, int stage, uint32_t control, bool final) {
    switch (reg) {
    case 1: return final ? "cf[16]" : Format("cf[%d]", ((control >> 12) & 1) ? stage * 2 : 0);
    case 2: return final ? "cf[17]" : Format("cf[%d]", ((control >> 16) & 1) ? stage * 2 + 1 : 1);
    case 3: return "float4(fogc.rgb, FogFactor(i.fp.x))";
    case 4: return "v0";
    case 5: return "v1";
    case 8: return "tex0";
    case 9: return "tex1";
    case 10: return "tex2";
    case 11: return "tex3";
    case 12: return "r0";
    case 13: return "r1";
    case 14: return final ? "sumvr" : "0.0.xxxx";
    case 15: return final ? "prodef" : "0.0.xxxx";
    default: return "0.0.xxxx";
    }
}

// One input byte: register, component (RGB or blue / alpha), mapping.
std::string Input(uint32_t byte, bool alpha_portion, int stage, uint32_t control, bool final) {
    const std::string reg = Register(byte & 15, stage, control, final);
    const bool alpha = (byte >> 4) & 1;
    std::string value;
    if (alpha_portion) value = "(" + reg + (alpha ? ").aaaa" : ").bbbb");
    else value = "(" + reg + (alpha ? ").aaaa" : ").rgbb");
    // Registers hold values in [-1, 1].
    value = "clamp(" + value + ", -1.0, 1.0)";
    if (final) {
        // The final combiner's inputs are unsigned: identity or inverted.
        return ((byte >> 5) & 1) ? "(1.0 - saturate(" + value + "))" : "saturate(" + value + ")";
    }
    const std::string clamped = "max(" + value + ", 0.0)";
    switch ((byte >> 5) & 7) {
    case 0: return clamped;
    case 1: return "(1.0 - saturate(" + value + "))";
    case 2: return "(2.0 * " + clamped + " - 1.0)";
    case 3: return "(-2.0 * " + clamped + " + 1.0)";
    case 4: return "(" + clamped + " - 0.5)";
    case 5: return "(0.5 - " + clamped + ")";
    case 6: return value;
    default: return "(-" + value + ")";
    }
}

// Where an output selector writes: 0 discards, others name a register.
const char* Destination(uint32_t reg) {
    switch (reg) {
    case 4: return "v0";
    case 5: return "v1";
    case 8: return "tex0";
    case 9: return "tex1";
    case 10: return "tex2";
    case 11: return "tex3";
    case 12: return "r0";
    case 13: return "r1";
    default: return nullptr;
    }
}

std::string Scale(uint32_t op, const std::string& x) {
    switch (op) {
    case 1: return "(" + x + " - 0.5)";
    case 2: return "(" + x + " * 2.0)";
    case 3: return "((" + x + " - 0.5) * 2.0)";
    case 4: return "(" + x + " * 4.0)";
    case 6: return "(" + x + " * 0.5)";
    default: return x;
    }
}

// One portion of a general stage: values computed into locals named by prefix, writes
// returned separately so that every read of the stage happens before any write.
void Portion(int stage, bool alpha, uint32_t in, uint32_t out, uint32_t control,
             std::string& reads, std::string& writes) {
    const char* p = alpha ? "a" : "c";
    const char* part = alpha ? "a" : "rgb";
    std::string in_text[4];
    for (int k = 0; k < 4; ++k)
        in_text[k] = Input((in >> (24 - 8 * k)) & 0xFF, alpha, stage, control, false);
    const bool ab_dot = !alpha && ((out >> 13) & 1), cd_dot = !alpha && ((out >> 12) & 1);
    reads += Format("        float4 %sA%d = %s, %sB%d = %s, %sC%d = %s, %sD%d = %s;\n", p, stage,
                    in_text[0].c_str(), p, stage, in_text[1].c_str(), p, stage,
                    in_text[2].c_str(), p, stage, in_text[3].c_str());
    reads += ab_dot ? Format("        float4 %sab%d = dot(%sA%d.rgb, %sB%d.rgb).xxxx;\n", p, stage, p,
                             stage, p, stage)
                    : Format("        float4 %sab%d = %sA%d * %sB%d;\n", p, stage, p, stage, p, stage);
    reads += cd_dot ? Format("        float4 %scd%d = dot(%sC%d.rgb, %sD%d.rgb).xxxx;\n", p, stage, p,
                             stage, p, stage)
                    : Format("        float4 %scd%d = %sC%d * %sD%d;\n", p, stage, p, stage, p, stage);
    // The mux picks CD when spare 0's alpha has its top bit (0.5 and up), or, with the
    // control's mux bit clear, its lowest bit.
    const bool mux = (out >> 14) & 1;
    const char* select = ((control >> 8) & 1) ? "r0.a >= 0.5" : "(uint(saturate(r0.a) * 255.0 + 0.5) & 1u) != 0u";
    reads += mux ? Format("        float4 %ss%d = (%s) ? %scd%d : %sab%d;\n", p, stage, select, p,
                          stage, p, stage)
                 : Format("        float4 %ss%d = %sab%d + %scd%d;\n", p, stage, p, stage, p, stage);
    const uint32_t op = (out >> 15) & 7;
    for (const char* name : {"ab", "cd", "s"}) {
        const std::string local = Format("%s%s%d", p, name, stage);
        reads += Format("        %s = clamp(%s, -1.0, 1.0);\n", local.c_str(),
                        Scale(op, local).c_str());
    }
    const uint32_t dst[3] = {(out >> 4) & 15, out & 15, (out >> 8) & 15};
    const char* names[3] = {"ab", "cd", "s"};
    for (int k = 0; k < 3; ++k) {
        const char* d = Destination(dst[k]);
        if (d == nullptr) continue;
        writes += Format("        %s.%s = %s%s%d.%s;\n", d, part, p, names[k], stage, part);
        // Blue to alpha: the RGB portion's AB or CD blue also goes to the alpha.
        if (!alpha && k < 2 && ((out >> (19 - k)) & 1))
            writes += Format("        %s.a = %s%s%d.b;\n", d, p, names[k], stage);
    }
}

}  // namespace

namespace {

constexpr uint32_t kRenderTextureModes = 136;

}  // namespace

void Read(const State& state, Registers& r) {
    using method::Read;
    for (int i = 0; i < 8; ++i) {
        r.alpha_in[i] = Read(state, method::kCombinerAlphaInputs + 4 * i);
        r.alpha_out[i] = Read(state, method::kCombinerAlphaOutputs + 4 * i);
        r.colour_in[i] = Read(state, method::kCombinerColourInputs + 4 * i);
        r.colour_out[i] = Read(state, method::kCombinerColourOutputs + 4 * i);
    }
    r.final0 = Read(state, method::kFinalCombiner0);
    r.final1 = Read(state, method::kFinalCombiner1);
    r.control = Read(state, method::kCombinerControl);
    // The texture modes as the game's render state keeps them: the pixel shader set by handle
    // writes them there only, the chip's method writes them there too.
    r.stages = state.render_states[kRenderTextureModes];
    r.dot_mapping = Read(state, method::kDotMapping);
    r.other_input = Read(state, method::kOtherStageInput);
    r.clip_mode = Read(state, method::kClipPlaneMode);
}

uint32_t ModeOf(const Registers& r, int stage) {
    const uint32_t mode = (r.stages >> (5 * stage)) & 31;
    return mode <= kDotReflectSpecularConstant ? mode : kNone;
}

uint32_t SampledStages(const Registers& r) {
    uint32_t mask = 0;
    for (int s = 0; s < 4; ++s) {
        const uint32_t m = ModeOf(r, s);
        const bool samples = m == kProject2d || m == kProject3d || m == kCube || m == kBump ||
                             m == kBumpLuminance || m == kDotSt || m == kDotReflectDiffuse ||
                             m == kDotReflectSpecular || m == kDotStr3d || m == kDotStrCube ||
                             m == kDependentAr || m == kDependentGb || m == kBrdf ||
                             m == kDotReflectSpecularConstant;
        if (samples) mask |= 1u << s;
    }
    return mask;
}

bool ReplacesDepth(const Registers& r) {
    for (int s = 1; s < 4; ++s)
        if (ModeOf(r, s) == kDotZw) return true;
    return false;
}

namespace {

// The stage whose texel stage s reads (bump, dependent and dot-product modes).
int InputStage(const Registers& r, int s) {
    if (s == 2) return int((r.other_input >> 16) & 1);
    if (s == 3) return std::min(int((r.other_input >> 20) & 3), 2);
    return 0;
}

// The dot-product input of stage s: its source texel mapped by the stage's dot mapping.
std::string DotInput(const Registers& r, int s) {
    const uint32_t mapping = s >= 1 ? (r.dot_mapping >> (4 * (s - 1))) & 15 : 0;
    const std::string texel = Format("tex%d.rgb", InputStage(r, s));
    return mapping == 0 ? texel : "(" + texel + " * 2.0 - 1.0)";
}

std::string Sample(int s, const std::string& coordinates) {
    return Format("        tex%d = tx%d.Sample(sm%d, %s);\n", s, s, s, coordinates.c_str());
}

std::string Stages(const Registers& r, const uint8_t (&kinds)[4]) {
    std::string text = "        float dots[4] = {0.0, 0.0, 0.0, 0.0};\n";
    for (int s = 0; s < 4; ++s) {
        const uint32_t mode = ModeOf(r, s);
        const uint8_t kind = kinds[s];
        // Dot-product stages first take their dot, whatever they do with it.
        if (s >= 1 && (mode == kDotSt || mode == kDotZw || mode == kDotReflectDiffuse ||
                       mode == kDotReflectSpecular || mode == kDotStr3d || mode == kDotStrCube ||
                       mode == kDotProduct || mode == kDotReflectSpecularConstant))
            text += Format("        dots[%d] = dot(t%d.xyz, %s);\n", s, s, DotInput(r, s).c_str());
        switch (mode) {
        case kProject2d:
        case kProject3d:
        case kCube:
            if (kind == 3)
                text += Sample(s, Format("t%d.xyz", s));
            else if (kind == 2)
                text += Sample(s, Format("t%d.xyz / magclamp(t%d.w)", s, s));
            else
                text += Sample(s, Format("t%d.xy / magclamp(t%d.w) * fft[%d].xy + fft[%d].zw", s, s, s, s));
            break;
        case kPassThrough:
            text += Format("        tex%d = saturate(t%d);\n", s, s);
            break;
        case kClipPlane:
            // Bit k of the stage's nibble: coordinate k clips where it is at least 0, else
            // where it is below 0.
            for (int k = 0; k < 4; ++k) {
                const bool ge = (r.clip_mode >> (4 * s + k)) & 1;
                text += Format("        if (t%d.%c %s 0.0) discard;\n", s, "xyzw"[k], ge ? ">=" : "<");
            }
            text += Format("        tex%d = 0.0.xxxx;\n", s);
            break;
        case kBump:
        case kBumpLuminance: {
            if (s == 0) break;
            const int in = InputStage(r, s);
            text += Format("        { float2 d = tex%d.bg * 2.0 - 1.0;\n"
                           "          float2 uv = t%d.xy + float2(dot(d, bump[%d].xz), dot(d, bump[%d].yw));\n",
                           in, s, s, s);
            text += kind == 2 || kind == 3
                        ? Format("          tex%d = tx%d.Sample(sm%d, float3(uv, t%d.z));\n", s, s, s, s)
                        : Format("          tex%d = tx%d.Sample(sm%d, uv * fft[%d].xy + fft[%d].zw);\n", s, s, s, s, s);
            if (mode == kBumpLuminance)
                text += Format("          tex%d.rgb *= saturate(tex%d.r * bumpl[%d].x + bumpl[%d].y);\n", s, in, s, s);
            text += "        }\n";
            break;
        }
        case kDotSt:
            if (s >= 1 && kind != 2 && kind != 3)
                text += Sample(s, Format("float2(dots[%d], dots[%d]) * fft[%d].xy + fft[%d].zw", s - 1, s, s, s));
            break;
        case kDotStr3d:
        case kDotStrCube:
            if (s >= 2 && (kind == 2 || kind == 3))
                text += Sample(s, Format("float3(dots[%d], dots[%d], dots[%d])", s - 2, s - 1, s));
            break;
        case kDotReflectSpecular:
        case kDotReflectSpecularConstant:
            if (s >= 2 && kind == 3) {
                text += Format("        { float3 n = float3(dots[%d], dots[%d], dots[%d]);\n", s - 2, s - 1, s);
                text += mode == kDotReflectSpecular
                            ? Format("          float3 e = float3(t%d.w, t%d.w, t%d.w);\n", s - 2, s - 1, s)
                            : "          float3 e = float3(0.0, 0.0, 1.0);\n";
                text += Format("          float3 rv = 2.0 * n * dot(n, e) / max(dot(n, n), 1e-20) - e;\n"
                               "          tex%d = tx%d.Sample(sm%d, rv); }\n", s, s, s);
            }
            break;
        case kDotReflectDiffuse:
            // The middle stage of a reflection: the normal needs the next stage's dot.
            if (s >= 1 && s + 1 < 4 && kind == 3) {
                text += Format("        dots[%d] = dot(t%d.xyz, %s);\n", s + 1, s + 1, DotInput(r, s + 1).c_str());
                text += Sample(s, Format("float3(dots[%d], dots[%d], dots[%d])", s - 1, s, s + 1));
            }
            break;
        case kDependentAr:
        case kDependentGb:
            if (s >= 1 && kind != 2 && kind != 3)
                text += Sample(s, Format("tex%d.%s * fft[%d].xy + fft[%d].zw", InputStage(r, s),
                                               mode == kDependentAr ? "ar" : "gb", s, s));
            break;
        case kDotProduct:
            text += Format("        tex%d = dots[%d].xxxx;\n", s, s);
            break;
        case kDotZw:
            // Depth replacement: the previous stage's dot over this one's (1 where that is 0).
            if (s >= 1)
                text += Format("        oDepth = dots[%d] == 0.0 ? 1.0 : saturate(dots[%d] / dots[%d]);\n",
                               s, s - 1, s);
            break;
        case kBrdf:
            // No public description of the chip's BRDF stage gives its coordinates. Taken here:
            // the input stage's texel holds the eye's angles (theta red, phi green), this
            // stage's coordinates the light's (theta s, phi t), and the volume is looked up at
            // (eye theta, light theta, eye phi - light phi).
            if (s >= 1 && kind == 2)
                text += Sample(s, Format("float3(tex%d.r, t%d.x, tex%d.g - t%d.y)", InputStage(r, s),
                                         s, InputStage(r, s), s));
            break;
        default:  // none samples nothing
            break;
        }
    }
    return text;
}

}  // namespace

std::string Body(const Registers& r, const uint8_t (&kinds)[4]) {
    std::string text = Stages(r, kinds);
    // Spare 0's alpha starts as texture 0's alpha.
    text += "        r0 = float4(0.0, 0.0, 0.0, tex0.a);\n        r1 = 0.0.xxxx;\n";
    uint32_t count = r.control & 0xFF;
    count = count < 1 ? 1 : count > 8 ? 8 : count;
    for (uint32_t i = 0; i < count; ++i) {
        std::string reads, writes;
        Portion(int(i), false, r.colour_in[i], r.colour_out[i], r.control, reads, writes);
        Portion(int(i), true, r.alpha_in[i], r.alpha_out[i], r.control, reads, writes);
        text += "        {\n" + reads + writes + "        }\n";
    }
    if (r.final0 == 0 && r.final1 == 0) return text;
    auto in = [&](uint32_t word, int byte) {
        return Input((word >> (8 * byte)) & 0xFF, false, 0, r.control, true);
    };
    text += "        {\n";
    text += "        float4 sumvr = float4(saturate(v1.rgb + r0.rgb), 0.0);\n";
    // E and F cannot read their own product: it reads zero for them.
    text += "        float4 prodef = 0.0.xxxx;\n";
    text += "        float4 fe = " + in(r.final1, 3) + ", ff = " + in(r.final1, 2) + ";\n";
    text += "        prodef = float4(fe.rgb * ff.rgb, 0.0);\n";
    text += "        float4 fa = " + in(r.final0, 3) + ", fb = " + in(r.final0, 2) + ";\n";
    text += "        float4 fc = " + in(r.final0, 1) + ", fd = " + in(r.final0, 0) + ";\n";
    // G is read as alpha whatever its component bit says.
    text += "        float fg = " + Input(((r.final1 >> 8) & 0xFF) | 0x10, true, 0, r.control, true) + ".a;\n";
    text += "        r0 = float4(saturate(fa.rgb * fb.rgb + (1.0 - fa.rgb) * fc.rgb + fd.rgb), fg);\n";
    text += "        }\n";
    return text;
}

}  // namespace gpu::rc
