// The game's draw calls: vertices and indexed vertices from the bound streams, and vertices
// (indexed or not) from the game's own memory, which go through the up ring. Each first walks
// the push buffer and applies the game's pending state flushes.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/kernel/guest.h"
#include "core/kernel/guest_memory.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/diag/diag.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_deferred.h"
#include "runtime/d3d/gfxhle/layer/layer_device.h"
#include "runtime/d3d/gfxhle/layer/layer_submit.h"
#include "runtime/d3d/gfxhle/layer/layer_up_ring.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "runtime/d3d/gfxhle/replaced/replaced_shaders.h"
#include "runtime/d3d/gfxhle/walker/walker.h"

namespace d3d {

namespace {

// The first draw of each caller and primitive, printed with the state it drew with. Out of
// line: the check before it runs at every draw.
[[gnu::noinline]] void PrintDrawCall(const char* name, uint32_t prim, uint32_t count,
                                     uint32_t caller) {
    static std::map<std::pair<uint32_t, uint32_t>, uint32_t> calls;
    if (calls[{caller, prim}]++ != 0) return;
    const gpu::State& s = State();
    std::fprintf(stderr, "DRAWCALL %s prim=%u firstcount=%u vs=%08X blend=%u %X %X rt=%08X from %08X\n",
                 name, prim, count, s.vertex_shader_handle, s.methods[0x304 / 4],
                 s.methods[0x344 / 4], s.methods[0x348 / 4], s.render_target.data, caller);
}

// Notes the guest caller of a draw for the traces (and prints the first draw of each caller and
// primitive with XBE_DUMP_METHODS).
void LogDrawCaller(const char* name, uint32_t prim, uint32_t count, uint32_t caller) {
    g_lod_caller = caller;
    if (DumpMethods()) [[unlikely]] PrintDrawCall(name, prim, count, caller);
}

constexpr uint32_t kFlushBits = 0x3800;
constexpr uint32_t kStreamBits = 0x50;
constexpr uint32_t kAllStreams = 0x10;
constexpr uint32_t kNoStreamReload = 1u << 30;

// Lines of dropped draws, each capped.
void Dropped(const char* what, uint32_t address, uint32_t bytes) {
    static std::atomic<uint32_t> lines{0};
    if (lines.fetch_add(1) < 8)
        logx::Write(2, "d3d: %s at %08X (%u bytes) passes guest memory, draw dropped", what,
                    address, bytes);
}

// The game's pending deferred-state flushes.
void PendingFlush() {
    const uint32_t flags = kernel::gm::Load32(kDirtyFlags);
    if (!(flags & kFlushBits)) return;
    ApplyFlush(flags & kFlushBits);
    kernel::gm::Store32(kDirtyFlags, kernel::gm::Load32(kDirtyFlags) & ~kFlushBits);
}

// The streams the game changed since the last draw come again from its stream table.
void DeclarationBinds() {
    const uint32_t flags = kernel::gm::Load32(kDirtyFlags);
    kernel::gm::Store32(kDirtyFlags, flags & ~kStreamBits);
    if ((flags & kNoStreamReload) || !(flags & kStreamBits)) return;
    gpu::State& s = State();
    // The table's words are read as gm::Load32 reads them, from one base for the whole table.
    const auto* table = reinterpret_cast<const uint32_t*>(kernel::gm::Base() + kGameStreams);
    static_assert(kGameStreams % 4 == 0);
    for (uint32_t i = 0; i < 16; ++i) {
        if (!(flags & kAllStreams) && s.streams[i].format != 0) continue;
        const uint32_t* entry = table + 3 * i;
        s.streams[i] = {__atomic_load_n(entry + 2, __ATOMIC_RELAXED),
                        __atomic_load_n(entry, __ATOMIC_RELAXED), 0};
    }
}

void Prologue(X86Context& ctx, const char* name, uint32_t prim, uint32_t count, bool streams) {
    Walk(PutPointer());
    PendingFlush();
    if (streams) {
        DeclarationBinds();
        SyncDeferred();
    }
    LogDrawCaller(name, prim, count, kernel::gm::Load32(ctx.esp));
}

// One draw reads at most one up-ring block of indices: more are cut to the whole primitives
// among those that fit.
uint32_t BoundIndices(uint32_t prim, uint32_t count) {
    constexpr uint32_t kMost = kUpBlockMax / 2;
    return count <= kMost ? count : WholePrimitives(prim, kMost);
}

// Host pointer of count 16-bit indices at a guest address: null for address 0; false for
// indices that pass guest memory.
bool Indices(uint32_t address, uint32_t count, const uint16_t*& out) {
    out = nullptr;
    if (address == 0) return true;
    if (!mem::IsCommitted(address, count * 2)) {
        Dropped("indices", address, count * 2);
        return false;
    }
    out = reinterpret_cast<const uint16_t*>(kernel::gm::Base() + address);
    return true;
}

void DrawIndexedUp(uint32_t prim, uint32_t count, uint32_t indices, uint32_t vertices,
                   uint32_t stride) {
    if (count == 0 || stride == 0) return;
    // The up ring takes one block: only the vertices that fill it are gathered, and DrawUp draws
    // the whole primitives among them.
    const uint64_t total = uint64_t(count) * stride;
    const uint32_t bytes = uint32_t(std::min<uint64_t>(total, kUpBlockMax));
    const uint32_t gathered = std::min<uint64_t>(count, bytes / stride);
    const uint16_t* index = nullptr;
    if (!Indices(indices, gathered, index) || index == nullptr) return;
    uint32_t highest = 0;
    for (uint32_t i = 0; i < gathered; ++i) highest = std::max<uint32_t>(highest, index[i]);
    const uint64_t span = (uint64_t(highest) + 1) * stride;
    if (uint64_t(vertices) + span > 0x100000000ull || !mem::IsCommitted(vertices, uint32_t(span))) {
        Dropped("indexed vertices", vertices, uint32_t(std::min<uint64_t>(span, 0xFFFFFFFF)));
        return;
    }
    static std::vector<uint8_t> buffer;
    buffer.assign(bytes, 0);
    const uint8_t* from = kernel::gm::Base() + vertices;
    for (uint32_t i = 0; i < gathered; ++i)
        std::memcpy(buffer.data() + uint64_t(i) * stride, from + uint64_t(index[i]) * stride, stride);
    DrawUp(prim, count, buffer.data(), stride);
}

}  // namespace
}  // namespace d3d

using d3d::Lock;

void sub_0053A930(X86Context& ctx, uint8_t* base) {
    const uint32_t count = ctx.eax, first = ctx.ecx, prim = kernel::Args(ctx, base)[1];
    {
        std::lock_guard<d3d::RecursiveLock> hold(Lock());
        d3d::Prologue(ctx, "verts", prim, count, true);
        d3d::BackendDraw(prim, first, count, nullptr);
    }
    kernel::ReturnStdcall(ctx, 0, 1);
}

void sub_0053AA00(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    const uint32_t prim = args[1], count = args[2], indices = args[3];
    {
        std::lock_guard<d3d::RecursiveLock> hold(Lock());
        d3d::Prologue(ctx, "indexed", prim, count, true);
        const uint32_t bounded = d3d::BoundIndices(prim, count);
        const uint16_t* host = nullptr;
        if (d3d::Indices(indices, bounded, host)) d3d::BackendDraw(prim, 0, bounded, host);
    }
    kernel::ReturnStdcall(ctx, 0, 3);
}

void sub_0053A600(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    const uint32_t prim = args[1], count = args[2], vertices = args[3], stride = args[4];
    {
        std::lock_guard<d3d::RecursiveLock> hold(Lock());
        d3d::Prologue(ctx, "vertsup", prim, count, false);
        const uint32_t bytes = uint32_t(std::min<uint64_t>(uint64_t(count) * stride, d3d::kUpBlockMax));
        if (bytes != 0 && !mem::IsCommitted(vertices, bytes))
            d3d::Dropped("vertices", vertices, bytes);
        else
            d3d::DrawUp(prim, count, base + vertices, stride);
    }
    kernel::ReturnStdcall(ctx, 0, 4);
}

void sub_0053A7B0(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    const uint32_t prim = args[1], count = args[2];
    {
        std::lock_guard<d3d::RecursiveLock> hold(Lock());
        d3d::Prologue(ctx, "idxup", prim, count, false);
        d3d::DrawIndexedUp(prim, count, args[3], args[4], args[5]);
    }
    kernel::ReturnStdcall(ctx, 0, 5);
}
