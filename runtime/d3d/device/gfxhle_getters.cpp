// The device's surfaces handed to the game, each with a reference added, and the device
// functions that need no work here.
#include "core/kernel/guest.h"
#include "core/kernel/guest_memory.h"
#include "runtime/d3d/device/gfxhle_device.h"
#include "runtime/d3d/device/gfxhle_replaced.h"

namespace {

// A plain reference: +1 on the common word.
uint32_t Referenced(uint32_t header) {
    // A zero header is passed through unchanged and no guest memory is touched, so an absent
    // surface returns 0 and gets no reference.
    if (header != 0) kernel::gm::Store32(header, kernel::gm::Load32(header) + 1);
    return header;
}

}  // namespace

void sub_FFFF0015(X86Context& ctx, uint8_t* base) {
    // The second argument word is read as signed, so any negative value takes the first buffer.
    const int32_t index = int32_t(kernel::Args(ctx, base)[1]);
    uint32_t header;
    if (index < 0) {
        header = d3d::g_buffers[0];
    } else {
        const uint32_t last = d3d::g_buffer_count - 1;
        // A non-negative index takes the entry after it, capped at the last: with g_buffer_count
        // 3, index 0 gives entry 1, and index 1 or 5 gives entry 2.
        header = d3d::g_buffers[uint32_t(index) + 1 < last ? uint32_t(index) + 1 : last];
    }
    kernel::ReturnStdcall(ctx, Referenced(header), 1);
}

void sub_FFFF0017(X86Context& ctx, uint8_t*) {
    // Reads the header stored at kRenderTarget in guest memory, then adds the reference.
    kernel::ReturnStdcall(ctx, Referenced(kernel::gm::Load32(d3d::kRenderTarget)), 0);
}

void sub_FFFF0016(X86Context& ctx, uint8_t*) {
    kernel::ReturnStdcall(ctx, Referenced(kernel::gm::Load32(d3d::kDepthStencil)), 0);
}

// Fixed results: 1 for sub_FFFF001D, 0 for each of the others.
void sub_FFFF001D(X86Context& ctx, uint8_t*) { kernel::ReturnStdcall(ctx, 1, 0); }
void sub_0053C190(X86Context& ctx, uint8_t*) { kernel::ReturnStdcall(ctx, 0, 2); }
void sub_0053C450(X86Context& ctx, uint8_t*) { kernel::ReturnStdcall(ctx, 0, 0); }
void sub_FFFF0014(X86Context& ctx, uint8_t*) { kernel::ReturnStdcall(ctx, 0, 0); }
void sub_FFFF001E(X86Context& ctx, uint8_t*) { kernel::ReturnStdcall(ctx, 0, 1); }
void sub_FFFF003B(X86Context& ctx, uint8_t*) { kernel::ReturnStdcall(ctx, 0, 1); }
void sub_FFFF0011(X86Context& ctx, uint8_t*) { kernel::ReturnStdcall(ctx, 0, 1); }
