#pragma once
// Reading a small file the launcher keeps (a manifest, a list, a marker) through an open
// folder: opened with O_NOFOLLOW, and only a regular file is read. A link, a folder, a pipe or
// a device at the name is refused with a message.

#include <QByteArray>
#include <QString>

#include "launcher/files/open/folder.h"

namespace files {

// The whole file at name into *bytes. False with *error when it cannot be read, is not a
// regular file or is larger than limit bytes; *missing (when given) is set when nothing stands
// at name, so a caller can treat that as empty.
bool ReadFile(const Folder& folder, const QByteArray& name, qint64 limit, QByteArray* bytes,
              QString* error, bool* missing = nullptr);

}  // namespace files
