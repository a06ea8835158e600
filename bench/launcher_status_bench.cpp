// The Launcher tab's status refresh over a work folder of 50,000 small files (it sums their
// sizes for the compiler line) against `du -sb` of the same folder, measured in the same run.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "bench/ratios.h"
#include "launcher/setup/folders/install.h"
#include "launcher/window/mainwindow.h"

namespace {

// 500 folders of 100 files each make the 50,000 files, each 200 bytes, so a correct sum is
// 10,000,000 bytes.
constexpr int kFolders = 500;
constexpr int kFilesPerFolder = 100;

// Set in main only once the window exists, and cleared after the runs; the benchmark bodies
// dereference it, so they must run only between those two points.
MainWindow* g_window = nullptr;

void RefreshGameStatus(benchmark::State& state) {
    for (auto _ : state) g_window->RefreshGameStatus();
}
BENCHMARK(RefreshGameStatus)->Unit(benchmark::kMillisecond);

void DuSb(benchmark::State& state) {
    for (auto _ : state) {
        QProcess du;
        // -sb gives the apparent size in bytes of the whole work folder, the same tree the refresh
        // sums.
        du.start("du", {"-sb", install::WorkDir()});
        // -1 waits with no timeout, so each iteration includes the whole walk.
        du.waitForFinished(-1);
        if (du.exitCode() != 0) state.SkipWithError("du failed");
    }
}
BENCHMARK(DuSb)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // A platform the caller already chose is kept; otherwise offscreen lets the window be made
    // without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root;
    // These variables are set before QApplication exists and all point under the temporary root,
    // which is deleted with root when main returns.
    qputenv("APPIMAGE", QFile::encodeName(root.path() + "/VarrowLauncher.AppImage"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.path() + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + "/data"));
    QApplication app(argc, argv);

    QDir().mkpath(install::GameDir());
    QFile game(install::GameExe());
    if (!game.open(QIODevice::WriteOnly)) return 1;
    game.close();
    const QByteArray bytes(200, 'x');
    for (int d = 0; d < kFolders; ++d) {
        const QString folder = install::WorkDir() + QString("/parts/%1").arg(d);
        QDir().mkpath(folder);
        for (int f = 0; f < kFilesPerFolder; ++f) {
            QFile file(folder + QString("/%1.o").arg(f));
            // A failed open or short write stops the run with status 1 before any benchmark is
            // timed.
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return 1;
        }
    }

    MainWindow window;
    g_window = &window;
    benchmark::Initialize(&argc, argv);
    bench_ratios::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Print({{"RefreshGameStatus", "DuSb", 0}});
    benchmark::Shutdown();
    // Cleared before window is destroyed at the end of main.
    g_window = nullptr;
    return 0;
}
