#include "launcher/files/tree/remove.h"

#include <QCoreApplication>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/files/open/errors.h"
#include "launcher/files/open/folder_chain.h"
#include "launcher/files/open/name.h"
#include "launcher/files/tree/walk.h"

namespace files {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("files", text); }

}  // namespace

bool RemoveEntry(const Folder& folder, const QByteArray& name, QString* error) {
    if (!CheckName(folder, name, error)) return false;
    if (::unlinkat(folder.fd(), name.constData(), 0) == 0 || errno == ENOENT) return true;
    if (errno == EISDIR || errno == EPERM)  // unlink(2) of a folder says either
        return Fail(error, Tr("%1 is a folder, not a file; it was left as it is.")
                               .arg(folder.PathOf(name)));
    return FailErrno(error, Tr("Could not remove"), folder.PathOf(name), errno);
}

bool RemoveMadeFile(const Folder& folder, const QByteArray& name, const MadeFile& made,
                    QString* error) {
    if (!CheckName(folder, name, error)) return false;
    if (!made.made) return true;  // nothing was made: nothing of ours stands there
    struct stat info;
    if (::fstatat(folder.fd(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ||
               FailErrno(error, Tr("Could not look at"), folder.PathOf(name), errno);
    if (info.st_dev != made.device || info.st_ino != made.inode)
        return Fail(error, Tr("%1 is no longer the file the launcher made there; it was left as "
                              "it is.")
                               .arg(folder.PathOf(name)));
    return RemoveEntry(folder, name, error);
}

bool RemoveEmptyFolder(const Folder& folder, const QByteArray& name, QString* error) {
    if (!CheckName(folder, name, error)) return false;
    if (::unlinkat(folder.fd(), name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    if (errno == ENOTEMPTY || errno == EEXIST)
        return Fail(error, Tr("%1 is not empty; it was left as it is.").arg(folder.PathOf(name)));
    if (errno == ENOTDIR)
        return Fail(error, Tr("%1 is not a folder; it was left as it is.").arg(folder.PathOf(name)));
    return FailErrno(error, Tr("Could not remove"), folder.PathOf(name), errno);
}

bool RemoveTree(const Folder& folder, const QByteArray& name, QString* error) {
    if (!CheckName(folder, name, error)) return false;
    // Most entries are not folders: unlinking first costs one call for them. A folder answers
    // EISDIR and is then opened without following a link; when the name has become a link
    // meanwhile the open fails with ELOOP and the next round unlinks the link.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (::unlinkat(folder.fd(), name.constData(), 0) == 0 || errno == ENOENT) return true;
        if (errno != EISDIR && errno != EPERM)
            return FailErrno(error, Tr("Could not remove"), folder.PathOf(name), errno);
        const int fd = ::openat(folder.fd(), name.constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // No longer a folder (a link or a file, or nothing): look again. Any other failure
            // (no descriptor left, no permission) is the reason itself.
            if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT || errno == EINTR) continue;
            return FailErrno(error, Tr("Could not open the folder"), folder.PathOf(name), errno);
        }
        const Folder inner = Folder::Adopt(fd, folder.PathOf(name));
        if (!Clear(inner, error)) return false;
        if (::unlinkat(folder.fd(), name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
            return true;
        // ENOTDIR: a link or a file took the name since; ENOTEMPTY: something was added.
        if (errno != ENOTDIR && errno != ENOTEMPTY)
            return FailErrno(error, Tr("Could not remove"), folder.PathOf(name), errno);
    }
    return Fail(error, Tr("%1 kept changing while it was removed; it was left.")
                           .arg(folder.PathOf(name)));
}

namespace {

// One folder being emptied: its entries as listed when it was entered, the one being removed,
// how often that one changed under the removal, and whether anything in it could not go.
struct Emptying {
    QList<QByteArray> names;
    qsizetype next = 0;
    int attempt = 0;
    bool failed = false;
};

bool ListNames(const Folder& folder, Emptying* emptying, QString* error) {
    return List(
        folder, [&](const QByteArray& name, Kind) { emptying->names.append(name); }, error);
}

}  // namespace

// Depth first without a call per level, so a tree of any depth is emptied; the folders on the
// way down are a FolderChain, which keeps few of them open.
bool Clear(const Folder& folder, QString* error) {
    bool ok = true;
    const auto fail = [&](const QString& message) {
        if (ok) Fail(error, message);
        ok = false;
    };
    std::vector<Emptying> levels(1);
    {
        QString why;
        if (!ListNames(folder, &levels[0], &why)) return Fail(error, why);
    }
    FolderChain chain(folder);
    // The entry being removed is done (gone, or given up with a message).
    const auto done = [](Emptying& level) {
        ++level.next;
        level.attempt = 0;
    };
    const auto given_up = [&](Emptying& level, const QString& message) {
        fail(message);
        level.failed = true;
        done(level);
    };
    // It changed under the removal (a folder that became a link, something added to a folder
    // being removed): it is removed again from the start, a few times.
    const auto again = [&](Emptying& level, const Folder& at) {
        if (++level.attempt < 8) return;
        given_up(level, Tr("%1 kept changing while it was removed; it was left.")
                            .arg(at.PathOf(level.names[level.next])));
    };
    while (!levels.empty()) {
        QString why;
        const Folder* at = chain.Deepest(&why);
        if (!at) {
            // The folders from the one that could not be opened again down are left.
            levels.resize(chain.depth() + 1);
            given_up(levels.back(), why);
            continue;
        }
        Emptying& level = levels.back();
        if (level.next == level.names.size()) {
            // Everything listed in it is gone: the folder itself goes from its parent.
            if (levels.size() == 1) break;
            const bool failed = level.failed;
            levels.pop_back();
            chain.Pop();
            const Folder* above = chain.Deepest(&why);
            if (!above) {
                levels.resize(chain.depth() + 1);
                given_up(levels.back(), why);
                continue;
            }
            Emptying& parent = levels.back();
            const QByteArray& name = parent.names[parent.next];
            if (failed) {
                parent.failed = true;
                done(parent);
            } else if (::unlinkat(above->fd(), name.constData(), AT_REMOVEDIR) == 0 ||
                       errno == ENOENT) {
                done(parent);
            } else if (errno == ENOTDIR || errno == ENOTEMPTY) {
                // A link or a file took the name since, or something was added.
                again(parent, *above);
            } else {
                QString message;
                FailErrno(&message, Tr("Could not remove"), above->PathOf(name), errno);
                given_up(parent, message);
            }
            continue;
        }
        const QByteArray name = level.names[level.next];
        // Most entries are not folders: unlinking first costs one call for them.
        if (::unlinkat(at->fd(), name.constData(), 0) == 0 || errno == ENOENT) {
            done(level);
            continue;
        }
        if (errno != EISDIR && errno != EPERM) {
            QString message;
            FailErrno(&message, Tr("Could not remove"), at->PathOf(name), errno);
            given_up(level, message);
            continue;
        }
        const int fd = ::openat(at->fd(), name.constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT || errno == EINTR) {
                again(level, *at);  // no longer a folder: look again
            } else {
                QString message;
                FailErrno(&message, Tr("Could not open the folder"), at->PathOf(name), errno);
                given_up(level, message);
            }
            continue;
        }
        Folder inner = Folder::Adopt(fd, at->PathOf(name));
        Emptying child;
        if (!ListNames(inner, &child, &why)) {
            given_up(level, why);
            continue;
        }
        chain.Push(std::move(inner), name);
        levels.push_back(std::move(child));
    }
    return ok;
}

}  // namespace files
