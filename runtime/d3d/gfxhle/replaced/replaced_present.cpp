// Presenting: the game's Swap (walk, gamma, present, frame pacing, the frozen-clock hold and the
// buffer rotation), the render-target binding with its present of front-buffer drawing, the
// gamma ramp and the display kept across a relaunch.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "core/gpu/textures/surfaces.h"
#include "core/kernel/guest.h"
#include "core/kernel/guest_memory.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/diag/diag.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_deferred.h"
#include "runtime/d3d/gfxhle/layer/layer_device.h"
#include "runtime/d3d/gfxhle/layer/layer_submit.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "runtime/d3d/gfxhle/walker/walker.h"
#include "runtime/shell/window/game_main.h"
#include "runtime/system/boot/boot.h"
#include "runtime/system/boot/boot_exit.h"
#include "runtime/system/services/clock.h"
#include "title/guest_code.h"

namespace d3d {
namespace {

using Clock = std::chrono::steady_clock;

// Display periods to pace for the game's presentation interval (its render state 127).
unsigned Periods(uint32_t interval) {
    // Highest bit first: the top bit alone gives one period, else bits 8, 4 and 2 give four, three
    // and two; interval 6 gives three.
    if (interval & 0x80000000u) return 1;
    if (interval & 8) return 4;
    if (interval & 4) return 3;
    if (interval & 2) return 2;
    return 1;
}

// Buffer i takes buffer i - 1's pixels (data and lock words), buffer 0 the last one's.
void RotateBuffers(uint8_t* base) {
    // With three buffers, buffer 2's data and lock words are saved, 1's move to 2, 0's to 1 and
    // the saved ones to 0; fewer than two buffers are left as they are.
    if (g_buffer_count < 2) return;
    const uint32_t last = g_buffers[g_buffer_count - 1];
    const uint32_t data = kernel::Get32(base, last + 4);
    const uint32_t lock = kernel::Get32(base, last + 8);
    for (uint32_t i = g_buffer_count - 1; i >= 1; --i) {
        kernel::Put32(base, g_buffers[i] + 4, kernel::Get32(base, g_buffers[i - 1] + 4));
        kernel::Put32(base, g_buffers[i] + 8, kernel::Get32(base, g_buffers[i - 1] + 8));
    }
    kernel::Put32(base, g_buffers[0] + 4, data);
    kernel::Put32(base, g_buffers[0] + 8, lock);
}

uint32_t Swap(uint8_t* base) {
    x86_profile_frame();
    app::SplashFirstFrame();
    // Only after at least two presents: the backend is flushed under the lock, and the handover is
    // finished after releasing it.
    if (app::HandingOver() && g_presents.load() >= 2) {
        {
            std::lock_guard<d3d::RecursiveLock> hold(Lock());
            if (g_backend) g_backend->Flush();
        }
        app::FinishHandover();
    }
    std::lock_guard<d3d::RecursiveLock> hold(Lock());
    const uint32_t presents = g_presents.fetch_add(1) + 1;
    // Starts at the first call, so the first frame measures about zero; the slow-frame line is
    // skipped for the first two presents anyway.
    static Clock::time_point previous = Clock::now();
    const Clock::time_point now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - previous).count();
    previous = now;
    if (ms > 250.0 && presents >= 3) logx::Write(4, "d3d: frame %u took %.0f ms", presents, ms);

    kernel::SetSavedDataAddress(0);

    // The vertical-blank thread reads the swap counter while the game runs.
    const uint32_t swaps = kernel::gm::Load32(kSwapCount);
    if (g_backend) {
        // The swap count's parity picks the gamma slot: on swap 5, slot 1's pending word and its
        // ramp at kGammaRamps + kRampBytes are used; clearing the word applies each ramp once.
        const uint32_t r = swaps & 1;
        if (kernel::Get32(base, kGammaPending + 4 * r) == 1) {
            kernel::Put32(base, kGammaPending + 4 * r, 0);
            g_backend->SetGamma(base + kGammaRamps + kRampBytes * r);
        }
    }

    Walk(PutPointer());
    EndFrameDraws();

    // Buffer 1 is shown as it stands before the rotation below moves pixels along.
    if (g_backend) g_backend->Present(SurfaceOf(g_buffers[1]));

    uint32_t interval = kernel::Get32(base, kRenderStates + 4 * 127);
    // A zero render state 127 falls back to g_interval.
    if (interval == 0) interval = g_interval;
    app::FrameTools();
    app::Pace(Periods(interval));
    // While the kernel holds the game, the last image is shown again each period with a 1 ms
    // sleep; without a backend the loop is skipped.
    while (kernel::Held() && g_backend) {
        g_backend->Redisplay();
        app::Pace(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    RotateBuffers(base);
    // The rotation changed the buffers' data words, so the bound target's surface is looked up
    // again from the game's render-target word.
    State().render_target = SurfaceOf(kernel::Get32(base, kRenderTarget));
    // The counter is advanced last, after the gamma slot it picked was used, and the new value is
    // returned to the game.
    kernel::gm::Store32(kSwapCount, swaps + 1);
    return swaps + 1;
}

// With XBE_DUMP_METHODS: one line per distinct (target, depth) pair.
void DumpTargets(uint8_t* base, uint32_t target, uint32_t depth) {
    static std::set<std::pair<uint32_t, uint32_t>> seen;
    // Each pair prints once; two zero pointers never print, and a zero header shows zero words.
    if (!DumpMethods() || (target == 0 && depth == 0) || !seen.insert({target, depth}).second)
        return;
    // The common, data, format and size words.
    auto words = [base](uint32_t header, uint32_t out[4]) {
        const uint32_t offsets[4] = {0, 4, 12, 16};
        for (uint32_t i = 0; i != 4; ++i) out[i] = header ? kernel::Get32(base, header + offsets[i]) : 0;
    };
    uint32_t t[4], d[4];
    words(target, t);
    words(depth, d);
    std::fprintf(stderr, "SETRT rt=%08X [%08X %08X %08X %08X] zs=%08X [%08X %08X %08X %08X]\n",
                 target, t[0], t[1], t[2], t[3], depth, d[0], d[1], d[2], d[3]);
}

void SetRenderTarget(X86Context& ctx, uint8_t* base, uint32_t target, uint32_t depth) {
    std::lock_guard<d3d::RecursiveLock> hold(Lock());
    Walk(PutPointer());
    DumpTargets(base, target, depth);
    const uint32_t old_target = kernel::Get32(base, kRenderTarget);
    const uint32_t old_depth = kernel::Get32(base, kDepthStencil);
    // A zero target keeps the current one, while a zero depth is stored as given.
    if (target == 0) target = old_target;
    // The new surfaces gain a use before the old ones lose theirs, so rebinding the same surface
    // keeps its use taken throughout.
    AddUse(target);
    if (target != old_target && old_target != 0 && old_target == kernel::Get32(base, kFrontBuffer)) {
        // The game drew into the front buffer: show it, at most once per display period.
        static Clock::time_point last{};
        const Clock::time_point now = Clock::now();
        // The time of the last such present is shared by every call, so these presents of buffer 0
        // come at least one display period apart.
        if (g_backend && now - last >= std::chrono::nanoseconds(kVblankPeriodNs)) {
            last = now;
            g_backend->Present(SurfaceOf(g_buffers[0]));
        }
    }
    kernel::Put32(base, kRenderTarget, target);
    kernel::Put32(base, kDepthStencil, depth);
    AddUse(depth);
    ReleaseUse(ctx, old_target);
    ReleaseUse(ctx, old_depth);

    gpu::State& s = State();
    s.render_target = SurfaceOf(target);
    s.depth_target = SurfaceOf(depth);
    uint32_t width = 0, height = 0;
    gpu::SurfaceSize(s.render_target, width, height);
    // The viewport is reset to the whole new target with a depth range of 0 to 1.
    s.viewport = {0, 0, width, height, 0.0f, 1.0f};
    UpdateViewportConstants();
}

}  // namespace
}  // namespace d3d

void sub_0053D700(X86Context& ctx, uint8_t* base) { kernel::ReturnStdcall(ctx, d3d::Swap(base), 0); }

void sub_00538E00(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    d3d::SetRenderTarget(ctx, base, args[1], args[2]);
    kernel::ReturnStdcall(ctx, 0, 2);
}

void sub_0053A0E0(X86Context& ctx, uint8_t* base) {
    {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        const uint32_t front = kernel::Get32(base, d3d::kFrontBuffer);
        if (front != 0) {
            const uint32_t size = kernel::Get32(base, front + 16);
            // A size word whose bits 12 to 23 hold 479 and whose top byte is 39 gives 480 * (39 *
            // 64 + 64) = 480 * 2560 = 1228800 bytes.
            const uint32_t bytes = (((size >> 12) & 0xFFF) + 1) * ((size >> 24) * 64 + 64);
            // Word +4 is a physical address; the pixels are read at its virtual one.
            const uint32_t pixels = mem::VirtualFromPhysical(kernel::Get32(base, front + 4));
            if (d3d::g_backend) {
                uint32_t width = 0, height = 0;
                gpu::SurfaceSize(d3d::SurfaceOf(front), width, height);
                // The backend is synced with these pixels before they are saved.
                d3d::g_backend->Sync(pixels, width, height);
            }
            kernel::SavePersistedDisplay(kernel::Get32(base, front), kernel::Get32(base, front + 12),
                                         size, base + pixels, bytes);
            logx::Write(1, "d3d: PersistDisplay, %u bytes", bytes);
        }
    }
    kernel::ReturnStdcall(ctx, 0, 0);
}

void sub_FFFF001F(X86Context& ctx, uint8_t* base) {
    const uint32_t source = kernel::Args(ctx, base)[2];
    // The ramp is copied out of guest memory before the lock is taken; a refused ramp still
    // returns 0.
    uint8_t ramp[d3d::kRampBytes];
    if (!mem::IsCommitted(source, sizeof ramp)) {
        logx::Write(2, "d3d: SetGammaRamp with a ramp at %08X outside guest memory", source);
    } else {
        std::memcpy(ramp, base + source, sizeof ramp);
        // The threaded backend records under the layer's lock; it is not safe to call unlocked.
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        if (d3d::g_backend) d3d::g_backend->SetGamma(ramp);
    }
    kernel::ReturnStdcall(ctx, 0, 2);
}
