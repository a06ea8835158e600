#include "launcher/mods/file_ops.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "launcher/files/io/copy.h"
#include "launcher/files/open/errors.h"
#include "launcher/files/tree/remove.h"

namespace mods::file_ops {

const files::Folder* Places::FolderOf(const QByteArray& relative, bool make, QString* error) {
    const qsizetype slash = relative.lastIndexOf('/');
    if (slash < 0) return &base_;
    const QByteArray folder = relative.left(slash);
    const auto found = opened_.find(folder);
    if (found != opened_.end()) return &found->second;
    files::Folder opened = make ? base_.Make(folder, error) : base_.Open(folder, error);
    if (!opened.valid()) return nullptr;
    return &opened_.try_emplace(folder, std::move(opened)).first->second;
}

QByteArray NameOf(const QByteArray& relative) {
    return relative.mid(relative.lastIndexOf('/') + 1);
}

bool MoveFile(const files::Folder& from, const QByteArray& from_name, const files::Folder& to,
              const QByteArray& to_name, files::Replace replace, QString* error) {
    int code = 0;
    if (files::Move(from, from_name, to, to_name, replace, error, &code)) return true;
    if (code != EXDEV) return false;
    // Another file system: a complete copy beside the target, renamed over it. The source is
    // opened without following a link: a link is not copied as the file it leads to.
    const int in = ::openat(from.fd(), from_name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return files::FailErrno(error, QStringLiteral("Could not open"), from.PathOf(from_name), errno);
    const QByteArray part = to_name + kPartSuffix;
    QByteArray buffer;
    const bool copied = files::CopyInto(in, to, part, buffer, error);
    ::close(in);
    QString ignored;
    if (!copied || !files::Move(to, part, to, to_name, replace, error)) {
        files::RemoveEntry(to, part, &ignored);
        return false;
    }
    return files::RemoveEntry(from, from_name, error);
}

}  // namespace mods::file_ops
