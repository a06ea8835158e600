/*
 * Tells what stands at one name in an open folder without following a link: Look checks the name,
 * stats it relative to the folder's descriptor, and KindOfMode sorts the mode into a Kind.
 */
#include "launcher/files/open/entry.h"

#include <QCoreApplication>

#include <cerrno>

#include <fcntl.h>

#include "launcher/files/open/errors.h"
#include "launcher/files/open/name.h"

namespace files {

Kind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return Kind::kFile;
    if (S_ISDIR(mode)) return Kind::kFolder;
    if (S_ISLNK(mode)) return Kind::kLink;
    return Kind::kOther;
}

bool Look(const Folder& folder, const QByteArray& name, Kind* kind, QString* error,
          struct stat* info) {
    if (!CheckName(folder, name, error)) return false;
    struct stat status;
    if (::fstatat(folder.fd(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // A missing entry is an answer, not a failure: true with kMissing, and *info is left
        // untouched.
        if (errno == ENOENT) {
            *kind = Kind::kMissing;
            return true;
        }
        return FailErrno(error, QCoreApplication::translate("files", "Could not look at"),
                         folder.PathOf(name), errno);
    }
    *kind = KindOfMode(status.st_mode);
    if (info) *info = status;
    return true;
}

}  // namespace files
