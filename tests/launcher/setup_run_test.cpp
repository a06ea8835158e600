// Whole runs of the setup page against the stand-in setup tool: success, the failures that
// end a run, cancelling the site check and the tool, and the page going away while the tool
// runs. The runs that stop in a worker thread are in setup_worker_test.cpp.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <memory>

#include <unistd.h>

#include "launcher/files/lock.h"
#include "launcher/files/open/folder.h"
#include "launcher/settings/ini.h"
#include "launcher/setup/folders/install.h"
#include "launcher/setup/compiler/install_compiler.h"
#include "launcher/setup/disc/install_disc.h"
#include "launcher/setup/page/setuppage.h"
#include "launcher/setup/folders/work_folder.h"
#include "tests/launcher/setup_test_page.h"
#include "tests/launcher/startup_env.h"

using namespace setup_test;

namespace {

// An HTTP proxy on loopback that takes the launcher's tunnel request and then either holds
// the connection until told to close it, or closes it at once (a site that cannot be reached).
class FakeProxy : public QTcpServer {
public:
    explicit FakeProxy(bool hold_connections) : hold(hold_connections) {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                ++connections;
                if (hold) {
                    held.append(socket);
                } else {
                    socket->close();
                    socket->deleteLater();
                }
            }
        });
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", serverPort()));
    }
    ~FakeProxy() override { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }
    // Ends the held connections; later ones (a retry) are closed at once.
    void CloseAll() {
        hold = false;
        for (QTcpSocket* socket : held) socket->close();
    }
    int connections = 0;

private:
    bool hold;
    QList<QTcpSocket*> held;
};

}  // namespace

class SetupRunTest : public QObject {
    Q_OBJECT

    InstallTree* tree = nullptr;
    QString image;  // the test disc

    static QJsonObject ToolRecord(const QString& file) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }

private Q_SLOTS:
    void initTestCase() {
        tree = new InstallTree;
        QVERIFY(tree->ok());
        InstallTree::AcceptFixtureRelease();
        image = tree->MakeImage("disc.iso", InstallTree::FixtureDisc());
        QVERIFY(!image.isEmpty());
    }
    void cleanupTestCase() { delete tree; }
    void init() { tree->Reset(); }

    void installFromImage() {
        // An earlier extraction is replaced whole, its extra file included.
        QVERIFY(PlacePreviousAssets());
        qputenv("FAKE_SETUP_RECORD", QFile::encodeName(tree->path("tool.json")));
        SetupPage page;
        page.show();
        page.Prepare(false);
        ProgressRecorder recorder(Find<QProgressBar>(page, "progress"));
        QSignalSpy done(&page, &SetupPage::Done);
        page.StartWith(image);
        QVERIFY(WaitForEnd(page));

        QCOMPARE(done.count(), 1);
        QCOMPARE(Status(page), QString("The game is ready."));
        QCOMPARE(Find<QProgressBar>(page, "progress")->value(), 100);
        QStringList seen;
        for (int value : recorder.values()) seen << QString::number(value);
        QVERIFY2(recorder.Rising(), qPrintable("progress went back: " + seen.join(' ')));
        QVERIFY(recorder.values().contains(35));
        QVERIFY(recorder.values().contains(95));
        QCOMPARE(recorder.values().last(), 100);

        // The game, the kit stamp, the extracted tree, the remembered image, the marker.
        QVERIFY(QFileInfo(install::GameExe()).isFile());
        QCOMPARE(ini::Read("game/kit").toString(), setup_test::Sha256Sum(install::SetupTool()));
        QCOMPARE(TreeDigest(install::Assets()), TreeDigest(InstallTree::FixtureDisc()));
        QVERIFY(!QFileInfo::exists(install::Assets() + ".part"));
        QVERIFY(!QFileInfo::exists(install::Assets() + ".old"));
        QCOMPARE(ini::Read("setup/iso").toString(), image);
        QVERIFY(QFileInfo(install::GameDir() + "/portable.txt").isFile());
        QVERIFY(QFileInfo(install::WorkDir()).isDir());  // kept: no shipped compiler was used
        // What the tool wrote there is listed as the launcher's.
        QVERIFY(install::WorkParts().contains(install::WorkDir() + "/logs/setup.log"));

        // The tool's contract: arguments, working folder, closed input.
        const QJsonObject record = ToolRecord(tree->path("tool.json"));
        QStringList argv;
        for (const QJsonValue& v : record["argv"].toArray()) argv << v.toString();
        const int threads = QThread::idealThreadCount();
        QCOMPARE(argv, (QStringList{"--cli", "--source", install::Assets(), "--work", install::WorkDir(),
                                    "--game-dir", install::GameDir(), "--jobs",
                                    QString::number(threads > 0 ? threads : 1)}));
        QCOMPARE(record["cwd"].toString(), QDir(install::Root()).canonicalPath());
        QVERIFY(record["stdin_closed"].toBool());

        // The log: the command, ordinary lines, the joined split line, the last line without
        // an ending; no progress lines and no lines that ended with "\r".
        const QStringList log = LogText(page).split('\n');
        QCOMPARE(log.first(), "Extracting " + image + " into " + install::Assets());
        QVERIFY(log.contains("Extracted."));
        QVERIFY(log.contains("setup-linux " + argv.join(' ')));
        QVERIFY(log.contains("Downloading the tools (zig 0.16.0)"));
        QVERIFY(log.contains("Step 1 of 3: converting the game's code"));
        QVERIFY(log.contains("Converted 1234 functions"));
        QVERIFY(log.contains("Finished with code 0"));
        QVERIFY(!log.contains("Unpacking the downloaded tools"));  // ended with "\r"
        QVERIFY(!log.contains("Step 3 of 3: putting the game together"));
        QVERIFY(!LogText(page).contains('#'));
        QVERIFY(!log.contains("1/4"));
        QCOMPARE(log.last(), QString("The game is ready."));
    }

    // The game's files moved to another disc with a link left at game/assets: extracting again
    // keeps the link and fills the folder it leads to, its earlier files and the mods' records
    // replaced; nothing is left in the game folder or beside the linked folder.
    void installIntoALinkedAssetsFolder_data() {
        QTest::addColumn<QByteArray>("text");  // the link's own text
        QTest::newRow("absolute link") << QFile::encodeName(tree->path("other-disc/varrow"));
        QTest::newRow("relative link") << QByteArray("../other-disc/varrow");
    }
    void installIntoALinkedAssetsFolder() {
        QFETCH(QByteArray, text);
        const QString disc = tree->path("other-disc");
        QDir(disc).removeRecursively();
        QVERIFY(InstallTree::CopyTree(InstallTree::FixtureDisc(), disc + "/varrow"));
        QVERIFY(WriteFile(disc + "/varrow/from-before.txt", "an earlier extraction\n"));
        QVERIFY(WriteFile(disc + "/varrow/.launcher-mods/manifest.json", "{}"));
        QVERIFY(QDir().mkpath(install::GameDir()));
        QCOMPARE(::symlink(text.constData(), QFile::encodeName(install::Assets()).constData()), 0);
        SetupPage page;
        page.show();
        page.Prepare(false);
        QSignalSpy done(&page, &SetupPage::Done);
        page.StartWith(image);
        QVERIFY(WaitForEnd(page));
        QVERIFY2(done.count() == 1, qPrintable(LogText(page)));

        QVERIFY(QFileInfo(install::Assets()).isSymLink());
        char kept[4096] = {};
        const QByteArray link = QFile::encodeName(install::Assets());
        QCOMPARE(::readlink(link.constData(), kept, sizeof kept - 1), ssize_t(text.size()));
        QCOMPARE(QByteArray(kept), text);
        QCOMPARE(TreeDigest(disc + "/varrow"), TreeDigest(InstallTree::FixtureDisc()));
        const auto all = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;
        QCOMPARE(QDir(disc).entryList(all), QStringList{"varrow"});
        QVERIFY(!QFileInfo::exists(install::Assets() + ".part"));
        QVERIFY(!QFileInfo::exists(install::Assets() + ".old"));
        QDir(disc).removeRecursively();
    }

    // A link at game/assets that leads nowhere (the disc it is on not plugged in): the
    // extraction is refused with the reason and what to do, and neither the link nor the game
    // folder changes.
    void aDanglingAssetsLinkIsRefused() {
        const QString gone = tree->path("unplugged/varrow");
        QVERIFY(QDir().mkpath(install::GameDir()));
        QCOMPARE(::symlink(QFile::encodeName(gone).constData(),
                           QFile::encodeName(install::Assets()).constData()),
                 0);
        const auto all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        const QStringList before = QDir(install::GameDir()).entryList(all);
        SetupPage page;
        page.show();
        page.Prepare(false);
        QSignalSpy done(&page, &SetupPage::Done);
        page.StartWith(image);
        QVERIFY(WaitForEnd(page));
        ExpectFailure(page,
                      "The game's files are not reachable: " + install::Assets() + " leads to " +
                          gone + ", which does not exist. Connect the disc it is on and try "
                          "again, or remove the link to extract into " + install::GameDir() + ".",
                      done);
        QVERIFY(QFileInfo(install::Assets()).isSymLink());
        QCOMPARE(QFile::symLinkTarget(install::Assets()), gone);
        QVERIFY(!QFileInfo::exists(tree->path("unplugged")));
        QCOMPARE(QDir(install::GameDir()).entryList(all), before);
    }

    // The leftovers of a build with the shipped compiler go, but a file the user put into the
    // work folder before the run stays.
    void rebuildWithTheShippedCompiler_data() {
        QTest::addColumn<bool>("users_file");
        QTest::newRow("only the build's files") << false;
        QTest::newRow("with a file of the user's") << true;
    }
    void rebuildWithTheShippedCompiler() {
        QFETCH(bool, users_file);
        QVERIFY(PlacePreviousAssets());
        const QStringList before = TreeDigest(install::Assets());
        const QString compiler = tree->ShipCompiler();
        tree->RemoveCompilerStamp();
        const QString notes = install::WorkDir() + "/notes.txt";
        if (users_file) {
            QFile file(notes);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("mine");
        }
        qputenv("FAKE_SETUP_RECORD", QFile::encodeName(tree->path("tool.json")));
        SetupPage page;
        page.show();
        page.Prepare(true);
        QVERIFY(Find<QPushButton>(page, "primary")->isEnabled());
        QSignalSpy done(&page, &SetupPage::Done);
        page.Start();
        QVERIFY(WaitForEnd(page));
        QCOMPARE(done.count(), 1);

        // No extraction: the files stay as they were, and the image is not remembered.
        QCOMPARE(TreeDigest(install::Assets()), before);
        QVERIFY(!LogText(page).contains("Extract"));
        QVERIFY(!ini::Read("setup/iso").isValid());
        const QJsonArray argv = ToolRecord(tree->path("tool.json"))["argv"].toArray();
        QCOMPARE(argv.size(), 11);
        QCOMPARE(argv[9].toString(), QString("--toolchain"));
        QCOMPARE(argv[10].toString(), compiler);
        QVERIFY(QFileInfo(install::GameExe()).isFile());
        if (!users_file) {
            // The build folder held only intermediates, so it goes.
            QVERIFY(!QFileInfo::exists(install::WorkDir()));
            return;
        }
        QVERIFY(!QFileInfo::exists(install::WorkDir() + "/logs"));
        QVERIFY(!QFileInfo::exists(install::CompilerDir()));
        QFile file(notes);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("mine"));
    }

    void failedBuildNamesItsLogs_data() {
        QTest::addColumn<QByteArray>("variable");
        QTest::newRow("exit code 1") << QByteArray("FAKE_SETUP_EXIT");
        QTest::newRow("exit code 0 without the game") << QByteArray("FAKE_SETUP_NO_GAME");
    }
    void failedBuildNamesItsLogs() {
        QFETCH(QByteArray, variable);
        qputenv(variable.constData(), "1");
        QVERIFY(PlacePreviousAssets());
        SetupPage page;
        page.show();
        page.Prepare(true);
        QSignalSpy done(&page, &SetupPage::Done);
        page.Start();
        QVERIFY(WaitForEnd(page));
        ExpectFailure(page,
                      "The build did not finish. Open Details for what it said; its logs are in " +
                          QDir::toNativeSeparators(install::WorkDir() + "/logs") + ".",
                      done);
        QVERIFY(!ini::Read("game/kit").isValid());
        QVERIFY(QFileInfo(install::WorkDir() + "/logs/setup.log").isFile());  // kept for the user
        QVERIFY(Find<QPushButton>(page, "primary")->isEnabled());              // can try again
    }

    // The volume must hold the disc's files plus 3 GiB (3 GiB alone for a rebuild); a byte less
    // stops the run before anything is written, a byte more lets it through.
    void freeSpaceIsChecked_data() {
        QTest::addColumn<bool>("rebuild");
        QTest::addColumn<qint64>("spare");
        QTest::addColumn<bool>("enough");
        QTest::newRow("image, a byte short") << false << qint64(-1) << false;
        QTest::newRow("image, exactly enough") << false << qint64(0) << true;
        QTest::newRow("rebuild, a byte short") << true << qint64(-1) << false;
        QTest::newRow("rebuild, exactly enough") << true << qint64(0) << true;
    }
    void freeSpaceIsChecked() {
        QFETCH(bool, rebuild);
        QFETCH(qint64, spare);
        QFETCH(bool, enough);
        constexpr qint64 kBuild = 3221225472;
        const qint64 needed = kBuild + (rebuild ? 0 : install::CheckIso(image).bytes);
        install::testing::SetAvailableSpace(needed + spare);
        if (rebuild) QVERIFY(PlacePreviousAssets());
        const QStringList before = rebuild ? TreeDigest(install::Assets()) : QStringList();
        SetupPage page;
        page.show();
        page.Prepare(rebuild);
        QSignalSpy done(&page, &SetupPage::Done);
        if (rebuild) {
            page.Start();
        } else {
            page.StartWith(image);
        }
        if (!enough) {
            QVERIFY(!Busy(page));
            const auto gb = [](qint64 bytes) { return QString::number(double(bytes) / 1e9, 'f', 1) + " GB"; };
            ExpectFailure(page,
                          QString("Not enough free space on %1: %2 needed, %3 free.")
                              .arg(QStorageInfo(install::Root()).rootPath(), gb(needed), gb(needed + spare)),
                          done);
            QCOMPARE(rebuild ? TreeDigest(install::Assets()) : QStringList(), before);
            if (!rebuild) QVERIFY(!QFileInfo::exists(install::Assets()));
        } else {
            QVERIFY(WaitForEnd(page));
            QCOMPARE(done.count(), 1);
        }
        install::testing::SetAvailableSpace(kPlentyOfSpace);
    }

    void missingToolCannotStart() {
        tree->RemoveTool();
        SetupPage page;
        page.show();
        page.Prepare(false);
        QSignalSpy done(&page, &SetupPage::Done);
        page.StartWith(image);
        QVERIFY(WaitForEnd(page));
        ExpectFailure(page, "Could not start " + install::SetupTool(), done);
    }

    void missingProgramStopsAtOnce() {
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(tree->path("no-programs-here")));
        SetupPage page;
        page.Prepare(false);
        QSignalSpy done(&page, &SetupPage::Done);
        page.StartWith(image);
        qputenv("PATH", path);
        QVERIFY(!Busy(page));
        ExpectFailure(page,
                      "Setup needs the 'curl' program. Install it with your package manager and try again.",
                      done);
        QVERIFY(!QFileInfo::exists(install::Assets()));
    }

    void unreachableDownloadSite() {
        tree->RemoveCompilerStamp();
        FakeProxy proxy(false);
        SetupPage page;
        page.show();
        page.Prepare(false);
        QSignalSpy done(&page, &SetupPage::Done);
        page.StartWith(image);
        QVERIFY(Status(page).contains(install::CompilerHost()));
        QCOMPARE(Find<QProgressBar>(page, "progress")->maximum(), 0);
        QVERIFY(WaitForEnd(page));
        QVERIFY(proxy.connections >= 1);
        const QString help =
            "Setup downloads the compiler it builds the game with (zig-x86_64-linux-0.16.0.tar.xz, 55 MB) "
            "from " + install::CompilerHost() + " once, and couldn't reach it. Connect to the internet "
            "and press the button again, or install offline: download " + install::CompilerUrl() +
            " on another computer and put it in " + QDir::toNativeSeparators(install::Root()) +
            ", next to the launcher.";
        ExpectFailure(page, help, done);
        QVERIFY(LogText(page).startsWith(install::CompilerHost() + ": "));
        QVERIFY(!QFileInfo::exists(install::Assets()));
    }

    void cancelWhileCheckingTheSite() {
        tree->RemoveCompilerStamp();
        QVERIFY(PlacePreviousAssets());
        const QStringList before = TreeDigest(install::Assets());
        FakeProxy proxy(true);
        SetupPage page;
        page.show();
        page.Prepare(false);
        QSignalSpy done(&page, &SetupPage::Done);
        page.StartWith(image);
        QTRY_COMPARE_WITH_TIMEOUT(proxy.connections, 1, kRunTimeoutMs);
        Find<QPushButton>(page, "cancel")->click();
        QCOMPARE(Status(page), QString("Cancelling…"));
        QVERIFY(Busy(page));  // the check is not aborted: the run ends with its reply
        proxy.CloseAll();
        QVERIFY(WaitForEnd(page));
        ExpectFailure(page, "Cancelled.", done);
        QCOMPARE(TreeDigest(install::Assets()), before);
    }

    void cancelWhileTheToolRuns() {
        QVERIFY(PlacePreviousAssets());
        const QStringList before = TreeDigest(install::Assets());
        qputenv("FAKE_SETUP_SLEEP", "600");
        SetupPage page;
        page.show();
        page.Prepare(true);
        QSignalSpy done(&page, &SetupPage::Done);
        page.Start();
        QTRY_COMPARE_WITH_TIMEOUT(Status(page), QString("Converting the game's code…"),
                                  kRunTimeoutMs);

        // Busy: inputs locked, Cancel offered, and a second start does nothing.
        QVERIFY(Busy(page));
        QVERIFY(!Find<QPushButton>(page, "primary")->isEnabled());
        QVERIFY(!Find<QLineEdit>(page, "image")->isEnabled());
        QVERIFY(!Find<QPushButton>(page, "choose")->isEnabled());
        QVERIFY(!Find<QPushButton>(page, "back")->isEnabled());
        const QString log = LogText(page);
        page.Start();
        QCOMPARE(LogText(page), log);

        Find<QPushButton>(page, "cancel")->click();
        QCOMPARE(Status(page), QString("Cancelling…"));
        QVERIFY(WaitForEnd(page));
        ExpectFailure(page, "Cancelled.", done);
        QCOMPARE(TreeDigest(install::Assets()), before);
        QVERIFY(!QFileInfo::exists(install::GameExe()));
        QVERIFY(!ini::Read("game/kit").isValid());
    }

    // Another flow holding the previous extraction: the swap waits with the old files in place,
    // goes ahead once they are let go, and neither the page nor the tool it starts keeps the
    // old folder's lock, nor the new one's, while the tool runs.
    void extractionWaitsForTheHeldAssets() {
        QVERIFY(PlacePreviousAssets());
        const QStringList before = TreeDigest(install::Assets());
        QString error;
        const files::Folder old_folder = files::Folder::OpenRoot(install::Assets(), &error);
        QVERIFY2(old_folder.valid(), qPrintable(error));
        files::FolderLock::Outcome outcome;
        auto other = std::make_unique<files::FolderLock>(
            files::FolderLock::Take(old_folder, false, &outcome, &error));
        QVERIFY2(outcome == files::FolderLock::Outcome::kHeld, qPrintable(error));

        qputenv("FAKE_SETUP_SLEEP", "600");
        SetupPage page;
        page.show();
        page.Prepare(false);
        QSignalSpy done(&page, &SetupPage::Done);
        page.StartWith(image);
        QTRY_VERIFY_WITH_TIMEOUT(Status(page).startsWith("Another launcher is changing the game"),
                                 kRunTimeoutMs);
        QCOMPARE(TreeDigest(install::Assets()), before);

        other.reset();
        QTRY_COMPARE_WITH_TIMEOUT(Status(page), QString("Converting the game's code…"),
                                  kRunTimeoutMs);
        QCOMPARE(TreeDigest(install::Assets()), TreeDigest(InstallTree::FixtureDisc()));
        const files::Folder new_folder = files::Folder::OpenRoot(install::Assets(), &error);
        QVERIFY2(new_folder.valid(), qPrintable(error));
        for (const auto& [which, folder] : {std::pair<QString, const files::Folder*>{"the old folder", &old_folder},
                                            {"the new folder", &new_folder}}) {
            const files::FolderLock again = files::FolderLock::Take(*folder, false, &outcome, &error);
            QVERIFY2(outcome == files::FolderLock::Outcome::kHeld,
                     qPrintable(which + " is still locked while the tool runs " + error));
        }

        Find<QPushButton>(page, "cancel")->click();
        QVERIFY(WaitForEnd(page));
        ExpectFailure(page, "Cancelled.", done);
    }

    void pageGoesAwayWhileTheToolRuns() {
        QVERIFY(PlacePreviousAssets());
        qputenv("FAKE_SETUP_SLEEP", "600");
        qputenv("FAKE_SETUP_RECORD", QFile::encodeName(tree->path("tool.json")));
        auto page = std::make_unique<SetupPage>();
        page->Prepare(true);
        page->Start();
        QTRY_VERIFY_WITH_TIMEOUT(LogText(*page).contains("Waiting as told"), kRunTimeoutMs);
        const qint64 pid = ToolRecord(tree->path("tool.json"))["pid"].toInteger();
        QVERIFY(pid > 0);
        page.reset();
        QVERIFY(!QFileInfo::exists(QString("/proc/%1").arg(pid)));
    }
};

QTEST_MAIN(SetupRunTest)
#include "setup_run_test.moc"
