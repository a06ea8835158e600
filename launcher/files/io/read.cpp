#include "launcher/files/io/read.h"

#include <QCoreApplication>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/files/open/errors.h"
#include "launcher/files/open/name.h"

namespace files {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("files", text); }

}  // namespace

bool ReadFile(const Folder& folder, const QByteArray& name, qint64 limit, QByteArray* bytes,
              QString* error, bool* missing) {
    if (missing) *missing = false;
    bytes->clear();
    const QString shown = folder.PathOf(name);
    if (!CheckName(folder, name, error)) return false;
    // O_NONBLOCK: a pipe at the name must not hold the launcher in open(2) before fstat says
    // what it is.
    const int fd = ::openat(folder.fd(), name.constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT && missing) *missing = true;
        if (code == ELOOP)
            return Fail(error, Tr("%1 is a link, not a file of the launcher's; it was not read.")
                                   .arg(shown));
        return FailErrno(error, Tr("Could not open"), shown, code);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info;
    if (::fstat(fd, &info) != 0) return FailErrno(error, Tr("Could not look at"), shown, errno);
    if (!S_ISREG(info.st_mode))
        return Fail(error, Tr("%1 is not a regular file; it was not read.").arg(shown));
    if (info.st_size > limit)
        return Fail(error, Tr("%1 is larger than %2 bytes; it was not read.").arg(shown).arg(limit));
    bytes->resize(qsizetype(info.st_size));
    qsizetype done = 0;
    for (;;) {
        // The file may grow between fstat and read: read to its end, within the limit.
        if (done == bytes->size()) {
            if (bytes->size() >= limit) break;
            bytes->resize(qMin<qint64>(limit, bytes->size() + 4096));
        }
        const ssize_t n = ::read(fd, bytes->data() + done, size_t(bytes->size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FailErrno(error, Tr("Could not read"), shown, errno);
        if (n == 0) break;
        done += n;
    }
    bytes->truncate(done);
    return true;
}

}  // namespace files
