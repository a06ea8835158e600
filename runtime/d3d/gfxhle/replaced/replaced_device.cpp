// The game's CreateDevice: frame buffers, the main push region, the backend, the device fields
// the game's own Direct3D code reads, and the vertical-blank thread.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/app/settings.h"
#include "core/gpu/records/factory.h"
#include "core/gpu/textures/surfaces.h"
#include "core/kernel/guest.h"
#include "core/kernel/guest_memory.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_device.h"
#include "runtime/d3d/gfxhle/layer/layer_state_writes.h"
#include "runtime/d3d/gfxhle/layer/layer_submit.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "runtime/d3d/gfxhle/walker/walker.h"
#include "runtime/d3d/render_worker/render_worker.h"
#include "runtime/shell/window/game_main.h"
#include "runtime/shell/window/utf8.h"

namespace d3d {

uint32_t g_buffers[kMaxBuffers] = {};
uint32_t g_buffer_count = 2;
uint32_t g_depth = 0;
uint32_t g_interval = 1;
std::atomic<uint32_t> g_presents{0};

namespace {

// The backend the device made; g_backend points at it.
std::unique_ptr<gpu::Backend> g_backend_owner;
uint32_t g_records = 0;

// A frame buffer's guest memory, kept across device creations: the header stays where it is
// (the game may hold it) and the pixels are reused while their size stays the same, so a
// second device neither leaks the first one's buffers nor leaves a header at freed memory.
struct Slot {
    uint32_t header = 0;
    uint32_t pixels = 0;  // virtual address
    uint32_t bytes = 0;
};
Slot g_slots[kMaxBuffers + 1];  // the colour buffers, then the depth buffer
constexpr uint32_t kDepthSlot = kMaxBuffers;

void PutFloat(uint8_t* base, uint32_t at, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    kernel::Put32(base, at, bits);
}

// Fills slot with a surface of width x height at bytes_per_pixel in the linear format; false
// when guest memory is short (the slot keeps what it had).
bool MakeSurface(uint8_t* base, Slot& slot, uint32_t width, uint32_t height,
                 uint32_t bytes_per_pixel, uint32_t format) {
    const uint64_t pitch = (uint64_t(width) * bytes_per_pixel + 63) / 64 * 64;
    const uint64_t bytes = pitch * height;
    if (bytes > 0xFFFFFFFFu) return false;
    if (slot.header == 0) {
        slot.header = mem::AllocSystem(24, 16);
        if (slot.header == 0) return false;
    }
    if (slot.bytes != bytes) {
        // The old pixels go only once the new ones exist: a header never points at freed memory.
        const uint32_t pixels = mem::AllocContiguous(uint32_t(bytes), 0, 0xFFFFFFFF, 4096);
        if (pixels == 0) return false;
        if (slot.pixels != 0) mem::FreeContiguous(slot.pixels);
        slot.pixels = pixels;
        slot.bytes = uint32_t(bytes);
    }
    const uint32_t words[6] = {kCommonOfBuffers, mem::PhysicalFromVirtual(slot.pixels), 0,
                               (format << 8) | 0x10021,
                               ((width - 1) & 0xFFF) | ((height - 1) & 0xFFF) << 12 |
                                   uint32_t(pitch / 64 - 1) << 24,
                               0};
    std::memcpy(base + slot.header, words, sizeof words);
    return true;
}

uint32_t OutOfMemory(const char* what) {
    logx::Write(3, "d3d: CreateDevice: guest memory is short for %s", what);
    return kOutOfMemory;
}

// Without a renderer the game would run in an empty window: start-up ends here, telling the
// user what the Vulkan loader found (the log has each device and why it was left out).
[[noreturn]] void NoGpu() {
    const std::string& found = gpu::StartFailure();
    logx::WriteLast(3, "d3d: no Vulkan GPU the game can use: %s", found.c_str());
    logx::Flush();
    app::Alert(L"No Vulkan GPU the game can use: " + app::Widen(found) +
                   L". See the log: " + app::Widen(logx::Path()),
               false);
    std::_Exit(1);
}

// Steps 1 to 12 of creating the device; the result goes to eax.
uint32_t CreateDevice(uint8_t* base, uint32_t parameters) {
    uint32_t width = kernel::Get32(base, parameters);
    uint32_t height = kernel::Get32(base, parameters + 4);
    const uint32_t format = kernel::Get32(base, parameters + 8);
    uint32_t count = kernel::Get32(base, parameters + 12);
    const uint32_t auto_depth = kernel::Get32(base, parameters + 32);
    const uint32_t depth_format = kernel::Get32(base, parameters + 36);
    const uint32_t flags = kernel::Get32(base, parameters + 40);
    const uint32_t interval = kernel::Get32(base, parameters + 48);
    if (width == 0) width = 640;
    if (height == 0) height = 480;
    // A count whose + 1 overflows counts as 1: the front and one back buffer at least.
    if (count == 0 || count == 0xFFFFFFFF) count = 1;
    logx::Write(1, "d3d: CreateDevice %ux%u format %X buffers %u depth %u format %X interval %X flags %X",
                width, height, format, count, auto_depth, depth_format, interval, flags);
    g_interval = interval;

    std::memset(base + kDevice, 0, kDeviceBytes);
    kernel::Put32(base, kDevicePointer, kDevice);
    Walk(0);
    if (RewindPushBuffer() == 0) return OutOfMemory("the push buffer");

    if (g_records == 0) {
        g_records = mem::AllocSystem(96, 16);
        if (g_records == 0) return OutOfMemory("the device records");
        std::memset(base + g_records, 0, 96);
    }
    kernel::Put32(base, kDeviceRecord, g_records);
    kernel::Put32(base, kRecordPointers, g_records);
    kernel::Put32(base, kRecordPointers + 4, g_records + 64);
    kernel::Put32(base, kRecordPointers + 8, g_records + 32);

    g_buffer_count = count + 1 < kMaxBuffers ? count + 1 : kMaxBuffers;
    for (uint32_t i = 0; i != kMaxBuffers; ++i) {
        if (i >= g_buffer_count) {  // an unused slot keeps its memory for a later device
            g_buffers[i] = 0;
            continue;
        }
        if (!MakeSurface(base, g_slots[i], width, height, 4, gpu::LinearColorFormat(format)))
            return OutOfMemory("the frame buffers");
        g_buffers[i] = g_slots[i].header;
    }
    const uint32_t depth = gpu::LinearDepthFormat(depth_format);
    g_depth = 0;
    if (auto_depth != 0) {
        const uint32_t bytes_per_pixel = depth == 48 || depth == 49 ? 2 : 4;
        if (!MakeSurface(base, g_slots[kDepthSlot], width, height, bytes_per_pixel, depth))
            return OutOfMemory("the depth buffer");
        g_depth = g_slots[kDepthSlot].header;
    }

    if (g_backend == nullptr) {
        std::unique_ptr<gpu::Backend> inner = gpu::CreateBackend(width, height);
        if (inner == nullptr) NoGpu();
        g_backend_owner = gpu::CreateThreadedBackend(std::move(inner));
        g_backend = g_backend_owner.get();
    }

    gpu::State& s = State();
    s = gpu::State{};
    s.viewport = {0, 0, width, height, 0.0f, 1.0f};

    kernel::Put32(base, kRenderTarget, g_buffers[1]);
    kernel::Put32(base, kBackBuffer, g_buffers[1]);
    kernel::Put32(base, kFrontBuffer, g_buffers[0]);
    kernel::Put32(base, kDepthStencil, g_depth);
    kernel::Put32(base, kDepthBuffer, g_depth);
    PutFloat(base, kDepthScale, g_depth != 0 && depth == 0x30 ? 65535.0f : 16777215.0f);
    for (uint32_t at : {kUnitPair0, kUnitPair0 + 4, kUnitPair1, kUnitPair1 + 4})
        PutFloat(base, at, 1.0f);
    kernel::Put32(base, kVideoFlags, ((app::Widescreen() ? 1u : 0u) | 0x40u) << 16);
    kernel::Put32(base, kDeviceLink, kDeviceLinkValue);
    // The vertical-blank event: a notification event header, signalled.
    kernel::Put64(base, kVblankEvent, 0x0000000100040000ull);

    StartVerticalBlank();

    s.render_target = SurfaceOf(g_buffers[1]);
    s.depth_target = SurfaceOf(g_depth);
    UpdateViewportConstants();

    static bool logged = false;
    if (!logged) {
        logged = true;
        logx::Write(1, "d3d: the image has no D3D_InitDefaultState, default states were not applied");
    }
    for (uint32_t method : {0x370u, 0x374u, 0x378u}) SetMethod(s, method, 0x1E00);
    SetMethod(s, 0x364, 0x207);
    SetMethod(s, 0x36C, 0xFF);
    SetMethod(s, 0x360, 0xFF);
    SetRender(s, 145, 0x1E00);
    return 0;
}

}  // namespace

uint32_t RewindPushBuffer() {
    uint8_t* base = kernel::gm::Base();
    if (g_scratch_size < kMainRegionBytes) {
        const uint32_t region = mem::AllocContiguous(kMainRegionBytes, 0, 0xFFFFFFFF, 4096);
        if (region == 0) {
            logx::Write(3, "d3d: no guest memory for the push buffer");
            return 0;
        }
        if (g_scratch_push != 0) mem::FreeContiguous(g_scratch_push);
        g_scratch_push = region;
        g_scratch_size = kMainRegionBytes;
    }
    kernel::Put32(base, kDevice, g_scratch_push);
    kernel::Put32(base, kPutLimit, g_scratch_push + g_scratch_size - 4096);
    g_walk = g_scratch_push;
    return g_scratch_push;
}

}  // namespace d3d

void sub_0053D8B0(X86Context& ctx, uint8_t* base) {
    std::unique_lock<d3d::RecursiveLock> hold(d3d::Lock());
    const uint32_t parameters = kernel::Args(ctx, base)[1];
    const uint32_t result = d3d::CreateDevice(base, parameters);
    if (result == 0 && ctx.ecx != 0) kernel::Put32(base, ctx.ecx, d3d::kDevice);
    hold.unlock();
    kernel::ReturnStdcall(ctx, result, 1);
}
