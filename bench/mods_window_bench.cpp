// The Mods tab over a mod of 100,000 files: the window opens, a row is ticked and the mod is
// applied, while a timer on the window's thread notes the longest stretch without a turn of its
// event loop (what a user sees as a window that does not answer). Then the engine's restore of
// 20,000, 40,000 and 80,000 files, each over a game of as many files, as time per file: a step
// whose cost grows faster than the files shows as a rising time per file.
// The mod files are links to one file (mod files may be links to files), so the trees cost
// the disc little beyond their game files.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "bench/ratios.h"
#include "launcher/mods/mods.h"
#include "launcher/settings/ini.h"
#include "launcher/setup/folders/install.h"
#include "launcher/window/mainwindow.h"

namespace {

constexpr int kWindowFiles = 100000;
constexpr int kFilesPerFolder = 100;
constexpr int kRestoreSizes[] = {20000, 40000, 80000};
constexpr double kWaitGoalMs = 250;
constexpr double kPerFileSpread = 1.5;

void Fail(const char* what) {
    std::fprintf(stderr, "mods_window_bench: %s\n", what);
    std::exit(1);
}

QString PathOf(int i) {
    return QString("dvddata/part%1/file%2.bin").arg(i / kFilesPerFolder).arg(i % kFilesPerFolder);
}

// A game of files game files below assets (with its default.xbe) and a mod in mod whose files
// are links to one file, each replacing one game file.
void MakeTrees(const QString& assets, const QString& mod, const QString& payload, int files) {
    const QByteArray game_bytes(64, 'g');
    QDir().mkpath(assets);
    QFile xbe(assets + "/default.xbe");
    if (!xbe.open(QIODevice::WriteOnly) || xbe.write("XBEH") != 4) Fail("cannot write the game");
    for (int i = 0; i < files; ++i) {
        const QString relative = PathOf(i);
        if (i % kFilesPerFolder == 0) {
            const QString folder = relative.left(relative.lastIndexOf('/'));
            if (!QDir().mkpath(assets + "/" + folder) || !QDir().mkpath(mod + "/" + folder))
                Fail("cannot make the folders");
        }
        QFile file(assets + "/" + relative);
        if (!file.open(QIODevice::WriteOnly) || file.write(game_bytes) != game_bytes.size())
            Fail("cannot write a game file");
        if (::symlink(QFile::encodeName(payload).constData(),
                      QFile::encodeName(mod + "/" + relative).constData()) != 0)
            Fail("cannot link a mod file");
    }
}

// The longest stretch between two turns of the event loop while a phase runs.
class LoopWatch {
public:
    LoopWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Turn(); });
        clock_.start();
        timer_.start();
    }
    void Turn() {
        const qint64 now = clock_.nsecsElapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    // The longest wait since the last call, in milliseconds; the next phase starts afresh.
    double Take() {
        Turn();
        const double ms = double(longest_) / 1e6;
        longest_ = 0;
        return ms;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

QPushButton* ButtonNamed(QWidget& window, const QString& text) {
    for (QPushButton* button : window.findChildren<QPushButton*>())
        if (button->text() == text) return button;
    return nullptr;
}

// Each phase starts from the event loop, as a user's action would: the watch sees every turn
// the loop takes while it runs, and the turn between the phases.
void WindowPhases(LoopWatch& watch) {
    QElapsedTimer clock;
    watch.Take();
    clock.start();
    auto* window = new MainWindow;
    window->show();
    const double open_ms = double(clock.nsecsElapsed()) / 1e6, open_wait = watch.Take();
    auto* list = window->findChild<QListWidget*>("mods_list");
    if (!list || list->count() != 1) Fail("the window does not list the mod");
    clock.restart();
    list->item(0)->setCheckState(Qt::Checked);
    const double tick_ms = double(clock.nsecsElapsed()) / 1e6, tick_wait = watch.Take();
    QPushButton* apply = ButtonNamed(*window, "Apply now");
    if (!apply) Fail("no Apply now button");
    clock.restart();
    apply->click();
    const double apply_ms = double(clock.nsecsElapsed()) / 1e6, apply_wait = watch.Take();
    if (mods::Applied(QFileInfo(install::GameExe()).path() + "/assets") != QStringList{"big"})
        Fail("the mod was not applied");
    std::printf("window over %d mod files: opened in %.0f ms (longest wait %.0f ms), tick %.1f ms "
                "(longest wait %.1f ms), applied in %.0f ms (longest wait %.0f ms)\n",
                kWindowFiles, open_ms, open_wait, tick_ms, tick_wait, apply_ms, apply_wait);
    const double longest = std::max({open_wait, tick_wait, apply_wait});
    std::printf("event loop's longest wait: %.0f ms; at most %.0f: %s\n", longest, kWaitGoalMs,
                longest <= kWaitGoalMs ? "met" : "NOT met");
    delete window;
}

void RestorePhases(const QString& scratch, const QString& payload) {
    double first_per_file = 0, worst_spread = 0;
    for (const int files : kRestoreSizes) {
        const QString base = scratch + QString("/restore%1").arg(files);
        const QString assets = base + "/assets", mods = base + "/mods";
        MakeTrees(assets, mods + "/pack", payload, files);
        const QList<mods::Mod> listed = mods::List(mods);
        const mods::SyncResult on = mods::Sync(assets, listed, {});
        if (!on.ok || on.applied != files) Fail("the restore bench's apply failed");
        // What the trees and the apply left to write back goes to the disc first, so that no
        // size's restore pays for it.
        ::sync();
        QElapsedTimer clock;
        clock.start();
        const mods::SyncResult off = mods::Sync(assets, {}, {});
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        if (!off.ok || off.restored != files) Fail("the restore failed");
        const double per_file = seconds / files;
        if (first_per_file == 0) first_per_file = per_file;
        worst_spread = std::max(worst_spread, per_file / first_per_file);
        std::printf("restore of %d files: %.2f s, %.1f us per file (%.2f x the first)\n", files,
                    seconds, per_file * 1e6, per_file / first_per_file);
        QDir(base).removeRecursively();
    }
    std::printf("restore time per file across the sizes: at most %.2f x the smallest's; at most "
                "%.1f: %s\n",
                worst_spread, kPerFileSpread, worst_spread <= kPerFileSpread ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root;
    if (!root.isValid()) Fail("no scratch folder");
    qputenv("APPIMAGE", QFile::encodeName(root.path() + "/VarrowLauncher.AppImage"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.path() + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + "/data"));
    QApplication app(argc, argv);
    const double load_before = bench_ratios::LoadAverage();

    QDir().mkpath(install::GameDir());
    QFile game(install::GameExe());
    if (!game.open(QIODevice::WriteOnly)) Fail("cannot write the game program");
    game.close();
    const QString payload = root.path() + "/payload.bin";
    QFile payload_file(payload);
    if (!payload_file.open(QIODevice::WriteOnly) || payload_file.write(QByteArray(64, 'm')) != 64)
        Fail("cannot write the mod's payload");
    payload_file.close();
    MakeTrees(QFileInfo(install::GameExe()).path() + "/assets", install::ModsDir() + "/big",
              payload, kWindowFiles);
    ini::Write("decensor/autoCheck", false);

    LoopWatch watch;
    QTimer::singleShot(0, [&] {
        WindowPhases(watch);
        RestorePhases(root.path(), payload);
        app.quit();
    });
    app.exec();
    std::printf("load average (1 min) before %.2f, after %.2f\n", load_before,
                bench_ratios::LoadAverage());
    return 0;
}
