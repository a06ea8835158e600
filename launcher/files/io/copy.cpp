#include "launcher/files/io/copy.h"

#include <QCoreApplication>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/files/open/errors.h"
#include "launcher/files/open/name.h"
#include "launcher/files/tree/remove.h"

namespace files {

namespace {

constexpr qsizetype kCopyChunk = qsizetype(256) << 10;

// The rest of in into out: inside the kernel where the file systems allow it, else through
// buffer. A kernel that cannot copy between these two files says so before copying anything.
int CopyThrough(int in, int out, QByteArray& buffer) {
    for (bool copied = false;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n == 0) return 0;
        if (n > 0) {
            copied = true;
            continue;
        }
        if (errno == EINTR) continue;
        const bool unsupported =
            errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
        if (copied || !unsupported) return errno;
        break;
    }
    if (buffer.isEmpty()) buffer.resize(kCopyChunk);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(out, buffer.constData() + written, size_t(n - written));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w < 0 ? errno : EIO;
            written += w;
        }
    }
}

}  // namespace

bool CopyInto(int source, const Folder& folder, const QByteArray& name, QByteArray& buffer,
              QString* error) {
    if (!CheckName(folder, name, error)) return false;
    const auto create = [&] {
        return ::openat(folder.fd(), name.constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    };
    int out = create();
    // Only when something stands there is it removed first: one call for the common case.
    if (out < 0 && errno == EEXIST) {
        if (!RemoveEntry(folder, name, error)) return false;
        out = create();
    }
    if (out < 0) return FailErrno(error, QCoreApplication::translate("files", "Could not create"),
                                  folder.PathOf(name), errno);
    int code = CopyThrough(source, out, buffer);
    // A close that fails stands for a write that did not reach the disc.
    if (::close(out) != 0 && code == 0) code = errno;
    if (code == 0) return true;
    return FailErrno(error, QCoreApplication::translate("files", "Could not copy into"),
                     folder.PathOf(name), code);
}

bool CopyIntoNew(int source, const Folder& folder, const QByteArray& name, QByteArray& buffer,
                 MadeFile* made, QString* error, int* code) {
    *made = {};
    if (code) *code = 0;
    if (!CheckName(folder, name, error)) {
        if (code) *code = EINVAL;
        return false;
    }
    const auto failed = [&](const char* what, int failure) {
        if (code) *code = failure;
        return FailErrno(error, QCoreApplication::translate("files", what), folder.PathOf(name),
                         failure);
    };
    const int out = ::openat(folder.fd(), name.constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) return failed("Could not create", errno);
    struct stat info {};
    if (::fstat(out, &info) == 0) *made = {info.st_dev, info.st_ino, true};
    int failure = CopyThrough(source, out, buffer);
    // A close that fails stands for a write that did not reach the disc.
    if (::close(out) != 0 && failure == 0) failure = errno;
    if (failure == 0) return true;
    return failed("Could not copy into", failure);
}

}  // namespace files
