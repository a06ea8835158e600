#pragma once
// What stands at a name in a folder, a link never followed.

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include "launcher/files/open/folder.h"

namespace files {

enum class Kind {
    kMissing,
    kFile,    // a regular file
    kFolder,  // a real folder
    kLink,    // a symbolic link, whatever it leads to
    kOther,   // a pipe, a socket, a device
};

// fstatat(AT_SYMLINK_NOFOLLOW) of name in folder. kMissing when nothing stands there; false
// with *error for any other failure. *info (when given) receives the status.
bool Look(const Folder& folder, const QByteArray& name, Kind* kind, QString* error,
          struct stat* info = nullptr);

Kind KindOfMode(mode_t mode);

}  // namespace files
