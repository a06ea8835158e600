#include "launcher/mods/file_ops.h"

#include <QScopeGuard>

#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/mods/names.h"

namespace mods::file_ops {

namespace {

constexpr qsizetype kCopyChunk = qsizetype(256) << 10;

// The rest of in into out: inside the kernel where the file systems allow it, else through
// buffer. A kernel that cannot copy between these two files says so before copying anything.
bool CopyThrough(int in, int out, QByteArray& buffer) {
    for (bool copied = false;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n == 0) return true;
        if (n > 0) {
            copied = true;
            continue;
        }
        if (errno == EINTR) continue;
        const bool unsupported =
            errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
        if (copied || !unsupported) return false;
        break;
    }
    if (buffer.isEmpty()) buffer.resize(kCopyChunk);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(out, buffer.constData() + written, size_t(n - written));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            written += w;
        }
    }
}

bool MakeFolderBytes(const QByteArray& folder) {
    if (::mkdir(folder.constData(), 0777) == 0 || errno == EEXIST) return true;
    if (errno != ENOENT) return false;
    const qsizetype slash = folder.lastIndexOf('/');
    if (slash <= 0 || !MakeFolderBytes(folder.left(slash))) return false;
    return ::mkdir(folder.constData(), 0777) == 0 || errno == EEXIST;
}

// The folder's entries are removed through a descriptor opened without following a link, so
// a folder swapped for a link on the way is not listed.
bool RemoveTreeBytes(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    QByteArray entry = path + '/';
    const qsizetype base = entry.size();
    while (const dirent* item = ::readdir(dir)) {
        const char* name = item->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        entry.truncate(base);
        entry.append(name);
        struct stat info;
        if (::lstat(entry.constData(), &info) != 0) {
            ok = errno == ENOENT && ok;
        } else if (S_ISDIR(info.st_mode)) {
            ok = RemoveTreeBytes(entry) && ok;
        } else {
            ok = (::unlink(entry.constData()) == 0 || errno == ENOENT) && ok;
        }
    }
    ::closedir(dir);
    return ::rmdir(path.constData()) == 0 && ok;
}

}  // namespace

bool Rename(const QString& from, const QString& to) {
    return std::rename(BytesOfName(from).constData(), BytesOfName(to).constData()) == 0;
}

// Plain descriptors: a copy per file costs only the calls it needs.
bool CopyInto(const QString& source, const QString& to, QByteArray& buffer) {
    const int in = ::open(BytesOfName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const auto close_in = qScopeGuard([in] { ::close(in); });
    const QByteArray target = BytesOfName(to);
    // O_EXCL never follows a link; only when something stands there is it removed first.
    const auto create = [&] {
        return ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    };
    int out = create();
    if (out < 0 && errno == EEXIST && ::unlink(target.constData()) == 0) out = create();
    if (out < 0) return false;
    const bool copied = CopyThrough(in, out, buffer);
    // A close that fails stands for a write that did not reach the disc.
    return ::close(out) == 0 && copied;
}

bool MoveFile(const QString& from, const QString& to) {
    if (Rename(from, to)) return true;
    if (errno == ENOENT && MakeFolders(FolderOf(to)) && Rename(from, to)) return true;
    // Another file system: a complete copy beside the target, renamed over it.
    MakeFolders(FolderOf(to));
    const QString part = to + kPartSuffix;
    QByteArray buffer;
    if (!CopyInto(from, part, buffer) || !Rename(part, to)) {
        RemoveFile(part);
        return false;
    }
    return RemoveFile(from);
}

bool MakeFolders(const QString& folder) { return MakeFolderBytes(BytesOfName(folder)); }

QString FolderOf(const QString& path) { return path.left(path.lastIndexOf('/')); }

bool RemoveFile(const QString& path) { return ::unlink(BytesOfName(path).constData()) == 0; }

bool RemoveTree(const QString& path) { return RemoveTreeBytes(BytesOfName(path)); }

bool IsFile(const QString& path) {
    struct stat info;
    return ::stat(BytesOfName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool Stands(const QString& path, bool* folder) {
    struct stat info;
    if (::lstat(BytesOfName(path).constData(), &info) != 0) return false;
    *folder = S_ISDIR(info.st_mode);
    return true;
}

}  // namespace mods::file_ops
