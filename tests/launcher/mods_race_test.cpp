// The mods engine while another program swaps its folders for links: a second thread swaps the
// state folder, and a folder among the stored originals, for links to a folder of the user's
// outside the assets folder, each swap one atomic exchange (the name never missing), while
// syncs apply a mod and take it back. Nothing outside may change, and a sync that reports ok
// has done what it says: after a sync without mods reports ok, every game file is the game's.
#include "launcher/mods/mods.h"

#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/launcher/user_tree_kit.h"

#include <fcntl.h>
#include <stdio.h>

namespace {

namespace fs = std::filesystem;

using user_tree::ReadBytes;
using user_tree::Snapshot;
using user_tree::WriteBytes;

// The process's open descriptors: a sync that fails halfway must close what it opened too.
int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

const std::map<std::string, std::string> kGame = {
    {"default.xbe", "XBEH"},
    {"dvddata/a.bin", "game a"},
    {"dvddata/b.bin", "game b"},
    {"dvddata/sound/menu.wav", "game menu"},
};

// Between rounds of the attack the swapper rests: it says so in idle, with every name back in
// its place, until attack is set again.
struct Control {
    std::atomic<bool> stop{false};
    std::atomic<bool> attack{true};
    std::atomic<bool> idle{false};
    std::atomic<int> swaps{0};
};

// Swaps the name at place with the link parked outside the assets folder and back, again and
// again while attack is set. A name that is gone (the sync removed its empty state folder) is
// simply not swapped; a parked name that no longer holds the link gets it back, so every
// round meets the link.
void SwapLoop(const std::vector<std::pair<fs::path, fs::path>>& swaps, const fs::path& target,
              Control& control) {
    while (!control.stop.load()) {
        if (!control.attack.load()) {
            control.idle.store(true);
            std::this_thread::yield();
            continue;
        }
        control.idle.store(false);
        for (const auto& [place, parked] : swaps) {
            std::error_code ec;
            if (!fs::is_symlink(fs::symlink_status(parked, ec))) {
                fs::remove_all(parked, ec);
                fs::create_symlink(target, parked, ec);
            }
            if (::renameat2(AT_FDCWD, place.c_str(), AT_FDCWD, parked.c_str(), RENAME_EXCHANGE) == 0) {
                control.swaps.fetch_add(1);
                ::renameat2(AT_FDCWD, place.c_str(), AT_FDCWD, parked.c_str(), RENAME_EXCHANGE);
            }
        }
    }
}

TEST(ModsRace, FoldersSwappedForLinksDuringSyncsNeverLeadOutside) {
    QTemporaryDir dir;
    const fs::path base(dir.path().toStdString());
    const fs::path assets = base / "assets", mods = base / "mods", outside = base / "outside";
    for (const auto& [path, data] : kGame) WriteBytes(assets / path, data);
    for (const auto& [path, data] : kGame)
        if (path != "default.xbe") WriteBytes(mods / "m" / path, "mod " + data);
    // The user's folder, laid out like a state folder so that anything followed through the
    // links would land on a file of the same name.
    WriteBytes(outside / "notes.txt", "the user's notes");
    WriteBytes(outside / "photos/1.jpg", "a photo");
    WriteBytes(outside / "manifest.json", "{}");
    WriteBytes(outside / "original/dvddata/a.bin", "the user's a");
    WriteBytes(outside / "a.bin", "the user's other a");
    WriteBytes(outside / "sound/menu.wav", "the user's menu");
    const auto outside_before = Snapshot(outside);

    const QString assets_text = QString::fromStdString(assets.string());
    const QList<mods::Mod> with = mods::List(QString::fromStdString(mods.string()));
    ASSERT_EQ(with.size(), 1);
    const fs::path state = assets / ".launcher-mods";
    const std::vector<std::pair<fs::path, fs::path>> swaps = {
        {state, base / "parked-state"},
        {state / "original/dvddata", base / "parked-originals"},
    };
    const int descriptors_before = OpenDescriptors();
    Control control;
    std::thread swapper(SwapLoop, std::cref(swaps), outside, std::ref(control));
    // A failed assertion leaves the test at once: the swapper stops first.
    const struct Joiner {
        Control& control;
        std::thread& thread;
        ~Joiner() {
            control.stop.store(true);
            if (thread.joinable()) thread.join();
        }
    } joiner{control, swapper};

    // Every other run is attacked. A run between attacks must heal whatever an attacked one
    // left: the mod applied, then every game file back.
    int restored_ok = 0, applied = 0;
    for (int run = 0; run < 200; ++run) {
        const bool attacked = run % 2 == 0;
        control.attack.store(attacked);
        if (!attacked) {
            control.idle.store(false);
            while (!control.idle.load()) std::this_thread::yield();
        }
        const mods::SyncResult with_mod = mods::Sync(assets_text, with, {});
        if (with_mod.applied > 0) ++applied;
        const mods::SyncResult back = mods::Sync(assets_text, {}, {});
        if (!attacked) {
            EXPECT_TRUE(with_mod.ok) << "run " << run << ": " << with_mod.error.toStdString();
            EXPECT_TRUE(back.ok) << "run " << run << ": " << back.error.toStdString();
        }
        if (!back.ok) continue;
        ++restored_ok;
        bool whole = true;
        for (const auto& [path, data] : kGame) {
            const std::string now = ReadBytes(assets / path);
            EXPECT_EQ(now, data) << "run " << run << ": a sync without mods reported ok while "
                                 << path << " did not hold the game's own file";
            whole = whole && now == data;
        }
        if (!whole) break;
    }
    control.stop.store(true);
    swapper.join();
    EXPECT_GT(control.swaps.load(), 0) << "the swap never ran";
    std::printf("%d of 200 syncs with the mod copied files in, %d without mods reported ok; %d swaps\n",
                applied, restored_ok, control.swaps.load());

    // With the names left alone, a sync without mods brings every original back.
    for (const auto& [place, parked] : swaps) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(parked, ec))) fs::remove_all(parked, ec);
    }
    const mods::SyncResult last = mods::Sync(assets_text, {}, {});
    EXPECT_TRUE(last.ok) << last.error.toStdString();
    for (const auto& [path, data] : kGame) EXPECT_EQ(ReadBytes(assets / path), data) << path;
    EXPECT_EQ(Snapshot(outside), outside_before);
    EXPECT_EQ(OpenDescriptors(), descriptors_before) << "descriptors were left open";
    // Some copies and some restores must have got through, or the test proved nothing.
    EXPECT_GT(applied, 0);
    EXPECT_GT(restored_ok, 0);
}

}  // namespace
