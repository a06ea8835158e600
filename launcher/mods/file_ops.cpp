#include "launcher/mods/file_ops.h"

#include <QObject>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/files/io/copy.h"
#include "launcher/files/open/descriptors.h"
#include "launcher/files/open/name.h"
#include "launcher/files/tree/remove.h"

namespace mods::file_ops {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

Places::Places(const files::Folder& base) : base_(base), limit_(files::FoldersToKeepOpen()) {}

const files::Folder* Places::FolderOf(const QByteArray& relative, bool make, QString* why) {
    const qsizetype slash = relative.lastIndexOf('/');
    if (slash < 0) return &base_;
    return Reach(relative.left(slash), make, why);
}

// The folder from the deepest open one on its way, one component at a time: a path of any
// length, never looked up whole. The last folders on the way stay open too (as many as may),
// so that the next file, in a folder near this one, starts close by.
const files::Folder* Places::Reach(const QByteArray& folder, bool make, QString* why) {
    if (const auto found = open_.find(folder); found != open_.end()) {
        found->second.used = ++clock_;
        return &found->second.folder;
    }
    const files::Folder* at = &base_;
    qsizetype start = 0;
    for (const auto& [key, held] : open_) {
        if (key.size() >= folder.size() || folder[key.size()] != '/' || !folder.startsWith(key) ||
            key.size() < start)
            continue;
        at = &held.folder;
        start = key.size() + 1;
    }
    const qsizetype components = folder.mid(start).count('/') + 1;
    const qsizetype keep_from = components > qsizetype(limit_) ? components - limit_ : 0;
    files::Folder passing;  // a folder on the way that is not kept, open only to go on
    for (qsizetype i = 0; start <= folder.size(); ++i) {
        qsizetype end = folder.indexOf('/', start);
        if (end < 0) end = folder.size();
        const QByteArray name = folder.mid(start, end - start);
        start = end + 1;
        if (!files::PlainName(name)) {
            if (why) *why = QObject::tr("the path has an empty, \".\" or \"..\" component");
            return nullptr;
        }
        if (make && ::mkdirat(at->fd(), name.constData(), 0777) != 0 && errno != EEXIST) {
            if (why) *why = ReasonOf(errno);
            return nullptr;
        }
        int fd;
        do {
            fd = ::openat(at->fd(), name.constData(), kFolderFlags);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (why) *why = ReasonOf(errno);
            return nullptr;
        }
        if (i < keep_from) {
            passing = files::Folder::Adopt(fd, QString());
            at = &passing;
            continue;
        }
        // A kept folder is the same as when it was first reached, or new to this sync.
        // Only the folder asked for is named, for the file layer's messages.
        files::Folder opened =
            files::Folder::Adopt(fd, end == folder.size() ? base_.PathOf(folder) : QString());
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            if (why) *why = ReasonOf(errno);
            return nullptr;
        }
        const QByteArray reached = folder.left(end);
        const auto known = seen_.constFind(reached);
        if (known == seen_.constEnd()) {
            seen_.insert(reached, {info.st_dev, info.st_ino});
        } else if (known->first != info.st_dev || known->second != info.st_ino) {
            if (why) *why = QObject::tr("a folder on its way was moved or replaced meanwhile");
            return nullptr;
        }
        at = Keep(reached, std::move(opened));
    }
    return at;
}

// Keeps opened among the open folders; past the limit the one used longest ago closes.
const files::Folder* Places::Keep(const QByteArray& folder, files::Folder opened) {
    if (size_t(open_.size()) >= limit_) {
        auto oldest = open_.begin();
        for (auto it = open_.begin(); it != open_.end(); ++it)
            if (it->second.used < oldest->second.used) oldest = it;
        open_.erase(oldest);
    }
    return &open_.insert_or_assign(folder, Held{std::move(opened), ++clock_}).first->second.folder;
}

QByteArray NameOf(const QByteArray& relative) {
    return relative.mid(relative.lastIndexOf('/') + 1);
}

QString ReasonOf(int code) {
    if (code == ELOOP || code == ENOTDIR)
        return QObject::tr("a link or a file stands where a folder should be");
    return QString::fromLocal8Bit(std::strerror(code));
}

bool MoveFile(const files::Folder& from, const QByteArray& from_name, const files::Folder& to,
              const QByteArray& to_name, files::Replace replace, QString* why) {
    int code = 0;
    QString message;
    if (files::Move(from, from_name, to, to_name, replace, &message, &code)) return true;
    const auto failed = [&](int failure) {
        if (why) *why = ReasonOf(failure);
        return false;
    };
    if (code != EXDEV) return failed(code);
    // Another file system: a complete copy beside the target, renamed over it. The source is
    // opened without following a link: a link is not copied as the file it leads to.
    const int in = ::openat(from.fd(), from_name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return failed(errno);
    const QByteArray part = to_name + kPartSuffix;
    QByteArray buffer;
    files::MadeFile made;
    const bool copied = files::CopyIntoNew(in, to, part, buffer, &made, &message, &code);
    ::close(in);
    if (!copied || !files::Move(to, part, to, to_name, replace, &message, &code)) {
        QString ignored;  // only the copy made here is removed
        files::RemoveMadeFile(to, part, made, &ignored);
        return failed(code);
    }
    if (::unlinkat(from.fd(), from_name.constData(), 0) != 0 && errno != ENOENT)
        return failed(errno);
    return true;
}

}  // namespace mods::file_ops
