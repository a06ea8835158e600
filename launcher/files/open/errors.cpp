/*
 * Builds the layer's failure messages and always returns false, so a caller can write return
 * Fail(...).
 */
#include "launcher/files/open/errors.h"

#include <cstring>

namespace files {

bool Fail(QString* error, const QString& message) {
    if (error) *error = message;
    return false;
}

bool FailErrno(QString* error, const QString& what, const QString& path, int code) {
    return Fail(error, QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(code))));
}

}  // namespace files
