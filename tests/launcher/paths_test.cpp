// The game's folders for a given executable: portable mode, the XDG variables and the search
// for the assets folder.

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include "launcher/settings/paths.h"
#include "tests/launcher/startup_env.h"

namespace {

// One row of the folder table: whether portable.txt is placed beside the executable, the values
// handed to ScopedEnv for the two XDG variables, and the config and data folders expected back.
struct FolderCase {
    bool portable;
    std::optional<QByteArray> config_home;
    std::optional<QByteArray> data_home;
    QString config;  // expected, with HOME and GAME standing for the scratch folders
    QString data;
};

TEST(Paths, PortableMarkerElseAbsoluteXdgElseHome) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString home = scratch.filePath("home");
    const QString game = scratch.filePath("install/game");
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(QDir().mkpath(game));
    // HOME points at the scratch folder, so rows that fall back to the home directory expect paths
    // under it rather than the real user's folders.
    ScopedEnv home_env("HOME", home.toUtf8());

    // The rows trace the order of choice: a marker wins even over absolute XDG values; an absolute
    // value is cleaned, so "/xdg/./data/../d2" gives "/xdg/d2"; relative, empty or "~"-led values
    // are set aside for HOME/.config and HOME/.local/share.
    const FolderCase cases[] = {
        {false, std::nullopt, std::nullopt, "HOME/.config/Brackenport", "HOME/.local/share/Brackenport"},
        {false, QByteArray("/xdg/conf"), QByteArray("/xdg/data"), "/xdg/conf/Brackenport", "/xdg/data/Brackenport"},
        {false, QByteArray("/xdg//conf/"), QByteArray("/xdg/./data/../d2"), "/xdg/conf/Brackenport", "/xdg/d2/Brackenport"},
        {false, QByteArray("relative/conf"), QByteArray("data"), "HOME/.config/Brackenport", "HOME/.local/share/Brackenport"},
        {false, QByteArray(""), QByteArray(""), "HOME/.config/Brackenport", "HOME/.local/share/Brackenport"},
        {false, QByteArray("~/conf"), QByteArray("./d"), "HOME/.config/Brackenport", "HOME/.local/share/Brackenport"},
        {true, std::nullopt, std::nullopt, "GAME", "GAME"},
        {true, QByteArray("/xdg/conf"), QByteArray("/xdg/data"), "GAME", "GAME"},
    };
    for (const FolderCase& c : cases) {
        // The marker is removed before every row, so only rows marked portable see it.
        QFile::remove(game + "/portable.txt");
        if (c.portable) {
            ASSERT_TRUE(WriteFile(game + "/portable.txt", "x"));
        }
        ScopedEnv config_env("XDG_CONFIG_HOME", c.config_home);
        ScopedEnv data_env("XDG_DATA_HOME", c.data_home);
        // Turns a row's placeholders into the scratch paths, e.g. "HOME/.config/Brackenport"
        // becomes "<scratch>/home/.config/Brackenport".
        const auto expand = [&](QString text) { return text.replace("HOME", home).replace("GAME", game); };
        const QString exe = game + "/Game";
        const std::string row = c.config.toStdString() + (c.portable ? " portable" : "");
        EXPECT_EQ(paths::ConfigDir(exe), expand(c.config)) << row;
        EXPECT_EQ(paths::DataDir(exe), expand(c.data)) << row;
        // The settings file and the cache drive follow the same row's folders: settings.toml in
        // the config folder, hdd/Z under the data folder.
        EXPECT_EQ(paths::SettingsFile(exe), expand(c.config) + "/settings.toml") << row;
        EXPECT_EQ(paths::CacheDrive(exe), expand(c.data) + "/hdd/Z") << row;
    }
}

TEST(Paths, PortableFolderIsAbsoluteForARelativeExecutable) {
    QTemporaryDir scratch;
    ASSERT_TRUE(WriteFile(scratch.filePath("game/portable.txt"), "x"));
    const QString before = QDir::currentPath();
    // With the current folder moved to the scratch folder, a relative executable and one with "."
    // and ".." parts must both give the same absolute, cleaned folder.
    ASSERT_TRUE(QDir::setCurrent(scratch.path()));
    const QString config = paths::ConfigDir("game/Game");
    const QString settings = paths::SettingsFile("./game/../game/Game");
    // The current folder is restored before the checks, so a failed expectation does not leave
    // later tests in the scratch folder.
    QDir::setCurrent(before);
    EXPECT_EQ(config, QDir::cleanPath(QDir(scratch.path()).absoluteFilePath("game")));
    EXPECT_EQ(settings, config + "/settings.toml");
}

TEST(FindAssets, LooksInTheExecutableFolderAndFiveAbove) {
    // levels: 0 is the executable's folder, n the folder n steps above it.
    for (int level = 0; level <= 7; ++level) {
        // A fresh scratch folder for each level, so an assets folder made for an earlier level
        // cannot be found.
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        const QString deep = scratch.filePath("a/b/c/d/e/f/g");
        ASSERT_TRUE(QDir().mkpath(deep));
        QString holder = deep;
        // Each pass moves one folder up; at level 7 holder is the scratch folder itself, seven
        // steps above g.
        for (int i = 0; i < level; ++i) holder = QFileInfo(holder).path();
        ASSERT_TRUE(QDir().mkpath(holder + "/assets"));
        const QString found = paths::FindAssets(deep + "/Game");
        // The search covers the executable's folder and five above, so levels 6 and 7 must find
        // nothing.
        if (level <= 5) {
            EXPECT_EQ(found, holder + "/assets") << "level " << level;
        } else {
            EXPECT_EQ(found, QString()) << "level " << level;
        }
    }
}

TEST(FindAssets, TakesTheNearestFolderAndSkipsFiles) {
    QTemporaryDir scratch;
    const QString exe_dir = scratch.filePath("x/y/z");
    ASSERT_TRUE(QDir().mkpath(exe_dir));
    // A file named assets in the executable's own folder is passed over; of the two folders above,
    // x/y/assets is nearer and wins over x/assets.
    ASSERT_TRUE(WriteFile(exe_dir + "/assets", "a file, not a folder"));
    ASSERT_TRUE(QDir().mkpath(scratch.filePath("x/y/assets")));
    ASSERT_TRUE(QDir().mkpath(scratch.filePath("x/assets")));
    EXPECT_EQ(paths::FindAssets(exe_dir + "/Game"), scratch.filePath("x/y/assets"));
    // A path with "." and ".." parts gives a cleaned result.
    EXPECT_EQ(paths::FindAssets(exe_dir + "/../z/./Game"), scratch.filePath("x/y/assets"));
}

// An "assets" link that leads nowhere (a disc not plugged in) ends the search with a message
// naming the link and the name that does not exist, absolute, relative or through a second
// link; a folder further up is not taken in its place. A link to a real folder is followed.
TEST(FindAssets, ADanglingLinkEndsTheSearchAndSaysWhy) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString exe_dir = scratch.filePath("x/y/game");
    const QString link = exe_dir + "/assets";
    ASSERT_TRUE(QDir().mkpath(exe_dir));
    // A plain upward search would reach x/assets; the dangling cases expect it not to be taken.
    ASSERT_TRUE(QDir().mkpath(scratch.filePath("x/assets")));  // someone else's, higher up
    ASSERT_TRUE(QDir().mkpath(scratch.filePath("disc/assets")));
    const QString gone = scratch.filePath("unplugged/assets");
    struct Case {
        const char* name;
        QByteArray text;  // the link's own text
        QString missing;  // the name the message gives as not existing; empty: reachable
    };
    const Case cases[] = {
        {"absolute", QFile::encodeName(gone), gone},
        {"relative", "../../../unplugged/assets", gone},
        {"through a second link", QFile::encodeName(scratch.filePath("x/y/hop")), gone},
        {"to a real folder", QFile::encodeName(scratch.filePath("disc/assets")), QString()},
    };
    // hop points at the missing folder, so the "through a second link" case reaches gone after two
    // links and the message names gone, not hop.
    ASSERT_EQ(::symlink(QFile::encodeName(gone).constData(),
                        QFile::encodeName(scratch.filePath("x/y/hop")).constData()),
              0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's link is removed first, since symlink fails when the name already
        // exists.
        QFile::remove(link);
        ASSERT_EQ(::symlink(c.text.constData(), QFile::encodeName(link).constData()), 0);
        const paths::AssetsSearch search = paths::SearchAssets(exe_dir + "/Game");
        if (c.missing.isEmpty()) {
            EXPECT_EQ(search.folder, link);
            EXPECT_EQ(search.Unreachable(), QString());
            continue;
        }
        EXPECT_EQ(search.folder, QString());
        // FindAssets gives nothing for a dangling link as well, not the higher folder.
        EXPECT_EQ(paths::FindAssets(exe_dir + "/Game"), QString());
        EXPECT_EQ(search.Unreachable(), "The game's files are not reachable: " + link +
                                            " leads to " + c.missing + ", which does not exist.");
    }
}

TEST(FindAssets, StopsAtTheRootAndForMissingFolders) {
    QTemporaryDir scratch;
    EXPECT_EQ(paths::FindAssets(scratch.filePath("missing/game/Game")), QString());
    const QString at_root = paths::FindAssets("/Game");
    // The expectation depends on the machine: "/assets" is accepted only where that folder really
    // exists.
    EXPECT_EQ(at_root, QFileInfo("/assets").isDir() ? QString("/assets") : QString());
}

TEST(AssetsExtracted, NeedsDefaultXbe) {
    QTemporaryDir scratch;
    // An empty path, a folder without default.xbe and a folder that does not exist all give false;
    // only the file's presence gives true.
    EXPECT_FALSE(paths::AssetsExtracted(QString()));
    EXPECT_FALSE(paths::AssetsExtracted(scratch.path()));
    ASSERT_TRUE(WriteFile(scratch.filePath("default.xbe"), "XBEH"));
    EXPECT_TRUE(paths::AssetsExtracted(scratch.path()));
    EXPECT_FALSE(paths::AssetsExtracted(scratch.filePath("elsewhere")));
    // The name in any letter case, as the disc may store it.
    QTemporaryDir capitals;
    // Only an upper-case name exists here, so a true result shows the check ignores letter case.
    ASSERT_TRUE(WriteFile(capitals.filePath("DEFAULT.XBE"), "XBEH"));
    EXPECT_TRUE(paths::AssetsExtracted(capitals.path()));
}

}  // namespace
