#pragma once
// One change at a time to an assets folder. Every flow that changes the game's extracted files
// (a mods sync with the cache clear after it, the decensor swap, the extraction's swap) holds
// the lock file ".launcher-mods.lock" in the assets folder while it works, so two launchers, or
// two flows of one launcher, never move the same originals at once.

#include <QString>

#include <functional>

#include "launcher/files/open/folder.h"
#include "launcher/files/lock.h"

namespace mods {

// The lock file's name in the assets folder, beside the state folder; never a game file.
inline constexpr char kLockName[] = ".launcher-mods.lock";

// The assets folder opened once, with its lock taken: the folder its path led to when the lock
// was taken, so a flow that waited while another put a new assets folder in place works on the
// new one.
class HeldAssets {
public:
    HeldAssets() = default;

    // Waits until the lock is free. waiting, when set, is called whenever another holds it
    // (with nothing held, before the next try; it should let the user see why nothing moves);
    // without it the call blocks in the kernel. Not held() with *error when the folder or its
    // lock file cannot be opened.
    static HeldAssets Take(const QString& assets, const std::function<void()>& waiting,
                           QString* error);

    // One try: not held(), with *busy set, while another holds the lock.
    static HeldAssets TryTake(const QString& assets, bool* busy, QString* error);

    bool held() const { return lock_.held(); }
    const files::Folder& root() const { return root_; }
    const QString& path() const { return path_; }

private:
    static HeldAssets Attempt(const QString& assets, bool wait, bool* busy, QString* error);

    QString path_;
    files::Folder root_;
    files::FileLock lock_;
};

// The message for a flow that found another one working on the assets folder.
QString BusyText(const QString& assets);

}  // namespace mods
