// The install folder: its paths, the shipped-file search, the game's presence, folder sizes,
// the portable marker and the build-kit stamp.

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "launcher/setup/folders/install.h"
#include "tests/launcher/startup_env.h"

namespace {

// Every path derives from the folder holding the file named by APPIMAGE:
// "/media/usb/Varrow-x86_64.AppImage" gives the root "/media/usb", and the ini, game, mods and
// build paths all sit under it.
TEST(InstallRoot, IsTheAppImageFolderElseTheLauncherFolder) {
    {
        ScopedEnv appimage("APPIMAGE", QByteArray("/media/usb/Varrow-x86_64.AppImage"));
        EXPECT_EQ(install::Root(), "/media/usb");
        EXPECT_EQ(install::IniFile(), "/media/usb/launcher.ini");
        EXPECT_EQ(install::GameDir(), "/media/usb/game");
        EXPECT_EQ(install::Assets(), "/media/usb/game/assets");
        EXPECT_EQ(install::GameExe(), "/media/usb/game/Game");
        EXPECT_EQ(install::ModsDir(), "/media/usb/mods");
        EXPECT_EQ(install::WorkDir(), "/media/usb/build");
        EXPECT_EQ(install::CompilerDir(), "/media/usb/build/toolchain/linux-linux");
    }
    // An unset APPIMAGE and an empty one are treated alike: the root falls back to the folder of
    // the running executable.
    for (const std::optional<QByteArray>& value : {std::optional<QByteArray>(), std::optional(QByteArray(""))}) {
        ScopedEnv appimage("APPIMAGE", value);
        EXPECT_EQ(install::Root(), QCoreApplication::applicationDirPath());
        EXPECT_EQ(install::GameExe(), QCoreApplication::applicationDirPath() + "/game/Game");
    }
}

// Which of the five places hold the file decides which one is found.
TEST(Shipped, CandidatesInOrder) {
    // The order of this array is the search order, and index i is bit i of the mask below.
    const char* const places[] = {
        "bin/tool",                                  // beside the launcher
        "appdir/usr/share/varrow-launcher/tool",     // APPDIR share
        "appdir/usr/share/doc/varrow-launcher/tool", // APPDIR doc
        "share/varrow-launcher/tool",                // share beside bin
        "share/doc/varrow-launcher/tool",            // doc beside bin
    };
    // The 32 masks are every subset of the five places, each tried with and without an APPDIR. For
    // example, mask 6 sets bits 1 and 2, so only the two APPDIR files exist; without an APPDIR
    // neither is reachable, winner stays -1 and an empty string is expected.
    for (int mask = 0; mask < 32; ++mask) {
        for (const bool with_appdir : {true, false}) {
            QTemporaryDir scratch;
            ASSERT_TRUE(QDir().mkpath(scratch.filePath("bin")));
            int winner = -1;
            for (int i = 0; i < 5; ++i) {
                if (!(mask & (1 << i))) continue;
                ASSERT_TRUE(WriteFile(scratch.filePath(places[i]), "x"));
                // Places 1 and 2 lie under the APPDIR, so they count only when an APPDIR is passed
                // in.
                const bool reachable = with_appdir || (i != 1 && i != 2);
                // The first reachable place in array order wins, even if later places also hold
                // the file.
                if (winner < 0 && reachable) winner = i;
            }
            const QString found = install::FindShipped(scratch.filePath("bin"),
                                                       with_appdir ? scratch.filePath("appdir") : QString(), "tool");
            EXPECT_EQ(found, winner < 0 ? QString() : scratch.filePath(places[winner]))
                << "mask " << mask << " appdir " << with_appdir;
        }
    }
}

TEST(Shipped, ReturnsCleanedPathsAndFindsFolders) {
    QTemporaryDir scratch;
    ASSERT_TRUE(QDir().mkpath(scratch.filePath("usr/bin")));
    ASSERT_TRUE(QDir().mkpath(scratch.filePath("usr/share/doc/varrow-launcher/licenses")));
    // A folder is found like a file; here it is the doc location in the share folder beside bin's
    // parent.
    EXPECT_EQ(install::FindShipped(scratch.filePath("usr/bin"), QString(), "licenses"),
              scratch.filePath("usr/share/doc/varrow-launcher/licenses"));
    // A doubled slash, a "." and a trailing slash in the bin path still give the cleaned path, so
    // an exact string comparison holds.
    EXPECT_EQ(install::FindShipped(scratch.path() + "//usr/./bin/", QString(), "licenses"),
              scratch.filePath("usr/share/doc/varrow-launcher/licenses"));
    EXPECT_EQ(install::FindShipped(scratch.filePath("usr/bin"), QString(), "missing"), QString());
}

TEST(Shipped, UsesTheAppDirVariable) {
    QTemporaryDir appdir;
    ASSERT_TRUE(QDir().mkpath(appdir.filePath("usr/share/varrow-launcher/licenses")));
    // The setup tool is looked up among the shipped files under the APPDIR, like the licenses
    // folder.
    ASSERT_TRUE(WriteFile(appdir.filePath("usr/share/varrow-launcher/setup-linux"), "tool"));
    QTemporaryDir root;
    ScopedEnv appimage("APPIMAGE", (root.path() + "/Varrow.AppImage").toUtf8());
    {
        ScopedEnv env("APPDIR", appdir.path().toUtf8());
        EXPECT_EQ(install::LicensesDir(), appdir.filePath("usr/share/varrow-launcher/licenses"));
        EXPECT_EQ(install::SetupTool(), appdir.filePath("usr/share/varrow-launcher/setup-linux"));
    }
    // With APPDIR unset or empty, neither item is found there, and the setup tool falls back to
    // the install root.
    for (const std::optional<QByteArray>& value : {std::optional<QByteArray>(), std::optional(QByteArray(""))}) {
        ScopedEnv env("APPDIR", value);
        EXPECT_EQ(install::LicensesDir(), QString());
        // Not shipped: the setup tool is expected in the install root, existing or not.
        EXPECT_EQ(install::SetupTool(), root.path() + "/setup-linux");
    }
}

TEST(GameBuilt, NeedsARegularFile) {
    QTemporaryDir root;
    ScopedEnv appimage("APPIMAGE", (root.path() + "/L.AppImage").toUtf8());
    EXPECT_FALSE(install::GameBuilt());
    // A folder at the executable's path does not count as a built game.
    ASSERT_TRUE(QDir().mkpath(root.filePath("game/Game")));
    EXPECT_FALSE(install::GameBuilt());
    // The folder is removed first, because the file is written at the same path.
    ASSERT_TRUE(QDir().rmdir(root.filePath("game/Game")));
    ASSERT_TRUE(WriteFile(root.filePath("game/Game"), "\x7f" "ELF"));
    EXPECT_TRUE(install::GameBuilt());
}

TEST(GamescopeSession, DisplayVariableOrDesktopName) {
    struct Case {
        std::optional<QByteArray> display;
        std::optional<QByteArray> desktop;
        bool expected;
    };
    // GAMESCOPE_WAYLAND_DISPLAY being set decides it, even when its value is empty. Otherwise
    // XDG_CURRENT_DESKTOP must name gamescope, ignoring case and also as one entry of a colon
    // list; "games" and an empty value do not count.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false},
        {QByteArray(""), std::nullopt, true},
        {QByteArray("gamescope-0"), std::nullopt, true},
        {std::nullopt, QByteArray("KDE"), false},
        {std::nullopt, QByteArray("gamescope"), true},
        {std::nullopt, QByteArray("GNOME:GameScope"), true},
        {std::nullopt, QByteArray("GAMESCOPE"), true},
        {std::nullopt, QByteArray("games"), false},
        {std::nullopt, QByteArray(""), false},
    };
    for (const Case& c : cases) {
        // Each case sets or unsets both variables for its own iteration only, so cases do not leak
        // into one another.
        ScopedEnv display("GAMESCOPE_WAYLAND_DISPLAY", c.display);
        ScopedEnv desktop("XDG_CURRENT_DESKTOP", c.desktop);
        EXPECT_EQ(install::GamescopeSession(), c.expected)
            << c.display.value_or("(unset)").constData() << " / " << c.desktop.value_or("(unset)").constData();
    }
}

TEST(FolderSize, CountsRegularFilesOnlyWithoutFollowingLinks) {
    QTemporaryDir scratch;
    const QString dir = scratch.filePath("work");
    ASSERT_TRUE(WriteFile(dir + "/a.bin", QByteArray(1000, 'a')));
    ASSERT_TRUE(WriteFile(dir + "/sub/b.bin", QByteArray(2345, 'b')));
    ASSERT_TRUE(WriteFile(dir + "/sub/deeper/still/c.bin", QByteArray(7, 'c')));
    ASSERT_TRUE(WriteFile(dir + "/.hidden", QByteArray(100, 'h')));
    ASSERT_TRUE(WriteFile(dir + "/.cache/d.bin", QByteArray(50, 'd')));
    ASSERT_TRUE(WriteFile(dir + "/empty", QByteArray()));
    ASSERT_TRUE(QDir().mkpath(dir + "/nothing/here"));
    // Outside bytes reachable only through links must not count.
    ASSERT_TRUE(WriteFile(scratch.filePath("outside/big.bin"), QByteArray(100000, 'o')));
    ASSERT_TRUE(QFile::link(scratch.filePath("outside/big.bin"), dir + "/link-to-file"));
    ASSERT_TRUE(QFile::link(scratch.filePath("outside"), dir + "/sub/link-to-folder"));
    ASSERT_TRUE(QFile::link(scratch.filePath("gone"), dir + "/dangling"));
    // 1000 + 2345 + 7 + 100 + 50 = 3502: hidden files and folders count, the empty file adds
    // nothing, and the three links add nothing, whether they point to a file, to a folder or to
    // nothing.
    EXPECT_EQ(install::FolderSize(dir), 1000 + 2345 + 7 + 100 + 50);
    // A missing folder and a tree of empty folders both measure 0.
    EXPECT_EQ(install::FolderSize(scratch.filePath("missing")), 0);
    EXPECT_EQ(install::FolderSize(dir + "/nothing"), 0);
}

TEST(MakePortable, WritesTheMarkerOnceWithItsText) {
    QTemporaryDir root;
    ScopedEnv appimage("APPIMAGE", (root.filePath("deep/er") + "/L.AppImage").toUtf8());
    const QString marker = root.filePath("deep/er/game/portable.txt");
    // MakePortable creates the missing "deep/er/game" chain before it writes the marker.
    install::MakePortable();  // the game folder and its parents do not exist yet
    EXPECT_EQ(ReadFile(marker),
              QByteArray("This file keeps the game's settings, saves, logs and caches in this folder.\n"));

    ASSERT_TRUE(WriteFile(marker, "kept as the user left it"));
    // An existing marker is left as it is rather than rewritten.
    install::MakePortable();
    EXPECT_EQ(ReadFile(marker), QByteArray("kept as the user left it"));
    // Exactly one entry, hidden ones included, shows that no side file is left next to the marker.
    EXPECT_EQ(QDir(root.filePath("deep/er/game")).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(MakePortable, FailsQuietlyWhenTheGameFolderCannotBeMade) {
    QTemporaryDir root;
    ASSERT_TRUE(WriteFile(root.filePath("game"), "a file where the folder should be"));
    ScopedEnv appimage("APPIMAGE", (root.path() + "/L.AppImage").toUtf8());
    // MakePortable must return without a crash and leave the blocking file's bytes untouched.
    install::MakePortable();
    EXPECT_EQ(ReadFile(root.filePath("game")), QByteArray("a file where the folder should be"));
}

// Another program puts a link at the marker's name and takes it away again, over and over,
// while the launcher writes the marker: the file the link leads to never changes.
TEST(MakePortable, NeverWritesThroughALinkThatAppearsAtTheName) {
    constexpr int kRuns = 2000;
    QTemporaryDir root;
    ScopedEnv appimage("APPIMAGE", (root.path() + "/L.AppImage").toUtf8());
    const QByteArray notes = QFile::encodeName(root.filePath("notes.txt"));
    ASSERT_TRUE(WriteFile(root.filePath("notes.txt"), "the user's notes"));
    ASSERT_TRUE(QDir().mkpath(root.filePath("game")));
    const QByteArray marker = QFile::encodeName(root.filePath("game/portable.txt"));

    std::atomic<bool> done{false};
    std::atomic<int> links{0};
    // The racing thread keeps putting a link to notes.txt at the marker's name, then removes it
    // again if it is still a link.
    std::thread other([&] {
        while (!done.load()) {
            if (::symlink(notes.constData(), marker.constData()) == 0) links.fetch_add(1);
            struct stat info {};
            if (::lstat(marker.constData(), &info) == 0 && S_ISLNK(info.st_mode))
                ::unlink(marker.constData());
        }
    });
    int changed = 0;
    // The loop stops at the first run that changed notes.txt, and after at most kRuns runs.
    for (int run = 0; run < kRuns && changed == 0; ++run) {
        install::MakePortable();
        struct stat info {};
        // A regular marker is removed after each run; otherwise, as the test above shows, the next
        // MakePortable would keep it and never write again.
        if (::lstat(marker.constData(), &info) == 0 && S_ISREG(info.st_mode))
            ::unlink(marker.constData());
        if (ReadFile(root.filePath("notes.txt")) != QByteArray("the user's notes")) ++changed;
    }
    done.store(true);
    other.join();
    EXPECT_EQ(changed, 0);
    // The fault was put in place: links stood at the name while the marker was written.
    EXPECT_GT(links.load(), 0);
}

QString Sha256sum(const QString& path) {
    QProcess tool;
    tool.start("sha256sum", {path});
    // The fallback text is not a 64-character hex digest, so a failed run makes any comparison
    // with it fail.
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0) return "sha256sum failed";
    // The first 64 characters of sha256sum's output are the hex digest; the file name follows
    // them.
    return QString::fromLatin1(tool.readAllStandardOutput().left(64));
}

QByteArray RandomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // bounded(256) yields 0 to 255, so every byte value can occur.
    for (char& byte : bytes) byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

TEST(HashFile, MatchesSha256sum) {
    QTemporaryDir scratch;
    // Empty, small, exactly one read block, and several blocks with a partial last one.
    for (const qsizetype size : {qsizetype(0), qsizetype(3), qsizetype(1) << 20, (qsizetype(3) << 20) + 12345}) {
        const QString file = scratch.filePath(QString("f%1").arg(size));
        ASSERT_TRUE(WriteFile(file, RandomBytes(size)));
        EXPECT_EQ(install::HashFile(file), Sha256sum(file)) << size;
    }
    EXPECT_EQ(install::HashFile(scratch.filePath("missing")), QString());
    // A folder hashes to an empty string, the same as a missing file.
    EXPECT_EQ(install::HashFile(scratch.path()), QString());  // a folder is not a file
}

// The stamp is computed once per run, so the whole life of it is checked in this one test.
TEST(KitStamp, FollowsTheSetupToolFile) {
    // With no APPDIR, SetupTool resolves to "setup-linux" in the install root, as the assertion
    // below checks.
    ScopedEnv appdir("APPDIR", std::nullopt);
    QTemporaryDir root;
    ScopedEnv appimage("APPIMAGE", (root.path() + "/L.AppImage").toUtf8());
    const QString tool = root.filePath("setup-linux");
    ASSERT_EQ(install::SetupTool(), tool);
    // 2 MiB plus 77 bytes, so the file spans more than one read block.
    ASSERT_TRUE(WriteFile(tool, RandomBytes((qsizetype(2) << 20) + 77)));

    const QString kit = install::KitId();
    // KitId is the lower-case hex SHA-256 of the setup tool file.
    EXPECT_EQ(kit, Sha256sum(tool));
    EXPECT_EQ(kit.size(), 64);
    EXPECT_EQ(kit, kit.toLower());

    // Not built: no rebuild to offer, whatever the stamp.
    EXPECT_FALSE(install::KitChanged());
    ASSERT_TRUE(WriteFile(root.filePath("game/Game"), "game"));
    // Once the game is built, a missing stamp counts as changed.
    EXPECT_TRUE(install::KitChanged());  // built, but never stamped

    // MarkKitBuilt stores the current KitId under "game/kit" in the install root's launcher.ini.
    install::MarkKitBuilt();
    EXPECT_EQ(QSettings(root.filePath("launcher.ini"), QSettings::IniFormat).value("game/kit").toString(), kit);
    EXPECT_FALSE(install::KitChanged());

    // A different setup tool after the build: its digest no longer matches the stamp.
    ASSERT_TRUE(WriteFile(tool, RandomBytes(4096)));
    // StampDiffers compares a given digest with the stored stamp, so a fresh hash of the rewritten
    // tool differs.
    EXPECT_TRUE(install::StampDiffers(install::HashFile(tool)));
    // The same bytes again: unchanged.
    EXPECT_FALSE(install::StampDiffers(kit));
    // The digest of this run is kept.
    EXPECT_EQ(install::KitId(), kit);

    // The comparison is exact: an upper-case stamp differs; no digest never differs.
    QSettings(root.filePath("launcher.ini"), QSettings::IniFormat).setValue("game/kit", kit.toUpper());
    // The stored stamp is compared case-sensitively, so an upper-case copy of the same digest
    // counts as changed.
    EXPECT_TRUE(install::KitChanged());
    // An empty digest never differs from the stamp, whatever the stamp holds.
    EXPECT_FALSE(install::StampDiffers(QString()));
}

}  // namespace
