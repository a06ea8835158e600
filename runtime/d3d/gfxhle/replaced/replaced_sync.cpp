// Where the game waits for or asks about the GPU: the push buffer's rewind, resource blocks and
// busy tests, the surface lock's late read-back, fences and the kick. All answer from the
// backend, under the layer's lock, and tolerate a missing backend (not busy, nothing pending).
#include <atomic>
#include <mutex>
#include <set>

#include "core/gpu/draws/change.h"
#include "core/gpu/textures/surfaces.h"
#include "core/kernel/guest.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_device.h"
#include "runtime/d3d/gfxhle/layer/layer_submit.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "runtime/d3d/gfxhle/walker/walker.h"
#include "runtime/d3d/render_worker/render_worker.h"
#include "title/guest_code.h"

namespace d3d {
namespace {

// The game asks for room in the push buffer: everything written so far is walked and the game
// starts again at the region's start.
uint32_t Rewind(X86Context& ctx, uint8_t* base, bool requested) {
    // One counter per kind of request, each logging at most 16 times.
    static std::atomic<uint32_t> lines[2];
    // The word at esp is the caller's return address.
    const uint32_t caller = kernel::Get32(base, ctx.esp);
    if (lines[requested].fetch_add(1) < 16) {
        if (requested)
            logx::Write(1, "d3d: MakeRequestedSpace from %08X", caller);
        else
            logx::Write(1, "d3d: MakeSpace from %08X, some caller still pushes hardware commands", caller);
    }
    // Taken only after logging. The walk runs before the rewind, so no written command is lost
    // when the game starts again.
    std::lock_guard<d3d::RecursiveLock> hold(Lock());
    Walk(PutPointer());
    return RewindPushBuffer();
}

// With XBE_PERF, one line per surface address: which converted code blocked on it.
void LogBlock(X86Context& ctx, uint8_t* base, uint32_t address) {
    // Entries are only ever added, so each address is logged once for the whole run. It is reached
    // under the layer's lock from the resource-block function.
    static std::set<uint32_t> seen;
    if (!diag::Perf() || !seen.insert(address).second) return;
    uint32_t found[4] = {};
    uint32_t n = 0;
    // Looks at up to 32 stack words from esp and stops at the first uncommitted one. It keeps up
    // to 4 values that lie in converted code; slots not filled log as 0.
    for (uint32_t i = 0; i != 32 && n != 4; ++i) {
        const uint32_t at = ctx.esp + 4 * i;
        if (!mem::IsCommitted(at, 4)) break;
        const uint32_t word = kernel::Get32(base, at);
        if (word >= X86CodeBase && word < X86CodeEnd) found[n++] = word;
    }
    logx::Write(1, "d3d: BlockOnResource on surface %08X, stack %08X %08X %08X %08X", address,
                found[0], found[1], found[2], found[3]);
}

// Not busy for a null resource or with no backend. It is busy if use bits are set in the
// resource's common word, or, for a surface, in its parent's word at +20. Otherwise the backend
// decides.
bool Busy(uint8_t* base, uint32_t resource) {
    if (resource == 0 || g_backend == nullptr) return false;
    const uint32_t common = kernel::Get32(base, resource);
    if (common & kUseMask) return true;
    if ((common & kTypeMask) == kTypeSurface) {
        const uint32_t parent = kernel::Get32(base, resource + 20);
        if (parent != 0 && (kernel::Get32(base, parent) & kUseMask)) return true;
    }
    return g_backend->Busy(resource);
}

}  // namespace
}  // namespace d3d

void sub_FFFF001C(X86Context& ctx, uint8_t* base) {
    // The argument-less form pops nothing; the requested form below pops one argument.
    kernel::ReturnStdcall(ctx, d3d::Rewind(ctx, base, false), 0);
}

void sub_0053C300(X86Context& ctx, uint8_t* base) {
    kernel::ReturnStdcall(ctx, d3d::Rewind(ctx, base, true), 1);
}

void sub_FFFF0046(X86Context& ctx, uint8_t* base) {
    const uint32_t resource = kernel::Args(ctx, base)[1];
    if (resource != 0) {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        if (d3d::g_backend) {
            const uint32_t common = kernel::Get32(base, resource);
            // A texture or surface has its data address at +4, taken as physical. The backend
            // syncs that address at the surface's size; any other resource is waited on.
            if ((common & 0x60000) == 0x40000) {  // a texture or a surface
                const uint32_t address = mem::VirtualFromPhysical(kernel::Get32(base, resource + 4));
                d3d::LogBlock(ctx, base, address);
                uint32_t width = 0, height = 0;
                gpu::SurfaceSize(d3d::SurfaceOf(resource), width, height);
                d3d::g_backend->Sync(address, width, height);
            } else {
                d3d::g_backend->WaitResource(resource);
            }
        }
        // Marked dirty even without a backend, as long as the resource is not null.
        gpu::MarkDirty(resource);
    }
    kernel::ReturnStdcall(ctx, 0, 1);
}

void sub_FFFF0045(X86Context& ctx, uint8_t* base) {
    const uint32_t resource = kernel::Args(ctx, base)[1];
    if (resource != 0) {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        if (d3d::g_backend) d3d::g_backend->WaitResource(resource);
        gpu::MarkDirty(resource);
    }
    kernel::ReturnStdcall(ctx, 0, 1);
}

void sub_0053B940(X86Context& ctx, uint8_t* base) {
    bool busy;
    {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        // The resource comes in ecx, not on the stack, and the answer is 1 or 0.
        busy = d3d::Busy(base, ctx.ecx);
    }
    kernel::ReturnStdcall(ctx, busy ? 1 : 0, 0);
}

void sub_FFFF0062(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    const uint32_t container = args[1];
    // Only when bit 0x20 of the sixth argument is set. The read-back comes before the game's own
    // function runs, and that function runs in every case.
    if (container != 0 && (args[6] & 0x20) != 0) {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        if (d3d::g_backend) {
            uint32_t width = 0, height = 0;
            gpu::SurfaceSize(d3d::SurfaceOf(container), width, height);
            d3d::g_backend->SyncLate(mem::VirtualFromPhysical(kernel::Get32(base, container + 4)),
                                     width, height);
        }
    }
    __imp__sub_FFFF0062(ctx, base);
}

void sub_FFFF000C(X86Context& ctx, uint8_t* base) {
    const uint32_t fence = kernel::Args(ctx, base)[1];
    {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        // Without a backend nothing is waited on.
        if (d3d::g_backend) d3d::g_backend->WaitFence(fence);
    }
    kernel::ReturnStdcall(ctx, 0, 1);
}

namespace {
uint32_t InsertFence() {
    std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
    // 0 with no backend.
    return d3d::g_backend ? d3d::g_backend->Fence() : 0;
}
}  // namespace

void sub_FFFF0018(X86Context& ctx, uint8_t*) { kernel::ReturnStdcall(ctx, InsertFence(), 0); }

// The same fence as the argument-less form, but it pops one stack argument.
void sub_0053BEA0(X86Context& ctx, uint8_t*) { kernel::ReturnStdcall(ctx, InsertFence(), 1); }

void sub_FFFF0019(X86Context& ctx, uint8_t* base) {
    const uint32_t fence = kernel::Args(ctx, base)[1];
    bool pending;
    {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        // Never pending without a backend.
        pending = d3d::g_backend && d3d::g_backend->FencePending(fence);
    }
    kernel::ReturnStdcall(ctx, pending ? 1 : 0, 1);
}

void sub_FFFF0049(X86Context& ctx, uint8_t*) {
    {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        // The kick: the backend is asked to flush.
        if (d3d::g_backend) d3d::g_backend->Flush();
    }
    kernel::ReturnStdcall(ctx, 0, 0);
}
