#pragma once
// The disc's files are extracted into a staging folder beside the assets folder and put in its
// place once complete. Both live in the game folder, which is the folder given (links on the way
// to it are followed); inside it nothing is reached through a link.
//
// An assets folder the user made a link (moved to another disc) is a root of the user's: the
// link stays, and the files land in the folder it leads to. The staging folder is then inside
// that folder (on its file system) and the swap exchanges the folder's entries, not the folder.
// A link that leads nowhere is refused with a message saying what to do.

#include <QString>

#include "launcher/files/open/folder.h"

namespace install {

// Assets() + ".part"; inside a linked assets folder, Assets() + "/.launcher-extract".
QString AssetsStaging();

// Removes the staging folder with everything in it (a link there is removed as a link). False
// with *error when something is left.
bool RemoveAssetsStaging(QString* error);

// Removes what stands at the staging folder's name and makes the folder anew, open for the
// extraction to write into (messages name AssetsStaging()). Invalid with *error on failure.
files::Folder MakeAssetsStaging(QString* error);

// Puts the staging folder in place of the assets folder: the old one moves aside first and is
// removed only once the new one stands, so a failure leaves the previous files where they were.
// False with *error when the assets folder was not replaced; *leftover says when the previous
// files could not be removed afterwards. In a linked assets folder the entry named keep (the
// lock the caller holds) stays where it is.
bool SwapInAssets(const QByteArray& keep, QString* error, QString* leftover);

}  // namespace install
