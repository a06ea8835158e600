// Whether a draw is drawn in screen space (a 2D draw: HUD, menus, full-screen overlays) rather
// than through a 3D projection. Post-processing runs at the first 2D draw on the picture of the
// frame's 3D scene, so that the HUD is drawn after it and stays as the game drew it.
//
// Choices made here:
// - A fixed-function draw is 2D when its positions are pre-transformed (screen x and y with a
//   reciprocal w): the vertex stage places nothing.
// - A draw with a vertex program of the game is 2D when the program's position w comes from a
//   constant: every vertex then has the same w, so there is no perspective. A program whose w
//   comes from its inputs or from arithmetic on them is 3D; so is one that could not be read.
// - PositionWSource follows the program's last write of the position's w back through the
//   temporaries it copies: a move (of either unit) from a constant register gives that
//   register; arithmetic on constants only gives the first constant it reads; anything read
//   from an input, through relative addressing, or from a constant the program itself wrote
//   gives -1. -2: the program cannot be read or never writes the position's w.
#include "core/gpu/draws/draw_facts.h"
#include "core/gpu/draws/vertex_input.h"
#include "core/gpu/programs/vertex_program.h"

#include <string>

namespace gpu {

namespace {

constexpr int32_t kPerVertex = -1;  // the value differs from vertex to vertex
constexpr int32_t kUnknown = -2;
constexpr uint8_t kPositionTemp = 12;  // R12 is the position output
constexpr uint8_t kX = 8, kY = 4, kZ = 2, kW = 1;  // write-mask bits

// Where each component of each temporary came from: a constant register, or kPerVertex.
struct Origins {
    int32_t temp[13][4];
    bool constant_written[192] = {};
    Origins() {
        for (auto& t : temp)
            for (int32_t& c : t) c = kPerVertex;
    }
};

// Combines two origins: constant-only when both are, keeping the first constant.
int32_t Both(int32_t a, int32_t b) {
    if (a == kPerVertex || b == kPerVertex) return kPerVertex;
    return a;
}

int32_t SourceOrigin(const vp::Instruction& in, const vp::Source& s, int component,
                     const Origins& o) {
    const uint8_t lane = s.swizzle[component] & 3;
    switch (s.mux) {
    case vp::kMuxTemp: return s.temp <= kPositionTemp ? o.temp[s.temp][lane] : kPerVertex;
    case vp::kMuxConstant:
        if (in.relative || in.constant >= 192 || o.constant_written[in.constant]) return kPerVertex;
        return in.constant;
    default: return kPerVertex;  // inputs
    }
}

// Origin of component `component` of the vector unit's result.
int32_t MacOrigin(const vp::Instruction& in, int component, const Origins& o) {
    auto a = [&](int k) { return SourceOrigin(in, in.a, k, o); };
    auto b = [&](int k) { return SourceOrigin(in, in.b, k, o); };
    auto c = [&](int k) { return SourceOrigin(in, in.c, k, o); };
    switch (in.mac) {
    case vp::kMacMov: return a(component);
    case vp::kMacAdd: return Both(a(component), c(component));
    case vp::kMacMad: return Both(Both(a(component), b(component)), c(component));
    case vp::kMacMul: case vp::kMacMin: case vp::kMacMax: case vp::kMacSlt: case vp::kMacSge:
        return Both(a(component), b(component));
    case vp::kMacDp3: return Both(Both(Both(a(0), b(0)), Both(a(1), b(1))), Both(a(2), b(2)));
    case vp::kMacDph:
        return Both(Both(Both(Both(a(0), b(0)), Both(a(1), b(1))), Both(a(2), b(2))), b(3));
    case vp::kMacDp4:
        return Both(Both(Both(Both(a(0), b(0)), Both(a(1), b(1))), Both(a(2), b(2))),
                    Both(a(3), b(3)));
    case vp::kMacDst:
        if (component == 1) return Both(a(1), b(1));
        if (component == 2) return a(2);
        if (component == 3) return b(3);
        return kPerVertex;  // the constant 1 has no register to name
    default: return kPerVertex;
    }
}

// Origin of component `component` of the scalar unit's result.
int32_t IluOrigin(const vp::Instruction& in, int component, const Origins& o) {
    auto c = [&](int k) { return SourceOrigin(in, in.c, k, o); };
    if (in.ilu == vp::kIluMov) return c(component);
    if (in.ilu == vp::kIluLit) return Both(Both(c(0), c(1)), c(3));
    return c(0);
}

}  // namespace

int32_t PositionWSource(const std::vector<uint32_t>& program) {
    std::vector<vp::Instruction> decoded;
    std::string error;
    if (!vp::Decode(program.data(), program.size(), decoded, error)) return kUnknown;
    Origins o;
    int32_t position_w = kUnknown;
    for (const vp::Instruction& in : decoded) {
        // Both units read the registers as they were before the instruction.
        int32_t mac[4], ilu[4];
        for (int k = 0; k < 4; ++k) {
            mac[k] = MacOrigin(in, k, o);
            ilu[k] = IluOrigin(in, k, o);
        }
        const bool has_mac = in.mac != vp::kMacNop && in.mac != vp::kMacArl;
        const uint8_t bits[4] = {kX, kY, kZ, kW};
        if (has_mac && in.temp <= kPositionTemp)
            for (int k = 0; k < 4; ++k)
                if (in.mac_mask & bits[k]) o.temp[in.temp][k] = mac[k];
        if (in.ilu != vp::kIluNop) {
            // Paired with a vector operation, the scalar result goes to R1.
            const uint8_t r = in.mac != vp::kMacNop ? 1 : in.temp;
            if (r <= kPositionTemp)
                for (int k = 0; k < 4; ++k)
                    if (in.ilu_mask & bits[k]) o.temp[r][k] = ilu[k];
        }
        const bool out_ilu = in.out_ilu && in.ilu != vp::kIluNop;
        const bool out_mac = !in.out_ilu && has_mac;
        const bool writes_out = in.out_mask != 0 && (out_ilu || out_mac);
        if (writes_out) {
            const int32_t* result = in.out_ilu ? ilu : mac;
            if (in.out_bank && in.out_address == 0) {
                if (in.out_mask & kW) o.temp[kPositionTemp][3] = result[3];
                for (int k = 0; k < 3; ++k)
                    if (in.out_mask & bits[k]) o.temp[kPositionTemp][k] = result[k];
            } else if (!in.out_bank && in.out_address < 192) {
                o.constant_written[in.out_address] = true;
            }
        }
        const bool writes_w = (has_mac && in.temp == kPositionTemp && (in.mac_mask & kW)) ||
                              (in.ilu != vp::kIluNop && in.mac == vp::kMacNop &&
                               in.temp == kPositionTemp && (in.ilu_mask & kW)) ||
                              (writes_out && in.out_bank && in.out_address == 0 &&
                               (in.out_mask & kW));
        if (writes_w) position_w = o.temp[kPositionTemp][3];
    }
    return position_w;
}

bool ScreenSpace(const State& state, const Assembled&, int32_t w_source) {
    const bool program = (state.vertex_shader_handle & 1) && state.vertex_shader &&
                         !state.vertex_shader->program.empty();
    if (program) return w_source >= 0;
    return (state.vertex_shader_handle & kFvfPositionMask) == kFvfXyzrhw;
}

}  // namespace gpu
