#include "launcher/files/open/folder.h"

#include <QCoreApplication>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "launcher/files/open/errors.h"
#include "launcher/files/open/name.h"

namespace files {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A root's own name may be a link: O_DIRECTORY still refuses anything that is not a folder.
constexpr int kRootFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Set once the kernel has said it has no openat2, or by a test.
std::atomic<bool> g_stepwise{false};

QString Tr(const char* text) { return QCoreApplication::translate("files", text); }

// Whether relative is made of plain names only: a "..", a "." or an empty component (a leading,
// doubled or trailing "/") could name something other than a folder below.
bool PlainComponents(const QByteArray& relative) {
    if (relative.isEmpty()) return false;
    for (const QByteArray& part : relative.split('/'))
        if (!PlainName(part)) return false;
    return true;
}

// openat2 beneath dirfd, no link followed at any component; -1 with errno, ENOSYS when the
// kernel (or a filter in front of it) does not know the call.
int OpenBeneath(int dirfd, const char* relative) {
    open_how how{};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, dirfd, relative, &how, sizeof how);
        if (fd >= 0) return int(fd);
        // EAGAIN: a rename elsewhere raced the lookup; the kernel asks for another try.
        if ((errno == EAGAIN && attempt < 16) || errno == EINTR) continue;
        return -1;
    }
}

}  // namespace

Folder::Folder(int fd, QString path) : fd_(fd), path_(std::move(path)) {}

Folder::Folder(Folder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

QString Folder::PathOf(const QByteArray& name) const {
    return path_ + '/' + QFile::decodeName(name);
}

Folder Folder::OpenRoot(const QString& path, QString* error) {
    if (path.isEmpty()) {
        Fail(error, Tr("No folder was given."));
        return {};
    }
    // The root is where the user keeps these files, and a link the user made at its name (to a
    // folder on another disc, say) is followed here, once: from now on the descriptor is the
    // folder, whatever later happens to the link. Nothing below it is ever followed.
    const QByteArray bytes = QFile::encodeName(path);
    int fd = -1;
    do {
        fd = ::open(bytes.constData(), kRootFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOTDIR)
            Fail(error, Tr("%1 is not a folder (a file, or a link to one, stands there): put the "
                           "folder, or a link to it, in its place.")
                            .arg(path));
        else if (code == ENOENT)
            Fail(error, Tr("The folder %1 does not exist, or a link there leads nowhere: check "
                           "that the disc it is on is connected.")
                            .arg(path));
        else
            FailErrno(error, Tr("Could not open the folder"), path, code);
        return {};
    }
    return Folder(fd, path);
}

Folder Folder::Open(const QByteArray& relative, QString* error) const {
    return Beneath(relative, false, error);
}

Folder Folder::Make(const QByteArray& relative, QString* error) const {
    return Beneath(relative, true, error);
}

Folder Folder::Beneath(const QByteArray& relative, bool make, QString* error) const {
    const QString shown = PathOf(relative);
    if (fd_ < 0) {
        Fail(error, Tr("The folder of %1 is not open.").arg(shown));
        return {};
    }
    if (!PlainComponents(relative)) {
        Fail(error, Tr("%1 is not a plain path below its folder.").arg(shown));
        return {};
    }
    const auto failed = [&](int code) {
        if (code == ELOOP || code == EXDEV || code == ENOTDIR)
            Fail(error, Tr("%1 is not a folder (a link or a file stands on the way).").arg(shown));
        else
            FailErrno(error, make ? Tr("Could not make the folder") : Tr("Could not open the folder"),
                      shown, code);
        return Folder();
    };
    if (!make && !g_stepwise.load(std::memory_order_relaxed)) {
        const int fd = OpenBeneath(fd_, relative.constData());
        if (fd >= 0) return Folder(fd, shown);
        if (errno != ENOSYS && errno != EPERM) return failed(errno);
        // No openat2 here: every later open goes step by step.
        g_stepwise.store(true, std::memory_order_relaxed);
    }
    // One component at a time, each opened without following a link; a component that is
    // missing is made first when asked to.
    int at = fd_;
    const auto close_at = [&] {
        if (at != fd_) ::close(at);
    };
    for (const QByteArray& name : relative.split('/')) {
        if (make && ::mkdirat(at, name.constData(), 0777) != 0 && errno != EEXIST) {
            const int code = errno;
            close_at();
            return failed(code);
        }
        const int next = ::openat(at, name.constData(), kFolderFlags);
        const int code = errno;
        close_at();
        if (next < 0) return failed(code);
        at = next;
    }
    return Folder(at, shown);
}

void UseStepwiseOpenForTests(bool stepwise) {
    g_stepwise.store(stepwise, std::memory_order_relaxed);
}

}  // namespace files
