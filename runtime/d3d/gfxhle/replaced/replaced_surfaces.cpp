// The device's surfaces handed to the game, each with a reference added.
#include "core/kernel/guest.h"
#include "core/kernel/guest_memory.h"
#include "runtime/d3d/gfxhle/layer/layer_device.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"

namespace {

// A plain reference: +1 on the common word.
uint32_t Referenced(uint32_t header) {
    // Adds one to the header's first word. A null header is returned with no write.
    if (header != 0) kernel::gm::Store32(header, kernel::gm::Load32(header) + 1);
    return header;
}

}  // namespace

void sub_FFFF0015(X86Context& ctx, uint8_t* base) {
    const int32_t index = int32_t(kernel::Args(ctx, base)[1]);
    uint32_t header;
    // A negative index gives g_buffers[0]; otherwise index+1 is used, clamped to the last entry.
    // Example: with 3 buffers, index 0 gives entry 1 and index 5 gives entry 2.
    if (index < 0) {
        header = d3d::g_buffers[0];
    } else {
        const uint32_t last = d3d::g_buffer_count - 1;
        header = d3d::g_buffers[uint32_t(index) + 1 < last ? uint32_t(index) + 1 : last];
    }
    kernel::ReturnStdcall(ctx, Referenced(header), 1);
}

void sub_FFFF0017(X86Context& ctx, uint8_t*) {
    // The current render target is read from the device's word and returned with one more
    // reference.
    kernel::ReturnStdcall(ctx, Referenced(kernel::gm::Load32(d3d::kRenderTarget)), 0);
}

void sub_FFFF0016(X86Context& ctx, uint8_t*) {
    kernel::ReturnStdcall(ctx, Referenced(kernel::gm::Load32(d3d::kDepthStencil)), 0);
}
