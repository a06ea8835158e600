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

// Reads the folder's entries through a descriptor of its own, the same folder opened again
// through "." (a duplicate would share one position with every other listing of the folder, so
// a listing made meanwhile would end this one early). closedir closes only that descriptor.
template <typename Visit>
bool ListEntries(const Folder& folder, Visit&& visit, QString* error) {
    const int copy = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return FailErrno(error, Tr("Could not read the folder"), folder.path(), errno);
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        const int code = errno;
        ::close(copy);
        return FailErrno(error, Tr("Could not read the folder"), folder.path(), code);
    }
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
                const std::function<bool(const WalkEntry&)>& visit, QString* error);

// Walks the folder listed at name, opened without following a link. When the name no longer
// holds a folder (a link or a file was put there since the listing), the entry is reported
// again with what stands there now: a walker that looks for what it keeps in a folder must not
// take a folder swapped away as an empty one.
void Enter(const Folder& folder, const QByteArray& name, QByteArray& relative,
           const std::function<bool(const WalkEntry&)>& visit, bool& ok, QString* error) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::openat(folder.fd(), name.constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            QString inner_error;
            const Folder inner = Folder::Adopt(fd, folder.PathOf(name));
            if (!WalkFolder(inner, relative, visit, &inner_error) && ok) ok = Fail(error, inner_error);
            return;
        }
        if (errno == ENOENT) return;  // gone since the listing
        if (errno != ELOOP && errno != ENOTDIR) {
            if (ok) ok = FailErrno(error, Tr("Could not read the folder"), folder.PathOf(name), errno);
            return;
        }
        Kind now;
        QString look_error;
        if (!Look(folder, name, &now, &look_error)) {
            if (ok) ok = Fail(error, look_error);
            return;
        }
        if (now == Kind::kMissing) return;
        if (now != Kind::kFolder) {
            visit(WalkEntry{folder, name, relative, now});
            return;
        }
        // A folder again: it was swapped back meanwhile; open it once more.
    }
    if (ok) ok = Fail(error, Tr("%1 kept changing while it was read.").arg(folder.PathOf(name)));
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
                 if (kind == Kind::kFolder && enter) Enter(folder, name, relative, visit, ok, error);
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
