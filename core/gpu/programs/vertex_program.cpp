#include "core/gpu/programs/vertex_program.h"

#include <cstdio>

namespace gpu::vp {

namespace {

uint32_t Bits(uint32_t word, int low, int count) { return (word >> low) & ((1u << count) - 1); }

void Swizzle(uint32_t word, int x_low, uint8_t (&out)[4]) {
    for (int k = 0; k < 4; ++k) out[k] = uint8_t(Bits(word, x_low - 2 * k, 2));
}

// Which sources an operation pair reads: A, B, C.
void Reads(const Instruction& in, bool& a, bool& b, bool& c) {
    a = in.mac != kMacNop;
    b = in.mac == kMacMul || in.mac == kMacMad || (in.mac >= kMacDp3 && in.mac <= kMacSge);
    c = in.mac == kMacAdd || in.mac == kMacMad || in.ilu != kIluNop;
}

constexpr bool OutputExists(uint32_t address) { return address == 0 || (address >= 3 && address <= 12); }

}  // namespace

bool Decode(const uint32_t* words, size_t word_count, std::vector<Instruction>& out,
            std::string& error) {
    out.clear();
    const size_t count = word_count / kWordsPerInstruction;
    char text[128];
    if (count == 0) {
        error = "empty program";
        return false;
    }
    for (size_t i = 0; i < count && i < kMaxInstructions; ++i) {
        const uint32_t* w = words + i * kWordsPerInstruction;
        Instruction in;
        const uint32_t ilu = Bits(w[1], 25, 4), mac = Bits(w[1], 21, 4);
        in.ilu = uint8_t(ilu);
        in.mac = uint8_t(mac);
        in.constant = uint8_t(Bits(w[1], 13, 8));
        in.input = uint8_t(Bits(w[1], 9, 4));
        in.a.negate = uint8_t(Bits(w[1], 8, 1));
        Swizzle(w[1], 6, in.a.swizzle);
        in.a.temp = uint8_t(Bits(w[2], 28, 4));
        in.a.mux = uint8_t(Bits(w[2], 26, 2));
        in.b.negate = uint8_t(Bits(w[2], 25, 1));
        Swizzle(w[2], 23, in.b.swizzle);
        in.b.temp = uint8_t(Bits(w[2], 13, 4));
        in.b.mux = uint8_t(Bits(w[2], 11, 2));
        in.c.negate = uint8_t(Bits(w[2], 10, 1));
        Swizzle(w[2], 8, in.c.swizzle);
        in.c.temp = uint8_t(Bits(w[2], 0, 2) << 2 | Bits(w[3], 30, 2));
        in.c.mux = uint8_t(Bits(w[3], 28, 2));
        in.mac_mask = uint8_t(Bits(w[3], 24, 4));
        in.temp = uint8_t(Bits(w[3], 20, 4));
        in.ilu_mask = uint8_t(Bits(w[3], 16, 4));
        in.out_mask = uint8_t(Bits(w[3], 12, 4));
        in.out_bank = uint8_t(Bits(w[3], 11, 1));
        in.out_address = uint8_t(Bits(w[3], 3, 8));
        in.out_ilu = uint8_t(Bits(w[3], 2, 1));
        in.relative = uint8_t(Bits(w[3], 1, 1));
        in.final = uint8_t(Bits(w[3], 0, 1));

        const char* bad = nullptr;
        bool a, b, c;
        Reads(in, a, b, c);
        if (mac > kMacArl) bad = "unknown vector operation";
        else if (ilu > kIluLit) bad = "unknown scalar operation";
        else if ((a && in.a.mux == kMuxNone) || (b && in.b.mux == kMuxNone) ||
                 (c && in.c.mux == kMuxNone))
            bad = "source without a register kind";
        else if ((a && in.a.mux == kMuxTemp && in.a.temp > 12) ||
                 (b && in.b.mux == kMuxTemp && in.b.temp > 12) ||
                 (c && in.c.mux == kMuxTemp && in.c.temp > 12))
            bad = "temporary register past R12";
        else if (((a && in.a.mux == kMuxConstant) || (b && in.b.mux == kMuxConstant) ||
                  (c && in.c.mux == kMuxConstant)) && !in.relative && in.constant > 191)
            bad = "constant register past 191";
        else if ((in.mac_mask || (in.ilu_mask && in.mac == kMacNop)) && in.temp > 12 &&
                 !(in.mac == kMacArl))
            bad = "destination past R12";
        else if (in.out_mask && !in.out_bank && in.out_address > 191)
            bad = "constant write past 191";
        else if (in.out_mask && in.out_bank && !OutputExists(in.out_address))
            bad = "output register that does not exist";
        if (bad != nullptr) {
            std::snprintf(text, sizeof text, "instruction %zu: %s", i, bad);
            error = text;
            out.clear();
            return false;
        }
        out.push_back(in);
        if (in.final) break;
    }
    return true;
}

namespace {

const char* const kOutputs[13] = {"oPos", "", "", "oD0", "oD1", "oFog", "oPts",
                                  "oB0",  "oB1", "oT0", "oT1", "oT2", "oT3"};

// The constant registers a program writes (bit n of word n / 64), and whether it reads any
// relative to a0.x.
struct Written {
    uint64_t bits[3] = {};
    bool relative = false;
    bool Any() const { return (bits[0] | bits[1] | bits[2]) != 0; }
    bool Has(uint32_t n) const { return n < 192 && (bits[n / 64] >> (n % 64) & 1); }
};

bool Writes(const Instruction& in) {
    const bool from_ilu = in.out_ilu && in.ilu != kIluNop;
    const bool from_mac = !in.out_ilu && in.mac != kMacNop && in.mac != kMacArl;
    return in.out_mask && (from_ilu || from_mac);
}

// A constant register read. When the program writes constants, they live in the local copy
// cw: registers it writes, and (for relative reads) all of them.
std::string Constant(const Instruction& in, const Written& written) {
    char text[64];
    if (in.relative) {
        // Relative reads are clamped to the 192 registers.
        std::snprintf(text, sizeof text, "%s[clamp(a0.x + %u, 0, 191)]",
                      written.Any() ? "cw" : "c", in.constant);
    } else {
        std::snprintf(text, sizeof text, written.Has(in.constant) ? "cw[%u]" : "c[%u]", in.constant);
    }
    return text;
}

std::string Operand(const Instruction& in, const Source& s, uint16_t available,
                    uint16_t& inputs, const Written& written) {
    std::string base;
    switch (s.mux) {
    case kMuxTemp:
        if (s.temp == 12) {
            base = "oPos";
        } else {
            base = "R";
            base += std::to_string(s.temp);
        }
        break;
    case kMuxInput:
        if (available >> in.input & 1) {
            inputs |= uint16_t(1u << in.input);
            base = "i.v" + std::to_string(in.input);
        } else {
            base = "float4(0, 0, 0, 1)";
        }
        break;
    default:
        base = Constant(in, written);
    }
    static const char kComponent[] = "xyzw";
    const char swizzle[6] = {'.', kComponent[s.swizzle[0]], kComponent[s.swizzle[1]],
                             kComponent[s.swizzle[2]], kComponent[s.swizzle[3]], 0};
    return std::string(s.negate ? "-" : "") + "(" + base + ")" + swizzle;
}

std::string Mask(uint8_t mask) {
    std::string m;
    if (mask & 8) m += 'x';
    if (mask & 4) m += 'y';
    if (mask & 2) m += 'z';
    if (mask & 1) m += 'w';
    return m;
}

// The vector operations over the operands read into A, B and C.
const char* MacExpression(uint8_t mac) {
    switch (mac) {
    case kMacMov: return "A";
    case kMacAdd: return "A + C";
    case kMacDp3: return "dot(A.xyz, B.xyz).xxxx";
    case kMacDp4: return "dot(A, B).xxxx";
    case kMacDst: return "float4(1.0, A.y * B.y, A.z, B.w)";
    case kMacMin: return "min(A, B)";
    case kMacMax: return "max(A, B)";
    case kMacSlt: return "float4(A < B)";
    case kMacSge: return "float4(A >= B)";
    default: return "A";
    }
}

// The vector operation's expression. A product, a multiply-add and a homogeneous dot product
// are written with their operands in place (the others name the operands read above): the
// shading rows recognise the game's programs by these texts, for example
// "mac_mul(((c[181]).xxxx), ((i.v5).xxxx))". Both forms compute the same value.
std::string MacText(uint8_t mac, const std::string& a, const std::string& b, const std::string& c) {
    switch (mac) {
    case kMacMul: return "mac_mul((" + a + "), (" + b + "))";
    case kMacMad: return "(mac_mul((" + a + "), (" + b + ")) + (" + c + "))";
    case kMacDph: return "dot(float4((" + a + ").xyz, 1), (" + b + ")).xxxx";
    default: return MacExpression(mac);
    }
}

const char* IluExpression(uint8_t ilu) {
    switch (ilu) {
    case kIluMov: return "C";
    case kIluRcp: return "(1.0 / C.x).xxxx";
    case kIluRcc: return "ilu_rcc(C.x)";
    case kIluRsq: return "rsqrt(abs(C.x)).xxxx";
    case kIluExp: return "float4(exp2(floor(C.x)), C.x - floor(C.x), exp2(C.x), 1.0)";
    case kIluLog:
        return "float4(floor(log2(abs(C.x))), abs(C.x) / exp2(floor(log2(abs(C.x)))), "
               "log2(abs(C.x)), 1.0)";
    case kIluLit:
        return "float4(1.0, max(C.x, 0.0), C.x > 0.0 ? exp2(clamp(C.w, -128.0, 128.0) * "
               "log2(max(C.y, 0.0))) : 0.0, 1.0)";
    default: return "C";
    }
}

}  // namespace

std::string Body(const std::vector<Instruction>& program, uint16_t available, uint16_t& inputs) {
    inputs = 0;
    std::string body = "        oPts = ptc.xxxx;\n";
    char line[256];
    // Constant writes: what a vertex writes is seen by its own later instructions only (each
    // vertex starts from the constants the draw set).
    Written written;
    for (const Instruction& in : program) {
        if (!in.out_bank && Writes(in) && in.out_address < 192)
            written.bits[in.out_address / 64] |= uint64_t(1) << (in.out_address % 64);
        bool a, b, c;
        Reads(in, a, b, c);
        written.relative |= in.relative && ((a && in.a.mux == kMuxConstant) ||
                                            (b && in.b.mux == kMuxConstant) ||
                                            (c && in.c.mux == kMuxConstant));
    }
    if (written.Any()) {
        body += "        float4 cw[192];\n";
        if (written.relative)
            body += "        for (int k = 0; k < 192; ++k) cw[k] = c[k];\n";
        for (uint32_t n = 0; n < 192 && !written.relative; ++n) {
            if (!written.Has(n)) continue;
            std::snprintf(line, sizeof line, "        cw[%u] = c[%u];\n", n, n);
            body += line;
        }
    }
    // The operands and the scalar result of the instruction being run; the vector result goes
    // to the frame's mr, which so holds the last multiply-add result. The shading rows look
    // for an output written straight from it, "oD1.xyz = mr.xyz;", on the line after it.
    body += "        float4 A = 0, B = 0, C = 0, l = 0;\n";
    auto temp = [](uint8_t r) { return r == 12 ? std::string("oPos") : "R" + std::to_string(r); };
    for (const Instruction& in : program) {
        bool a, b, c;
        Reads(in, a, b, c);
        const std::string sa = a ? Operand(in, in.a, available, inputs, written) : "";
        const std::string sb = b ? Operand(in, in.b, available, inputs, written) : "";
        const std::string sc = c ? Operand(in, in.c, available, inputs, written) : "";
        if (a) body += "        A = " + sa + ";\n";
        if (b) body += "        B = " + sb + ";\n";
        if (c) body += "        C = " + sc + ";\n";
        const bool mac = in.mac != kMacNop && in.mac != kMacArl;
        if (in.ilu != kIluNop)
            body += std::string("        l = ") + IluExpression(in.ilu) + ";\n";
        if (mac) body += "        mr = " + MacText(in.mac, sa, sb, sc) + ";\n";
        // Every source was read above: the writes below see the values from before the
        // instruction, as the two units run side by side. An output taken from the vector
        // result is written first: it writes the same value as the vector unit's temporary
        // wherever the two meet (R12 is the position).
        const bool output = Writes(in) && in.out_address < (in.out_bank ? 13 : 192);
        const auto write_output = [&] {
            const std::string m = Mask(in.out_mask);
            const std::string target = in.out_bank ? std::string(kOutputs[in.out_address])
                                                   : "cw[" + std::to_string(in.out_address) + "]";
            std::snprintf(line, sizeof line, "        %s.%s = %s.%s;\n", target.c_str(),
                          m.c_str(), in.out_ilu ? "l" : "mr", m.c_str());
            body += line;
        };
        if (output && !in.out_ilu) write_output();
        if (in.mac == kMacArl) body += "        a0.x = int(floor(A.x));\n";
        if (mac && in.mac_mask) {
            const std::string m = Mask(in.mac_mask);
            std::snprintf(line, sizeof line, "        %s.%s = mr.%s;\n", temp(in.temp).c_str(),
                          m.c_str(), m.c_str());
            body += line;
        }
        if (in.ilu != kIluNop && in.ilu_mask) {
            // Paired with a vector operation, the scalar result goes to R1.
            const uint8_t r = in.mac != kMacNop ? 1 : in.temp;
            const std::string m = Mask(in.ilu_mask);
            std::snprintf(line, sizeof line, "        %s.%s = l.%s;\n", temp(r).c_str(),
                          m.c_str(), m.c_str());
            body += line;
        }
        if (output && in.out_ilu) write_output();
    }
    return body;
}

}  // namespace gpu::vp
