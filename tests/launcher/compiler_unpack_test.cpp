// Unpacking the compiler archive: the result matches GNU tar's, hostile and broken archives
// are refused without touching anything outside the staging folder, and the previous
// toolchain survives every failure.

#include "compiler_support.h"

#include "launcher/setup/compiler/compiler_unpack.h"
#include "launcher/setup/folders/install.h"
#include "launcher/setup/compiler/install_compiler.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/launcher/size_limited_child.h"

#include <atomic>
#include <clocale>
#include <functional>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace compiler_test;

namespace {

const QString kTop = QStringLiteral("zig-x86_64-linux-0.16.0");

// A small toolchain-like tree with what a real one holds: nested folders, an empty folder,
// executables, links to files and folders, a dangling link, a hard link, a sparse file, a
// file larger than one read block, an empty file and a name outside ASCII.
void MakeToolTree(const QString& parent) {
    Shell(QStringLiteral(R"(
        top="%1/%2"
        mkdir -p "$top/lib/std/empty" "$top/doc"
        printf '#!/bin/sh\necho zig\n' > "$top/zig"; chmod 755 "$top/zig"
        printf 'const std = @import("std");\n' > "$top/lib/std/std.zig"; chmod 640 "$top/lib/std/std.zig"
        head -c 300000 /dev/urandom > "$top/lib/big.bin"
        : > "$top/lib/empty.txt"
        printf 'x' > "$top/lib/ünï côde.txt"
        printf '#!/bin/sh\n' > "$top/lib/owner-only.sh"; chmod 700 "$top/lib/owner-only.sh"
        printf 'group\n' > "$top/lib/group-exec"; chmod 610 "$top/lib/group-exec"
        ln -s std/std.zig "$top/lib/link.zig"
        ln -s ../lib "$top/doc/lib"
        ln -s missing/target "$top/doc/dangling"
        ln "$top/zig" "$top/zig-hard"
        truncate -s 3000000 "$top/lib/sparse.bin"
        printf 'middle' | dd of="$top/lib/sparse.bin" bs=1 seek=1000000 conv=notrunc status=none
    )")
              .arg(parent, kTop));
}

QString MakeToolArchive(const QString& work) {
    MakeToolTree(work + QStringLiteral("/src"));
    const QString archive = work + QStringLiteral("/tool.tar.xz");
    Shell(QStringLiteral("tar --sparse -cJf '%1' -C '%2/src' %3").arg(archive, work, kTop));
    return archive;
}

bool IsExecutable(const QString& path) {
    return QFileInfo(path).permissions() & QFileDevice::ExeOwner;
}

struct Layout {
    QTemporaryDir tmp;
    QString root = tmp.path();
    QString dir = root + QStringLiteral("/build/toolchain/linux-linux");
    QString outside = root + QStringLiteral("/outside");

    // A usable toolchain from an earlier unpack, and a folder a hostile archive aims at.
    void PlantOld() {
        WriteFile(dir + QStringLiteral("/zig"), "old compiler\n");
        WriteFile(dir + QStringLiteral("/sha256.txt"), QByteArray(64, 'a'));
        WriteFile(outside + QStringLiteral("/keep"), "keep\n");
    }
};

TEST(CompilerUnpack, MatchesTarAndStampsTheDigest) {
    Layout at;
    const QString archive = MakeToolArchive(at.root);
    const QString digest = Sha256Of(archive);
    ASSERT_EQ(digest.size(), 64);

    QString error;
    ASSERT_TRUE(install::UnpackCompilerArchive(archive, at.dir, digest, &error))
        << error.toStdString();

    const QString reference = at.root + QStringLiteral("/reference");
    Shell(QStringLiteral("mkdir '%1' && tar -xJf '%2' -C '%1' --strip-components=1")
              .arg(reference, archive));
    QString diff;
    EXPECT_EQ(
        compiler_test::Run(QStringLiteral("diff"),
                           {QStringLiteral("-r"), QStringLiteral("--no-dereference"),
                            QStringLiteral("-x"), QStringLiteral("sha256.txt"), reference, at.dir},
                           &diff),
        0)
        << diff.toStdString();

    // diff compares contents and link targets; types, execute bits and hard links here (tar
    // keeps the execute bits the archive gives).
    QDirIterator it(reference,
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    int entries = 0;
    while (it.hasNext()) {
        const QString theirs = it.next();
        const QString ours = at.dir + QLatin1Char('/') + QDir(reference).relativeFilePath(theirs);
        struct stat want = {};
        struct stat got = {};
        ASSERT_EQ(::lstat(QFile::encodeName(theirs).constData(), &want), 0);
        ASSERT_EQ(::lstat(QFile::encodeName(ours).constData(), &got), 0) << ours.toStdString();
        EXPECT_EQ(want.st_mode & S_IFMT, got.st_mode & S_IFMT) << ours.toStdString();
        if (S_ISREG(want.st_mode)) {
            // Any execute bit in the archive makes the file executable for everyone.
            EXPECT_EQ((want.st_mode & 0111) ? 0111u : 0u, got.st_mode & 0111u)
                << ours.toStdString();
            EXPECT_EQ(want.st_nlink, got.st_nlink) << ours.toStdString();
            EXPECT_EQ(want.st_size, got.st_size) << ours.toStdString();
        }
        ++entries;
    }
    EXPECT_EQ(entries, 16);

    const QByteArray stamp = ReadAll(at.dir + QStringLiteral("/sha256.txt"));
    EXPECT_EQ(stamp, digest.toLatin1());
    EXPECT_EQ(stamp.size(), 64);
    EXPECT_FALSE(QFileInfo::exists(at.dir + QStringLiteral(".new")));
    EXPECT_FALSE(QFileInfo::exists(at.dir + QStringLiteral(".old")));
}

// Archives that try to write or point outside the staging folder are refused as a whole.
TEST(CompilerUnpack, RefusesArchivesThatReachOutside) {
    for (const char* kind :
         {"absolute-link", "climbing-link", "through-inner-link", "file-over-link", "link-chain",
          "later-link", "hardlink-outside", "hardlink-through-link"}) {
        SCOPED_TRACE(kind);
        Layout at;
        at.PlantOld();
        const QString archive = at.root + QStringLiteral("/archives/") + kind + ".tar.xz";
        QDir().mkpath(QFileInfo(archive).path());
        MakeFixture(QString::fromLatin1(kind), archive, at.outside);
        const auto before = Snapshot(at.root);

        QString error;
        EXPECT_FALSE(install::UnpackCompilerArchive(archive, at.dir, Sha256Of(archive), &error));
        EXPECT_EQ(error, archive + QStringLiteral(" is damaged."));
        EXPECT_EQ(Snapshot(at.root), before);
    }
}

TEST(CompilerUnpack, RefusesBrokenStreams) {
    Layout at;
    const QString good = MakeToolArchive(at.root + QStringLiteral("/work"));
    const QByteArray bytes = ReadAll(good);
    ASSERT_GT(bytes.size(), 4096);

    QByteArray corrupt = bytes;
    for (qsizetype i = corrupt.size() / 2; i < corrupt.size() / 2 + 64; ++i)
        corrupt[i] = char(corrupt[i] ^ 0x5A);
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"corrupt", corrupt},
        {"truncated", bytes.left(bytes.size() * 6 / 10)},
    };
    at.PlantOld();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString archive = at.root + QStringLiteral("/archives/") + c.name + ".tar.xz";
        WriteFile(archive, c.bytes);
        const auto before = Snapshot(at.root);

        QString error;
        EXPECT_FALSE(install::UnpackCompilerArchive(archive, at.dir, Sha256Of(archive), &error));
        EXPECT_EQ(error, archive + QStringLiteral(" is damaged."));
        EXPECT_EQ(Snapshot(at.root), before);
    }
}

// Unpacks in a child process whose files may not grow beyond limit bytes, the way a full
// disc stops writes; returns the child's message, or a note when it did not fail.
QString UnpackWithSizeLimit(const QString& archive, const QString& dir, rlim_t limit) {
    const QString digest = Sha256Of(archive);
    return InChildWithSizeLimit(limit, [&] {
        QString error;
        const bool ok = install::UnpackCompilerArchive(archive, dir, digest, &error);
        return ok ? QByteArray("unpacked") : error.toUtf8();
    });
}

TEST(CompilerUnpack, WriteFailureKeepsThePreviousToolchain) {
    Layout at;
    Shell(QStringLiteral(R"(
        mkdir -p "%1/src/zig"
        head -c 2097152 /dev/urandom > "%1/src/zig/big.bin"
        printf 'after\n' > "%1/src/zig/after.txt"
        tar -cJf "%1/big.tar.xz" -C "%1/src" zig
        rm -r "%1/src"
    )")
              .arg(at.root));
    const QString small = at.root + QStringLiteral("/small.tar.xz");
    MakeFixture(QStringLiteral("edge"), small, at.outside);  // every file below 32 bytes
    at.PlantOld();
    const struct {
        const char* name;
        QString archive;
        rlim_t limit;
        QString message;
    } cases[] = {
        {"a file", at.root + "/big.tar.xz", 1 << 20, "Could not write " + at.dir + ".new/big.bin"},
        {"the stamp", small, 32, "Could not write the compiler's stamp."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = Snapshot(at.root);
        EXPECT_EQ(UnpackWithSizeLimit(c.archive, at.dir, c.limit), c.message);
        EXPECT_EQ(Snapshot(at.root), before);
    }
}

TEST(CompilerUnpack, ReadAndOpenFailures) {
    Layout at;
    WriteFile(at.root + QStringLiteral("/notes.txt"), "not an archive\n");
    QDir().mkpath(at.root + QStringLiteral("/folder.tar.xz"));
    const struct {
        QString archive;
        QString message;
    } cases[] = {
        {at.root + "/missing.tar.xz", "Could not read " + at.root + "/missing.tar.xz"},
        {at.root + "/folder.tar.xz", "Could not read " + at.root + "/folder.tar.xz"},
        {at.root + "/notes.txt", "Could not open " + at.root + "/notes.txt"},
    };
    at.PlantOld();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive.toStdString());
        const auto before = Snapshot(at.root);
        QString error;
        const QString digest =
            QFileInfo(c.archive).isFile() ? Sha256Of(c.archive) : QString(64, QLatin1Char('0'));
        EXPECT_FALSE(install::UnpackCompilerArchive(c.archive, at.dir, digest, &error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(Snapshot(at.root), before);
    }
}

// Stale staging and set-aside folders of an interrupted earlier run do not get in the way
// and do not stay behind.
TEST(CompilerUnpack, ReplacesTheOldFolderWhole) {
    Layout at;
    at.PlantOld();
    WriteFile(at.dir + QStringLiteral(".new/stale"), "stale\n");
    WriteFile(at.dir + QStringLiteral(".old/stale"), "stale\n");
    const QString archive = at.root + QStringLiteral("/edge.tar.xz");
    MakeFixture(QStringLiteral("edge"), archive, at.outside);

    QString error;
    ASSERT_TRUE(install::UnpackCompilerArchive(archive, at.dir, Sha256Of(archive), &error))
        << error.toStdString();
    EXPECT_EQ(QDir(QFileInfo(at.dir).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("linux-linux")});
    EXPECT_EQ(ReadAll(at.dir + QStringLiteral("/zig")), "#!/bin/sh\necho zig\n");
}

// libarchive warns when a pax UTF-8 name has no form in a C locale; the entry is whole and
// lands under its UTF-8 name.
TEST(CompilerUnpack, KeepsUtf8NamesInACLocale) {
    Layout at;
    const QString archive = at.root + QStringLiteral("/utf8.tar.xz");
    MakeFixture(QStringLiteral("utf8-names"), archive, at.outside);
    const std::string saved = ::setlocale(LC_CTYPE, nullptr);
    ::setlocale(LC_CTYPE, "C");
    QString error;
    const bool ok = install::UnpackCompilerArchive(archive, at.dir, Sha256Of(archive), &error);
    ::setlocale(LC_CTYPE, saved.c_str());
    ASSERT_TRUE(ok) << error.toStdString();
    EXPECT_EQ(ReadAll(at.dir + QString::fromUtf8("/ünï côde.txt")), "utf-8\n");
}

// While the archive unpacks, another program swaps a folder of the staging tree for a link to
// the user's folder, again and again: the entries land in the staging tree or the unpack
// fails, and nothing outside changes in any of the runs.
TEST(CompilerUnpack, AStagingFolderSwappedForALinkLeadsNowhere) {
    constexpr int kRuns = 200;
    Layout at;
    Shell(QStringLiteral(R"(
        mkdir -p "%1/src/top/lib/sub"
        for i in $(seq 1 150); do printf 'entry\n' > "%1/src/top/lib/f$i"; done
        for i in $(seq 1 50); do printf 'entry\n' > "%1/src/top/lib/sub/g$i"; done
        tar -cf "%1/tool.tar" -C "%1/src" top
        rm -r "%1/src"
        mkdir -p "%1/outside/sub"
        printf 'the user'"'"'s\n' > "%1/outside/keep"
    )")
              .arg(at.root));
    const QString archive = at.root + QStringLiteral("/tool.tar");
    const QString digest = Sha256Of(archive);
    const QByteArray outside = QFile::encodeName(at.outside);
    const QByteArray lib = QFile::encodeName(at.dir + QStringLiteral(".new/lib"));
    const QByteArray swap = lib + ".swap";
    const auto before = Snapshot(at.outside);

    int changed = 0;
    int swaps = 0;
    for (int run = 0; run < kRuns && changed == 0; ++run) {
        std::atomic<bool> done{false};
        std::atomic<int> swapped{0};
        std::thread other([&] {
            while (!done.load()) {
                // A link beside the unpack's folder, exchanged with it in one step.
                ::symlink(outside.constData(), swap.constData());
                if (::syscall(SYS_renameat2, AT_FDCWD, lib.constData(), AT_FDCWD, swap.constData(),
                              2 /* RENAME_EXCHANGE */) == 0)
                    swapped.fetch_add(1);
            }
        });
        QString error;
        install::UnpackCompilerArchive(archive, at.dir, digest, &error);
        done.store(true);
        other.join();
        swaps += swapped.load();
        if (Snapshot(at.outside) != before)
            ++changed;
    }
    EXPECT_EQ(changed, 0);
    // The fault was put in place: the swaps did happen while the unpacks ran.
    EXPECT_GT(swaps, 0);
}

void RemoveInstallFolders() {
    QDir(InstallRoot() + QStringLiteral("/build")).removeRecursively();
    QDir(AppDir()).removeRecursively();
    QFile::remove(InstallRoot() + QLatin1Char('/') + install::CompilerArchiveName());
}

TEST(CompilerUnpack, EdgeCases) {
    const struct {
        const char* name;
        std::function<void()> check;
    } cases[] = {
        {"an archive one byte off the digest is refused before anything is written",
         [] {
             Layout at;
             const QString archive = at.root + QStringLiteral("/zig-x86_64-linux-0.16.0.tar.xz");
             MakeFixture(QStringLiteral("edge"), archive, at.outside);
             const QString digest = Sha256Of(archive);
             QByteArray bytes = ReadAll(archive);
             bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 1);
             WriteFile(archive, bytes);
             const QString expected = QStringLiteral(
                 "zig-x86_64-linux-0.16.0.tar.xz is not the expected compiler (its "
                 "checksum differs). Download it again from "
                 "https://ziglang.org/download/0.16.0/zig-x86_64-linux-0.16.0.tar.xz");
             QString error;
             EXPECT_FALSE(install::UnpackCompilerArchive(archive, at.dir, digest, &error));
             EXPECT_EQ(error, expected);
             EXPECT_FALSE(QFileInfo::exists(at.root + QStringLiteral("/build")));
             // The launcher's own entry point checks against the publisher's digest.
             EXPECT_FALSE(install::UnpackCompiler(archive, &error));
             EXPECT_EQ(error, expected);
             EXPECT_FALSE(QFileInfo::exists(install::CompilerDir() + QStringLiteral(".new")));
             EXPECT_FALSE(QFileInfo::exists(InstallRoot() + QStringLiteral("/build")));
         }},
        {"entries climbing with '..', absolute or outside the top folder are skipped",
         [] {
             Layout at;
             const QString archive = at.root + QStringLiteral("/edge.tar.xz");
             MakeFixture(QStringLiteral("edge"), archive, at.outside);
             QString error;
             ASSERT_TRUE(install::UnpackCompilerArchive(archive, at.dir, Sha256Of(archive), &error))
                 << error.toStdString();
             std::map<QString, bool> landed;
             for (const auto& [path, what] : Snapshot(at.root))
                 if (!path.startsWith(QStringLiteral("edge.tar.xz")))
                     landed[path] = IsExecutable(at.root + QLatin1Char('/') + path);
             const std::map<QString, bool> expected{
                 {"build", true},
                 {"build/toolchain", true},
                 {"build/toolchain/linux-linux", true},
                 {"build/toolchain/linux-linux/zig", true},
                 {"build/toolchain/linux-linux/lib", true},
                 {"build/toolchain/linux-linux/lib/readme", false},
                 {"build/toolchain/linux-linux/bin", true},
                 {"build/toolchain/linux-linux/bin/tool", true},
                 {"build/toolchain/linux-linux/sha256.txt", false},
             };
             EXPECT_EQ(landed, expected);
         }},
        {"a stamp with a line end after the digest counts as ready",
         [] {
             RemoveInstallFolders();
             WriteFile(install::CompilerDir() + QStringLiteral("/sha256.txt"),
                       install::CompilerSha256().toLatin1() + "\n");
             EXPECT_TRUE(install::CompilerReady());
         }},
        {"a new archive replaces an earlier unpack entirely",
         [] {
             Layout at;
             const QString first = MakeToolArchive(at.root + QStringLiteral("/work"));
             const QString second = at.root + QStringLiteral("/edge.tar.xz");
             MakeFixture(QStringLiteral("edge"), second, at.outside);
             QString error;
             ASSERT_TRUE(install::UnpackCompilerArchive(first, at.dir, Sha256Of(first), &error));
             ASSERT_TRUE(install::UnpackCompilerArchive(second, at.dir, Sha256Of(second), &error));
             std::vector<QString> names;
             for (const auto& [path, what] : Snapshot(at.dir))
                 names.push_back(path);
             EXPECT_EQ(names, (std::vector<QString>{"bin", "bin/tool", "lib", "lib/readme",
                                                    "sha256.txt", "zig"}));
             EXPECT_EQ(ReadAll(at.dir + QStringLiteral("/sha256.txt")),
                       Sha256Of(second).toLatin1());
         }},
        {"a shipped zig folder counts only with an executable zig in it",
         [] {
             RemoveInstallFolders();
             const QString zig = AppDir() + QStringLiteral("/usr/share/varrow-launcher/zig");
             EXPECT_EQ(install::BundledCompiler(), QString());
             WriteFile(zig + QStringLiteral("/zig"), "#!/bin/sh\n");
             EXPECT_EQ(install::BundledCompiler(), QString());
             QFile::setPermissions(zig + QStringLiteral("/zig"),
                                   QFile::permissions(zig + QStringLiteral("/zig")) |
                                       QFileDevice::ExeOwner | QFileDevice::ExeUser);
             EXPECT_EQ(install::BundledCompiler(), zig);
             RemoveInstallFolders();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }
}

TEST(CompilerReady, ReadsTheStampExactly) {
    const QString digest = install::CompilerSha256();
    const struct {
        const char* name;
        std::optional<QByteArray> stamp;
        bool ready;
    } cases[] = {
        {"exact", digest.toLatin1(), true},
        {"white space around", " \t" + digest.toLatin1() + "\r\n\n", true},
        {"upper case", digest.toUpper().toLatin1(), false},
        {"one digit short", digest.toLatin1().chopped(1), false},
        {"extra text", digest.toLatin1() + "x", false},
        {"empty", QByteArray(), false},
        {"missing", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveInstallFolders();
        if (c.stamp)
            WriteFile(install::CompilerDir() + QStringLiteral("/sha256.txt"), *c.stamp);
        EXPECT_EQ(install::CompilerReady(), c.ready);
    }
    RemoveInstallFolders();
    QDir().mkpath(install::CompilerDir() + QStringLiteral("/sha256.txt"));
    EXPECT_FALSE(install::CompilerReady());  // unreadable: a folder in the stamp's place
    RemoveInstallFolders();
}

TEST(CompilerFiles, OfflineArchiveAndAddresses) {
    RemoveInstallFolders();
    const QString offline = InstallRoot() + QStringLiteral("/zig-x86_64-linux-0.16.0.tar.xz");
    EXPECT_EQ(install::OfflineCompiler(), QString());
    QDir().mkpath(offline);
    EXPECT_EQ(install::OfflineCompiler(), QString());  // a folder is no archive
    QDir(offline).removeRecursively();
    WriteFile(offline, "archive");
    EXPECT_EQ(install::OfflineCompiler(), offline);
    RemoveInstallFolders();

    EXPECT_EQ(install::CompilerDir(),
              InstallRoot() + QStringLiteral("/build/toolchain/linux-linux"));
    EXPECT_TRUE(install::CompilerUrl().startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(install::CompilerUrl().endsWith(
        QStringLiteral("/download/0.16.0/zig-x86_64-linux-0.16.0.tar.xz")));
    EXPECT_EQ((install::CompilerDownloadBytes() + 500000) / 1000000, 55);
}

}  // namespace
