#pragma once
// Making a folder that is the launcher's own: it exists only when this call made it, so a
// folder (or a link) that something else put at the name is never taken for the launcher's.

#include <QByteArray>
#include <QString>

#include "launcher/files/open/folder.h"

namespace files {

// Makes the folder at name in folder (mode 0777 less the umask) with mkdirat(2) and opens it
// without following a link. An invalid Folder when anything already stands at name (*existed
// is then set, when given) or on failure (*error says why).
Folder MakeNewFolder(const Folder& folder, const QByteArray& name, QString* error,
                     bool* existed = nullptr);

}  // namespace files
