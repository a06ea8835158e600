#pragma once
// Putting a finished folder in the place of an old one inside an open folder, so that a failure
// at any point leaves a usable entry at the name.

#include <QByteArray>
#include <QString>

#include "launcher/files/open/folder.h"

namespace files {

// Moves the entry at staging to name, both in folder. What stood at name moves to aside first
// (whatever stood at aside is removed before) and is removed only once the new entry stands;
// when the second move fails, the old entry is moved back. False with *error when the entry at
// name was not replaced. A failed removal of the old entry afterwards leaves it at aside and
// says so through *leftover (when given); the swap itself still counts as done.
bool SwapIn(const Folder& folder, const QByteArray& staging, const QByteArray& name,
            const QByteArray& aside, QString* error, QString* leftover = nullptr);

// Puts the entries of the folder staging (inside folder) in place of folder's other entries,
// folder itself staying the folder it is (a root the user linked keeps its link and its place).
// The entries that stood there move into a new folder aside first (whatever stood at aside is
// removed before), except keep (a lock the caller holds, which must stay where others look for
// it); then the staged entries move up. A failed move puts back every entry moved so far. The
// emptied staging folder and aside with the old entries are removed at the end; a failure there
// leaves them and says so through *leftover (when given), and the swap still counts as done.
bool SwapContents(const Folder& folder, const QByteArray& staging, const QByteArray& aside,
                  const QByteArray& keep, QString* error, QString* leftover = nullptr);

}  // namespace files
