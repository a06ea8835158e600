// The setup page's worker threads: cancelling an extraction, the page going away in the middle
// of one, and an offline compiler archive unpacked (and refused) on a worker. These runs end
// before the setup tool would start, so they also run under ThreadSanitizer.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "launcher/setup/folders/install.h"
#include "launcher/setup/compiler/install_compiler.h"
#include "launcher/setup/page/setuppage.h"
#include "tests/launcher/setup_test_page.h"

using namespace setup_test;

class SetupWorkerTest : public QObject {
    Q_OBJECT

    InstallTree* tree = nullptr;
    QString big_image;  // the test disc with a 1 GiB file of zeros: many extraction chunks

private Q_SLOTS:
    void initTestCase() {
        tree = new InstallTree;
        QVERIFY(tree->ok());
        InstallTree::AcceptFixtureRelease();
        const QString source = tree->path("big-source");
        QVERIFY(InstallTree::CopyTree(InstallTree::FixtureDisc(), source));
        QFile big(source + "/big.bin");
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(qint64(1) << 30));  // sparse: costs no disk in the source or the image
        big.close();
        big_image = tree->MakeImage("big.iso", source);
        QVERIFY(!big_image.isEmpty());
        QDir(source).removeRecursively();
    }
    void cleanupTestCase() { delete tree; }
    void init() { tree->Reset(); }

    void cancelDuringExtraction() {
        QVERIFY(PlacePreviousAssets());
        const QStringList before = TreeDigest(install::Assets());
        SetupPage page;
        page.Prepare(false);
        ProgressRecorder recorder(Find<QProgressBar>(page, "progress"));
        QSignalSpy done(&page, &SetupPage::Done);
        page.StartWith(big_image);
        QCOMPARE(Status(page), QString("Extracting the disc image…"));
        QVERIFY(Busy(page));
        // Cancelled as soon as the worker has reported a chunk; it stops before the next one.
        QVERIFY(QTest::qWaitFor([&] { return Status(page).endsWith("%"); }, kRunTimeoutMs));
        Find<QPushButton>(page, "cancel")->click();
        QCOMPARE(Status(page), QString("Cancelling…"));
        QVERIFY(WaitForEnd(page));
        ExpectFailure(page, "Cancelled.", done);
        QVERIFY(!QFileInfo::exists(install::Assets() + ".part"));
        QCOMPARE(TreeDigest(install::Assets()), before);
        QVERIFY(!QFileInfo::exists(install::GameExe()));
        QVERIFY(recorder.Rising());
        for (int value : recorder.values()) QVERIFY(value <= 35);
    }

    void pageGoesAwayDuringExtraction() {
        QVERIFY(PlacePreviousAssets());
        const QStringList before = TreeDigest(install::Assets());
        auto page = std::make_unique<SetupPage>();
        page->Prepare(false);
        page->StartWith(big_image);
        QVERIFY(QTest::qWaitFor([&] { return Status(*page).endsWith("%"); }, kRunTimeoutMs));
        page.reset();  // waits for the worker, which stops before its next chunk
        QVERIFY(!QFileInfo::exists(install::Assets() + ".part"));
        QCOMPARE(TreeDigest(install::Assets()), before);
        // Progress the worker posted before it stopped goes nowhere.
        QCoreApplication::processEvents();
    }

    void pageGoesAwayBeforeTheFirstChunkIsSeen() {
        auto page = std::make_unique<SetupPage>();
        page->Prepare(false);
        page->StartWith(big_image);
        page.reset();
        QVERIFY(!QFileInfo::exists(install::Assets() + ".part"));
        QCoreApplication::processEvents();
    }

    void damagedOfflineArchive() {
        tree->RemoveCompilerStamp();
        const QString archive = tree->path(install::CompilerArchiveName());
        QFile file(archive);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not the compiler");
        file.close();
        SetupPage page;
        page.Prepare(false);
        QSignalSpy done(&page, &SetupPage::Done);
        page.StartWith(big_image);
        QCOMPARE(Status(page), QString("Unpacking the compiler from zig-x86_64-linux-0.16.0.tar.xz…"));
        QCOMPARE(Find<QProgressBar>(page, "progress")->maximum(), 0);
        QVERIFY(WaitForEnd(page));
        ExpectFailure(page,
                      "zig-x86_64-linux-0.16.0.tar.xz is not the expected compiler (its checksum differs). "
                      "Download it again from " + install::CompilerUrl(),
                      done);
        QVERIFY(LogText(page).startsWith("Using " + archive + " (no download)"));
        QVERIFY(!QFileInfo::exists(install::Assets()));
        QVERIFY(QFileInfo::exists(archive));  // an offline archive is never deleted
    }

    void cancelDuringTheUnpackEndsAfterIt() {
        tree->RemoveCompilerStamp();
        QFile file(tree->path(install::CompilerArchiveName()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        SetupPage page;
        page.Prepare(false);
        QSignalSpy done(&page, &SetupPage::Done);
        page.StartWith(big_image);
        Find<QPushButton>(page, "cancel")->click();
        QVERIFY(WaitForEnd(page));
        // The unpack is not interrupted; its own outcome ends the run.
        QVERIFY(Status(page).contains("is not the expected compiler"));
        QCOMPARE(done.count(), 0);
    }
};

QTEST_MAIN(SetupWorkerTest)
#include "setup_worker_test.moc"
