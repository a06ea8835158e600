#include "launcher/files/lock.h"

#include <QCoreApplication>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "launcher/files/open/errors.h"

namespace files {

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FolderLock::~FolderLock() { Release(); }

void FolderLock::Release() {
    if (fd_ >= 0) ::close(fd_);  // the lock goes with its only descriptor
    fd_ = -1;
}

FolderLock FolderLock::Take(const Folder& folder, bool wait, Outcome* outcome, QString* error) {
    *outcome = Outcome::kFailed;
    if (!folder.valid()) {
        Fail(error, QCoreApplication::translate("files", "The folder %1 is not open.").arg(folder.path()));
        return {};
    }
    // "." beneath the folder's descriptor is the folder itself, opened as a new open file
    // description: flock(2) locks belong to that, so the lock is this object's alone.
    int fd = -1;
    do {
        fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int code = errno;
        FailErrno(error, QCoreApplication::translate("files", "Could not lock"), folder.path(), code);
        return {};
    }
    FolderLock lock(fd);
    int result;
    do {
        result = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int code = errno;
        lock.Release();
        if (code == EWOULDBLOCK) {
            *outcome = Outcome::kBusy;
            return {};
        }
        FailErrno(error, QCoreApplication::translate("files", "Could not lock"), folder.path(), code);
        return {};
    }
    *outcome = Outcome::kHeld;
    return lock;
}

}  // namespace files
