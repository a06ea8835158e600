// The setup page's widgets: how Prepare and Refresh derive them for a first install, a
// rebuild, problems found before a run, and the Details toggle.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "launcher/settings/ini.h"
#include "launcher/setup/folders/install.h"
#include "launcher/setup/compiler/install_compiler.h"
#include "launcher/setup/page/setuppage.h"
#include "tests/launcher/setup_test_fixture.h"

using setup_test::InstallTree;

// Qt Test runs each private slot as a test. initTestCase runs once before all of them, init before
// each one, and cleanupTestCase once at the end. The tree and image fields are shared by every
// test.
class SetupPageTest : public QObject {
    Q_OBJECT

    InstallTree* tree = nullptr;
    // Path of the disc image built once from the fixture disc in initTestCase. After init has
    // reset the tree, tests still hand it to the page and expect it to be accepted.
    QString image;

    // Looks a widget up by object name anywhere under the page. A missing name stops the whole run
    // with qFatal instead of failing one test, so a renamed widget can never be read through a
    // null pointer.
    template <typename T>
    static T* Find(SetupPage& page, const char* name) {
        T* widget = page.findChild<T*>(name);
        if (!widget) qFatal("no widget %s", name);
        return widget;
    }
    // Returns the label text as stored. It may hold markup, such as the red span with escaped
    // entities that problemsBeforeARun expects.
    static QString Text(SetupPage& page, const char* name) { return Find<QLabel>(page, name)->text(); }
    // The page's "primary" button. Its caption reads Install or Rebuild depending on which mode
    // Prepare was given.
    static QPushButton* Install(SetupPage& page) { return Find<QPushButton>(page, "primary"); }

    // setText alone does not emit editingFinished, so the signal is emitted by hand, as when the
    // user leaves the field. The tests expect the info line to reflect the new path right after
    // this.
    void EnterImage(SetupPage& page, const QString& path) {
        QLineEdit* field = Find<QLineEdit>(page, "image");
        field->setText(path);
        Q_EMIT field->editingFinished();
    }

private Q_SLOTS:
    // AcceptFixtureRelease makes the fixture disc count as a supported release. The image is made
    // only once because init resets the tree before every test.
    void initTestCase() {
        tree = new InstallTree;
        QVERIFY(tree->ok());
        InstallTree::AcceptFixtureRelease();
        image = tree->MakeImage("disc.iso", InstallTree::FixtureDisc());
        QVERIFY(!image.isEmpty());
    }
    void cleanupTestCase() { delete tree; }
    // Resetting before each test means every test starts from the same install tree, whatever the
    // previous one copied or wrote.
    void init() { tree->Reset(); }

    // page.show() is needed before the isVisible checks. isVisible is false for any widget whose
    // window has never been shown, so the hidden-widget checks would pass for the wrong reason
    // without it.
    void firstStartWithNothing() {
        SetupPage page;
        page.show();
        page.Prepare(false);
        QCOMPARE(Text(page, "title"), QString("Welcome! Let's set up the game"));
        QVERIFY(Text(page, "intro").contains(QDir::toNativeSeparators(install::Root())));
        QVERIFY(Find<QLineEdit>(page, "image")->text().isEmpty());
        QVERIFY(Text(page, "info").isEmpty());
        QCOMPARE(Install(page)->text(), QString("Install"));
        QVERIFY(!Install(page)->isEnabled());
        QVERIFY(!Find<QPushButton>(page, "back")->isVisible());
        QVERIFY(!Find<QPushButton>(page, "cancel")->isVisible());
        QVERIFY(!Find<QProgressBar>(page, "progress")->isVisible());
        QVERIFY(!Find<QPlainTextEdit>(page, "log")->isVisible());
        QVERIFY(Find<QLineEdit>(page, "image")->isEnabled());
    }

    // Neither show nor Prepare is called. Size, font, colour, placeholder and the log's 2000-line
    // cap are set when the page is built. maximumBlockCount drops the oldest lines once 2000 are
    // held.
    void layoutOfTheInstallButton() {
        SetupPage page;
        QPushButton* button = Install(page);
        QVERIFY(button->minimumWidth() >= 160 && button->minimumHeight() >= 44);
        QVERIFY(button->font().bold());
        QVERIFY(button->styleSheet().contains("#e8681a"));
        QCOMPARE(Find<QLineEdit>(page, "image")->placeholderText(),
                 QString("Your Varrow: Live & Rewound disc image (.iso)"));
        QCOMPARE(Find<QPlainTextEdit>(page, "log")->maximumBlockCount(), 2000);
    }

    // The image is remembered under setup/iso before the page exists. Prepare then fills the field
    // from it and checks it straight away, without EnterImage. The "&" in the title appears as
    // &amp; because the label holds HTML.
    void rememberedImageIsFilledAndChecked() {
        ini::Write("setup/iso", image);
        SetupPage page;
        page.show();
        page.Prepare(false);
        QCOMPARE(Find<QLineEdit>(page, "image")->text(), image);
        // Four files on the fixture disc; their sizes add up to far less than 0.1 GB.
        QCOMPARE(Text(page, "info"), QString("✔ Varrow: Live &amp; Rewound (USA), 4 files, 0.0 GB."));
        QVERIFY(Install(page)->isEnabled());
    }

    // In rebuild mode the field stays empty even with setup/iso remembered. The info line instead
    // reports the extracted files, and Back is shown; one click must emit Back exactly once.
    void rebuildFromExtractedFiles() {
        QVERIFY(InstallTree::CopyTree(InstallTree::FixtureDisc(), install::Assets()));
        ini::Write("setup/iso", image);
        SetupPage page;
        page.show();
        QVERIFY(page.AssetsReady());
        page.Prepare(true);
        QCOMPARE(Text(page, "title"), QString("Rebuild the game"));
        QVERIFY(Text(page, "intro").startsWith("The game's files are already in " +
                                               QDir::toNativeSeparators(install::Assets()) +
                                               ". Press Rebuild to build"));
        QVERIFY(Find<QLineEdit>(page, "image")->text().isEmpty());
        QCOMPARE(Text(page, "info"), QString("✔ The game's files are already extracted."));
        QCOMPARE(Install(page)->text(), QString("Rebuild"));
        QVERIFY(Install(page)->isEnabled());
        QVERIFY(Find<QPushButton>(page, "back")->isVisible());

        QSignalSpy back(&page, &SetupPage::Back);
        QTest::mouseClick(Find<QPushButton>(page, "back"), Qt::LeftButton);
        QCOMPARE(back.count(), 1);
    }

    // Appending bytes changes default.xbe's content. The copied files then no longer count as
    // ready, and Prepare(true) leaves the info line blank and the button disabled.
    void assetsOfAnotherReleaseAreNotReady() {
        QVERIFY(InstallTree::CopyTree(InstallTree::FixtureDisc(), install::Assets()));
        QFile xbe(install::Assets() + "/default.xbe");
        QVERIFY(xbe.open(QIODevice::Append));
        xbe.write("changed");
        xbe.close();
        SetupPage page;
        page.Prepare(true);
        QVERIFY(!page.AssetsReady());
        QVERIFY(Text(page, "info").isEmpty());
        QVERIFY(!Install(page)->isEnabled());
    }

    // The disc may store default.xbe in capitals; extraction keeps its name.
    void assetsWithTheXbeInCapitalsAreReady() {
        QVERIFY(InstallTree::CopyTree(InstallTree::FixtureDisc(), install::Assets()));
        QVERIFY(QFile::rename(install::Assets() + "/default.xbe", install::Assets() + "/DEFAULT.XBE"));
        SetupPage page;
        page.Prepare(true);
        QVERIFY(page.AssetsReady());
        QCOMPARE(Text(page, "info"), QString("✔ The game's files are already extracted."));
        QVERIFY(Install(page)->isEnabled());
    }

    // The first row writes 300000 'x' bytes, a readable file that is not an Xbox image. The second
    // row has no bytes, so no file is written and the path cannot be opened. That path's name
    // holds markup characters. tree->path works here because data functions run after
    // initTestCase.
    void problemsBeforeARun_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("not an Xbox disc") << "notes.iso" << QByteArray(300000, 'x')
                                          << "This is not an original Xbox disc image.";
        QTest::newRow("path with markup") << "<i>gone & lost.iso" << QByteArray()
                                          << "Could not open " + tree->path("<i>gone & lost.iso");
    }

    // The path is removed first so a file left by an earlier row cannot make it openable. It is
    // removed again at the end so later tests don't see it. The expected message is HTML-escaped
    // before being wrapped in the red span.
    void problemsBeforeARun() {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        const QString path = tree->path(file);
        QFile::remove(path);
        if (!bytes.isEmpty()) {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        }
        SetupPage page;
        page.show();
        page.Prepare(false);
        EnterImage(page, path);
        // Red and escaped: markup in a path shows as text.
        QCOMPARE(Text(page, "info"),
                 "<span style='color:#e5484d'><b>✘ " + expected.toHtmlEscaped() + "</b></span>");
        QVERIFY(!Install(page)->isEnabled());
        QFile::remove(path);
    }

    // With the setup tool removed, even the accepted fixture image gets the error and a disabled
    // button.
    void missingSetupToolBlocksEveryImage() {
        tree->RemoveTool();
        SetupPage page;
        page.show();
        page.Prepare(false);
        EnterImage(page, image);
        QCOMPARE(Text(page, "info"),
                 QString("<span style='color:#e5484d'><b>✘ The build kit (setup-linux) is missing from "
                         "this folder, so the game can't be built here. Run the launcher as it "
                         "came: the AppImage, or VarrowLauncher next to setup-linux.</b></span>"));
        QVERIFY(!Install(page)->isEnabled());
    }

    // The downloads line has four states, each recomputed by Refresh without another Prepare. With
    // the compiler stamp it reads "none"; without the stamp, a 55 MB download; with the archive
    // next to the launcher, it is taken from there; with the shipped compiler, included. The last
    // step runs while the archive still exists, so the shipped compiler takes precedence over it.
    void downloadsLine() {
        SetupPage page;
        page.Prepare(false);
        QCOMPARE(Text(page, "downloads"), "Downloads: none. The compiler is already in " +
                                              QDir::toNativeSeparators(install::WorkDir()) + ".");

        tree->RemoveCompilerStamp();
        page.Refresh();
        QCOMPARE(Text(page, "downloads"),
                 "Downloads: the compiler the game is built with, 55 MB from " + install::CompilerHost() +
                     " once (it is kept for rebuilds). Needs an internet connection, or put "
                     "zig-x86_64-linux-0.16.0.tar.xz next to the launcher to install offline.");

        // An empty file is enough to switch the line, so only the archive's presence under its
        // name is looked at here.
        QFile archive(tree->path(install::CompilerArchiveName()));
        QVERIFY(archive.open(QIODevice::WriteOnly));
        archive.close();
        page.Refresh();
        QCOMPARE(Text(page, "downloads"),
                 QString("Downloads: none. The compiler is taken from zig-x86_64-linux-0.16.0.tar.xz "
                         "next to the launcher."));

        tree->ShipCompiler();
        page.Refresh();
        QCOMPARE(Text(page, "downloads"),
                 QString("Downloads: none. The compiler that builds the game is included with the "
                         "launcher, so setup works offline."));
    }

    // The log starts hidden with a right arrow. Each click flips both the log's visibility and the
    // arrow.
    void detailsToggleShowsAndHidesTheLog() {
        SetupPage page;
        page.show();
        auto* details = Find<QToolButton>(page, "details");
        auto* log = Find<QPlainTextEdit>(page, "log");
        QCOMPARE(details->arrowType(), Qt::RightArrow);
        details->click();
        QVERIFY(log->isVisible());
        QCOMPARE(details->arrowType(), Qt::DownArrow);
        details->click();
        QVERIFY(!log->isVisible());
        QCOMPARE(details->arrowType(), Qt::RightArrow);
    }

    // Step escapes its text into the HTML status label. A percent of -1 sets the bar's maximum to
    // 0, Qt's busy indicator, which the end-to-end observer skips. Log shows text as plain text,
    // tags included.
    void stepAndLog() {
        SetupPage page;
        page.show();
        auto* bar = Find<QProgressBar>(page, "progress");
        page.Step("Copying <files> & more", 40);
        QCOMPARE(Text(page, "status"), QString("Copying &lt;files&gt; &amp; more"));
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 40);
        page.Step("Waiting", -1);
        QCOMPARE(bar->maximum(), 0);
        page.Log("<b>not bold</b>");
        QCOMPARE(Find<QPlainTextEdit>(page, "log")->toPlainText(), QString("<b>not bold</b>"));
    }
};

// QTEST_MAIN builds the application object the widgets need and runs every slot. The moc include
// is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(SetupPageTest)
#include "setup_page_test.moc"
