// Frame interpolation's cost for a frame of 2,000 draws (seven in ten placed by a world matrix,
// two by program constants, one a pre-transformed quad whose vertices move): recording the
// draws, pairing them with the previous frame and blending one in-between picture, beside the
// same frame sent through the threaded backend and its render thread into a backend that
// draws nothing, once with one picture a frame (no replay) and once with two (one replay
// pass, the interpolation included). Prints each ratio to the frame without replay.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "bench/ratios.h"
#include "core/app/settings.h"
#include "core/gpu/interp/interp.h"
#include "core/gpu/records/records.h"
#include "core/mem/mem.h"
#include "runtime/d3d/render_worker/render_worker.h"
#include "runtime/d3d/render_worker/render_worker_shared.h"
#include "tests/runtime/d3d/null_backend.h"

namespace {

constexpr uint32_t kDraws = 2000;
constexpr uint32_t kTriangles = 5, kQuads = 8;
const gpu::Surface kScreen{0x500, 0x300000, 0x12, 0x34};

// The guest data of the scene: one mesh of 24 vertices drawn through 36 indices, and a
// pre-transformed quad for every tenth draw.
struct Scene {
    uint32_t mesh_header = 0;
    uint32_t quads = 0;  // guest address of the quads' vertices, 64 bytes each
    uint32_t quad_headers[kDraws / 10] = {};
    uint16_t indices[36] = {};
    std::shared_ptr<gpu::VertexShader> program = std::make_shared<gpu::VertexShader>();

    static uint32_t Header(uint32_t data) {
        const uint32_t at = mem::AllocSystem(32, 32);
        const uint32_t words[3] = {1, mem::PhysicalFromVirtual(data), 0};
        std::memcpy(mem::Base() + at, words, sizeof words);
        return at;
    }

    bool Make() {
        const uint32_t mesh = mem::AllocContiguous(4096, 0, 0xFFFFFFFF, 4096);
        quads = mem::AllocContiguous(64 * kDraws / 10, 0, 0xFFFFFFFF, 4096);
        if (mesh == 0 || quads == 0) return false;
        for (uint32_t v = 0; v < 24; ++v) {
            const float p[3] = {float(v % 2), float(v / 2 % 2), float(v / 4)};
            std::memcpy(mem::Base() + mesh + 12 * v, p, sizeof p);
        }
        mesh_header = Header(mesh);
        for (uint32_t q = 0; q < kDraws / 10; ++q) quad_headers[q] = Header(quads + 64 * q);
        for (uint32_t i = 0; i < 36; ++i) indices[i] = uint16_t((i * 7) % 24);
        program->handle = 0x1001;
        program->program = {1, 2, 3, 4};
        program->attributes[0] = {0, 0, 0x32};
        program->strides[0] = 12;
        return true;
    }

    // The game writing the quads' vertices of a frame.
    void MoveQuads(uint32_t frame) const {
        for (uint32_t q = 0; q < kDraws / 10; ++q) {
            const float x = float(q % 32) * 20.0f + float(frame % 60), y = float(q / 32) * 20.0f;
            const float v[16] = {x, y, 0.5f, 1, x + 10, y, 0.5f, 1,
                                 x + 10, y + 10, 0.5f, 1, x, y + 10, 0.5f, 1};
            std::memcpy(mem::Base() + quads + 64 * q, v, sizeof v);
        }
    }

    // Draw i of a frame: its primitive and count, with the state set up for it.
    void Set(gpu::State& s, uint32_t i, uint32_t frame, uint32_t& primitive, uint32_t& count,
             const uint8_t*& with) const {
        const float moved = float(i % 97) + 0.25f * float(frame % 60);
        with = nullptr;
        if (i % 10 < 7) {
            s.vertex_shader_handle = 0x002;
            s.vertex_shader.reset();
            s.streams[0] = {mesh_header, 12, 0};
            s.transforms[gpu::kTransformWorld0][12] = moved;
            gpu::MarkRegions(s, gpu::kRegionWorld);
            primitive = kTriangles;
            count = 36;
            with = reinterpret_cast<const uint8_t*>(indices);
        } else if (i % 10 < 9) {
            s.vertex_shader_handle = program->handle;
            s.vertex_shader = program;
            s.streams[0] = {mesh_header, 12, 0};
            s.vertex_constants[3][0] = moved;
            s.vertex_dirty |= 1;
            primitive = kTriangles;
            count = 36;
            with = reinterpret_cast<const uint8_t*>(indices);
        } else {
            s.vertex_shader_handle = 0x004;
            s.vertex_shader.reset();
            s.streams[0] = {quad_headers[i / 10], 16, 0};
            primitive = kQuads;
            count = 4;
        }
    }
};

Scene g_scene;

// One frame as the render thread drives the interpolation: each draw recorded, the frame
// paired with the previous one, and one in-between picture's draws blended and undone.
void BM_InterpRecordMatchBlend(benchmark::State& run) {
    const uint32_t contiguous = mem::AllocContiguous(0x100000, 0, 0xFFFFFFFF, 4096);
    const uint32_t system = mem::AllocSystem(0x10000, 64);
    gpu::interp::MoveRing(contiguous, 0x100000, system, 0x10000);
    auto state = std::make_unique<gpu::State>();
    auto replay = std::make_unique<gpu::State>();
    gpu::interp::Undo undo;
    std::vector<uint32_t> hidden;
    uint32_t frame = 0, primitive = 0, count = 0;
    const uint8_t* indices = nullptr;
    uint64_t moved = 0;
    for (auto _ : run) {
        run.PauseTiming();
        g_scene.MoveQuads(++frame);
        run.ResumeTiming();
        for (uint32_t i = 0; i < kDraws; ++i) {
            g_scene.Set(*state, i, frame, primitive, count, indices);
            gpu::interp::Tag tag;
            tag.value = i + 1;
            gpu::interp::Draw(*state, false, tag, primitive, 0, count, indices);
        }
        gpu::interp::Presented(kScreen.data);
        gpu::interp::Match();
        gpu::interp::BeginPass(0.5f);
        gpu::interp::HiddenDraws(0.5f, hidden);
        benchmark::DoNotOptimize(hidden.data());
        for (uint32_t i = 0; i < kDraws; ++i) {
            g_scene.Set(*replay, i, frame, primitive, count, indices);
            const gpu::interp::Blended blended = gpu::interp::Blend(i, 0.5f, *replay, undo);
            uint32_t first = 0;
            moved += gpu::interp::MoveVertices(i, 0.5f, blended, *replay, first, undo);
            gpu::worker::Undo(*replay, undo);
        }
        gpu::interp::EndPass(0);
        gpu::interp::EndFrame();
    }
    run.counters["moved a frame"] = double(moved) / double(run.iterations());
}
BENCHMARK(BM_InterpRecordMatchBlend)->Unit(benchmark::kMicrosecond);

class PictureBackend : public push_test::NullBackend {
public:
    explicit PictureBackend(uint32_t n) : n_(n) {}
    uint32_t Pictures() override { return n_; }

private:
    uint32_t n_;
};

// The frame recorded into the threaded backend and drawn (and drawn again) by its thread.
void BM_FrameThroughRenderThread(benchmark::State& run) {
    const uint32_t n = uint32_t(run.range(0));
    app::Settings settings;
    settings.pictures_per_frame = n;
    app::SetForTest(settings);
    auto backend = gpu::CreateThreadedBackend(std::make_unique<PictureBackend>(n));
    auto state = std::make_unique<gpu::State>();
    uint32_t frame = 0, primitive = 0, count = 0;
    const uint8_t* indices = nullptr;
    for (auto _ : run) {
        run.PauseTiming();
        backend->Flush();  // the game writes its vertices only once the last frame is drawn
        g_scene.MoveQuads(++frame);
        run.ResumeTiming();
        for (uint32_t i = 0; i < kDraws; ++i) {
            g_scene.Set(*state, i, frame, primitive, count, indices);
            gpu::interp::g_draw_tag = {};
            gpu::interp::g_draw_tag.value = i + 1;
            backend->Draw(*state, primitive, 0, count, indices);
        }
        gpu::interp::g_draw_tag = {};
        backend->Present(kScreen);
        backend->Flush();
    }
}
BENCHMARK(BM_FrameThroughRenderThread)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!mem::Init() || !g_scene.Make()) return 1;
    bench_ratios::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Print({{"BM_InterpRecordMatchBlend", "BM_FrameThroughRenderThread/1", 0},
                    {"BM_FrameThroughRenderThread/2", "BM_FrameThroughRenderThread/1", 0}});
    benchmark::Shutdown();
    return 0;
}
