// The whole draw path on Mesa's software GPU: the game's Direct3D draw call through the replaced
// functions, recorded by the threaded backend, replayed on its render thread into the Vulkan
// backend down to the command recorded. Four kinds of draw: the same draw again (kept), a draw
// after one render-state change, after a texture change and after a shader change. Each row is
// the CPU time per draw of the game's thread and of the render thread together (per-thread CPU
// clocks, not wall time; the median of 16 rounds of 2,048 draws), beside gpu::Assemble of the
// same draw measured in the same rounds, and against the goal for its kind. The kinds' rounds
// take turns, so that every row sees the machine's slower and faster stretches alike.
// Submitting the recorded work to the software GPU is left out of the time (the render
// thread's CPU inside the backend's flush is subtracted).
// The program starts an X server of its own and points the Vulkan loader at lavapipe.
// For profiling one kind at length: draw_path_bench [--rounds N] [kept|state|texture|shader ...]

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "bench/lavapipe_window.h"
#include "bench/ratios.h"
#include "core/dispatch/dispatch.h"
#include "core/gpu/draws/assemble.h"
#include "core/gpu/records/factory.h"
#include "core/gpu/records/methods.h"
#include "core/kernel/guest.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_deferred.h"
#include "runtime/d3d/gfxhle/layer/layer_device.h"
#include "runtime/d3d/gfxhle/layer/layer_submit.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "runtime/d3d/gfxhle/walker/walker.h"
#include "runtime/d3d/render_worker/render_worker.h"
#include "runtime/shell/title/titleinfo.h"
#include "tests/runtime/vulkan/vulkan_backend_probe.h"
#include "tests/runtime/vulkan/vulkan_guest.h"

namespace app {
const TitleInfo kGame = [] {
    TitleInfo title;
    title.short_name = "drawpathbench";
    return title;
}();
}  // namespace app

namespace {

constexpr uint32_t kDrawsPerRound = 2048;  // well inside the backend's upload ring
uint32_t g_rounds = 16;  // rounds per row; --rounds changes it
constexpr uint32_t kAssembleCalls = 16384;
constexpr uint32_t kPrimitive = 5;  // triangle list
constexpr uint32_t kVertices = 6;

// Position with its reciprocal w, diffuse colour, one texture coordinate pair, specular colour:
// every vertex format the rows use reads a prefix of it.
struct Vertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
    uint32_t specular;
};
constexpr uint32_t kTexturedFvf = 0x004 | 0x040 | 0x100;  // position with rhw, diffuse, one set
constexpr uint32_t kOtherFvf = 0x004 | 0x040 | 0x080 | 0x100;  // the same with specular

uint64_t Cpu(clockid_t clock) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0;
    return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

// The CPU clock of another thread of this process by its kernel thread id, as the kernel
// defines per-thread CPU clock ids.
clockid_t ThreadClock(pid_t tid) { return clockid_t((~clockid_t(tid)) * 8 + 6); }

// The kernel thread id of this process's thread with this name; 0 when there is none.
pid_t ThreadNamed(const char* name) {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    pid_t found = 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
        if (FILE* file = std::fopen(path.c_str(), "r")) {
            char comm[32] = {};
            if (std::fgets(comm, sizeof comm, file) != nullptr) {
                comm[std::strcspn(comm, "\n")] = 0;
                if (std::strcmp(comm, name) == 0) found = pid_t(std::atoi(entry->d_name));
            }
            std::fclose(file);
        }
    }
    closedir(tasks);
    return found;
}

// The renderer as the threaded backend wraps it, passing every call on and counting the CPU
// time of the calling thread spent in Flush, which submits to the software GPU.
class FlushTimed final : public gpu::Backend {
public:
    explicit FlushTimed(std::unique_ptr<gpu::Backend> inner) : inner_(std::move(inner)) {}
    gpu::Backend& inner() { return *inner_; }
    uint64_t flush_ns() const { return flush_ns_.load(); }

    bool Init(uint32_t width, uint32_t height) override { return inner_->Init(width, height); }
    void Clear(const gpu::State& state, uint32_t count, const uint8_t* rects, uint32_t flags,
               uint32_t colour, float z, uint32_t stencil) override {
        inner_->Clear(state, count, rects, flags, colour, z, stencil);
    }
    void Draw(const gpu::State& state, uint32_t primitive, uint32_t first, uint32_t count,
              const uint8_t* indices) override {
        inner_->Draw(state, primitive, first, count, indices);
    }
    void Copy(const gpu::Surface& source, const gpu::Surface& destination, uint32_t count,
              uint32_t rects, uint32_t points) override {
        inner_->Copy(source, destination, count, rects, points);
    }
    void Present(const gpu::Surface& surface) override { inner_->Present(surface); }
    void Redisplay() override { inner_->Redisplay(); }
    bool Due(std::chrono::steady_clock::time_point& when) override { return inner_->Due(when); }
    void Show() override { inner_->Show(); }
    uint32_t Pictures() override { return inner_->Pictures(); }
    void Keep(const gpu::Surface& surface) override { inner_->Keep(surface); }
    void Between(const gpu::Surface& surface, uint32_t i) override { inner_->Between(surface, i); }
    void Replaying(bool on) override { inner_->Replaying(on); }
    void Sync(uint32_t address, uint32_t width, uint32_t height) override {
        inner_->Sync(address, width, height);
    }
    void SyncLate(uint32_t address, uint32_t width, uint32_t height) override {
        inner_->SyncLate(address, width, height);
    }
    bool DeliverLate(uint32_t address, uint32_t width, uint32_t height) override {
        return inner_->DeliverLate(address, width, height);
    }
    void RecordLate(uint32_t address) override { inner_->RecordLate(address); }
    void Flush() override {
        const uint64_t start = Cpu(CLOCK_THREAD_CPUTIME_ID);
        inner_->Flush();
        flush_ns_ += Cpu(CLOCK_THREAD_CPUTIME_ID) - start;
    }

    void SetGamma(const uint8_t* ramp) override { inner_->SetGamma(ramp); }
    void ClearReport() override { inner_->ClearReport(); }
    void GetReport(uint32_t address) override { inner_->GetReport(address); }
    void Note(const char* text) override { inner_->Note(text); }
    void Changed(bool changed) override { inner_->Changed(changed); }
    uint32_t Fence() override { return inner_->Fence(); }
    bool FencePending(uint32_t fence) override { return inner_->FencePending(fence); }
    void WaitFence(uint32_t fence) override { inner_->WaitFence(fence); }
    bool Busy(uint32_t header) override { return inner_->Busy(header); }
    void WaitResource(uint32_t header) override { inner_->WaitResource(header); }
    void WaitFenceReleased(uint32_t fence) override { inner_->WaitFenceReleased(fence); }
    void ChangedWords(const gpu::StateChanges& changes) override { inner_->ChangedWords(changes); }
    void LeaveOut() override { inner_->LeaveOut(); }
    void LeavingOut(const uint32_t* draws, uint32_t count) override {
        inner_->LeavingOut(draws, count);
    }

private:
    std::unique_ptr<gpu::Backend> inner_;
    std::atomic<uint64_t> flush_ns_{0};
};

enum Kind { kKept, kRenderState, kTexture, kShader, kKinds };
constexpr const char* kKindNames[kKinds] = {"unchanged (kept)", "one render state",
                                            "texture change", "shader change"};
constexpr double kGoalNs[kKinds] = {400, 1000, 1000, 1000};
constexpr const char* kKindArguments[kKinds] = {"kept", "state", "texture", "shader"};

struct Setup {
    X86Context ctx{};
    uint32_t stack = 0;
    uint32_t textures[2] = {};
    FlushTimed* timed = nullptr;  // owned by the threaded backend
    std::unique_ptr<gpu::Backend> threaded;
    std::unique_ptr<gpu::VulkanBackendProbe> probe;
    clockid_t render_clock = 0;
};
Setup* g = nullptr;

// Calls a replacement as the game does: the arguments and a return address on the guest stack.
void Call(GuestFunction fn, std::initializer_list<uint32_t> args) {
    X86Context& c = g->ctx;
    c.esp = g->stack - 4 * uint32_t(args.size() + 1);
    uint32_t at = c.esp;
    kernel::Put32(mem::Base(), at, 0xCAFE0000);
    for (uint32_t a : args) kernel::Put32(mem::Base(), at += 4, a);
    fn(c, mem::Base());
}

// The game's release function: drops one use of the resource in esi.
void Release(X86Context& ctx, uint8_t* base) {
    kernel::Put32(base, ctx.esi, kernel::Get32(base, ctx.esi) - d3d::kUseUnit);
    kernel::ReturnStdcall(ctx, 0, 0);
}

// The game's state word of simple render state 0 names the chip's blend enable.
constexpr uint32_t kSimpleState = 0;

// One step of a row: the kind's change (every other draw changes back), then the draw.
void Step(Kind kind, uint32_t i) {
    switch (kind) {
        case kKept: break;
        case kRenderState:
            kernel::Put32(mem::Base(), d3d::kRenderStates + 4 * kSimpleState,
                          gpu::method::kBlendEnable);
            Call(sub_FFFF0023, {kSimpleState, i & 1});
            break;
        case kTexture:
            g->ctx.eax = 0;
            Call(sub_00539960, {g->textures[i & 1]});
            break;
        case kShader: Call(sub_00536930, {(i & 1) ? kOtherFvf : kTexturedFvf}); break;
        default: break;
    }
    g->ctx.eax = kVertices;
    g->ctx.ecx = 0;
    Call(sub_0053A930, {kPrimitive});
}

struct Row {
    double game_ns = 0, render_ns = 0, assemble_ns = 0;
    uint64_t slow = 0, kept = 0;
};

// Brings the state back to the textured vertex format, texture 0 and blending off.
void Reset() {
    Step(kShader, 0);
    Step(kTexture, 0);
    Step(kRenderState, 0);
    g->threaded->Flush();
}

// One kind's measurements across the interleaved rounds.
struct KindRounds {
    struct Round {
        uint64_t game = 0, render = 0;
    };
    std::vector<Round> rounds;
    std::vector<uint64_t> assemble;
    std::unique_ptr<gpu::State> states[2];  // the row's two states, for gpu::Assemble
    uint64_t slow = 0, kept = 0;
};

// One round of a kind: its draws timed on both threads, then the same draws' assembly.
void MeasureRound(Kind kind, KindRounds& k) {
    Reset();
    const gpu::VulkanBackendProbe::DrawCounts before = g->probe->counts;
    KindRounds::Round r;
    const uint64_t g0 = Cpu(CLOCK_THREAD_CPUTIME_ID), r0 = Cpu(g->render_clock);
    const uint64_t f0 = g->timed->flush_ns();
    for (uint32_t i = 0; i < kDrawsPerRound; ++i) Step(kind, i);
    const uint64_t g1 = Cpu(CLOCK_THREAD_CPUTIME_ID);
    g->threaded->Flush();
    const uint64_t r1 = Cpu(g->render_clock), f1 = g->timed->flush_ns();
    r.game = g1 - g0;
    r.render = (r1 - r0) - (f1 - f0);
    k.rounds.push_back(r);
    k.slow += g->probe->counts.slow - before.slow;
    k.kept += g->probe->counts.fast - before.fast;

    gpu::Assembled assembled;
    const uint64_t a0 = Cpu(CLOCK_THREAD_CPUTIME_ID);
    for (uint32_t i = 0; i < kAssembleCalls; ++i) {
        const bool ok = gpu::Assemble(*k.states[i & 1], kPrimitive, 0, kVertices, nullptr,
                                      assembled, false);
        benchmark::DoNotOptimize(ok);
    }
    k.assemble.push_back(Cpu(CLOCK_THREAD_CPUTIME_ID) - a0);
}

// Every chosen kind, its rounds interleaved with the other kinds' (kept, state, texture,
// shader, kept, ...), so that a stretch in which the machine runs slower falls on every row
// alike instead of on whichever row was being measured then.
void MeasureAll(const bool (&chosen)[kKinds], Row (&rows)[kKinds]) {
    KindRounds kinds[kKinds];
    for (int k = 0; k < kKinds; ++k) {
        if (!chosen[k]) continue;
        // One round unmeasured: pipelines made, textures decoded and uploaded.
        Reset();
        for (uint32_t i = 0; i < kDrawsPerRound; ++i) Step(Kind(k), i);
        g->threaded->Flush();
        // The reference: assembling the same draws (both states of the row, alternately).
        for (uint32_t i = 0; i < 2; ++i) {
            Step(Kind(k), i);
            kinds[k].states[i] = std::make_unique<gpu::State>(d3d::State());
        }
        g->threaded->Flush();
    }
    for (uint32_t round = 0; round < g_rounds; ++round) {
        for (int k = 0; k < kKinds; ++k) {
            if (chosen[k]) MeasureRound(Kind(k), kinds[k]);
        }
    }
    for (int k = 0; k < kKinds; ++k) {
        if (!chosen[k]) continue;
        KindRounds& kr = kinds[k];
        // The round with the median total of both threads stands for the row, so that a
        // round another program's burst slowed does not.
        std::sort(kr.rounds.begin(), kr.rounds.end(),
                  [](const KindRounds::Round& a, const KindRounds::Round& b) {
                      return a.game + a.render < b.game + b.render;
                  });
        std::sort(kr.assemble.begin(), kr.assemble.end());
        const KindRounds::Round& median = kr.rounds[g_rounds / 2];
        Row& row = rows[k];
        row.game_ns = double(median.game) / kDrawsPerRound;
        row.render_ns = double(median.render) / kDrawsPerRound;
        row.assemble_ns = double(kr.assemble[g_rounds / 2]) / kAssembleCalls;
        row.slow = kr.slow;
        row.kept = kr.kept;
    }
}

// A 4 x 4 swizzled A8R8G8B8 texture in contiguous memory, its pixels all one colour.
uint32_t MakeTexture(uint32_t colour) {
    const uint32_t block = mem::AllocContiguous(0x1000, 0, 0x0FFFFFFF, 4096);
    if (block == 0) return 0;
    for (uint32_t p = 0; p < 16; ++p) kernel::Put32(mem::Base(), block + 0x100 + 4 * p, colour);
    const uint32_t words[5] = {1, mem::PhysicalFromVirtual(block + 0x100), 0,
                               (2u << 4) | 0x06u << 8 | 1u << 16 | 2u << 20 | 2u << 24, 0};
    std::memcpy(mem::Base() + block, words, sizeof words);
    return block;
}

bool Prepare() {
    if (!bench_window::Open("draw path bench")) return false;

    g = new Setup;
    std::unique_ptr<gpu::Backend> vulkan = gpu::CreateBackend(640, 480);
    if (!vulkan) return false;
    g->probe = std::make_unique<gpu::VulkanBackendProbe>(static_cast<gpu::VulkanBackend&>(*vulkan));
    auto timed = std::make_unique<FlushTimed>(std::move(vulkan));
    g->timed = timed.get();
    g->threaded = gpu::CreateThreadedBackend(std::move(timed));
    // The render thread names itself once it runs.
    pid_t render = 0;
    for (int tries = 0; tries < 200 && render == 0; ++tries) {
        render = ThreadNamed("render");
        if (render == 0) usleep(10000);
    }
    if (render == 0) return false;
    g->render_clock = ThreadClock(render);
    if (Cpu(g->render_clock) == 0) return false;

    // Guest memory: the target, the push region the walker reads, a stack, the vertices and
    // their vertex buffer, two textures.
    const vulkan_test::GuestSurface target = vulkan_test::MakeSurface(640, 480);
    kernel::g_base = mem::Base();
    uint8_t* base = mem::Base();
    const uint32_t region = mem::AllocContiguous(d3d::kMainRegionBytes, 0, 0xFFFFFFFF, 4096);
    g->stack = mem::AllocStack(0x10000);
    const uint32_t vertices = mem::AllocContiguous(4096, 0, 0xFFFFFFFF, 4096);
    const uint32_t buffer = mem::AllocSystem(20, 16);
    g->textures[0] = MakeTexture(0xFF2080C0);
    g->textures[1] = MakeTexture(0xFFC08020);
    if (!region || !g->stack || !vertices || !buffer || !g->textures[0] || !g->textures[1])
        return false;
    const Vertex quad[kVertices] = {
        {10, 10, 0.5f, 1, 0xFF808080, 0, 0, 0xFF000000}, {20, 10, 0.5f, 1, 0xFF808080, 1, 0, 0xFF000000},
        {10, 20, 0.5f, 1, 0xFF808080, 0, 1, 0xFF000000}, {20, 10, 0.5f, 1, 0xFF808080, 1, 0, 0xFF000000},
        {20, 20, 0.5f, 1, 0xFF808080, 1, 1, 0xFF000000}, {10, 20, 0.5f, 1, 0xFF808080, 0, 1, 0xFF000000}};
    std::memcpy(base + vertices, quad, sizeof quad);
    kernel::Put32(base, buffer, 1);
    kernel::Put32(base, buffer + 4, mem::PhysicalFromVirtual(vertices));
    dispatch::Register(d3d::kReleaseFunction, Release);

    d3d::g_scratch_push = region;
    d3d::g_scratch_size = d3d::kMainRegionBytes;
    d3d::g_walk = region;
    kernel::Put32(base, d3d::kPutPointer, region);
    d3d::g_backend = g->threaded.get();
    gpu::State& state = d3d::State();
    state.render_target = target.surface;
    state.methods[gpu::method::kColourMask / 4] = 0x01010101;
    // Stream 0 bound through the game's stream table, reloaded at the next draw.
    kernel::Put32(base, d3d::kGameStreams, sizeof(Vertex));
    kernel::Put32(base, d3d::kGameStreams + 8, buffer);
    kernel::Put32(base, d3d::kDirtyFlags, 0x10);
    return true;
}

void Finish() {
    if (g != nullptr) {
        d3d::g_backend = nullptr;
        g->probe.reset();
        g->threaded.reset();
    }
    bench_window::Close();
}

}  // namespace

// The kinds named on the command line (all when none is) and --rounds; false on an unknown word.
bool ReadArguments(int argc, char** argv, bool (&chosen)[kKinds]) {
    bool any = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            g_rounds = uint32_t(std::max(1, std::atoi(argv[++i])));
            continue;
        }
        bool known = false;
        for (int k = 0; k < kKinds; ++k) {
            if (std::strcmp(argv[i], kKindArguments[k]) == 0) chosen[k] = known = any = true;
        }
        if (!known) return false;
    }
    if (!any) std::fill(std::begin(chosen), std::end(chosen), true);
    return true;
}

int main(int argc, char** argv) {
    bool chosen[kKinds] = {};
    if (!ReadArguments(argc, argv, chosen)) {
        std::fprintf(stderr, "usage: draw_path_bench [--rounds N] [kept|state|texture|shader ...]\n");
        return 2;
    }
    if (!Prepare()) {
        std::fprintf(stderr, "draw_path_bench: no Vulkan backend on lavapipe with its render thread\n");
        Finish();
        return 1;
    }
    Row rows[kKinds];
    MeasureAll(chosen, rows);
    std::printf("load average %.2f (%ld cores online); CPU time per draw of the game's thread and "
                "the render thread, the median of %u rounds of %u draws\n",
                bench_ratios::LoadAverage(), sysconf(_SC_NPROCESSORS_ONLN), g_rounds, kDrawsPerRound);
    std::printf("%-18s %9s %9s %9s %10s %7s %9s  %s\n", "draw", "game ns", "render ns", "total ns",
                "assemble", "ratio", "goal ns", "full path / kept");
    for (int k = 0; k < kKinds; ++k) {
        if (!chosen[k]) continue;
        const Row& r = rows[k];
        const double total = r.game_ns + r.render_ns;
        std::printf("%-18s %9.0f %9.0f %9.0f %10.1f %7.2f %9.0f  %llu / %llu  %s\n", kKindNames[k],
                    r.game_ns, r.render_ns, total, r.assemble_ns,
                    r.assemble_ns > 0 ? total / r.assemble_ns : 0.0, kGoalNs[k],
                    (unsigned long long)r.slow, (unsigned long long)r.kept,
                    total <= kGoalNs[k] ? "met" : "not met");
    }
    Finish();
    return 0;
}
