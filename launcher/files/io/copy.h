#pragma once
// Copying an open file's content into a new file of an open folder.

#include <QByteArray>
#include <QString>

#include "launcher/files/open/folder.h"

namespace files {

// Copies the rest of the file open at source into a new file at name (mode 0666 less the
// umask). A file or link standing at name is removed first (the link itself, never what it
// leads to); a folder there is refused. The new file is created with O_EXCL, so it is never
// written through a link. buffer is the caller's, reused from copy to copy.
bool CopyInto(int source, const Folder& folder, const QByteArray& name, QByteArray& buffer,
              QString* error);

}  // namespace files
