// Start-up decisions: the interface scale, the command line, the screenshot option and the
// compiled-in resources.

#include <QApplication>
#include <QCryptographicHash>
#include <QImage>
#include <QResource>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "launcher/startup.h"
#include "tests/launcher/startup_env.h"

namespace {

struct FactorCase {
    const char* value;
    bool gamescope;
    const char* factor;  // "" = leave QT_SCALE_FACTOR alone
};

TEST(ScaleFactor, FollowsTheSavedPercentage) {
    const FactorCase cases[] = {
        {"auto", false, ""},        {"auto", true, "1.25"},
        {"100", false, ""},         {"100", true, ""},  // 100 % wins over the gamescope default
        {"125", false, "1.25"},     {"150", false, "1.5"},
        {"150", true, "1.5"},       {"50", false, "0.5"},
        {"300", false, "3"},        {"49", false, ""},
        {"301", false, ""},         {"49", true, "1.25"},
        {"301", true, "1.25"},      {"garbage", false, ""},
        {"garbage", true, "1.25"},  {"", false, ""},
        {"", true, "1.25"},         {"0", true, "1.25"},
        {"-150", false, ""},        {"133", false, "1.33"},
        {"175", false, "1.75"},     {"1.5", false, ""},
        // Beyond 32 bits, even when the low bits would read as 150, and beyond 64 bits.
        {"4294967446", false, ""},  {"4294967446", true, "1.25"},
        {"99999999999999999999999", false, ""},
    };
    for (const FactorCase& c : cases) {
        EXPECT_EQ(startup::ScaleFactorFor(c.value, c.gamescope), QString(c.factor))
            << "value \"" << c.value << "\" gamescope " << c.gamescope;
    }
}

struct ApplyCase {
    std::optional<QByteArray> env_before;  // QT_SCALE_FACTOR before start-up
    std::optional<QString> ini_scale;      // "launcher/scale" in launcher.ini, nullopt = no file
    std::optional<QByteArray> gamescope_display;
    std::optional<QByteArray> desktop;
    std::optional<QByteArray> env_after;
};

TEST(ApplyScale, SetsTheEnvironmentOnlyWhenItIsUnset) {
    const ApplyCase cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, QByteArray(""), std::nullopt, QByteArray("1.25")},
        {std::nullopt, QString("150"), std::nullopt, std::nullopt, QByteArray("1.5")},
        {std::nullopt, QString("auto"), std::nullopt, QByteArray("KDE"), std::nullopt},
        {std::nullopt, QString("auto"), std::nullopt, QByteArray("GameScope"), QByteArray("1.25")},
        {std::nullopt, QString("auto"), QByteArray("gamescope-0"), std::nullopt, QByteArray("1.25")},
        {std::nullopt, QString("100"), QByteArray("gamescope-0"), std::nullopt, std::nullopt},
        {std::nullopt, QString("50"), std::nullopt, std::nullopt, QByteArray("0.5")},
        {std::nullopt, QString("300"), std::nullopt, std::nullopt, QByteArray("3")},
        {std::nullopt, QString("nonsense"), std::nullopt, std::nullopt, std::nullopt},
        // Already set, even to an empty value: launcher.ini is not consulted.
        {QByteArray(""), QString("150"), QByteArray("x"), std::nullopt, QByteArray("")},
        {QByteArray("2"), QString("150"), std::nullopt, std::nullopt, QByteArray("2")},
        {QByteArray("1"), std::nullopt, QByteArray("x"), std::nullopt, QByteArray("1")},
    };
    int row = 0;
    for (const ApplyCase& c : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        if (c.ini_scale) {
            QSettings ini(dir.path() + "/launcher.ini", QSettings::IniFormat);
            ini.setValue("launcher/scale", *c.ini_scale);
        }
        ScopedEnv scale("QT_SCALE_FACTOR", c.env_before);
        ScopedEnv display("GAMESCOPE_WAYLAND_DISPLAY", c.gamescope_display);
        ScopedEnv desktop("XDG_CURRENT_DESKTOP", c.desktop);
        startup::ApplyScale(dir.path());
        const bool set = qEnvironmentVariableIsSet("QT_SCALE_FACTOR");
        EXPECT_EQ(set, c.env_after.has_value()) << "row " << row;
        if (set && c.env_after) {
            EXPECT_EQ(qgetenv("QT_SCALE_FACTOR"), *c.env_after) << "row " << row;
        }
        ++row;
    }
}

TEST(ApplyScale, WithoutAFolderTheScaleIsAuto) {
    ScopedEnv scale("QT_SCALE_FACTOR", std::nullopt);
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", QByteArray("gamescope"));
    startup::ApplyScale(QString());
    EXPECT_EQ(qgetenv("QT_SCALE_FACTOR"), QByteArray("1.25"));
}

TEST(ScaleFolder, IsTheAppImageFolderElseTheExecutableFolder) {
    {
        ScopedEnv appimage("APPIMAGE", QByteArray("/opt/games/Varrow.AppImage"));
        EXPECT_EQ(startup::ScaleFolder(), "/opt/games");
    }
    for (const std::optional<QByteArray>& value : {std::optional<QByteArray>(), std::optional(QByteArray(""))}) {
        ScopedEnv appimage("APPIMAGE", value);
        EXPECT_EQ(QFileInfo(startup::ScaleFolder()).canonicalFilePath(),
                  QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath());
    }
}

struct OptionsCase {
    QStringList args;
    bool play;
    std::optional<QString> install;
    std::optional<QString> screenshot;
    int tab;
};

TEST(ParseOptions, ReadsEachOptionOnItsOwn) {
    const OptionsCase cases[] = {
        {{"prog"}, false, std::nullopt, std::nullopt, 0},
        {{"prog", "--play"}, true, std::nullopt, std::nullopt, 0},
        {{"prog", "--PLAY", "-play", "play"}, false, std::nullopt, std::nullopt, 0},
        {{"prog", "--install"}, false, std::nullopt, std::nullopt, 0},
        {{"prog", "--install", "/d/game.iso"}, false, QString("/d/game.iso"), std::nullopt, 0},
        {{"prog", "--install", "a.iso", "--install", "b.iso"}, false, QString("a.iso"), std::nullopt, 0},
        {{"prog", "--install", "--play"}, true, QString("--play"), std::nullopt, 0},
        {{"prog", "--install", ""}, false, QString(""), std::nullopt, 0},
        {{"prog", "--screenshot"}, false, std::nullopt, std::nullopt, 0},
        {{"prog", "--screenshot", "s.png"}, false, std::nullopt, QString("s.png"), 0},
        {{"prog", "--screenshot", "s.png", "3"}, false, std::nullopt, QString("s.png"), 3},
        {{"prog", "--screenshot", "s.png", "9"}, false, std::nullopt, QString("s.png"), 9},
        {{"prog", "--screenshot", "s.png", "x1"}, false, std::nullopt, QString("s.png"), 0},
        {{"prog", "--screenshot", "s.png", "0x2"}, false, std::nullopt, QString("s.png"), 0},
        {{"prog", "--screenshot", "s.png", "4294967297"}, false, std::nullopt, QString("s.png"), 0},
        {{"prog", "--screenshot", "s.png", "--play"}, true, std::nullopt, QString("s.png"), 0},
        {{"prog", "--play", "--install", "g.iso", "--screenshot", "s.jpg", "2"},
         true, QString("g.iso"), QString("s.jpg"), 2},
        {{"--play"}, false, std::nullopt, std::nullopt, 0},  // the program's own name
    };
    for (const OptionsCase& c : cases) {
        const startup::Options options = startup::ParseOptions(c.args);
        const std::string args = c.args.join(' ').toStdString();
        EXPECT_EQ(options.play, c.play) << args;
        EXPECT_EQ(options.install, c.install) << args;
        EXPECT_EQ(options.screenshot, c.screenshot) << args;
        EXPECT_EQ(options.screenshot_tab, c.tab) << args;
    }
}

// A window whose tab widget sits two levels down, as in the launcher.
struct TabbedWindow {
    TabbedWindow() {
        auto* layout = new QVBoxLayout(&window);
        auto* inner = new QWidget;
        layout->addWidget(inner);
        tabs = new QTabWidget(inner);
        for (const char* name : {"One", "Two", "Three"}) tabs->addTab(new QWidget, name);
        window.resize(320, 200);
        window.show();
    }
    QWidget window;
    QTabWidget* tabs = nullptr;
};

TEST(Screenshot, SelectsTheTabSavesThePictureAndQuits) {
    QTemporaryDir dir;
    struct Case {
        int tab;
        int expected_tab;
    };
    for (const Case c : {Case{2, 2}, Case{9, 0}, Case{-1, 0}}) {
        TabbedWindow shown;
        const QString file = dir.filePath(QString("shot%1.png").arg(c.tab));
        startup::ScheduleScreenshot(&shown.window, file, c.tab);
        EXPECT_EQ(QApplication::exec(), 0);
        EXPECT_EQ(shown.tabs->currentIndex(), c.expected_tab) << c.tab;
        const QImage picture(file);
        ASSERT_FALSE(picture.isNull()) << c.tab;
        EXPECT_EQ(picture.size(), shown.window.size() * shown.window.devicePixelRatio());
    }
}

TEST(Screenshot, AnUnwritableFileStillQuits) {
    TabbedWindow shown;
    startup::ScheduleScreenshot(&shown.window, "/nonexistent-folder/shot.png", 1);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(shown.tabs->currentIndex(), 1);
}

TEST(Resources, AreCompiledInUncompressed) {
    for (const char* name : {":/banner.jpg", ":/credits.html", ":/roomwords.txt"}) {
        const QResource resource(name);
        ASSERT_TRUE(resource.isValid()) << name;
        EXPECT_EQ(resource.compressionAlgorithm(), QResource::NoCompression) << name;
    }
    QFile words(":/roomwords.txt");
    ASSERT_TRUE(words.open(QIODevice::ReadOnly));
    const QByteArray bytes = words.readAll();
    EXPECT_EQ(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(),
              "79fb63e0b81dfda90fea676b7080a352ce560178360dce20a18e8f49f7570dcf");
    EXPECT_EQ(bytes.count('\n'), 1296);

    // The window icon is the 380 x 380 square at (880, 385) of the banner picture.
    const QImage banner(":/banner.jpg");
    ASSERT_FALSE(banner.isNull());
    EXPECT_GE(banner.width(), 880 + 380);
    EXPECT_GE(banner.height(), 385 + 380);

    QFile credits(":/credits.html");
    ASSERT_TRUE(credits.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(credits.readAll());
    for (const QString& needed : {QString("VarrowLauncher " VARROW_VERSION), QString("EFF Short Wordlist 2.0"),
                                  QString("Electronic Frontier Foundation"), QString("CC BY 3.0"),
                                  QString("Qt"), QString("toml++"), QString("libarchive"), QString("SDL3"),
                                  QString("miniupnpc")}) {
        EXPECT_TRUE(text.contains(needed)) << needed.toStdString();
    }
}

}  // namespace
