#pragma once
// The mods engine's file steps on the file layer (launcher/files): everything happens relative
// to open folders of the assets folder, names are the bytes of the file system (names.h), and no
// link below the assets folder is followed.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <unordered_map>
#include <utility>

#include <sys/types.h>

#include "launcher/files/open/folder.h"
#include "launcher/files/io/move.h"

namespace mods::file_ops {

// The suffix of a copy in progress beside the file it will replace.
inline constexpr char kPartSuffix[] = ".launcher-part";

// The folders below one base folder that a sync touches, reached from the base one name at a
// time without following a link (or made). Only the most recently used few stay open (as many
// as the free descriptors allow): the others are opened again by name when needed, from the
// deepest folder on the way that is still open, so a mod of any width or depth works within the
// process's descriptors. A folder opened again must be the very folder it was (same device and
// inode): one that was moved or swapped meanwhile is refused, never taken for it.
class Places {
public:
    explicit Places(const files::Folder& base);

    // The folder holding the file at relative ("/"-separated bytes below the base), made when
    // make is set; null with the reason in *why when it cannot be opened. The pointer stays
    // valid until the next call.
    const files::Folder* FolderOf(const QByteArray& relative, bool make, QString* why);

    const files::Folder& base() const { return base_; }

private:
    struct Held {
        files::Folder folder;
        std::uint64_t used = 0;
    };
    const files::Folder* Reach(const QByteArray& folder, bool make, QString* why);
    const files::Folder* Keep(const QByteArray& folder, files::Folder opened);

    const files::Folder& base_;
    const size_t limit_;
    std::unordered_map<QByteArray, Held> open_;
    // Every folder reached so far, by its device and inode.
    QHash<QByteArray, std::pair<dev_t, ino_t>> seen_;
    std::uint64_t clock_ = 0;
};

// The last component of relative.
QByteArray NameOf(const QByteArray& relative);

// The system's reason for code (strerror), with a plain word for a link or a file standing where
// a folder should be.
QString ReasonOf(int code);

// Moves the file at from/from_name to to/to_name: one rename, or on another file system a
// complete copy beside the target renamed over it and the source then removed. With
// files::Replace::kNo something at the target makes it fail. *why receives the reason of a
// failure.
bool MoveFile(const files::Folder& from, const QByteArray& from_name, const files::Folder& to,
              const QByteArray& to_name, files::Replace replace, QString* why);

}  // namespace mods::file_ops
