#pragma once
// Unpacking a compiler archive with every input spelled out. The launcher reaches it through
// install::UnpackCompiler, which passes the compiler folder and the publisher's digest; tests
// pass their own fixtures' digests.

#include <QString>

namespace install {

// Checks that the archive's SHA-256 (lower-case hexadecimal) equals expectedSha256, unpacks it
// below its top folder into dir + ".new", stamps that folder with expectedSha256 and swaps it
// into dir. Refuses archives that would write through links or leave links pointing outside
// the folder. On failure stores the message through error, removes the staging folder and
// leaves dir as it was.
bool UnpackCompilerArchive(const QString& archive, const QString& dir,
                           const QString& expectedSha256, QString* error);

}  // namespace install
