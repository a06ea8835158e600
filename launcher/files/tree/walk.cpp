#include "launcher/files/tree/walk.h"

#include <QCoreApplication>

#include <cerrno>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/files/open/errors.h"
#include "launcher/files/open/folder_chain.h"

namespace files {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("files", text); }

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr size_t kListBytes = 32768;

Kind KindOfType(unsigned char type) {
    switch (type) {
        case DT_REG: return Kind::kFile;
        case DT_DIR: return Kind::kFolder;
        case DT_LNK: return Kind::kLink;
        case DT_UNKNOWN: return Kind::kMissing;  // the caller looks
        default: return Kind::kOther;
    }
}

// A buffer for getdents64, on the heap: a walk keeps one for all its folders.
std::unique_ptr<char[]> ListBuffer() { return std::make_unique<char[]>(kListBytes); }

// Reads the folder's entries with getdents64 on its descriptor, from *position on, at a position
// this listing keeps itself and seeks to before every read: the descriptor's own position is
// shared with every other listing of the folder, and one made meanwhile (from a visitor) must
// neither end this one early nor start it again. visit returns false to stop the listing after
// its entry; *position then stands after that entry, for a later call to go on from. Returns
// false with *error when the folder cannot be read; *ended tells whether the listing ran out.
template <typename Visit>
bool ListFrom(const Folder& folder, char* buffer, off64_t* position, bool* ended, Visit&& visit,
              QString* error) {
    *ended = false;
    QByteArray name;
    bool ok = true;
    for (;;) {
        if (::lseek64(folder.fd(), *position, SEEK_SET) < 0)
            return FailErrno(error, Tr("Could not read the folder"), folder.path(), errno);
        const ssize_t read = ::getdents64(folder.fd(), buffer, kListBytes);
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return FailErrno(error, Tr("Could not read the folder"), folder.path(), errno);
        if (read == 0) break;
        for (ssize_t at = 0; at < read;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            *position = entry->d_off;
            const char* text = entry->d_name;
            if (text[0] == '.' && (text[1] == 0 || (text[1] == '.' && text[2] == 0))) continue;
            name = QByteArray(text);
            Kind kind = KindOfType(entry->d_type);
            if (kind == Kind::kMissing) {
                QString look_error;
                // An entry gone since the listing is passed over.
                if (!Look(folder, name, &kind, &look_error)) {
                    if (ok) ok = Fail(error, look_error);
                    continue;
                }
                if (kind == Kind::kMissing) continue;
            }
            if (!visit(name, kind)) return ok;
        }
    }
    *ended = true;
    return ok;
}

// Walks depth first without a call per level: the way down is a FolderChain, and each level
// keeps where its listing goes on and the length of its path below the root.
class Walker {
public:
    Walker(const Folder& root, const std::function<bool(const WalkEntry&)>& visit, QString* error)
        : chain_(root), visit_(visit), error_(error), buffer_(ListBuffer()) {}

    bool Run() {
        levels_.push_back({});  // the root
        while (!levels_.empty()) {
            QString reopen_error;
            const Folder* folder = chain_.Deepest(&reopen_error);
            if (!folder) {
                // The folders from the one that could not be found again down are given up.
                Failed(reopen_error);
                levels_.resize(chain_.depth() + 1);
                relative_.truncate(levels_.back().relative_size);
                continue;
            }
            ListDeepest(*folder);
        }
        return ok_;
    }

private:
    struct Level {
        off64_t position = 0;         // where its listing goes on
        qsizetype relative_size = 0;  // the length of its path below the root
    };

    void Failed(const QString& message) {
        if (ok_) ok_ = Fail(error_, message);
    }

    // Lists the deepest folder from where it stopped, until its end (it is then left) or until
    // a folder in it is entered.
    void ListDeepest(const Folder& folder) {
        const qsizetype base = levels_.back().relative_size;
        bool entered = false, ended = false;
        QString list_error;
        off64_t position = levels_.back().position;
        const bool listed = ListFrom(
            folder, buffer_.get(), &position, &ended,
            [&](const QByteArray& name, Kind kind) {
                if (base != 0) relative_.append('/');
                relative_.append(name);
                const bool enter = visit_(WalkEntry{folder, name, relative_, kind});
                if (kind == Kind::kFolder && enter) entered = Enter(folder, name);
                if (!entered) relative_.truncate(base);
                return !entered;
            },
            &list_error);
        if (!listed) Failed(list_error);
        if (entered) {
            levels_[levels_.size() - 2].position = position;
            return;
        }
        // Read to its end, or not readable: the folder is done.
        levels_.pop_back();
        if (levels_.empty()) return;
        chain_.Pop();
        relative_.truncate(levels_.back().relative_size);
    }

    // Opens the folder listed at name without following a link and goes down into it. When the
    // name no longer holds a folder (a link or a file was put there since the listing), the
    // entry is reported again with what stands there now: a walker that looks for what it keeps
    // in a folder must not take a folder swapped away as an empty one.
    bool Enter(const Folder& folder, const QByteArray& name) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            const int fd = ::openat(folder.fd(), name.constData(), kFolderFlags);
            if (fd >= 0) {
                chain_.Push(Folder::Adopt(fd, folder.PathOf(name)), name);
                levels_.push_back({0, relative_.size()});
                return true;
            }
            if (errno == ENOENT) return false;  // gone since the listing
            if (errno != ELOOP && errno != ENOTDIR) {
                const int code = errno;
                QString message;
                FailErrno(&message, Tr("Could not read the folder"), folder.PathOf(name), code);
                Failed(message);
                return false;
            }
            Kind now;
            QString look_error;
            if (!Look(folder, name, &now, &look_error)) {
                Failed(look_error);
                return false;
            }
            if (now == Kind::kMissing) return false;
            if (now != Kind::kFolder) {
                visit_(WalkEntry{folder, name, relative_, now});
                return false;
            }
            // A folder again: it was swapped back meanwhile; open it once more.
        }
        Failed(Tr("%1 kept changing while it was read.").arg(folder.PathOf(name)));
        return false;
    }

    FolderChain chain_;
    const std::function<bool(const WalkEntry&)>& visit_;
    QString* error_;
    std::unique_ptr<char[]> buffer_;
    std::vector<Level> levels_;  // the root's first, then one per level of chain_
    QByteArray relative_;
    bool ok_ = true;
};

}  // namespace

bool List(const Folder& folder, const std::function<void(const QByteArray&, Kind)>& visit,
          QString* error) {
    const std::unique_ptr<char[]> buffer = ListBuffer();
    off64_t position = 0;
    bool ended = false;
    return ListFrom(
        folder, buffer.get(), &position, &ended,
        [&](const QByteArray& name, Kind kind) {
            visit(name, kind);
            return true;
        },
        error);
}

bool Walk(const Folder& root, const std::function<bool(const WalkEntry&)>& visit,
          QString* error) {
    return Walker(root, visit, error).Run();
}

}  // namespace files
