// The mods engine on a mod of a few thousand files: applying it against `cp -r` of the same
// files, and an unchanged re-sync against a bare stat walk of the assets and mod trees. Prints
// each time as a multiple of its reference measured in the same run.
#include "launcher/mods/mods.h"

#include "bench/ratios.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <ftw.h>

namespace {

constexpr int kFolders = 30;
constexpr int kFilesPerFolder = 100;

struct Setup {
    QTemporaryDir dir;
    QString assets = dir.filePath("assets");
    QString mods = dir.filePath("mods");
    QString mod = mods + "/big";
    QString copy = dir.filePath("copy");
    QList<mods::Mod> enabled;

    Setup() {
        QByteArray bytes(32 << 10, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 131 + (i >> 7));
        Write(assets + "/default.xbe", bytes.left(4096));
        for (int f = 0; f < kFolders; ++f)
            for (int i = 0; i < kFilesPerFolder; ++i) {
                const QString path = QString("/dvddata/part%1/file%2.bin").arg(f).arg(i);
                const int size = 1024 + (f * kFilesPerFolder + i) * 7919 % (31 << 10);
                Write(assets + path, bytes.left(size));
                Write(mod + path, bytes.mid(1, size));
            }
        enabled = mods::List(mods);
    }
    static void Write(const QString& path, const QByteArray& data) {
        QDir().mkpath(path.left(path.lastIndexOf('/')));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) std::abort();
    }
};

Setup& Fixture() {
    static Setup setup;
    return setup;
}

void Check(const mods::SyncResult& result, benchmark::State& state) {
    if (!result.ok) state.SkipWithError(result.error.toStdString().c_str());
}

void BM_ModsApply(benchmark::State& state) {
    Setup& s = Fixture();
    for (auto _ : state) {
        state.PauseTiming();
        Check(mods::Sync(s.assets, {}, {}), state);
        state.ResumeTiming();
        Check(mods::Sync(s.assets, s.enabled, {}), state);
    }
}
BENCHMARK(BM_ModsApply)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyReference(benchmark::State& state) {
    Setup& s = Fixture();
    const std::string command = "cp -r '" + s.mod.toStdString() + "' '" + s.copy.toStdString() + "'";
    for (auto _ : state) {
        state.PauseTiming();
        QDir(s.copy).removeRecursively();
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError("cp -r failed");
    }
}
BENCHMARK(BM_CopyReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ModsUnchanged(benchmark::State& state) {
    Setup& s = Fixture();
    Check(mods::Sync(s.assets, s.enabled, {}), state);
    for (auto _ : state) Check(mods::Sync(s.assets, s.enabled, {}), state);
}
BENCHMARK(BM_ModsUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

int Visit(const char*, const struct stat*, int, FTW*) { return 0; }

void BM_StatWalkReference(benchmark::State& state) {
    Setup& s = Fixture();
    Check(mods::Sync(s.assets, s.enabled, {}), state);
    for (auto _ : state) {
        nftw(s.assets.toLocal8Bit().constData(), Visit, 64, FTW_PHYS);
        nftw(s.mod.toLocal8Bit().constData(), Visit, 64, FTW_PHYS);
    }
}
BENCHMARK(BM_StatWalkReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench_ratios::Reporter reporter;
    const double load_before = bench_ratios::LoadAverage();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Both trees live on the disc the machine's other work uses too: the figures mean most
    // beside the load they were taken under.
    std::printf("load average (1 min) before %.2f, after %.2f\n", load_before,
                bench_ratios::LoadAverage());
    // At least 0.7 of cp's throughput; at most twice the walk.
    reporter.Print({
        {"BM_ModsApply/real_time", "BM_CopyReference/real_time", 1 / 0.7},
        {"BM_ModsUnchanged/real_time", "BM_StatWalkReference/real_time", 2.0},
    });
    benchmark::Shutdown();
    return 0;
}
