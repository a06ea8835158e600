// One tick of the gamepad navigator on the full main window (settings tabs shown, a virtual
// gamepad attached and idle, the ring shown on a focused control), against the 16 ms period of
// its timer measured in the same run: the ratio is the share of the period one tick takes.
#include "launcher/input/gamepad.h"
#include "launcher/setup/folders/install.h"
#include "launcher/window/mainwindow.h"

#include "bench/ratios.h"
#include "tests/launcher/virtual_pad.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <SDL3/SDL.h>

#include <cstdio>

namespace {

Gamepad* g_nav = nullptr;

void BM_Poll(benchmark::State& state) {
    for (auto _ : state) g_nav->Poll();
}
BENCHMARK(BM_Poll)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The timer's period as the event loop delivers it.
void BM_TimerPeriodReference(benchmark::State& state) {
    for (auto _ : state) {
        QEventLoop loop;
        QTimer::singleShot(16, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
}
BENCHMARK(BM_TimerPeriodReference)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A scratch install with a built game, so the window shows its settings tabs.
    QTemporaryDir root;
    qputenv("APPIMAGE", QFile::encodeName(root.filePath("VarrowLauncher")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath("config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath("data")));
    QApplication app(argc, argv);
    QDir().mkpath(install::GameDir());
    QFile game(install::GameExe());
    if (game.open(QIODevice::WriteOnly)) game.write("#!/bin/sh\n");
    game.close();
    install::MarkKitBuilt();

    MainWindow window;
    Gamepad nav;
    nav.timer->stop();
    window.show();
    window.activateWindow();
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();

    SDL_InitSubSystem(SDL_INIT_JOYSTICK);
    VirtualPad pad;
    nav.Poll();
    nav.FocusStep(true);
    nav.ring_shown = true;
    nav.Poll();
    if (!nav.opened || !SDL_GetGamepadFromID(pad.id) || !QApplication::activeWindow()) {
        std::fprintf(stderr, "gamepad_poll_bench: no active window or gamepad to poll\n");
        return 1;
    }
    g_nav = &nav;

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench_ratios::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A tick should take well under a tenth of its period.
    reporter.Print({{"BM_Poll/real_time", "BM_TimerPeriodReference/real_time", 0.1}});
    benchmark::Shutdown();
    pad.Detach();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    return 0;
}
