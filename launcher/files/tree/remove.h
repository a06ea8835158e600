#pragma once
// Removal inside an open folder. A link is removed as a link and never followed; a folder is
// emptied through descriptors opened on the way down, never by a path, so a folder swapped for
// a link meanwhile is not entered.

#include <QByteArray>
#include <QString>

#include "launcher/files/io/copy.h"
#include "launcher/files/open/folder.h"

namespace files {

// Removes the file, link or special file at name. A folder there is refused with a message and
// stays. True when nothing stands at name afterwards (also when nothing stood there).
bool RemoveEntry(const Folder& folder, const QByteArray& name, QString* error);

// Removes the file at name only while it is the one a call of this process made there (made):
// whatever else stands there now (put there by another process meanwhile) is left. True when
// that file is gone; false with *error when something else stands there or it could not go.
bool RemoveMadeFile(const Folder& folder, const QByteArray& name, const MadeFile& made,
                    QString* error);

// Removes the folder at name when it is empty; a folder that is not empty is left with a
// message, anything else at name is refused. True when it was removed or nothing stood there.
bool RemoveEmptyFolder(const Folder& folder, const QByteArray& name, QString* error);

// Removes whatever stands at name: a folder with everything in it, anything else as an entry.
// True when nothing stands at name afterwards.
bool RemoveTree(const Folder& folder, const QByteArray& name, QString* error);

// Removes everything inside folder; the folder itself stays. True when it is empty afterwards.
bool Clear(const Folder& folder, QString* error);

}  // namespace files
