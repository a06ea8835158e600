/*
 * Decides whether a name is one entry of its folder, and words the refusal when it is not.
 */
#include "launcher/files/open/name.h"

#include <QCoreApplication>

#include "launcher/files/open/errors.h"
#include "launcher/files/open/folder.h"

namespace files {

bool PlainName(const QByteArray& name) {
    // A zero byte inside the array would end the name early once constData() reaches the system
    // call.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') &&
           !name.contains('\0');
}

bool CheckName(const Folder& folder, const QByteArray& name, QString* error) {
    if (PlainName(name)) return true;
    return Fail(error, QCoreApplication::translate("files", "%1 is not the name of one entry in "
                                                            "its folder; nothing was done there.")
                           .arg(folder.PathOf(name)));
}

}  // namespace files
