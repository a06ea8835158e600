#pragma once
// Unpacking a compiler archive with every input spelled out. The launcher reaches it through
// install::UnpackCompiler, which passes the compiler folder and the publisher's digest; tests
// pass their own fixtures' digests.

#include <QString>

#include <functional>

#include "launcher/files/open/folder.h"

namespace install {

// The same into dir inside the folder that parentFolder opens (called only once the digest
// matches): the staging folder dir + ".new" is made there anew and swapped in through that
// folder's descriptor, so a link that appears on the way to it is never followed.
bool UnpackCompilerInto(const std::function<files::Folder(QString*)>& parentFolder,
                        const QString& dir, const QString& archive,
                        const QString& expectedSha256, QString* error);

// The folder above dir is the folder given: links on the way to it are followed, none below.
// Checks that the archive's SHA-256 (lower-case hexadecimal) equals expectedSha256, unpacks it
// below its top folder into dir + ".new", stamps that folder with expectedSha256 and swaps it
// into dir. Refuses archives that would write through links or leave links pointing outside
// the folder. On failure stores the message through error, removes the staging folder and
// leaves dir as it was.
bool UnpackCompilerArchive(const QString& archive, const QString& dir,
                           const QString& expectedSha256, QString* error);

}  // namespace install
