// Unpacking a many-file decensor release (a zip of deflated game files) against bsdtar -xf of
// the same archive (libarchive-tools) in the same run. Prints the time ratio.
#include "launcher/mods/decensor.h"

#include "bench/ratios.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <string>

namespace {

// 2,000 files of 32,768 bytes each, so the release unpacks to 62.5 MiB; BM_Extract counts only a
// result of exactly kFiles as success.
constexpr int kFiles = 2000;
constexpr int kFileBytes = 32 << 10;

// Members initialise in declaration order, so dir must stay first: zip and out are paths inside
// it.
struct Setup {
    QTemporaryDir dir;
    QString zip = dir.filePath("release.zip");
    QString out = dir.filePath("out");

    Setup() {
        archive* a = archive_write_new();
        archive_write_set_format_zip(a);
        archive_write_open_filename(a, QFile::encodeName(zip).constData());
        std::string data(kFileBytes, '\0');
        uint32_t seed = 1;
        for (int i = 0; i < kFiles; ++i) {
            // Half noise, half text-like runs: deflate has work to do either way.
            for (int j = 0; j < kFileBytes; ++j) {
                // Each file's first half takes the top byte of each step of a linear congruential
                // sequence seeded with 1, so every run builds the same archive; the second half
                // repeats one letter for 64 bytes, shifted by the file index (file 3, byte 16,384:
                // (256 + 3) % 26 = 25, so 'z').
                seed = seed * 1664525 + 1013904223;
                data[size_t(j)] = j < kFileBytes / 2 ? char(seed >> 24) : char('a' + (j / 64 + i) % 26);
            }
            // A hundred files per directory: file1234 lands in part12, giving 20 directories.
            const std::string name =
                "Decensor/dvddata/part" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".bin";
            archive_entry* entry = archive_entry_new();
            archive_entry_set_pathname(entry, name.c_str());
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, kFileBytes);
            archive_write_header(a, entry);
            archive_write_data(a, data.data(), data.size());
            archive_entry_free(entry);
        }
        archive_write_close(a);
        archive_write_free(a);
    }
};

// A function-local static, so the archive is written once, on first use, and both benchmarks read
// the same one.
Setup& Fixture() {
    static Setup setup;
    return setup;
}

void BM_Extract(benchmark::State& state) {
    Setup& s = Fixture();
    for (auto _ : state) {
        // The previous output is removed outside the timed part, so each extraction writes every
        // file afresh.
        state.PauseTiming();
        QDir(s.out).removeRecursively();
        state.ResumeTiming();
        QString error;
        if (decensor::Extract(s.zip, s.out, &error) != kFiles)
            state.SkipWithError(error.toStdString().c_str());
    }
}
BENCHMARK(BM_Extract)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BsdtarReference(benchmark::State& state) {
    Setup& s = Fixture();
    if (QStandardPaths::findExecutable("bsdtar").isEmpty()) {
        state.SkipWithError("bsdtar is not installed (libarchive-tools)");
        return;
    }
    // The paths are single-quoted for the shell that std::system starts; that shell's start-up
    // falls inside the timed part.
    const std::string command =
        "bsdtar -xf '" + s.zip.toStdString() + "' -C '" + s.out.toStdString() + "'";
    for (auto _ : state) {
        state.PauseTiming();
        QDir(s.out).removeRecursively();
        // bsdtar -C changes into the directory, so it has to exist before the run.
        QDir().mkpath(s.out);
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError("bsdtar failed");
    }
}
BENCHMARK(BM_BsdtarReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench_ratios::Reporter reporter;
    // The reporter keeps each run's result so that Print can set the two benchmarks' real times
    // side by side afterwards.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // At least 0.8 of bsdtar's speed.
    reporter.Print({{"BM_Extract/real_time", "BM_BsdtarReference/real_time", 1 / 0.8}});
    benchmark::Shutdown();
    return 0;
}
