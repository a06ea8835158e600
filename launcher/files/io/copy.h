#pragma once
// Copying an open file's content into a new file of an open folder.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include "launcher/files/open/folder.h"

namespace files {

// Copies the rest of the file open at source into a new file at name (mode 0666 less the
// umask). A file or link standing at name is removed first (the link itself, never what it
// leads to); a folder there is refused. The new file is created with O_EXCL, so it is never
// written through a link. buffer is the caller's, reused from copy to copy.
bool CopyInto(int source, const Folder& folder, const QByteArray& name, QByteArray& buffer,
              QString* error);

// A file a call made, told by its device and inode: what stands at its name later is removed
// only while it is that very file.
struct MadeFile {
    dev_t device = 0;
    ino_t inode = 0;
    bool made = false;
};

// Copies the rest of the file open at source into a new file at name that this call makes
// (mode 0666 less the umask, O_EXCL). Anything already standing at name makes it fail with
// EEXIST and is left as it is. *made tells the new file as soon as it exists, also when the
// copy then fails; *code (when given) receives the errno of a failure.
bool CopyIntoNew(int source, const Folder& folder, const QByteArray& name, QByteArray& buffer,
                 MadeFile* made, QString* error, int* code = nullptr);

}  // namespace files
