// PLAY and the watch over the running game, with a shell script standing in for the game
// program (tests/launcher/standin_game.sh): what it is started with, the window while it runs
// and after it ends in each way, a game that cannot start, close-on-play and a failed save.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <signal.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "launcher/settings/ini.h"
#include "launcher/settings/paths.h"
#include "launcher/setup/folders/install.h"
#include "launcher/setup/page/setuppage.h"
#include "tests/launcher/deep_install.h"
#include "tests/launcher/game_window_kit.h"
#include "tests/launcher/startup_env.h"
#include "tests/launcher/window_test_kit.h"

namespace {

using deep_install::Scratch;
using window_test::Button;
using window_test::ModalAnswers;
using window_test::StatusLine;

constexpr int kWaitMs = 120000;  // a guard against hangs, not a measure of speed

const QString kUnexpected =
    "The game closed unexpectedly (code %1). Its logs are in the game's log folder.";

QString Record(const QString& name) { return Scratch().path("record/" + name); }

void PlaceStandIn() { window_test::PlaceStandIn(Scratch().path("record")); }

// A value of a TOML file as Python's tomllib reads it.
QString TomlValue(const QString& file, const QString& key) {
    QProcess python;
    python.start(VARROW_PYTHON3, {"-c",
                                  "import sys, tomllib\n"
                                  "print(tomllib.load(open(sys.argv[1], 'rb')).get(sys.argv[2]))\n",
                                  file, key});
    if (!python.waitForFinished(60000)) return "python did not finish";
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

QComboBox* ModeBox(MainWindow& window) { return window.findChild<QComboBox*>("display_mode"); }

class PlayTest : public testing::Test {
protected:
    void SetUp() override {
        Scratch().Reset();
        PlaceStandIn();
    }
    void TearDown() override {
        for (const char* name :
             {"STANDIN_END", "STANDIN_EXIT", "STANDIN_SETTINGS", "STANDIN_MARK"}) {
            qunsetenv(name);
        }
    }
};

TEST_F(PlayTest, TheWatchedGameAndEachWayItEnds) {
    struct Case {
        const char* name;
        const char* end;   // STANDIN_END
        const char* exit;  // STANDIN_EXIT
        bool crash;
        QString status;  // %1: the code QProcess reports
    };
    const Case cases[] = {
        {"exit 0", "wait", "0", false, "Welcome back."},
        {"exit 3", "", "3", false, kUnexpected},
        {"SIGSEGV", "segv", "0", true, kUnexpected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch().Reset();
        PlaceStandIn();
        qputenv("STANDIN_END", c.end);
        qputenv("STANDIN_EXIT", c.exit);
        qputenv("STANDIN_MARK", "launcher's own environment");
        // The game rewrites settings.toml; the window shows its value afterwards.
        ASSERT_TRUE(WriteFile(Scratch().path("game-settings.toml"), "display_mode = \"borderless\"\n"));
        qputenv("STANDIN_SETTINGS", QFile::encodeName(Scratch().path("game-settings.toml")));
        ModalAnswers answers;
        MainWindow window;
        window.show();
        QComboBox* mode = ModeBox(window);
        mode->setCurrentIndex(mode->findData("windowed"));

        Button(window, "PLAY")->click();
        QProcess* game = window.findChild<QProcess*>();
        ASSERT_NE(game, nullptr);
        int code = -1;
        QProcess::ExitStatus exit = QProcess::NormalExit;
        QObject::connect(game, &QProcess::finished, [&](int got, QProcess::ExitStatus how) {
            code = got;
            exit = how;
        });
        EXPECT_FALSE(window.isVisible());
        EXPECT_FALSE(Button(window, "PLAY")->isEnabled());
        EXPECT_EQ(StatusLine(window)->text(), "Playing…");
        ASSERT_TRUE(QTest::qWaitFor([] { return QFileInfo::exists(Record("runs")); }, kWaitMs));

        // The game got no arguments, its own folder, the launcher's environment and the
        // settings saved just before.
        EXPECT_EQ(ReadFile(Record("args")), "0\n");
        EXPECT_EQ(ReadFile(Record("dir")), (Scratch().root() + "/game\n").toUtf8());
        EXPECT_TRUE(ReadFile(Record("env")).contains("\nSTANDIN_MARK=launcher's own environment\n"));
        EXPECT_EQ(TomlValue(Record("settings.seen"), "display_mode"), "windowed");

        if (QByteArray(c.end) == "wait") {
            window.Play();  // does nothing while the game runs
            window.close();  // only hides the window
            EXPECT_FALSE(window.isVisible());
            // An install from the command line would rebuild under the running game.
            window.InstallFrom(Scratch().path("missing.iso"));
            EXPECT_EQ(StatusLine(window)->text(),
                      "The game is running: close it before installing.");
            EXPECT_FALSE(window.findChild<SetupPage*>()->Busy());
            EXPECT_EQ(window.findChild<QStackedWidget*>()->currentIndex(), 0);
            QTest::qWait(100);
            EXPECT_EQ(game->state(), QProcess::Running);
            ASSERT_TRUE(WriteFile(Record("release"), ""));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.isVisible(); }, kWaitMs));
        EXPECT_EQ(exit == QProcess::CrashExit, c.crash);
        if (c.crash) EXPECT_EQ(code, SIGSEGV);
        EXPECT_EQ(StatusLine(window)->text(), c.status == kUnexpected ? c.status.arg(code) : c.status);
        EXPECT_TRUE(Button(window, "PLAY")->isEnabled());
        EXPECT_EQ(mode->currentData().toString(), "borderless");
        EXPECT_EQ(ReadFile(Record("runs")), "run\n");
        EXPECT_TRUE(answers.seen.isEmpty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(window.findChild<QProcess*>(), nullptr);
    }
}

// The wait for the game's window stops once the game has ended, and its failure says how the
// game ended and what the game's log holds, since the next test's reset erases that log. The
// stand-in never opens a window.
TEST_F(PlayTest, TheWaitForTheGameWindowTellsHowTheGameEnded) {
    struct Case {
        const char* name;
        const char* end;   // STANDIN_END
        const char* exit;  // STANDIN_EXIT
        int wait_ms;
        std::string told;
    };
    const Case cases[] = {
        {"exit 1", "", "1", kWaitMs, "exited with code 1 before its window showed"},
        {"SIGSEGV", "segv", "0", kWaitMs,
         "killed by signal " + std::to_string(SIGSEGV) + " before its window showed"},
        {"still running", "wait", "0", 0, "showed no window within 0 s and still runs"},
    };
    const QByteArray said = "SDL: no video: x11 not available\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch().Reset();
        PlaceStandIn();
        ASSERT_TRUE(WriteFile(install::GameDir() + "/logs/game.log", said));
        qputenv("STANDIN_END", c.end);
        qputenv("STANDIN_EXIT", c.exit);
        ModalAnswers answers;
        MainWindow window;
        window.show();
        const testing::AssertionResult before = game_window::WaitForGameWindow(window, kWaitMs);
        EXPECT_FALSE(before);
        EXPECT_NE(std::string(before.message()).find("no game runs"), std::string::npos)
            << before.message();

        Button(window, "PLAY")->click();
        const qint64 pid = game_window::GamePid(window);
        ASSERT_NE(pid, 0);
        const testing::AssertionResult waited = game_window::WaitForGameWindow(window, c.wait_ms);
        const std::string message = waited.message();
        EXPECT_FALSE(waited);
        EXPECT_NE(message.find("the game (process " + std::to_string(pid) + ") " + c.told),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find("game log:\n" + said.toStdString()), std::string::npos) << message;
        if (QByteArray(c.end) == "wait") ASSERT_TRUE(WriteFile(Record("release"), ""));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.isVisible(); }, kWaitMs));
        EXPECT_TRUE(answers.seen.isEmpty());
    }
}

// The launcher going away while its game runs (the session ending, a signal) ends the game
// with it and does nothing more: no handler of the game's end runs on the departing window.
TEST_F(PlayTest, TheWindowGoesAwayWhileTheGameRuns) {
    qputenv("STANDIN_END", "wait");
    ModalAnswers answers;
    auto window = std::make_unique<MainWindow>();
    window->show();
    Button(*window, "PLAY")->click();
    QProcess* game = window->findChild<QProcess*>();
    ASSERT_NE(game, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([] { return QFileInfo::exists(Record("runs")); }, kWaitMs));
    const qint64 pid = game->processId();
    ASSERT_GT(pid, 0);
    window.reset();
    EXPECT_TRUE(QTest::qWaitFor([pid] { return kill(pid_t(pid), 0) != 0; }, kWaitMs));
    EXPECT_TRUE(answers.seen.isEmpty());
}

TEST_F(PlayTest, AGameThatCannotStart) {
    QFile(install::GameExe()).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    ModalAnswers answers;
    MainWindow window;
    window.show();
    Button(window, "PLAY")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.seen.isEmpty(); }, kWaitMs));
    EXPECT_EQ(answers.seen[0].title, "Play");
    EXPECT_EQ(answers.seen[0].text, "Could not start " + install::GameExe());
    // Shown again even though the failure came from inside the start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isVisible(); }, kWaitMs));
    QTest::qWait(50);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(Button(window, "PLAY")->isEnabled());
    EXPECT_FALSE(QFileInfo::exists(Record("runs")));

    // PLAY works again once the file can run.
    QFile(install::GameExe())
        .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Button(window, "PLAY")->click();
    EXPECT_FALSE(window.isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isVisible(); }, kWaitMs));
    EXPECT_EQ(StatusLine(window)->text(), "Welcome back.");
    EXPECT_EQ(answers.seen.size(), 1);
}

TEST_F(PlayTest, CloseOnPlayStartsTheGameOnItsOwnAndCloses) {
    QApplication::setQuitOnLastWindowClosed(false);
    ModalAnswers answers;
    MainWindow window;
    window.show();
    window.findChild<QCheckBox*>("close_on_play")->setChecked(true);
    Button(window, "PLAY")->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.findChild<QProcess*>(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([] { return QFileInfo::exists(Record("runs")); }, kWaitMs));
    EXPECT_EQ(ReadFile(Record("dir")), (Scratch().root() + "/game\n").toUtf8());
    EXPECT_EQ(ReadFile(Record("args")), "0\n");
    EXPECT_TRUE(answers.seen.isEmpty());

    // Not started: the window stays with the warning.
    QFile(install::GameExe()).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    MainWindow again;
    again.show();
    ASSERT_TRUE(again.findChild<QCheckBox*>("close_on_play")->isChecked());
    Button(again, "PLAY")->click();
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(answers.seen[0].title, "Play");
    EXPECT_EQ(answers.seen[0].text, "Could not start " + install::GameExe());
    EXPECT_TRUE(again.isVisible());
    QApplication::setQuitOnLastWindowClosed(true);
}

// PLAY pressed while Apply now is still syncing (inside the sync's event processing, before its
// dialog takes the input) is not lost: the game starts once the mods are applied.
TEST_F(PlayTest, PlayDuringApplyNowStartsTheGameAfterTheSync) {
    const QString assets = Scratch().root() + "/assets", mods = Scratch().root() + "/mods";
    ASSERT_TRUE(WriteFile(assets + "/default.xbe", "xbe"));
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(WriteFile(mods + QString("/alpha/dvddata/f%1.txt").arg(i), "alpha"));
        ASSERT_TRUE(WriteFile(assets + QString("/dvddata/f%1.txt").arg(i), "original"));
    }
    ini::Write("mods/enabled", QStringList{"alpha"});
    ini::Write("decensor/autoCheck", false);
    qputenv("STANDIN_EXIT", "0");
    ModalAnswers answers;
    MainWindow window;
    window.show();
    QString inside;
    bool started_inside = true;
    QTimer::singleShot(0, &window, [&] {
        Button(window, "PLAY")->click();
        inside = StatusLine(window)->text();
        started_inside = window.findChild<QProcess*>() != nullptr;
    });
    Button(window, "Apply now")->click();
    EXPECT_EQ(inside, "The game starts once the mods are applied.");
    EXPECT_FALSE(started_inside) << "the game started inside the sync";
    ASSERT_TRUE(QTest::qWaitFor([] { return QFileInfo::exists(Record("runs")); }, kWaitMs));
    EXPECT_EQ(ReadFile(assets + "/dvddata/f19.txt"), "alpha");
    EXPECT_EQ(ReadFile(Record("runs")), "run\n");
    EXPECT_TRUE(answers.seen.isEmpty());
}

// The game's files, the mods folder and the cache drive moved to another disc, each with a link
// left in its place: PLAY applies the enabled mod through the links, empties the cache drive the
// link leads to and starts the game; every link stays a link.
TEST_F(PlayTest, PlayAppliesAModThroughLinkedFolders) {
    install::MakePortable();  // as PLAY does: the cache drive is then beside the game
    const QString exe = install::GameExe();
    const QString assets = Scratch().root() + "/assets", mods = Scratch().root() + "/mods";
    const QString cache = paths::CacheDrive(exe);
    const QString disc = Scratch().path("1/other-disc");
    for (const auto& [link, real] : {std::pair{assets, disc + "/assets"},
                                     std::pair{mods, disc + "/mods"},
                                     std::pair{cache, disc + "/Z"}}) {
        ASSERT_TRUE(QDir().mkpath(real));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(link).path()));
        ASSERT_TRUE(QFile::link(real, link)) << link.toStdString();
    }
    ASSERT_TRUE(WriteFile(assets + "/default.xbe", "xbe"));
    ASSERT_TRUE(WriteFile(assets + "/dvddata/f.txt", "original"));
    ASSERT_TRUE(WriteFile(mods + "/alpha/dvddata/f.txt", "alpha"));
    ASSERT_TRUE(WriteFile(cache + "/old/sound.bin", "cached"));
    ini::Write("mods/enabled", QStringList{"alpha"});
    ini::Write("decensor/autoCheck", false);
    qputenv("STANDIN_EXIT", "0");
    ModalAnswers answers;
    MainWindow window;
    window.show();
    ASSERT_EQ(paths::FindAssets(exe), assets);
    Button(window, "PLAY")->click();
    ASSERT_TRUE(QTest::qWaitFor([] { return QFileInfo::exists(Record("runs")); }, kWaitMs))
        << StatusLine(window)->text().toStdString();
    EXPECT_TRUE(answers.seen.isEmpty()) << answers.seen[0].text.toStdString();
    EXPECT_EQ(ReadFile(disc + "/assets/dvddata/f.txt"), "alpha");
    EXPECT_TRUE(QDir(disc + "/Z").isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    for (const QString& link : {assets, mods, cache}) EXPECT_TRUE(QFileInfo(link).isSymLink());
}

// game/assets is a link to a disc that is not plugged in, and another assets folder lies one
// level up with a mod enabled for it: PLAY and Apply now say why, change nothing in that folder
// and start nothing; the Mods tab and the Launcher tab say the same.
TEST_F(PlayTest, ADanglingAssetsLinkChangesNothingAndSaysWhy) {
    const QString above = Scratch().root() + "/assets", mods = Scratch().root() + "/mods";
    ASSERT_TRUE(WriteFile(above + "/default.xbe", "xbe"));
    ASSERT_TRUE(WriteFile(above + "/dvddata/f.txt", "original"));
    ASSERT_TRUE(WriteFile(mods + "/alpha/dvddata/f.txt", "alpha"));
    const QString link = install::Assets(), gone = Scratch().path("unplugged/assets");
    ASSERT_TRUE(QFile::link(gone, link));
    ini::Write("mods/enabled", QStringList{"alpha"});
    ini::Write("decensor/autoCheck", false);
    qputenv("STANDIN_EXIT", "0");
    const QString message = "The game's files are not reachable: " + link + " leads to " + gone +
                            ", which does not exist.";
    ModalAnswers answers;
    MainWindow window;
    window.show();
    Button(window, "PLAY")->click();
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(answers.seen[0].title, "Play");
    EXPECT_EQ(answers.seen[0].text, message);
    EXPECT_EQ(StatusLine(window)->text(), "The game was not started: its files are not reachable.");
    Button(window, "Apply now")->click();
    ASSERT_EQ(answers.seen.size(), 2);
    EXPECT_EQ(answers.seen[1].title, "Mods");
    EXPECT_EQ(answers.seen[1].text, message);

    EXPECT_EQ(window.findChild<QProcess*>(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(Record("runs")));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(ReadFile(above + "/dvddata/f.txt"), "original");
    EXPECT_FALSE(QFileInfo::exists(above + "/.launcher-mods"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(Scratch().path("unplugged")));
    bool said = false;
    for (const QLabel* label : window.findChildren<QLabel*>())
        said = said || label->text().contains(message);
    EXPECT_TRUE(said) << "no line of the window says why";
}

TEST_F(PlayTest, AFailedSaveStopsPlay) {
    install::MakePortable();
    ModalAnswers answers;
    MainWindow window;
    window.show();
    // A folder where the file should be: this fails even for root.
    ASSERT_TRUE(QDir().mkpath(paths::SettingsFile(install::GameExe())));
    Button(window, "PLAY")->click();
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(answers.seen[0].title, "Settings");
    QTest::qWait(200);
    EXPECT_FALSE(QFileInfo::exists(Record("runs")));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(Button(window, "PLAY")->isEnabled());
    EXPECT_EQ(window.findChild<QProcess*>(), nullptr);
    // The box says why the file was not written; the status line that the game did not start.
    EXPECT_EQ(StatusLine(window)->text(),
              "The game was not started: the settings could not be saved.");
}

}  // namespace
