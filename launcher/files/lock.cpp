#include "launcher/files/lock.h"

#include <QCoreApplication>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/files/open/errors.h"

namespace files {

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        Release();
        folder_ = std::exchange(other.folder_, -1);
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::move(other.name_);
    }
    return *this;
}

FileLock::~FileLock() { Release(); }

void FileLock::Release() {
    if (fd_ >= 0) {
        // Still held: only a taker of this lock removes or makes the file at the name, so it is
        // the locked one (checked once more, so that nothing else put there goes).
        struct stat held, named;
        if (folder_ >= 0 && ::fstat(fd_, &held) == 0 &&
            ::fstatat(folder_, name_.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(held, named))
            ::unlinkat(folder_, name_.constData(), 0);
        ::close(fd_);
    }
    if (folder_ >= 0) ::close(folder_);
    fd_ = folder_ = -1;
}

FileLock FileLock::Take(const Folder& folder, const QByteArray& name, bool wait, Outcome* outcome,
                        QString* error) {
    *outcome = Outcome::kFailed;
    const QString shown = folder.PathOf(name);
    if (!folder.valid()) {
        Fail(error, QCoreApplication::translate("files", "The folder of %1 is not open.").arg(shown));
        return {};
    }
    for (;;) {
        // O_NONBLOCK: a pipe put at the name does not hold the open; it is refused below.
        const int fd = ::openat(folder.fd(), name.constData(),
                                O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd < 0) {
            const int code = errno;
            if (code == ELOOP)
                Fail(error, QCoreApplication::translate(
                                "files", "%1 is a link; the launcher locks only a file of its own there.")
                                .arg(shown));
            else
                FailErrno(error, QCoreApplication::translate("files", "Could not open the lock file"),
                          shown, code);
            return {};
        }
        FileLock lock(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0), fd, name);
        struct stat info;
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            lock.Forget();  // not ours: never removed
            Fail(error, QCoreApplication::translate(
                            "files", "%1 is not a file; move it away so the launcher can lock there.")
                            .arg(shown));
            return {};
        }
        int result;
        do {
            result = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            const int code = errno;
            lock.Forget();
            if (code == EWOULDBLOCK) {
                *outcome = Outcome::kBusy;
                return {};
            }
            FailErrno(error, QCoreApplication::translate("files", "Could not lock"), shown, code);
            return {};
        }
        // The holder before may have removed the file while this one waited on it.
        struct stat named;
        if (::fstatat(folder.fd(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(info, named)) {
            *outcome = Outcome::kHeld;
            return lock;
        }
        lock.Forget();
    }
}

void FileLock::Forget() {
    if (fd_ >= 0) ::close(fd_);
    if (folder_ >= 0) ::close(folder_);
    fd_ = folder_ = -1;
}

}  // namespace files
