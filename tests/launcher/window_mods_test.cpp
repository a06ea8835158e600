// The Mods tab over a scratch install folder with extracted game files: the rows and the
// summary, Apply now through a sequence of enabled lists (what the assets folder then holds,
// the status line, the cache drive), the decensor row and switch kept in line, refreshes that
// leave launcher.ini alone, a second Apply now arriving inside a running sync, and "Open mods
// folder".

#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "launcher/files/open/folder.h"
#include "launcher/files/tree/remove.h"
#include "launcher/mods/decensor.h"
#include "launcher/settings/ini.h"
#include "launcher/settings/paths.h"
#include "launcher/setup/folders/install.h"
#include "tests/launcher/deep_install.h"
#include "tests/launcher/mods_tab_kit.h"
#include "tests/launcher/startup_env.h"
#include "tests/launcher/window_test_kit.h"

namespace {

using deep_install::Scratch;
using mods_tab::BoxState;
using mods_tab::ShowModsTab;
using window_test::Button;
using window_test::StatusLine;

const QString kApplied = "Mods applied: %1 file(s) replaced, %2 restored. Game cache cleared.";
const QString kUpToDate = "Mods are already up to date.";
const QString kOriginals = "The game's files are the originals.";

QString Assets() { return Scratch().root() + "/assets"; }
QString Mods() { return Scratch().root() + "/mods"; }
QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QListWidget* List(MainWindow& window) { return window.findChild<QListWidget*>("mods_list"); }
QString Summary(MainWindow& window) {
    return window.findChild<QLabel*>("mods_summary")->text();
}
QStringList Rows(MainWindow& window) {
    QStringList rows;
    for (int i = 0; i < List(window)->count(); ++i) {
        const QListWidgetItem* row = List(window)->item(i);
        rows << row->text() + (row->checkState() == Qt::Checked ? " [x]" : " [ ]");
    }
    return rows;
}

class ModsTab : public testing::Test {
protected:
    void SetUp() override {
        Scratch().Reset();
        window_test::MakeGame(false);
        // No check against GitHub while the window opens.
        ini::Write("decensor/autoCheck", false);
        ASSERT_TRUE(WriteFile(Assets() + "/default.xbe", "xbe"));
        ASSERT_TRUE(WriteFile(Assets() + "/dvddata/common.txt", "original"));
        ASSERT_TRUE(WriteFile(Assets() + "/dvddata/other.txt", "other original"));
    }
};

TEST_F(ModsTab, ApplyNowThroughASequenceOfEnabledLists) {
    ASSERT_TRUE(WriteFile(Mods() + "/beta/dvddata/common.txt", "beta"));
    ASSERT_TRUE(WriteFile(Mods() + "/beta/mod.txt", "  Beta's words  \n"));
    ASSERT_TRUE(WriteFile(Mods() + "/alpha/dvddata/common.txt", "alpha"));
    ASSERT_TRUE(WriteFile(Mods() + "/alpha/dvddata/other.txt", "alpha other"));
    for (const char* file : {"a.dds", "b.dds", "c.dds"}) {
        ASSERT_TRUE(WriteFile(Mods() + "/texture pack/dvddata/textures/" + file, "texture"));
    }
    MainWindow window;
    const QString cache = paths::CacheDrive(install::GameExe());
    EXPECT_EQ(Rows(window), (QStringList{"Alpha\n2 file(s) · not applied [ ]",
                                         "Beta\nBeta's words\n1 file(s) · not applied [ ]",
                                         "Texture pack\n3 file(s) · not applied [ ]"}));
    EXPECT_EQ(Summary(window), kOriginals);

    struct Step {
        const char* name;
        QStringList enabled;  // "mods/enabled" before Apply now
        QString status;       // the status line afterwards ("marker": left alone)
        QByteArray common;    // assets/dvddata/common.txt afterwards
        QByteArray other;
        QString summary;
    };
    const QList<Step> steps = {
        {"nothing to do", {}, "marker", "original", "other original", kOriginals},
        {"a name without a folder", {"gone"}, "marker", "original", "other original", kOriginals},
        {"beta wins over alpha, listed first", {"beta", "alpha"}, kApplied.arg(2).arg(0),
         "beta", "alpha other", "Applied now: beta, alpha"},
        {"twice in a row", {"beta", "alpha"}, kUpToDate, "beta", "alpha other",
         "Applied now: beta, alpha"},
        {"beta wins over alpha, listed last", {"alpha", "beta"}, kUpToDate, "beta",
         "alpha other", "Applied now: beta, alpha"},
        {"alpha alone", {"alpha"}, kApplied.arg(1).arg(0), "alpha", "alpha other",
         "Applied now: alpha"},
        {"restore only", {}, kApplied.arg(0).arg(2), "original", "other original", kOriginals},
        {"nothing left to restore", {}, "marker", "original", "other original", kOriginals},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ini::Write("mods/enabled", step.enabled);
        ASSERT_TRUE(WriteFile(cache + "/cached.bin", "stale"));
        window.SetStatus("marker");
        Button(window, "Apply now")->click();
        EXPECT_EQ(StatusLine(window)->text(), step.status);
        EXPECT_EQ(Read(Assets() + "/dvddata/common.txt"), step.common);
        EXPECT_EQ(Read(Assets() + "/dvddata/other.txt"), step.other);
        EXPECT_EQ(Summary(window), step.summary);
        // The cache drive is emptied exactly when files changed.
        EXPECT_EQ(QFileInfo::exists(cache + "/cached.bin"), !step.status.startsWith("Mods applied"));
        EXPECT_TRUE(QFileInfo(cache).isDir());
    }
}

// The window lists every mod as it opens: a mod holding 1,000 nested folders neither stops it
// from opening nor from applying that mod.
TEST_F(ModsTab, TheWindowOpensOverAModOfAThousandNestedFolders) {
    ASSERT_TRUE(WriteFile(Mods() + "/deep/dvddata/common.txt", "deep"));
    // Made through descriptors: the path passes PATH_MAX long before the bottom.
    int at = ::open(QFile::encodeName(Mods() + "/deep").constData(),
                    O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    for (int level = 0; level < 1000 && at >= 0; ++level) {
        const int next = ::mkdirat(at, "n", 0777) == 0
                             ? ::openat(at, "n", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        ::close(at);
        at = next;
    }
    ASSERT_GE(at, 0);
    const int bottom = ::openat(at, "bottom.bin", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    EXPECT_GE(bottom, 0);
    ::close(bottom);
    ::close(at);
    {
        MainWindow window;
        EXPECT_EQ(Rows(window), QStringList{"Deep\n2 file(s) · not applied [ ]"});
        ini::Write("mods/enabled", QStringList{"deep"});
        Button(window, "Apply now")->click();
        EXPECT_EQ(StatusLine(window)->text(), kApplied.arg(1).arg(0));
        EXPECT_EQ(Read(Assets() + "/dvddata/common.txt"), "deep");
    }
    // Through descriptors: a removal by paths this long would fail past PATH_MAX.
    QString error;
    EXPECT_TRUE(files::RemoveTree(files::Folder::OpenRoot(Mods(), &error), "deep", &error))
        << error.toStdString();
}

TEST_F(ModsTab, RowsAndTheSwitchFollowTheListWithoutWritingIt) {
    ASSERT_TRUE(WriteFile(Mods() + "/alpha/dvddata/common.txt", "alpha"));
    ini::Write("mods/enabled", QStringList{"decensor", "gone"});
    MainWindow window;
    auto* use = window.findChild<QCheckBox*>("decensor_use");
    EXPECT_TRUE(use->isChecked());
    EXPECT_EQ(Rows(window), QStringList{"Alpha\n1 file(s) · not applied [ ]"});

    // Refreshing, however often, writes nothing.
    const QByteArray before = Read(install::IniFile());
    Button(window, "Refresh")->click();
    Button(window, "Refresh")->click();
    EXPECT_EQ(Read(install::IniFile()), before);
    EXPECT_TRUE(use->isChecked());

    // A row change replaces the list: the decensor mod, not installed, and "gone" drop out.
    List(window)->item(0)->setCheckState(Qt::Checked);
    EXPECT_EQ(ini::Read("mods/enabled").toStringList(), QStringList{"alpha"});
    EXPECT_FALSE(use->isChecked());

    // Once installed the decensor mod is a row of its own; the row and the switch change the
    // same entry, and each refresh brings the other one into line.
    ASSERT_TRUE(WriteFile(Mods() + "/decensor/dvddata/common.txt", "decensored"));
    ASSERT_TRUE(WriteFile(Mods() + "/decensor/mod.txt", "The decensor mod"));
    ASSERT_TRUE(WriteFile(Mods() + "/decensor/version.json", R"({"version":"v1.0"})"));
    Button(window, "Refresh")->click();
    ASSERT_EQ(List(window)->count(), 2);
    EXPECT_EQ(List(window)->item(1)->text(), "Decensor\nThe decensor mod\n1 file(s) · not applied");
    use->setChecked(true);  // installed: only enables it
    EXPECT_EQ(ini::Read("mods/enabled").toStringList(), (QStringList{"alpha", "decensor"}));
    EXPECT_EQ(List(window)->item(1)->checkState(), Qt::Checked);
    List(window)->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(ini::Read("mods/enabled").toStringList(), QStringList{"alpha"});
    EXPECT_FALSE(use->isChecked());
    EXPECT_EQ(window.findChild<QLabel*>("decensor_status")->text(), "Installed: version v1.0.");
}

// The enabled mod alpha replacing twenty game files: a sync of twenty steps.
void EnableAlphaOverTwentyFiles() {
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(WriteFile(Mods() + QString("/alpha/dvddata/f%1.txt").arg(i), "alpha"));
        ASSERT_TRUE(WriteFile(Assets() + QString("/dvddata/f%1.txt").arg(i), "original"));
    }
    ini::Write("mods/enabled", QStringList{"alpha"});
}

TEST_F(ModsTab, ASecondApplyInsideTheProgressCallbackStartsNothing) {
    ASSERT_NO_FATAL_FAILURE(EnableAlphaOverTwentyFiles());
    MainWindow window;
    QPushButton* apply = Button(window, "Apply now");
    // Lands in the first event processing of the running sync: a second sync would set the
    // status line before the first one returns.
    QString inside;
    QTimer::singleShot(0, &window, [&] {
        window.SetStatus("inner");
        apply->click();
        inside = StatusLine(window)->text();
    });
    apply->click();
    EXPECT_EQ(inside, "inner");
    EXPECT_EQ(StatusLine(window)->text(), kApplied.arg(20).arg(0));
    EXPECT_EQ(Read(Assets() + "/dvddata/f19.txt"), "alpha");
}

TEST_F(ModsTab, TheProgressDialogFollowsTheSync) {
    ASSERT_NO_FATAL_FAILURE(EnableAlphaOverTwentyFiles());
    MainWindow window;
    // Seen from the first event processing of the running sync after its first file. The
    // window also turns while the sync lists and prepares: the look comes back at every turn
    // until the dialog counts files.
    QString seen;
    bool applying = true;
    std::function<void()> look = [&] {
        const auto dialogs = window.findChildren<QProgressDialog*>();
        if (dialogs.size() != 1 || dialogs.first()->maximum() == 0) {
            if (applying && seen.isEmpty()) QTimer::singleShot(0, &window, look);
            return;
        }
        if (!seen.isEmpty()) return;
        const QProgressDialog* dialog = dialogs.first();
        seen = QString("%1 | modality %2 | %3 ms | buttons %4 | %5 of %6")
                   .arg(dialog->labelText())
                   .arg(int(dialog->windowModality()))
                   .arg(dialog->minimumDuration())
                   .arg(dialog->findChildren<QPushButton*>().size())
                   .arg(dialog->value())
                   .arg(dialog->maximum());
    };
    QTimer::singleShot(0, &window, look);
    Button(window, "Apply now")->click();
    applying = false;
    EXPECT_EQ(seen, QString("Applying mods… | modality %1 | 300 ms | buttons 0 | 1 of 20")
                        .arg(int(Qt::WindowModal)));
    // Closed and gone once the sync has returned.
    EXPECT_TRUE(window.findChildren<QProgressDialog*>().isEmpty());
}

// A sync killed after setting a game file aside leaves the original in the store only, with
// no manifest: Apply now (and PLAY, through the same call) with no mod enabled puts it back.
TEST_F(ModsTab, ApplyWithNoModEnabledHealsAStoppedSync) {
    ASSERT_TRUE(WriteFile(Assets() + "/.launcher-mods/original/dvddata/common.txt", "original"));
    ASSERT_TRUE(QFile::remove(Assets() + "/dvddata/common.txt"));
    MainWindow window;
    Button(window, "Apply now")->click();
    EXPECT_EQ(StatusLine(window)->text(), kApplied.arg(0).arg(1));
    EXPECT_EQ(Read(Assets() + "/dvddata/common.txt"), "original");
    EXPECT_FALSE(QFileInfo::exists(Assets() + "/.launcher-mods"));
}

// A state folder that is a link, here to a folder of the user's, is reported when Apply now
// (and PLAY, through the same call) runs with no mod enabled; what it leads to stays.
TEST_F(ModsTab, AStateFolderThatIsALinkIsReportedAndWhatItLeadsToStays) {
    const QString outside = Scratch().root() + "/outside";
    ASSERT_TRUE(WriteFile(outside + "/notes.txt", "the user's notes"));
    ASSERT_TRUE(WriteFile(outside + "/photos/1.jpg", "a photo"));
    ASSERT_TRUE(QFile::link(outside, Assets() + "/.launcher-mods"));
    MainWindow window;
    window_test::ModalAnswers answers;
    Button(window, "Apply now")->click();
    EXPECT_EQ(Read(outside + "/notes.txt"), "the user's notes");
    EXPECT_EQ(Read(outside + "/photos/1.jpg"), "a photo");
    EXPECT_TRUE(QFileInfo(Assets() + "/.launcher-mods").isSymLink());
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(answers.seen[0].title, "Mods");
    EXPECT_TRUE(answers.seen[0].text.startsWith(Assets() + "/.launcher-mods is not a folder"))
        << answers.seen[0].text.toStdString();
}

// A decensor install killed between its two renames leaves the installed mod as
// ".decensor-old" only. With no network (the release check is off), it is back as the window
// opens, and again before a sync, so the sync applies it instead of restoring the censored files.
TEST_F(ModsTab, AStoppedDecensorSwapIsPutBackOfflineAtStartAndBeforeASync) {
    const QString old = Mods() + "/.decensor-old", target = Mods() + "/decensor";
    ASSERT_TRUE(WriteFile(old + "/dvddata/common.txt", "decensored"));
    ASSERT_TRUE(WriteFile(old + "/version.json", R"({"version":"v1.0"})"));
    ini::Write("mods/enabled", QStringList{"decensor"});
    MainWindow window;
    EXPECT_EQ(Read(target + "/dvddata/common.txt"), "decensored");
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_EQ(window.findChild<QLabel*>("decensor_status")->text(), "Installed: version v1.0.");
    EXPECT_TRUE(window.findChild<QCheckBox*>("decensor_use")->isChecked());

    ASSERT_TRUE(QDir().rename(target, old));
    Button(window, "Apply now")->click();
    EXPECT_EQ(StatusLine(window)->text(), kApplied.arg(1).arg(0));
    EXPECT_EQ(Read(Assets() + "/dvddata/common.txt"), "decensored");
    EXPECT_EQ(Summary(window), "Applied now: decensor");
}

// The install swaps its folder in on the GUI thread; Apply now waits for it instead of
// syncing while the download or the unpacking runs.
TEST_F(ModsTab, ApplyNowWaitsForTheDecensorDownload) {
    ASSERT_TRUE(WriteFile(Mods() + "/alpha/dvddata/common.txt", "alpha"));
    ini::Write("mods/enabled", QStringList{"alpha"});
    MainWindow window;
    auto* decensor = window.findChild<Decensor*>();
    decensor->busy = decensor->downloading = true;
    Button(window, "Apply now")->click();
    EXPECT_EQ(StatusLine(window)->text(), "Wait for the decensor download to finish.");
    EXPECT_EQ(Read(Assets() + "/dvddata/common.txt"), "original");
    decensor->busy = decensor->downloading = false;
    Button(window, "Apply now")->click();
    EXPECT_EQ(Read(Assets() + "/dvddata/common.txt"), "alpha");
}

void InstallDecensor(const QByteArray& version_json) {
    ASSERT_TRUE(WriteFile(Mods() + "/decensor/dvddata/common.txt", "decensored"));
    if (!version_json.isEmpty()) {
        ASSERT_TRUE(WriteFile(Mods() + "/decensor/version.json", version_json));
    }
}

TEST_F(ModsTab, DecensorBoxStates) {
    const QString latest = "Latest release: v2 (2026-01-02, 123 MB) — %1.";
    struct Case {
        const char* name;
        QByteArray installed;  // version.json of an installed copy; "-": none installed
        bool release;          // v2 of 123,456,789 bytes is known
        bool busy;             // a download under way, its progress shown
        const char* failure;   // a failed check's error
        QString state;
    };
    const QList<Case> cases = {
        {"not installed, no release", "-", false, false, nullptr,
         "Not downloaded yet. | download +- Download | cancel - | check +"},
        {"not installed, release", "-", true, false, nullptr,
         "Not downloaded yet.\n" + latest.arg("ready to download") +
             " | download ++ Download v2 | cancel - | check +"},
        {"downloading", "-", true, true, nullptr,
         "Not downloaded yet.\n" + latest.arg("ready to download") +
             " | download -- Download v2 | cancel + | check -"},
        {"installed, update", R"({"version":"v1"})", true, false, nullptr,
         "Installed: version v1.\n" + latest.arg("update available") +
             " | download ++ Update to v2 | cancel - | check +"},
        {"installed, up to date", R"({"version":"v2"})", true, false, nullptr,
         "Installed: version v2.\nLatest release: v2 — up to date. | download -- Update to v2 "
         "| cancel - | check +"},
        {"installed, no release known", R"({"version":"v1"})", false, false, nullptr,
         "Installed: version v1. | download +- Download | cancel - | check +"},
        {"installed by hand", "", false, false, nullptr,
         "Installed: a copy of unknown version (added by hand). | download +- Download | "
         "cancel - | check +"},
        {"check failed", "-", false, false, "no network",
         "Not downloaded yet.\nCould not check for updates: no network | download +- Download "
         "| cancel - | check +"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(Mods()).removeRecursively();
        if (c.installed != "-") InstallDecensor(c.installed);
        MainWindow window;
        ShowModsTab(window);
        auto* decensor = window.findChild<Decensor*>();
        if (c.release) decensor->release = {"v2", "2026-01-02", "https://127.0.0.1/a.zip", {}, 123456789};
        if (c.failure) Q_EMIT decensor->Checked(false, c.failure);
        if (c.busy) {
            decensor->busy = decensor->downloading = true;
            Q_EMIT decensor->Progress("Downloading", 0, 0);
        }
        Button(window, "Refresh")->click();
        EXPECT_EQ(BoxState(window).toStdString(), c.state.toStdString());
        EXPECT_EQ(Button(window, "PLAY")->isEnabled(), !c.busy);
        decensor->busy = decensor->downloading = false;
    }
}

TEST_F(ModsTab, DecensorProgressAndEndings) {
    MainWindow window;
    ShowModsTab(window);
    auto* decensor = window.findChild<Decensor*>();
    auto* bar = window.findChild<QProgressBar*>("decensor_progress");
    EXPECT_FALSE(bar->isVisible());
    Q_EMIT decensor->Progress("Downloading", 500000, 2000000);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->maximum(), 1000);
    EXPECT_EQ(bar->value(), 250);
    EXPECT_EQ(bar->format(), "Downloading  %p%");
    Q_EMIT decensor->Progress("Unpacking", 7, 0);
    EXPECT_EQ(bar->maximum(), 0);  // a busy bar
    EXPECT_EQ(bar->format(), "Unpacking");

    // A cancelled download ends in the note alone, any other failure also in a box.
    window_test::ModalAnswers answers;
    Q_EMIT decensor->Finished(false, Decensor::tr("Download cancelled."));
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(window.findChild<QLabel*>("decensor_status")->text().endsWith("\nDownload cancelled."));
    Q_EMIT decensor->Finished(false, "The archive holds no game files.");
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(answers.seen[0].title, "Decensor");
    EXPECT_EQ(answers.seen[0].text, "The archive holds no game files.");
    Q_EMIT decensor->Finished(true, "Decensor v2 installed.");
    EXPECT_EQ(answers.seen.size(), 1);
    EXPECT_TRUE(window.findChild<QLabel*>("decensor_status")->text().endsWith(
        "\nDecensor v2 installed. It is put in place when you press Play or Apply now."));
}

TEST_F(ModsTab, TheSwitchWhileBusyOnlyEnablesTheMod) {
    MainWindow window;
    auto* decensor = window.findChild<Decensor*>();
    decensor->busy = true;
    window.findChild<QCheckBox*>("decensor_use")->setChecked(true);
    EXPECT_EQ(ini::Read("mods/enabled").toStringList(), QStringList{"decensor"});
    EXPECT_EQ(window.findChild<QLabel*>("decensor_status")->text(), "Not downloaded yet.");
    decensor->busy = false;
}

TEST_F(ModsTab, WithoutAModsFolderTheBoxAsksForOne) {
    MainWindow window;
    window.findChild<QLineEdit*>("mods_field")->setText(QString());
    Button(window, "Refresh")->click();
    EXPECT_EQ(window.findChild<QLabel*>("decensor_status")->text(),
              "Set a mods folder in the Launcher tab first.");
    EXPECT_FALSE(window.findChild<QCheckBox*>("decensor_use")->isEnabled());
    EXPECT_FALSE(window.findChild<QPushButton*>("decensor_check")->isEnabled());
}

TEST_F(ModsTab, TheReleaseCheckAsTheWindowOpens) {
    struct Case {
        const char* name;
        QVariant stored;  // "decensor/autoCheck"; invalid: never written (on by default)
        bool checks;
    };
    const Case cases[] = {{"unset", QVariant(), true},
                          {"on", true, true},
                          {"off", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored.isValid()) {
            ini::Write("decensor/autoCheck", c.stored);
        } else {
            QSettings(install::IniFile(), QSettings::IniFormat).remove("decensor/autoCheck");
        }
        MainWindow window;
        auto* decensor = window.findChild<Decensor*>();
        auto* status = window.findChild<QLabel*>("decensor_status");
        EXPECT_EQ(window.findChild<QCheckBox*>("decensor_auto_check")->isChecked(), c.checks);
        // Said at once; the check itself starts from the event loop.
        EXPECT_EQ(status->text(), c.checks ? "Not downloaded yet.\nChecking GitHub…"
                                           : "Not downloaded yet.");
        EXPECT_FALSE(decensor->busy);
        QSignalSpy checked(decensor, &Decensor::Checked);
        QCoreApplication::processEvents();
        EXPECT_EQ(decensor->busy, c.checks);
        if (c.checks) {
            // The tests' network goes nowhere: the check fails and says so.
            ASSERT_TRUE(checked.wait(30000));
            EXPECT_TRUE(status->text().startsWith(
                "Not downloaded yet.\nCould not check for updates: "));
        }
        EXPECT_EQ(checked.count(), c.checks ? 1 : 0);
    }
    // The box writes its setting as it is toggled.
    MainWindow window;
    auto* box = window.findChild<QCheckBox*>("decensor_auto_check");
    for (const bool on : {!box->isChecked(), box->isChecked()}) {
        box->setChecked(on);
        EXPECT_EQ(ini::Read("decensor/autoCheck").toBool(), on);
    }
}

// The view's item options, reached through its protected member without a cast.
struct ListOptions : QListWidget {
    static void Init(const QListWidget* list, QStyleOptionViewItem* option) {
        (list->*&ListOptions::initViewItemOption)(option);
    }
};

// A row painted by the list's own delegate at the width the list paints it in and the given
// height.
QImage PaintRow(QListWidget* list, int row, int height) {
    QStyleOptionViewItem option;
    ListOptions::Init(list, &option);
    // As the list paints a row: no wider than its viewport less the spacing on both sides.
    const int width = qMin(list->visualItemRect(list->item(row)).width(),
                           list->viewport()->width() - 2 * list->spacing());
    option.rect = QRect(0, 0, width, height);
    QImage image(option.rect.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    list->itemDelegate()->paint(&painter, option, list->model()->index(row, 0));
    return image;
}

TEST_F(ModsTab, ClickingARowsCheckBoxEnablesIt) {
    ASSERT_TRUE(WriteFile(Mods() + "/alpha/dvddata/common.txt", "alpha"));
    ASSERT_TRUE(WriteFile(Mods() + "/beta/dvddata/other.txt", "beta"));
    MainWindow window;
    ShowModsTab(window);
    QListWidget* list = List(window);
    // The row is rebuilt by the handler that its own click runs.
    for (const int row : {1, 0, 1}) {
        QStyleOptionViewItem option;
        ListOptions::Init(list, &option);
        option.rect = list->visualItemRect(list->item(row));
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        const QRect box =
            list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
    }
    EXPECT_EQ(ini::Read("mods/enabled").toStringList(), QStringList{"alpha"});
    EXPECT_EQ(Rows(window), (QStringList{"Alpha\n1 file(s) · not applied [x]",
                                         "Beta\n1 file(s) · not applied [ ]"}));
}

TEST_F(ModsTab, EveryRowShowsItsWholeText) {
    // Descriptions whose width steps across the list's, a narrow word at a time, so that some
    // end just where the room a row is painted in decides whether they wrap.
    QString description = "Moves the score and the map";
    {
        MainWindow window;
        ShowModsTab(window);
        QListWidget* list = List(window);
        const int width = list->viewport()->width();
        while (list->fontMetrics().horizontalAdvance(description) < width - 160) {
            description += " map";
        }
    }
    for (int i = 0; i < 30; ++i) {
        const QString mod = Mods() + QString("/m%1").arg(i, 2, 10, QChar('0'));
        ASSERT_TRUE(WriteFile(mod + "/dvddata/common.txt", "mod"));
        ASSERT_TRUE(WriteFile(mod + "/mod.txt", description.toUtf8()));
        description += " i";
    }
    // The rows are made as the window opens, before the list has its width.
    MainWindow window;
    ShowModsTab(window);
    QListWidget* list = List(window);
    // Laid out now at the list's final width (the first layout may bring a scroll bar).
    for (int pass = 0; pass < 2; ++pass) {
        QCoreApplication::processEvents();
        list->doItemsLayout();
    }
    ASSERT_EQ(list->count(), 30);
    // Painted at its own height, a row looks as it does with room to spare (its text is
    // centred, so the same picture lies half the extra room lower): no line cut off, none
    // elided.
    constexpr int kSpare = 200;
    for (int i = 0; i < list->count(); ++i) {
        const int height = list->visualItemRect(list->item(i)).height();
        const QImage roomy = PaintRow(list, i, height + kSpare);
        EXPECT_EQ(PaintRow(list, i, height), roomy.copy(0, kSpare / 2, roomy.width(), height))
            << list->item(i)->text().toStdString();
    }
}

// Receives the URLs the "Open mods folder" button hands to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }
};

TEST_F(ModsTab, OpenModsFolderHandsItToTheDesktop) {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    MainWindow window;
    Button(window, "Open mods folder")->click();
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_EQ(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(Mods())});
}

}  // namespace

#include "window_mods_test.moc"
