// The launcher's main window: the row builders and their bindings through the real settings
// store, loading and saving settings.toml, "Restore defaults…", start-up and the banner.

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFormLayout>
#include <QJsonArray>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "launcher/settings/paths.h"
#include "launcher/setup/folders/install.h"
#include "launcher/setup/page/setuppage.h"
#include "launcher/window/banner.h"
#include "launcher/window/window_rows.h"
#include "tests/launcher/startup_env.h"
#include "tests/launcher/window_test_kit.h"

namespace {

using window_test::Button;
using window_test::ModalAnswers;
using window_test::StatusLine;
using window_test::Tree;

constexpr int kWaitMs = 120000;  // a guard against hangs, not a measure of speed

QString SettingsFile() { return paths::SettingsFile(install::GameExe()); }

// While it lives, this thread (the one that reads and writes settings.toml) is held to the
// permission bits as an ordinary user is: for root it lowers the two capabilities that pass
// over them. Capabilities are per thread; the permitted set keeps them, so they come back.
class PermissionBitsApply {
public:
    PermissionBitsApply() {
        if (Get(saved_)) {
            __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
                lowered[cap / 32].effective &= ~(1u << (cap % 32));
            changed_ = Set(lowered);
        }
    }
    ~PermissionBitsApply() {
        if (changed_) Set(saved_);
    }
    PermissionBitsApply(const PermissionBitsApply&) = delete;
    PermissionBitsApply& operator=(const PermissionBitsApply&) = delete;

private:
    static bool Get(__user_cap_data_struct* data) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return syscall(SYS_capget, &header, data) == 0;
    }
    static bool Set(__user_cap_data_struct* data) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return syscall(SYS_capset, &header, data) == 0;
    }

    __user_cap_data_struct saved_[2] = {};
    bool changed_ = false;
};

// Whether this thread cannot open path for reading: the permission bits stopped it.
bool ReadingIsRefused(const QString& path) {
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd < 0 && errno == EACCES;
}

bool SetupShown(MainWindow& window) { return window.findChild<SetupPage*>()->isVisible(); }

// Every kind of row the tab builders make, on a page of its own in the window.
struct TestRows {
    explicit TestRows(MainWindow& window) {
        auto* layout = new QVBoxLayout(&page);
        layout->addWidget(rows::Group("Test", &form));
        flag_zero = window.Check(form, "zero", "flag_zero", true, "");
        flag_five = window.Check(form, "five", "flag_five", false, "");
        flag_text = window.Check(form, "text", "flag_text", true, "");
        const int before_hinted = form->rowCount();
        flag_hinted = window.Check(form, "hinted", "group.flag_hinted", true, "A note under it.");
        hinted_rows = form->rowCount() - before_hinted;
        const int before_plain = form->rowCount();
        window.Check(form, "plain", "flag_plain", false, "");
        plain_rows = form->rowCount() - before_plain;
        for (const char* key :
             {"int_whole", "int_half", "int_true", "int_text", "int_table", "int_missing"}) {
            ints.append(window.Percent(form, key, key, -100, 100, 7, ""));
        }
        high = window.Percent(form, "high", "high", 25, 400, 100, " %");
        low = window.Percent(form, "low", "low", 25, 400, 100, " %");
        rate = window.IntChoice(form, "rate", "rate", {30, 60, 120, 180, 240},
                                {"30", "60", "120", "180", "240"}, 60);
        sampling = window.IntChoice(form, "sampling", "sampling", {1, 2, 4, 8},
                                    {"Off", "2x", "4x", "8x"}, 3);
        device = StringRow(window, "device", "", {{"Automatic", ""}, {"Speaker", "spk"}}, "auto");
        auto_empty =
            StringRow(window, "auto_empty", "spk", {{"Automatic", ""}, {"Speaker", "spk"}}, "auto");
        plain_empty = StringRow(window, "plain_empty", "x", {{"X", "x"}, {"Y", "y"}}, "");
    }

    QComboBox* StringRow(MainWindow& window, const QString& key, const QString& fallback_value,
                         const QList<std::pair<QString, QString>>& items, const QString& fallback) {
        auto* box = new QComboBox;
        for (const auto& [text, data] : items) box->addItem(text, data);
        form->addRow(key, box);
        window.AddBind(rows::StringChoice(box, key, fallback_value, fallback));
        return box;
    }

    QWidget page;
    QFormLayout* form = nullptr;
    QCheckBox *flag_zero, *flag_five, *flag_text, *flag_hinted;
    int hinted_rows = 0, plain_rows = 0;
    QList<QSpinBox*> ints;
    QSpinBox *high, *low;
    QComboBox *rate, *sampling, *device, *auto_empty, *plain_empty;
};

const QByteArray kStored = R"(# written by hand
flag_zero = 0
flag_five = 5
flag_text = "yes"
int_whole = 2.0
int_half = 2.5
int_true = true
int_text = "2"
int_table = { a = 2 }
high = 1000
low = 10
rate = 144
sampling = 5
device = "Old Device"
auto_empty = ""
plain_empty = ""
unbound = 12345
unbound_text = "kept"
[group]
flag_hinted = false
other = [1, 2, 3]
[elsewhere.deeper]
ratio = 0.25
)";

// What tomllib must read after the stored file went through the rows and back.
QJsonObject SavedBack() {
    return window_test::TabDefaults(QJsonObject{
        {"flag_zero", false},
        {"flag_five", true},
        {"flag_text", true},
        {"flag_plain", false},
        {"int_whole", 2},
        {"int_half", 7},
        {"int_true", 1},
        {"int_text", 7},
        {"int_table", 7},
        {"int_missing", 7},
        {"high", 400},
        {"low", 25},
        {"rate", 60},
        {"sampling", 1},
        {"device", "Old Device"},
        {"auto_empty", ""},
        {"plain_empty", ""},
        {"unbound", 12345},
        {"unbound_text", "kept"},
        {"group", QJsonObject{{"flag_hinted", false}, {"other", QJsonArray{1, 2, 3}}}},
        {"elsewhere", QJsonObject{{"deeper", QJsonObject{{"ratio", 0.25}}}}},
    });
}

class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        Tree().Reset();
        QDir(Tree().path("config")).removeRecursively();
    }
};

TEST_F(WindowTest, RowsCoerceStoredValuesAndSaveThemBack) {
    window_test::MakeGame();
    ModalAnswers answers;
    MainWindow window;
    TestRows rows(window);
    ASSERT_TRUE(WriteFile(SettingsFile(), kStored));
    window.LoadAll();
    EXPECT_TRUE(answers.seen.isEmpty());

    EXPECT_EQ(rows.hinted_rows, 2);
    EXPECT_EQ(rows.plain_rows, 1);
    struct Flag {
        QCheckBox* box;
        bool checked;
    };
    for (const Flag& f : {Flag{rows.flag_zero, false}, Flag{rows.flag_five, true},
                          Flag{rows.flag_text, true}, Flag{rows.flag_hinted, false}}) {
        EXPECT_EQ(f.box->isChecked(), f.checked) << f.box->text().toStdString();
    }
    const int ints[] = {2, 7, 1, 7, 7, 7};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rows.ints[i]->value(), ints[i]) << i;
    EXPECT_EQ(rows.high->value(), 400);
    EXPECT_EQ(rows.low->value(), 25);
    EXPECT_EQ(rows.rate->currentText(), "60");
    EXPECT_EQ(rows.sampling->currentText(), "Off");
    EXPECT_EQ(rows.device->currentText(), "Old Device");
    EXPECT_EQ(rows.device->count(), 3);
    EXPECT_EQ(rows.auto_empty->currentIndex(), 0);
    EXPECT_EQ(rows.auto_empty->count(), 2);
    EXPECT_EQ(rows.plain_empty->currentIndex(), 2);  // an empty item of its own
    EXPECT_EQ(rows.plain_empty->currentText(), "");

    ASSERT_TRUE(window.SaveAll());
    EXPECT_EQ(window_test::TomllibDiffers(SettingsFile(), SavedBack()), "");

    // A second load finds the items the first one added.
    window.LoadAll();
    EXPECT_EQ(rows.device->count(), 3);
    EXPECT_EQ(rows.plain_empty->count(), 3);
    EXPECT_EQ(rows.device->currentText(), "Old Device");
}

TEST_F(WindowTest, SliderAndSpinBoxMoveTogether) {
    window_test::MakeGame();
    MainWindow window;
    TestRows rows(window);
    auto* slider = rows.high->parentWidget()->findChild<QSlider*>();
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->minimum(), 25);
    EXPECT_EQ(slider->maximum(), 400);
    slider->setValue(300);
    EXPECT_EQ(rows.high->value(), 300);
    rows.high->setValue(125);
    EXPECT_EQ(slider->value(), 125);
    EXPECT_EQ(rows.high->suffix(), " %");
}

TEST_F(WindowTest, RestoreDefaultsChangesTheControlsButNotTheFile) {
    window_test::MakeGame();
    ModalAnswers answers;
    MainWindow window;
    TestRows rows(window);
    ASSERT_TRUE(WriteFile(SettingsFile(), kStored));
    window.LoadAll();
    const QString status_before = StatusLine(window)->text();

    answers.Queue(QMessageBox::No);
    Button(window, "Restore defaults…")->click();
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(answers.seen[0].title, "Restore defaults");
    EXPECT_EQ(answers.seen[0].text,
              "Reset every graphics, enhancement, audio and multiplayer setting to its default? "
              "Controls are kept.");
    EXPECT_TRUE(rows.flag_five->isChecked());
    EXPECT_EQ(rows.high->value(), 400);
    EXPECT_EQ(rows.device->currentText(), "Old Device");
    EXPECT_EQ(StatusLine(window)->text(), status_before);

    answers.Queue(QMessageBox::Yes);
    Button(window, "Restore defaults…")->click();
    ASSERT_EQ(answers.seen.size(), 2);
    EXPECT_FALSE(rows.flag_five->isChecked());
    EXPECT_TRUE(rows.flag_zero->isChecked());
    EXPECT_EQ(rows.high->value(), 100);
    EXPECT_EQ(rows.ints[0]->value(), 7);
    EXPECT_EQ(rows.rate->currentText(), "60");
    EXPECT_EQ(rows.sampling->currentText(), "Off");
    // The extra item stays in the list; the default is selected.
    EXPECT_EQ(rows.device->count(), 3);
    EXPECT_EQ(rows.device->currentIndex(), 0);
    EXPECT_EQ(rows.auto_empty->currentText(), "Speaker");
    EXPECT_EQ(StatusLine(window)->text(),
              "Defaults restored. They are saved when you press Save or Play.");
    EXPECT_EQ(ReadFile(SettingsFile()), kStored);

    // Save stores the defaults and keeps the keys no row binds.
    Button(window, "Save")->click();
    EXPECT_EQ(StatusLine(window)->text(), "Saved to " + SettingsFile());
    QJsonObject expected = SavedBack();
    for (const char* key : {"flag_zero", "flag_text"}) expected[key] = true;
    expected["flag_five"] = false;
    for (const char* key : {"int_whole", "int_true"}) expected[key] = 7;
    expected["high"] = 100;
    expected["low"] = 100;
    expected["device"] = "";
    expected["auto_empty"] = "spk";
    expected["plain_empty"] = "x";
    QJsonObject group = expected["group"].toObject();
    group["flag_hinted"] = true;
    expected["group"] = group;
    EXPECT_EQ(window_test::TomllibDiffers(SettingsFile(), expected), "");
}

TEST_F(WindowTest, AnUnreadableFileShowsDefaultsAndIsReplacedOnSave) {
    window_test::MakeGame();
    install::MakePortable();
    ASSERT_TRUE(WriteFile(SettingsFile(), "flag_five = true\nbroken = [\n"));
    ModalAnswers answers;
    MainWindow window;
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(answers.seen[0].title, "Settings");
    const QString prefix = "settings.toml could not be read (";
    const QString suffix = "). Defaults are shown; saving replaces it.";
    EXPECT_TRUE(answers.seen[0].text.startsWith(prefix)) << answers.seen[0].text.toStdString();
    EXPECT_TRUE(answers.seen[0].text.endsWith(suffix));
    EXPECT_GT(answers.seen[0].text.size(), prefix.size() + suffix.size());  // the parser's words

    TestRows rows(window);
    ASSERT_TRUE(WriteFile(SettingsFile(), "flag_five = true\nbroken = [\n"));
    window.LoadAll();
    ASSERT_EQ(answers.seen.size(), 2);
    EXPECT_FALSE(rows.flag_five->isChecked());
    EXPECT_EQ(rows.high->value(), 100);
    ASSERT_TRUE(window.SaveAll());
    const QJsonObject defaults = window_test::TabDefaults({
        {"flag_zero", true},
        {"flag_five", false},
        {"flag_text", true},
        {"flag_plain", false},
        {"int_whole", 7},
        {"int_half", 7},
        {"int_true", 7},
        {"int_text", 7},
        {"int_table", 7},
        {"int_missing", 7},
        {"high", 100},
        {"low", 100},
        {"rate", 60},
        {"sampling", 1},
        {"device", ""},
        {"auto_empty", "spk"},
        {"plain_empty", "x"},
        {"group", QJsonObject{{"flag_hinted", true}}},
    });
    EXPECT_EQ(window_test::TomllibDiffers(SettingsFile(), defaults), "");
}

TEST_F(WindowTest, AnUnwritableFileIsReportedAndSaveFails) {
    window_test::MakeGame();
    ModalAnswers answers;
    MainWindow window;
    ASSERT_TRUE(answers.seen.isEmpty());
    // A folder where the file should be: this fails even for root, which ignores permissions.
    ASSERT_TRUE(QDir().mkpath(SettingsFile()));
    EXPECT_FALSE(window.SaveAll());
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(answers.seen[0].title, "Settings");
    EXPECT_TRUE(answers.seen[0].text.startsWith("Could not write " + SettingsFile() + ": "))
        << answers.seen[0].text.toStdString();
    EXPECT_GT(answers.seen[0].text.size(), ("Could not write " + SettingsFile() + ": ").size());

    // The Save button shows no status after a failure.
    Button(window, "Save")->click();
    EXPECT_EQ(answers.seen.size(), 2);
    EXPECT_EQ(StatusLine(window)->text(), "");
    EXPECT_TRUE(QFileInfo(SettingsFile()).isDir());
}

// A file that does not parse is replaced only after its copy is kept: when the copy cannot be
// made (a folder holds its name, which stops root too), saving fails, says so and keeps the file.
TEST_F(WindowTest, AnUnreadableFileWhoseCopyCannotBeMadeIsNotReplaced) {
    window_test::MakeGame();
    install::MakePortable();
    const QByteArray broken = "flag_five = true\nbroken = [\n";
    ASSERT_TRUE(WriteFile(SettingsFile(), broken));
    ASSERT_TRUE(QDir().mkpath(SettingsFile() + ".bak/inside"));
    ModalAnswers answers;
    MainWindow window;
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_TRUE(answers.seen[0].text.contains("settings.toml.bak")) << answers.seen[0].text.toStdString();

    EXPECT_FALSE(window.SaveAll());
    ASSERT_EQ(answers.seen.size(), 2);
    EXPECT_EQ(answers.seen[1].title, "Settings");
    const QString said = answers.seen[1].text;
    EXPECT_TRUE(said.startsWith("Could not write " + SettingsFile() + ": the file was not replaced"))
        << said.toStdString();
    EXPECT_TRUE(said.contains("settings.toml.bak")) << said.toStdString();
    EXPECT_EQ(ReadFile(SettingsFile()), broken);

    // Once the copy can be made, the next save keeps it and replaces the file.
    ASSERT_TRUE(QDir(SettingsFile() + ".bak").removeRecursively());
    ASSERT_TRUE(window.SaveAll());
    EXPECT_EQ(ReadFile(SettingsFile() + ".bak"), broken);
    Config saved;
    EXPECT_TRUE(saved.Load(SettingsFile()));
}

// A file that cannot be read cannot be kept as a copy: the load box says that it cannot be saved
// until it can be read or is moved away, and the save box says the same, not a copy's failure.
// PLAY then saves first, is refused the same way and says that the game was not started. Run as
// root (as CI runs), the window's thread is held to the permission bits.
TEST_F(WindowTest, AFileThatCannotBeReadIsNotPromisedASave) {
    window_test::MakeGame();
    install::MakePortable();
    const QByteArray users = "flag_five = true\n";
    ASSERT_TRUE(WriteFile(SettingsFile(), users));
    ASSERT_TRUE(QFile::setPermissions(SettingsFile(), QFileDevice::WriteOwner));
    const PermissionBitsApply as_a_user;
    if (!ReadingIsRefused(SettingsFile()))
        GTEST_SKIP() << "the permission bits do not stop this process (" << strerror(errno)
                     << ")";
    ModalAnswers answers;
    MainWindow window;
    const QString reason = QString::fromLocal8Bit(strerror(EACCES));
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(answers.seen[0].title, "Settings");
    EXPECT_EQ(answers.seen[0].text.toStdString(),
              ("settings.toml could not be read (" + reason +
               "). Defaults are shown; they cannot be saved until the file can be read or is "
               "moved out of the way.")
                  .toStdString());

    EXPECT_FALSE(window.SaveAll());
    ASSERT_EQ(answers.seen.size(), 2);
    EXPECT_EQ(answers.seen[1].title, "Settings");
    EXPECT_EQ(answers.seen[1].text.toStdString(),
              ("Could not write " + SettingsFile() + ": the file cannot be read (" + reason +
               "), so no copy of it can be kept and it is not replaced; saving is refused until "
               "it can be read or is moved out of the way")
                  .toStdString());

    Button(window, "PLAY")->click();
    ASSERT_EQ(answers.seen.size(), 3);
    EXPECT_EQ(answers.seen[2].text, answers.seen[1].text);
    EXPECT_EQ(StatusLine(window)->text(),
              "The game was not started: the settings could not be saved.");
    EXPECT_EQ(window.findChild<QProcess*>(), nullptr);
    ASSERT_TRUE(QFile::setPermissions(SettingsFile(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(ReadFile(SettingsFile()), users);
    EXPECT_FALSE(QFileInfo::exists(SettingsFile() + ".bak"));
}

// A folder in the file's place fails every save, so the window must not promise that saving
// replaces it.
TEST_F(WindowTest, AFolderInTheFilesPlaceIsNotPromisedASave) {
    window_test::MakeGame();
    install::MakePortable();
    ASSERT_TRUE(QDir().mkpath(SettingsFile() + "/inside"));
    ModalAnswers answers;
    MainWindow window;
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(answers.seen[0].title, "Settings");
    const QString said = answers.seen[0].text;
    EXPECT_TRUE(said.startsWith("settings.toml could not be read (")) << said.toStdString();
    EXPECT_TRUE(said.endsWith("). Defaults are shown; they cannot be saved until it is moved out "
                              "of the way."))
        << said.toStdString();
    EXPECT_FALSE(window.SaveAll());
    EXPECT_TRUE(QFileInfo(SettingsFile() + "/inside").isDir());
}

TEST_F(WindowTest, NoGameShowsTheSetupPageForAFirstInstall) {
    ModalAnswers answers;
    MainWindow window;
    window.show();
    EXPECT_TRUE(SetupShown(window));
    EXPECT_EQ(window.findChild<QLabel*>("title")->text(), "Welcome! Let's set up the game");
    QTest::qWait(50);
    EXPECT_TRUE(answers.seen.isEmpty());  // no rebuild is offered for a game never built

    // Done: back to the settings, which are read again.
    window_test::MakeGame();
    install::MakePortable();
    ASSERT_TRUE(WriteFile(SettingsFile(), "broken = [\n"));
    Q_EMIT window.findChild<SetupPage*>()->Done();
    EXPECT_FALSE(SetupShown(window));
    EXPECT_EQ(answers.seen.size(), 1);  // the warning of the load
    EXPECT_EQ(StatusLine(window)->text(), "The game is ready. Press Play!");

    window.ShowSetup(true);
    EXPECT_TRUE(SetupShown(window));
    EXPECT_EQ(window.findChild<QLabel*>("title")->text(), "Rebuild the game");
    Q_EMIT window.findChild<SetupPage*>()->Back();
    EXPECT_FALSE(SetupShown(window));
}

TEST_F(WindowTest, PlayWithoutAGameShowsTheSetupPage) {
    window_test::MakeGame();
    MainWindow window;
    window.show();
    EXPECT_FALSE(SetupShown(window));
    QFile::remove(install::GameExe());
    Button(window, "PLAY")->click();
    EXPECT_TRUE(SetupShown(window));
    EXPECT_EQ(window.findChild<QLabel*>("title")->text(), "Welcome! Let's set up the game");
}

// The kit question follows the command line: this test also runs with "--play" and with
// "--screenshot" among the program's arguments, where it must not be asked.
TEST_F(WindowTest, KitQuestionFollowsTheCommandLine) {
    const QStringList args = QCoreApplication::arguments();
    const bool unattended = args.contains("--play") || args.contains("--screenshot");
    window_test::MakeGame(false);
    ASSERT_TRUE(install::KitChanged());
    ModalAnswers answers;
    answers.Queue(QMessageBox::No);
    MainWindow window;
    window.show();
    EXPECT_TRUE(answers.seen.isEmpty());  // asked from the event loop, after construction
    if (unattended) {
        QTest::qWait(200);
        EXPECT_TRUE(answers.seen.isEmpty());
        return;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.seen.isEmpty(); }, kWaitMs));
    EXPECT_EQ(answers.seen[0].title, "Game update");
    EXPECT_EQ(answers.seen[0].text,
              "This launcher comes with an updated game. Rebuild the game now to get it?\n\nIt "
              "takes a few minutes and works offline. Your settings and saves are kept.");
    EXPECT_EQ(StatusLine(window)->text(),
              "An updated game is ready to build: Launcher tab → Rebuild the game.");
    EXPECT_FALSE(SetupShown(window));

    answers.Queue(QMessageBox::Yes);
    MainWindow again;
    again.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.seen.size() == 2; }, kWaitMs));
    EXPECT_TRUE(SetupShown(again));
    EXPECT_EQ(again.findChild<QLabel*>("title")->text(), "Rebuild the game");

    // The same tool, stamped: nothing to ask.
    install::MarkKitBuilt();
    MainWindow stamped;
    QTest::qWait(200);
    EXPECT_EQ(answers.seen.size(), 2);
}

// A run under way (an "--install" started before the kit question was answered) is shown as
// it is: preparing the page again would clear its status and progress.
TEST_F(WindowTest, ShowSetupLeavesARunUnderWayAlone) {
    window_test::MakeGame();
    ASSERT_TRUE(setup_test::InstallTree::CopyTree(setup_test::InstallTree::FixtureDisc(),
                                                  install::Assets()));
    qputenv("FAKE_SETUP_SLEEP", "600");
    ModalAnswers answers;
    MainWindow window;
    window.show();
    window.ShowSetup(true);
    auto* page = window.findChild<SetupPage*>();
    page->Start();
    auto* status = page->findChild<QLabel*>("status");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return status->text() == "Converting the game's code…"; }, kWaitMs));
    ASSERT_TRUE(page->Busy());

    Q_EMIT page->Back();  // as if the user had gone back to the settings
    window.ShowSetup(true);
    EXPECT_TRUE(SetupShown(window));
    EXPECT_EQ(status->text(), "Converting the game's code…");
    EXPECT_TRUE(page->findChild<QProgressBar*>("progress")->isVisible());

    page->findChild<QPushButton*>("cancel")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->Busy(); }, kWaitMs));
    qunsetenv("FAKE_SETUP_SLEEP");
}

TEST_F(WindowTest, BannerFollowsTheWindowHeight) {
    window_test::MakeGame();
    MainWindow window;
    window.show();
    EXPECT_EQ(window.windowTitle(), "Varrow: Refitted & Rewound");
    // The icon is the face cut out of the banner picture.
    EXPECT_EQ(window.windowIcon().availableSizes(), QList<QSize>{QSize(380, 380)});
    QWidget* banner = window.findChild<QWidget*>("banner");
    ASSERT_NE(banner, nullptr);
    struct Case {
        int height, banner;
    };
    for (const Case c :
         {Case{860, 300}, Case{700, 140}, Case{600, 56}, Case{1200, 300}, Case{860, 300}}) {
        window.resize(900, c.height);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.height() == c.height; }, kWaitMs))
            << c.height;
        EXPECT_EQ(banner->height(), c.banner) << c.height;
    }
}

TEST(BannerLayout, MatchesHandComputedCases) {
    struct Case {
        QSize strip, picture;
        bool picture_drawn, backdrop;
        QRectF backdrop_source, backdrop_target, target, left, right;
    };
    const Case cases[] = {
        // Wide: height-fit scale 210/420 over a backdrop that covers the width.
        {{1000, 210},
         {1260, 840},
         true,
         true,
         {0, 420, 1260, 420},
         {0, 0, 1000, 1000.0 / 3},
         {185, 0, 630, 420},
         {185, 0, 80, 210},
         {735, 0, 80, 210}},
        // Wide with a narrow picture: the side fades are a quarter of its drawn width.
        {{1000, 210},
         {400, 840},
         true,
         true,
         {0, 420, 400, 420},
         {0, 0, 1000, 1050},
         {400, 0, 200, 420},
         {400, 0, 50, 210},
         {550, 0, 50, 210}},
        // Backdrop by height: the backdrop's rows fill the strip, centred across.
        {{700, 420},
         {400, 600},
         true,
         true,
         {0, 420, 400, 180},
         {-350.0 / 3, 0, 2800.0 / 3, 420},
         {150, 0, 400, 600},
         {150, 0, 80, 420},
         {470, 0, 80, 420}},
        // Narrow: the picture covers the strip, no backdrop.
        {{400, 210}, {1200, 840}, true, false, {}, {}, {0, 0, 400, 280}, {}, {}},
        {{210, 420}, {840, 840}, true, false, {}, {}, {-105, 0, 420, 420}, {}, {}},
        // No picture, or none taller than the rows the strip shows: only the window colour.
        {{960, 300}, {0, 0}, false, false, {}, {}, {}, {}, {}},
        {{960, 300}, {1280, 420}, false, false, {}, {}, {}, {}, {}},
        {{960, 300}, {1280, 300}, false, false, {}, {}, {}, {}, {}},
        {{0, 0}, {1280, 800}, false, false, {}, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        const BannerLayout got = BannerLayout::For(c.strip, c.picture);
        const std::string name = QString("%1x%2 over %3x%4")
                                     .arg(c.strip.width())
                                     .arg(c.strip.height())
                                     .arg(c.picture.width())
                                     .arg(c.picture.height())
                                     .toStdString();
        EXPECT_EQ(got.picture, c.picture_drawn) << name;
        EXPECT_EQ(got.backdrop, c.backdrop) << name;
        if (!c.picture_drawn) continue;
        const auto near = [](const QRectF& a, const QRectF& b) {
            return std::abs(a.x() - b.x()) < 1e-6 && std::abs(a.y() - b.y()) < 1e-6 &&
                   std::abs(a.width() - b.width()) < 1e-6 &&
                   std::abs(a.height() - b.height()) < 1e-6;
        };
        EXPECT_TRUE(near(got.picture_target, c.target)) << name;
        if (!c.backdrop) continue;
        EXPECT_TRUE(near(got.backdrop_source, c.backdrop_source)) << name;
        EXPECT_TRUE(near(got.backdrop_target, c.backdrop_target)) << name;
        EXPECT_TRUE(near(got.left_fade, c.left)) << name;
        EXPECT_TRUE(near(got.right_fade, c.right)) << name;
    }
}

}  // namespace
