// The walker's standard-error diagnostics: the environment switches, the first sight of each
// chip method, and the ring of recent raw methods printed beside a draw (XBE_DUMP_METHODS).
#include <bitset>
#include <cstdio>
#include <cstdlib>

#include "runtime/d3d/gfxhle/diag/diag.h"
#include "runtime/d3d/gfxhle/gfxhle.h"

namespace d3d {

bool TraceWalk() {
    static const bool on = std::getenv("XBE_TRACE_WALK") != nullptr;
    return on;
}

bool FollowJumps() {
    static const bool on = std::getenv("XBE_NO_WALK_JUMPS") == nullptr;
    return on;
}

bool DumpMethods() {
    static const bool on = std::getenv("XBE_DUMP_METHODS") != nullptr;
    return on;
}

namespace {

// The last 96 {method, value} pairs of the generic rule, and how many since the last dump.
struct RawRing {
    uint32_t method[96] = {};
    uint32_t value[96] = {};
    uint32_t count = 0;
};
RawRing g_ring;

}  // namespace

void NoteMethod(uint32_t method, uint32_t value) {
    if (!DumpMethods()) return;
    static std::bitset<0x1000> seen;  // every method a header can name, by offset / 4
    static uint32_t streams = 0, live = 0;
    if (!seen[method / 4 % 0x1000]) {
        seen[method / 4 % 0x1000] = true;
        std::fprintf(stderr, "METHOD %04X = %08X\n", method, value);
    }
    if ((method == 0x1720 || method == 0x1724 || method == 0x1760) && streams < 120) {
        ++streams;
        std::fprintf(stderr, "STREAM %04X = %08X\n", method, value);
    }
    if ((method == 0x290 || method == 0x384 || method == 0xA20 || method == 0x1B00 ||
         method == 0x1B04) &&
        live < 60) {
        ++live;
        std::fprintf(stderr, "LIVE %04X = %08X\n", method, value);
    }
}

void RingMethod(uint32_t method, uint32_t value) {
    if (!DumpMethods()) return;
    g_ring.method[g_ring.count % 96] = method;
    g_ring.value[g_ring.count % 96] = value;
    ++g_ring.count;
}

void RawDump(const char* name, uint32_t handle, uint32_t prim, uint32_t count) {
    if (!DumpMethods()) return;
    const gpu::State& s = State();
    const uint32_t* stage0 = s.texture_states[0];
    std::fprintf(stderr,
                 "RAWDRAW %s vs=%08X prim=%u n=%u methods=%u blend=%u %X %X tss0 %u %X %X %X\n", name,
                 handle, prim, count, g_ring.count, s.methods[0x304 / 4], s.methods[0x344 / 4],
                 s.methods[0x348 / 4], stage0[12], stage0[14], stage0[15], stage0[13]);
    const uint32_t n = g_ring.count < 96 ? g_ring.count : 96;
    for (uint32_t i = g_ring.count - n; i != g_ring.count; ++i)
        std::fprintf(stderr, "   %04X = %08X\n", g_ring.method[i % 96], g_ring.value[i % 96]);
    g_ring.count = 0;
}

}  // namespace d3d
