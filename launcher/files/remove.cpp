#include "launcher/files/remove.h"

#include <QCoreApplication>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "launcher/files/errors.h"
#include "launcher/files/name.h"
#include "launcher/files/walk.h"

namespace files {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("files", text); }

}  // namespace

bool RemoveEntry(const Folder& folder, const QByteArray& name, QString* error) {
    if (!CheckName(folder, name, error)) return false;
    if (::unlinkat(folder.fd(), name.constData(), 0) == 0 || errno == ENOENT) return true;
    if (errno == EISDIR || errno == EPERM)  // unlink(2) of a folder says either
        return Fail(error, Tr("%1 is a folder, not a file; it was left as it is.")
                               .arg(folder.PathOf(name)));
    return FailErrno(error, Tr("Could not remove"), folder.PathOf(name), errno);
}

bool RemoveEmptyFolder(const Folder& folder, const QByteArray& name, QString* error) {
    if (!CheckName(folder, name, error)) return false;
    if (::unlinkat(folder.fd(), name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    if (errno == ENOTEMPTY || errno == EEXIST)
        return Fail(error, Tr("%1 is not empty; it was left as it is.").arg(folder.PathOf(name)));
    if (errno == ENOTDIR)
        return Fail(error, Tr("%1 is not a folder; it was left as it is.").arg(folder.PathOf(name)));
    return FailErrno(error, Tr("Could not remove"), folder.PathOf(name), errno);
}

bool RemoveTree(const Folder& folder, const QByteArray& name, QString* error) {
    if (!CheckName(folder, name, error)) return false;
    // Most entries are not folders: unlinking first costs one call for them. A folder answers
    // EISDIR and is then opened without following a link; when the name has become a link
    // meanwhile the open fails with ELOOP and the next round unlinks the link.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (::unlinkat(folder.fd(), name.constData(), 0) == 0 || errno == ENOENT) return true;
        if (errno != EISDIR && errno != EPERM)
            return FailErrno(error, Tr("Could not remove"), folder.PathOf(name), errno);
        QString open_error;
        const Folder inner = folder.Open(name, &open_error);
        if (!inner.valid()) continue;  // no longer a folder: look again
        if (!Clear(inner, error)) return false;
        if (::unlinkat(folder.fd(), name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
            return true;
        // ENOTDIR: a link or a file took the name since; ENOTEMPTY: something was added.
        if (errno != ENOTDIR && errno != ENOTEMPTY)
            return FailErrno(error, Tr("Could not remove"), folder.PathOf(name), errno);
    }
    return Fail(error, Tr("%1 kept changing while it was removed; it was left.")
                           .arg(folder.PathOf(name)));
}

bool Clear(const Folder& folder, QString* error) {
    QList<QByteArray> names;
    QString walk_error;
    if (!List(folder, [&](const QByteArray& name, Kind) { names.append(name); }, &walk_error))
        return Fail(error, walk_error);
    bool ok = true;
    for (const QByteArray& name : std::as_const(names)) {
        QString one;
        if (!RemoveTree(folder, name, &one)) {
            if (ok) Fail(error, one);
            ok = false;
        }
    }
    return ok;
}

}  // namespace files
