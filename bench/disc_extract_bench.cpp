// Extraction of a full-size disc image (7.8 GB, sparse; 512 MiB of file data lying past 4 GiB)
// against cat copying the same bytes within the same file system. Prints the throughput ratio.

#include "launcher/setup/disc/install_disc.h"
#include "tests/tools/make_xiso_fixture.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

using namespace xiso_test;

// Four parts of 128 MiB plus the 1 MiB default.xbe: 513 MiB (537,919,488 bytes) of file data.
constexpr int kParts = 4;
constexpr size_t kPartBytes = 128u << 20;

struct Setup {
    TempDir tmp;
    fs::path source = tmp / "source";
    fs::path image = tmp / "disc.iso";
    int64_t bytes = 0;
    std::vector<double> extract_seconds;  // one per iteration
    std::vector<double> cat_seconds;
};
// Set by main before any benchmark runs, since the benchmark functions receive only their State.
Setup* g_setup = nullptr;

// Takes a copy, so the caller's order is kept; with {3, 1, 2, 4} it sorts to 1, 2, 3, 4 and
// returns (2 + 3) / 2 = 2.5. Called only when main has checked the vector is not empty.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Incompressible bytes, quickly.
void WriteNoise(const fs::path& path, size_t size, uint64_t seed) {
    // A seed of zero would stay zero under these xorshift steps; the seeds used (1 and 100 + i)
    // are nonzero and distinct, so no two files share bytes. size is a multiple of 8 for every
    // call here, so the words cover every byte copied.
    std::vector<uint64_t> words(size / 8);
    for (auto& word : words) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        word = seed;
    }
    std::vector<uint8_t> bytes(size);
    std::memcpy(bytes.data(), words.data(), size);
    WriteFile(path, bytes);
}

void Prepare(Setup& s) {
    WriteNoise(s.source / "default.xbe", 1u << 20, 1);
    // bytes counts file data only, not the image's size, so both benchmarks report throughput over
    // the same 513 MiB.
    s.bytes = 1 << 20;
    for (int i = 0; i < kParts; ++i) {
        WriteNoise(s.source / "data" / std::string("part").append(std::to_string(i)).append(".bin"), kPartBytes,
                   100 + uint64_t(i));
        s.bytes += int64_t(kPartBytes);
    }
    MakeImage(s.source, s.image, {"--partition", "0x18300000", "--data-start", "0x220000", "--image-size", "7825162240"});
    // Flushes the freshly written sources and image so that writeback does not fall inside the
    // first timed run.
    sync();
}

void ExtractIso(benchmark::State& state) {
    Setup& s = *g_setup;
    for (auto _ : state) {
        const fs::path dest = s.tmp / "out";
        std::atomic<bool> cancel{false};
        QString error;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = install::ExtractIso(QString::fromStdString(s.image.string()), QString::fromStdString(dest.string()),
                                            {}, cancel, &error);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // With UseManualTime only this span counts, which leaves out remove_all and sync below.
        state.SetIterationTime(seconds);
        // Each run's seconds are also kept so that main can take its own median of them.
        s.extract_seconds.push_back(seconds);
        if (!ok)
            state.SkipWithError(error.toStdString().c_str());
        fs::remove_all(dest);
        sync();  // untimed: every run starts without dirty pages waiting to be written
    }
    state.SetBytesProcessed(state.iterations() * s.bytes);
}

void CatSameBytes(benchmark::State& state) {
    Setup& s = *g_setup;
    std::string command = "cat";
    // A single cat over every source file writes the same bytes the extraction does, into one
    // output file.
    for (const std::string& file : FilesBelow(s.source))
        command.append(" ").append(Quote((s.source / file).string()));
    for (auto _ : state) {
        const fs::path dest = s.tmp / "cat.out";
        const auto start = std::chrono::steady_clock::now();
        const int status = RunCommand(command + " > " + Quote(dest.string()));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        s.cat_seconds.push_back(seconds);
        if (status != 0)
            state.SkipWithError("cat failed");
        fs::remove(dest);
        sync();
    }
    state.SetBytesProcessed(state.iterations() * s.bytes);
}

// Five fixed iterations each, so main's median is the third-fastest run of each benchmark.
BENCHMARK(ExtractIso)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(CatSameBytes)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Setup setup;
    g_setup = &setup;
    Prepare(setup);
    std::printf("image: %s, %llu bytes (%llu on disk), %lld bytes of files\n", setup.image.c_str(),
                static_cast<unsigned long long>(fs::file_size(setup.image)),
                static_cast<unsigned long long>(DiskBytes(setup.image)), static_cast<long long>(setup.bytes));
    benchmark::RunSpecifiedBenchmarks();
    // A vector stays empty when a filter leaves its benchmark out, and Median needs at least one
    // value.
    if (!setup.extract_seconds.empty() && !setup.cat_seconds.empty()) {
        const double mib = double(setup.bytes) / (1 << 20);
        const double extract = Median(setup.extract_seconds);
        const double cat = Median(setup.cat_seconds);
        // With equal MiB on both sides, cat seconds / extraction seconds equals extraction
        // throughput / cat throughput: cat 2 s and extraction 4 s give 0.50.
        std::printf("median of %zu and %zu runs: extraction %.0f MiB/s, cat %.0f MiB/s; ratio %.2f "
                    "(extraction throughput / cat throughput)\n",
                    setup.extract_seconds.size(), setup.cat_seconds.size(), mib / extract, mib / cat, cat / extract);
    }
    benchmark::Shutdown();
    return 0;
}
