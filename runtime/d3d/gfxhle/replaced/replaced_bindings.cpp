// Resources bound through the game's Direct3D functions: textures, palettes, the switched
// texture data of a stage, vertex streams and indices. Each new binding gains a use and the
// previous one is released through the game's own function; the game's own binding slots and
// dirty flags are kept as its Direct3D code expects them.
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/kernel/guest.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_device.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "runtime/d3d/gfxhle/walker/walker.h"

namespace d3d {
namespace {

// The guest addresses below are the game's own binding slots and globals; each slot holds one
// guest pointer, so a stage's slot is this base plus 4 times the stage.
constexpr uint32_t kGameTextures = 0x5484C8;  // 4 per stage
constexpr uint32_t kGamePalettes = 0x5484D8;
constexpr uint32_t kGameIndices = 0x547CE0;
constexpr uint32_t kGameIndexData = 0x54A898;
constexpr uint32_t kGameBaseVertex = 0x54755C;
constexpr uint32_t kTextureFlags = 0x4800;
constexpr uint32_t kStreamFlags = 0x40;
constexpr uint32_t kStrideFlags = 0x70;
constexpr uint32_t kStages = 4;

// SwitchTexture's own texture headers, one per stage (20 bytes each).
uint32_t g_switch_headers[kStages] = {};

// Shared by every caller: only the first out-of-range stage of any call is logged. The callers
// still pop their arguments and answer 0 when it fails.
bool StageOk(const char* call, uint32_t stage) {
    if (stage < kStages) return true;
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) logx::Write(2, "d3d: %s for stage %u ignored", call, stage);
    return false;
}

// Moves the game's binding slot to resource: a use added to it, the previous one released.
void Rebind(X86Context& ctx, uint8_t* base, uint32_t slot, uint32_t resource) {
    // The use is added before the old pointer is read and released, so rebinding the resource the
    // slot already holds never releases it before it gains its new use.
    AddUse(resource);
    const uint32_t previous = kernel::Get32(base, slot);
    kernel::Put32(base, slot, resource);
    ReleaseUse(ctx, previous);
}

// Read-modify-write, so bits the game already set stay set.
void OrFlags(uint8_t* base, uint32_t flags) {
    kernel::Put32(base, kDirtyFlags, kernel::Get32(base, kDirtyFlags) | flags);
}

}  // namespace
}  // namespace d3d

// The stage comes in eax and only the texture is on the stack, hence one argument popped.
void sub_00539960(X86Context& ctx, uint8_t* base) {
    const uint32_t stage = ctx.eax, texture = kernel::Args(ctx, base)[1];
    if (d3d::StageOk("SetTexture", stage)) {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        // The walk up to the put pointer comes before the binding changes, in both the game's slot
        // and the layer's state.
        d3d::Walk(d3d::PutPointer());
        d3d::Rebind(ctx, base, d3d::kGameTextures + 4 * stage, texture);
        d3d::State().textures[stage] = texture;
        d3d::OrFlags(base, d3d::kTextureFlags);
    }
    kernel::ReturnStdcall(ctx, 0, 1);
}

void sub_FFFF0022(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    const uint32_t stage = args[1], palette = args[2];
    if (d3d::StageOk("SetPalette", stage)) {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        d3d::Rebind(ctx, base, d3d::kGamePalettes + 4 * stage, palette);
        d3d::State().palettes[stage] = palette;
    }
    kernel::ReturnStdcall(ctx, 0, 2);
}

// The stage is bits 6 and 7 of ecx: ecx 0x1B40 shifted right by 6 is 0x6D, and 0x6D & 3 gives
// stage 1.
void sub_FFFF0044(X86Context& ctx, uint8_t* base) {
    const uint32_t stage = (ctx.ecx >> 6) & 3, data = ctx.edx, format = kernel::Args(ctx, base)[1];
    {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        d3d::Walk(d3d::PutPointer());
        uint32_t& own = d3d::g_switch_headers[stage];
        // The header is made once per stage and kept; when allocation fails, this is logged on
        // every call and the bound texture stays as it was.
        if (own == 0) own = mem::AllocSystem(20, 16);
        if (own == 0) {
            logx::Write(3, "d3d: no guest memory for a switched texture header");
        } else {
            const uint32_t bound = d3d::State().textures[stage];
            // The header starts as a copy of the bound texture, then takes data at +4 and format
            // at +12. A stage already bound to its own header keeps its earlier copy. The game's
            // slot gains no use here.
            if (bound != 0 && bound != own) std::memmove(base + own, base + bound, 20);
            kernel::Put32(base, own + 4, data);
            kernel::Put32(base, own + 12, format);
            d3d::State().textures[stage] = own;
        }
    }
    kernel::ReturnStdcall(ctx, 0, 1);
}

void sub_00535F00(X86Context& ctx, uint8_t* base) {
    const uint32_t stream = ctx.eax & 15, buffer = ctx.ebx, stride = kernel::Args(ctx, base)[1];
    {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        d3d::Walk(d3d::PutPointer());
        // Each stream's entry is 12 bytes: the stride at +0 and the buffer at +8.
        const uint32_t entry = d3d::kGameStreams + 12 * stream;
        const uint32_t old_stride = kernel::Get32(base, entry);
        kernel::Put32(base, entry, stride);
        d3d::Rebind(ctx, base, entry + 8, buffer);
        // An unchanged stride sets only the stream flags; a new stride sets the wider stride
        // flags.
        d3d::OrFlags(base, stride == old_stride ? d3d::kStreamFlags : d3d::kStrideFlags);
        gpu::Stream& s = d3d::State().streams[stream];
        if (s.format == 0) {  // not set by the push buffer
            s.header = buffer;
            s.stride = stride;
        }
    }
    kernel::ReturnStdcall(ctx, 0, 1);
}

void sub_00539B40(X86Context& ctx, uint8_t* base) {
    const uint32_t buffer = ctx.ebx, base_vertex = kernel::Args(ctx, base)[1];
    {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        d3d::Walk(d3d::PutPointer());
        // The index data is the word at +4 of the index buffer, or 0 when no buffer is set.
        const uint32_t data = buffer != 0 ? kernel::Get32(base, buffer + 4) : 0;
        kernel::Put32(base, d3d::kGameIndexData, data);
        kernel::Put32(base, d3d::kGameBaseVertex, base_vertex);
        d3d::Rebind(ctx, base, d3d::kGameIndices, buffer);
        gpu::State& s = d3d::State();
        s.index_buffer = buffer;
        s.index_data = data;
        s.base_vertex = base_vertex;
    }
    kernel::ReturnStdcall(ctx, 0, 1);
}
