#include "launcher/files/walk.h"

#include <QCoreApplication>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "launcher/files/errors.h"

namespace files {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("files", text); }

Kind KindOfType(unsigned char type) {
    switch (type) {
        case DT_REG: return Kind::kFile;
        case DT_DIR: return Kind::kFolder;
        case DT_LNK: return Kind::kLink;
        case DT_UNKNOWN: return Kind::kMissing;  // the caller looks
        default: return Kind::kOther;
    }
}

// Reads the folder's entries through a duplicate of its descriptor: closedir closes only the
// duplicate, and the listing starts at the beginning whatever was read through the original.
template <typename Visit>
bool ListEntries(const Folder& folder, Visit&& visit, QString* error) {
    const int copy = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return FailErrno(error, Tr("Could not read the folder"), folder.path(), errno);
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        const int code = errno;
        ::close(copy);
        return FailErrno(error, Tr("Could not read the folder"), folder.path(), code);
    }
    ::rewinddir(dir);
    QByteArray name;
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) ok = FailErrno(error, Tr("Could not read the folder"), folder.path(), errno);
            break;
        }
        const char* text = entry->d_name;
        if (text[0] == '.' && (text[1] == 0 || (text[1] == '.' && text[2] == 0))) continue;
        name = QByteArray(text);
        Kind kind = KindOfType(entry->d_type);
        if (kind == Kind::kMissing) {
            QString look_error;
            // An entry gone since the listing is passed over.
            if (!Look(folder, name, &kind, &look_error)) {
                ok = ok && Fail(error, look_error);
                continue;
            }
            if (kind == Kind::kMissing) continue;
        }
        visit(name, kind);
    }
    ::closedir(dir);
    return ok;
}

bool WalkFolder(const Folder& folder, QByteArray& relative,
                const std::function<bool(const WalkEntry&)>& visit, QString* error) {
    bool ok = true;
    const qsizetype base = relative.size();
    ok = ListEntries(
             folder,
             [&](const QByteArray& name, Kind kind) {
                 if (base != 0) relative.append('/');
                 relative.append(name);
                 const bool enter = visit(WalkEntry{folder, name, relative, kind});
                 if (kind == Kind::kFolder && enter) {
                     const int fd = ::openat(folder.fd(), name.constData(),
                                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                     if (fd < 0) {
                         // Gone, or swapped for a link since the listing: not entered.
                         if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR && ok)
                             ok = FailErrno(error, Tr("Could not read the folder"),
                                            folder.PathOf(name), errno);
                     } else {
                         QString inner_error;
                         const Folder inner = Folder::Adopt(fd, folder.PathOf(name));
                         if (!WalkFolder(inner, relative, visit, &inner_error) && ok)
                             ok = Fail(error, inner_error);
                     }
                 }
                 relative.truncate(base);
             },
             error) &&
         ok;
    return ok;
}

}  // namespace

bool List(const Folder& folder, const std::function<void(const QByteArray&, Kind)>& visit,
          QString* error) {
    return ListEntries(folder, visit, error);
}

bool Walk(const Folder& root, const std::function<bool(const WalkEntry&)>& visit,
          QString* error) {
    QByteArray relative;
    return WalkFolder(root, relative, visit, error);
}

}  // namespace files
