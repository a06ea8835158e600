#include "launcher/files/write.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/files/entry.h"
#include "launcher/files/errors.h"
#include "launcher/files/name.h"
#include "launcher/files/remove.h"

namespace files {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("files", text); }

constexpr int kRandomLetters = 6;

QByteArray TemporaryName(const QByteArray& name) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray temporary = name + kTemporaryMarker;
    for (int i = 0; i < kRandomLetters; ++i)
        temporary.append(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)]);
    return temporary;
}

bool WriteAll(int fd, const QByteArray& bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

}  // namespace

bool IsTemporaryName(const QByteArray& name) {
    const qsizetype at = name.lastIndexOf(kTemporaryMarker);
    return at > 0 && name.size() - at == qsizetype(sizeof kTemporaryMarker - 1) + kRandomLetters;
}

bool WriteFile(const Folder& folder, const QByteArray& name, const QByteArray& bytes,
               QString* error) {
    const QString shown = folder.PathOf(name);
    if (!CheckName(folder, name, error)) return false;
    Kind kind;
    struct stat existing;
    if (!Look(folder, name, &kind, error, &existing)) return false;
    if (kind != Kind::kMissing && kind != Kind::kFile)
        return Fail(error, Tr("%1 is not a regular file (a link, a folder or a special file "
                              "stands there); it was left as it is.")
                               .arg(shown));
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 32; ++attempt) {
        temporary = TemporaryName(name);
        fd = ::openat(folder.fd(), temporary.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return FailErrno(error, Tr("Could not write"), shown, errno);
    }
    if (fd < 0) return FailErrno(error, Tr("Could not write"), shown, EEXIST);
    int code = 0;
    if (!WriteAll(fd, bytes))
        code = errno ? errno : EIO;
    else if (kind == Kind::kFile && ::fchmod(fd, existing.st_mode & 07777) != 0)
        code = errno;
    else if (::fdatasync(fd) != 0)
        code = errno;
    // A close that fails stands for a write that did not reach the disc.
    if (::close(fd) != 0 && code == 0) code = errno;
    // rename(2) replaces the name itself: a link that took it meanwhile is replaced, never
    // written through.
    if (code == 0 && ::renameat(folder.fd(), temporary.constData(), folder.fd(), name.constData()) != 0)
        code = errno;
    if (code == 0) return true;
    QString ignored;
    RemoveEntry(folder, temporary, &ignored);
    return FailErrno(error, Tr("Could not write"), shown, code);
}

}  // namespace files
