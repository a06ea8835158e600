// Uses of the game's resources, counted in their headers as the game's own Direct3D code does,
// and the backends' surface names built from headers.
#include "core/kernel/guest.h"
#include "core/kernel/guest_memory.h"
#include "runtime/d3d/gfxhle/layer/layer_device.h"

namespace d3d {

void AddUse(uint32_t header) {
    if (header == 0) return;
    const uint32_t common = kernel::gm::Load32(header);
    kernel::gm::Store32(header, common + kUseUnit);
    if ((common & kTypeMask) != kTypeSurface) return;
    const uint32_t parent = kernel::gm::Load32(header + 20);
    if (parent != 0) kernel::gm::Store32(parent, kernel::gm::Load32(parent) + kUseUnit);
}

void ReleaseUse(X86Context& context, uint32_t header) {
    if (header == 0) return;
    // The game's release function takes the header in esi and may use any register.
    const X86Context saved = context;
    context.esi = header;
    kernel::CallGuest(context, kReleaseFunction, nullptr, 0);
    context.eax = saved.eax;
    context.ecx = saved.ecx;
    context.edx = saved.edx;
    context.ebx = saved.ebx;
    context.ebp = saved.ebp;
    context.esi = saved.esi;
    context.edi = saved.edi;
}

gpu::Surface SurfaceOf(uint32_t header) {
    if (header == 0) return {};
    return {header, kernel::gm::Load32(header + 4), kernel::gm::Load32(header + 12),
            kernel::gm::Load32(header + 16)};
}

}  // namespace d3d
