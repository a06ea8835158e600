// Draws of vertices that are not in guest memory: the vertices are copied into the up ring, a
// 4 MiB block of contiguous guest memory, and drawn as stream 0 through a vertex-buffer header
// that points at the copy. The ring is reused in two halves of 2 MiB, each copy inside one half:
// before the copies enter a half again, the walker waits until the work before the backend's
// fence placed when they last left it is released: finished, and not kept for a replay of its
// frame that would read the half again.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "core/kernel/guest_memory.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/diag/diag.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_deferred.h"
#include "runtime/d3d/gfxhle/layer/layer_submit.h"
#include "runtime/d3d/gfxhle/layer/layer_up_ring.h"

namespace d3d {

bool g_lod_up = false;

namespace {

constexpr uint32_t kHalf = kUpRingSize / 2;

struct UpRing {
    uint32_t ring = 0;    // guest address of the 4 MiB
    uint32_t header = 0;  // the vertex-buffer header of stream 0
    uint32_t position = 0;
    uint32_t half = 1;  // the half the last block ended in; the second counts as left at the start
    uint32_t fence[2] = {};
};
UpRing g_up;

bool MakeRing() {
    if (g_up.ring != 0) return true;
    const uint32_t ring = mem::AllocContiguous(kUpRingSize, 0, 0xFFFFFFFF, 4096);
    const uint32_t header = ring ? mem::AllocSystem(20, 16) : 0;
    if (header == 0) {
        if (ring) mem::FreeContiguous(ring);
        static std::atomic<uint32_t> lines{0};
        if (lines.fetch_add(1) < 4) logx::Write(2, "d3d: no guest memory for the up ring");
        return false;
    }
    kernel::Put32(kernel::gm::Base(), header, 1);
    g_up.ring = ring;
    g_up.header = header;
    return true;
}

}  // namespace

uint32_t WholePrimitives(uint32_t prim, uint32_t count) {
    switch (prim) {
    case 2: return count - count % 2;  // lines
    case 5: return count - count % 3;  // triangles
    case 8: return count - count % 4;  // quads
    case 9: return count - count % 2;  // quad strip
    default: return count;
    }
}

void DrawUp(uint32_t prim, uint32_t count, const void* data, uint32_t stride) {
    if (stride == 0 || count == 0 || !g_backend) return;
    gpu::State& s = State();
    SyncDeferred();
    RawDump("up", s.vertex_shader_handle, prim, count);
    if (!MakeRing()) return;
    // A draw larger than one block copies its first 2 MiB and draws the whole primitives in it.
    const uint64_t total = uint64_t(count) * stride;
    const uint32_t len = uint32_t(std::min<uint64_t>(total, kUpBlockMax));
    const uint32_t drawn = total > len ? WholePrimitives(prim, len / stride) : count;
    if (drawn == 0) return;
    const uint32_t block = (len + 63) & ~63u;
    // A block lies in one half: one that would cross the middle or the end starts the next
    // half, so the fence placed when the copies leave a half follows every draw that read it.
    uint32_t start = g_up.position;
    if (start + block > kUpRingSize)
        start = 0;
    else if (start / kHalf != (start + block - 1) / kHalf)
        start = kHalf;
    const uint32_t half = start / kHalf;
    if (half != g_up.half) {
        g_up.fence[g_up.half] = g_backend->Fence();
        g_backend->WaitFenceReleased(g_up.fence[half]);
        g_up.half = half;
    }
    uint8_t* base = kernel::gm::Base();
    std::memcpy(base + g_up.ring + start, data, len);
    g_up.position = start + block;
    kernel::Put32(base, g_up.header + 4, mem::PhysicalFromVirtual(g_up.ring + start));
    gpu::Stream saved[16];
    std::copy(std::begin(s.streams), std::end(s.streams), saved);
    for (auto& stream : s.streams) stream.format = 0;
    s.streams[0] = {g_up.header, stride, 0};
    g_lod_up = true;
    BackendDraw(prim, 0, drawn, nullptr);
    g_lod_up = false;
    std::copy(std::begin(saved), std::end(saved), s.streams);
}

}  // namespace d3d
