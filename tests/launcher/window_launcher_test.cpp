// The Launcher tab over a scratch install folder: the game status for each state of the game
// folder, the compiler line and its removal question, the two options of launcher.ini (read by
// Python's configparser), the version line, the licence texts and the "Open" buttons.

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include "launcher/setup/folders/install.h"
#include "launcher/setup/folders/work_folder.h"
#include "launcher/setup/page/licence_dialog.h"
#include "tests/launcher/deep_install.h"
#include "tests/launcher/startup_env.h"
#include "tests/launcher/window_test_kit.h"

namespace {

using deep_install::Scratch;
using window_test::ModalAnswers;

// Looks a widget up by its object name. A missing widget stops the whole test program through
// qFatal rather than handing back null, so the callers below never check the pointer.
template <typename T>
T* Named(QWidget& window, const char* name) {
    T* widget = window.findChild<T*>(name);
    if (!widget) qFatal("no widget %s", name);
    return widget;
}

// The tab's state is read from labels and buttons found by object name. Any rename in the window
// breaks these helpers at once, through Named.
QString GameStatus(MainWindow& window) { return Named<QLabel>(window, "game_status")->text(); }
QString CompilerLine(MainWindow& window) {
    return Named<QLabel>(window, "compiler_status")->text();
}
QPushButton* RemoveButton(MainWindow& window) {
    return Named<QPushButton>(window, "remove_compiler");
}

// Python's own answers: the sum of the regular files' sizes below a folder (links left out),
// and a value of launcher.ini as configparser reads it.
QString Python(const QString& script, const QStringList& args) {
    // Runs the script as `python3 -c script args...`, so the script sees args as sys.argv[1]
    // onwards. Only standard output is kept, trimmed of its newline. If Python doesn't finish
    // within 60 s the caller gets the text "python did not finish", which the numeric caller below
    // turns into 0.
    QProcess python;
    python.start(VARROW_PYTHON3, QStringList{"-c", script} + args);
    if (!python.waitForFinished(60000)) return "python did not finish";
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

// os.walk doesn't descend into linked folders by default, and the islink test skips linked files.
// MakeWorkFolder's link-to-zig therefore adds nothing, while hidden files such as .hidden count
// like any other.
qint64 PythonFolderSize(const QString& dir) {
    return Python("import os, sys\n"
                  "total = 0\n"
                  "for top, dirs, files in os.walk(sys.argv[1]):\n"
                  "    for f in files:\n"
                  "        p = os.path.join(top, f)\n"
                  "        if not os.path.islink(p): total += os.path.getsize(p)\n"
                  "print(total)\n",
                  {dir})
        .toLongLong();
}

// The key is looked up through configparser's own key handling, so "closeOnPlay" matches however
// the launcher wrote its case. A section or key that is absent prints "<missing>" instead of
// raising.
QString IniValue(const QString& section, const QString& key) {
    return Python("import configparser, sys\n"
                  "c = configparser.ConfigParser()\n"
                  "c.read(sys.argv[1])\n"
                  "print(c.get(sys.argv[2], sys.argv[3], fallback='<missing>'))\n",
                  {install::IniFile(), section, key});
}

// A stub compiler, owner-only and executable, in the AppImage's share folder below the scratch
// root. The "shipped" cases expect the "Included with the launcher" line and the leftovers wording
// when this file is present.
void ShipCompiler() {
    const QString zig = Scratch().path("appdir/usr/share/varrow-launcher/zig/zig");
    ASSERT_TRUE(WriteFile(zig, "#!/bin/sh\nexit 0\n"));
    QFile(zig).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A work folder that the launcher made (with its marker), holding what a run put there: files
// of odd sizes, a hidden one, one in a subfolder and a link that must not count.
void MakeWorkFolder() {
    // The sizes sum to 1,999,999 + 699,000 + 300,000 = 2,998,999 bytes. With the marker this stays
    // just under 3,000,000, which is why the tests expect "2 MB".
    const QString work = install::WorkDir();
    install::ClaimWorkDir();
    ASSERT_TRUE(QFileInfo(install::WorkMarker()).isFile());
    // The snapshot is taken after the claim and before the writes. RecordWork then gets it
    // together with everything written since.
    const install::WorkEntries before = install::WorkContents();
    ASSERT_TRUE(WriteFile(work + "/toolchain/zig", QByteArray(1999999, 'z')));
    ASSERT_TRUE(WriteFile(work + "/.hidden", QByteArray(699000, 'h')));
    ASSERT_TRUE(WriteFile(work + "/parts/a/b.o", QByteArray(300000, 'o')));
    ASSERT_TRUE(QFile::link(work + "/toolchain/zig", work + "/link-to-zig"));
    install::RecordWork(before);
}

// Each test starts from a fresh scratch install. The two Game Mode variables are cleared here, so
// the "Automatic (100% here)" expectations don't depend on the desktop the tests run under.
class LauncherTab : public testing::Test {
protected:
    void SetUp() override {
        Scratch().Reset();
        for (const char* name : {"GAMESCOPE_WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP"}) {
            env.emplace_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        }
    }
    // The ScopedEnv objects are held for the fixture's lifetime, so the variables stay cleared for
    // the whole test body.
    std::vector<std::unique_ptr<ScopedEnv>> env;
};

TEST_F(LauncherTab, GameStatusFollowsTheGameFolder) {
    const QString game = Scratch().root() + "/game";
    const QString settings = "Settings: " + game + "/settings.toml\n";
    struct Case {
        const char* name;
        bool built;
        QString assets;  // the folder to make "assets" in, empty for none
        bool xbe;
        QString status;
    };
    // The cases run from "nothing built" to "extracted files found". Only a built game with an
    // assets folder in reach and a default.xbe inside gets "(extracted)". An assets folder without
    // it is reported as a disc image.
    const Case cases[] = {
        {"not built", false, {}, false, "The game is not built yet."},
        {"no assets", true, {}, false,
         settings + "No assets folder found beside the game or above it."},
        // The search stops after the game folder and five above it.
        {"assets above the search", true, Scratch().top(), true,
         settings + "No assets folder found beside the game or above it."},
        {"assets without default.xbe", true, Scratch().path("1"), false,
         settings + "Game files: " + Scratch().path("1/assets") +
             " (disc image only: mods need the extracted files)"},
        {"extracted", true, game, true,
         settings + "Game files: " + game + "/assets (extracted)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The scratch folder is reset per case, so one case's game or assets never leak into the
        // next.
        Scratch().Reset();
        if (c.built) window_test::MakeGame(false);
        if (!c.assets.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(c.assets + "/assets/media"));
            if (c.xbe) ASSERT_TRUE(WriteFile(c.assets + "/assets/default.xbe", "XBEH"));
        }
        // ModalAnswers records any message box. Building the window must show none, as checked at
        // the end of the loop body.
        ModalAnswers answers;
        MainWindow window;
        EXPECT_EQ(GameStatus(window), c.status);
        // PLAY is enabled exactly when a game executable was made.
        EXPECT_EQ(window_test::Button(window, "PLAY")->isEnabled(), c.built);
        // The Game field shows the executable even before it exists.
        EXPECT_EQ(Named<QLineEdit>(window, "game_field")->text(), game + "/Game");
        EXPECT_TRUE(answers.seen.isEmpty());
    }
}

TEST_F(LauncherTab, CompilerLineAndRemoval) {
    struct Case {
        const char* name;
        bool shipped, work;
        QMessageBox::StandardButton answer;
        QString title, question;
        // An empty line_before makes the loop compute the expected "Kept in" line from Python's
        // sum. An empty line_after means the line must not change after the answer.
        QString line_before;  // empty: the kept line, computed from Python's sum
        bool button_before;
        QString line_after;
        bool work_after, button_after;
    };
    const QString work = Scratch().root() + "/build";
    const QString not_kept = "Not kept. A rebuild downloads it again (55 MB from ziglang.org).";
    const QString included = "Included with the launcher: setup and rebuilds work offline.";
    // The launcher's files of MakeWorkFolder: 2,998,999 bytes.
    const QString ask_compiler = "Remove the compiler and the setup tool's files from " + work +
                                 " (2 MB)? Files you added there stay. The game keeps working; a "
                                 "rebuild then downloads the compiler again (55 MB).";
    const QString ask_leftovers = "Remove the build leftovers in " + work +
                                  " (2 MB)? Files you added there stay. The game keeps working, "
                                  "and the compiler included with the launcher stays.";
    // With NoButton the case has no removal to answer. The loop stops after checking the line and
    // the button.
    const Case cases[] = {
        {"kept, No", false, true, QMessageBox::No, "Remove compiler", ask_compiler, {}, true, {},
         true, true},
        {"kept, Yes", false, true, QMessageBox::Yes, "Remove compiler", ask_compiler, {}, true,
         not_kept, false, false},
        {"not kept", false, false, QMessageBox::NoButton, {}, {}, not_kept, false, not_kept, false,
         false},
        {"shipped, leftovers, Yes", true, true, QMessageBox::Yes, "Remove build leftovers",
         ask_leftovers, included, true, included, false, false},
        {"shipped, no leftovers", true, false, QMessageBox::NoButton, {}, {}, included, false,
         included, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch().Reset();
        window_test::MakeGame(false);
        if (c.shipped) ShipCompiler();
        if (c.work) MakeWorkFolder();
        ModalAnswers answers;
        MainWindow window;
        QString before = c.line_before;
        if (before.isEmpty()) {
            // Python's sum of MakeWorkFolder's files plus the marker is about 2,999,000 bytes. The
            // launcher must report 2,999,000 / 1,000,000 = 2 MB, so the bounds below pin the size
            // where rounding would give 3 instead.
            const qint64 bytes = PythonFolderSize(work);
            ASSERT_GT(bytes, 2990000);  // just under 3 MB with the marker: divided, not rounded
            ASSERT_LT(bytes, 3000000);
            before = QString("Kept in %1 (%2 MB), so rebuilding needs no download.")
                         .arg(work)
                         .arg(bytes / 1000000);
        }
        EXPECT_EQ(CompilerLine(window), before);
        // isHidden is used because the window is never shown: isVisible would be false for every
        // widget. isHidden reflects only an explicit hide.
        EXPECT_EQ(!RemoveButton(window)->isHidden(), c.button_before);
        EXPECT_EQ(RemoveButton(window)->text(),
                  c.shipped ? "Remove build leftovers" : "Remove compiler");
        if (c.answer == QMessageBox::NoButton) continue;

        // The answer is queued before the click, so the modal question that the click opens
        // receives it. Exactly one question must be asked.
        answers.Queue(c.answer);
        RemoveButton(window)->click();
        ASSERT_EQ(answers.seen.size(), 1);
        EXPECT_EQ(answers.seen[0].title, c.title);
        EXPECT_EQ(answers.seen[0].text, c.question);
        // Only a "No" leaves the work folder in place. Both "Yes" cases remove it entirely, since
        // MakeWorkFolder left nothing of the user's in it.
        EXPECT_EQ(QFileInfo(work).isDir(), c.work_after);
        EXPECT_EQ(CompilerLine(window), c.line_after.isEmpty() ? before : c.line_after);
        EXPECT_EQ(!RemoveButton(window)->isHidden(), c.button_after);
    }
}

// Files the user adds to the work folder the launcher made, beside its files and inside its
// folders, are neither counted nor removed; the launcher's own go, and their emptied folders.
TEST_F(LauncherTab, FilesAddedToTheLaunchersWorkFolderStay) {
    const QString work = Scratch().root() + "/build";
    window_test::MakeGame(false);
    MakeWorkFolder();
    // 3,000,000 bytes of the user's own. Together with the launcher's files, the folder holds
    // about 6 MB, which divides to 5 below.
    const QByteArray notes(3000000, 'n');
    ASSERT_TRUE(WriteFile(work + "/notes.txt", notes));
    ASSERT_TRUE(WriteFile(work + "/parts/mine.txt", "mine"));
    // The stamp is written after RecordWork, inside the compiler folder. It still goes with that
    // folder, yet its 5 bytes leave the count at 2 MB.
    ASSERT_TRUE(WriteFile(install::CompilerDir() + "/sha256.txt", "stamp"));  // the toolchain
    ASSERT_EQ(PythonFolderSize(work) / 1000000, 5);  // what the whole folder holds

    ModalAnswers answers;
    MainWindow window;
    // The line counts only the launcher's recorded files: 2 MB, not the 5 MB the folder holds.
    EXPECT_EQ(CompilerLine(window),
              QString("Kept in %1 (2 MB), so rebuilding needs no download.").arg(work));
    answers.Queue(QMessageBox::Yes);
    RemoveButton(window)->click();
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(answers.seen[0].text,
              "Remove the compiler and the setup tool's files from " + work +
                  " (2 MB)? Files you added there stay. The game keeps working; a rebuild then "
                  "downloads the compiler again (55 MB).");

    EXPECT_EQ(ReadFile(work + "/notes.txt"), notes);
    EXPECT_EQ(ReadFile(work + "/parts/mine.txt"), "mine");
    // Both tests are needed for link-to-zig. Once toolchain/zig is gone, a left-over link would
    // dangle, and exists() follows links and would report it missing.
    for (const char* gone : {"/toolchain", "/.hidden", "/parts/a", "/link-to-zig"}) {
        EXPECT_FALSE(QFileInfo::exists(work + gone) || QFileInfo(work + gone).isSymLink()) << gone;
    }
    EXPECT_EQ(CompilerLine(window),
              "Not kept. A rebuild downloads it again (55 MB from ziglang.org).");
    EXPECT_TRUE(RemoveButton(window)->isHidden());
}

// A list in the marker that names places outside the work folder, or reaches them through a
// folder the user swapped for a link, removes nothing there.
TEST_F(LauncherTab, TheMarkersListNeverLeadsOutOfTheWorkFolder) {
    const QString work = Scratch().root() + "/build";
    const QString outside = Scratch().root() + "/outside";
    window_test::MakeGame(false);
    MakeWorkFolder();
    ASSERT_TRUE(WriteFile(outside + "/b.o", "the user's"));
    ASSERT_TRUE(WriteFile(outside + "/x", "the user's"));
    // Swapping parts/a for a link to outside means the recorded parts/a/b.o would resolve to
    // outside/b.o if the link were followed.
    ASSERT_TRUE(QDir(work + "/parts/a").removeRecursively());
    ASSERT_TRUE(QFile::link(outside, work + "/parts/a"));  // the tool's folder, now a link
    QFile marker(install::WorkMarker());
    ASSERT_TRUE(marker.open(QIODevice::Append));
    // Two extra entries are added: one climbing out with "..", one written as an absolute path to
    // the same file.
    marker.write("../outside/x\n/" + outside.toUtf8() + "/x\n");
    marker.close();

    // RemoveWork is called directly, with no window and no question.
    install::RemoveWork();
    EXPECT_EQ(ReadFile(outside + "/b.o"), "the user's");
    EXPECT_EQ(ReadFile(outside + "/x"), "the user's");
    // .hidden, a recorded entry inside the folder, is gone, so removal did run and only skipped
    // the outside paths.
    EXPECT_FALSE(QFileInfo::exists(work + "/.hidden"));
}

// A "build" folder of the user's own beside the launcher (no marker): only the compiler folder
// the launcher knows by name is counted and removed, the user's files stay.
TEST_F(LauncherTab, AUsersOwnBuildFolderIsNeverCountedOrRemoved) {
    const QString work = Scratch().root() + "/build";
    const QString not_kept = "Not kept. A rebuild downloads it again (55 MB from ziglang.org).";
    const QByteArray project(3000000, 'p');
    struct Case {
        const char* name;
        bool compiler;  // the launcher's compiler folder inside the user's folder
    };
    // Without MakeWorkFolder there is no marker. The folder counts as the user's, and only the
    // compiler folder inside it is the launcher's.
    for (const Case c : {Case{"the user's files alone", false}, Case{"with the compiler", true}}) {
        SCOPED_TRACE(c.name);
        Scratch().Reset();
        window_test::MakeGame(false);
        ASSERT_TRUE(WriteFile(work + "/project/main.o", project));
        ASSERT_TRUE(WriteFile(work + "/notes.txt", "mine"));
        if (c.compiler) {
            ASSERT_TRUE(WriteFile(install::CompilerDir() + "/zig", QByteArray(1500000, 'z')));
            ASSERT_TRUE(WriteFile(install::CompilerDir() + "/sha256.txt", "stamp"));
        }
        ModalAnswers answers;
        MainWindow window;
        if (!c.compiler) {
            EXPECT_EQ(CompilerLine(window), not_kept);
            EXPECT_TRUE(RemoveButton(window)->isHidden());
        } else {
            const qint64 bytes = PythonFolderSize(install::CompilerDir());
            // 1,500,000 + 5 bytes divide to 1 MB. The 3 MB project beside it is not counted.
            ASSERT_EQ(bytes / 1000000, 1);  // the user's 3 MB do not count
            EXPECT_EQ(CompilerLine(window),
                      QString("Kept in %1 (1 MB), so rebuilding needs no download.").arg(work));
            EXPECT_FALSE(RemoveButton(window)->isHidden());
            answers.Queue(QMessageBox::Yes);
            RemoveButton(window)->click();
            ASSERT_EQ(answers.seen.size(), 1);
            // The compiler folder goes as a whole, stamp included. The user's files are checked in
            // both cases after the branch.
            EXPECT_FALSE(QFileInfo::exists(install::CompilerDir()));
            EXPECT_EQ(CompilerLine(window), not_kept);
            EXPECT_TRUE(RemoveButton(window)->isHidden());
        }
        EXPECT_EQ(ReadFile(work + "/project/main.o"), project);
        EXPECT_EQ(ReadFile(work + "/notes.txt"), "mine");
    }
}

// "build" moved to another disc with a link left in its place: the ready compiler in it is shown
// as kept, "Remove compiler" removes it there, and the link stays.
TEST_F(LauncherTab, ALinkedBuildFolderKeepsAndRemovesTheCompiler) {
    const QString work = Scratch().root() + "/build";
    const QString elsewhere = Scratch().path("1/other-disc/build");
    window_test::MakeGame(false);
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // The build folder is a link to another place. The compiler is then written through the link,
    // so it lands in elsewhere/toolchain.
    ASSERT_TRUE(QFile::link(elsewhere, work));
    ASSERT_TRUE(WriteFile(install::CompilerDir() + "/zig", QByteArray(1500000, 'z')));
    ASSERT_TRUE(WriteFile(install::CompilerDir() + "/sha256.txt", "stamp"));
    ASSERT_TRUE(WriteFile(work + "/notes.txt", "mine"));
    ModalAnswers answers;
    MainWindow window;
    // The line names the linked path, not the folder it points to.
    EXPECT_EQ(CompilerLine(window),
              QString("Kept in %1 (1 MB), so rebuilding needs no download.").arg(work));
    ASSERT_FALSE(RemoveButton(window)->isHidden());
    answers.Queue(QMessageBox::Yes);
    RemoveButton(window)->click();
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(elsewhere + "/toolchain"));
    EXPECT_EQ(ReadFile(elsewhere + "/notes.txt"), "mine");
    // Removal works inside the target but leaves the link itself in place.
    EXPECT_TRUE(QFileInfo(work).isSymLink());
    EXPECT_EQ(CompilerLine(window),
              "Not kept. A rebuild downloads it again (55 MB from ziglang.org).");
    EXPECT_TRUE(RemoveButton(window)->isHidden());
}

TEST_F(LauncherTab, LauncherOptionsAreReadFirstAndWrittenOnChange) {
    struct Case {
        const char* name;
        QByteArray ini;                  // launcher.ini before the window, empty for none
        const char* env_name;            // a gamescope variable to set, or null
        const char* env_value;
        QString automatic;               // the first item's text
        QString selected;                // the item shown at start
        // An item count of 5 instead of 4 means a stored scale that isn't one of the offered
        // values got an item of its own. That is how "175" appears, without a percent sign, while
        // "150" selects the existing "150%".
        int count;
        bool close_on_play;
    };
    const Case cases[] = {
        {"no file", {}, nullptr, nullptr, "Automatic (100% here)", "Automatic (100% here)", 4,
         false},
        {"175 kept", "[launcher]\nscale=175\ncloseOnPlay=true\n", nullptr, nullptr,
         "Automatic (100% here)", "175", 5, true},
        {"150", "[launcher]\nscale=150\n", nullptr, nullptr, "Automatic (100% here)", "150%", 4,
         false},
        {"gamescope display", {}, "GAMESCOPE_WAYLAND_DISPLAY", "gamescope-0",
         "Automatic (125% in Game Mode)", "Automatic (125% in Game Mode)", 4, false},
        {"gamescope desktop", {}, "XDG_CURRENT_DESKTOP", "KDE:gamescope",
         "Automatic (125% in Game Mode)", "Automatic (125% in Game Mode)", 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch().Reset();
        window_test::MakeGame(false);
        if (!c.ini.isEmpty()) ASSERT_TRUE(WriteFile(install::IniFile(), c.ini));
        // The Game Mode variable is set only for this iteration. The optional ends with the loop
        // body.
        std::optional<ScopedEnv> gamescope;
        if (c.env_name) gamescope.emplace(c.env_name, QByteArray(c.env_value));
        MainWindow window;
        auto* scale = Named<QComboBox>(window, "scale");
        auto* close_on_play = Named<QCheckBox>(window, "close_on_play");
        EXPECT_EQ(scale->itemText(0), c.automatic);
        EXPECT_EQ(scale->currentText(), c.selected);
        EXPECT_EQ(scale->count(), c.count);
        EXPECT_EQ(close_on_play->isChecked(), c.close_on_play);
        // Building the tab wrote nothing.
        EXPECT_EQ(QFileInfo::exists(install::IniFile()), !c.ini.isEmpty());
        if (!c.ini.isEmpty()) EXPECT_EQ(ReadFile(install::IniFile()), c.ini);
    }

    // Choosing 125 and toggling the box write at once.
    Scratch().Reset();
    window_test::MakeGame(false);
    ASSERT_TRUE(WriteFile(install::IniFile(), "[launcher]\nscale=175\n"));
    MainWindow window;
    auto* scale = Named<QComboBox>(window, "scale");
    // The scale items carry plain numbers as data, such as "125". Index 0 is Automatic, which is
    // stored as "auto" below.
    scale->setCurrentIndex(scale->findData("125"));
    // Reading back through Python's configparser, right after the change, shows the value was
    // written at once and in a form configparser accepts.
    EXPECT_EQ(IniValue("launcher", "scale"), "125");
    EXPECT_EQ(window_test::StatusLine(window)->text(),
              "The new launcher size applies the next time it opens.");
    Named<QCheckBox>(window, "close_on_play")->setChecked(true);
    EXPECT_EQ(IniValue("launcher", "closeOnPlay"), "true");
    Named<QCheckBox>(window, "close_on_play")->setChecked(false);
    EXPECT_EQ(IniValue("launcher", "closeOnPlay"), "false");
    scale->setCurrentIndex(0);
    EXPECT_EQ(IniValue("launcher", "scale"), "auto");
}

TEST_F(LauncherTab, VersionAndCredits) {
    window_test::MakeGame(false);
    MainWindow window;
    EXPECT_EQ(Named<QLabel>(window, "version")->text(),
              "<b>Version 1.4.3</b> · game kit kit-1.5.4");
    auto* credits = Named<QTextBrowser>(window, "credits");
    EXPECT_TRUE(credits->openExternalLinks());
    EXPECT_TRUE(credits->toPlainText().contains("Room codes"));
}

TEST_F(LauncherTab, LicenceTexts) {
    window_test::MakeGame(false);
    {
        MainWindow window;
        auto* button = Named<QPushButton>(window, "licences");
        // Without the licence folder the button is disabled and its tooltip says why.
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(button->toolTip(), "The licence texts ship with the AppImage.");
    }

    const QString folder = Scratch().path("appdir/usr/share/doc/varrow-launcher/licenses");
    ASSERT_TRUE(WriteFile(folder + "/Qt/LGPL-3.0.txt", "GNU LESSER GENERAL PUBLIC LICENSE\n"));
    // Nested folders and non-ASCII text check that the texts are found below subfolders and read
    // as UTF-8.
    ASSERT_TRUE(WriteFile(folder + "/a/zlib.txt", "zlib: Gailly & Adler, Ünïcödé\n"));
    ASSERT_TRUE(WriteFile(folder + "/MIT.txt", "MIT\n"));
    ASSERT_TRUE(WriteFile(folder + "/b.txt", "b\n"));
    MainWindow window;
    auto* button = Named<QPushButton>(window, "licences");
    ASSERT_TRUE(button->isEnabled());

    QStringList listed;
    QString first_text, chosen_text, title;
    // click() runs the dialog's own event loop. This zero-delay timer fires inside it, reads the
    // dialog, picks the third row and closes it, which lets click() return. If no LicenceDialog is
    // active, nothing is recorded and the expectations below fail.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<LicenceDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        title = dialog->windowTitle();
        auto* list = dialog->findChild<QListWidget*>();
        auto* view = dialog->findChild<QPlainTextEdit*>();
        for (int i = 0; i < list->count(); ++i) listed << list->item(i)->text();
        first_text = view->toPlainText();
        list->setCurrentRow(2);
        chosen_text = view->toPlainText();
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click();
    });
    button->click();  // returns once the dialog is closed
    EXPECT_EQ(title, "Licence texts");
    // The order is case-insensitive by relative path, with "MIT.txt" after "b.txt". The first
    // entry's text is shown on opening, and row 2 is MIT.txt.
    EXPECT_EQ(listed, (QStringList{"a/zlib.txt", "b.txt", "MIT.txt", "Qt/LGPL-3.0.txt"}));
    EXPECT_EQ(first_text, "zlib: Gailly & Adler, Ünïcödé\n");
    EXPECT_EQ(chosen_text, "MIT\n");
}

// Receives the URLs the "Open" buttons hand to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    // Filled in call order by open.
    QList<QUrl> urls;

public Q_SLOTS:
    // A slot, so that QDesktopServices can call it by the name given to setUrlHandler. That is why
    // this class needs Q_OBJECT and the moc include at the end.
    void open(const QUrl& url) { urls << url; }
};

TEST_F(LauncherTab, OpenCreatesTheFolderAndOpensIt) {
    window_test::MakeGame(false);
    UrlCatcher catcher;
    // Routes every file URL the window opens to the catcher instead of the desktop.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    MainWindow window;
    const QString mods = Scratch().root() + "/mods";
    ASSERT_FALSE(QFileInfo::exists(mods));
    // Each "Open" button is taken as the first push button beside its field, under the field's
    // parent widget. The mods folder doesn't exist yet, and the click creates it before opening
    // it.
    Named<QLineEdit>(window, "mods_field")->parentWidget()->findChild<QPushButton*>()->click();
    EXPECT_TRUE(QFileInfo(mods).isDir());
    Named<QLineEdit>(window, "game_field")->parentWidget()->findChild<QPushButton*>()->click();
    // The handler is removed before the catcher goes out of scope, so no later file URL reaches a
    // destroyed object.
    QDesktopServices::unsetUrlHandler("file");
    // The game's button opens the game folder, not the Game executable that its field shows.
    EXPECT_EQ(catcher.urls, (QList<QUrl>{QUrl::fromLocalFile(mods),
                                         QUrl::fromLocalFile(Scratch().root() + "/game")}));
    EXPECT_EQ(Named<QLineEdit>(window, "mods_field")->text(), mods);
}

}  // namespace

#include "window_launcher_test.moc"
