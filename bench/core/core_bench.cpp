// Each pair: our operation and a plain reference doing the nearest equivalent work.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <unordered_map>
#include <vector>

#include "core/crypto/crypto.h"
#include "core/dispatch/dispatch.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"

namespace {

void Nop(X86Context&, uint8_t*) {}

std::vector<uint32_t> Addresses() {
    std::vector<uint32_t> a;
    std::mt19937 rng(1);
    for (int i = 0; i < 20000; ++i) a.push_back(0x00011000 + (rng() % 0x200000) * 4);
    return a;
}

void BM_DispatchFind(benchmark::State& state) {
    static const std::vector<uint32_t> addresses = [] {
        auto a = Addresses();
        for (uint32_t x : a) dispatch::Register(x, &Nop);
        return a;
    }();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dispatch::Find(addresses[i]));
        i = (i + 1) % addresses.size();
    }
}
BENCHMARK(BM_DispatchFind);

void BM_ReferenceMapFind(benchmark::State& state) {
    static const std::vector<uint32_t> addresses = Addresses();
    static const std::unordered_map<uint32_t, GuestFunction> map = [] {
        std::unordered_map<uint32_t, GuestFunction> m;
        for (uint32_t x : addresses) m[x] = &Nop;
        return m;
    }();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(addresses[i]));
        i = (i + 1) % addresses.size();
    }
}
BENCHMARK(BM_ReferenceMapFind);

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
    for (auto _ : state) {
        const uint32_t a = mem::AllocSystem(64, 16);
        benchmark::DoNotOptimize(a);
        mem::FreeSystem(a);
    }
}
BENCHMARK(BM_PoolAllocFree);

void BM_ReferenceMallocFree(benchmark::State& state) {
    for (auto _ : state) {
        void* p = std::calloc(1, 64);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_ReferenceMallocFree);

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

BENCHMARK_MAIN();
