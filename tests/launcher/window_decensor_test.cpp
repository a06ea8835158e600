// The Mods tab's decensor box against the local HTTPS stand-in for GitHub (decensor_server.py):
// the box walked through each of its states by real checks and downloads, then the whole road
// on the sample title's files with a script standing in for the game: switch on, download,
// PLAY, switch off, PLAY; and PLAY when the mods cannot be applied or the cache not emptied.

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "launcher/mods/assets_lock.h"
#include "launcher/mods/decensor.h"
#include "launcher/settings/ini.h"
#include "launcher/settings/paths.h"
#include "launcher/setup/folders/install.h"
#include "tests/launcher/decensor_server.h"
#include "tests/launcher/deep_install.h"
#include "tests/launcher/mods_tab_kit.h"
#include "tests/launcher/startup_env.h"
#include "tests/launcher/window_test_kit.h"

namespace {

using deep_install::Scratch;
using decensor_server::Server;
using mods_tab::BoxState;
using mods_tab::ShowModsTab;
using window_test::Button;
using window_test::ModalAnswers;
using window_test::StatusLine;

constexpr int kWaitMs = 120000;  // a guard against hangs, not a measure of speed

QString Assets() { return Scratch().root() + "/assets"; }
QString Mods() { return Scratch().root() + "/mods"; }
QString Record(const QString& name) { return Scratch().path("record/" + name); }

// The progress bar as the window left it after one Progress report.
struct BarSeen {
    QString stage;
    qint64 done, total;
    bool visible;
    int maximum, value;
    QString format;
    bool play;  // PLAY enabled
};

class DecensorWindow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        server = new Server;
        server->Start();
    }
    static void TearDownTestSuite() {
        delete server;
        // Back to the proxy nobody listens on (startup_test_main.cpp).
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", 1));
    }
    void SetUp() override {
        ASSERT_FALSE(server->base.isEmpty());
        server->TrustIt();
        Scratch().Reset();
        window_test::PlaceStandIn(Record(""));
        ini::Write("decensor/autoCheck", false);
    }
    void TearDown() override { qunsetenv("STANDIN_LOOK"); }

    // A new window on the Mods tab, its decensor object asking the server; every Progress
    // report is recorded into bars after the window has handled it.
    Decensor* Open(std::unique_ptr<MainWindow>& window) {
        window = std::make_unique<MainWindow>();
        ShowModsTab(*window);
        auto* decensor = window->findChild<Decensor*>();
        decensor->feed_base = server->base;
        auto* bar = window->findChild<QProgressBar*>("decensor_progress");
        QPushButton* play = Button(*window, "PLAY");
        QObject::connect(decensor, &Decensor::Progress, window.get(),
                         [this, bar, play](const QString& stage, qint64 done, qint64 total) {
                             bars.append({stage, done, total, bar->isVisible(), bar->maximum(),
                                          bar->value(), bar->format(), play->isEnabled()});
                         });
        return decensor;
    }

    static Server* server;
    QList<BarSeen> bars;
};
Server* DecensorWindow::server = nullptr;

// Waits until spy holds count signals. The window turns its event loop while it lists the mods,
// so a signal may have come before the test starts waiting: the count is the state waited for.
bool Received(QSignalSpy& spy, qsizetype count) {
    return QTest::qWaitFor([&] { return spy.size() >= count; }, kWaitMs);
}

QCheckBox* Switch(MainWindow& window) { return window.findChild<QCheckBox*>("decensor_use"); }

TEST_F(DecensorWindow, TheBoxWalksItsStatesAgainstTheServer) {
    const QString ready = "Not downloaded yet.\nLatest release: v1 (2024-05-01, 123 MB) — ready to download.";
    const QString checking = "Not downloaded yet.\nChecking GitHub… | download +- Download | cancel - | check -";
    ModalAnswers answers;
    std::unique_ptr<MainWindow> window;
    Decensor* decensor = Open(window);
    QSignalSpy checked(decensor, &Decensor::Checked);
    QSignalSpy finished(decensor, &Decensor::Finished);
    EXPECT_EQ(BoxState(*window), "Not downloaded yet. | download +- Download | cancel - | check +");

    // A failed check installs nothing.
    decensor->feed_base = server->base + "/missing";
    Switch(*window)->setChecked(true);
    EXPECT_EQ(BoxState(*window), checking);
    ASSERT_TRUE(Received(checked, 1));
    const QString error = checked[0][1].toString();
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(BoxState(*window), "Not downloaded yet.\nCould not check for updates: " + error +
                                     " | download +- Download | cancel - | check +");
    EXPECT_FALSE(decensor->busy);
    EXPECT_TRUE(finished.isEmpty());
    Switch(*window)->setChecked(false);

    // The switch turned on while a check runs enables the mod and starts nothing more.
    server->Feed({Server::Asset("decensor.zip", server->base + "/half", {}, 123456789)});
    decensor->feed_base = server->base;
    checked.clear();
    const qsizetype asked = server->Paths().size();
    Button(*window, "Check for updates")->click();
    EXPECT_EQ(BoxState(*window), checking);
    Switch(*window)->setChecked(true);
    EXPECT_EQ(ini::Read("mods/enabled").toStringList(), QStringList{"decensor"});
    ASSERT_TRUE(Received(checked, 1));
    EXPECT_TRUE(checked[0][0].toBool());
    EXPECT_FALSE(decensor->busy);
    EXPECT_EQ(server->Paths().size(), asked + 1);  // the one check, no download
    EXPECT_EQ(BoxState(*window), ready + " | download ++ Download v1 | cancel - | check +");

    // 500,000 of 2,000,000 bytes: the server holds the rest back. The last of them goes once
    // the others are in the download file and the network's report interval (100 ms) is over.
    Button(*window, "Download v1")->click();
    const QString part = Mods() + "/.decensor-download.part";
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(part).size() == 499999; }, kWaitMs));
    QTest::qWait(300);
    ASSERT_TRUE(WriteFile(server->File("half-go"), ""));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bars.isEmpty() && bars.last().done == 500000; }, kWaitMs));
    const BarSeen half = bars.last();
    EXPECT_EQ(half.total, 2000000);
    EXPECT_TRUE(half.visible);
    EXPECT_EQ(half.maximum, 1000);
    EXPECT_EQ(half.value, 250);
    EXPECT_EQ(half.format, "Downloading Decensor v1…  %p%");
    EXPECT_FALSE(half.play);
    EXPECT_EQ(BoxState(*window), ready + " | download -- Download v1 | cancel + | check -");

    // Cancelled: the note, no box.
    window->findChild<QPushButton*>("decensor_cancel")->click();  // may end at once
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 1; }, kWaitMs));
    EXPECT_EQ(BoxState(*window),
              ready + "\nDownload cancelled. | download ++ Download v1 | cancel - | check +");
    EXPECT_TRUE(answers.seen.isEmpty());
    EXPECT_FALSE(window->findChild<QProgressBar*>("decensor_progress")->isVisible());
    EXPECT_TRUE(Button(*window, "PLAY")->isEnabled());
    EXPECT_FALSE(Decensor::Installed(Mods()));

    // A new window knows no release: the switch checks, then installs. Without a length from
    // the server or a size in the feed the download shows a busy bar.
    ini::Write("mods/enabled", QStringList{});
    server->Feed({Server::Asset("decensor.zip", server->base + "/nolength")});
    decensor = Open(window);
    QSignalSpy installed(decensor, &Decensor::Finished);
    bars.clear();
    Switch(*window)->setChecked(true);
    EXPECT_EQ(BoxState(*window), checking);
    ASSERT_TRUE(Received(installed, 1));
    EXPECT_EQ(installed[0][1].toString(), "Decensor v1 installed (2 files).");
    // Each report as the bar shows it (the network may give the length with its last one).
    int busy_downloading = 0;
    for (const BarSeen& bar : bars) {
        SCOPED_TRACE(bar.stage.toStdString() + " " + std::to_string(bar.done) + " of " +
                     std::to_string(bar.total));
        EXPECT_TRUE(bar.visible);
        if (bar.total > 0) {
            EXPECT_EQ(bar.maximum, 1000);
            EXPECT_EQ(bar.value, bar.done * 1000 / bar.total);
            EXPECT_EQ(bar.format, bar.stage + "  %p%");
        } else {
            EXPECT_EQ(bar.maximum, 0);  // a busy bar
            EXPECT_EQ(bar.format, bar.stage);
            busy_downloading += bar.stage == "Downloading Decensor v1…";
        }
    }
    EXPECT_GT(busy_downloading, 0);
    EXPECT_EQ(bars.last().stage, "Unpacking Decensor v1…");
    EXPECT_EQ(BoxState(*window),
              "Installed: version v1.\nLatest release: v1 — up to date.\nDecensor v1 installed "
              "(2 files). It is put in place when you press Play or Apply now. | download -- "
              "Update to v1 | cancel - | check +");

    // An update whose download fails: the note and a box.
    const QString differs =
        "The download is not the file GitHub lists (SHA-256 differs). Nothing was changed.";
    server->Feed({Server::Asset("decensor.zip", server->base + "/archive.zip",
                                "sha256:" + QString(64, '0'))},
                 "v2");
    QSignalSpy rechecked(decensor, &Decensor::Checked);
    Button(*window, "Check for updates")->click();
    ASSERT_TRUE(Received(rechecked, 1));
    EXPECT_EQ(BoxState(*window),
              "Installed: version v1.\nLatest release: v2 (2024-05-01, 0 MB) — update available. "
              "| download ++ Update to v2 | cancel - | check +");
    Button(*window, "Update to v2")->click();
    ASSERT_TRUE(Received(installed, 2));
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(answers.seen[0].title, "Decensor");
    EXPECT_EQ(answers.seen[0].text, differs);
    EXPECT_EQ(BoxState(*window), "Installed: version v1.\nLatest release: v2 (2024-05-01, 0 MB) — "
                                 "update available.\n" + differs +
                                     " | download ++ Update to v2 | cancel - | check +");
    EXPECT_EQ(Decensor::InstalledVersion(Mods()), "v1");

    // Installed, and a new window that knows no release.
    Open(window);
    EXPECT_EQ(BoxState(*window), "Installed: version v1. | download +- Download | cancel - | check +");
}

// The SHA-256 of every file below folder, by its path below base.
std::map<QString, QString> Digests(const QString& base, const QString& folder) {
    std::map<QString, QString> digests;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        digests[QDir(base).relativeFilePath(path)] =
            QCryptographicHash::hash(ReadFile(path), QCryptographicHash::Sha256).toHex();
    }
    return digests;
}

// What the stand-in game recorded: the digests of the files it saw below base.
std::map<QString, QString> Seen(const QString& base) {
    std::map<QString, QString> seen;
    for (const QByteArray& line : ReadFile(Record("look")).split('\n')) {
        if (line.isEmpty()) continue;
        const qsizetype gap = line.indexOf("  ");
        seen[QDir(base).relativeFilePath(QString::fromUtf8(line.mid(gap + 2)))] =
            QString::fromLatin1(line.left(gap));
    }
    return seen;
}

void CopyTree(const QString& from, const QString& to) {
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + "/" + QDir(from).relativeFilePath(path);
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(path, target);
    }
}

// PLAY, then the wait until the stand-in has run and the window is back.
void PlayAndWait(MainWindow& window) {
    QFile::remove(Record("runs"));
    Button(window, "PLAY")->click();
    ASSERT_TRUE(QTest::qWaitFor([] { return QFileInfo::exists(Record("runs")); }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isVisible(); }, kWaitMs));
}

TEST_F(DecensorWindow, TheSampleTitlePlaysWithTheModAndWithoutIt) {
    install::MakePortable();  // as PLAY does: the cache drive then lies in the install folder
    CopyTree(VARROW_SAMPLE_ASSETS, Assets());
    const std::map<QString, QString> originals = Digests(Assets(), Assets() + "/dvddata");
    ASSERT_EQ(originals.size(), 2u);
    const QString cache = paths::CacheDrive(install::GameExe());
    qputenv("STANDIN_LOOK", QFile::encodeName(Assets() + "/dvddata " + cache));

    // The release archive: other bytes for each of the title's dvddata files.
    QDir().mkpath(server->File("files"));
    QProcess python;
    python.start(VARROW_PYTHON3, {VARROW_SOURCE_DIR "/tests/launcher/decensor_game_archive.py",
                                  Assets(), server->File("files/game.zip")});
    ASSERT_TRUE(python.waitForFinished(kWaitMs));
    ASSERT_EQ(python.exitCode(), 0);
    std::map<QString, QString> replaced;
    const QJsonObject printed = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    for (auto it = printed.begin(); it != printed.end(); ++it) replaced[it.key()] = it->toString();
    ASSERT_EQ(replaced.size(), originals.size());

    ModalAnswers answers;
    std::unique_ptr<MainWindow> window;
    Decensor* decensor = Open(window);
    QSignalSpy finished(decensor, &Decensor::Finished);
    QPushButton* play = Button(*window, "PLAY");

    // While a download runs PLAY is off, and refuses when asked all the same.
    server->Feed({Server::Asset("decensor.zip", server->base + "/trickle")});
    Switch(*window)->setChecked(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bars.isEmpty(); }, kWaitMs));
    EXPECT_FALSE(play->isEnabled());
    window->Play();
    EXPECT_EQ(StatusLine(*window)->text(), "Wait for the decensor download to finish.");
    EXPECT_TRUE(window->isVisible());
    window->findChild<QPushButton*>("decensor_cancel")->click();  // may end at once
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 1; }, kWaitMs));
    EXPECT_FALSE(QFileInfo::exists(Record("runs")));

    // The release of the title's files, downloaded and played.
    server->Feed({Server::Asset("decensor.zip", server->base + "/files/game.zip")});
    QSignalSpy checked(decensor, &Decensor::Checked);
    Button(*window, "Check for updates")->click();
    ASSERT_TRUE(Received(checked, 1));
    Button(*window, "Download v1")->click();
    ASSERT_TRUE(Received(finished, 2));
    ASSERT_TRUE(finished.last()[0].toBool()) << finished.last()[1].toString().toStdString();
    ASSERT_TRUE(WriteFile(cache + "/sound/stale.bin", "old sound"));
    PlayAndWait(*window);
    EXPECT_EQ(Seen(Assets()), replaced);  // and nothing from the cache drive
    EXPECT_TRUE(answers.seen.isEmpty());

    // Switched off: the originals, byte for byte.
    Switch(*window)->setChecked(false);
    PlayAndWait(*window);
    EXPECT_EQ(Seen(Assets()), originals);
    EXPECT_EQ(Digests(Assets(), Assets() + "/dvddata"), originals);
    EXPECT_TRUE(answers.seen.isEmpty());
}

// One enabled mod, alpha, over a subtitle file of the game's.
void EnableAlpha() {
    ASSERT_TRUE(WriteFile(Assets() + "/dvddata/subtitles/english.txt", "original"));
    ASSERT_TRUE(WriteFile(Mods() + "/alpha/dvddata/subtitles/english.txt", "alpha"));
    ini::Write("mods/enabled", QStringList{"alpha"});
}

TEST_F(DecensorWindow, ModsThatCannotBeAppliedStopPlay) {
    EnableAlpha();
    ModalAnswers answers;
    MainWindow window;
    window.show();
    Button(window, "PLAY")->click();
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(answers.seen[0].title, "Mods");
    EXPECT_EQ(answers.seen[0].text, "Mods need the game's extracted files in " + Assets() +
                                        " (default.xbe with its folders), not only a disc image.");
    QTest::qWait(200);
    EXPECT_FALSE(QFileInfo::exists(Record("runs")));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(Button(window, "PLAY")->isEnabled());
}

// A cache drive holding a mount point, which cannot be removed, and a file that can. The mount
// lives in a mount namespace of this thread's own, which the rest of the machine never sees.
// Empty when it is in place, else why it cannot be made here.
std::string MountInCache(const QString& cache) {
    if (unshare(CLONE_NEWNS) != 0) return std::string("no private mount namespace here: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts cannot be made private: ") + std::strerror(errno);
    const QByteArray busy = QFile::encodeName(cache + "/busy");
    if (!QDir().mkpath(cache + "/busy")) return "no cache drive";
    if (mount("tmpfs", busy.constData(), "tmpfs", 0, "size=1m") != 0)
        return std::string("no tmpfs mount here: ") + std::strerror(errno);
    if (!WriteFile(cache + "/busy/old.bin", "old sound") || !WriteFile(cache + "/old.bin", "old sound"))
        return "the cache drive cannot be written";
    return {};
}

void UnmountCache(const QString& cache) {
    umount2(QFile::encodeName(cache + "/busy").constData(), MNT_DETACH);
}

TEST_F(DecensorWindow, ACacheThatCannotBeEmptiedWarnsAndTheGameStarts) {
    install::MakePortable();  // as PLAY does: the cache drive then lies in the install folder
    const QString cache = paths::CacheDrive(install::GameExe());
    if (const std::string why = MountInCache(cache); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(WriteFile(Assets() + "/default.xbe", "xbe"));
    EnableAlpha();

    ModalAnswers answers;
    MainWindow window;
    window.show();
    PlayAndWait(window);
    UnmountCache(cache);
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(answers.seen[0].title, "Mods");
    // The warning gives the reason: the entry that stayed and why.
    const QString head =
        "The game's cache (" + cache + ") could not be emptied: old sounds may play until it is.\n";
    EXPECT_TRUE(answers.seen[0].text.startsWith(head)) << answers.seen[0].text.toStdString();
    EXPECT_TRUE(answers.seen[0].text.mid(head.size()).contains(cache + "/busy"))
        << answers.seen[0].text.toStdString();
    EXPECT_EQ(ReadFile(Assets() + "/dvddata/subtitles/english.txt"), "alpha");
    EXPECT_FALSE(QFileInfo::exists(cache + "/old.bin"));  // what could go, went
    EXPECT_EQ(StatusLine(window)->text(), "Welcome back.");
}

// "Apply now" tells what became of the cache: after the warning, the status line does not say
// it was cleared.
TEST_F(DecensorWindow, ApplyNowSaysWhenTheCacheWasNotEmptied) {
    install::MakePortable();
    const QString cache = paths::CacheDrive(install::GameExe());
    if (const std::string why = MountInCache(cache); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(WriteFile(Assets() + "/default.xbe", "xbe"));
    EnableAlpha();

    ModalAnswers answers;
    MainWindow window;
    ShowModsTab(window);
    Button(window, "Apply now")->click();
    const bool still_mounted = QFileInfo(cache + "/busy").isDir();
    UnmountCache(cache);
    ASSERT_TRUE(still_mounted);  // the fault was in place while the mods were applied
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(answers.seen[0].title, "Mods");
    EXPECT_EQ(StatusLine(window)->text(),
              "Mods applied: 1 file(s) replaced, 0 restored. The game's cache could not be "
              "emptied.");
    EXPECT_EQ(ReadFile(Assets() + "/dvddata/subtitles/english.txt"), "alpha");

    // With the cache drive removable again, the next change says it was cleared.
    ini::Write("mods/enabled", QStringList{});
    Button(window, "Apply now")->click();
    EXPECT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(StatusLine(window)->text(),
              "Mods applied: 0 file(s) replaced, 1 restored. Game cache cleared.");
}

// The update's swap waits while another flow holds the game's files (here the test holds their
// lock, as a sync of another launcher would): the box says why, its Cancel ends the install
// with nothing changed and no warning box, and closing the window ends it the same way.
TEST_F(DecensorWindow, TheSwapsWaitForTheGamesFilesEndsByCancelOrByClosingTheWindow) {
    ASSERT_TRUE(WriteFile(Assets() + "/default.xbe", "xbe"));
    ASSERT_TRUE(WriteFile(Mods() + "/decensor/dvddata/old.bin", "the old release"));
    ASSERT_TRUE(WriteFile(Mods() + "/decensor/version.json", R"({"version":"v0"})"));
    server->Feed({Server::Asset("decensor.zip", server->base + "/archive.zip",
                                "sha256:" + server->digest)});
    bool busy = false;
    QString error;
    const mods::HeldAssets other = mods::HeldAssets::TryTake(Assets(), &busy, &error);
    ASSERT_TRUE(other.held()) << error.toStdString();
    const QString waiting = "Another launcher is changing the game's files in " + Assets() +
                            ". Waiting for it to finish…";
    for (const bool close_window : {false, true}) {
        SCOPED_TRACE(close_window ? "the window closed" : "its Cancel");
        ModalAnswers answers;
        std::unique_ptr<MainWindow> window;
        Decensor* decensor = Open(window);
        QSignalSpy checked(decensor, &Decensor::Checked);
        QSignalSpy finished(decensor, &Decensor::Finished);
        Button(*window, "Check for updates")->click();
        ASSERT_TRUE(checked.wait(kWaitMs));
        bars.clear();
        Button(*window, "Update to v1")->click();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !finished.isEmpty() || (!bars.isEmpty() && bars.last().stage == waiting); },
            kWaitMs));
        ASSERT_TRUE(finished.isEmpty()) << finished[0][1].toString().toStdString();
        EXPECT_TRUE(window->findChild<QPushButton*>("decensor_cancel")->isVisible());
        if (close_window)
            window->close();
        else
            window->findChild<QPushButton*>("decensor_cancel")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, kWaitMs));
        EXPECT_FALSE(finished[0][0].toBool());
        EXPECT_EQ(finished[0][1].toString().toStdString(), "Install cancelled. Nothing was changed.");
        EXPECT_TRUE(answers.seen.isEmpty()) << answers.seen.value(0).text.toStdString();
        EXPECT_FALSE(decensor->busy || decensor->downloading);
        EXPECT_EQ(Decensor::InstalledVersion(Mods()), "v0");
        EXPECT_EQ(decensor_server::Read(Mods() + "/decensor/dvddata/old.bin"), "the old release");
        EXPECT_EQ(QDir(Mods()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"decensor"});
    }
}

}  // namespace
