// Render states set through the game's Direct3D functions: into gpu::State with their dirty
// bits and into the game's own render-state words, after a walk so that they keep their order
// with the states the push buffer sets.
#include <cstdio>
#include <mutex>

#include "core/kernel/guest.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_deferred.h"
#include "runtime/d3d/gfxhle/layer/layer_state_writes.h"
#include "runtime/d3d/gfxhle/layer/layer_submit.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "runtime/d3d/gfxhle/walker/walker.h"

namespace d3d {
namespace {

constexpr uint32_t kFirstDeferred = 92;
constexpr uint32_t kLastState = 165;

// Front face (146) and cull mode (147) as the chip's cull registers.
void CullRegisters(gpu::State& s) {
    const uint32_t front = s.render_states[146] ? s.render_states[146] : 0x900;
    const uint32_t cull = s.render_states[147];
    SetMethod(s, 0x3A0, front);
    SetMethod(s, 0x308, cull != 0 ? 1 : 0);
    if (cull != 0) SetMethod(s, 0x39C, cull == front ? 0x404 : 0x405);
}

// One of the states 92-165: gpu::State, the extra effect of the state, the game's word.
void SetState(X86Context& ctx, uint8_t* base, uint32_t state, uint32_t value) {
    gpu::State& s = State();
    if (state == 144 && g_backend) {
        char note[64];
        std::snprintf(note, sizeof note, "stencil enable %u %s %08X", value, "from",
                      kernel::Get32(base, ctx.esp));
        g_backend->Note(note);
    }
    SetRender(s, state, value);
    if (state == 146 || state == 147) CullRegisters(s);
    if (state == 148) s.factor_raw = 0;
    kernel::Put32(base, kRenderStates + 4 * state, value);
}

void Locked(X86Context& ctx, uint8_t* base, uint32_t state, uint32_t value) {
    std::lock_guard<d3d::RecursiveLock> hold(Lock());
    Walk(PutPointer());
    SetState(ctx, base, state, value);
}

// The per-function setters: one state each, the value as the one stack argument.
void Setter(X86Context& ctx, uint8_t* base, uint32_t state) {
    Locked(ctx, base, state, kernel::Args(ctx, base)[1]);
    kernel::ReturnStdcall(ctx, 0, 1);
}

}  // namespace
}  // namespace d3d

void sub_FFFF0034(X86Context& ctx, uint8_t*) {
    {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        d3d::Walk(d3d::PutPointer());
        d3d::SetMethod(d3d::State(), ((ctx.ecx >> 2) & 0x7FF) * 4, ctx.edx);
    }
    kernel::ReturnStdcall(ctx, 0, 0);
}

void sub_FFFF0023(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    const uint32_t state = args[1], value = args[2];
    {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        d3d::Walk(d3d::PutPointer());
        if (state >= d3d::kFirstDeferred && state <= d3d::kLastState) {
            d3d::SetState(ctx, base, state, value);
        } else if (state < d3d::kFirstDeferred) {
            // A simple state: the game's word for it names the chip method it lives in.
            const uint32_t word = d3d::kRenderStates + 4 * state;
            const uint32_t method = ((kernel::Get32(base, word) >> 2) & 0x7FF) * 4;
            d3d::SetMethod(d3d::State(), method, value);
            kernel::Put32(base, word, value);
        }
    }
    kernel::ReturnStdcall(ctx, 0, 2);
}

#define D3D_DEFINE_SETTER(state, address) \
    void sub_##address(X86Context& ctx, uint8_t* base) { d3d::Setter(ctx, base, state); }
D3D_STATE_SETTERS(D3D_DEFINE_SETTER)
#undef D3D_DEFINE_SETTER
