// PLAY with the real game program built from the sample title, on the test X server: the
// Graphics tab's window settings reach it, the launcher comes back when it ends, and its ways
// of ending show as the status line says. The launcher itself runs on the offscreen platform.

#include <QComboBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

#include "launcher/setup/folders/install.h"
#include "tests/kit/child_signal.h"
#include "tests/launcher/deep_install.h"
#include "tests/launcher/game_window_kit.h"
#include "tests/launcher/startup_env.h"
#include "tests/launcher/window_test_kit.h"

namespace {

using deep_install::Scratch;
using game_window::GamePid;
using game_window::Log;
using game_window::WaitForGameWindow;
using window_test::Button;
using window_test::ModalAnswers;
using window_test::StatusLine;

constexpr int kWaitMs = 180000;  // a guard against hangs: the game is built with sanitizers

// The game program and the sample's loose files in the install folder.
void PlaceGame() {
    Scratch().Reset();
    ASSERT_TRUE(QDir().mkpath(install::GameDir()));
    if (::link(VARROW_GAME, QFile::encodeName(install::GameExe()).constData()) != 0) {
        ASSERT_TRUE(QFile::copy(VARROW_GAME, install::GameExe()));
    }
    ASSERT_EQ(QProcess::execute("cp", {"-r", VARROW_SAMPLE_ASSETS, install::GameDir() + "/assets"}),
              0);
}

int Field(const QString& info, const QString& name) {
    const QRegularExpression pattern(name + ":\\s+(\\d+)");
    const QRegularExpressionMatch match = pattern.match(info);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

class RealGame : public testing::Test {
protected:
    void SetUp() override {
        // ctest runs this on an X server of its own; run by hand without one it cannot pass.
        ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty())
            << "needs an X server: run it through ctest, which starts one";
        PlaceGame();
    }
};

TEST_F(RealGame, PlaysInTheChosenWindowAndComesBack) {
    // A game that fails to start shows a message box, and SDL's box runs in a process of its own
    // that a kill of the game leaves behind, waiting for a click: the stand-in records it instead.
    ScopedEnv shim("LD_PRELOAD", QByteArray(VARROW_MSGBOX_SHIM));
    ModalAnswers answers;
    MainWindow window;
    window.show();
    auto* mode = window.findChild<QComboBox*>("display_mode");
    mode->setCurrentIndex(mode->findData("windowed"));
    auto* size = window.findChild<QComboBox*>("width");
    const int index = size->findData(QSize(1280, 720));
    ASSERT_GE(index, 0);
    size->setCurrentIndex(index);

    Button(window, "PLAY")->click();
    ASSERT_NE(GamePid(window), 0);
    QString info;
    ASSERT_TRUE(WaitForGameWindow(window, kWaitMs, &info));
    EXPECT_EQ(Field(info, "Width"), 1280) << info.toStdString();
    EXPECT_EQ(Field(info, "Height"), 720) << info.toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return Log().contains("DbgPrint: sample: main thread ends with status 0\n"); },
        kWaitMs))
        << Log().toStdString();
    EXPECT_FALSE(window.isVisible());
    // The sample's sound thread opens the output: on SDL's dummy driver, which the game inherits
    // through the launcher, so that no test plays through the machine's speakers.
    ASSERT_TRUE(QTest::qWaitFor([] { return Log().contains("] audio: SDL "); }, kWaitMs))
        << Log().toStdString();
    EXPECT_TRUE(Log().contains("] audio: SDL dummy\n")) << Log().toStdString();

    ASSERT_EQ(child_signal::Send(pid_t(GamePid(window)), SIGTERM), "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isVisible(); }, kWaitMs));
    EXPECT_EQ(StatusLine(window)->text(), "Welcome back.") << Log().toStdString();
    EXPECT_TRUE(Button(window, "PLAY")->isEnabled());
    EXPECT_TRUE(Log().contains("Exit (0)"));
    // The settings were saved before the start and read again after it.
    EXPECT_EQ(mode->currentData().toString(), "windowed");
    EXPECT_EQ(size->currentData().toSize(), QSize(1280, 720));

    // Killed: the unexpected-close status with the signal as QProcess reports it.
    Button(window, "PLAY")->click();
    ASSERT_TRUE(WaitForGameWindow(window, kWaitMs));
    ASSERT_EQ(child_signal::Send(pid_t(GamePid(window)), SIGKILL), "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isVisible(); }, kWaitMs));
    EXPECT_EQ(StatusLine(window)->text(),
              QString("The game closed unexpectedly (code %1). Its logs are in the game's log "
                      "folder.")
                  .arg(SIGKILL));
    EXPECT_TRUE(answers.seen.isEmpty());
}

TEST_F(RealGame, AGameThatCannotOpenItsWindowShowsItsCode) {
    const QString boxes = Scratch().path("boxes.txt");
    ScopedEnv driver("SDL_VIDEO_DRIVER", QByteArray("bogus"));
    ScopedEnv shim("LD_PRELOAD", QByteArray(VARROW_MSGBOX_SHIM));
    ScopedEnv record("VARROW_TEST_MSGBOX_LOG", QFile::encodeName(boxes));
    ModalAnswers answers;
    MainWindow window;
    window.show();
    Button(window, "PLAY")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isVisible(); }, kWaitMs));
    EXPECT_EQ(StatusLine(window)->text(),
              "The game closed unexpectedly (code 1). Its logs are in the game's log folder.")
        << Log().toStdString();
    // The game told the user itself, through the message box the stand-in recorded.
    EXPECT_TRUE(ReadFile(boxes).startsWith("simple\t16\tBracken Port\tThe game window could not "
                                           "open ("));
    EXPECT_TRUE(answers.seen.isEmpty());
}

}  // namespace
