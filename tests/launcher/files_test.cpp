// The launcher's file layer: nothing outside the folder it was given is changed, removed, read
// as the launcher's own or written, whatever links stand inside it or appear while it works.
// Each case lays out a small tree beside an outside folder and checks the outside folder's
// bytes before and after.
#include "launcher/files/io/copy.h"
#include "launcher/files/open/entry.h"
#include "launcher/files/open/folder.h"
#include "launcher/files/io/move.h"
#include "launcher/files/io/read.h"
#include "launcher/files/tree/remove.h"
#include "launcher/files/tree/walk.h"
#include "launcher/files/io/write.h"

#include <QTemporaryDir>

#include <algorithm>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/launcher/user_tree_kit.h"

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using user_tree::ReadBytes;
using user_tree::Snapshot;
using user_tree::WriteBytes;

// A root folder with a tree inside, and the user's folder outside it with files that must
// never change.
struct Scene {
    QTemporaryDir dir;
    fs::path base{dir.path().toStdString()};
    fs::path root = base / "root";
    fs::path outside = base / "outside";

    Scene() {
        WriteBytes(outside / "notes.txt", "the user's notes");
        WriteBytes(outside / "photos/1.jpg", "a photo");
        WriteBytes(outside / "manifest.json", "the user's own manifest");
        fs::create_directories(root);
    }
    QString Root() const { return QString::fromStdString(root.string()); }
    files::Folder Open() const {
        QString error;
        files::Folder folder = files::Folder::OpenRoot(Root(), &error);
        EXPECT_TRUE(folder.valid()) << error.toStdString();
        return folder;
    }
};

// Both ways of opening a folder beneath another must keep the same rule.
class BothOpens : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { files::UseStepwiseOpenForTests(GetParam()); }
    void TearDown() override { files::UseStepwiseOpenForTests(false); }
};

INSTANTIATE_TEST_SUITE_P(Files, BothOpens, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "stepwise" : "openat2"; });

// A root the user linked (the game's files moved to another disc) is followed, once: the open
// folder stays the one the link led to when the link is pointed elsewhere afterwards. What is
// not a folder, or leads nowhere, is refused with its path in the message.
TEST(FilesRoot, ARootMayBeALinkToAFolderAndIsResolvedOnce) {
    Scene s;
    fs::create_directories(s.base / "other");
    fs::create_symlink(s.outside, s.base / "link");
    fs::create_symlink(s.base / "link", s.base / "link-to-link");
    WriteBytes(s.base / "file", "x");
    fs::create_symlink(s.base / "file", s.base / "link-to-file");
    fs::create_symlink(s.base / "missing", s.base / "dangling");
    for (const char* name : {"file", "link-to-file", "dangling", "missing"}) {
        SCOPED_TRACE(name);
        QString error;
        const files::Folder folder =
            files::Folder::OpenRoot(QString::fromStdString((s.base / name).string()), &error);
        EXPECT_FALSE(folder.valid());
        EXPECT_TRUE(error.contains(QString::fromStdString((s.base / name).string())))
            << error.toStdString();
    }
    struct stat outside {};
    ASSERT_EQ(::stat(s.outside.c_str(), &outside), 0);
    for (const char* name : {"link", "link-to-link"}) {
        SCOPED_TRACE(name);
        const QString path = QString::fromStdString((s.base / name).string());
        QString error;
        const files::Folder folder = files::Folder::OpenRoot(path, &error);
        ASSERT_TRUE(folder.valid()) << error.toStdString();
        EXPECT_EQ(folder.path(), path);
        // The link now leads elsewhere: the open folder is still the one it led to.
        fs::remove(s.base / "link");
        fs::create_symlink(s.base / "other", s.base / "link");
        struct stat held {};
        ASSERT_EQ(::fstat(folder.fd(), &held), 0);
        EXPECT_EQ(held.st_ino, outside.st_ino);
        EXPECT_EQ(held.st_dev, outside.st_dev);
        QByteArray bytes;
        EXPECT_TRUE(files::ReadFile(folder, "notes.txt", 1024, &bytes, &error)) << error.toStdString();
        EXPECT_EQ(bytes, "the user's notes");
        fs::remove(s.base / "link");
        fs::create_symlink(s.outside, s.base / "link");
    }
    EXPECT_TRUE(s.Open().valid());
}

TEST_P(BothOpens, OpenBeneathRefusesLinksAndEscapesAtAnyStep) {
    Scene s;
    fs::create_directories(s.root / "a/b/c");
    fs::create_symlink(s.outside, s.root / "a/link");
    fs::create_symlink(s.root / "a/b", s.root / "a/inner-link");  // inside, still a link
    WriteBytes(s.root / "a/file", "x");
    const files::Folder root = s.Open();
    struct Case {
        const char* relative;
        bool opens;
        bool makes;  // relative + "/new" can be made
    };
    for (const Case& c : std::vector<Case>{{"a", true, true},
                                           {"a/b/c", true, true},
                                           {"a/link", false, false},
                                           {"a/link/photos", false, false},
                                           {"a/inner-link/c", false, false},
                                           {"a/file", false, false},
                                           {"a/missing", false, true},
                                           {"a/../a", false, false},
                                           {"..", false, false},
                                           {"./a", false, false},
                                           {"/a", false, false},
                                           {"a//b", false, false},
                                           {"a/b/", false, false},
                                           {"", false, false}}) {
        SCOPED_TRACE(c.relative);
        QString error;
        const files::Folder opened = root.Open(c.relative, &error);
        EXPECT_EQ(opened.valid(), c.opens) << error.toStdString();
        EXPECT_EQ(error.isEmpty(), c.opens) << error.toStdString();
        if (!c.opens) EXPECT_FALSE(error.isEmpty());
        // Make refuses the same, and makes nothing through a link.
        error.clear();
        const files::Folder made = root.Make(QByteArray(c.relative) + "/new", &error);
        EXPECT_EQ(made.valid(), c.makes) << error.toStdString();
        EXPECT_EQ(error.isEmpty(), c.makes) << error.toStdString();
    }
    EXPECT_FALSE(fs::exists(s.outside / "new"));
    EXPECT_FALSE(fs::exists(s.outside / "photos/new"));
    QString error;
    EXPECT_TRUE(root.Make("x/y/z", &error).valid()) << error.toStdString();
    EXPECT_TRUE(fs::is_directory(s.root / "x/y/z"));
}

// Every call that takes a name acts on that one entry of its folder: a "/" in it would be
// looked up through a link on the way, ".." would name the folder above, and a zero byte would
// cut it short at the system call. Such a name is refused, whatever it would reach.
TEST_P(BothOpens, ANameThatIsNotOneEntryIsRefusedEverywhere) {
    Scene s;
    fs::create_directories(s.outside / "empty");
    fs::create_symlink(s.outside, s.root / "link");
    const auto outside_before = Snapshot(s.outside);
    const files::Folder root = s.Open();
    const QByteArray zero_cut("x\0y", 3), up_cut("..\0x", 4);
    const int source = ::open((s.outside / "notes.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(source, 0);
    QByteArray buffer;
    QByteArray read;
    files::Kind kind;
    struct Case {
        const char* label;
        std::function<bool(QString*)> call;
    };
    const std::vector<Case> cases = {
        {"open past a cut ..", [&](QString* e) { return root.Open(up_cut, e).valid(); }},
        {"make past a cut ..", [&](QString* e) { return root.Make(up_cut + "/made", e).valid(); }},
        {"look through a link", [&](QString* e) { return files::Look(root, "link/notes.txt", &kind, e); }},
        {"read through a link",
         [&](QString* e) { return files::ReadFile(root, "link/notes.txt", 1 << 20, &read, e); }},
        {"read above", [&](QString* e) { return files::ReadFile(root, "../outside/notes.txt", 1 << 20, &read, e); }},
        {"write above", [&](QString* e) { return files::WriteFile(root, "../outside/notes.txt", "changed", e); }},
        {"write through a link", [&](QString* e) { return files::WriteFile(root, "link/new.txt", "new", e); }},
        {"write a cut name", [&](QString* e) { return files::WriteFile(root, zero_cut, "cut", e); }},
        {"copy through a link",
         [&](QString* e) { return files::CopyInto(source, root, "link/copy.txt", buffer, e); }},
        {"remove through a link", [&](QString* e) { return files::RemoveEntry(root, "link/notes.txt", e); }},
        {"remove above", [&](QString* e) { return files::RemoveEntry(root, "../outside/notes.txt", e); }},
        {"remove a folder through a link",
         [&](QString* e) { return files::RemoveEmptyFolder(root, "link/empty", e); }},
        {"remove a tree through a link", [&](QString* e) { return files::RemoveTree(root, "link/photos", e); }},
        {"remove the folder itself", [&](QString* e) { return files::RemoveTree(root, ".", e); }},
        {"move in from above",
         [&](QString* e) {
             return files::Move(root, "../outside/notes.txt", root, "taken", files::Replace::kYes, e);
         }},
        {"move out through a link",
         [&](QString* e) { return files::Move(root, "link", root, "link/photos/l", files::Replace::kNo, e); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QString error;
        EXPECT_FALSE(c.call(&error));
        EXPECT_FALSE(error.isEmpty());
    }
    ::close(source);
    EXPECT_EQ(Snapshot(s.outside), outside_before);
    std::vector<std::string> in_root;
    for (const auto& entry : fs::directory_iterator(s.root)) in_root.push_back(entry.path().filename());
    EXPECT_EQ(in_root, std::vector<std::string>{"link"});
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(s.root / "link")));
}

TEST_P(BothOpens, RemoveTreeRemovesLinksAsLinks) {
    Scene s;
    WriteBytes(s.root / "tree/a.bin", "a");
    WriteBytes(s.root / "tree/deep/er/b.bin", "b");
    fs::create_symlink(s.outside, s.root / "tree/link-to-folder");
    fs::create_symlink(s.outside / "notes.txt", s.root / "tree/deep/link-to-file");
    fs::create_symlink(s.base / "nowhere", s.root / "tree/dangling");
    ASSERT_EQ(::mkfifo((s.root / "tree/deep/pipe").c_str(), 0600), 0);
    fs::create_symlink(s.outside, s.root / "top-link");
    const auto outside = Snapshot(s.outside);
    const files::Folder root = s.Open();
    QString error;
    EXPECT_TRUE(files::RemoveTree(root, "tree", &error)) << error.toStdString();
    EXPECT_TRUE(files::RemoveTree(root, "top-link", &error)) << error.toStdString();
    EXPECT_TRUE(files::RemoveTree(root, "missing", &error)) << error.toStdString();
    EXPECT_TRUE(Snapshot(s.root).empty());
    EXPECT_EQ(Snapshot(s.outside), outside);
}

TEST(FilesRemove, EntriesFoldersAndClearKeepTheirKinds) {
    Scene s;
    WriteBytes(s.root / "folder/mine.txt", "the user's");
    fs::create_directories(s.root / "empty");
    WriteBytes(s.root / "file", "f");
    fs::create_symlink(s.outside, s.root / "link");
    const auto outside = Snapshot(s.outside);
    const files::Folder root = s.Open();
    QString error;
    // An entry recorded as a file that became a folder is not removed whole.
    EXPECT_FALSE(files::RemoveEntry(root, "folder", &error));
    EXPECT_TRUE(error.contains("folder")) << error.toStdString();
    EXPECT_EQ(ReadBytes(s.root / "folder/mine.txt"), "the user's");
    EXPECT_FALSE(files::RemoveEmptyFolder(root, "folder", &error));
    EXPECT_EQ(ReadBytes(s.root / "folder/mine.txt"), "the user's");
    EXPECT_FALSE(files::RemoveEmptyFolder(root, "link", &error));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(s.root / "link")));
    EXPECT_TRUE(files::RemoveEmptyFolder(root, "empty", &error)) << error.toStdString();
    EXPECT_TRUE(files::RemoveEntry(root, "file", &error)) << error.toStdString();
    EXPECT_TRUE(files::RemoveEntry(root, "link", &error)) << error.toStdString();
    EXPECT_FALSE(fs::exists(s.root / "empty"));
    EXPECT_FALSE(fs::exists(s.root / "file"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(s.root / "link")));
    fs::create_symlink(s.outside, s.root / "link");
    EXPECT_TRUE(files::Clear(root, &error)) << error.toStdString();
    EXPECT_TRUE(Snapshot(s.root).empty());
    EXPECT_TRUE(fs::is_directory(s.root));
    EXPECT_EQ(Snapshot(s.outside), outside);
}

TEST(FilesMove, RenamesTheEntryItselfAndHonoursNoReplace) {
    Scene s;
    WriteBytes(s.root / "a/one", "one");
    WriteBytes(s.root / "b/two", "two");
    fs::create_symlink(s.outside / "notes.txt", s.root / "a/link");
    const auto outside = Snapshot(s.outside);
    const files::Folder root = s.Open();
    QString error;
    const files::Folder a = root.Open("a", &error), b = root.Open("b", &error);
    int code = 0;
    EXPECT_FALSE(files::Move(a, "one", b, "two", files::Replace::kNo, &error, &code));
    EXPECT_EQ(code, EEXIST);
    EXPECT_EQ(ReadBytes(s.root / "b/two"), "two");
    // A link at the new name is replaced as a link.
    fs::create_symlink(s.outside / "notes.txt", s.root / "b/linked");
    EXPECT_TRUE(files::Move(a, "one", b, "linked", files::Replace::kYes, &error)) << error.toStdString();
    EXPECT_EQ(ReadBytes(s.root / "b/linked"), "one");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(s.root / "b/linked")));
    // A link moved is still a link.
    EXPECT_TRUE(files::Move(a, "link", b, "moved-link", files::Replace::kNo, &error));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(s.root / "b/moved-link")));
    EXPECT_EQ(Snapshot(s.outside), outside);
}

TEST(FilesRead, OnlyARegularFileIsRead) {
    Scene s;
    WriteBytes(s.root / "state.json", "ours");
    fs::create_symlink(s.outside / "manifest.json", s.root / "link.json");
    fs::create_directories(s.root / "folder.json");
    ASSERT_EQ(::mkfifo((s.root / "pipe.json").c_str(), 0600), 0);
    WriteBytes(s.root / "big.json", std::string(100, 'x'));
    const files::Folder root = s.Open();
    struct Case {
        const char* name;
        bool read;
        bool missing;
    };
    for (const Case& c : std::vector<Case>{{"state.json", true, false},
                                           {"link.json", false, false},
                                           {"folder.json", false, false},
                                           {"pipe.json", false, false},  // must not hang
                                           {"big.json", false, false},
                                           {"missing.json", false, true}}) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = "stale";
        QString error;
        bool missing = false;
        EXPECT_EQ(files::ReadFile(root, c.name, 64, &bytes, &error, &missing), c.read);
        EXPECT_EQ(missing, c.missing);
        EXPECT_EQ(error.isEmpty(), c.read) << error.toStdString();
        if (!c.read) EXPECT_TRUE(error.contains(c.name)) << error.toStdString();
        EXPECT_EQ(bytes, c.read ? QByteArray("ours") : QByteArray());
    }
}

TEST(FilesWrite, WritesBesideAndRefusesWhatIsNotAFile) {
    Scene s;
    fs::create_symlink(s.outside / "manifest.json", s.root / "link.json");
    fs::create_symlink(s.base / "nowhere.json", s.root / "dangling.json");
    fs::create_directories(s.root / "folder.json");
    WriteBytes(s.root / "kept.json", "old");
    fs::permissions(s.root / "kept.json", fs::perms(0640));
    const auto outside = Snapshot(s.outside);
    const files::Folder root = s.Open();
    for (const char* name : {"link.json", "dangling.json", "folder.json"}) {
        SCOPED_TRACE(name);
        QString error;
        EXPECT_FALSE(files::WriteFile(root, name, "new", &error));
        EXPECT_TRUE(error.contains(name)) << error.toStdString();
    }
    EXPECT_FALSE(fs::exists(s.base / "nowhere.json"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(s.root / "link.json")));
    QString error;
    EXPECT_TRUE(files::WriteFile(root, "kept.json", "new", &error)) << error.toStdString();
    EXPECT_EQ(ReadBytes(s.root / "kept.json"), "new");
    EXPECT_EQ(fs::status(s.root / "kept.json").permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_TRUE(files::WriteFile(root, "made.json", "made", &error)) << error.toStdString();
    EXPECT_EQ(ReadBytes(s.root / "made.json"), "made");
    // No temporary is left beside them.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(s.root)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dangling.json", "folder.json", "kept.json",
                                                "link.json", "made.json"}));
    EXPECT_TRUE(files::IsTemporaryName("made.json.launcher-tmp-a1b2c3"));
    EXPECT_FALSE(files::IsTemporaryName("made.json.launcher-tmp-"));
    EXPECT_FALSE(files::IsTemporaryName("made.json"));
    EXPECT_EQ(Snapshot(s.outside), outside);
}

TEST(FilesCopy, ALinkAtTheNameIsReplacedNotWrittenThrough) {
    Scene s;
    WriteBytes(s.base / "source", "the mod's bytes");
    fs::create_symlink(s.outside / "notes.txt", s.root / "target");
    fs::create_directories(s.root / "folder");
    const auto outside = Snapshot(s.outside);
    const files::Folder root = s.Open();
    const int source = ::open((s.base / "source").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(source, 0);
    QByteArray buffer;
    QString error;
    EXPECT_TRUE(files::CopyInto(source, root, "target", buffer, &error)) << error.toStdString();
    EXPECT_EQ(ReadBytes(s.root / "target"), "the mod's bytes");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(s.root / "target")));
    ASSERT_EQ(::lseek(source, 0, SEEK_SET), 0);
    EXPECT_FALSE(files::CopyInto(source, root, "folder", buffer, &error));
    EXPECT_TRUE(fs::is_directory(s.root / "folder"));
    ::close(source);
    EXPECT_EQ(Snapshot(s.outside), outside);
}

// Names are bytes: a leading byte-order mark and bytes that are not UTF-8 come back as they
// are; links are reported, never entered.
// A listing reads its folder through a position of its own: another listing of the same open
// folder, made while the first is under way (from its visitor here), neither ends it early nor
// starts it again. The folder holds more names than one read of the system returns.
TEST(FilesWalk, ListingsOfOneOpenFolderKeepTheirOwnPlace) {
    Scene s;
    constexpr int kNames = 3000;
    for (int i = 0; i < kNames; ++i) {
        char name[160];
        std::snprintf(name, sizeof name, "%04d-%0120d", i, 0);
        const int fd = ::open((s.root / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
    const files::Folder root = s.Open();
    std::vector<QByteArray> outer;
    int inner_lists = 0;
    QString error;
    ASSERT_TRUE(files::List(
        root,
        [&](const QByteArray& name, files::Kind) {
            outer.push_back(name);
            if (outer.size() % 1000 != 1) return;
            int inner = 0;
            QString inner_error;
            EXPECT_TRUE(files::List(root, [&](const QByteArray&, files::Kind) { ++inner; }, &inner_error))
                << inner_error.toStdString();
            EXPECT_EQ(inner, kNames);
            ++inner_lists;
        },
        &error))
        << error.toStdString();
    EXPECT_EQ(inner_lists, 3);
    std::sort(outer.begin(), outer.end());
    EXPECT_EQ(std::unique(outer.begin(), outer.end()), outer.end()) << "a name was listed twice";
    EXPECT_EQ(outer.size(), size_t(kNames));
}

// Every call closes what it opened, on success and on refusal alike.
TEST_P(BothOpens, NoDescriptorIsLeftOpen) {
    const auto open_descriptors = [] {
        int count = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
        return count;
    };
    Scene s;
    WriteBytes(s.root / "a/b/file", "x");
    fs::create_symlink(s.outside, s.root / "a/link");
    ASSERT_EQ(::mkfifo((s.root / "pipe").c_str(), 0600), 0);
    const int before = open_descriptors();
    {
        const files::Folder root = s.Open();
        QString error;
        QByteArray bytes, buffer;
        EXPECT_TRUE(root.Open("a/b", &error).valid());
        EXPECT_FALSE(root.Open("a/link/photos", &error).valid());
        EXPECT_FALSE(root.Make("a/link/new", &error).valid());
        EXPECT_TRUE(root.Make("c/d", &error).valid());
        EXPECT_TRUE(files::Walk(root, [](const files::WalkEntry&) { return true; }, &error));
        EXPECT_FALSE(files::ReadFile(root, "pipe", 1024, &bytes, &error));
        EXPECT_FALSE(files::ReadFile(root, "missing", 1024, &bytes, &error));
        EXPECT_TRUE(files::WriteFile(root, "written", "bytes", &error));
        EXPECT_FALSE(files::WriteFile(root, "a", "bytes", &error));
        EXPECT_TRUE(files::ReadFile(root, "written", 1024, &bytes, &error));
        const int source = ::open((s.outside / "notes.txt").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(source, 0);
        EXPECT_TRUE(files::CopyInto(source, root, "copied", buffer, &error));
        ::close(source);
        EXPECT_TRUE(files::Move(root, "copied", root, "moved", files::Replace::kNo, &error));
        EXPECT_TRUE(files::RemoveTree(root, "a", &error)) << error.toStdString();
        EXPECT_TRUE(files::Clear(root, &error)) << error.toStdString();
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST(FilesWalk, ReportsEveryEntryByItsBytesWithoutEnteringLinks) {
    Scene s;
    // QTemporaryDir cannot remove names that are not UTF-8.
    const struct Cleanup {
        fs::path base;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(base, ec);
        }
    } cleanup{s.base};
    WriteBytes(s.root / "\xEF\xBB\xBFtop.bin", "bom");
    WriteBytes(s.root / "dvddata/\xe9t\xe9.bin", "latin");
    fs::create_symlink(s.outside, s.root / "dvddata/link");
    ASSERT_EQ(::mkfifo((s.root / "pipe").c_str(), 0600), 0);
    const files::Folder root = s.Open();
    std::map<std::string, files::Kind> seen;
    QString error;
    EXPECT_TRUE(files::Walk(
        root,
        [&](const files::WalkEntry& entry) {
            seen[entry.relative.toStdString()] = entry.kind;
            return true;
        },
        &error))
        << error.toStdString();
    const std::map<std::string, files::Kind> expected = {
        {"\xEF\xBB\xBFtop.bin", files::Kind::kFile},
        {"dvddata", files::Kind::kFolder},
        {"dvddata/\xe9t\xe9.bin", files::Kind::kFile},
        {"dvddata/link", files::Kind::kLink},
        {"pipe", files::Kind::kOther},
    };
    EXPECT_EQ(seen, expected);
    // A folder the visitor declines is not entered.
    seen.clear();
    files::Walk(
        root,
        [&](const files::WalkEntry& entry) {
            seen[entry.relative.toStdString()] = entry.kind;
            return false;
        },
        &error);
    EXPECT_EQ(seen.count("dvddata/\xe9t\xe9.bin"), 0u);
}

// A second thread swaps a folder inside the root for a link to the outside folder, in one step
// each way (RENAME_EXCHANGE, so the name is never missing), while the tree is removed and made
// again. Whatever the timing, the outside folder keeps every byte.
TEST_P(BothOpens, RemovalRacingAFolderSwappedForALinkNeverReachesOutside) {
    Scene s;
    const fs::path parked = s.base / "parked";  // where the link waits outside the root
    fs::create_symlink(s.outside, parked);
    const auto outside = Snapshot(s.outside);
    const files::Folder root = s.Open();
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        const std::string inner = (s.root / "tree/inner").string();
        while (!stop.load()) {
            // A removal may have taken the link away, leaving our folder parked: the link
            // comes back so that every run meets it.
            std::error_code ec;
            if (!fs::is_symlink(fs::symlink_status(parked, ec))) {
                fs::remove_all(parked, ec);
                fs::create_symlink(s.outside, parked, ec);
            }
            if (::renameat2(AT_FDCWD, inner.c_str(), AT_FDCWD, parked.c_str(), RENAME_EXCHANGE) == 0) {
                swaps.fetch_add(1);
                ::renameat2(AT_FDCWD, inner.c_str(), AT_FDCWD, parked.c_str(), RENAME_EXCHANGE);
            }
        }
    });
    for (int run = 0; run < 200; ++run) {
        QString error;
        const files::Folder inner = root.Make("tree/inner", &error);
        if (inner.valid()) {
            files::WriteFile(inner, "notes.txt", "ours", &error);
            files::WriteFile(inner, "manifest.json", "ours", &error);
            inner.Make("photos", &error);
        }
        files::RemoveTree(root, "tree", &error);
    }
    stop.store(true);
    swapper.join();
    // The swap ran (a tree gone at that moment makes it fail, which is fine).
    EXPECT_GT(swaps.load(), 0);
    // The parked name may hold our folder or the link when the loop stopped; put it right.
    if (!fs::is_symlink(fs::symlink_status(parked))) {
        fs::remove_all(parked);
        fs::create_symlink(s.outside, parked);
    }
    EXPECT_EQ(Snapshot(s.outside), outside);
}

// Makes depth nested folders below parent through descriptors (paths this long pass PATH_MAX);
// a file "f" stands in every tenth one. Returns the number of files.
int MakeChain(const fs::path& parent, const char* name, int depth) {
    int at = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(at, 0);
    int files = 0;
    for (int level = 0; level < depth; ++level) {
        const char* folder = level == 0 ? name : "d";
        EXPECT_EQ(::mkdirat(at, folder, 0777), 0);
        const int next = ::openat(at, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(next, 0);
        ::close(at);
        at = next;
        if (level % 10 == 9) {
            const int file = ::openat(at, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            EXPECT_GE(file, 0);
            ::close(file);
            ++files;
        }
    }
    ::close(at);
    return files;
}

// Lowers the soft limit on open descriptors for one scope.
struct DescriptorLimit {
    rlimit before{};
    explicit DescriptorLimit(rlim_t soft) {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
        rlimit lowered = before;
        lowered.rlim_cur = std::min<rlim_t>(soft, before.rlim_cur);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &before); }
};

// A tree far deeper than the descriptors allowed (1,200 folders under a limit of 128) is walked
// whole, entry by entry in order, with the walk's descriptors bounded; a link at the bottom is
// still reported, not entered, and no descriptor is left open.
TEST_P(BothOpens, AWalkOfAnyDepthNeedsFewDescriptors) {
    Scene s;
    constexpr int kDepth = 1200;
    const int files_made = MakeChain(s.root, "deep", kDepth);
    const files::Folder root = s.Open();
    {
        QString error;
        const files::Folder bottom = root.Open([] {
            QByteArray path = "deep";
            for (int i = 1; i < kDepth; ++i) path += "/d";
            return path;
        }(), &error);
        ASSERT_TRUE(bottom.valid()) << error.toStdString();
        ASSERT_EQ(::symlinkat(s.outside.c_str(), bottom.fd(), "link"), 0);
        ASSERT_EQ(::mkdirat(bottom.fd(), "z", 0777), 0);
    }
    WriteBytes(s.root / "after", "x");
    const auto open_descriptors = [] {
        int count = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
        return count;
    };
    const int before = open_descriptors();
    int folders = 0, files_seen = 0, links = 0, most_open = 0;
    QByteArray deepest;
    QString error;
    bool walked = false;
    {
        const DescriptorLimit limit(128);
        walked = files::Walk(
            root,
            [&](const files::WalkEntry& entry) {
                if (entry.kind == files::Kind::kFolder) ++folders;
                if (entry.kind == files::Kind::kFile) ++files_seen;
                if (entry.kind == files::Kind::kLink) {
                    ++links;
                    deepest = entry.relative;
                    most_open = std::max(most_open, open_descriptors());
                }
                return true;
            },
            &error);
    }
    EXPECT_TRUE(walked) << error.toStdString();
    EXPECT_EQ(folders, kDepth + 1);
    EXPECT_EQ(files_seen, files_made + 1);
    EXPECT_EQ(links, 1);
    EXPECT_EQ(deepest.count('/'), kDepth);
    EXPECT_TRUE(deepest.endsWith("/d/link"));
    EXPECT_LT(most_open - before, 100);
    EXPECT_EQ(open_descriptors(), before);
    // Through descriptors: a removal by paths this long takes QTemporaryDir many seconds.
    EXPECT_TRUE(files::RemoveTree(root, "deep", &error)) << error.toStdString();
}

// Removing a tree deeper than the descriptors allowed either works or says that descriptors ran
// out; it never blames the tree for changing.
TEST(FilesRemove, ADeepTreeIsRemovedOrTheMessageNamesTheDescriptors) {
    Scene s;
    MakeChain(s.root, "deep", 1500);
    const files::Folder root = s.Open();
    QString error;
    bool removed = false;
    {
        const DescriptorLimit limit(128);
        removed = files::RemoveTree(root, "deep", &error);
    }
    if (removed) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(s.root / "deep")));
    } else {
        EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(EMFILE))))
            << error.toStdString();
        // What is left goes once descriptors are back.
        EXPECT_TRUE(files::RemoveTree(root, "deep", &error)) << error.toStdString();
    }
}

// A write stopped between its temporary file and its rename (a killed launcher) leaves
// "<name>.launcher-tmp-XXXXXX"; the next write of that name removes it. A temporary that a
// running write still holds, those of other names, and other kinds of entries stay.
TEST(FilesWrite, TheNextWriteRemovesWhatAStoppedWriteLeft) {
    Scene s;
    WriteBytes(s.root / "state.json.launcher-tmp-abc123", "stopped");
    WriteBytes(s.root / "state.json.launcher-tmp-zzz999", "stopped too");
    WriteBytes(s.root / "state.json.launcher-tmp-held00", "still being written");
    WriteBytes(s.root / "other.json.launcher-tmp-abc123", "another file's");
    WriteBytes(s.root / "state.json.launcher-tmp-toolong", "not one of ours");
    fs::create_directories(s.root / "state.json.launcher-tmp-folder");
    fs::create_symlink(s.outside / "notes.txt", s.root / "state.json.launcher-tmp-link00");
    const int held = ::open((s.root / "state.json.launcher-tmp-held00").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const auto outside = Snapshot(s.outside);
    const files::Folder root = s.Open();
    QString error;
    EXPECT_TRUE(files::WriteFile(root, "state.json", "new", &error)) << error.toStdString();
    ::close(held);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(s.root)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{
                         "other.json.launcher-tmp-abc123", "state.json",
                         "state.json.launcher-tmp-folder", "state.json.launcher-tmp-held00",
                         "state.json.launcher-tmp-link00", "state.json.launcher-tmp-toolong"}));
    EXPECT_EQ(ReadBytes(s.root / "state.json"), "new");
    // Once its writer is gone, the held one goes with the next write too.
    EXPECT_TRUE(files::WriteFile(root, "state.json", "newer", &error)) << error.toStdString();
    EXPECT_FALSE(fs::exists(s.root / "state.json.launcher-tmp-held00"));
    EXPECT_EQ(Snapshot(s.outside), outside);
}

// A user's file that only looks like a temporary stays with its content: letters the writer
// never draws (capitals, punctuation), and a file of the right form that has a second link
// (removing the name would take one of the user's links away).
TEST(FilesWrite, LookAlikesAndHardLinkedTemporariesSurviveASave) {
    Scene s;
    const std::vector<std::string> look_alikes = {
        "settings.toml.launcher-tmp-ABC123", "settings.toml.launcher-tmp-abc-12",
        "settings.toml.launcher-tmp-abc 12", "settings.toml.launcher-tmp-ab\xc3\xa9" "12"};
    for (const std::string& name : look_alikes) WriteBytes(s.root / name, "the user's " + name);
    WriteBytes(s.outside / "kept.toml", "linked twice");
    fs::create_hard_link(s.outside / "kept.toml", s.root / "settings.toml.launcher-tmp-abc123");
    WriteBytes(s.root / "settings.toml.launcher-tmp-zzz999", "stopped");  // one of ours
    const files::Folder root = s.Open();
    QString error;
    EXPECT_TRUE(files::WriteFile(root, "settings.toml", "saved", &error)) << error.toStdString();
    for (const std::string& name : look_alikes) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(files::IsTemporaryName(QByteArray::fromStdString(name)));
        EXPECT_EQ(ReadBytes(s.root / name), "the user's " + name);
    }
    EXPECT_EQ(ReadBytes(s.root / "settings.toml.launcher-tmp-abc123"), "linked twice");
    EXPECT_EQ(fs::hard_link_count(s.outside / "kept.toml"), 2u);
    EXPECT_FALSE(fs::exists(s.root / "settings.toml.launcher-tmp-zzz999"));
    EXPECT_EQ(ReadBytes(s.root / "settings.toml"), "saved");
}

// A child killed while it writes: whatever it left, the next write leaves nothing beside the
// file.
TEST(FilesWrite, AWriteKilledMidwayLeavesNothingAfterTheNext) {
    Scene s;
    int left_behind = 0;
    for (int round = 0; round < 20; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            QString error;
            const files::Folder root = files::Folder::OpenRoot(s.Root(), &error);
            const QByteArray big(1 << 20, 'x');
            (void)!::write(ready[1], "r", 1);
            for (;;) files::WriteFile(root, "big.bin", big, &error);
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        // Kill it once a temporary stands (or after a while if it is never seen).
        for (int look = 0; look < 2000; ++look) {
            bool temporary = false;
            for (const auto& entry : fs::directory_iterator(s.root))
                temporary = temporary || files::IsTemporaryName(
                                             QByteArray::fromStdString(entry.path().filename()));
            if (temporary) break;
            ::usleep(100);
        }
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        for (const auto& entry : fs::directory_iterator(s.root))
            left_behind += files::IsTemporaryName(QByteArray::fromStdString(entry.path().filename()));
        const files::Folder root = s.Open();
        QString error;
        ASSERT_TRUE(files::WriteFile(root, "big.bin", "small", &error)) << error.toStdString();
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(s.root)) names.push_back(entry.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"big.bin"});
    }
    // The case the test is about happened at least once.
    EXPECT_GT(left_behind, 0);
}

}  // namespace
