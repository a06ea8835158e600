#pragma once
// Where the game's program file stands in a folder of its extracted files: default.xbe, in any
// letter case. The disc installer and the mods engine both look for it this one way.

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include "launcher/files/open/folder.h"

namespace game {

// default.xbe in any letter case (ASCII letters only, as every reader of the name folds them).
bool IsXbeName(QStringView name);
bool IsXbeName(QByteArrayView name);

// The regular file (links followed) named default.xbe in any letter case in folder; of several,
// the one whose name comes first in byte order. Its path, or empty when there is none.
QString FindXbe(const QString& folder);

// The same test in an open folder: whether such a file stands in it.
bool HasXbe(const files::Folder& folder);

}  // namespace game
