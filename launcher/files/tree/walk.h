#pragma once
// Listing and walking an open folder. Entries come in the file system's listing order with
// their kind as the listing gives it (a stat without following a link where it gives none).
// A folder is entered through a descriptor opened with O_NOFOLLOW from its parent's, so a link
// is reported as a link and never entered.

#include <QByteArray>
#include <QString>

#include <functional>

#include "launcher/files/open/entry.h"
#include "launcher/files/open/folder.h"

namespace files {

// Calls visit(name, kind) for every entry of folder but "." and "..". False with *error when
// the folder cannot be read.
bool List(const Folder& folder, const std::function<void(const QByteArray&, Kind)>& visit,
          QString* error);

struct WalkEntry {
    const Folder& parent;      // the folder the entry stands in
    const QByteArray& name;    // its name there
    const QByteArray& relative;  // its path below the walk's root, "/"-separated bytes
    Kind kind;
};

// Calls visit for every entry below root, depth first: a folder's entries follow it at once
// when visit returns true for it (the result is ignored for other kinds). A folder that has
// become something else (a link, a file) between the listing and its opening is visited again
// with its new kind, so a folder swapped for a link is never taken for an empty one. A folder
// that cannot be opened or read is passed over; the walk goes on and gives false with the
// first such failure in *error.
bool Walk(const Folder& root, const std::function<bool(const WalkEntry&)>& visit,
          QString* error);

}  // namespace files
