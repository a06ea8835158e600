#include "launcher/files/io/write.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/files/open/entry.h"
#include "launcher/files/open/errors.h"
#include "launcher/files/open/name.h"
#include "launcher/files/tree/remove.h"
#include "launcher/files/tree/walk.h"

namespace files {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("files", text); }

constexpr int kRandomLetters = 6;
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";

QByteArray TemporaryName(const QByteArray& name) {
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
    if (at <= 0 || name.size() - at != qsizetype(sizeof kTemporaryMarker - 1) + kRandomLetters)
        return false;
    // Only the letters TemporaryName draws from: a name with any other byte there is not one
    // this program made, whatever it looks like.
    const std::string_view letters(kLetters, sizeof kLetters - 1);
    for (const char c : name.right(kRandomLetters))
        if (letters.find(c) == std::string_view::npos) return false;
    return true;
}

bool RemoveTemporaries(const Folder& folder, const QByteArray& name, QString* error) {
    if (!CheckName(folder, name, error)) return false;
    const QByteArray prefix = name + kTemporaryMarker;
    QList<QByteArray> found;
    if (!List(
            folder,
            [&](const QByteArray& entry, Kind kind) {
                if (kind == Kind::kFile && entry.startsWith(prefix) && IsTemporaryName(entry) &&
                    entry.size() == prefix.size() + kRandomLetters)
                    found.append(entry);
            },
            error))
        return false;
    bool ok = true;
    for (const QByteArray& entry : std::as_const(found)) {
        const int fd = ::openat(folder.fd(), entry.constData(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;  // gone meanwhile, or no longer a file
        struct stat held {}, there {};
        // A write still running holds its lock until its rename; a stopped one holds nothing.
        // A temporary this program made has one link: a file with more is someone else's (a
        // hard link of the user's), and removing the name would take one of its links.
        const bool stopped = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
                             S_ISREG(held.st_mode) && held.st_nlink == 1;
        // Removed only while the name still stands for the file that was found free.
        if (stopped &&
            ::fstatat(folder.fd(), entry.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            there.st_dev == held.st_dev && there.st_ino == held.st_ino &&
            ::unlinkat(folder.fd(), entry.constData(), 0) != 0 && errno != ENOENT && ok)
            ok = FailErrno(error, Tr("Could not remove"), folder.PathOf(entry), errno);
        ::close(fd);
    }
    return ok;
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
    // What a write of this name stopped before its rename left behind goes first. One that
    // cannot be removed now is looked at again by the next write; this one goes on.
    QString leftover;
    RemoveTemporaries(folder, name, &leftover);
    int code = 0;
    // A temporary taken away by another write's clean-up in the moment before it was locked
    // makes the rename fail with ENOENT: the write is then made again.
    for (int round = 0; round < 4; ++round) {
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
        code = 0;
        // Held until the file is renamed (or this process ends), so that a clean-up never takes
        // a temporary that is still being written. The lock belongs to the open file, which a
        // second descriptor keeps open past the close below.
        const int lock = ::flock(fd, LOCK_EX) == 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (lock < 0)
            code = errno;
        else if (!WriteAll(fd, bytes))
            code = errno ? errno : EIO;
        else if (kind == Kind::kFile && ::fchmod(fd, existing.st_mode & 07777) != 0)
            code = errno;
        else if (::fdatasync(fd) != 0)
            code = errno;
        // A close that fails stands for a write that did not reach the disc.
        if (::close(fd) != 0 && code == 0) code = errno;
        // rename(2) replaces the name itself: a link that took it meanwhile is replaced, never
        // written through.
        if (code == 0 &&
            ::renameat(folder.fd(), temporary.constData(), folder.fd(), name.constData()) != 0)
            code = errno;
        if (lock >= 0) ::close(lock);
        if (code == 0) return true;
        QString ignored;
        RemoveEntry(folder, temporary, &ignored);
        if (code != ENOENT) break;
    }
    return FailErrno(error, Tr("Could not write"), shown, code);
}

}  // namespace files
