#include "launcher/files/io/swap.h"

#include <QList>

#include "launcher/files/open/entry.h"
#include "launcher/files/open/new_folder.h"
#include "launcher/files/io/move.h"
#include "launcher/files/tree/remove.h"
#include "launcher/files/tree/walk.h"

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

bool SwapContents(const Folder& folder, const QByteArray& staging, const QByteArray& aside,
                  const QByteArray& keep, QString* error, QString* leftover) {
    if (!RemoveTree(folder, aside, error)) return false;
    const Folder from = folder.Open(staging, error);
    if (!from.valid()) return false;
    QList<QByteArray> old_names, new_names;
    if (!List(
            folder,
            [&](const QByteArray& name, Kind) {
                if (name != staging && name != aside && name != keep) old_names.append(name);
            },
            error) ||
        !List(from, [&](const QByteArray& name, Kind) { new_names.append(name); }, error))
        return false;
    const Folder old = MakeNewFolder(folder, aside, error);
    if (!old.valid()) return false;

    // Each move is undone in the opposite order, so every name ends where it began.
    QList<QByteArray> moved_old, moved_new;
    const auto undo = [&] {
        QString ignored;
        for (const QByteArray& name : std::as_const(moved_new))
            Move(folder, name, from, name, Replace::kNo, &ignored);
        for (const QByteArray& name : std::as_const(moved_old))
            Move(old, name, folder, name, Replace::kNo, &ignored);
        RemoveEmptyFolder(folder, aside, &ignored);
        return false;
    };
    for (const QByteArray& name : std::as_const(old_names)) {
        if (!Move(folder, name, old, name, Replace::kNo, error)) return undo();
        moved_old.append(name);
    }
    for (const QByteArray& name : std::as_const(new_names)) {
        if (!Move(from, name, folder, name, Replace::kNo, error)) return undo();
        moved_new.append(name);
    }
    QString removal;
    const bool staging_gone = RemoveTree(folder, staging, &removal);
    const bool aside_gone = RemoveTree(folder, aside, &removal);
    if (!(staging_gone && aside_gone) && leftover) *leftover = removal;
    return true;
}

}  // namespace files
