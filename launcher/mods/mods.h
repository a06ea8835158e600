#pragma once
// The mods engine: lists the mod folders, and brings the game's extracted files (the assets
// folder) in line with a list of enabled mods, setting the game's originals aside before they
// are replaced and putting them back when no enabled mod supplies them any more. Everything
// runs synchronously on the caller's thread.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include "launcher/mods/assets_lock.h"

namespace mods {

// One mod folder of the mods folder.
struct Mod {
    QString name;         // the folder's name, as stored in launcher.ini and the manifest
    QString path;         // the folder's absolute path
    QString description;  // "mod.txt", trimmed; empty without one
    int files = 0;        // number of mod files; at least 1 in a listed mod
};

// The outcome of one Sync.
struct SyncResult {
    bool ok = true;
    bool changed = false;  // the sync succeeded and restored or applied at least one file
    QString error;         // the failed step's message; empty when ok
    int applied = 0;       // files copied in, also those before a failure
    int restored = 0;      // manifest entries taken back, also those before a failure
};

// The subfolders of the mods folder holding at least one mod file, sorted by name; folders
// whose names begin with "." are not mods. When the folder or a mod in it cannot be read whole,
// *error (when given) says which and why (the list is then not all there is); otherwise it is
// emptied.
QList<Mod> List(const QString& mods_folder, QString* error = nullptr);

// The names of the mods the assets folder's manifest records, each once. When something
// stands at the assets folder's name but it, its state folder or its manifest cannot be opened,
// nothing is known of what is applied: the list is empty and *error (when given) says what
// could not be opened, why, and what to do; otherwise *error is emptied.
QStringList Applied(const QString& assets, QString* error = nullptr);

// Whether anything stands at the place of the engine's state folder (a link not followed):
// its manifest and the originals a stopped sync left in the store, or something the sync
// reports because it is no folder of the engine's. Without it a sync with no mods has nothing
// to do. An assets folder that stands there but cannot be opened may hold anything: true, with
// the reason in *error (when given), so that the sync runs and reports it.
bool Tracked(const QString& assets, QString* error = nullptr);

// Makes the assets folder hold the files of the given mods (in priority order, the last one
// winning) over the game's own files. Whatever is enabled, it first puts back each stored
// original whose file is missing or that the manifest does not record (left so by a sync
// that was stopped), so a sync with no mods always leaves the game's own files. A state folder
// that is not the engine's own (a link or a file in its place, a link or a special file inside
// it) is reported and nothing is changed. progress, when set, is called with (done, total)
// after each file restored or applied.
// It takes the assets folder's lock first (waiting while another flow holds it).
SyncResult Sync(const QString& assets, const QList<Mod>& mods,
                const std::function<void(int, int)>& progress);

// The assets folder held for a sync and whatever the caller does with it after the sync (the
// cache clear): HeldAssets::Take, with waiting called while another flow holds the lock (false
// from it stops the wait). When it is not held, *result is the failed sync saying why (for a
// stopped wait, that nothing was changed).
HeldAssets HoldForSync(const QString& assets, const std::function<bool()>& waiting,
                       SyncResult* result);

// The same sync in the assets folder the caller holds.
SyncResult Sync(const HeldAssets& held, const QList<Mod>& mods,
                const std::function<void(int, int)>& progress);

// Removes everything inside folder (links are removed, not followed); the folder stays. True
// when the folder does not exist or every removal succeeded; otherwise *error (when given) says
// which entry could not be removed and why.
bool ClearCache(const QString& folder, QString* error = nullptr);

}  // namespace mods
