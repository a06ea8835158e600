// Each pair: our operation and a plain reference doing the nearest equivalent work.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/ratios.h"
#include "core/crypto/crypto.h"
#include "core/dispatch/dispatch.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "core/mem/system_pool.h"

namespace {

void Nop(X86Context&, uint8_t*) {}

// Guest function addresses: a hot set in one 64 KiB span (an inner loop's calls) and a set
// spread over 8 MiB of code (a frame's worth of calls). Counts are powers of two so that the
// loops step through them with a mask.
std::vector<uint32_t> Addresses(int64_t spread) {
    std::vector<uint32_t> a;
    std::mt19937 rng(1);
    const uint32_t count = spread ? 16384 : 512, range = spread ? 0x800000 : 0x10000;
    for (uint32_t i = 0; i < count; ++i) a.push_back(0x00011000 + rng() % range);
    return a;
}

const std::vector<uint32_t>& Registered(int64_t spread) {
    static const std::vector<uint32_t> sets[2] = {Addresses(0), Addresses(1)};
    static const bool registered = [] {
        for (const auto& set : sets)
            for (uint32_t x : set) dispatch::Register(x, &Nop);
        return true;
    }();
    (void)registered;
    return sets[spread ? 1 : 0];
}

void BM_DispatchFind(benchmark::State& state) {
    const std::vector<uint32_t>& addresses = Registered(state.range(0));
    const size_t mask = addresses.size() - 1;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dispatch::Find(addresses[i]));
        i = (i + 1) & mask;
    }
}
BENCHMARK(BM_DispatchFind)->ArgName("spread")->Arg(0)->Arg(1);

// The reference: one slot per byte of the code range in a plain array, a bounds check, and a
// call, as Find is one.
struct PlainTable {
    uint32_t base = 0x00011000;
    std::vector<GuestFunction> slots = std::vector<GuestFunction>(0x800000);
};

[[gnu::noinline]] GuestFunction PlainFind(const PlainTable& table, uint32_t address) {
    const uint32_t index = address - table.base;
    return index < table.slots.size() ? table.slots[index] : nullptr;
}

void BM_ReferenceArrayIndex(benchmark::State& state) {
    const std::vector<uint32_t>& addresses = Registered(state.range(0));
    static const PlainTable table = [] {
        PlainTable t;
        for (int64_t spread : {0, 1})
            for (uint32_t x : Registered(spread)) t.slots[x - t.base] = &Nop;
        return t;
    }();
    const size_t mask = addresses.size() - 1;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlainFind(table, addresses[i]));
        i = (i + 1) & mask;
    }
}
BENCHMARK(BM_ReferenceArrayIndex)->ArgName("spread")->Arg(0)->Arg(1);

void BM_ReferenceMapFind(benchmark::State& state) {
    const std::vector<uint32_t>& addresses = Registered(state.range(0));
    static const std::unordered_map<uint32_t, GuestFunction> map = [] {
        std::unordered_map<uint32_t, GuestFunction> m;
        for (int64_t spread : {0, 1})
            for (uint32_t x : Registered(spread)) m[x] = &Nop;
        return m;
    }();
    const size_t mask = addresses.size() - 1;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(addresses[i]));
        i = (i + 1) & mask;
    }
}
BENCHMARK(BM_ReferenceMapFind)->ArgName("spread")->Arg(0)->Arg(1);

void BM_IsCommitted(benchmark::State& state) {
    mem::Init();
    uint32_t a = 0x00547000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mem::IsCommitted(a, 64));
        a ^= 0x40;
    }
}
BENCHMARK(BM_IsCommitted);

void BM_PoolAllocFree(benchmark::State& state) {
    mem::Init();
    const uint32_t size = uint32_t(state.range(0));
    for (auto _ : state) {
        const uint32_t a = mem::AllocSystem(size, 16);
        benchmark::DoNotOptimize(a);
        mem::FreeSystem(a);
    }
}
BENCHMARK(BM_PoolAllocFree)->Arg(16)->Arg(64)->Arg(1024);
BENCHMARK(BM_PoolAllocFree)->Arg(64)->Threads(8)->UseRealTime();

// Small blocks of a size not asked for before, after 32 KiB blocks have filled the whole pool
// and were all given back: the size's runs must come where those blocks were.
void BM_PoolAllocFreeAfterSpans(benchmark::State& state) {
    static const bool filled = [] {
        mem::Init();
        std::vector<uint32_t> spans;
        for (uint32_t a; (a = mem::AllocSystem(0x8000, 16)) != 0;) spans.push_back(a);
        for (uint32_t a : spans) mem::FreeSystem(a);
        return !spans.empty();
    }();
    if (!filled) state.SkipWithError("the pool took no 32 KiB block");
    const uint32_t size = uint32_t(state.range(0));
    for (auto _ : state) {
        const uint32_t a = mem::AllocSystem(size, 16);
        benchmark::DoNotOptimize(a);
        mem::FreeSystem(a);
    }
}
BENCHMARK(BM_PoolAllocFreeAfterSpans)->Arg(80);

// Page-sized blocks after page-aligned spans have started at every page of the pool and were
// all given back: no page may become a block of a run there, so each one is a span.
void BM_PoolAllocFreeAfterPageSpans(benchmark::State& state) {
    static const bool filled = [] {
        mem::Init();
        constexpr uint32_t kPage = 0x1000;
        auto fill = [] {
            std::vector<uint32_t> spans;
            for (uint32_t a; (a = mem::AllocSystem(2 * kPage, kPage)) != 0;) spans.push_back(a);
            return spans;
        };
        // Two-page spans at every other page, then between one-page spans at both ends at the
        // others.
        std::vector<uint32_t> spans = fill();
        for (uint32_t a : spans) mem::FreeSystem(a);
        const uint32_t pad = mem::AllocSystem(kPage, 2 * kPage);
        spans = fill();
        const uint32_t tail = mem::AllocSystem(kPage, kPage);
        for (uint32_t a : spans) mem::FreeSystem(a);
        mem::FreeSystem(pad);
        mem::FreeSystem(tail);
        return !spans.empty() && pad != 0;
    }();
    if (!filled) state.SkipWithError("the pool took no page-aligned span");
    const uint32_t size = uint32_t(state.range(0));
    for (auto _ : state) {
        const uint32_t a = mem::AllocSystem(size, 16);
        benchmark::DoNotOptimize(a);
        mem::FreeSystem(a);
    }
}
BENCHMARK(BM_PoolAllocFreeAfterPageSpans)->Arg(4096);

// Pools of their own over the guest's pool addresses, each used by one row at a time (none
// holds a block between iterations, so they may share the addresses). Blocks are zeroed, as
// mem::AllocSystem does, so the rows compare with the calloc reference.
void PoolPairs(benchmark::State& state, mem::SystemPool& pool, uint32_t size) {
    uint8_t* base = mem::Base();
    for (auto _ : state) {
        const uint32_t a = pool.Allocate(size, 16);
        if (a == 0) {
            state.SkipWithError("refused");
            break;
        }
        std::memset(base + a, 0, size);
        benchmark::DoNotOptimize(a);
        pool.Free(a);
    }
}

std::vector<uint32_t> FillPool(mem::SystemPool& pool, uint32_t size, uint32_t alignment) {
    std::vector<uint32_t> blocks;
    for (uint32_t a; (a = pool.Allocate(size, alignment)) != 0;) blocks.push_back(a);
    return blocks;
}

// Small blocks on a pool nothing else has used.
void BM_PoolFresh(benchmark::State& state) {
    mem::Init();
    static mem::SystemPool pool(mem::kPoolBase, mem::kPoolEnd);
    PoolPairs(state, pool, uint32_t(state.range(0)));
}
BENCHMARK(BM_PoolFresh)->Arg(16)->Arg(64)->Arg(256);

// The same after 96 KiB spans filled the pool, every other one was given back, 16-byte
// blocks filled the holes as spans (no whole run was left there), and everything was given
// back: an empty pool again, with spans started at every 16 bytes of half of it.
void BM_PoolEmptiedAfterSmallSpans(benchmark::State& state) {
    mem::Init();
    static mem::SystemPool pool(mem::kPoolBase, mem::kPoolEnd);
    static const bool emptied = [] {
        const std::vector<uint32_t> spans = FillPool(pool, 0x18000, 16);
        for (size_t i = 1; i < spans.size(); i += 2) pool.Free(spans[i]);
        const std::vector<uint32_t> small = FillPool(pool, 16, 16);
        for (uint32_t a : small) pool.Free(a);
        for (size_t i = 0; i < spans.size(); i += 2) pool.Free(spans[i]);
        return !spans.empty() && !small.empty();
    }();
    if (!emptied) state.SkipWithError("the pool took no span");
    PoolPairs(state, pool, uint32_t(state.range(0)));
}
BENCHMARK(BM_PoolEmptiedAfterSmallSpans)->Arg(16)->Arg(64)->Arg(256);

// Spans into holes of their own size between spans that fill the pool: 8,192 bytes is a
// list's lower bound of the free ranges, 8,208 one granule past it.
void BM_PoolSpanIntoHoles(benchmark::State& state) {
    mem::Init();
    const uint32_t size = uint32_t(state.range(0));
    mem::SystemPool pool(mem::kPoolBase, mem::kPoolEnd);
    const std::vector<uint32_t> spans = FillPool(pool, size, 16);
    for (size_t i = 0; i < spans.size(); i += 2) pool.Free(spans[i]);
    PoolPairs(state, pool, size);
    for (size_t i = 1; i < spans.size(); i += 2) pool.Free(spans[i]);
}
BENCHMARK(BM_PoolSpanIntoHoles)->Arg(8192)->Arg(8208);

// One thread takes 48-byte requests at 64-byte alignment in a pool full of 48-byte blocks
// whose free ones lie off that alignment but for a few: those served, then refusals. Beside
// it another thread runs 16-byte pairs from its cache. Figures: the other thread's worst pair
// and the requests' times.
struct RefusalFigures {
    bool ran = false;
    double free_blocks = 0;
    std::vector<double> pairs_us, served_us, refused_us;  // sorted
};
RefusalFigures g_refusal;

void BM_PoolRefusalBeside(benchmark::State& state) {
    mem::Init();
    using Clock = std::chrono::steady_clock;
    auto us_since = [](Clock::time_point start) {
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        mem::SystemPool pool(mem::kPoolBase, mem::kPoolEnd);
        std::atomic<int> phase{0};  // 1: cache filled; 2: run pairs; 3: stop
        std::vector<double> pairs_us;
        std::thread other([&] {
            pairs_us.reserve(1 << 22);
            const uint32_t first = pool.Allocate(16, 16);
            pool.Free(first);
            phase.store(1);
            while (phase.load() < 2) std::this_thread::yield();
            while (phase.load(std::memory_order_relaxed) == 2 && pairs_us.size() < (1u << 22)) {
                const auto start = Clock::now();
                const uint32_t a = pool.Allocate(16, 16);
                pool.Free(a);
                pairs_us.push_back(us_since(start));
            }
        });
        while (phase.load() < 1) std::this_thread::yield();
        const std::vector<uint32_t> blocks = FillPool(pool, 48, 16);
        std::vector<uint32_t> aligned, kept;
        double free_blocks = 0;
        for (uint32_t a : blocks) {
            if (a % 64 != 0) {
                pool.Free(a);
                ++free_blocks;
            } else {
                aligned.push_back(a);
            }
        }
        for (size_t i = 0; i < aligned.size(); ++i) {
            if (i % 64 == 0) {
                pool.Free(aligned[i]);
                ++free_blocks;
            } else {
                kept.push_back(aligned[i]);
            }
        }
        phase.store(2);
        std::vector<uint32_t> got;
        std::vector<double> served_us, refused_us;
        while (refused_us.size() < 2000) {
            const auto start = Clock::now();
            const uint32_t a = pool.Allocate(48, 64);
            (a != 0 ? served_us : refused_us).push_back(us_since(start));
            if (a != 0) got.push_back(a);
        }
        phase.store(3);
        other.join();
        for (uint32_t a : got) pool.Free(a);
        for (uint32_t a : kept) pool.Free(a);
        for (auto* v : {&pairs_us, &served_us, &refused_us}) std::sort(v->begin(), v->end());
        g_refusal = {true, free_blocks, std::move(pairs_us), std::move(served_us),
                     std::move(refused_us)};
    }
}
BENCHMARK(BM_PoolRefusalBeside)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// count, mean, 99th and 99.9th percentile and worst of sorted times.
void PrintTimes(const char* what, const std::vector<double>& us) {
    if (us.empty()) {
        std::printf("  %s: none\n", what);
        return;
    }
    double sum = 0;
    for (double x : us) sum += x;
    auto at = [&](double q) { return us[std::min(us.size() - 1, size_t(q * double(us.size())))]; };
    std::printf("  %s: %zu, mean %.2f us, 99th %.2f us, 99.9th %.2f us, worst %.1f us\n", what,
                us.size(), sum / double(us.size()), at(0.99), at(0.999), us.back());
}

void PrintRefusalFigures() {
    const RefusalFigures& f = g_refusal;
    if (!f.ran) return;
    std::printf("refusal path beside cached pairs (%.0f free 48-byte blocks, load %.1f):\n",
                f.free_blocks, bench_ratios::LoadAverage());
    PrintTimes("the other thread's cached 16-byte pairs", f.pairs_us);
    PrintTimes("48 bytes at 64, served", f.served_us);
    PrintTimes("48 bytes at 64, refused", f.refused_us);
    const double worst_pair = f.pairs_us.empty() ? 0 : f.pairs_us.back();
    const double worst_request = std::max(f.served_us.empty() ? 0 : f.served_us.back(),
                                          f.refused_us.empty() ? 0 : f.refused_us.back());
    std::printf("  worst pair at most 1000 us: %s; every request under 10 us: %s\n",
                worst_pair <= 1000 ? "met" : "NOT met", worst_request < 10 ? "met" : "NOT met");
}

// The reference hands out zeroed memory too, as the pool does.
void BM_ReferenceMallocFree(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    for (auto _ : state) {
        void* p = std::calloc(1, size);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_ReferenceMallocFree)
    ->Arg(16)->Arg(64)->Arg(80)->Arg(256)->Arg(1024)->Arg(4096)->Arg(8192)->Arg(8208);
BENCHMARK(BM_ReferenceMallocFree)->Arg(64)->Threads(8)->UseRealTime();

void BM_Sha1MiB(benchmark::State& state) {
    std::vector<uint8_t> data(1 << 20, 0x5A);
    uint8_t ctx[crypto::kShaContextSize], digest[20];
    for (auto _ : state) {
        crypto::ShaInit(ctx);
        crypto::ShaUpdate(ctx, data.data(), uint32_t(data.size()));
        crypto::ShaFinal(ctx, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Sha1MiB);

void BM_LogWrite(benchmark::State& state) {
    static const bool opened = logx::Init("/tmp/varrow_core_bench_logs", "bench", false);
    benchmark::DoNotOptimize(opened);
    for (auto _ : state) logx::Write(1, "bench: line %d of %s", 42, "the log benchmark");
}
BENCHMARK(BM_LogWrite);

void BM_ReferenceWrite(benchmark::State& state) {
    const int fd = open("/tmp/varrow_core_bench_logs/reference.log",
                        O_WRONLY | O_CREAT | O_APPEND | O_TRUNC, 0644);
    const char line[] = "12:00:00.000 [1] bench: line 42 of the log benchmark\n";
    for (auto _ : state) benchmark::DoNotOptimize(write(fd, line, sizeof line - 1));
    close(fd);
}
BENCHMARK(BM_ReferenceWrite);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench_ratios::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Print({
        {"BM_DispatchFind/spread:0", "BM_ReferenceArrayIndex/spread:0", 1.5},
        {"BM_DispatchFind/spread:1", "BM_ReferenceArrayIndex/spread:1", 1.5},
        {"BM_DispatchFind/spread:1", "BM_ReferenceMapFind/spread:1", 0},
        {"BM_PoolAllocFree/16", "BM_ReferenceMallocFree/16", 5.0},
        {"BM_PoolAllocFree/64", "BM_ReferenceMallocFree/64", 5.0},
        {"BM_PoolAllocFree/1024", "BM_ReferenceMallocFree/1024", 5.0},
        {"BM_PoolAllocFree/64/real_time/threads:8", "BM_ReferenceMallocFree/64/real_time/threads:8", 5.0},
        {"BM_PoolAllocFreeAfterSpans/80", "BM_ReferenceMallocFree/80", 5.0},
        {"BM_PoolAllocFreeAfterPageSpans/4096", "BM_ReferenceMallocFree/4096", 5.0},
        {"BM_PoolFresh/16", "BM_ReferenceMallocFree/16", 5.0},
        {"BM_PoolFresh/64", "BM_ReferenceMallocFree/64", 5.0},
        {"BM_PoolFresh/256", "BM_ReferenceMallocFree/256", 5.0},
        {"BM_PoolEmptiedAfterSmallSpans/16", "BM_ReferenceMallocFree/16", 5.0},
        {"BM_PoolEmptiedAfterSmallSpans/64", "BM_ReferenceMallocFree/64", 5.0},
        {"BM_PoolEmptiedAfterSmallSpans/256", "BM_ReferenceMallocFree/256", 5.0},
        {"BM_PoolEmptiedAfterSmallSpans/16", "BM_PoolFresh/16", 1.5},
        {"BM_PoolEmptiedAfterSmallSpans/64", "BM_PoolFresh/64", 1.5},
        {"BM_PoolEmptiedAfterSmallSpans/256", "BM_PoolFresh/256", 1.5},
        {"BM_PoolSpanIntoHoles/8192", "BM_ReferenceMallocFree/8192", 5.0},
        {"BM_PoolSpanIntoHoles/8208", "BM_ReferenceMallocFree/8208", 5.0},
        {"BM_PoolSpanIntoHoles/8208", "BM_PoolSpanIntoHoles/8192", 2.0},
    });
    PrintRefusalFigures();
    benchmark::Shutdown();
    return 0;
}
