// The decensor mod against a local HTTPS server (decensor_server.py: a throwaway certificate
// authority trusted in this process only, Python's threaded http.server over TLS): the release
// check as sent and as read, and the install road with each of its endings.
#include "launcher/mods/decensor.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

#include <map>
#include <memory>

#include <cstdio>

#include <gtest/gtest.h>

#include "launcher/mods/assets_lock.h"
#include "tests/launcher/decensor_server.h"

namespace {

using decensor_server::Read;
using decensor_server::Trust;

// Maps each file below root, hidden ones included, to its bytes, keyed by its path relative to
// root. Folders get no entry, so an empty folder leaves no trace, and a file that cannot be opened
// reads as "<missing>" through Read.
std::map<QString, QByteArray> Tree(const QString& root) {
    std::map<QString, QByteArray> tree;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree[QDir(root).relativeFilePath(path)] = Read(path);
    }
    return tree;
}

// One local server serves the whole suite. folder_, base_ and digest_ are copied from it once it
// has started, so the tests can read them directly.
class DecensorServer : public testing::Test {
protected:
    static void SetUpTestSuite() {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        server_ = new decensor_server::Server;
        // Start asserts that the server printed its port. If it did not, the suite's tests go on
        // with an empty base_.
        server_->Start();
        folder_ = &server_->folder;
        base_ = server_->base;
        digest_ = server_->digest;
    }
    static void TearDownTestSuite() { delete server_; }
    // Trusted again before each test because Trust always starts from the system's authorities.
    // The other-ca case of CheckFailures leaves only other-ca.pem added, which would make every
    // later request to this server fail its TLS check.
    void SetUp() override { server_->TrustIt(); }

    // Rewrites feed.json, which the server reads again on every request, so the next Check sees
    // exactly these assets, tag and date.
    static void Feed(const QJsonArray& assets, const QString& tag = "v1",
                     const QString& published = "2024-05-01T12:00:00Z") {
        server_->Feed(assets, tag, published);
    }
    static QJsonObject Asset(const QString& name, const QString& url, const QString& digest = {},
                             qint64 size = 0) {
        return decensor_server::Server::Asset(name, url, digest, size);
    }
    static qint64 ArchiveSize() { return server_->ArchiveSize(); }
    // The decensor object's check; true when Checked said ok.
    static bool Check(Decensor& d, QString* error = nullptr) {
        // The spy is made before Check so that a Checked emitted at once is still counted. It
        // waits up to 30 s, expects exactly one emission, and requires busy to be cleared by then.
        QSignalSpy checked(&d, &Decensor::Checked);
        d.Check();
        EXPECT_TRUE(checked.wait(30000));
        EXPECT_EQ(checked.size(), 1);
        EXPECT_FALSE(d.busy);
        // No emission counts as a failed check. Otherwise argument 0 is ok and argument 1 is the
        // error text.
        if (checked.isEmpty()) return false;
        if (error) *error = checked[0][1].toString();
        return checked[0][0].toBool();
    }
    static QJsonObject LastRequest() { return server_->LastRequest(); }

    static decensor_server::Server* server_;
    static QTemporaryDir* folder_;
    static QString base_;
    static QString digest_;
};
decensor_server::Server* DecensorServer::server_ = nullptr;
QTemporaryDir* DecensorServer::folder_ = nullptr;
QString DecensorServer::base_;
QString DecensorServer::digest_;

TEST_F(DecensorServer, CheckTable) {
    struct Row {
        const char* name;
        QJsonArray assets;
        bool ok;
        QString url, sha256;
        qint64 size;
    };
    const QString good = base_ + "/archive.zip";
    // In the first row, decensor.rar and mod.7z are passed over, and DECENSOR.ZIP wins before
    // decensor-2.7z. Its "sha256:ABCDEF0123" digest becomes "abcdef0123" and its size 123 is kept.
    // In the second row the upper-case "SHA256:" prefix is not taken, so sha256 stays empty.
    const std::vector<Row> rows = {
        {"the first archive named for the mod wins, any case",
         {Asset("decensor.rar", base_ + "/a"), Asset("mod.7z", base_ + "/b"),
          Asset("DECENSOR.ZIP", good, "sha256:ABCDEF0123", 123), Asset("decensor-2.7z", base_ + "/c")},
         true, good, "abcdef0123", 123},
        {"a digest not in the sha256: form is no digest",
         {Asset("Decensor.7z", good, "SHA256:abcdef", 7)}, true, good, "", 7},
        {"no digest, no size", {Asset("the-decensor.zip", good)}, true, good, "", 0},
        {"an http address counts as no mod archive",
         {Asset("decensor.zip", "http://127.0.0.1:1/archive.zip")}, false, good, "", 0},
        {"no assets", {}, false, good, "", 0},
    };
    // One object serves every row, so the two failing rows at the end still show the url "good"
    // found by the earlier rows, while tag and date follow the current feed.
    Decensor d;
    d.feed_base = base_;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Feed(row.assets, "v2");
        QString error;
        EXPECT_EQ(Check(d, &error), row.ok);
        EXPECT_EQ(error, row.ok ? QString() : QString("The latest release (v2) has no mod archive."));
        // A failed check keeps the release found before.
        EXPECT_EQ(d.release.url, row.url);
        EXPECT_EQ(d.release.tag, "v2");
        // The published date keeps only its first ten characters: "2024-05-01T12:00:00Z" reads as
        // "2024-05-01". This holds on failed checks too.
        EXPECT_EQ(d.release.published, "2024-05-01");
        if (row.ok) {
            EXPECT_EQ(d.release.sha256, row.sha256);
            EXPECT_EQ(d.release.size, row.size);
        }
        const QJsonObject request = LastRequest();
        // The server's request log shows the path the check asks for below feed_base and the two
        // headers it sends.
        EXPECT_EQ(request["path"].toString(), "/repos/varrow-mods/brackenport-decensor/releases/latest");
        EXPECT_EQ(request["headers"]["User-Agent"].toString(), "VarrowLauncher");
        EXPECT_EQ(request["headers"]["Accept"].toString(), "application/vnd.github+json");
    }
}

// Each case uses a fresh object, so a failed check leaves release.url empty. "missing" and "slow"
// point feed_base at other routes of the server, and "slow" only fails because of the 500 ms
// timeout.
TEST_F(DecensorServer, CheckFailures) {
    Feed({Asset("decensor.zip", base_ + "/archive.zip")});
    for (const char* where : {"missing", "slow", "other-ca"}) {
        SCOPED_TRACE(where);
        Decensor d;
        d.feed_base = base_ + "/" + where;
        d.check_timeout_ms = 500;
        // For other-ca the feed address is the good one again, so the only fault is that the
        // server's certificate no longer chains to a trusted authority.
        if (QString(where) == "other-ca") {
            Trust(folder_->filePath("other-ca.pem"));
            d.feed_base = base_;
        }
        QString error;
        EXPECT_FALSE(Check(d, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(d.release.url.isEmpty());
    }
}

// Install without a known release, Install with an empty folder, and Check and Install while busy
// all return without emitting anything.
TEST_F(DecensorServer, RefusalsEmitNothing) {
    Decensor d;
    QSignalSpy finished(&d, &Decensor::Finished);
    QTemporaryDir mods;
    d.Install(mods.path());  // no release known
    d.feed_base = base_;
    Feed({Asset("decensor.zip", base_ + "/archive.zip")});
    ASSERT_TRUE(Check(d));
    d.Install(QString());  // no folder
    // This spy is made after the successful Check, so it counts only the Check made while busy.
    QSignalSpy checked(&d, &Decensor::Checked);
    d.busy = true;
    d.Check();
    d.Install(mods.path());
    // Lets any queued emission arrive before the counts are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(checked.size(), 0);
    EXPECT_EQ(finished.size(), 0);
}

// digest has "%D" replaced by the served archive's SHA-256, and a size of -1 becomes
// ArchiveSize(). Every row uses -1, so the listed size always matches the file.
struct Ending {
    const char* route;
    QString digest;  // "%D": the archive's own
    qint64 size;     // -1: the archive's own
    bool ok;
    QString message;  // exact, or a prefix ending in ": "
};

// Each row names a server route for the download. /redirect and /nolength still install, an
// all-zero digest fails the SHA-256 comparison, and /trickle is cancelled by the test once
// progress appears.
TEST_F(DecensorServer, InstallEndings) {
    const std::vector<Ending> endings = {
        {"/archive.zip", "sha256:%D", -1, true, "Decensor v1 installed (2 files)."},
        {"/redirect", "", -1, true, "Decensor v1 installed (2 files)."},
        {"/nolength", "sha256:%D", -1, true, "Decensor v1 installed (2 files)."},
        {"/archive.zip", "sha256:" + QString(64, '0'), -1, false,
         "The download is not the file GitHub lists (SHA-256 differs). Nothing was changed."},
        {"/cut", "", -1, false, "Download failed: "},
        {"/redirect-http", "", -1, false, "Download failed: "},
        {"/oversized", "", -1, false, "Download failed: "},
        {"/trickle", "", -1, false, "Download cancelled."},
    };
    QTemporaryDir mods;
    const QString installed = mods.filePath("decensor");
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.route);
        // An earlier version stands installed, with a file the new one lacks.
        QDir(installed).removeRecursively();
        QDir().mkpath(installed + "/dvddata");
        QFile stale(installed + "/dvddata/stale.bin");
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.close();
        const auto before = Tree(installed);

        Decensor d;
        d.feed_base = base_;
        Feed({Asset("decensor.zip", base_ + e.route, QString(e.digest).replace("%D", digest_),
                    e.size < 0 ? ArchiveSize() : e.size)});
        ASSERT_TRUE(Check(d));
        QSignalSpy progress(&d, &Decensor::Progress);
        QSignalSpy finished(&d, &Decensor::Finished);
        d.Install(mods.path());
        // Install returns at once with the download under way; both flags are set before any
        // signal has been handled.
        EXPECT_TRUE(d.busy && d.downloading);
        if (QString(e.route) == "/trickle") {
            ASSERT_TRUE(progress.wait(30000));
            d.Cancel();
        }
        // Fast failures can emit Finished before this point. Waiting only when nothing has arrived
        // is needed because QSignalSpy::wait waits for a new emission.
        if (finished.isEmpty()) {
            ASSERT_TRUE(finished.wait(60000));
        }
        ASSERT_EQ(finished.size(), 1);
        const QString message = finished[0][1].toString();
        EXPECT_EQ(finished[0][0].toBool(), e.ok) << message.toStdString();
        if (e.message.endsWith(": "))
            EXPECT_TRUE(message.startsWith(e.message)) << message.toStdString();
        else
            EXPECT_EQ(message, e.message);
        EXPECT_FALSE(d.busy || d.downloading);
        // The download, staging and old-folder names in the mods folder must all be gone at every
        // ending, successful or not.
        EXPECT_FALSE(QFileInfo::exists(mods.filePath(".decensor-download.part")));
        EXPECT_FALSE(QFileInfo::exists(mods.filePath(".decensor-staging")));
        EXPECT_FALSE(QFileInfo::exists(mods.filePath(".decensor-old")));
        // The download's progress counts against the listed size when the reply has no length.
        bool downloading_seen = progress.isEmpty() && !e.ok;
        for (const QList<QVariant>& p : progress)
            if (p[0].toString() == "Downloading Decensor v1…") {
                downloading_seen = true;
                EXPECT_EQ(p[2].toLongLong(), ArchiveSize());
            }
        EXPECT_TRUE(downloading_seen);
        if (!e.ok) {
            // On any failure the earlier install is byte for byte what it was.
            EXPECT_EQ(Tree(installed), before) << "the installed mod changed";
            continue;
        }
        EXPECT_EQ(progress.last()[0].toString(), "Unpacking Decensor v1…");
        std::map<QString, QByteArray> expected = Tree(folder_->filePath("expected"));
        std::map<QString, QByteArray> got = Tree(installed);
        // version.json is taken out and compared as JSON. Its source is the listed address base_
        // plus the route, even for /redirect.
        const QByteArray version = got["version.json"];
        got.erase("version.json");
        // Besides the archive's files, the install writes mod.txt from the release's tag and date.
        expected["mod.txt"] =
            "Decensor v1 (2024-05-01): uncensored single-player subtitles and unbleeped cutscene "
            "audio. From github.com/varrow-mods/brackenport-decensor";
        EXPECT_EQ(got, expected);  // stale.bin is gone with the old folder
        EXPECT_EQ(QJsonDocument::fromJson(version).object(),
                  (QJsonObject{{"version", "v1"}, {"published", "2024-05-01"},
                               {"sha256", digest_}, {"source", base_ + e.route}}));
        // The feed still lists v1, so with v1 installed no update is offered.
        EXPECT_EQ(Decensor::InstalledVersion(mods.path()), "v1");
        EXPECT_TRUE(Decensor::Installed(mods.path()));
        EXPECT_FALSE(d.UpdateAvailable(mods.path()));
    }
}

// Only .decensor-old exists, so the mod counts as not installed and an update is offered. The
// all-f digest makes the install fail after the download, and afterwards the mod is installed and
// .decensor-old is gone.
TEST_F(DecensorServer, InstallBringsBackAModLeftAsOld) {
    QTemporaryDir mods;
    QDir().mkpath(mods.filePath(".decensor-old/dvddata"));
    Decensor d;
    d.feed_base = base_;
    Feed({Asset("decensor.zip", base_ + "/archive.zip", "sha256:" + QString(64, 'f'))});
    ASSERT_TRUE(Check(d));
    EXPECT_FALSE(Decensor::Installed(mods.path()));
    EXPECT_TRUE(d.UpdateAvailable(mods.path()));
    QSignalSpy finished(&d, &Decensor::Finished);
    d.Install(mods.path());
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_FALSE(finished[0][0].toBool());
    EXPECT_TRUE(Decensor::Installed(mods.path()));
    EXPECT_FALSE(QFileInfo::exists(mods.filePath(".decensor-old")));
}

// The archive unpacked is the file whose SHA-256 was checked: a file put at the download's name
// once the check has passed (here as the unpacking is announced) is never read.
TEST_F(DecensorServer, UnpacksTheCheckedDownloadNotWhatLaterStandsAtItsName) {
    QTemporaryDir mods;
    Decensor d;
    d.feed_base = base_;
    Feed({Asset("decensor.zip", base_ + "/archive.zip", "sha256:" + digest_, ArchiveSize())});
    ASSERT_TRUE(Check(d));
    const QString download = mods.filePath(".decensor-download.part");
    bool swapped = false;
    // The swap happens when Progress announces unpacking, which is after the SHA-256 check. A
    // failed ASSERT here leaves only the lambda, which is why swapped is asserted after the
    // install ends.
    QObject::connect(&d, &Decensor::Progress, &d, [&](const QString& stage) {
        if (swapped || stage != "Unpacking Decensor v1…") return;
        QFile other(mods.filePath("other"));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        ASSERT_EQ(other.write("not the checked archive"), 23);
        other.close();
        // POSIX rename puts a new file under the download's name. Success with the expected tree
        // shows the unpacking read the checked bytes, not the 23 bytes now at that name.
        ASSERT_EQ(::rename(QFile::encodeName(other.fileName()).constData(),
                           QFile::encodeName(download).constData()),
                  0);
        swapped = true;
    });
    QSignalSpy finished(&d, &Decensor::Finished);
    d.Install(mods.path());
    ASSERT_TRUE(finished.wait(60000));
    ASSERT_TRUE(swapped) << "the download was not replaced after its check";
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished[0][0].toBool()) << finished[0][1].toString().toStdString();
    std::map<QString, QByteArray> got = Tree(mods.filePath("decensor"));
    got.erase("version.json");
    got.erase("mod.txt");
    EXPECT_EQ(got, Tree(folder_->filePath("expected")));
}

// A mods folder the user moved to another disc and left a link for is where the install goes:
// the link is followed once, the files land in the folder it leads to, and the link stays.
TEST_F(DecensorServer, InstallsThroughAModsFolderThatIsALink) {
    // Install is given the link. The files must end up in real, only "decensor" may be left there,
    // and the link must still be a link.
    QTemporaryDir base;
    const QString real = base.filePath("elsewhere/mods"), link = base.filePath("mods");
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(real, link));
    Decensor d;
    d.feed_base = base_;
    Feed({Asset("decensor.zip", base_ + "/archive.zip", "sha256:" + digest_, ArchiveSize())});
    ASSERT_TRUE(Check(d));
    QSignalSpy finished(&d, &Decensor::Finished);
    d.Install(link);
    if (finished.isEmpty()) ASSERT_TRUE(finished.wait(60000));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished[0][0].toBool()) << finished[0][1].toString().toStdString();
    EXPECT_EQ(finished[0][1].toString(), "Decensor v1 installed (2 files).");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    std::map<QString, QByteArray> got = Tree(real + "/decensor");
    got.erase("version.json");
    got.erase("mod.txt");
    EXPECT_EQ(got, Tree(folder_->filePath("expected")));
    EXPECT_EQ(QDir(real).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"decensor"});
}

// Cancel while the swap waits for the game's files, which another flow holds (here a sync's
// lock taken by the test): the install ends saying nothing was changed, the installed release
// stays whole, and neither the download nor the unpacked files are left. Once the game's files
// are free the next install goes through.
TEST_F(DecensorServer, CancelWhileTheSwapWaitsLeavesTheOldRelease) {
    QTemporaryDir mods, game;
    const QString assets = game.filePath("assets"), installed = mods.filePath("decensor");
    ASSERT_TRUE(QDir().mkpath(assets));
    ASSERT_TRUE(QDir().mkpath(installed + "/dvddata"));
    QFile old(installed + "/dvddata/old.bin");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    ASSERT_EQ(old.write("the old release"), 15);
    old.close();
    const auto before = Tree(installed);

    Decensor d;
    d.feed_base = base_;
    // Points the install at the test's own assets folder, so the lock taken below is the one the
    // swap waits for.
    d.assets_folder = [&] { return assets; };
    Feed({Asset("decensor.zip", base_ + "/archive.zip", "sha256:" + digest_, ArchiveSize())});
    ASSERT_TRUE(Check(d));
    bool busy = false;
    QString error;
    // Held through a unique_ptr so the lock can be let go partway through the test with reset.
    auto other = std::make_unique<mods::HeldAssets>(mods::HeldAssets::TryTake(assets, &busy, &error));
    ASSERT_TRUE(other->held()) << error.toStdString();
    // Cancel is pressed once the box says what the install waits for.
    bool pressed = false;
    QObject::connect(&d, &Decensor::Progress, &d, [&](const QString& stage) {
        // Cancel is pressed only once, at the first progress message that names the held assets
        // folder.
        if (pressed || !stage.startsWith("Another launcher is changing the game's files in " + assets))
            return;
        pressed = true;
        // The zero-delay timer runs Cancel from the event loop after this slot has returned, not
        // inside the Progress emission.
        QTimer::singleShot(0, &d, &Decensor::Cancel);
    });
    QSignalSpy finished(&d, &Decensor::Finished);
    d.Install(mods.path());
    ASSERT_TRUE(finished.wait(60000));
    ASSERT_TRUE(pressed) << "the install never waited";
    ASSERT_EQ(finished.size(), 1);
    EXPECT_FALSE(finished[0][0].toBool());
    EXPECT_EQ(finished[0][1].toString(), "Install cancelled. Nothing was changed.");
    EXPECT_FALSE(d.busy || d.downloading);
    EXPECT_EQ(Tree(installed), before) << "the installed mod changed";
    // Only the installed folder remains in the mods folder: no download, staging or old folder.
    EXPECT_EQ(QDir(mods.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"decensor"});
    // Nothing waits any more: the game's files let go, no install ends a second time.
    other.reset();
    d.Install(mods.path());
    ASSERT_TRUE(finished.wait(60000));
    ASSERT_EQ(finished.size(), 2);
    EXPECT_TRUE(finished[1][0].toBool()) << finished[1][1].toString().toStdString();
    EXPECT_FALSE(QFileInfo::exists(installed + "/dvddata/old.bin"));
}

// A mods folder the download cannot be written into: the message names the folder and the
// system's reason, a link to a disc that is not plugged in and a file in the folder's place
// alike; nothing is made where the link leads.
TEST_F(DecensorServer, AModsFolderThatCannotBeWrittenSaysWhereAndWhy) {
    // Two mods folders that cannot take the download: a link to a path that does not exist, and a
    // plain file.
    QTemporaryDir base;
    const QString dangling = base.filePath("linked-mods"), file = base.filePath("file-mods");
    ASSERT_TRUE(QFile::link(base.filePath("unplugged/mods"), dangling));
    {
        QFile made(file);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        ASSERT_EQ(made.write("not a folder"), 12);
    }
    struct Case {
        QString folder;
        QString reason;  // in the message after the folder
    };
    // For the dangling link the reason must contain "leads nowhere". For the file, the text after
    // the head must contain the file's own path.
    for (const Case& c : {Case{dangling, "leads nowhere"}, Case{file, file}}) {
        SCOPED_TRACE(c.folder.toStdString());
        Decensor d;
        d.feed_base = base_;
        Feed({Asset("decensor.zip", base_ + "/archive.zip", "sha256:" + digest_, ArchiveSize())});
        ASSERT_TRUE(Check(d));
        QSignalSpy finished(&d, &Decensor::Finished);
        d.Install(c.folder);
        if (finished.isEmpty()) ASSERT_TRUE(finished.wait(60000));
        ASSERT_EQ(finished.size(), 1);
        EXPECT_FALSE(finished[0][0].toBool());
        const QString message = finished[0][1].toString();
        const QString head = "Could not write the download into the mods folder " + c.folder + ": ";
        EXPECT_TRUE(message.startsWith(head)) << message.toStdString();
        EXPECT_TRUE(message.mid(head.size()).contains(c.reason)) << message.toStdString();
    }
    // The install did not create folders through the dangling link, and left the link in place.
    EXPECT_FALSE(QFileInfo::exists(base.filePath("unplugged")));
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
}

}  // namespace

// The QCoreApplication gives the event loop that QSignalSpy::wait, the network replies and the
// timers run in.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
