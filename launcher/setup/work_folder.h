#pragma once
// The launcher's share of the work folder (install root + "/build"): the compiler toolchain and
// the setup tool's build files. A folder of that name may also be the user's own (an AppImage
// kept in a downloads folder beside a "build" folder): only what the launcher put there is
// counted and removed.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace install {

// The marker the launcher writes into a work folder it makes itself.
QString WorkMarker();
// Makes the work folder with its marker when there is no such folder. A folder that is already
// there without the marker is not claimed: the setup tool works in it, but only the compiler
// folder in it counts as the launcher's.
void ClaimWorkDir();
// What of the work folder is the launcher's and exists: the whole folder when it carries the
// marker, else the compiler folder and its unpack staging folder, known by name.
QStringList WorkParts();
// Bytes in WorkParts (as FolderSize counts them).
qint64 WorkBytes();
// Removes WorkParts, and the folders around the compiler folder once they are empty; true when
// none of them is left.
bool RemoveWork();

}  // namespace install
