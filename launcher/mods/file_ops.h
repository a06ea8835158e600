#pragma once
// The mods engine's file operations, on names kept as their bytes (names.h). None of them
// follows a link at the end of a path: a link there is replaced or removed, never what it
// leads to.

#include <QByteArray>
#include <QString>

namespace mods::file_ops {

// The suffix of a copy in progress beside the file it will replace.
inline constexpr char kPartSuffix[] = ".launcher-part";

// One rename(2): an existing file at to is replaced in the same step, so the path always
// names either the old or the new file.
bool Rename(const QString& from, const QString& to);

// Copies source into a new file at to; whatever stood at to is removed first. buffer is the
// caller's, reused from copy to copy.
bool CopyInto(const QString& source, const QString& to, QByteArray& buffer);

// Moves from to to (renamed, or on another file system copied beside to, renamed over it and
// then removed at from), making to's folders on the way. True when the file stands at to.
bool MoveFile(const QString& from, const QString& to);

// Makes folder and the missing folders on its way.
bool MakeFolders(const QString& folder);

// The folder a path is in: the path up to its last "/".
QString FolderOf(const QString& path);

bool RemoveFile(const QString& path);

// Removes the folder at path with everything in it. Links inside it are removed as links; a
// path that is not a real folder (a link to one included) is left alone, and gives false.
bool RemoveTree(const QString& path);

// Whether a file, or a link to one, stands at path.
bool IsFile(const QString& path);

// Whether anything stands at path, a link not followed; *folder tells whether it is a real
// folder.
bool Stands(const QString& path, bool* folder);

}  // namespace mods::file_ops
