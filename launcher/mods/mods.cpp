/*
 * Entry points of the mods engine. List scans the mods folder and counts each mod's files. Applied
 * and Tracked read the assets folder's state without taking its lock. Sync takes the lock through
 * HoldForSync and hands the held folder to SyncRun. Functions that take *error clear it first and
 * fill it with one message only. HoldForSync's message depends on which check fails first: a
 * stopped wait, a missing folder, a folder that cannot be opened, then a refused lock.
 */
#include "launcher/mods/mods.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QObject>

#include <algorithm>

#include <sys/stat.h>

#include "launcher/files/open/entry.h"
#include "launcher/files/open/folder.h"
#include "launcher/files/tree/remove.h"
#include "launcher/files/tree/walk.h"
#include "launcher/mods/engine_parts.h"
#include "launcher/mods/names.h"
#include "launcher/mods/sync_run.h"

namespace mods {

using namespace engine;

QList<Mod> List(const QString& mods_folder, QString* error) {
    QList<Mod> list;
    if (error) error->clear();
    if (mods_folder.isEmpty()) return list;
    const files::Folder folder = OpenModFolder(mods_folder);
    // An empty or unopenable mods folder gives an empty list and leaves *error empty.
    if (!folder.valid()) return list;
    // The first reading that failed, for the caller: a mod counted short, or the folder's own
    // listing cut off.
    const auto failed = [&](const QString& message) {
        // Later failures are dropped: only the first message reaches the caller.
        if (error && error->isEmpty()) *error = message;
    };
    // Folders and links to folders, as QDir::Dirs lists them; hidden ones are not mods.
    QStringList names;
    QString why;
    const bool listed = files::List(
        folder,
        [&](const QByteArray& name, files::Kind kind) {
            struct stat info;
            if (name.startsWith('.')) return;
            // A link is stat'ed through, since flags 0 follow it, and counted only when it leads
            // to a folder; a broken link is skipped.
            if (kind == files::Kind::kFolder ||
                (kind == files::Kind::kLink && ::fstatat(folder.fd(), name.constData(), &info, 0) == 0 &&
                 S_ISDIR(info.st_mode)))
                names.append(NameOfBytes(name.constData(), name.size()));
        },
        &why);
    if (!listed) failed(why);
    std::sort(names.begin(), names.end());
    // Made absolute so each mod.path is absolute even when mods_folder is relative.
    const QString base = QDir(mods_folder).absolutePath();
    for (const QString& name : std::as_const(names)) {
        Mod mod;
        mod.name = name;
        mod.path = base + '/' + name;
        QFile text(mod.path + "/mod.txt");
        if (text.open(QIODevice::ReadOnly)) mod.description = QString::fromUtf8(text.readAll()).trimmed();
        mod.files = int(Files(mod.path, &why).size());
        if (!why.isEmpty()) failed(QObject::tr("Could not read the mod %1: %2").arg(name, why));
        // A mod with no countable files is left out, even when its reading failed and was
        // reported.
        if (mod.files != 0) list.append(mod);
    }
    return list;
}

QStringList Applied(const QString& assets, QString* error) {
    QStringList names;
    QString why;
    if (error) error->clear();
    const files::Folder root = files::Folder::OpenRoot(assets, &why);
    if (!root.valid()) {
        // A folder that is not there holds nothing of the engine's; one that stands there but
        // cannot be opened may hold anything.
        if (Exists(assets) && error) *error = UnreachableText(assets, why);
        return names;
    }
    files::Folder state;
    QJsonObject manifest;
    if (!OpenState(root, &state, &why)) {
        // OpenState failing with no reason means something unexpected stands at the state folder's
        // name; failing with a reason means it could not be reached.
        if (error) *error = why.isEmpty() ? NotOursText(StateDir(assets), assets) : UnreachableText(assets, why);
        return names;
    }
    if (!ReadManifest(state, &manifest)) {
        if (error) *error = NotOursText(Manifest(assets), assets);
        return names;
    }
    // Each member's "mod" value names its mod; names are kept in the order first met, and members
    // without one are skipped.
    for (auto it = manifest.constBegin(); it != manifest.constEnd(); ++it) {
        const QString name = it.value().toObject().value("mod").toString();
        if (!name.isEmpty() && !names.contains(name)) names.append(name);
    }
    return names;
}

bool Tracked(const QString& assets, QString* error) {
    QString why;
    if (error) error->clear();
    const files::Folder root = files::Folder::OpenRoot(assets, &why);
    if (!root.valid()) {
        if (!Exists(assets)) return false;
        if (error) *error = UnreachableText(assets, why);
        return true;
    }
    files::Kind kind = files::Kind::kMissing;
    // When the state folder's place cannot be looked at, true is returned so that the sync runs
    // and reports it.
    if (!files::Look(root, kStateFolder, &kind, &why)) {
        if (error) *error = UnreachableText(assets, why);
        return true;
    }
    // A file or a link at that name counts as well as a folder.
    return kind != files::Kind::kMissing;
}

HeldAssets HoldForSync(const QString& assets, const std::function<bool()>& waiting,
                       SyncResult* result) {
    *result = {};
    QString error;
    bool stopped = false;
    HeldAssets held;
    // A missing assets folder is never locked: held stays unheld and stopped false, so the chain
    // below reports the missing game.
    if (Exists(assets)) held = HeldAssets::Take(assets, waiting, &error, &stopped);
    if (held.held()) return held;
    result->ok = false;
    QString ignored;
    if (stopped)
        result->error = error;
    else if (!Exists(assets))
        result->error = NeedsGameText(assets);
    else if (!files::Folder::OpenRoot(assets, &ignored).valid())
        result->error = UnreachableText(assets, error);
    else  // the folder opens, so what is applied can be read: only its lock was refused
        result->error = QObject::tr("%1\nNothing was changed.").arg(error);
    return {};
}

SyncResult Sync(const QString& assets, const QList<Mod>& mods,
                const std::function<void(int, int)>& progress) {
    SyncResult refused;
    const HeldAssets held = HoldForSync(assets, {}, &refused);
    // refused is read only when the lock was not taken; held lives until the inner Sync returns.
    return held.held() ? Sync(held, mods, progress) : refused;
}

SyncResult Sync(const HeldAssets& held, const QList<Mod>& mods,
                const std::function<void(int, int)>& progress) {
    return SyncRun(held, progress).Run(mods);
}

bool ClearCache(const QString& folder, QString* error) {
    QString why;
    if (error) error->clear();
    // No folder at all counts as cleared.
    if (folder.isEmpty() || !Exists(folder)) return true;
    const files::Folder root = files::Folder::OpenRoot(folder, &why);
    // A root that cannot be opened fails with the reason OpenRoot gave.
    const bool cleared = root.valid() && files::Clear(root, &why);
    if (!cleared && error) *error = why;
    return cleared;
}

}  // namespace mods
