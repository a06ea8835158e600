// Texture methods written by the push buffer itself: the stage's texture becomes a guest
// texture header made for the method's offset and format, and the raw sampler words become the
// game's texture-stage states.
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "core/kernel/guest.h"
#include "core/kernel/guest_memory.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/diag/diag.h"
#include "runtime/d3d/gfxhle/layer/layer_deferred.h"
#include "runtime/d3d/gfxhle/layer/layer_state_writes.h"
#include "runtime/d3d/gfxhle/walker/walker_methods.h"

namespace d3d {
namespace {

// The offset and format each stage's methods last set (0: not yet).
uint32_t g_stage_offset[4] = {};
uint32_t g_stage_format[4] = {};

// One 20-byte texture header per (offset, format), made on first use and kept:
// {common word, data, lock, format, size}.
uint32_t InlineTexture(uint32_t offset, uint32_t format) {
    static std::map<std::pair<uint32_t, uint32_t>, uint32_t> headers;
    auto [it, made] = headers.try_emplace({offset, format}, 0);
    if (!made) return it->second;
    const uint32_t header = mem::AllocSystem(20, 16);
    if (header == 0) {
        headers.erase(it);
        return 0;
    }
    uint8_t* base = kernel::gm::Base();
    kernel::Put32(base, header, 0x01040001);
    kernel::Put32(base, header + 4, offset | 0x80000000);
    kernel::Put32(base, header + 8, 0);
    kernel::Put32(base, header + 12, format);
    kernel::Put32(base, header + 16, 0);
    if (TraceWalk())
        std::fprintf(stderr, "INLINETEX header=%08X offset=%08X format=%08X\n", header, offset, format);
    it->second = header;
    return header;
}

// One texture-stage state, in the state and in the game's own array.
void Stage(gpu::State& s, uint32_t stage, uint32_t state, uint32_t value) {
    SetStage(s, stage, state, value);
    kernel::Put32(kernel::gm::Base(), kStageStates + 128 * stage + 4 * state, value);
}

// Minification and mip filter by the chip's minification field.
constexpr uint32_t kMinFilter[8][2] = {{2, 0}, {1, 0}, {2, 0}, {1, 1},
                                       {2, 1}, {1, 2}, {2, 2}, {2, 2}};

void RawStageState(gpu::State& s, uint32_t stage, uint32_t offset, uint32_t v) {
    switch (offset) {
    case 0x08:  // address modes
        Stage(s, stage, 0, v & 0xF);
        Stage(s, stage, 1, (v >> 8) & 0xF);
        Stage(s, stage, 2, (v >> 16) & 0xF);
        break;
    case 0x0C:  // colour key, alpha kill, anisotropy
        Stage(s, stage, 9, v & 3);
        Stage(s, stage, 11, v & 4);
        Stage(s, stage, 8, 1u << ((v >> 4) & 3));
        break;
    case 0x14: {  // filters and mip bias
        const uint32_t* min = kMinFilter[(v >> 16) & 7];
        Stage(s, stage, 4, min[0]);
        Stage(s, stage, 5, min[1]);
        Stage(s, stage, 3, ((v >> 24) & 0xF) == 1 ? 1 : 2);
        Stage(s, stage, 10, v & 0xF0000000);
        const float bias = float(int32_t(v << 19) >> 19) / 256.0f;
        uint32_t bits;
        std::memcpy(&bits, &bias, 4);
        Stage(s, stage, 6, bits);
        break;
    }
    case 0x24: Stage(s, stage, 29, v); break;  // border colour
    case 0x28:
    case 0x2C:
    case 0x30:
    case 0x34:
    case 0x38:
    case 0x3C: Stage(s, stage, 22 + (offset - 0x28) / 4, v); break;  // bump matrix and luminance
    default: break;
    }
}

}  // namespace

void TextureMethod(gpu::State& s, uint32_t method, uint32_t v) {
    SetMethod(s, method, v);
    const uint32_t stage = (method - 0x1B00) / 64, offset = method & 0x3C;
    if (offset == 0x00 || offset == 0x04) {
        (offset == 0 ? g_stage_offset : g_stage_format)[stage] = v;
        if (g_stage_offset[stage] != 0 && g_stage_format[stage] != 0)
            s.textures[stage] = InlineTexture(g_stage_offset[stage], g_stage_format[stage]);
        return;
    }
    RawStageState(s, stage, offset, v);
}

}  // namespace d3d
