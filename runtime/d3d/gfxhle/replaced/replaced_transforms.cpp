// Transforms, the material and the lights set through the game's Direct3D functions. Each
// takes the layer's lock around its state write, as a draw on another thread reads the same
// words: without it a draw could record a matrix half written. The light setters then run the
// game's own function. Each marks the region it wrote, under the lock: the recorder compares
// only marked regions.
#include <cstring>
#include <mutex>

#include "core/kernel/guest.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "runtime/d3d/gfxhle/replaced/replaced_guest.h"

namespace d3d {
namespace {

constexpr uint32_t kGameTransforms = 0x5481A0;  // 64 bytes per transform, the game's numbering
constexpr uint32_t kMatrixBytes = 64;

// The game's transform n (0 view, 1 projection, 2-5 texture 0-3, 6-9 world 0-3) as a slot of
// gpu::State::transforms.
uint32_t TransformSlot(uint32_t n) { return n < 2 ? (n | 2) : n < 6 ? n + 14 : n + 250; }

}  // namespace
}  // namespace d3d

void sub_00539600(X86Context& ctx, uint8_t* base) {
    const uint32_t n = ctx.eax;
    if (n <= 9 && d3d::GuestReadable("SetTransform", ctx.edx, d3d::kMatrixBytes)) {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        std::memcpy(base + d3d::kGameTransforms + d3d::kMatrixBytes * n, base + ctx.edx, d3d::kMatrixBytes);
        const uint32_t slot = d3d::TransformSlot(n);
        gpu::State& s = d3d::State();
        std::memcpy(s.transforms[slot], base + ctx.edx, d3d::kMatrixBytes);
        gpu::MarkRegions(s, gpu::TransformRegion(slot));
    }
    kernel::ReturnStdcall(ctx, 0, 0);
}

void sub_FFFF0021(X86Context& ctx, uint8_t* base) {
    const uint32_t material = kernel::Args(ctx, base)[1];
    if (!d3d::GuestReadable("SetMaterial", material, sizeof(gpu::Material)))
        return kernel::ReturnStdcall(ctx, d3d::kInvalidCall, 1);
    {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        std::memcpy(&d3d::State().material, base + material, sizeof(gpu::Material));
        gpu::MarkRegions(d3d::State(), gpu::kRegionMaterialLights);
    }
    kernel::ReturnStdcall(ctx, 0, 1);
}

void sub_FFFF0020(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    // The game's own function reads the light too: a light outside guest memory is refused.
    if (args[2] != 0 && !d3d::GuestReadable("SetLight", args[2], sizeof(gpu::Light)))
        return kernel::ReturnStdcall(ctx, d3d::kInvalidCall, 2);
    if (args[1] < 8 && args[2] != 0) {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        std::memcpy(&d3d::State().lights[args[1]], base + args[2], sizeof(gpu::Light));
        gpu::MarkRegions(d3d::State(), gpu::kRegionMaterialLights);
    }
    __imp__sub_FFFF0020(ctx, base);
}

void sub_FFFF001A(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    if (args[1] <= 7) {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        uint32_t& enable = d3d::State().light_enable;
        enable = args[2] ? enable | (1u << args[1]) : enable & ~(1u << args[1]);
    }
    __imp__sub_FFFF001A(ctx, base);
}
