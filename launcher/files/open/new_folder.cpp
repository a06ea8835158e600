/*
 * Makes a folder only when nothing stands at the name, then opens it beneath its parent without
 * following a link.
 */
#include "launcher/files/open/new_folder.h"

#include <QCoreApplication>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "launcher/files/open/errors.h"

namespace files {

Folder MakeNewFolder(const Folder& folder, const QByteArray& name, QString* error,
                     bool* existed) {
    if (existed) *existed = false;
    if (::mkdirat(folder.fd(), name.constData(), 0777) != 0) {
        const int code = errno;
        // EEXIST sets *existed, but the call still fails with the message, whatever stood there.
        if (code == EEXIST && existed) *existed = true;
        FailErrno(error, QCoreApplication::translate("files", "Could not make"),
                  folder.PathOf(name), code);
        return {};
    }
    return folder.Open(name, error);
}

}  // namespace files
