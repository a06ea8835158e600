#pragma once
// The launcher's share of the work folder (install root + "/build"): the compiler toolchain and
// the setup tool's build files. A folder of that name may also be the user's own (an AppImage
// kept in a downloads folder beside a "build" folder), and the user may add files to the one
// the launcher made: only what the launcher put there is counted and removed. The work folder
// may be a link the user made (to a folder on another disc): it is followed once when a flow
// opens it, and what is inside counts by the same rules as in a real folder.

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "launcher/files/open/folder.h"

namespace install {

// The marker the launcher writes into a work folder it makes itself. Below its note it lists
// what the launcher's runs put into the folder besides the compiler folder.
QString WorkMarker();
// The work folder, open: made when missing; a link the user made at its name is followed once.
// An invalid Folder with *error when it cannot be opened.
files::Folder OpenWorkFolder(QString* error);
// Makes the work folder with its marker when there is no such folder. A folder that is already
// there without the marker is not claimed: the setup tool works in it, but only the compiler
// folder in it counts as the launcher's.
void ClaimWorkDir();
// Whether the work folder is one the launcher made: a real folder holding the marker as a
// regular file. A marker that is a link, a folder or a pipe is refused (and logged once).
bool WorkClaimed();

// What the work folder holds outside the compiler folders, as paths relative to it in the
// bytes of their names (folders end in "/"). Taken when a run starts, so that its end can tell
// what the run added.
using WorkEntries = QSet<QByteArray>;
WorkEntries WorkContents();
// Adds to the marker's list what appeared in a claimed work folder since before was taken, and
// drops listed entries that are gone. Does nothing for a folder the launcher did not make.
void RecordWork(const WorkEntries& before);

// What of the work folder is the launcher's and exists: the compiler folder and its unpack
// staging folder, known by name, and in a claimed folder the files its marker lists (entries
// without a trailing "/" that are not folders).
QStringList WorkParts();
// Bytes in WorkParts (regular files, links not followed, as FolderSize counts them).
qint64 WorkBytes();
// Removes WorkParts, then the listed folders and the folders around the compiler folder once
// they are empty, and the marker with the work folder when nothing else is left; true when
// none of the parts is left. Files the user added stay, and so does an entry listed as a file
// that is now a folder. A work folder that is a link stays (the link is the user's), emptied of
// what is the launcher's.
bool RemoveWork();

}  // namespace install
