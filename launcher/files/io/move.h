#pragma once
// Moving an entry between two open folders on one file system: one renameat2(2), so the
// entry is at either name, never at both or neither, and a link is moved as a link.

#include <QByteArray>
#include <QString>

#include "launcher/files/open/folder.h"

namespace files {

enum class Replace {
    kNo,   // something standing at the new name makes the move fail (RENAME_NOREPLACE)
    kYes,  // a file or link standing there is replaced in the same step
};

// False with *error on failure; *code (when given) receives the errno, so that callers can tell
// EXDEV (another file system) or EEXIST from other failures.
bool Move(const Folder& from, const QByteArray& from_name, const Folder& to,
          const QByteArray& to_name, Replace replace, QString* error, int* code = nullptr);

}  // namespace files
