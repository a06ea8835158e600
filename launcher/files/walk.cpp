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

// Reads the folder's entries with getdents64 on its descriptor, at a position this listing
// keeps itself and seeks to before every read: the descriptor's own position is shared with
// every other listing of the folder, and one made meanwhile (from a visitor) must neither end
// this one early nor start it again.
template <typename Visit>
bool ListEntries(const Folder& folder, Visit&& visit, QString* error) {
    alignas(dirent64) char buffer[32768];
    off64_t position = 0;
    QByteArray name;
    bool ok = true;
    for (;;) {
        if (::lseek64(folder.fd(), position, SEEK_SET) < 0)
            return FailErrno(error, Tr("Could not read the folder"), folder.path(), errno);
        const ssize_t read = ::getdents64(folder.fd(), buffer, sizeof buffer);
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return FailErrno(error, Tr("Could not read the folder"), folder.path(), errno);
        if (read == 0) break;
        for (ssize_t at = 0; at < read;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            position = entry->d_off;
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
    }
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
