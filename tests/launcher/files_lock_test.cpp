// The lock on a folder itself: two flows of one process exclude each other as two processes do,
// it stays with the folder whatever is renamed around it, it ends with its object (not with some
// other descriptor of the folder), and a holder that is killed lets go.
#include "launcher/files/lock.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Outcome = files::FolderLock::Outcome;

files::Folder Open(const QString& path) {
    QString error;
    files::Folder folder = files::Folder::OpenRoot(path, &error);
    EXPECT_TRUE(folder.valid()) << error.toStdString();
    return folder;
}

// One try without waiting, from a folder opened anew at path.
Outcome TryAt(const QString& path) {
    const files::Folder folder = Open(path);
    Outcome outcome;
    QString error;
    files::FolderLock::Take(folder, false, &outcome, &error);
    EXPECT_NE(outcome, Outcome::kFailed) << error.toStdString();
    return outcome;
}

TEST(FolderLock, TwoThreadsNeverHoldItTogether) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr int kRounds = 300;
    std::atomic<int> inside{0}, together{0}, rounds{0};
    const auto flow = [&] {
        const files::Folder folder = Open(dir.path());
        for (int round = 0; round < kRounds; ++round) {
            Outcome outcome;
            QString error;
            const files::FolderLock lock = files::FolderLock::Take(folder, true, &outcome, &error);
            if (!lock.held()) {
                ADD_FAILURE() << error.toStdString();
                return;
            }
            if (inside.fetch_add(1) != 0) together.fetch_add(1);
            std::this_thread::yield();
            inside.fetch_sub(1);
            rounds.fetch_add(1);
        }
    };
    std::vector<std::thread> flows;
    for (int i = 0; i < 3; ++i) flows.emplace_back(flow);
    for (std::thread& each : flows) each.join();
    EXPECT_EQ(rounds.load(), 3 * kRounds);
    EXPECT_EQ(together.load(), 0);
}

TEST(FolderLock, ItStaysWithTheFolderAndEndsWithItsObject) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString first = dir.filePath("assets"), moved = dir.filePath("moved");
    const QString link = dir.filePath("link");
    ASSERT_EQ(::mkdir(QFile::encodeName(first).constData(), 0700), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(first).constData(), QFile::encodeName(link).constData()), 0);
    const files::Folder folder = Open(first);
    Outcome outcome;
    QString error;
    auto lock = std::make_unique<files::FolderLock>(
        files::FolderLock::Take(folder, false, &outcome, &error));
    ASSERT_TRUE(lock->held()) << error.toStdString();
    // A copy of the folder's own descriptor, kept past the lock.
    const int copy = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(copy, 0);

    EXPECT_EQ(TryAt(first), Outcome::kBusy);
    EXPECT_EQ(TryAt(link), Outcome::kBusy) << "reached through a link, it is the same folder";
    ASSERT_EQ(::rename(QFile::encodeName(first).constData(), QFile::encodeName(moved).constData()), 0);
    EXPECT_EQ(TryAt(moved), Outcome::kBusy) << "renamed, it is the same folder";
    // Another folder put at the name is another folder.
    ASSERT_EQ(::mkdir(QFile::encodeName(first).constData(), 0700), 0);
    EXPECT_EQ(TryAt(first), Outcome::kHeld);

    lock.reset();
    EXPECT_EQ(TryAt(moved), Outcome::kHeld) << "the lock outlived its object";
    ::close(copy);
}

// A holder killed while it holds the lock (a launcher that crashed mid-sync) lets go by itself.
TEST(FolderLock, AKilledHolderLetsGo) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QString error;
        const files::Folder folder = files::Folder::OpenRoot(dir.path(), &error);
        Outcome outcome;
        const files::FolderLock lock = files::FolderLock::Take(folder, true, &outcome, &error);
        const char said = lock.held() ? 'h' : 'f';
        (void)!::write(ready[1], &said, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(said, 'h');
    EXPECT_EQ(TryAt(dir.path()), Outcome::kBusy);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(TryAt(dir.path()), Outcome::kHeld);
}

}  // namespace
