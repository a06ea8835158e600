#pragma once
// The compiler toolchain the setup tool builds the game with: which archive is meant, where
// copies live that make a download unnecessary, and unpacking an offline copy.

#include <QString>
#include <QtGlobal>

namespace install {

// The archive as its publisher ships it.
QString CompilerArchiveName();
// Expected SHA-256 of the archive, 64 lower-case hexadecimal digits.
QString CompilerSha256();
// Name of the publisher's download server.
QString CompilerHost();
// Where the setup tool downloads the archive from.
QString CompilerUrl();
// Size of the download in bytes.
qint64 CompilerDownloadBytes();

// The offline archive placed beside the launcher, or empty when there is none.
QString OfflineCompiler();
// The compiler folder shipped with the launcher (a folder "zig" holding an executable "zig"),
// or empty when there is none.
QString BundledCompiler();
// Whether the compiler folder holds a complete, verified unpack (its stamp names the archive).
bool CompilerReady();

// Verifies the archive's digest and unpacks it into the compiler folder, replacing what was
// there only once the new copy is complete and stamped. On failure stores the message through
// error and returns false; the previous compiler folder is left as it was. Touches only files,
// so it may run on any thread.
bool UnpackCompiler(const QString& archive, QString* error);

}  // namespace install
