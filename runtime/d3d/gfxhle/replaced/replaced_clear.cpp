// Clear and CopyRects go straight to the backend, under the layer's lock and without a walk.
// Their rectangle lists are guest data: the counts are bounded so that a list always fits the
// threaded backend's copy ring, and a list outside guest memory is not read.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>

#include "core/kernel/guest.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/diag/diag.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_device.h"
#include "runtime/d3d/gfxhle/layer/layer_submit.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "runtime/d3d/gfxhle/replaced/replaced_guest.h"

namespace d3d {
namespace {

// At most this many rectangles per call: 64 KiB of rectangles and 32 KiB of points.
constexpr uint32_t kMaxRects = 4096;

uint32_t Bounded(const char* call, uint32_t count) {
    if (count <= kMaxRects) return count;
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
        logx::Write(2, "d3d: %s with %u rectangles, only the first %u are used", call, count, kMaxRects);
    return kMaxRects;
}

void DumpClear(uint32_t flags, uint32_t colour) {
    static std::set<std::tuple<uint32_t, uint32_t, uint32_t>> seen;
    const uint32_t target = State().render_target.data;
    if (DumpMethods() && seen.insert({target, flags, colour & 0xFF}).second)
        std::fprintf(stderr, "CLEARTARGET rt=%08X flags=%X color=%08X\n", target, flags, colour);
}

}  // namespace
}  // namespace d3d

void sub_0053B9F0(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    const uint32_t rects = args[2], flags = args[3], colour = args[4], stencil = args[6];
    uint32_t count = d3d::Bounded("Clear", args[1]);
    const uint32_t z_bits = args[5];
    float z;
    std::memcpy(&z, &z_bits, 4);
    // A rectangle list that cannot be read is refused: clearing the whole viewport instead
    // would wipe what the game meant to keep.
    const bool listed = count != 0 && rects != 0;
    if (listed && !d3d::GuestReadable("Clear", rects, count * 16))
        return kernel::ReturnStdcall(ctx, d3d::kInvalidCall, 6);
    {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        const uint8_t* list = listed ? base + rects : nullptr;
        d3d::DumpClear(flags, colour);
        if (d3d::g_backend) d3d::g_backend->Clear(d3d::State(), count, list, flags, colour, z, stencil);
    }
    kernel::ReturnStdcall(ctx, 0, 6);
}

void sub_00539230(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    const uint32_t source = args[1], rects = args[2], destination = args[4], points = args[5];
    const uint32_t count = d3d::Bounded("CopyRects", args[3]);
    {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        static std::atomic<uint32_t> lines{0};
        if (lines.fetch_add(1) < 8)
            logx::Write(1, "d3d: CopyRects src %08X dst %08X n %u", source, destination, count);
        if (d3d::g_backend)
            d3d::g_backend->Copy(d3d::SurfaceOf(source), d3d::SurfaceOf(destination), count, rects, points);
    }
    kernel::ReturnStdcall(ctx, 0, 5);
}
