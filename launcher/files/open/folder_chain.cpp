#include "launcher/files/open/folder_chain.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/files/open/descriptors.h"
#include "launcher/files/open/errors.h"

namespace files {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("files", text); }

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

FolderChain::FolderChain(const Folder& root) : root_(root), open_levels_(FoldersToKeepOpen()) {}

void FolderChain::Push(Folder folder, const QByteArray& name) {
    Level level;
    struct stat info {};
    if (::fstat(folder.fd(), &info) == 0) {
        level.device = info.st_dev;
        level.inode = info.st_ino;
    }
    level.folder = std::move(folder);
    level.name = name;
    levels_.push_back(std::move(level));
    // Open levels are always the deepest ones: past the limit the shallowest one closes.
    if (levels_.size() - first_open_ > open_levels_) levels_[first_open_++].folder = Folder();
}

// The folder above is reached from the one left, through its "..": one call, not a walk down
// from the root. It counts only when it is the very folder recorded on the way down (a folder
// moved meanwhile has another parent); otherwise it stays closed and Deepest opens it again
// from the root, saying what changed.
void FolderChain::Pop() {
    Level left = std::move(levels_.back());
    levels_.pop_back();
    first_open_ = std::min(first_open_, levels_.size());
    if (levels_.empty() || first_open_ < levels_.size() || !left.folder.valid()) return;
    Level& above = levels_.back();
    int fd;
    do {
        fd = ::openat(left.folder.fd(), "..", kFolderFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_dev != above.device || info.st_ino != above.inode) {
        ::close(fd);
        return;
    }
    // Its path for messages is the one left's without its last name.
    const QString& below = left.folder.path();
    above.folder = Folder::Adopt(fd, below.left(below.lastIndexOf('/')));
    first_open_ = levels_.size() - 1;
}

const Folder* FolderChain::Deepest(QString* error) {
    if (levels_.empty()) return &root_;
    if (!levels_.back().folder.valid() && !Reopen(error)) return nullptr;
    return &levels_.back().folder;
}

// The path of the folder count levels down, for messages.
QString FolderChain::PathTo(size_t count) const {
    QString shown = root_.path();
    for (size_t i = 0; i < count; ++i) {
        shown += '/';
        shown += QFile::decodeName(levels_[i].name);
    }
    return shown;
}

// Every level is closed here (open ones are the deepest, and the deepest is closed): each is
// opened again from its parent, from the root down, and the deepest of them stay open.
bool FolderChain::Reopen(QString* error) {
    const size_t count = levels_.size();
    const size_t keep_from = count > open_levels_ ? count - open_levels_ : 0;
    Folder passing;  // a level above keep_from, open only to reach the next one
    QString shown;   // built from the first level kept on
    for (size_t i = 0; i < count; ++i) {
        const Folder& parent = i == 0 ? root_ : i - 1 >= keep_from ? levels_[i - 1].folder : passing;
        Level& level = levels_[i];
        int fd = -1;
        do {
            fd = ::openat(parent.fd(), level.name.constData(), kFolderFlags);
        } while (fd < 0 && errno == EINTR);
        const int code = errno;
        struct stat info {};
        const bool same = fd >= 0 && ::fstat(fd, &info) == 0 && info.st_dev == level.device &&
                          info.st_ino == level.inode;
        if (!same) {
            if (fd >= 0) ::close(fd);
            if (fd < 0 && code != ENOENT && code != ELOOP && code != ENOTDIR)
                FailErrno(error, Tr("Could not open the folder"), PathTo(i + 1), code);
            else
                Fail(error, Tr("%1 kept changing while it was read.").arg(PathTo(i + 1)));
            // This level and every one below it are given up.
            levels_.resize(i);
            first_open_ = std::min(keep_from, levels_.size());
            return false;
        }
        if (i >= keep_from) {
            shown = i == keep_from ? PathTo(i + 1) : shown + '/' + QFile::decodeName(level.name);
            level.folder = Folder::Adopt(fd, shown);
        } else {
            passing = Folder::Adopt(fd, QString());
        }
    }
    first_open_ = keep_from;
    return true;
}

}  // namespace files
