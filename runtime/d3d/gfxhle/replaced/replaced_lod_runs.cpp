// The game's push-buffer runs reported to the level-of-detail trace, with the chain of
// generated-code return addresses found on the guest stack.
#include <mutex>
#include <string>

#include "core/kernel/guest_memory.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/diag/diag_lod_trace.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "title/guest_code.h"

namespace d3d {

void LodTraceRun(X86Context& context, uint32_t address, uint32_t owner) {
    if (!LodTrace()) return;
    if (address < 0x80000000u) address = mem::PhysicalFromVirtual(address) | 0x80000000u;
    std::string from;
    int found = 0;
    for (uint32_t i = 0; i < 255 && found < 8; ++i) {
        const uint32_t at = context.esp + 4 * i;
        if (!mem::IsCommitted(at, 4)) break;
        const uint32_t word = kernel::gm::Load32(at);
        if (word < X86CodeBase || word >= X86CodeEnd) continue;
        char text[16];
        std::snprintf(text, sizeof text, "%s%08X", found ? " < " : "", word);
        from += text;
        ++found;
    }
    std::lock_guard<d3d::RecursiveLock> hold(Lock());
    LodRun(address, owner, from);
}

}  // namespace d3d
