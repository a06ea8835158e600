#pragma once
// The mods engine's file steps on the file layer (launcher/files): everything happens relative
// to open folders of the assets folder, names are the bytes of the file system (names.h), and no
// link below the assets folder is followed.

#include <QByteArray>
#include <QString>

#include <map>

#include "launcher/files/open/folder.h"
#include "launcher/files/io/move.h"

namespace mods::file_ops {

// The suffix of a copy in progress beside the file it will replace.
inline constexpr char kPartSuffix[] = ".launcher-part";

// The folders below one base folder that a sync touches, each opened once (or made) without
// following a link and kept open for the sync: a folder renamed or swapped for a link meanwhile
// does not lead the sync anywhere else.
class Places {
public:
    explicit Places(const files::Folder& base) : base_(base) {}

    // The folder holding the file at relative ("/"-separated bytes below the base), made when
    // make is set; null with *error when it cannot be opened.
    const files::Folder* FolderOf(const QByteArray& relative, bool make, QString* error);

    const files::Folder& base() const { return base_; }

private:
    const files::Folder& base_;
    std::map<QByteArray, files::Folder> opened_;
};

// The last component of relative.
QByteArray NameOf(const QByteArray& relative);

// Moves the file at from/from_name to to/to_name: one rename, or on another file system a
// complete copy beside the target renamed over it and the source then removed. With
// files::Replace::kNo something at the target makes it fail.
bool MoveFile(const files::Folder& from, const QByteArray& from_name, const files::Folder& to,
              const QByteArray& to_name, files::Replace replace, QString* error);

}  // namespace mods::file_ops
