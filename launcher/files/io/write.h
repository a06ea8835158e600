#pragma once
// Writing a file the launcher keeps through an open folder, as QSaveFile would: the content
// goes to a new temporary file beside the name (created with O_CREAT | O_EXCL, so never through
// a link), is flushed to disc, and is renamed over the name in one step. A reader sees the old
// file or the whole new one, and a link standing at the name is never written through.

#include <QByteArray>
#include <QString>

#include "launcher/files/open/folder.h"

namespace files {

// The marker in the names of temporary files: name + kTemporaryMarker + six random letters.
inline constexpr char kTemporaryMarker[] = ".launcher-tmp-";

// Whether name is one of the temporary files WriteFile makes (left by a stopped launcher).
bool IsTemporaryName(const QByteArray& name);

// Removes the temporary files of name in folder that a write stopped before its rename left
// (a killed launcher). A write still running holds an flock(2) on its temporary file until its
// rename, and its file stays. WriteFile calls this before it writes, so every flow that writes
// a file clears that file's leftovers. False with *error when one could not be removed.
bool RemoveTemporaries(const Folder& folder, const QByteArray& name, QString* error);

// Writes bytes as the file at name. Something that is not a regular file standing at name (a
// link, a folder, a pipe) is refused with a message and left as it is. A new file gets mode
// 0666 less the umask; a file replaced keeps its permission bits. Temporary files of name that
// a stopped write left are removed first (RemoveTemporaries).
bool WriteFile(const Folder& folder, const QByteArray& name, const QByteArray& bytes,
               QString* error);

}  // namespace files
