#pragma once
// The file layer's messages: what failed, on which path, and the system's reason. Every
// operation that fails says so through its QString* out-parameter (which may be null).

#include <QString>

namespace files {

// Sets *error (when error is not null) to message and returns false.
bool Fail(QString* error, const QString& message);

// "<what> <path>: <strerror(code)>", the message of a failed system call.
bool FailErrno(QString* error, const QString& what, const QString& path, int code);

}  // namespace files
