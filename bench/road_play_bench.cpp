// From PLAY in the launcher's window to the sample's first frame, against the same game program
// started directly over the same install folder, measured in the same run. The game runs on the
// X display in DISPLAY (SDL's X11 driver, Vulkan on lavapipe) and plays the sample's level; its
// frame is known by the line the level prints once its device is made, just before it draws and
// presents its first frame. The launcher's window itself stays off screen.
//
// Usage: road_play_bench [benchmark options]; the game uses the X server DISPLAY names, or one
// this program starts (an Xvfb) when it names none.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <memory>

#include "bench/ratios.h"
#include "launcher/setup/folders/install.h"
#include "launcher/window/mainwindow.h"
#include "tests/runtime/vulkan/vulkan_guest.h"

namespace {

// The line of the game's log that marks its first frame.
constexpr char kFirstFrameLine[] = "DbgPrint: play: level 1 plays";
constexpr int kGuardMs = 120000;  // a hang ends the run with an error, not a figure

MainWindow* g_window = nullptr;

QString GameLog() { return QFileInfo(install::GameExe()).absolutePath() + "/logs/game.log"; }

// Waits (handling the window's events) until the game's log shows its first frame.
bool WaitFirstFrame() {
    QElapsedTimer guard;
    guard.start();
    while (guard.elapsed() < kGuardMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QFile log(GameLog());
        if (log.open(QIODevice::ReadOnly) && log.readAll().contains(kFirstFrameLine)) return true;
        QThread::usleep(500);
    }
    return false;
}

// Ends the game and waits until it is gone (and, when the window started it, PLAY is back).
void EndGame(QProcess* game, QPushButton* play) {
    game->kill();
    game->waitForFinished(kGuardMs);
    QElapsedTimer guard;
    guard.start();
    while (play && !play->isEnabled() && guard.elapsed() < kGuardMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The window's process running the game program (it has others).
QProcess* WindowGame() {
    for (auto* process : g_window->findChildren<QProcess*>()) {
        if (process->program() == install::GameExe() && process->state() != QProcess::NotRunning)
            return process;
    }
    return nullptr;
}

QPushButton* PlayButton() {
    for (auto* button : g_window->findChildren<QPushButton*>("primary")) {
        if (button->text() == QObject::tr("PLAY")) return button;
    }
    return nullptr;
}

void PlayToFirstFrame(benchmark::State& state) {
    QPushButton* play = PlayButton();
    if (!play) return state.SkipWithError("the window has no PLAY");
    for (auto _ : state) {
        QFile::remove(GameLog());
        const auto start = std::chrono::steady_clock::now();
        play->click();
        const bool shown = WaitFirstFrame();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        QProcess* game = WindowGame();
        if (game) EndGame(game, play);
        if (!shown || !game) return state.SkipWithError("PLAY never reached the first frame");
    }
}
BENCHMARK(PlayToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void GameToFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        QFile::remove(GameLog());
        QProcess game;
        game.setWorkingDirectory(QFileInfo(install::GameExe()).absolutePath());
        game.setProcessChannelMode(QProcess::ForwardedChannels);
        const auto start = std::chrono::steady_clock::now();
        game.start(install::GameExe(), {});
        const bool shown = WaitFirstFrame();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        EndGame(&game, nullptr);
        if (!shown) return state.SkipWithError("the game never reached the first frame");
    }
}
BENCHMARK(GameToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// The install folder: the built game program with the sample's assets beside it.
bool PlaceGame(const QString& assets) {
    QDir().mkpath(install::GameDir());
    if (!QFile::copy(ROAD_GAME, install::GameExe())) return false;
    QFile(install::GameExe()).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QDir from(assets);
    QDirIterator it(assets, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString to = install::GameDir() + "/assets/" + from.relativeFilePath(file);
        QDir().mkpath(QFileInfo(to).absolutePath());
        if (!QFile::copy(file, to)) return false;
    }
    install::MarkKitBuilt();
    install::MakePortable();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Without an X server named, the game gets one of this program's own.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && !vulkan_test::StartOwnDisplay()) {
        std::fprintf(stderr, "road_play_bench: no X server could be started for the game\n");
        return 1;
    }
    QTemporaryDir root;
    qputenv("APPIMAGE", QFile::encodeName(root.path() + "/VarrowLauncher.AppImage"));
    qputenv("APPDIR", QFile::encodeName(root.path() + "/appdir"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.path() + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + "/data"));
    qputenv("HOME", QFile::encodeName(root.path() + "/home"));
    QDir().mkpath(root.path() + "/runtime");
    QFile(root.path() + "/runtime").setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The game's environment, the same on both paths: the launcher passes its own on.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root.path() + "/runtime"));
    qputenv("SDL_VIDEO_DRIVER", "x11");
    qputenv("SDL_AUDIO_DRIVER", "dummy");
    qputenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json");
    qputenv("VARROW_SAMPLE_LEVEL", "1");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!PlaceGame(ROAD_ASSETS)) {
        std::fprintf(stderr, "road_play_bench: cannot place the game in %s\n", qPrintable(root.path()));
        return 1;
    }

    auto window = std::make_unique<MainWindow>();
    window->show();
    g_window = window.get();
    benchmark::Initialize(&argc, argv);
    bench_ratios::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Print({{"PlayToFirstFrame/iterations:5/manual_time",
                     "GameToFirstFrame/iterations:5/manual_time", 0}});
    benchmark::Shutdown();
    g_window = nullptr;
    window.reset();
    vulkan_test::StopOwnDisplay();  // nothing when DISPLAY named a server of someone else's
    return 0;
}
