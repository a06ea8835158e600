// The launcher's share of the work folder under links and concurrent renames: whatever a link
// or another program puts inside, "Remove compiler" and the setup run's list change nothing
// outside the work folder, and inside it only what the marker lists and the compiler folders.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "launcher/setup/folders/install.h"
#include "launcher/setup/folders/work_folder.h"
#include "tests/launcher/deep_install.h"

namespace {

namespace fs = std::filesystem;
using deep_install::Scratch;

std::string Native(const QString& path) { return QFile::encodeName(path).toStdString(); }

void Put(const QString& path, const std::string& text) {
    fs::create_directories(fs::path(Native(path)).parent_path());
    std::ofstream(Native(path), std::ios::binary) << text;
}

void PutLink(const QString& target, const QString& at) {
    fs::create_directories(fs::path(Native(at)).parent_path());
    ASSERT_EQ(symlink(Native(target).c_str(), Native(at).c_str()), 0) << Native(at);
}

// Everything below a folder, links not followed: each entry's kind and its bytes or target.
using Tree = std::map<std::string, std::string>;
Tree Snapshot(const QString& dir) {
    Tree tree;
    std::error_code error;
    for (fs::recursive_directory_iterator it(Native(dir), error), end; !error && it != end;
         it.increment(error)) {
        const fs::path& path = it->path();
        const std::string name = fs::relative(path, Native(dir)).string();
        const fs::file_status status = fs::symlink_status(path);
        if (fs::is_symlink(status)) {
            tree[name] = "link " + fs::read_symlink(path).string();
        } else if (fs::is_directory(status)) {
            tree[name] = "folder";
        } else {
            std::ifstream in(path, std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            tree[name] = "file " + bytes.str();
        }
    }
    return tree;
}

bool Exists(const QString& path) {
    struct stat st {};
    return lstat(Native(path).c_str(), &st) == 0;
}

QString Work() { return install::WorkDir(); }
QString Outside() { return Scratch().path("1/outside"); }

// A claimed work folder as a run leaves it: the compiler, the tool's files in a folder and
// beside it, all listed in the marker.
void MakeClaimedWork() {
    install::ClaimWorkDir();
    ASSERT_TRUE(install::WorkClaimed());
    const install::WorkEntries before = install::WorkContents();
    Put(install::CompilerDir() + "/zig", "compiler");
    Put(install::CompilerDir() + "/lib/std.zig", "library");
    for (int i = 0; i < 8; ++i) Put(Work() + QString("/parts/a/f%1.o").arg(i), "object");
    Put(Work() + "/logs/setup.log", "log");
    install::RecordWork(before);
}

class WorkFolder : public testing::Test {
protected:
    void SetUp() override { Scratch().Reset(); }
};

// A marker that is not a regular file is refused: the folder is not the launcher's, so nothing
// is written through the marker's name and only the compiler folder is removed.
TEST_F(WorkFolder, AMarkerThatIsNotARegularFileIsRefused) {
    struct Case {
        const char* name;
        void (*make)(const QString& marker);
    };
    const Case cases[] = {
        {"a link to the user's file",
         [](const QString& marker) { PutLink(Outside() + "/notes.txt", marker); }},
        {"a link to a marker elsewhere",
         [](const QString& marker) { PutLink(Outside() + "/marker", marker); }},
        {"a folder", [](const QString& marker) { fs::create_directories(Native(marker) + "/x"); }},
        {"a pipe",
         [](const QString& marker) { ASSERT_EQ(mkfifo(Native(marker).c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch().Reset();
        Put(Outside() + "/notes.txt", "the user's notes");
        // A marker of the launcher's elsewhere, listing what sits in this folder.
        Put(Outside() + "/marker", "VarrowLauncher made this folder.\n\nparts/mine.o\n");
        Put(Work() + "/parts/mine.o", "the user's object");
        ASSERT_NO_FATAL_FAILURE(c.make(install::WorkMarker()));
        Put(install::CompilerDir() + "/zig", "compiler");
        const Tree outside = Snapshot(Outside());

        install::ClaimWorkDir();
        EXPECT_FALSE(install::WorkClaimed());
        const install::WorkEntries before = install::WorkContents();
        Put(Work() + "/new.o", "made by the tool");
        install::RecordWork(before);
        EXPECT_EQ(Snapshot(Outside()), outside);
        EXPECT_TRUE(install::WorkParts().contains(install::CompilerDir()));

        install::RemoveWork();
        EXPECT_EQ(Snapshot(Outside()), outside);
        EXPECT_FALSE(Exists(install::CompilerDir()));
        EXPECT_TRUE(Exists(install::WorkMarker()));
        EXPECT_TRUE(Exists(Work() + "/parts/mine.o"));
        EXPECT_TRUE(Exists(Work() + "/new.o"));
    }
}

// A link on the way to the compiler folder, or in its place, is never followed: what it leads to
// stays, in a claimed folder and in a user's own.
TEST_F(WorkFolder, TheCompilerFolderIsNeverReachedThroughALink) {
    struct Case {
        const char* name;
        bool claimed;
        QString link;    // relative to the work folder
        QString target;  // relative to Outside()
    };
    const Case cases[] = {
        {"toolchain, claimed", true, "toolchain", "tools"},
        {"toolchain, the user's folder", false, "toolchain", "tools"},
        {"the compiler folder", true, "toolchain/linux-linux", "tools/linux-linux"},
        {"the unpack staging", true, "toolchain/linux-linux.new", "tools/linux-linux"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch().Reset();
        Put(Outside() + "/tools/linux-linux/keep.txt", "the user's");
        Put(Outside() + "/tools/linux-linux/sub/keep.txt", "the user's");
        fs::create_directories(Native(Outside()) + "/tools/empty");
        if (c.claimed) {
            install::ClaimWorkDir();
        } else {
            Put(Work() + "/mine.txt", "the user's");
        }
        fs::remove_all(Native(Work() + "/" + c.link));
        PutLink(Outside() + "/" + c.target, Work() + "/" + c.link);
        const Tree outside = Snapshot(Outside());

        install::RemoveWork();
        EXPECT_EQ(Snapshot(Outside()), outside);
    }
}

// An entry listed as a file that names a folder now (a damaged list, or a file that became a
// folder) is not removed, nor anything in it.
TEST_F(WorkFolder, AFileEntryThatIsNowAFolderStays) {
    MakeClaimedWork();
    Put(Work() + "/parts/mine.txt", "the user's");
    Put(Work() + "/logs/mine.txt", "the user's");
    QFile marker(install::WorkMarker());
    ASSERT_TRUE(marker.open(QIODevice::Append));
    marker.write("parts\nlogs\n");
    marker.close();

    install::RemoveWork();
    EXPECT_TRUE(Exists(Work() + "/parts/mine.txt"));
    EXPECT_TRUE(Exists(Work() + "/logs/mine.txt"));
    EXPECT_FALSE(Exists(Work() + "/parts/a"));
    EXPECT_FALSE(Exists(Work() + "/logs/setup.log"));
    EXPECT_FALSE(Exists(install::CompilerDir()));
}

// "build" itself a link the user made (moved to another disc): it is followed, and what counts
// as the launcher's inside follows the same rules as in a real folder: the compiler folder, and
// in a folder with the marker what the marker lists. What the user put there stays, the folder
// outside that "build" stands beside is never touched, and the link stays.
TEST_F(WorkFolder, AWorkFolderThatIsALinkCountsAsARealOne) {
    struct Case {
        const char* name;
        void (*fill)(const QString& target);
        bool claimed;
        QStringList parts;        // relative to the work folder
        QStringList kept;         // relative to the folder the link leads to
    };
    const Case cases[] = {
        {"a ready compiler and a marker",
         [](const QString& target) {
             Put(target + "/toolchain/linux-linux/zig", "compiler");
             Put(target + "/.varrow-launcher-work", "VarrowLauncher made this folder.\n\nx.o\n");
             Put(target + "/x.o", "made by the tool");
             Put(target + "/mine.txt", "the user's");
         },
         true, {"toolchain/linux-linux", "x.o"}, {"mine.txt"}},
        {"a ready compiler in the user's own folder",
         [](const QString& target) {
             Put(target + "/toolchain/linux-linux/zig", "compiler");
             Put(target + "/x.o", "the user's");
         },
         false, {"toolchain/linux-linux"}, {"x.o"}},
        {"an empty toolchain folder",
         [](const QString& target) { fs::create_directories(Native(target) + "/toolchain"); },
         false, {}, {}},
        {"nothing", [](const QString&) {}, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch().Reset();
        Put(Outside() + "/notes.txt", "the user's notes");
        const QString target = Scratch().path("1/other-disc/build");
        fs::create_directories(Native(target));
        c.fill(target);
        PutLink(target, Work());
        const Tree outside = Snapshot(Outside());

        install::ClaimWorkDir();  // a folder stands there: it is not claimed anew
        EXPECT_EQ(install::WorkClaimed(), c.claimed);
        QStringList parts;
        for (const QString& part : c.parts) parts << Work() + "/" + part;
        EXPECT_EQ(install::WorkParts(), parts);
        EXPECT_EQ(install::WorkBytes() > 0, !parts.isEmpty());
        install::RemoveWork();
        EXPECT_TRUE(install::WorkParts().isEmpty());
        EXPECT_TRUE(QFileInfo(Work()).isSymLink());
        for (const QString& part : c.parts) EXPECT_FALSE(Exists(target + "/" + part)) << Native(part);
        for (const QString& kept : c.kept) EXPECT_TRUE(Exists(target + "/" + kept)) << Native(kept);
        EXPECT_FALSE(Exists(target + "/toolchain"));
        // The marker goes with the last of the launcher's files, and stays beside the user's.
        EXPECT_EQ(Exists(install::WorkMarker()), c.claimed && !c.kept.isEmpty());
        EXPECT_EQ(Snapshot(Outside()), outside);
    }
}

// A marker write stopped before its rename (a killed launcher) leaves a temporary beside the
// marker; "Remove compiler" removes it with the rest, so the work folder goes too, real or
// linked.
TEST_F(WorkFolder, AStoppedMarkerWriteLeavesNothingAfterRemoval) {
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "linked" : "real");
        Scratch().Reset();
        const QString target = Scratch().path("1/other-disc/build");
        if (linked) {
            fs::create_directories(Native(target));
            PutLink(target, Work());
            Put(install::WorkMarker(), "VarrowLauncher made this folder.\n\n");
        } else {
            MakeClaimedWork();
        }
        Put(install::WorkMarker() + ".launcher-tmp-a1b2c3", "VarrowLauncher made this folder.\n");
        Put(install::CompilerDir() + "/zig", "compiler");
        ASSERT_TRUE(install::WorkClaimed());
        EXPECT_TRUE(install::RemoveWork());
        if (linked) {
            EXPECT_TRUE(fs::is_empty(Native(target)));
        } else {
            EXPECT_FALSE(Exists(Work()));
        }
    }
}

// Swaps two names in one step, as another program on the machine may at any moment.
bool Exchange(const QString& a, const QString& b) {
    return syscall(SYS_renameat2, AT_FDCWD, Native(a).c_str(), AT_FDCWD, Native(b).c_str(),
                   2 /* RENAME_EXCHANGE */) == 0;
}

// While "Remove compiler" runs, another program swaps the tool's folder and the compiler folder
// for links to the user's folders, again and again: no file outside changes, in any of the runs.
TEST_F(WorkFolder, FoldersSwappedForLinksDuringRemovalLeadNowhere) {
    constexpr int kRuns = 200;
    int changed = 0;
    int swaps = 0;
    for (int run = 0; run < kRuns && changed == 0; ++run) {
        Scratch().Reset();
        for (int i = 0; i < 8; ++i) {
            Put(Outside() + QString("/objects/f%1.o").arg(i), "the user's");
        }
        Put(Outside() + "/compiler/zig", "the user's");
        Put(Outside() + "/compiler/lib/std.zig", "the user's");
        ASSERT_NO_FATAL_FAILURE(MakeClaimedWork());
        PutLink(Outside() + "/objects", Work() + "/parts/a.swap");
        PutLink(Outside() + "/compiler", install::CompilerDir() + ".swap");
        const Tree outside = Snapshot(Outside());

        std::atomic<bool> done{false};
        std::atomic<int> swapped{0};
        std::thread other([&] {
            const QString parts = Work() + "/parts/a";
            const QString compiler = install::CompilerDir();
            while (!done.load()) {
                if (Exchange(parts, parts + ".swap")) swapped.fetch_add(1);
                if (Exchange(compiler, compiler + ".swap")) swapped.fetch_add(1);
            }
        });
        install::RemoveWork();
        done.store(true);
        other.join();
        swaps += swapped.load();
        if (Snapshot(Outside()) != outside) ++changed;
    }
    EXPECT_EQ(changed, 0);
    // The fault was put in place: the swaps did happen while removals ran.
    EXPECT_GT(swaps, 0);
}

}  // namespace
