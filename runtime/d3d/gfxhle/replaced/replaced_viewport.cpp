// The viewport, scissors and screen-space offset, and the viewport transform they give the
// vertex shaders (constants 58 and 59) unless the game manages those constants itself.
#include <cstring>
#include <mutex>

#include "core/kernel/guest.h"
#include "core/kernel/guest_memory.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_device.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "runtime/d3d/gfxhle/replaced/replaced_guest.h"
#include "runtime/d3d/gfxhle/walker/walker.h"

namespace d3d {

// When true, UpdateViewportConstants leaves constants 58 and 59 untouched, but it still recomputes
// depth_max and refreshes the guest copy of the viewport.
bool g_own_constants = false;

namespace {

constexpr uint32_t kViewportCopy = 0x548420;
constexpr uint32_t kScaleConstant = 58;
constexpr uint32_t kOffsetConstant = 59;

// Identical values return early, so rewriting the same transform leaves the dirty mask unchanged.
// Each dirty bit covers four registers: 58 and 59 both map to bit 14.
void SetConstant(gpu::State& s, uint32_t reg, const float (&value)[4]) {
    if (std::memcmp(s.vertex_constants[reg], value, sizeof value) == 0) return;
    std::memcpy(s.vertex_constants[reg], value, sizeof value);
    s.vertex_dirty |= uint64_t(1) << (reg / 4);
}

// Reinterprets the argument's raw bits as a float, with no numeric conversion.
float FloatArg(const kernel::Args& args, uint32_t i) {
    const uint32_t bits = args[i];
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

}  // namespace

void UpdateViewportConstants() {
    gpu::State& s = State();
    // Bits 8 to 15 of the depth target's format. Formats 0x2C and 0x30 with a non-zero header
    // scale depth by 65535; everything else, including no depth target, uses 16777215.
    const uint32_t depth_format = (s.depth_target.format >> 8) & 0xFF;
    s.depth_max = s.depth_target.header != 0 && (depth_format == 0x2C || depth_format == 0x30)
                      ? 65535.0f
                      : 16777215.0f;
    const gpu::Viewport& v = s.viewport;
    if (!g_own_constants) {
        const float half_w = float(v.width) / 2.0f;
        const float half_h = float(v.height) / 2.0f;
        // Worked values: with a 640x480 viewport, min_z 0, max_z 1, depth_max 16777215 and no
        // screen offset, scale is {320, -240, 16777215, 0} and offset is {320, 240, 0, 0}. The
        // negated half height flips y.
        SetConstant(s, kScaleConstant, {half_w, -half_h, (v.max_z - v.min_z) * s.depth_max, 0.0f});
        SetConstant(s, kOffsetConstant,
                    {float(v.x) + s.screen_offset[0] + half_w, float(v.y) + s.screen_offset[1] + half_h,
                     v.min_z * s.depth_max, 0.0f});
    }
    // The guest copy is written even when the game owns the constants.
    std::memcpy(kernel::gm::Base() + kViewportCopy, &v, sizeof v);
}

}  // namespace d3d

void sub_00539710(X86Context& ctx, uint8_t* base) {
    // args[1] is the guest address of the viewport structure; it is checked for readability before
    // any state changes.
    const uint32_t viewport = kernel::Args(ctx, base)[1];
    if (!d3d::GuestReadable("SetViewport", viewport, sizeof(gpu::Viewport)))
        return kernel::ReturnStdcall(ctx, d3d::kInvalidCall, 1);
    {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        // Walks the pending commands first so they are mirrored into the state before the new
        // viewport replaces it; if they were walked afterwards, older commands would overwrite it.
        d3d::Walk(d3d::PutPointer());
        gpu::State& s = d3d::State();
        std::memcpy(&s.viewport, base + viewport, sizeof s.viewport);
        // Setting a viewport drops any scissor rectangles.
        s.scissors.count = 0;
        d3d::UpdateViewportConstants();
    }
    kernel::ReturnStdcall(ctx, 0, 1);
}

void sub_00539D70(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    // The count is clamped to 8 before the readability check; for example, a count of 12 reads and
    // keeps only 8 rectangles.
    const uint32_t count = args[1] < 8 ? args[1] : 8;
    if (!d3d::GuestReadable("SetScissors", args[3], count * uint32_t(sizeof(gpu::Rect))))
        return kernel::ReturnStdcall(ctx, d3d::kInvalidCall, 3);
    {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        d3d::Walk(d3d::PutPointer());
        gpu::Scissors& scissors = d3d::State().scissors;
        scissors.count = count;
        // A count of 0 copies nothing and leaves no scissors active.
        std::memcpy(scissors.rects, base + args[3], scissors.count * sizeof(gpu::Rect));
    }
    kernel::ReturnStdcall(ctx, 0, 3);
}

void sub_FFFF003A(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    {
        // Under the lock: a draw on another thread reads the constants and clears their bits.
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        gpu::State& s = d3d::State();
        // Arguments 1 and 2 are float bit patterns; the call pops two arguments.
        s.screen_offset[0] = d3d::FloatArg(args, 1);
        s.screen_offset[1] = d3d::FloatArg(args, 2);
        d3d::UpdateViewportConstants();
    }
    kernel::ReturnStdcall(ctx, 0, 2);
}
