// The decensor archive's reading over archives made by Python's zipfile and tarfile (and
// Debian's 7-Zip when installed): which entries become game files, links and devices, the
// nested zip, damage, and the byte and file caps.
#include "launcher/mods/decensor.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <map>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Every file and folder below root, files with their bytes and permissions, folders as "/".
std::map<QString, QByteArray> Tree(const QString& root) {
    std::map<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink()) {
            tree[QDir(root).relativeFilePath(path)] = "<link>";
        } else if (info.isDir()) {
            tree[QDir(root).relativeFilePath(path)] = "/";
        } else {
            QFile file(path);
            tree[QDir(root).relativeFilePath(path)] =
                info.isFile() && file.open(QIODevice::ReadOnly) ? file.readAll() : "<special>";
        }
    }
    return tree;
}

class DecensorExtract : public testing::Test {
protected:
    static void SetUpTestSuite() {
        fixtures_ = new QTemporaryDir;
        QProcess python;
        python.setProcessChannelMode(QProcess::MergedChannels);
        python.start(VARROW_PYTHON, {VARROW_SOURCE_DIR "/tests/launcher/decensor_fixtures.py",
                                     fixtures_->path()});
        ASSERT_TRUE(python.waitForFinished(120000));
        ASSERT_EQ(python.exitCode(), 0) << python.readAll().toStdString();
    }
    static void TearDownTestSuite() { delete fixtures_; }
    static QString Fixture(const char* name) { return fixtures_->filePath(name); }
    static QTemporaryDir* fixtures_;
};
QTemporaryDir* DecensorExtract::fixtures_ = nullptr;

struct Case {
    const char* archive;
    decensor::Limits limits;
    int count;                                  // -1: fails with error
    QString error;  // exact, or a prefix ending in ": "; %D stands for the destination
    std::map<QString, QByteArray> written;      // files below the destination (success only)
};

const decensor::Limits kDefault;

TEST_F(DecensorExtract, Table) {
    const std::vector<Case> cases = {
        {"paths.zip", kDefault, 3, "",
         {{"dvddata/Sound/a.wav", "a wav"}, {"dvddata/x/a.bin", "x a"},
          {"dvddata/b.bin", "backslashes"}}},
        {"links.tar", kDefault, 2, "",
         {{"dvddata/a.bin", "regular"}, {"dvddata/c.bin", "tar keeps backslashes"}}},
        {"nested.zip", kDefault, 3, "",
         {{"dvddata/sound/other.wav", "other"}, {"dvddata/sound/top.wav", "top"},
          {"dvddata/sound/second.wav", "second"}}},
        {"files.tar.gz", kDefault, 3, "",
         {{"dvddata/1.bin", "1"}, {"dvddata/2.bin", "2"}, {"dvddata/3.bin", "3"}}},
        {"files.tar.xz", kDefault, 1, "", {{"dvddata/x.bin", "xz"}}},
        {"nodvddata.zip", kDefault, -1,
         "The release has no game files (dvddata/). Its layout may have changed.", {}},
        {"damaged.zip", kDefault, -1, "The archive is damaged: ", {}},
        {"file_then_folder.zip", kDefault, -1, "Could not write %D/dvddata/sub/a.bin", {}},
        {"damaged_inner.zip", kDefault, -1, "The archive is damaged: ", {}},
        {"noise.bin", kDefault, -1, "Could not open noise.bin: ", {}},
        {"missing.zip", kDefault, -1, "Could not open missing.zip: ", {}},
        {"bytes.zip", {1000, 100}, 2, "", {{"dvddata/a.bin", QByteArray(600, 'a')},
                                           {"dvddata/b.bin", QByteArray(400, 'b')}}},
        {"bytes.zip", {999, 100}, -1, "The archive unpacks to more than expected; stopped.", {}},
        {"files.tar.gz", {1000, 3}, 3, "",
         {{"dvddata/1.bin", "1"}, {"dvddata/2.bin", "2"}, {"dvddata/3.bin", "3"}}},
        {"files.tar.gz", {1000, 2}, -1, "The archive unpacks to more than expected; stopped.", {}},
        {"nested.zip", {1000, 2}, -1, "The archive unpacks to more than expected; stopped.", {}},
        {"seven.7z", kDefault, 1, "", {{"dvddata/Sound/s.wav", QByteArray("seven").repeated(1000)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        if (QString(c.archive) == "seven.7z" && !QFileInfo::exists(Fixture(c.archive))) {
            std::printf("7zz is not installed: the 7z row is left out\n");
            continue;
        }
        QTemporaryDir out;
        const QString destination = out.filePath("staging");
        QString error;
        const int count = decensor::Extract(Fixture(c.archive), destination, &error, c.limits);
        EXPECT_EQ(count, c.count);
        const QString expected = QString(c.error).replace("%D", destination);
        if (expected.endsWith(": "))
            EXPECT_TRUE(error.startsWith(expected)) << error.toStdString();
        else
            EXPECT_EQ(error, expected);
        if (c.count < 0) continue;
        std::map<QString, QByteArray> files;
        for (const auto& [path, data] : Tree(destination))
            if (data != "/") files[path] = data;
        EXPECT_EQ(files, c.written);
        // Nothing lands outside the destination; written files carry no set-id bits.
        EXPECT_EQ(Tree(out.path()).size(), Tree(destination).size() + 1);
        for (const auto& [path, data] : files)
            EXPECT_FALSE(QFileInfo(destination + "/" + path).permissions() & QFile::ExeOwner)
                << path.toStdString();
    }
}

// The unpacking writes only below its own folder: a link standing at the destination, or at a
// folder below it, is never written through, and the folder it leads to keeps every byte.
TEST_F(DecensorExtract, LinksInTheDestinationAreNotFollowed) {
    struct Layout {
        const char* name;
        const char* link;  // relative to the scratch folder, leading to the outside folder
    };
    for (const Layout& layout : {Layout{"the destination is a link", "staging"},
                                 Layout{"dvddata below it is a link", "staging/dvddata"},
                                 Layout{"a folder below dvddata is a link", "staging/dvddata/Sound"}}) {
        SCOPED_TRACE(layout.name);
        QTemporaryDir out;
        const QString outside = out.filePath("outside"), destination = out.filePath("staging");
        ASSERT_TRUE(QDir().mkpath(outside + "/Sound"));
        QFile kept(outside + "/a.wav");
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.write("the user's");
        kept.close();
        const QString link = out.filePath(layout.link);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(link).path()));
        ASSERT_TRUE(QFile::link(outside, link));
        const auto before = Tree(outside);
        QString error;
        EXPECT_EQ(decensor::Extract(Fixture("paths.zip"), destination, &error), -1);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(Tree(outside), before);
        EXPECT_TRUE(QFileInfo(link).isSymLink());
    }
}

// Downloaded bytes are never handed to another program: with stand-ins for the programs that
// libarchive runs for the compressions it cannot undo itself first on the PATH, archives
// compressed that way are refused and no stand-in has run.
TEST_F(DecensorExtract, NoOutsideProgramRunsOnTheDownload) {
    QTemporaryDir bin;
    const QString ran = bin.filePath("ran");
    for (const char* program : {"lrzip", "grzip", "lzop", "gzip", "bzip2", "xz", "lzma", "lzip",
                                "lz4", "zstd", "compress", "uncompress"}) {
        QFile script(bin.filePath(program));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"$0\" >> '" + QFile::encodeName(ran) + "'\ncat >/dev/null\n");
        script.close();
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + path);
    for (const char* archive : {"lrzip.lrz", "grzip.grz", "lzop.lzo"}) {
        SCOPED_TRACE(archive);
        QTemporaryDir out;
        QString error;
        EXPECT_EQ(decensor::Extract(Fixture(archive), out.filePath("staging"), &error), -1);
        EXPECT_FALSE(error.isEmpty());
    }
    qputenv("PATH", path);
    QFile log(ran);
    EXPECT_FALSE(log.exists()) << "ran: "
                               << (log.open(QIODevice::ReadOnly) ? log.readAll().toStdString() : "");
}

}  // namespace
