// Texture-stage states set through the game's Direct3D functions. They take the layer's lock like
// every other setter: a draw on another thread reads the words and clears their dirty bits.
#include <mutex>

#include "core/kernel/guest.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_deferred.h"
#include "runtime/d3d/gfxhle/layer/layer_state_writes.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"

namespace d3d {
namespace {

constexpr uint32_t kCoordinateIndex = 28;
constexpr uint32_t kBorderColour = 29;
constexpr uint32_t kColourKey = 30;
constexpr uint32_t kFirstBump = 22;
constexpr uint32_t kLastBump = 27;

// Into gpu::State and into the game's texture-stage word (changed or not): every draw first
// copies the game's words into the state, so a value kept only in the state would be lost.
void StageState(uint8_t* base, uint32_t stage, uint32_t state, uint32_t value) {
    stage &= 3;
    std::lock_guard<d3d::RecursiveLock> hold(Lock());
    SetStage(State(), stage, state, value);
    kernel::Put32(base, kStageStates + 128 * stage + 4 * state, value);
}

}  // namespace
}  // namespace d3d

void sub_005379C0(X86Context& ctx, uint8_t* base) {
    d3d::StageState(base, ctx.esi, d3d::kCoordinateIndex, kernel::Args(ctx, base)[1]);
    kernel::ReturnStdcall(ctx, 0, 1);
}

void sub_FFFF003E(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    if (args[2] >= d3d::kFirstBump && args[2] <= d3d::kLastBump)
        d3d::StageState(base, args[1], args[2], args[3]);
    kernel::ReturnStdcall(ctx, 0, 3);
}

void sub_FFFF003D(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    d3d::StageState(base, args[1], d3d::kBorderColour, args[2]);
    kernel::ReturnStdcall(ctx, 0, 2);
}

void sub_FFFF003F(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    d3d::StageState(base, args[1], d3d::kColourKey, args[2]);
    kernel::ReturnStdcall(ctx, 0, 2);
}

void sub_FFFF003C(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    if (args[2] < 32) d3d::StageState(base, args[1], args[2], args[3]);
    kernel::ReturnStdcall(ctx, 0, 3);
}
