// Apply now and PLAY while another launcher holds the game's files (mods_sync_tool --hold in a
// process of its own, as a sync of another launcher stopped midway): the wait says why nothing
// moves and offers a Cancel; its Cancel, closing its box, Escape and closing the window each end
// it with nothing changed, and the next Apply now once the other has let go applies the mods.

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "launcher/mods/decensor.h"
#include "launcher/settings/ini.h"
#include "tests/launcher/deep_install.h"
#include "tests/launcher/startup_env.h"
#include "tests/launcher/window_test_kit.h"

namespace {

using deep_install::Scratch;
using window_test::Button;
using window_test::StatusLine;

QString Assets() { return Scratch().root() + "/assets"; }
QString Mods() { return Scratch().root() + "/mods"; }
QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Another launcher holding the assets folder's lock until it lets go.
class OtherLauncher {
public:
    explicit OtherLauncher(const QString& assets) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(VARROW_MODS_SYNC_TOOL, {"--hold", assets});
        while (process_.state() != QProcess::NotRunning && !process_.canReadLine())
            process_.waitForReadyRead(-1);
        answer_ = process_.readLine().trimmed();
    }
    ~OtherLauncher() { LetGo(); }
    bool Holds() const { return answer_ == R"({"held":true})" && process_.state() == QProcess::Running; }
    const QByteArray& answer() const { return answer_; }
    void LetGo() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.closeWriteChannel();
        process_.waitForFinished(-1);
    }

private:
    QProcess process_;
    QByteArray answer_;
};

// Once the window shows its wait for the other launcher, records what the box says and which
// button it offers, and runs act on it. A box without a button can only wait: the other then
// lets go, so that the click returns and the test says what it saw.
void WhenWaiting(MainWindow& window, OtherLauncher& other, QString* seen,
                 const std::function<void(QProgressDialog&)>& act) {
    auto* look = new QTimer(&window);
    look->setInterval(10);
    QObject::connect(look, &QTimer::timeout, look, [&window, &other, seen, act, look] {
        for (QProgressDialog* dialog : window.findChildren<QProgressDialog*>()) {
            if (!dialog->isVisible() || !dialog->labelText().startsWith("Another launcher")) continue;
            look->stop();
            look->deleteLater();
            QPushButton* button = dialog->findChild<QPushButton*>();
            *seen = dialog->labelText() + " | " + (button ? button->text() : QString("no button"));
            if (button)
                act(*dialog);
            else
                other.LetGo();
            return;
        }
    });
    look->start();
}

void PrepareGameAndAlpha() {
    Scratch().Reset();
    window_test::MakeGame(false);
    ini::Write("decensor/autoCheck", false);
    ASSERT_TRUE(WriteFile(Assets() + "/default.xbe", "xbe"));
    ASSERT_TRUE(WriteFile(Assets() + "/dvddata/common.txt", "original"));
    ASSERT_TRUE(WriteFile(Mods() + "/alpha/dvddata/common.txt", "alpha"));
    ini::Write("mods/enabled", QStringList{"alpha"});
}

TEST(ModsWait, EachWayOutOfAWaitForAnotherLauncherChangesNothing) {
    struct Way {
        const char* button;  // what starts the sync
        const char* how;
        std::function<void(MainWindow&, QProgressDialog&)> leave;
    };
    const auto cancel = [](MainWindow&, QProgressDialog& box) {
        box.findChild<QPushButton*>()->click();
    };
    const auto close_box = [](MainWindow&, QProgressDialog& box) { box.close(); };
    const auto escape = [](MainWindow&, QProgressDialog& box) {
        QTest::keyClick(&box, Qt::Key_Escape);
    };
    const auto close_window = [](MainWindow& window, QProgressDialog&) { window.close(); };
    const std::vector<Way> ways = {
        {"Apply now", "its Cancel", cancel},
        {"Apply now", "its box closed", close_box},
        {"Apply now", "Escape", escape},
        {"Apply now", "the window closed", close_window},
        {"PLAY", "its Cancel", cancel},
        {"PLAY", "its box closed", close_box},
        {"PLAY", "Escape", escape},
        {"PLAY", "the window closed", close_window},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(std::string(way.button) + ", left by " + way.how);
        ASSERT_NO_FATAL_FAILURE(PrepareGameAndAlpha());
        MainWindow window;
        window.show();
        window_test::ModalAnswers answers;
        OtherLauncher other(Assets());
        ASSERT_TRUE(other.Holds()) << other.answer().toStdString();
        QString seen;
        WhenWaiting(window, other, &seen,
                    [&](QProgressDialog& box) { way.leave(window, box); });
        Button(window, way.button)->click();

        EXPECT_EQ(seen.toStdString(), ("Another launcher is changing the game's files in " +
                                       Assets() + ". Waiting for it to finish… | Cancel")
                                          .toStdString());
        EXPECT_EQ(StatusLine(window)->text().toStdString(),
                  ("Stopped waiting for the other launcher to finish with " + Assets() +
                   ". Nothing was changed.")
                      .toStdString());
        EXPECT_EQ(Read(Assets() + "/dvddata/common.txt"), "original");
        EXPECT_FALSE(QFileInfo::exists(Assets() + "/.launcher-mods"));
        EXPECT_TRUE(answers.seen.isEmpty()) << answers.seen.value(0).text.toStdString();
        EXPECT_EQ(window.findChild<QProcess*>(), nullptr) << "the game was started";
        EXPECT_TRUE(other.Holds()) << "the wait ended because the other launcher let go";
        // Nothing of the wait is left behind: once the other lets go, Apply now applies.
        other.LetGo();
        Button(window, "Apply now")->click();
        EXPECT_EQ(Read(Assets() + "/dvddata/common.txt"), "alpha");
    }
}

// The decensor install's wait ended by its Cancel is the user's choice: the note says so and no
// box opens.
TEST(ModsWait, ACancelledDecensorWaitShowsNoBox) {
    ASSERT_NO_FATAL_FAILURE(PrepareGameAndAlpha());
    MainWindow window;
    window_test::ModalAnswers answers;
    auto* decensor = window.findChild<Decensor*>();
    Q_EMIT decensor->Finished(false, "Install cancelled. Nothing was changed.");
    EXPECT_TRUE(answers.seen.isEmpty());
    EXPECT_TRUE(window.findChild<QLabel*>("decensor_status")
                    ->text()
                    .endsWith("\nInstall cancelled. Nothing was changed."));
}

}  // namespace
