#include "launcher/files/io/swap.h"

#include "launcher/files/open/entry.h"
#include "launcher/files/io/move.h"
#include "launcher/files/tree/remove.h"

namespace files {

bool SwapIn(const Folder& folder, const QByteArray& staging, const QByteArray& name,
            const QByteArray& aside, QString* error, QString* leftover) {
    if (!RemoveTree(folder, aside, error)) return false;
    Kind kind = Kind::kMissing;
    if (!Look(folder, name, &kind, error)) return false;
    const bool had_old = kind != Kind::kMissing;
    if (had_old && !Move(folder, name, folder, aside, Replace::kNo, error)) return false;
    if (!Move(folder, staging, folder, name, Replace::kNo, error)) {
        QString ignored;
        if (had_old) Move(folder, aside, folder, name, Replace::kNo, &ignored);
        return false;
    }
    QString removal;
    if (had_old && !RemoveTree(folder, aside, &removal) && leftover) *leftover = removal;
    return true;
}

}  // namespace files
