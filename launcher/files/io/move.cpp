#include "launcher/files/io/move.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>

#include "launcher/files/open/errors.h"
#include "launcher/files/open/name.h"

namespace files {

bool Move(const Folder& from, const QByteArray& from_name, const Folder& to,
          const QByteArray& to_name, Replace replace, QString* error, int* code) {
    if (!CheckName(from, from_name, error) || !CheckName(to, to_name, error)) {
        if (code) *code = EINVAL;
        return false;
    }
    const unsigned flags = replace == Replace::kNo ? RENAME_NOREPLACE : 0;
    if (::renameat2(from.fd(), from_name.constData(), to.fd(), to_name.constData(), flags) == 0) {
        if (code) *code = 0;
        return true;
    }
    const int failure = errno;
    if (code) *code = failure;
    return Fail(error, QCoreApplication::translate("files", "Could not move %1 to %2: %3")
                           .arg(from.PathOf(from_name), to.PathOf(to_name),
                                QString::fromLocal8Bit(std::strerror(failure))));
}

}  // namespace files
