// Draws per second through the Direct3D layer: the game's draw calls (vertices from a bound
// stream, vertices and indexed vertices from game memory, a draw running a chip program), each
// walking the push buffer, stamping its frame tag and reaching a backend that records every
// draw. The reference is the same backend's draw called directly with the same state: the
// ratio is what the layer adds per draw.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/ratios.h"
#include "core/gpu/interp/interp.h"
#include "core/kernel/guest.h"
#include "core/gpu/records/records.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_device.h"
#include "runtime/d3d/gfxhle/layer/layer_submit.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "runtime/d3d/gfxhle/walker/walker.h"
#include "runtime/d3d/gfxhle/walker/walker_methods.h"
#include "tests/runtime/d3d/null_backend.h"

namespace {

// Records each draw (primitive, range, tag, stream 0 and the shader's program hash) into a
// ring of the last 4,096 draws.
class RecordingBackend : public push_test::NullBackend {
public:
    struct Drawn {
        uint32_t prim, first, count, stream0;
        uint64_t tag, program;
    };
    void Draw(const gpu::State& state, uint32_t prim, uint32_t first, uint32_t count,
              const uint8_t*) override {
        ring_[n_++ % 4096] = {prim, first, count, state.streams[0].header,
                              gpu::interp::g_draw_tag.value,
                              state.vertex_shader ? state.vertex_shader->program_hash : 0};
    }
    uint64_t draws() const { return n_; }

private:
    Drawn ring_[4096] = {};
    uint64_t n_ = 0;
};

struct Setup {
    RecordingBackend backend;
    X86Context ctx{};
    uint32_t stack = 0;
    uint32_t vertices = 0;  // 64 vertices of 16 bytes in game memory
    uint32_t indices = 0;   // 96 indices
};
Setup* g_setup = nullptr;

// Calls a replacement as the game does: the arguments and a return address on the guest stack.
void Call(GuestFunction fn, std::initializer_list<uint32_t> args) {
    X86Context& c = g_setup->ctx;
    c.esp = g_setup->stack - 4 * uint32_t(args.size() + 1);
    uint32_t at = c.esp;
    kernel::Put32(mem::Base(), at, 0xCAFE0000);
    for (uint32_t a : args) kernel::Put32(mem::Base(), at += 4, a);
    fn(c, mem::Base());
}

void Rate(benchmark::State& state) {
    state.counters["draws/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void Tagged(uint32_t i) { d3d::SetDrawTag({0x1000, 1 + i % 64, 0}); }

// Triangles of three vertices from the bound stream, one tag per draw.
void DrawTriangles(benchmark::State& state) {
    uint32_t i = 0;
    for (auto _ : state) {
        Tagged(i++);
        g_setup->ctx.eax = 3;
        g_setup->ctx.ecx = 0;
        Call(sub_0053A930, {5});
    }
    Rate(state);
}

void BM_DrawVertices(benchmark::State& state) { DrawTriangles(state); }
BENCHMARK(BM_DrawVertices);

void BM_DrawVerticesFromMemory(benchmark::State& state) {
    uint32_t i = 0;
    for (auto _ : state) {
        Tagged(i++);
        Call(sub_0053A600, {5, 6, g_setup->vertices, 16});
    }
    Rate(state);
}
BENCHMARK(BM_DrawVerticesFromMemory);

void BM_DrawIndexedFromMemory(benchmark::State& state) {
    uint32_t i = 0;
    for (auto _ : state) {
        Tagged(i++);
        Call(sub_0053A7B0, {5, 96, g_setup->indices, g_setup->vertices, 16});
    }
    Rate(state);
}
BENCHMARK(BM_DrawIndexedFromMemory);

void BM_DrawChipProgram(benchmark::State& state) {
    for (uint32_t slot = 0; slot < 4; ++slot)
        for (uint32_t w = 0; w < 4; ++w) d3d::g_prog[slot][w] = 0x100 * slot + w * 2;
    d3d::g_prog[3][3] |= 1;
    d3d::g_prog_start = 0;
    d3d::g_chip_dirty = false;
    d3d::g_chip_program = true;
    DrawTriangles(state);
    d3d::g_chip_program = false;
}
BENCHMARK(BM_DrawChipProgram);

void BM_ReferenceBackendDraw(benchmark::State& state) {
    for (auto _ : state) g_setup->backend.Draw(d3d::State(), 5, 0, 3, nullptr);
    Rate(state);
}
BENCHMARK(BM_ReferenceBackendDraw);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!mem::Init()) return 1;
    kernel::g_base = mem::Base();
    Setup setup;
    g_setup = &setup;
    const uint32_t region = mem::AllocContiguous(d3d::kMainRegionBytes, 0, 0xFFFFFFFF, 4096);
    setup.stack = mem::AllocStack(0x10000);
    setup.vertices = mem::AllocContiguous(4096, 0, 0xFFFFFFFF, 4096);
    setup.indices = mem::AllocSystem(256, 16);
    const uint32_t vb = mem::AllocSystem(20, 16);
    if (!region || !setup.stack || !setup.vertices || !setup.indices || !vb) return 1;
    uint8_t* base = mem::Base();
    for (uint32_t i = 0; i < 256; ++i) kernel::Put32(base, setup.vertices + 4 * i, i);
    for (uint32_t i = 0; i < 96; ++i) kernel::Put16(base, setup.indices + 2 * i, uint16_t(i % 64));
    kernel::Put32(base, vb, 1);
    kernel::Put32(base, vb + 4, mem::PhysicalFromVirtual(setup.vertices));
    d3d::g_scratch_push = region;
    d3d::g_scratch_size = d3d::kMainRegionBytes;
    d3d::g_walk = region;
    kernel::Put32(base, d3d::kPutPointer, region);
    d3d::g_backend = &setup.backend;
    // FVF position and colour, stream 0 bound through the game's stream table.
    d3d::State().vertex_shader_handle = 0x042;
    kernel::Put32(base, d3d::kGameStreams, 16);
    kernel::Put32(base, d3d::kGameStreams + 8, vb);
    kernel::Put32(base, d3d::kDirtyFlags, 0x10);

    bench_ratios::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Print({{"BM_DrawVertices", "BM_ReferenceBackendDraw", 0},
                    {"BM_DrawVerticesFromMemory", "BM_ReferenceBackendDraw", 0},
                    {"BM_DrawIndexedFromMemory", "BM_ReferenceBackendDraw", 0},
                    {"BM_DrawChipProgram", "BM_ReferenceBackendDraw", 0}});
    std::printf("draws recorded: %llu\n", static_cast<unsigned long long>(setup.backend.draws()));
    d3d::g_backend = nullptr;
    benchmark::Shutdown();
    return 0;
}
