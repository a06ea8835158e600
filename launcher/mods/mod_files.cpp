/*
 * The constructor builds places_ only when the mod folder opened, so on an invalid ModFiles both
 * Look and OpenFile fail at once and leave *why as it was; the constructor's own *why holds the
 * reason.
 */
#include "launcher/mods/mod_files.h"

#include <QObject>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "launcher/mods/engine_parts.h"

namespace mods {

using file_ops::NameOf;
using file_ops::ReasonOf;

ModFiles::ModFiles(const QString& path, QString* why)
    : path_(path), root_(engine::OpenModFolder(path, why)) {
    if (root_.valid()) places_.emplace(root_);
}

bool ModFiles::Look(const QByteArray& relative, struct stat* info, QString* why) {
    const files::Folder* folder = places_ ? places_->FolderOf(relative, false, why) : nullptr;
    if (!folder) return false;
    if (::fstatat(folder->fd(), NameOf(relative).constData(), info, 0) == 0) return true;
    if (why) *why = ReasonOf(errno);
    return false;
}

int ModFiles::OpenFile(const QByteArray& relative, QString* why) {
    const files::Folder* folder = places_ ? places_->FolderOf(relative, false, why) : nullptr;
    if (!folder) return -1;
    // O_NONBLOCK: a pipe put in the file's place since the walk must not hold the sync in
    // open(2); only a regular file is read.
    int fd;
    // An open interrupted by a signal is retried rather than reported as a failure.
    do {
        fd = ::openat(folder->fd(), NameOf(relative).constData(),
                      O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (why) *why = ReasonOf(errno);
        return -1;
    }
    struct stat info;
    // The type is checked on the opened descriptor, not on the name, so the file read is the one
    // found regular even if the name changed meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        if (why) *why = QObject::tr("it is no longer a file");
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace mods
